// The kit's C header seen from C++: its posting parameter record is the
// posting's own record, field for field, and its Handle as wide as the
// modules' Handle fields. Checked when this file compiles.
#include "posting/parameters.hpp"
#include "sales_ledger.h"

#include <cstddef>

#define SAME_FIELD(cField, field)                                                                                      \
  static_assert(offsetof(SL_POSTING_PARAMETERS, cField) == offsetof(posting::PostingParameters, field) &&              \
                    sizeof(SL_POSTING_PARAMETERS::cField) == sizeof(posting::PostingParameters::field),                \
                #cField " differs from the posting's record")

static_assert(sizeof(SL_POSTING_PARAMETERS) == sizeof(posting::PostingParameters));
SAME_FIELD(period_end, periodEnd);
SAME_FIELD(period_start, periodStart);
SAME_FIELD(batch_code, batchCode);
SAME_FIELD(dif_payable, difPayable);
SAME_FIELD(ipi_payable, ipiPayable);
SAME_FIELD(icms_payable, icmsPayable);
SAME_FIELD(iss_payable, issPayable);
SAME_FIELD(pis_payable, pisPayable);
SAME_FIELD(cofins_payable, cofinsPayable);
SAME_FIELD(subst_payable, substPayable);

static_assert(sizeof(SL_HANDLE) == sizeof(frame::Handle), "a Handle is pointer-wide");
