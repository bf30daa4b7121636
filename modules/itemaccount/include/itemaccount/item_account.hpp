// One row of the item-account table VNDAITCE: its key, its last-update date
// (YYYYMMDD) and its ten accounts.
#pragma once

#include "frame/fields.hpp"

namespace itemaccount {

using frame::Digits;
using frame::Text;

// The ten accounts of an item and fiscal code, in the order every parameter
// list carries them.
struct ItemAccounts {
  Text<11> ledger;        // AITCE_CNT_CONTABIL
  Text<11> revenue;       // AITCE_CNT_RECEITA
  Text<11> salesReturns;  // AITCE_CNT_DEVOLVE
  Text<11> ipiExpense;    // AITCE_CNT_DESP_IPI
  Text<11> icmsExpense;   // AITCE_CNT_DESP_ICM
  Text<11> difExpense;    // AITCE_CNT_DESP_DIF
  Text<11> issExpense;    // AITCE_CNT_DESP_ISS
  Text<11> pisExpense;    // AITCE_CNT_DESP_PIS
  Text<11> cofinsExpense; // AITCE_CNT_DESP_COF
  Text<11> substExpense;  // AITCE_CNT_DESP_SUB
};

struct ItemAccountRow {
  Text<2> company;     // AITCE_EMPRESA (key)
  Text<8> unit;        // AITCE_UNIDADE (key)
  Text<16> item;       // AITCE_COD_ITEM (key)
  Text<4> fiscalCode;  // AITCE_COD_FISCAL (key)
  Digits<8> updatedOn; // AITCE_ULT_ATUALIZA, YYYYMMDD
  ItemAccounts accounts;
};

// The account columns in the order of ItemAccounts.
inline constexpr const char *kItemAccountColumns[10] = {
    "AITCE_CNT_CONTABIL", "AITCE_CNT_RECEITA",  "AITCE_CNT_DEVOLVE",  "AITCE_CNT_DESP_IPI", "AITCE_CNT_DESP_ICM",
    "AITCE_CNT_DESP_DIF", "AITCE_CNT_DESP_ISS", "AITCE_CNT_DESP_PIS", "AITCE_CNT_DESP_COF", "AITCE_CNT_DESP_SUB"};

} // namespace itemaccount
