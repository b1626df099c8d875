#pragma once

#include <time.h>

#include <chrono>

namespace tallwick {

class RunHost;

// A monotonic clock read from what the kernel last noted, a few
// milliseconds fine: a fraction of what the precise clock costs, for a
// reading taken at every name.
struct CoarseClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CoarseClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
  }
};

// Tells whoever drives a long piece of work how far it is, at most every
// interval. One clock reading per call is all it costs, so a loop may call
// it for every name.
class PumpTimer final {
 public:
  using Clock = CoarseClock;
  // Short enough that a bar moves smoothly, long enough that telling costs
  // nothing next to the work.
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(15);

  explicit PumpTimer(RunHost& host, Clock::duration interval = kInterval);

  // Forgets the scale and pumps at the next call, for a new piece of work.
  void Reset() {
    due_ = {};
    total_ = done_ = 0;
    scaled_ = false;
  }
  // The scale: total units of work, once known. Tells what is done of it;
  // units done before count.
  void SetTotal(long long total);
  // Units done so far; shown when the next pump is due.
  void Advance(long long units = 1) {
    done_ += units;
    Tick();
  }
  // Pumps if the interval has passed since the last pump.
  void Tick() {
    if (Clock::now() >= due_) Pump();
  }
  // Tells the position now.
  void Pump();

 private:
  RunHost& host_;
  Clock::duration interval_;
  Clock::time_point due_{};
  long long total_ = 0;
  long long done_ = 0;
  bool scaled_ = false;
};

}  // namespace tallwick
