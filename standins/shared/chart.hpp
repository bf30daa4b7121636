// The entry insert's check of an entry's account: the ledger only takes an
// account that is not blank and that the company's chart of accounts
// (CTBAPLCT) holds.
//
// Inside a posting run (posting_run.hpp) the query is prepared once and the
// answers are remembered with it, as the account lookup does: a run asks
// about the same few accounts for every entry. Outside a run every call asks.
#pragma once

#include "frame/frame.hpp"

namespace host {

enum class ChartAnswer {
  InChart,
  Blank,
  NotInChart,
  Unreadable, // the chart could not be read (reported through SQLERRDL)
};

ChartAnswer chartAnswer(const frame::SessionContext &session, const frame::Text<2> &company,
                        const frame::Text<11> &account);

} // namespace host
