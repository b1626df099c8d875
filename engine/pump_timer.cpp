#include "engine/pump_timer.h"

#include <algorithm>
#include <limits>

#include "engine/run.h"

namespace tallwick {

PumpTimer::PumpTimer(RunHost& host, Clock::duration interval) : host_(host), interval_(interval) {}

void PumpTimer::SetTotal(long long total) {
  total_ = std::max(0LL, total);
  done_ = 0;
  // The bar counts in int; a larger total is shown in steps of several units.
  constexpr long long kMaxBar = std::numeric_limits<int>::max();
  divisor_ = total_ / kMaxBar + 1;
  scaled_ = true;
  host_.SetProgressRange(0, Scaled(total_));
  host_.SetProgressPos(0);
}

int PumpTimer::Scaled(long long units) const { return static_cast<int>(std::min(units, total_) / divisor_); }

void PumpTimer::Pump() {
  if (scaled_) host_.SetProgressPos(Scaled(done_));
  host_.PumpMessages();
  due_ = Clock::now() + interval_;
}

}  // namespace tallwick
