// The host's history text of a ledger entry. The text comes in holding the
// start the posting gave it (the account's name) and goes out completed with
// the invoice it belongs to:
//
//   <start, trailing spaces removed> <origin> <series>/<number>
//
// for example "CLIENTES NACIONAIS NF 001/12345": the origin code ("NF"), the
// series without trailing spaces and the document number without leading
// zeros ("0" for all zeros). A blank series leaves out "<series>/"; a blank
// start leaves out the space before the origin. The document part is kept
// whole and the start is cut where the whole would pass 55 characters; the
// rest of the field is spaces. Status "00000".
#include "frame/frame.hpp"
#include "journal.hpp"

#include <cstring>
#include <string_view>

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  return s;
}

} // namespace

MODULE_ENTRY frame::EntryResult
HISTTEXT(frame::Text<2> *origin, frame::Text<10> *documentType, frame::Text<10> *operationType, frame::Text<3> *series,
         frame::Text<10> *documentNumber, frame::Text<55> *history, frame::Digits<5> *status, frame::Text<2> *company,
         frame::Text<8> *unit, frame::Text<15> *dbmsName, frame::Handle *environment, frame::Handle *connection) {
  host::journal("HISTTEXT", *origin, *documentType, *operationType, *series, *documentNumber, *history, *status,
                *company, *unit, *dbmsName, *environment, *connection);

  // The document part: "<origin> <series>/<number>".
  char document[frame::Text<55>::width];
  std::size_t length = 0;
  auto append = [&](std::string_view piece) {
    const std::size_t n = std::min(piece.size(), sizeof document - length);
    std::memcpy(document + length, piece.data(), n);
    length += n;
  };
  std::string_view number = trimmed(documentNumber->view());
  while (number.size() > 1 && number.front() == '0')
    number.remove_prefix(1);
  append(trimmed(origin->view()));
  append(" ");
  if (!trimmed(series->view()).empty()) {
    append(trimmed(series->view()));
    append("/");
  }
  append(number);

  // The start as it came in, cut so that it, a space and the document part
  // fit the 55 characters.
  std::string_view start = history->view();
  while (!start.empty() && start.back() == ' ')
    start.remove_suffix(1);
  const std::size_t room = sizeof document - length;
  if (!start.empty())
    start = start.substr(0, room > 0 ? room - 1 : 0);

  char text[frame::Text<55>::width];
  std::memset(text, ' ', sizeof text);
  std::size_t at = 0;
  if (!start.empty()) {
    std::memcpy(text, start.data(), start.size());
    at = start.size() + 1;
  }
  std::memcpy(text + at, document, std::min(length, sizeof text - at));
  std::memcpy(history->bytes, text, sizeof text);
  status->set("00000");
  return 0;
}
