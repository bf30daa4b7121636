// The check of `ledger post` before anything is written: every entry that
// the period's invoices would produce goes to an account that is not blank
// and is in the company's chart of accounts (CTBAPLCT).
#pragma once

#include "app.hpp"
#include "commands/commands.hpp"

#include <string>
#include <vector>

namespace ledger {

// The lines of the invoices the run will post (the selection's rule: an
// unposted issued invoice of the period with a partner row, a line whose
// item has sales parameters in the unit and something to post) of which an
// entry would go to a blank account or one outside the chart: per entry the
// invoice, emission date, line, amount, account role, account, where the
// account comes from (the item-account row of the item and fiscal code, the
// item's sales parameters in the unit, or the customer's partner row) and the
// command that fixes it. `periodWhere` holds the period's conditions on the
// invoice header `h` and `periodValues` their values. The payable accounts
// are checked apart (they come from the company's settings or the command
// line). An empty table when every account is good.
Table refusedAccounts(Connection &db, const GlobalOptions &global, const PostOptions &o, const std::string &periodWhere,
                      const std::vector<Param> &periodValues);

} // namespace ledger
