// One row of the item-account table VNDAITCE and the two forms of its date:
// parameters carry day-month-year (DDMMYYYY), the column holds
// year-month-day (YYYYMMDD).
#pragma once

#include "frame/fields.hpp"

namespace frame {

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

// DDMMYYYY to YYYYMMDD: digits 5-8, then 3-4, then 1-2. Only the digits move:
// nothing is checked or filled, so zeros and spaces pass unchanged.
inline Digits<8> toColumnDate(const Digits<8> &parameterDate) {
  const char *p = parameterDate.bytes;
  return Digits<8>{{{p[4], p[5], p[6], p[7], p[2], p[3], p[0], p[1]}}};
}

// YYYYMMDD to DDMMYYYY: characters 7-8, then 5-6, then 1-4.
inline Digits<8> toParameterDate(const Digits<8> &columnDate) {
  const char *c = columnDate.bytes;
  return Digits<8>{{{c[6], c[7], c[4], c[5], c[0], c[1], c[2], c[3]}}};
}

} // namespace frame
