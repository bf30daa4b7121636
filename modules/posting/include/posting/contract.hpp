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

#include <string>
#include <string_view>

namespace posting {

namespace selection {

// The emission date column that the period bounds: after the start boundary,
// up to and including the end date.
inline constexpr std::string_view kEmissionDate = "ANFCD_DATA_EMISSAO";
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

// A line of the selection's invoices that it leaves out for want of its
// item's sales parameters in the unit or its customer's partner row.
inline std::string leftOut() {
  return "(NOT EXISTS (SELECT 1 FROM VNDAVITM WHERE " + std::string(kItemSalesParameters) +
         ") OR NOT EXISTS (SELECT 1 FROM SUPAEMPR WHERE " + std::string(kCustomerOfInvoice) + "))";
}

} // namespace selection

// The run status that INVPOSTG leaves; PRECHECK writes the refusals of its
// check before the selection.
namespace status {

inline constexpr std::string_view kDone = "00000";
// PRECHECK's refusals; nothing is selected.
inline constexpr std::string_view kLocked = "00001";
inline constexpr std::string_view kLockUnreadable = "00002";
inline constexpr std::string_view kPartialInvoices = "00003";
inline constexpr std::string_view kClosedPeriod = "00004";
// INVPOSTG's own.
inline constexpr std::string_view kNoPeriod = "00595";
inline constexpr std::string_view kNotCleared = "00596";
inline constexpr std::string_view kTooManyLines = "00597";
inline constexpr std::string_view kLinesNotRead = "00598";
inline constexpr std::string_view kInvoicesRolledBack = "00599";

} // namespace status

// What a run status means, in words; `lockReason` is the reason the posting
// lock row gives, if any.
inline std::string statusWords(std::string_view runStatus, std::string_view lockReason = "") {
  using namespace status;
  if (runStatus == kDone)
    return "done: every invoice selected for the period was posted";
  if (runStatus == kLocked)
    return "refused: posting is locked for this company and unit" +
           (lockReason.empty() ? std::string() : " (" + std::string(lockReason) + ")") + "; nothing was posted";
  if (runStatus == kLockUnreadable)
    return "refused: the posting lock could not be read; nothing was posted";
  if (runStatus == kPartialInvoices)
    return "refused: invoices of the period have lines that the posting would leave out (listed below); nothing "
           "was posted. Add what they lack, or post the rest of those invoices with --allow-partial";
  if (runStatus == kClosedPeriod)
    return "refused: the period starts in a closed period of this company and unit; nothing was posted";
  if (runStatus == kNoPeriod)
    return "refused: the posting parameters hold no period that can be posted (a date that is not a real date, "
           "or a start after the end); nothing was posted and the period was not recorded";
  if (runStatus == kTooManyLines)
    return "refused: the period has more than 89,999 invoice lines to post; nothing was posted (post a shorter "
           "period)";
  if (runStatus == kLinesNotRead)
    return "failed: the invoice lines could not be read completely (a database failure or an amount that is not "
           "a valid number); nothing was posted and the period was not recorded";
  if (runStatus == kInvoicesRolledBack)
    return "incomplete: at least one invoice could not be posted and was rolled back (see the diagnostics on "
           "stderr); the others were posted, the period was not recorded";
  if (runStatus.find_first_not_of(' ') == std::string_view::npos)
    return "not started: the posting stopped before its check (its parameter file could not be read, see stderr); "
           "nothing was posted";
  return "refused with status " + std::string(runStatus) + "; nothing was posted";
}

} // namespace posting
