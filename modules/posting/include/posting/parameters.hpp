// The PostingParameters record: what the host writes into the posting's
// parameter file before it calls INVPOSTG, 303 bytes of which the run reads
// the period and the tax payable accounts; the other bytes are carried.
#pragma once

#include "frame/fields.hpp"

#include <cstddef>

namespace posting {

struct PostingParameters {
  frame::Text<80> carried0;
  frame::Digits<8> periodEnd; // DDMMYYYY: invoices emitted on or before it are posted
  frame::Text<16> carried88;
  frame::Digits<8> periodStart; // DDMMYYYY: only invoices emitted after it are posted
  frame::Text<5> batchCode;     // passed unchanged with every entry
  frame::Text<11> carried117;
  frame::Text<11> difPayable;
  frame::Text<77> carried139;
  frame::Text<11> ipiPayable;
  frame::Text<11> icmsPayable;
  frame::Text<11> issPayable;
  frame::Text<11> pisPayable;
  frame::Text<11> cofinsPayable;
  frame::Text<11> substPayable;
  frame::Text<21> carried282;
};
static_assert(sizeof(PostingParameters) == 303);
static_assert(offsetof(PostingParameters, periodEnd) == 80 && offsetof(PostingParameters, periodStart) == 104);
static_assert(offsetof(PostingParameters, batchCode) == 112 && offsetof(PostingParameters, difPayable) == 128);
static_assert(offsetof(PostingParameters, ipiPayable) == 216 && offsetof(PostingParameters, icmsPayable) == 227);
static_assert(offsetof(PostingParameters, issPayable) == 238 && offsetof(PostingParameters, pisPayable) == 249);
static_assert(offsetof(PostingParameters, cofinsPayable) == 260 && offsetof(PostingParameters, substPayable) == 271);

} // namespace posting
