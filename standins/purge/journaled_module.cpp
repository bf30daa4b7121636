// A host module whose only work, as far as the purges are concerned, is
// recorded in the call journal: the tax-code dependants (TAXDEL01, TAXDEL02),
// the item-master follow-up update (PRDMSTUP) and the product dependants
// (DEPDEL01 to DEPDEL28). One source serves them all; each is compiled with
//   MODULE_NAME        the module and entry name,
//   MODULE_PARAMETERS  its parameter list, one pointer per parameter,
//   MODULE_ARGUMENTS   those parameters' names in order,
//   MODULE_WIDTHS      the width of each parameter's field, kHandle for a
//                      handle.
//
// When MODULE_WRITE_BACK names the module (a comma-separated list of names,
// or "*" for every module), after writing its journal line it fills with "*"
// each text or digits argument that holds only spaces or only zeros, as a
// host module that writes results into the blank fields it is given would;
// handles and fields holding a value are never touched.
#include "frame/frame.hpp"
#include "journal.hpp"
#include "standins/environment.hpp"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#define MODULE_STRING2(x) #x
#define MODULE_STRING(x) MODULE_STRING2(x)

namespace {

constexpr std::size_t kHandle = 0;
constexpr std::string_view kModuleName = MODULE_STRING(MODULE_NAME);
constexpr std::size_t kWidths[] = {MODULE_WIDTHS};

bool writesBack() {
  const char *names = std::getenv(standins::environment::kWriteBack);
  if (names == nullptr)
    return false;
  std::string_view list(names);
  if (list == "*")
    return true;
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (list.substr(0, comma) == kModuleName)
      return true;
    if (comma == std::string_view::npos)
      break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool isBlankOrZero(const char *field, std::size_t width) {
  const std::string_view value(field, width);
  return value.find_first_not_of(' ') == std::string_view::npos ||
         value.find_first_not_of('0') == std::string_view::npos;
}

} // namespace

MODULE_ENTRY frame::EntryResult MODULE_NAME(MODULE_PARAMETERS) {
  void *const arguments[] = {MODULE_ARGUMENTS};
  static_assert(std::size(arguments) == std::size(kWidths), "one width per parameter");

  host::JournalArg journalArgs[std::size(kWidths)];
  for (std::size_t i = 0; i < std::size(kWidths); ++i) {
    if (kWidths[i] == kHandle)
      journalArgs[i] = host::journalArg(*static_cast<const frame::Handle *>(arguments[i]));
    else
      journalArgs[i] = {std::string_view(static_cast<const char *>(arguments[i]), kWidths[i])};
  }
  host::writeJournal(kModuleName, journalArgs, std::size(kWidths));

  if (writesBack())
    for (std::size_t i = 0; i < std::size(kWidths); ++i)
      if (kWidths[i] != kHandle && isBlankOrZero(static_cast<const char *>(arguments[i]), kWidths[i]))
        std::memset(arguments[i], '*', kWidths[i]);
  return 0;
}
