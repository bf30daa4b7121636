/*
 * Builds a terminal progress line whose count comes from re-running a COUNT query on a second
 * connection, minus what that query answered at the start. A database error on that first count
 * gives no progress line at all.
 */
#include "posting/counted_progress.hpp"

#include <unistd.h>

namespace ledger {

std::unique_ptr<Progress> countedProgress(const App &app, long long total, std::string unit, std::string sql,
                                          std::vector<Param> params) {
  if (app.options().quiet || !isatty(STDERR_FILENO))
    return nullptr;
  std::shared_ptr<Connection> side;
  long long already = 0;
  try {
    side = app.connectAgain();
    // The baseline, so the line starts at zero.
    already = side->count(sql, params);
  } catch (const DatabaseError &) {
    return nullptr;
  }
  return std::make_unique<Progress>(true, total, std::move(unit),
                                    [side, sql, params, already]() -> std::optional<long long> {
                                      try {
                                        // For example, 40 rows at the start and 55 now shows 15.
                                        return side->count(sql, params) - already;
                                      } catch (const DatabaseError &) {
                                        return std::nullopt; // busy this time: keep the last count
                                      }
                                    });
}

} // namespace ledger
