// A progress line on stderr while a long call runs: how many of the total
// are done, the rate, and the time left, redrawn a few times a second. It is
// drawn only when enabled (stderr is a terminal and the user did not ask for
// quiet); the count is asked of a function, from a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ledger {

class Progress {
public:
  // done() answers how many are done so far, or nothing when it cannot tell
  // this time (the line then keeps its last count).
  Progress(bool enabled, long long total, std::string unit, std::function<std::optional<long long>()> done);
  // Draws the final count and ends the line.
  ~Progress();
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  // The line for a count after some seconds, e.g.
  // "[########------------]  40 of 100 invoices  (40%)  12.0/s  about 5 s left".
  // At most `columns` characters wide (0: no limit): the bar goes first, then
  // the rate and time, and what still does not fit is cut.
  static std::string line(long long done, long long total, const std::string &unit, double seconds,
                          std::size_t columns = 0);

private:
  void draw(long long done);

  long long total_;
  std::string unit_;
  std::function<std::optional<long long>()> done_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::size_t drawnWidth_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  long long last_ = 0;
};

} // namespace ledger
