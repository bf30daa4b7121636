// The contract of a posting run between INVPOSTG, the host's check before it
// (PRECHECK) and the hosts that call it: which invoice lines a run selects,
// and what the run status it leaves says. A host that tells the user
// beforehand what a run will post builds its queries from the same fragments.
//
// The selection: every line of the issued, not yet posted sales invoices of
// the company and unit emitted after the start boundary and up to the end
// date, that has something to post (receivables on its invoice, or a tax),
// with a customer row for its invoice and sales parameters for its item.
// The company, unit and period conditions carry each caller's own values.
#pragma once

#include "sales_ledger_status.h"

#include <string>
#include <string_view>

namespace posting {

namespace selection {

// The period bounds the emission date: after the start boundary, up to and
// including the end date. Each is followed by the caller's value.
inline constexpr std::string_view kEmittedAfter = "ANFCD_DATA_EMISSAO > ";
inline constexpr std::string_view kEmittedUpTo = "ANFCD_DATA_EMISSAO <= ";
// A sales invoice, and one that is issued ('I' or 'K').
inline constexpr std::string_view kSalesInvoice = "ANFCD_TIPO_NOTA = 'S'";
inline constexpr std::string_view kIssued = "(ANFCD_FLAG_NOTA = 'I' OR ANFCD_FLAG_NOTA = 'K')";
// Not posted yet; and the flag a run leaves on an invoice it posted.
inline constexpr std::string_view kNotPosted = "ANFCD_FLAG_CTB = ' '";
inline constexpr std::string_view kPosted = "ANFCD_FLAG_CTB = 'S'";
// A line of the invoice.
inline constexpr std::string_view kLineOfInvoice =
    "ANFLN_EMPRESA = ANFCD_EMPRESA AND ANFLN_UNIDADE = ANFCD_UNIDADE AND ANFLN_TIPO_NOTA = ANFCD_TIPO_NOTA AND "
    "ANFLN_NUM_NOTA = ANFCD_NUM_NOTA";
// A line with something to post: receivables on its invoice, or a tax.
inline constexpr std::string_view kSomethingToPost =
    "(ANFCD_TOT_DUPL <> 0 OR (ANFLN_VALOR_IPI <> 0 OR ANFLN_VALOR_ICMS <> 0 OR ANFLN_VALOR_ISS <> 0 OR "
    "ANFLN_VALOR_SUBST <> 0 OR ANFLN_VALOR_PIS <> 0 OR ANFLN_VALOR_COFINS <> 0 OR ANFLN_VALOR_DIF <> 0))";
// The customer row of the invoice (SUPAEMPR).
inline constexpr std::string_view kCustomerOfInvoice = "AEMPR_TIPO = ANFCD_TIPO_EMPR AND AEMPR_CODIGO = ANFCD_CLIENTE";
// The sales parameters of the line's item in its unit (VNDAVITM).
inline constexpr std::string_view kItemSalesParameters =
    "AVITM_EMPRESA = ANFLN_EMPRESA AND AVITM_UNIDADE = ANFLN_UNIDADE AND AVITM_COD_ITEM = ANFLN_PRODUTO";

// The selection's conditions as its callers put them together. A value is
// SQL as the caller writes it: "?" for a bound value (the default), a column
// or a literal. Column names are unique across the tables, so the conditions
// hold whatever the tables are called in the FROM clause.

// The invoices of a company and unit.
inline std::string ofUnit(std::string_view company = "?", std::string_view unit = "?") {
  return "ANFCD_EMPRESA = " + std::string(company) + " AND ANFCD_UNIDADE = " + std::string(unit);
}

// Emitted in the period: after the start boundary, up to and including the
// end date; and, for a period without a start, up to the end date.
inline std::string emittedIn(std::string_view after = "?", std::string_view upTo = "?") {
  return std::string(kEmittedAfter) + std::string(after) + " AND " + std::string(kEmittedUpTo) + std::string(upTo);
}
inline std::string emittedUpTo(std::string_view upTo = "?") { return std::string(kEmittedUpTo) + std::string(upTo); }

// An issued sales invoice, posted or not.
inline std::string issuedSalesInvoice() { return std::string(kSalesInvoice) + " AND " + std::string(kIssued); }

// An invoice the run selects from: issued, a sales invoice, not posted yet.
inline std::string notYetPosted() { return issuedSalesInvoice() + " AND " + std::string(kNotPosted); }

// The invoice's lines with something to post (VNDANFLN).
inline std::string linesToPost() { return std::string(kLineOfInvoice) + " AND " + std::string(kSomethingToPost); }

// The lines the run posts of those invoices (VNDANFLN, SUPAEMPR and VNDAVITM
// beside VNDANFCD in the FROM clause): with their customer row, something to
// post and their item's sales parameters in the unit.
inline std::string selectedLines() {
  return std::string(kCustomerOfInvoice) + " AND " + linesToPost() + " AND " + std::string(kItemSalesParameters);
}

// A line of the selection's invoices that it leaves out for want of its
// item's sales parameters in the unit or its customer's partner row.
inline std::string leftOut() {
  return "(NOT EXISTS (SELECT 1 FROM VNDAVITM WHERE " + std::string(kItemSalesParameters) +
         ") OR NOT EXISTS (SELECT 1 FROM SUPAEMPR WHERE " + std::string(kCustomerOfInvoice) + "))";
}

} // namespace selection

// The most invoice lines one run selects; a run that selects more is
// refused with status 00597 and posts nothing.
inline constexpr long long kMaxLines = 89999;

// The run status that INVPOSTG leaves; PRECHECK writes the refusals of its
// check before the selection. Codes and words are the kit's
// (sales_ledger_status.h), which hosts read too.
namespace status {

inline constexpr std::string_view kDone = SL_INVPOSTG_DONE;
// PRECHECK's refusals; nothing is selected.
inline constexpr std::string_view kLocked = SL_INVPOSTG_LOCKED;
inline constexpr std::string_view kLockUnreadable = SL_INVPOSTG_CHECK_FAILED;
inline constexpr std::string_view kPartialInvoices = SL_INVPOSTG_PARTIAL;
inline constexpr std::string_view kClosedPeriod = SL_INVPOSTG_CLOSED_PERIOD;
// INVPOSTG's own.
inline constexpr std::string_view kNoPeriod = SL_INVPOSTG_NO_PERIOD;
inline constexpr std::string_view kNotCleared = SL_INVPOSTG_NO_CHECK;
inline constexpr std::string_view kTooManyLines = SL_INVPOSTG_TOO_MANY_LINES;
inline constexpr std::string_view kLinesNotRead = SL_INVPOSTG_LINES_NOT_READ;
inline constexpr std::string_view kInvoicesRolledBack = SL_INVPOSTG_ROLLED_BACK;

} // namespace status

// What a run status means, in words, with what the ledger program adds to
// the kit's; `lockReason` is the reason the posting lock row gives, if any.
inline std::string statusWords(std::string_view runStatus, std::string_view lockReason = "") {
  using namespace status;
  struct Words {
    std::string_view code, words;
  };
  static constexpr Words kWords[] = {
      {kDone, SL_INVPOSTG_DONE_TEXT},
      {kLocked, SL_INVPOSTG_LOCKED_TEXT},
      {kLockUnreadable, SL_INVPOSTG_CHECK_FAILED_TEXT},
      {kPartialInvoices, SL_INVPOSTG_PARTIAL_TEXT},
      {kClosedPeriod, SL_INVPOSTG_CLOSED_PERIOD_TEXT},
      {kNoPeriod, SL_INVPOSTG_NO_PERIOD_TEXT},
      {kNotCleared, SL_INVPOSTG_NO_CHECK_TEXT},
      {kTooManyLines, SL_INVPOSTG_TOO_MANY_LINES_TEXT},
      {kLinesNotRead, SL_INVPOSTG_LINES_NOT_READ_TEXT},
      {kInvoicesRolledBack, SL_INVPOSTG_ROLLED_BACK_TEXT},
  };
  if (runStatus.find_first_not_of(' ') == std::string_view::npos)
    return "not started: the posting stopped before its check (its parameter file could not be read, see stderr); "
           "nothing was posted";
  std::string words = "refused with status " + std::string(runStatus) + "; nothing was posted";
  for (const Words &w : kWords)
    if (w.code == runStatus)
      words = w.words;
  if (runStatus == kLocked && !lockReason.empty())
    words += " (" + std::string(lockReason) + ")";
  else if (runStatus == kPartialInvoices)
    words += ". The lines are listed below: add what they lack, or post the rest of those invoices with "
             "--allow-partial";
  else if (runStatus == kInvoicesRolledBack)
    words += " (the failures are on stderr)";
  return words;
}

} // namespace posting
