#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <string>

#include "app/run_controller.h"
#include "table/preview_model.h"

namespace tallwick {

class MainWindow;

// "Vorschau": every change that "Start" would make with the options and the
// table as they are now, and every change it would find refused (the
// protocol it will write included), computed by a test run on the run
// controller's worker thread. While the window is open, each change of the
// table, an option or the start directory computes it anew once the user
// has paused. It knows the main window by its public face and its signals;
// "Umbenennen" asks it for the run "Start" starts.
class PreviewWindow final : public QDialog {
  Q_OBJECT

 public:
  // The quiet time after the last change before the preview is computed
  // anew.
  static constexpr int kDefaultDelayMs = 300;

  PreviewWindow(MainWindow& main, std::string profilePath, QWidget* parent = nullptr);
  ~PreviewWindow() override;

  // Shows the window and computes the preview at once.
  void Open();
  void SetDelay(int milliseconds) { delay_.setInterval(milliseconds); }

  bool IsComplete() const { return complete_; }
  bool IsUpToDate() const { return !stale_; }
  PreviewModel& Model() { return model_; }
  QLineEdit& Filter() { return filter_; }
  QCheckBox& ConflictsOnly() { return conflictsOnly_; }
  QPushButton& RenameButton() { return rename_; }
  QPushButton& CloseButton() { return close_; }
  QTableView& View() { return view_; }
  const QLabel& Statistics() const { return statistics_; }
  const QLabel& Counts() const { return counts_; }
  // Shown while "Testlauf" is ticked: "Umbenennen" then renames nothing.
  const QLabel& TestRunNote() const { return testRunNote_; }

 signals:
  // A computation has delivered its last row.
  void Completed();
  // Rows of the current computation have been added to the model.
  void RowsArrived();
  // "Umbenennen": the run "Start" starts, carried out before this returns.
  void RenameRequested();

 public slots:
  // Computes the preview now, cancelling one in progress.
  void Recompute();
  // A change of the table, an option or the start directory: the running
  // computation is cancelled at once, a new one starts after the quiet
  // time.
  void Changed();
  // Starts the run that "Start" starts.
  void OnRename();

 protected:
  // F5 computes the preview now; after a run from here, "Umbenennen" may
  // then be pressed again.
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

 private:
  class Batcher;
  void Cancel();
  // A run has changed the tree: computed anew after the quiet time.
  void TreeChanged();
  // What is shown is old: a run is changing the tree, or the table or an
  // option changed.
  void Outdated();
  void OnRows(PreviewRows rows);
  void OnFinished(const RunOutcome& outcome);
  void ShowTestRunNote();
  void ApplyFilter();
  void UpdateState();
  void ShowCounts();
  void SaveSize();

  MainWindow& main_;
  std::string profilePath_;
  PreviewModel model_;
  QLabel statistics_;
  QLabel counts_;
  QLabel testRunNote_;
  QLabel filterLabel_;
  QLineEdit filter_;
  QCheckBox conflictsOnly_;
  QTableView view_;
  QProgressBar busy_;
  QPushButton rename_;
  QPushButton close_;
  QTimer delay_;
  RunController computation_;
  std::string scanCounts_;
  bool complete_ = false;
  bool stale_ = true;
  bool refused_ = false;
  // A run started here is over, and nothing has changed since: a second
  // press would only meet what the first one left.
  bool renamedHere_ = false;
};

}  // namespace tallwick
