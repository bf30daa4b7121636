// Closed periods. Each company and unit may have a closed date (CTBAFECH):
// once a period is closed (its books delivered, its taxes declared), nothing
// emitted on or before that day is posted or unposted until the period is
// reopened. `ledger close` moves the date forward, `ledger reopen` back, each
// with its audit trail record; `post` and `unpost` ask the checks below
// before they change anything.
#pragma once

#include "app.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ledger::closing {

// The unit's closed date (YYYYMMDD); empty when it was never closed.
std::string closedDate(Connection &db, std::string_view company, std::string_view unit);
// The date the unit is posted up to (CTBAPERI, origin "NF"; YYYYMMDD or empty).
std::string postedUpTo(Connection &db, std::string_view company, std::string_view unit);

// A posting period whose first day is the day after `boundary` (YYYYMMDD)
// is refused (exit 2, naming the closed date) when that day is on or before
// the closed date. `from` is the --from given, if any.
void refusePostingPeriod(Connection &db, std::string_view company, std::string_view unit, const std::string &boundary,
                         const std::string &from);

// Undoing an invoice emitted (YYYYMMDD) on or before the closed date is
// refused (exit 2, naming the invoice and the closed date).
struct Emitted {
  std::string invoice, emitted;
};
void refuseUndoing(Connection &db, std::string_view company, std::string_view unit,
                   const std::vector<Emitted> &invoices);

// The invoices still to post (issued, not posted, with a line that has
// something to post) emitted on or before `date` (YYYYMMDD), oldest first.
std::vector<Emitted> stillToPost(Connection &db, std::string_view company, std::string_view unit,
                                 const std::string &date);

// Those of them in the closed period, as the post report lists them
// ("inClosedPeriod": invoice, date, reason); no rows when there are none.
Table inClosedPeriod(Connection &db, std::string_view company, std::string_view unit);

} // namespace ledger::closing
