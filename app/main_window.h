#pragma once

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/log_file_edit.h"
#include "app/run_controller.h"
#include "common/options.h"
#include "table/dialog_services.h"
#include "table/rule_list_view.h"
#include "table/rule_model.h"

namespace tallwick {

class PreviewWindow;
struct RunOptions;

// The main window: start directory, options, replacement table, protocol
// path, a run started by "Start" with its statistics and progress. It holds
// the working state; the options and the table are loaded when it is built
// and saved whenever it goes away and when a run starts. A run goes on on a
// worker thread, on a copy of the rows and options taken at its start; the
// window shows what it is told of it.
class MainWindow final : public QDialog {
  Q_OBJECT

 public:
  // Control numbers, as the other parts of the program and the tests name
  // the controls.
  enum Control : int {
    kDirectory = 1000,
    kSubDirs = 1001,
    kRuleList = 1002,
    kNew = 1003,
    kChange = 1004,
    kDelete = 1005,
    kStart = 1011,
    kBrowseDirectory = 1012,
    kTitle = 1013,
    kChangeDirs = 1014,
    kChangeFiles = 1015,
    kStandard = 1016,
    kLowerCase = 1017,
    kStatistics = 1018,
    kLogFile = 1019,
    kResult = 1020,
    kTestRun = 1021,
    kProgress = 1022,
    kBrowseLogFile = 1023,
    kChanges = 1025,
    kPreview = 1026,
    kTarget = 1027,
    kNumberConflicts = 1028,
    kCancel = 2,
  };

  MainWindow(std::string profilePath, DialogServices& services, QWidget* parent = nullptr);
  ~MainWindow() override;

  // true: the controls into the members; false: the members into the
  // controls. A name field the user has not edited keeps its bytes.
  bool UpdateData(bool saveAndValidate = true);
  // Enables the table buttons by the number of selected rows.
  void UpdateButtons();
  bool IsRunning() const { return controller_.IsRunning(); }

  // Sizes the window for a free screen area of the given size: the designed
  // size (or the one the user gave it last time) where it fits, otherwise
  // as large as the area allows, the help text and the list giving up
  // height and the fields width. Done by the first show for its screen.
  void FitInto(const QSize& available);
  QSize DesignedSize() const { return designedSize_; }

  // The control with the given number, or null.
  QWidget* GetDlgItem(int id) const;
  RuleListView& RuleList() { return ruleList_; }
  RuleModel& Rules() { return rules_; }
  // What "Start" would run now: the controls taken over, the options read.
  RunOptions StartOptions();
  // Why "Start" refuses the protocol logFile, which the engine would take:
  // it is the profile (UTF-8). Empty where it is not.
  std::string ProfileRefusal(const std::string& logFile) const;
  // The rows "Start" would run with, copied.
  std::vector<RuleRow> StartRows() const;
  // The preview window, once it has been opened.
  PreviewWindow* Preview() const { return preview_; }
  int ErrorCount() const { return errors_; }

  void LoadSettings();
  void LoadTable();
  void SaveSettings();
  // How a failed save of the profile is told: the default profile fails
  // quietly, one the user named says so in a message box, or on standard
  // error once no window can be shown any more.
  enum class FailedSaves { kQuiet, kMessageBox, kStandardError };
  void ReportFailedSaves(FailedSaves how) { failedSaves_ = how; }
  FailedSaves FailedSavesReport() const { return failedSaves_; }

  // The options, moved to and from the controls by UpdateData; names are
  // bytes. The fields go by names of their own too.
  Options options_;
  std::string& directory_ = options_.directory;
  bool& subDirs_ = options_.subDirs;
  bool& changeFiles_ = options_.changeFiles;
  bool& changeDirs_ = options_.changeDirs;
  bool& lowerCase_ = options_.lowerCase;
  std::string& logFile_ = options_.logFile;
  bool& testRun_ = options_.testRun;
  QString title_;

 signals:
  // Emitted each time the window has taken in what a run in progress told
  // it: that it started, its scan, its counts, its progress.
  void RunPumped();
  // An option or the start directory changed in its control.
  void OptionsChanged();
  // A run or an undo started, and ended with its result shown.
  void RunStarted();
  void RunFinished();

 public slots:
  void OnStart();
  // Opens the preview of what "Start" would do.
  void OnPreview();
  void OnClickRuleList();
  // A termination signal arrived: end the run in progress, if any, then
  // save and close.
  void RequestStop();

  // The table commands.
  void OnNew();
  void OnChange();
  void OnDelete();
  void OnStandard();
  // A double click on a row: "Ändern ..." for that row.
  void OnDoubleClickRuleList(const QModelIndex& index);

  // The pickers and the window's own menu.
  void OnBrowseDirectory();
  void OnBrowseLogFile();
  void OnSysCommand(int command);
  // Undoes the run whose protocol the protocol field names.
  void OnUndoRun();

 public:
  // Every way out ends here: saves, unless a run is in progress, which then
  // stops after the rename in progress and closes the window when it is
  // over.
  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // How an option is moved between its control and options_.
  struct Binding {
    std::function<void(const Options&)> show;
    std::function<void(Options&)> take;
  };
  void BindCheck(QCheckBox& box, bool Options::*field);
  // A name field keeps the stored bytes while it shows what was put into it.
  void BindName(QLineEdit& edit, QString& shown, std::string Options::*field);

  // How a control follows the window's size: its width grows with the
  // window's, it moves with the right edge, its height follows the help
  // text's or the list's, it moves down with the help text or the list.
  enum Anchor : unsigned {
    kGrowWidth = 1,
    kMoveRight = 2,
    kTitleHeight = 4,
    kBelowTitle = 8,
    kListHeight = 16,
    kBelowList = 32,
  };
  struct Placement {
    QWidget* widget;
    QRect designed;
    unsigned anchors;
  };

  void BuildControls();
  // Records the control's present geometry as its designed one.
  void Place(QWidget& control, unsigned anchors);
  void LayOut();
  void LoadWindowSize();
  void SaveWindowSize();
  void ReportFailedSave();
  // The window menu and the protocol path field's viewer.
  void SetUpPickers();
  // The window menu's item that undoes a run, above the About item.
  void SetUpUndo();
  void OnInitDialog();
  // Empties the statistics, the result and the changed counts.
  void ClearResults();
  // Carries out a run or an undo on the worker thread and returns once it
  // is over, as a modal dialog does: the window goes on answering
  // meanwhile, with the controls that feed a run disabled. Closes the
  // window if that was asked for meanwhile.
  void Perform(RunController::Work work);
  // What the run tells, shown.
  void OnRunStarted();
  void OnScanStarted();
  void OnScanning(long long records);
  void OnCounted(long long dirCount, long long fileCount);
  void OnProgress(long long done, long long total);
  void OnRunFinished(const RunOutcome& outcome);
  void SetProgressRange(int upper);
  void ShowProgress(int pos);
  // Whether logFile is the profile, which no protocol may be written over;
  // then says so.
  bool RefusedAsProfile(const std::string& logFile);
  // The undo of the protocol at path, newest or kept.
  void UndoProtocol(const std::string& path, int newer);
  // The window menu's undo item lists the protocols there are.
  void FillUndoMenu();
  void SetErrorCount(int errors);
  void SetRunning(bool running);
  void SetStatusText(int control, const QString& text);

  std::string profile_;
  FailedSaves failedSaves_ = FailedSaves::kQuiet;
  DialogServices& services_;

  int errors_ = 0;
  QColor titleBackColor_;
  QFont titleFont_;
  QColor titleTextColor_;
  QFont resultFont_;
  QIcon icon_;

  // The one store of the rule rows; declared before the controls so that
  // it outlives the list that shows it.
  RuleModel rules_;

  // The controls, in the order the Tab key visits them.
  QLabel titleLabel_;
  QLineEdit directoryEdit_;
  QPushButton browseDirectoryButton_;
  QCheckBox subDirsCheck_;
  QCheckBox lowerCaseCheck_;
  QCheckBox testRunCheck_;
  QCheckBox changeDirsCheck_;
  QCheckBox changeFilesCheck_;
  QComboBox targetCombo_;
  QCheckBox numberConflictsCheck_;
  RuleListView ruleList_;
  QPushButton newButton_;
  QPushButton changeButton_;
  QPushButton deleteButton_;
  QPushButton standardButton_;
  LogFileEdit logFileEdit_;
  QPushButton browseLogFileButton_;
  QLabel statisticsLabel_;
  QProgressBar progressBar_;
  QLabel resultLabel_;
  QLabel changesLabel_;
  QPushButton startButton_;
  QPushButton previewButton_;
  QPushButton cancelButton_;
  PreviewWindow* preview_ = nullptr;  // a child, made on first use
  // The window's own menu (right click or the Menu key); its actions carry
  // the command that OnSysCommand receives.
  QMenu windowMenu_;
  // The undo item's: the protocols there are, newest first.
  QMenu undoMenu_;
  // The controls by number, as GetDlgItem gives them.
  std::vector<std::pair<int, QWidget*>> numbered_;
  std::vector<Binding> bindings_;

  // What the name fields showed when the members were last put into them,
  // to tell an edited field from one that still shows the stored bytes.
  QString shownDirectory_;
  QString shownLogFile_;

  QSize designedSize_;
  QSize storedSize_;     // from the profile; invalid when none
  QSize openedSize_;     // what FitInto chose
  int titleHeight_ = 0;  // as designed
  int titleSlack_ = 0;   // height the help text and the list can give up
  int listSlack_ = 0;
  std::vector<Placement> placements_;
  bool fitted_ = false;

  RunController controller_;
  bool closeRequested_ = false;
  int closeResult_ = QDialog::Rejected;
  bool stopRequested_ = false;
  // When "Start" last started a run.
  std::optional<std::chrono::steady_clock::time_point> lastRunPress_;
  // While a run goes on: what had the focus, and the wait cursor.
  QPointer<QWidget> focusBeforeRun_;
  bool waitCursor_ = false;
  // The progress bar counts in int: a larger total in steps of several.
  long long progressDivisor_ = 1;
  int progressPos_ = 0;
};

}  // namespace tallwick
