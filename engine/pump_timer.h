#pragma once

#include <chrono>

namespace tallwick {

class RunHost;

// Keeps whoever drives a long piece of work answering: at most every
// interval it puts the progress on the host's bar and lets the host process
// its pending events (and so hear a request to stop). One clock reading per
// call is all it costs, so a loop may call it for every name.
class PumpTimer final {
 public:
  using Clock = std::chrono::steady_clock;
  // Short enough that a window never seems to hang, long enough that
  // processing events costs nothing next to the work.
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(15);

  explicit PumpTimer(RunHost& host, Clock::duration interval = kInterval);

  // Forgets the scale and pumps at the next call, for a new piece of work.
  void Reset() {
    due_ = {};
    total_ = done_ = 0;
    divisor_ = 1;
    scaled_ = false;
  }
  // The bar's scale: total units of work. Sets the range and shows 0.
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
  // Shows the position and pumps now.
  void Pump();

 private:
  int Scaled(long long units) const;

  RunHost& host_;
  Clock::duration interval_;
  Clock::time_point due_{};
  long long total_ = 0;
  long long done_ = 0;
  long long divisor_ = 1;
  bool scaled_ = false;
};

}  // namespace tallwick
