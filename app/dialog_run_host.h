#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "engine/run_host.h"

namespace tallwick {

class MainWindow;

// Drives the main window from a run: the progress bar and the texts are its
// controls, and pending events are processed while the run asks whether to
// stop, so the window stays responsive. Failures are shown once the run is
// over, when the whole result is known.
class DialogRunHost final : public RunHost {
 public:
  explicit DialogRunHost(MainWindow& dialog);

  bool StopRequested() const override;
  void ScanStarted() override;
  void Scanning(long long records) override;
  void Counted(long long dirCount, long long fileCount) override;
  void Progress(long long done, long long total) override;
  void Refused(std::string_view message) override;
  void Failed(std::string_view message) override;
  void Finished(const RunResult& result) override;

  // Reports a refused or failed run, with the controls back.
  void Finish(const RunResult& result);

 private:
  using Clock = std::chrono::steady_clock;
  // Repainting the bar and processing events after every record of a large
  // tree costs more than the renames; a few times per second is as smooth.
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(15);

  void SetRange(int upper);
  void ShowProgress();
  void PumpMessages() const;

  MainWindow& dialog_;
  int pos_ = 0;
  int shownPos_ = -1;
  long long divisor_ = 1;
  Clock::time_point lastShown_{};
  mutable Clock::time_point lastPump_{};
  mutable bool pumped_ = false;
  std::string failure_;
  bool failed_ = false;
  bool refused_ = false;
};

}  // namespace tallwick
