#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <memory>
#include <string>

#include "table/preview_model.h"

namespace tallwick {

class MainWindow;
class PreviewComputation;

// "Vorschau": every change that "Start" would make with the options and the
// table as they are now, and every change it would find refused, computed by
// a test run on a worker thread. While the window is open, each change of
// the table, an option or the start directory computes it anew once the user
// has paused.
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

 signals:
  // A computation has delivered its last row.
  void Completed();
  // Rows of the current computation have been added to the model.
  void RowsArrived();

 public slots:
  // Computes the preview now (F5), cancelling one in progress.
  void Recompute();
  // A change that the preview must follow: the running computation is
  // cancelled at once, a new one starts after the quiet time.
  void Changed();
  // Starts the run that "Start" starts.
  void OnRename();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

 private:
  friend class PreviewComputation;
  struct Summary;
  void Cancel();
  void OnRows(unsigned generation, PreviewRows rows);
  void OnFinished(unsigned generation, const Summary& summary);
  void ApplyFilter();
  void UpdateState();
  void ShowCounts();
  void SaveSize();

  MainWindow& main_;
  std::string profilePath_;
  PreviewModel model_;
  QLabel statistics_;
  QLabel counts_;
  QLabel filterLabel_;
  QLineEdit filter_;
  QCheckBox conflictsOnly_;
  QTableView view_;
  QProgressBar busy_;
  QPushButton rename_;
  QPushButton close_;
  QTimer delay_;
  std::unique_ptr<PreviewComputation> computation_;
  unsigned generation_ = 0;
  bool complete_ = false;
  bool stale_ = true;
  bool refused_ = false;
};

}  // namespace tallwick
