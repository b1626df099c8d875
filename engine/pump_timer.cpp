#include "engine/pump_timer.h"

#include <algorithm>

#include "engine/run_host.h"

namespace tallwick {

PumpTimer::PumpTimer(RunHost& host, Clock::duration interval) : host_(host), interval_(interval) {}

void PumpTimer::SetTotal(long long total) {
  total_ = std::max(0LL, total);
  scaled_ = true;
  host_.Progress(std::min(done_, total_), total_);
}

void PumpTimer::Pump() {
  if (scaled_) host_.Progress(std::min(done_, total_), total_);
  due_ = Clock::now() + interval_;
}

}  // namespace tallwick
