// The host's clock: the current local date and time as 21 characters,
// "YYYYMMDDhhmmsscc" (year, month, day, hours, minutes, seconds, hundredths)
// followed by the offset from UTC as "+hhmm" or "-hhmm". The first eight
// characters are the date year-month-day, which the ledger entries carry as
// their posting date.
//
// LEDGER_CLOCK, when it holds exactly 21 characters, is returned instead of
// the clock, so a demonstration or a test can post on a chosen date.
#include "frame/frame.hpp"
#include "journal.hpp"
#include "standins/environment.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

MODULE_ENTRY frame::EntryResult CLOCKGET(frame::Text<21> *clock, frame::Text<2> *company, frame::Text<8> *unit,
                                         frame::Text<15> *dbmsName, frame::Handle *environment,
                                         frame::Handle *connection) {
  const char *fixed = std::getenv(standins::environment::kClock);
  if (fixed != nullptr && std::strlen(fixed) == frame::Text<21>::width) {
    clock->set(fixed);
  } else {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char value[64];
    std::snprintf(value, sizeof value, "%04d%02d%02d%02d%02d%02d%02ld%c%02ld%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(now.tv_nsec / 10000000), offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    clock->set(value);
  }
  host::journal("CLOCKGET", *clock, *company, *unit, *dbmsName, *environment, *connection);
  return 0;
}
