#include "app/dialog_run_host.h"

#include <QCoreApplication>

#include <iostream>

#include "app/main_window.h"
#include "common/text.h"
#include "res/strings.h"
#include "table/qt_text.h"

namespace tallwick {

DialogRunHost::DialogRunHost(MainWindow& dialog) : dialog_(dialog) {}

int DialogRunHost::RowCount() const { return dialog_.rules_.RowCount(); }

std::string_view DialogRunHost::Cell(int row, int cell) const { return dialog_.rules_.Cell(row, cell); }

void DialogRunHost::SetProgressRange(int lower, int upper) {
  // An empty range would make the bar a busy indicator; it stays empty.
  dialog_.progressBar_.setRange(lower, upper > lower ? upper : lower + 1);
  pos_ = lower;
  shownPos_ = -1;
  ShowProgress();
}

void DialogRunHost::SetProgressPos(int pos) {
  pos_ = pos;
  // The scan moves the bar without processing events; it repaints itself
  // when its value changes visibly, so only a few changes a second go to it.
  const Clock::time_point now = Clock::now();
  if (now - lastShown_ >= kInterval) {
    lastShown_ = now;
    ShowProgress();
  }
}

void DialogRunHost::ShowProgress() {
  if (pos_ == shownPos_) return;
  shownPos_ = pos_;
  dialog_.progressBar_.setValue(pos_);
}

void DialogRunHost::SetStatusText(StatusText control, std::string_view text) {
  dialog_.SetStatusText(static_cast<int>(control), FromUtf8(text));
  // The scan processes no events: show the text now, not after it.
  if (QWidget* label = dialog_.GetDlgItem(static_cast<int>(control))) label->repaint();
}

void DialogRunHost::PumpMessages() {
  const Clock::time_point now = Clock::now();
  if (pumped_ && now - lastPump_ < kInterval) return;
  pumped_ = true;
  lastPump_ = now;
  lastShown_ = now;
  ShowProgress();
  emit dialog_.RunPumped();
  QCoreApplication::processEvents();
}

void DialogRunHost::RunFailed(std::string_view message) {
  failed_ = true;
  failure_ = std::string(message);
}

void DialogRunHost::RunRefused(std::string_view message) {
  refused_ = true;
  failure_ = std::string(message);
}

bool DialogRunHost::StopRequested() const { return dialog_.stopRequested_; }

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
