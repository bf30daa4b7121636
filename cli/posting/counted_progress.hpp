// The progress line of a posting on a terminal: its count is a COUNT(*)
// query asked on a connection of its own (which sees each invoice as it is
// committed), less what the query answered at the start.
#pragma once

#include "app.hpp"
#include "posting/progress.hpp"

#include <memory>
#include <string>
#include <vector>

namespace ledger {

// Nothing when the user asked for quiet, when stderr is not a terminal or
// when the second connection cannot be had: no progress rather than no run.
std::unique_ptr<Progress> countedProgress(const App &app, long long total, std::string unit, std::string sql,
                                          std::vector<Param> params);

} // namespace ledger
