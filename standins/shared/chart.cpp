/*
 * Answers whether an account is in a company's chart, remembering each answer while the prepared
 * statement stays prepared. chartAnswer refuses blank accounts, readies the statement and binds it
 * only when it is freshly prepared, then asks the database only for a company and account it has
 * not seen. Any failure reports and drops the statement, so the next call prepares it again.
 */
#include "chart.hpp"

#include "prepared.hpp"

#include <cstring>
#include <string>
#include <unordered_map>

namespace host {

namespace {

PreparedStatement query("SELECT COUNT(*) FROM CTBAPLCT WHERE APLCT_EMPRESA = ? AND APLCT_CONTA = ?");

// The driver reads and writes these buffers at every execute, so they must outlive each call.
struct Bound {
  char company[2];
  char account[11];
  SQLLEN companyLength, accountLength;
  char count[21];
  SQLLEN countLength;
} bound;

// Company and account -> in the chart, for the statement kept in the run.
std::unordered_map<std::string, bool> answers;
// At this size the map is emptied whole rather than trimmed.
constexpr std::size_t kMostAnswers = 4096;

bool bind(SQLHSTMT h) {
  return bindText(h, 1, bound.company, sizeof bound.company, &bound.companyLength) &&
         bindText(h, 2, bound.account, sizeof bound.account, &bound.accountLength) &&
         bindColumnText(h, 1, bound.count, sizeof bound.count - 1, &bound.countLength);
}

// Asks the database; false when it could not answer.
bool ask(SQLHSTMT h, bool &inChart) {
  if (!succeeded(SQLExecute(h)))
    return false;
  const SQLRETURN fetched = SQLFetch(h);
  // The cursor is closed before the fetch is judged, so the next execute works even after a failed
  // fetch.
  SQLCloseCursor(h);
  if (!succeeded(fetched) || bound.countLength == SQL_NULL_DATA)
    return false;
  inChart = std::strtol(bound.count, nullptr, 10) > 0;
  return true;
}

} // namespace

ChartAnswer chartAnswer(const frame::SessionContext &session, const frame::Text<2> &company,
                        const frame::Text<11> &account) {
  if (account.view().find_first_not_of(' ') == std::string_view::npos)
    return ChartAnswer::Blank;

  const PreparedStatement::Readiness readiness = query.ready(session);
  if (readiness == PreparedStatement::Readiness::Failed)
    return ChartAnswer::Unreadable;
  SQLHSTMT h = query.handle();
  // A fresh statement needs new bindings, and answers kept from the earlier one are dropped.
  if (readiness == PreparedStatement::Readiness::Prepared) {
    answers.clear();
    if (!bind(h)) {
      query.report(session);
      query.drop();
      return ChartAnswer::Unreadable;
    }
  }

  // The fixed widths keep keys apart: company "01" with account "1101" padded to 11 gives a
  // 13-character key.
  const std::string key = std::string(company.view()) + std::string(account.view());
  auto found = answers.find(key);
  if (found == answers.end()) {
    std::memcpy(bound.company, company.bytes, sizeof bound.company);
    std::memcpy(bound.account, account.bytes, sizeof bound.account);
    bool inChart = false;
    if (!ask(h, inChart)) {
      query.report(session);
      query.drop();
      return ChartAnswer::Unreadable;
    }
    if (answers.size() >= kMostAnswers)
      answers.clear();
    found = answers.emplace(key, inChart).first;
  }
  query.done();
  return found->second ? ChartAnswer::InChart : ChartAnswer::NotInChart;
}

} // namespace host
