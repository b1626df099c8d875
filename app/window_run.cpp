// "Start" and what the main window shows of a run: the run goes on on the
// run controller's worker thread, on a copy of the rows and options taken
// here, and the window shows what it is told through queued signals.
#include <sys/stat.h>

#include <QApplication>
#include <QEventLoop>

#include <chrono>
#include <iostream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/preview_window.h"
#include "common/text.h"
#include "engine/run.h"
#include "engine/run_paths.h"
#include "res/strings.h"
#include "settings/ini_file.h"
#include "table/qt_text.h"

namespace tallwick {
namespace {

// The bar cycles this far while a scan cannot know how many records come.
constexpr int kScanProgressUpper = 100;

}  // namespace

void MainWindow::OnStart() {
  if (IsRunning()) return;
  // The second click of a double click would start another run on the tree
  // the first has just renamed.
  const auto pressed = std::chrono::steady_clock::now();
  if (lastRunPress_ && pressed - *lastRunPress_ < std::chrono::milliseconds(QApplication::doubleClickInterval())) {
    return;
  }
  if (!UpdateData(true)) return;
  ClearResults();
  SaveSettings();

  const RunOptions options = StartOptions();
  if (const int refusal = RefusalFor(options); refusal != 0) {
    services_.ShowMessage(this, Text(refusal));
    return;
  }
  if (RefusedAsProfile(logFile_)) return;

  lastRunPress_ = pressed;
  RunHost& host = controller_.Host();
  Perform([options, rows = StartRows(), &host] {
    const VectorRuleRows table(rows);
    RenameRun run(options, table, host);
    return run.Execute();
  });
}

RunOptions MainWindow::StartOptions() {
  UpdateData(true);
  return RunOptionsFrom(options_);
}

std::string MainWindow::ProfileRefusal(const std::string& logFile) const {
  // Written over, the profile would lose the options and the table, and
  // the next save would put them into the protocol, which no undo could
  // read then. By identity: a link or a second name is the same file.
  const std::string& profile = profile_.empty() ? DefaultProfilePath() : profile_;
  if (logFile.empty()) return {};
  struct stat log {};
  struct stat settings {};
  bool same = false;
  if (stat(logFile.c_str(), &log) == 0 && stat(profile.c_str(), &settings) == 0) {
    same = log.st_dev == settings.st_dev && log.st_ino == settings.st_ino;
  } else {
    // A profile not saved yet is saved by "Start" before it looks.
    const std::string folder = RealPath(FolderOf(logFile));
    same = !folder.empty() && folder == RealPath(FolderOf(profile)) && BaseName(logFile) == BaseName(profile);
  }
  return same ? FillIn(LoadString(ids::kProtocolIsProfile), logFile, {}) : std::string();
}

bool MainWindow::RefusedAsProfile(const std::string& logFile) {
  const std::string refusal = ProfileRefusal(logFile);
  if (refusal.empty()) return false;
  services_.ShowMessage(this, FromUtf8(refusal));
  return true;
}

std::vector<RuleRow> MainWindow::StartRows() const {
  std::vector<RuleRow> rows;
  rows.reserve(static_cast<std::size_t>(rules_.RowCount()));
  for (int i = 0; i < rules_.RowCount(); ++i) rows.push_back(rules_.Row(i));
  return rows;
}

void MainWindow::OnPreview() {
  if (preview_ == nullptr) {
    preview_ = new PreviewWindow(*this, profile_, this);
    connect(preview_, &PreviewWindow::RenameRequested, this, &MainWindow::OnStart);
  }
  preview_->Open();
}

void MainWindow::ClearResults() {
  SetStatusText(kResult, QString());
  SetStatusText(kStatistics, QString());
  SetStatusText(kChanges, QString());
}

void MainWindow::Perform(RunController::Work work) {
  SetErrorCount(0);
  if (!controller_.Start(std::move(work))) return;
  QEventLoop untilOver;
  connect(&controller_, &RunController::Finished, &untilOver, &QEventLoop::quit);
  untilOver.exec();
  // Told once "Start" is over, not from within its wait: what follows the
  // run (the preview computed anew) starts from the window's own loop.
  emit RunFinished();
  if (closeRequested_) {
    done(closeResult_);
  } else if (stopRequested_) {
    done(QDialog::Rejected);
  }
}

void MainWindow::OnRunStarted() {
  SetRunning(true);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  waitCursor_ = true;
  // A stop asked for before the run began is heard before it touches
  // anything.
  if (stopRequested_) controller_.Stop();
  emit RunStarted();
  emit RunPumped();
}

void MainWindow::OnScanStarted() {
  SetStatusText(kStatistics, FromUtf8(ScanningText()));
  progressDivisor_ = 1;
  SetProgressRange(kScanProgressUpper);
  emit RunPumped();
}

void MainWindow::OnScanning(long long records) {
  ShowProgress(static_cast<int>(records % (kScanProgressUpper + 1)));
  emit RunPumped();
}

void MainWindow::OnCounted(long long dirCount, long long fileCount) {
  SetStatusText(kStatistics, FromUtf8(ScanCountsText(dirCount, fileCount)));
  emit RunPumped();
}

void MainWindow::OnProgress(long long done, long long total) {
  // The bar counts in int; a larger total is shown in steps of several units.
  const long long divisor = total / std::numeric_limits<int>::max() + 1;
  if (divisor != progressDivisor_ || progressBar_.maximum() != static_cast<int>(total / divisor)) {
    progressDivisor_ = divisor;
    SetProgressRange(static_cast<int>(total / divisor));
  }
  ShowProgress(static_cast<int>(done / progressDivisor_));
  emit RunPumped();
}

void MainWindow::SetProgressRange(int upper) {
  // An empty range would make the bar a busy indicator; it stays empty.
  progressBar_.setRange(0, upper > 0 ? upper : 1);
  progressPos_ = -1;
  ShowProgress(0);
}

void MainWindow::ShowProgress(int pos) {
  if (pos == progressPos_) return;
  progressPos_ = pos;
  progressBar_.setValue(pos);
}

void MainWindow::OnRunFinished(const RunOutcome& outcome) {
  const RunResult& result = outcome.result;
  SetRunning(false);
  if (std::exchange(waitCursor_, false)) QApplication::restoreOverrideCursor();
  SetErrorCount(static_cast<int>(result.errors));
  if (!result.failed && !result.refused) {
    SetStatusText(kResult, FromUtf8(ResultText(result)));
    SetStatusText(kChanges, FromUtf8(ChangesText(result)));
  }
  // With the controls back and the normal cursor, say what went wrong.
  if (result.refused) {
    // Refused before its counts, the run no longer determines any files.
    if (statisticsLabel_.text() == FromUtf8(ScanningText())) statisticsLabel_.clear();
    services_.ShowMessage(this, FromUtf8(outcome.refusal));
  } else if (result.failed || result.unwrittenEntries > 0) {
    QString text = result.failed ? FromUtf8(outcome.failure) : QString();
    if (result.unwrittenEntries > 0) {
      // The entries of renames already made must not be lost with the
      // protocol, whether the run failed or was stopped (an undo stopped
      // part way leaves the protocol it undoes in place): they go to
      // standard error, and the message says so.
      const std::string heading = FormatNumbers(LoadString(ids::kUnwrittenEntries), {result.unwrittenEntries});
      std::cerr << heading << '\n' << result.unwrittenProtocol << std::flush;
      if (!text.isEmpty()) text += QStringLiteral("\n\n");
      text += FromUtf8(heading) + QLatin1Char('\n') + FromUtf8(LoadString(ids::kUnwrittenEntriesOnStderr));
    }
    services_.ShowMessage(this, text);
  }
}

void MainWindow::RequestStop() {
  stopRequested_ = true;
  if (IsRunning()) {
    controller_.Stop();
  } else {
    done(QDialog::Rejected);
  }
}

void MainWindow::done(int result) {
  if (IsRunning()) {
    // The run stops after the rename in progress, with its protocol
    // complete; the window closes after it.
    stopRequested_ = true;
    closeRequested_ = true;
    closeResult_ = result;
    controller_.Stop();
    return;
  }
  UpdateData(true);
  SaveSettings();
  if (preview_ != nullptr) preview_->close();
  QDialog::done(result);
}

}  // namespace tallwick
