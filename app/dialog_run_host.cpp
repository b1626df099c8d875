#include "app/dialog_run_host.h"

#include <QCoreApplication>

#include <iostream>
#include <limits>

#include "app/main_window.h"
#include "common/text.h"
#include "res/strings.h"
#include "table/qt_text.h"

namespace tallwick {
namespace {

// The bar cycles this far while a scan cannot know how many records come.
constexpr int kScanProgressUpper = 100;

}  // namespace

DialogRunHost::DialogRunHost(MainWindow& dialog) : dialog_(dialog) {}

bool DialogRunHost::StopRequested() const {
  PumpMessages();
  return dialog_.stopRequested_;
}

void DialogRunHost::PumpMessages() const {
  const Clock::time_point now = Clock::now();
  if (pumped_ && now - lastPump_ < kInterval) return;
  pumped_ = true;
  lastPump_ = now;
  const_cast<DialogRunHost*>(this)->ShowProgress();
  emit dialog_.RunPumped();
  QCoreApplication::processEvents();
}

void DialogRunHost::SetRange(int upper) {
  // An empty range would make the bar a busy indicator; it stays empty.
  dialog_.progressBar_.setRange(0, upper > 0 ? upper : 1);
  pos_ = 0;
  shownPos_ = -1;
  ShowProgress();
}

void DialogRunHost::ScanStarted() {
  dialog_.SetStatusText(MainWindow::kStatistics, FromUtf8(ScanningText()));
  // The scan may process no events for a while: show the text now.
  dialog_.statisticsLabel_.repaint();
  divisor_ = 1;
  SetRange(kScanProgressUpper);
}

void DialogRunHost::Scanning(long long records) {
  pos_ = static_cast<int>(records % (kScanProgressUpper + 1));
  const Clock::time_point now = Clock::now();
  if (now - lastShown_ >= kInterval) {
    lastShown_ = now;
    ShowProgress();
  }
}

void DialogRunHost::Counted(long long dirCount, long long fileCount) {
  dialog_.SetStatusText(MainWindow::kStatistics, FromUtf8(ScanCountsText(dirCount, fileCount)));
  dialog_.statisticsLabel_.repaint();
}

void DialogRunHost::Progress(long long done, long long total) {
  // The bar counts in int; a larger total is shown in steps of several units.
  const long long divisor = total / std::numeric_limits<int>::max() + 1;
  if (divisor != divisor_ || dialog_.progressBar_.maximum() != static_cast<int>(total / divisor)) {
    divisor_ = divisor;
    SetRange(static_cast<int>(total / divisor));
  }
  pos_ = static_cast<int>(done / divisor_);
  ShowProgress();
}

void DialogRunHost::ShowProgress() {
  if (pos_ == shownPos_) return;
  shownPos_ = pos_;
  dialog_.progressBar_.setValue(pos_);
}

void DialogRunHost::Refused(std::string_view message) {
  refused_ = true;
  failure_ = std::string(message);
}

void DialogRunHost::Failed(std::string_view message) {
  failed_ = true;
  failure_ = std::string(message);
}

void DialogRunHost::Finished(const RunResult& result) {
  ShowProgress();
  if (result.failed || result.refused) return;
  dialog_.SetStatusText(MainWindow::kResult, FromUtf8(ResultText(result)));
  dialog_.SetStatusText(MainWindow::kChanges, FromUtf8(ChangesText(result)));
}

void DialogRunHost::Finish(const RunResult& result) {
  ShowProgress();
  if (refused_) {
    dialog_.services_.ShowMessage(&dialog_, FromUtf8(failure_));
    return;
  }
  if (!failed_) return;
  QString text = FromUtf8(failure_);
  if (result.unwrittenEntries > 0) {
    // The entries of renames already made must not be lost with the
    // protocol: they go to standard error, and the message says so.
    const std::string heading = FormatNumbers(LoadString(ids::kUnwrittenEntries), {result.unwrittenEntries});
    std::cerr << heading << '\n' << result.unwrittenProtocol << std::flush;
    text += QStringLiteral("\n\n") + FromUtf8(heading) + QLatin1Char('\n') +
            FromUtf8(LoadString(ids::kUnwrittenEntriesOnStderr));
  }
  dialog_.services_.ShowMessage(&dialog_, text);
}

}  // namespace tallwick
