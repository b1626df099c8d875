#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "engine/run.h"

namespace tallwick {

class MainWindow;

// Drives the main window from a run: the rows come from its table, the
// progress bar and the texts are its controls, and pending events are
// processed between records so the window stays responsive. Failures are
// shown once the run is over, when the whole result is known.
class DialogRunHost final : public RunHost {
 public:
  explicit DialogRunHost(MainWindow& dialog);

  int RowCount() const override;
  std::string_view Cell(int row, int cell) const override;
  void SetProgressRange(int lower, int upper) override;
  void SetProgressPos(int pos) override;
  void SetStatusText(StatusText control, std::string_view text) override;
  void PumpMessages() override;
  void RunFailed(std::string_view message) override;
  void RunRefused(std::string_view message) override;
  bool StopRequested() const override;

  // Shows the last progress position and reports a refused or failed run.
  void Finish(const RunResult& result);

 private:
  using Clock = std::chrono::steady_clock;
  // Repainting the bar and processing events after every record of a large
  // tree costs more than the renames; a few times per second is as smooth.
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(15);

  void ShowProgress();

  MainWindow& dialog_;
  int pos_ = 0;
  int shownPos_ = -1;
  Clock::time_point lastShown_{};
  Clock::time_point lastPump_{};
  bool pumped_ = false;
  std::string failure_;
  bool failed_ = false;
  bool refused_ = false;
};

}  // namespace tallwick
