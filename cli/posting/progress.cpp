/*
 * Draws a one-line progress display on stderr. line() builds the text from a count, a total and
 * the elapsed seconds, and fits it to a width. draw() asks the terminal's width and overwrites the
 * previous line after a carriage return. The constructor draws a zero count at once, then starts a
 * thread that polls the count function every kInterval under mutex_ until the destructor sets
 * stopping_. The destructor then joins the thread, polls once more and draws the final line; last_
 * keeps the latest known count whenever the function gives none.
 */
#include "posting/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace ledger {

namespace {

constexpr auto kInterval = std::chrono::milliseconds(250);
constexpr int kBarWidth = 20;

// Rounds to whole seconds: 125.4 gives "2 min 5 s", and 3725 gives "1 h 2 min", because above an
// hour the seconds are dropped.
std::string duration(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  if (s < 60)
    return std::to_string(s) + " s";
  if (s < 3600)
    return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

} // namespace

std::string Progress::line(long long done, long long total, const std::string &unit, double seconds,
                           std::size_t columns) {
  // A negative total clamps done to 0, and since share counts a total of 0 or less as 1.0, the bar
  // is then shown full.
  done = std::clamp(done, 0LL, std::max(total, 0LL));
  const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  // Truncates rather than rounds: 40 of 100 gives 0.4 * 20 = 8 '#' and 12 '-'.
  const int filled = static_cast<int>(share * kBarWidth);
  const std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "]  ";
  const std::string count = std::to_string(done) + " of " + std::to_string(total) + " " + unit + "  (" +
                            std::to_string(static_cast<int>(share * 100)) + "%)";
  char rate[32];
  const double perSecond = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  std::snprintf(rate, sizeof rate, "  %.1f/s", perSecond);
  std::string time;
  // A finished count shows the elapsed time. Otherwise the time left comes from the average rate:
  // 40 of 100 at 8.0/s gives 60 / 8 = 7.5, shown as "about 8 s left". With nothing done, no
  // estimate is shown.
  if (done >= total)
    time = "  in " + duration(seconds);
  else if (done > 0)
    time = "  about " + duration(static_cast<double>(total - done) / perSecond) + " left";
  // All ASCII: one byte is one column.
  for (const std::string &out : {bar + count + rate + time, count + rate + time, count + time, count})
    if (columns == 0 || out.size() <= columns)
      return out;
  // Even the bare count is too wide, so it is cut to the width.
  return count.substr(0, columns);
}

Progress::Progress(bool enabled, long long total, std::string unit, std::function<std::optional<long long>()> done)
    : total_(total), unit_(std::move(unit)), done_(std::move(done)) {
  if (!enabled)
    return;
  draw(0);
  // wait_for returns true only once stopping_ is set, which ends the loop; a timeout means another
  // redraw. The count function is called with the lock released, so a slow call does not hold up
  // the destructor, which needs the lock to set stopping_.
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kInterval, [this] { return stopping_; })) {
      lock.unlock();
      const auto count = done_();
      lock.lock();
      if (count)
        last_ = *count;
      draw(last_);
    }
  });
}

Progress::~Progress() {
  // A disabled display has no thread, so it draws nothing and prints no newline.
  if (!thread_.joinable())
    return;
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the thread cannot check the predicate, miss the change and then sleep
    // a whole interval.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // After join only this thread runs, so last_ is read and written without the lock.
  if (const auto count = done_())
    last_ = *count;
  draw(last_);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Progress::draw(long long done) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // The terminal's width, asked at every redraw (it may be resized); the line
  // stays short of the last column, where a terminal would wrap it.
  winsize size{};
  // Falls back to 79 when stderr is no terminal or reports a width under 2; a 120-column terminal
  // gives 119.
  const std::size_t columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
  const std::string text = line(done, total_, unit_, seconds, columns);
  // Spaces over what is left of the previous line, when it was longer.
  const std::size_t width = text.size();
  // For example, a previous line of 60 columns and a new one of 55 gives 5 trailing spaces, which
  // blank the old line's end.
  const std::size_t clear = std::min(drawnWidth_, columns);
  std::fprintf(stderr, "\r%s%s", text.c_str(), std::string(clear > width ? clear - width : 0, ' ').c_str());
  std::fflush(stderr);
  drawnWidth_ = width;
}

} // namespace ledger
