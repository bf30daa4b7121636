// What the trail says of the sales ledger: the digest of a posted invoice's
// entries, as a post records it and verify checks it, and which record
// covers each posted invoice of a company.
#pragma once

#include "app.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace ledger::books {

// An invoice of a unit: (unit, invoice number), both as stored, trimmed.
using InvoiceKey = std::pair<std::string, std::string>;

// The digests (SHA-256, hexadecimal) of the entries of the sales invoices of
// a company (of one unit when `unit` is not empty) that `keep` accepts, read
// from the ledger in one pass in the order they were written. An invoice's
// digest covers each of its entries (TIPO_NOTA 'S' and its number) in the
// order of their entry number: every column of kEntryColumns without
// trailing spaces, separated by "|", each entry ended by a line feed. The
// entries of other origins (no sales invoice number) are counted in `others`.
// `emittedAfter` and `emittedUpTo` (YYYYMMDD), when given, narrow the read to
// the entries emitted in that period.
std::map<InvoiceKey, std::string> invoiceDigests(Connection &db, std::string_view company, std::string_view unit,
                                                 const std::function<bool(const InvoiceKey &)> &keep,
                                                 long long *others = nullptr, std::string_view emittedAfter = {},
                                                 std::string_view emittedUpTo = {});

// The columns of an entry that its invoice's digest covers, in order (the
// amount in cents).
extern const char *const kEntryColumns;

// The changes a post records of the invoices it posted: their digests, keyed
// by invoice number.
Json postedInvoices(const std::map<InvoiceKey, std::string> &digests);

// Which record covers each posted invoice, as the trail's records tell it in
// their order: a post's (or a recovered run's) names the invoices it posted
// with their digests, an unpost's the invoices it undid.
struct Coverage {
  // Per invoice: the digest its post recorded and that record's number.
  std::map<InvoiceKey, std::pair<std::string, std::string>> posted;
  // Takes in one record (its number, unit, command and changes).
  void add(const std::string &number, const std::string &unit, const std::string &command, const Json &changes);
};

} // namespace ledger::books
