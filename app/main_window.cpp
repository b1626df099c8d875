#include "app/main_window.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "res/strings.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "table/dialog_units.h"
#include "table/display_path.h"
#include "table/qt_text.h"

namespace tallwick {
namespace {

// Where the size the user gave the window is kept.
constexpr std::string_view kSizeSection = "Allg";
constexpr std::string_view kWidthKey = "Fensterbreite";
constexpr std::string_view kHeightKey = "Fensterhoehe";

// Disabled too: the test-run label keeps its colour while a run disables it.
void SetTextColour(QWidget& widget, const QColor& colour) {
  QPalette colours = widget.palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::WindowText, colour);
    colours.setColor(group, QPalette::ButtonText, colour);
    colours.setColor(group, QPalette::Text, colour);
  }
  widget.setPalette(colours);
}

}  // namespace

MainWindow::MainWindow(std::string profilePath, DialogServices& services, QWidget* parent)
    : QDialog(parent),
      profile_(std::move(profilePath)),
      services_(services),
      icon_(QStringLiteral(":/tallwick/tallwick.png")),
      titleLabel_(this),
      directoryEdit_(this),
      browseDirectoryButton_(QStringLiteral("..."), this),
      subDirsCheck_(QStringLiteral("Mit Unterverzeichnissen"), this),
      lowerCaseCheck_(QStringLiteral("In Kleinbuchstaben ändern"), this),
      testRunCheck_(QStringLiteral("Testlauf (Es werden keine Dateien verändert !!)"), this),
      changeDirsCheck_(QStringLiteral("Verzeichnisnamen ändern"), this),
      changeFilesCheck_(QStringLiteral("Dateinamen ändern"), this),
      targetCombo_(this),
      numberConflictsCheck_(QStringLiteral("Namenskonflikte durch Nummern lösen"), this),
      ruleList_(rules_, this),
      newButton_(QStringLiteral("Neu ..."), this),
      changeButton_(QStringLiteral("Ändern ..."), this),
      deleteButton_(QStringLiteral("Löschen ..."), this),
      standardButton_(QStringLiteral("Standard"), this),
      logFileEdit_(services, this),
      browseLogFileButton_(QStringLiteral("..."), this),
      statisticsLabel_(this),
      progressBar_(this),
      resultLabel_(this),
      changesLabel_(this),
      startButton_(QStringLiteral("Start"), this),
      previewButton_(QStringLiteral("&Vorschau ..."), this),
      cancelButton_(QStringLiteral("Abbrechen"), this) {
  BuildControls();
  OnInitDialog();
}

MainWindow::~MainWindow() = default;

// The window as its template lays it out, in dialog units of the
// application font; that is its size wherever the screen has room.
void MainWindow::BuildControls() {
  setWindowTitle(QStringLiteral("   Tallwick"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  const DialogUnits units(font());
  designedSize_ = units.Size(435, 383);

  // Frames and labels that nothing refers to; the frames lie beneath the
  // controls they surround.
  auto frame = [&](const char* title, int x, int y, int w, int h) {
    auto* box = new QGroupBox(QString::fromUtf8(title), this);
    box->setGeometry(units.Rect(x, y, w, h));
    box->lower();
    return box;
  };
  auto addLabel = [&](const char* text, int x, int y, int w, int h) {
    auto* widget = new QLabel(QString::fromUtf8(text), this);
    widget->setGeometry(units.Rect(x, y, w, h));
    return widget;
  };
  QGroupBox* const options = frame("Optionen", 7, 115, 422, 61);
  QGroupBox* const table = frame("Ersetzungstabelle", 7, 181, 422, 114);
  QGroupBox* const results = frame("Ergebnis / Statistik", 7, 301, 422, 56);
  QLabel* const directoryLabel = addLabel("Verzeichnis", 7, 99, 37, 8);
  QLabel* const logFileLabel = addLabel("Protokolldatei", 14, 314, 44, 8);
  QLabel* const targetLabel = addLabel("Namen &für", 15, 162, 36, 8);

  // Where the names are going; the items carry the target they stand for.
  targetCombo_.addItem(QStringLiteral("Linux"), static_cast<int>(NameTarget::kLinux));
  targetCombo_.addItem(QStringLiteral("Windows / exFAT / FAT / SMB"), static_cast<int>(NameTarget::kWindows));

  titleLabel_.setGeometry(units.Rect(7, 7, 422, 84));
  directoryEdit_.setGeometry(units.Rect(57, 98, 354, 12));
  browseDirectoryButton_.setGeometry(units.Rect(417, 98, 12, 12));
  subDirsCheck_.setGeometry(units.Rect(15, 125, 91, 10));
  lowerCaseCheck_.setGeometry(units.Rect(15, 137, 101, 10));
  testRunCheck_.setGeometry(units.Rect(15, 149, 165, 10));
  changeDirsCheck_.setGeometry(units.Rect(174, 125, 97, 10));
  changeFilesCheck_.setGeometry(units.Rect(174, 137, 78, 10));
  targetCombo_.setGeometry(units.Rect(55, 160, 113, 12));
  numberConflictsCheck_.setGeometry(units.Rect(174, 162, 140, 10));
  ruleList_.setGeometry(units.Rect(15, 194, 353, 95));
  newButton_.setGeometry(units.Rect(374, 194, 50, 14));
  changeButton_.setGeometry(units.Rect(374, 212, 50, 14));
  deleteButton_.setGeometry(units.Rect(374, 230, 50, 14));
  standardButton_.setGeometry(units.Rect(374, 256, 50, 14));
  logFileEdit_.setGeometry(units.Rect(63, 312, 343, 12));
  browseLogFileButton_.setGeometry(units.Rect(412, 312, 12, 12));
  statisticsLabel_.setGeometry(units.Rect(14, 329, 198, 8));
  progressBar_.setGeometry(units.Rect(218, 328, 206, 10));
  resultLabel_.setGeometry(units.Rect(14, 343, 114, 8));
  changesLabel_.setGeometry(units.Rect(139, 343, 243, 8));
  startButton_.setGeometry(units.Rect(7, 362, 50, 14));
  previewButton_.setGeometry(units.Rect(61, 362, 60, 14));
  cancelButton_.setGeometry(units.Rect(379, 362, 50, 14));

  // Desktop fonts are wider than the template's, in proportion to their
  // average letter: a text control grows to what its text needs, as far as
  // the next control on its line (or the frame) allows, and an edit field
  // behind a label gives way to it.
  auto fit = [&](QWidget& control, int rightLimit) {
    const int needed = control.sizeHint().width();
    if (control.width() < needed) {
      control.resize(std::min(needed, units.X(rightLimit) - control.x()), control.height());
    }
  };
  auto labelBefore = [&](QLabel& label, QWidget& field) {
    const int gap = units.X(3);
    const int needed = label.sizeHint().width();
    const int left = label.x() + needed + gap;
    if (field.x() < left) field.setGeometry(left, field.y(), field.x() + field.width() - left, field.height());
    label.resize(std::max(label.width(), std::min(needed, field.x() - gap - label.x())), label.height());
  };
  labelBefore(*directoryLabel, directoryEdit_);
  labelBefore(*logFileLabel, logFileEdit_);
  labelBefore(*targetLabel, targetCombo_);
  fit(subDirsCheck_, 172);
  fit(lowerCaseCheck_, 172);
  fit(testRunCheck_, 425);
  fit(changeDirsCheck_, 425);
  fit(changeFilesCheck_, 425);
  // The check box beside the target stands in the second column, or after
  // the target where a wide font needs more room for it.
  fit(targetCombo_, 240);
  numberConflictsCheck_.move(std::max(numberConflictsCheck_.x(), targetCombo_.geometry().right() + 1 + units.X(6)),
                             numberConflictsCheck_.y());
  fit(numberConflictsCheck_, 425);

  // Every control is named for screen readers; a label names the field
  // behind it and hands it the focus.
  directoryLabel->setBuddy(&directoryEdit_);
  logFileLabel->setBuddy(&logFileEdit_);
  targetLabel->setBuddy(&targetCombo_);
  const std::pair<QWidget*, const char*> names[] = {
      {&directoryEdit_, "Verzeichnis"},  {&browseDirectoryButton_, "Verzeichnis durchsuchen"},
      {&ruleList_, "Ersetzungstabelle"}, {&logFileEdit_, "Protokolldatei"},
      {&targetCombo_, "Namen für"},      {&browseLogFileButton_, "Protokolldatei durchsuchen"},
      {&progressBar_, "Fortschritt"},
  };
  for (const auto& [control, name] : names) control->setAccessibleName(QString::fromUtf8(name));
  // The texts that say something are read as they stand (a label without a
  // name of its own is named by its text); what each one is, is said beside.
  const std::pair<QLabel*, const char*> texts[] = {
      {&titleLabel_, "Hilfe"},
      {&statisticsLabel_, "Statistik"},
      {&resultLabel_, "Ergebnis"},
      {&changesLabel_, "Geänderte Namen"},
  };
  for (const auto& [label, what] : texts) label->setAccessibleDescription(QString::fromUtf8(what));
  browseDirectoryButton_.setAccessibleDescription(QStringLiteral("Verzeichnis auswählen"));
  browseLogFileButton_.setAccessibleDescription(QStringLiteral("Protokolldatei auswählen"));
  targetCombo_.setAccessibleDescription(QStringLiteral("Wohin die Namen gehen"));

  // How each control follows a window larger or smaller than designed.
  Place(titleLabel_, kGrowWidth | kTitleHeight);
  Place(*directoryLabel, kBelowTitle);
  Place(directoryEdit_, kBelowTitle | kGrowWidth);
  Place(browseDirectoryButton_, kBelowTitle | kMoveRight);
  Place(*options, kBelowTitle | kGrowWidth);
  Place(*targetLabel, kBelowTitle);
  for (QWidget* control :
       std::initializer_list<QWidget*>{&subDirsCheck_, &lowerCaseCheck_, &testRunCheck_, &changeDirsCheck_,
                                       &changeFilesCheck_, &targetCombo_, &numberConflictsCheck_}) {
    Place(*control, kBelowTitle);
  }
  Place(*table, kBelowTitle | kGrowWidth | kListHeight);
  Place(ruleList_, kBelowTitle | kGrowWidth | kListHeight);
  for (QWidget* control :
       std::initializer_list<QWidget*>{&newButton_, &changeButton_, &deleteButton_, &standardButton_}) {
    Place(*control, kBelowTitle | kMoveRight);
  }
  Place(*results, kBelowList | kGrowWidth);
  Place(*logFileLabel, kBelowList);
  Place(logFileEdit_, kBelowList | kGrowWidth);
  Place(browseLogFileButton_, kBelowList | kMoveRight);
  Place(statisticsLabel_, kBelowList);
  Place(progressBar_, kBelowList | kGrowWidth);
  Place(resultLabel_, kBelowList);
  Place(changesLabel_, kBelowList | kGrowWidth);
  Place(startButton_, kBelowList);
  Place(previewButton_, kBelowList);
  Place(cancelButton_, kBelowList | kMoveRight);

  // Smaller than designed, the help text keeps two lines and the list a few
  // rows; the fields give up width down to what the options' labels need.
  const int line = fontMetrics().lineSpacing();
  titleHeight_ = titleLabel_.height();
  titleSlack_ = std::max(0, titleLabel_.height() - (2 * line + units.Y(4)));
  // The list ends no higher than the buttons beside it, which keep their
  // places: shorter, its frame would leave them under the fields below.
  listSlack_ = std::max(
      0, std::min(ruleList_.height() - 5 * line, ruleList_.geometry().bottom() - standardButton_.geometry().bottom()));
  int fixedRight = 0;
  for (const Placement& placement : placements_) {
    if ((placement.anchors & (kGrowWidth | kMoveRight)) == 0) {
      fixedRight = std::max(fixedRight, placement.designed.right());
    }
  }
  // Right of the rightmost control that keeps its place: the frame's inner
  // margin and the window's.
  const int minimumWidth = fixedRight + units.X(8 + 7);
  setMinimumSize(std::min(minimumWidth, designedSize_.width()), designedSize_.height() - titleSlack_ - listSlack_);
  resize(designedSize_);

  // The Tab key follows the template's order, not the order in which the
  // members happen to be constructed.
  QWidget* const order[] = {
      &directoryEdit_,       &browseDirectoryButton_, &subDirsCheck_,  &lowerCaseCheck_,       &testRunCheck_,
      &changeDirsCheck_,     &changeFilesCheck_,      &targetCombo_,   &numberConflictsCheck_, &ruleList_,
      &newButton_,           &changeButton_,          &deleteButton_,  &standardButton_,       &logFileEdit_,
      &browseLogFileButton_, &startButton_,           &previewButton_, &cancelButton_};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  for (QWidget* label : {static_cast<QWidget*>(&titleLabel_), static_cast<QWidget*>(&statisticsLabel_),
                         static_cast<QWidget*>(&resultLabel_), static_cast<QWidget*>(&changesLabel_)}) {
    label->setFocusPolicy(Qt::NoFocus);
  }
  progressBar_.setFocusPolicy(Qt::NoFocus);

  // No button is a default button: Enter presses nothing.
  for (QPushButton* button : findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }

  titleLabel_.setFrameStyle(QFrame::Panel | QFrame::Sunken);
  titleLabel_.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  titleLabel_.setWordWrap(true);
  titleLabel_.setAutoFillBackground(true);
  progressBar_.setTextVisible(false);
  progressBar_.setRange(0, 100);
  progressBar_.setValue(0);

  connect(&newButton_, &QPushButton::clicked, this, &MainWindow::OnNew);
  connect(&changeButton_, &QPushButton::clicked, this, &MainWindow::OnChange);
  connect(&deleteButton_, &QPushButton::clicked, this, &MainWindow::OnDelete);
  connect(&ruleList_, &QAbstractItemView::clicked, this, &MainWindow::OnClickRuleList);
  // The buttons follow every change of the selection, also by keyboard.
  connect(&ruleList_, &RuleListView::SelectionChanged, this, &MainWindow::UpdateButtons);
  connect(&startButton_, &QPushButton::clicked, this, &MainWindow::OnStart);
  connect(&previewButton_, &QPushButton::clicked, this, &MainWindow::OnPreview);
  connect(&browseDirectoryButton_, &QPushButton::clicked, this, &MainWindow::OnBrowseDirectory);
  connect(&standardButton_, &QPushButton::clicked, this, &MainWindow::OnStandard);
  connect(&ruleList_, &QAbstractItemView::doubleClicked, this, &MainWindow::OnDoubleClickRuleList);
  connect(&ruleList_, &RuleListView::DeleteKeyPressed, this, &MainWindow::OnDelete);
  connect(&ruleList_, &RuleListView::InsertKeyPressed, this, &MainWindow::OnNew);
  connect(&browseLogFileButton_, &QPushButton::clicked, this, &MainWindow::OnBrowseLogFile);
  connect(&cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

  // What GetDlgItem finds by number, as the other parts of the program and
  // the tests name the controls.
  numbered_ = {{kDirectory, &directoryEdit_},
               {kSubDirs, &subDirsCheck_},
               {kRuleList, &ruleList_},
               {kNew, &newButton_},
               {kChange, &changeButton_},
               {kDelete, &deleteButton_},
               {kStart, &startButton_},
               {kBrowseDirectory, &browseDirectoryButton_},
               {kTitle, &titleLabel_},
               {kChangeDirs, &changeDirsCheck_},
               {kChangeFiles, &changeFilesCheck_},
               {kStandard, &standardButton_},
               {kLowerCase, &lowerCaseCheck_},
               {kStatistics, &statisticsLabel_},
               {kLogFile, &logFileEdit_},
               {kResult, &resultLabel_},
               {kTestRun, &testRunCheck_},
               {kProgress, &progressBar_},
               {kBrowseLogFile, &browseLogFileButton_},
               {kChanges, &changesLabel_},
               {kCancel, &cancelButton_},
               {kPreview, &previewButton_},
               {kTarget, &targetCombo_},
               {kNumberConflicts, &numberConflictsCheck_}};

  // The options and their controls: a new option is one line here.
  BindName(directoryEdit_, shownDirectory_, &Options::directory);
  BindCheck(subDirsCheck_, &Options::subDirs);
  BindCheck(changeFilesCheck_, &Options::changeFiles);
  BindCheck(changeDirsCheck_, &Options::changeDirs);
  BindCheck(lowerCaseCheck_, &Options::lowerCase);
  BindName(logFileEdit_, shownLogFile_, &Options::logFile);
  BindCheck(testRunCheck_, &Options::testRun);
  // The items of the target's list carry the target they stand for.
  bindings_.push_back(
      Binding{[this](const Options& shown) {
                targetCombo_.setCurrentIndex(targetCombo_.findData(static_cast<int>(shown.target)));
              },
              [this](Options& taken) { taken.target = static_cast<NameTarget>(targetCombo_.currentData().toInt()); }});
  connect(&targetCombo_, &QComboBox::currentIndexChanged, this, &MainWindow::OptionsChanged);
  bindings_.push_back(Binding{
      [this](const Options& shown) { numberConflictsCheck_.setChecked(shown.onConflict == OnConflict::kNumber); },
      [this](Options& taken) {
        taken.onConflict = numberConflictsCheck_.isChecked() ? OnConflict::kNumber : OnConflict::kSkip;
      }});
  connect(&numberConflictsCheck_, &QCheckBox::toggled, this, &MainWindow::OptionsChanged);

  // What a run tells arrives here, queued from its worker thread.
  connect(&controller_, &RunController::Started, this, &MainWindow::OnRunStarted);
  connect(&controller_, &RunController::ScanStarted, this, &MainWindow::OnScanStarted);
  connect(&controller_, &RunController::Scanning, this, &MainWindow::OnScanning);
  connect(&controller_, &RunController::Counted, this, &MainWindow::OnCounted);
  connect(&controller_, &RunController::Progress, this, &MainWindow::OnProgress);
  connect(&controller_, &RunController::Finished, this, &MainWindow::OnRunFinished);
  SetUpPickers();
  SetUpUndo();
}

void MainWindow::BindCheck(QCheckBox& box, bool Options::*field) {
  bindings_.push_back(Binding{[&box, field](const Options& options) { box.setChecked(options.*field); },
                              [&box, field](Options& options) { options.*field = box.isChecked(); }});
  connect(&box, &QCheckBox::toggled, this, &MainWindow::OptionsChanged);
}

void MainWindow::BindName(QLineEdit& edit, QString& shown, std::string Options::*field) {
  bindings_.push_back(Binding{[&edit, &shown, field](const Options& options) {
                                shown = DecodeName(options.*field);
                                edit.setText(shown);
                              },
                              [&edit, &shown, field](Options& options) {
                                if (edit.text() == shown) return;
                                shown = edit.text();
                                // A folder shown with a replacement character
                                // is still the folder on disk it stands for.
                                options.*field = DisplayedPathToBytes(shown);
                              }});
  connect(&edit, &QLineEdit::textChanged, this, &MainWindow::OptionsChanged);
}

void MainWindow::Place(QWidget& control, unsigned anchors) {
  placements_.push_back(Placement{&control, control.geometry(), anchors});
}

void MainWindow::LayOut() {
  const int dx = width() - designedSize_.width();
  const int dy = height() - designedSize_.height();
  // Less height is taken from the help text first, then from the list; more
  // height all goes to the list.
  int titleDy = std::clamp(dy, -titleSlack_, 0);
  if (titleDy < 0) {
    // A shortened help text ends after a whole line, not in the middle of
    // one; the rest of the height goes to the list.
    const QRect title = titleLabel_.contentsRect();
    const int frame = titleLabel_.height() - title.height();
    // A pixel more per line than the font says: at fractional scaling the
    // lines come out a little taller on the screen.
    const int line = static_cast<int>(std::ceil(QFontMetricsF(titleLabel_.font()).lineSpacing())) + 1;
    const int designedHeight = titleHeight_;
    const int lines = std::max(1, (designedHeight + titleDy - frame) / line);
    titleDy = std::min(0, lines * line + frame + 1 - designedHeight);
  }
  const int listDy = dy - titleDy;
  for (const Placement& placement : placements_) {
    QRect rect = placement.designed;
    if ((placement.anchors & kGrowWidth) != 0) rect.setWidth(rect.width() + dx);
    if ((placement.anchors & kMoveRight) != 0) rect.translate(dx, 0);
    if ((placement.anchors & kTitleHeight) != 0) rect.setHeight(rect.height() + titleDy);
    if ((placement.anchors & kBelowTitle) != 0) rect.translate(0, titleDy);
    if ((placement.anchors & kListHeight) != 0) rect.setHeight(rect.height() + listDy);
    if ((placement.anchors & kBelowList) != 0) rect.translate(0, dy);
    placement.widget->setGeometry(rect);
  }
}

void MainWindow::FitInto(const QSize& available) {
  const QSize wanted = storedSize_.isValid() ? storedSize_ : designedSize_;
  const QSize size = wanted.boundedTo(available).expandedTo(minimumSize());
  resize(size);
  openedSize_ = size;
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayOut();
}

void MainWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (fitted_ || event->spontaneous()) return;
  fitted_ = true;
  const QScreen* shownOn = screen();
  if (shownOn == nullptr) return;
  // The frame is not known before the window manager has put it on; a
  // title bar and borders of the style's size stand in for it.
  const int border = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  const QSize frame(border, border + style()->pixelMetric(QStyle::PM_TitleBarHeight));
  FitInto(shownOn->availableGeometry().size() - frame);
}

void MainWindow::OnInitDialog() {
  setWindowIcon(icon_);
  SetErrorCount(0);
  resultLabel_.clear();
  statisticsLabel_.clear();
  resultFont_ = changesLabel_.font();
  resultFont_.setBold(true);
  changesLabel_.setFont(resultFont_);
  changesLabel_.clear();

  // The version of the stored table decides how LoadTable reads it.
  LoadSettings();
  LoadWindowSize();

  titleBackColor_ = QColor(20, 20, 200);
  titleTextColor_ = QColor(250, 250, 250);
  QPalette title = titleLabel_.palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    title.setColor(group, QPalette::Window, titleBackColor_);
    title.setColor(group, QPalette::WindowText, titleTextColor_);
  }
  titleLabel_.setPalette(title);
  titleFont_ = titleLabel_.font();
  titleFont_.setBold(true);
  titleLabel_.setFont(titleFont_);
  title_ = Text(ids::kHelpText);

  SetTextColour(testRunCheck_, QColor(192, 0, 0));

  ruleList_.InitStyle();
  ruleList_.SetColumns(
      {Text(ids::kColumnActive), Text(ids::kColumnMatchCase), Text(ids::kColumnOld), Text(ids::kColumnNew)});
  LoadTable();
  UpdateData(false);
  UpdateButtons();
  directoryEdit_.setFocus();
}

bool MainWindow::UpdateData(bool saveAndValidate) {
  if (saveAndValidate) {
    for (const Binding& binding : bindings_) binding.take(options_);
  } else {
    for (const Binding& binding : bindings_) binding.show(options_);
    // The label shows line breaks without the carriage returns of the text.
    titleLabel_.setText(QString(title_).remove(QLatin1Char('\r')));
  }
  return true;
}

void MainWindow::UpdateButtons() {
  const int selected = ruleList_.SelectedCount();
  changeButton_.setEnabled(!IsRunning() && selected == 1);
  newButton_.setEnabled(!IsRunning());
  deleteButton_.setEnabled(!IsRunning() && selected >= 1);
}

QWidget* MainWindow::GetDlgItem(int id) const {
  for (const auto& [number, control] : numbered_) {
    if (number == id) return control;
  }
  return nullptr;
}

void MainWindow::LoadSettings() { options_ = ::tallwick::LoadSettings(profile_); }

void MainWindow::LoadTable() {
  // The version of the stored table decides how its rows are read.
  ruleList_.AddRows(::tallwick::LoadTable(profile_, options_.version));
  UpdateButtons();
}

void MainWindow::SaveSettings() {
  // A failed save keeps the old file.
  if (!::tallwick::SaveSettings(profile_, options_, rules_)) {
    ReportFailedSave();
    return;
  }
  if (openedSize_.isValid() && size() != openedSize_) SaveWindowSize();
}

void MainWindow::ReportFailedSave() {
  if (failedSaves_ == FailedSaves::kQuiet) return;
  const std::string message = FillIn(LoadString(ids::kProfileNotSaved), profile_);
  // Asked to end by a signal, the program must not wait for a click.
  if (failedSaves_ == FailedSaves::kStandardError || stopRequested_) {
    std::cerr << "tallwick: " << message << '\n';
  } else {
    services_.ShowMessage(this, FromUtf8(message));
  }
}

// Only a size the user has chosen is kept, under keys that older versions
// pass over; the next start opens the window at that size where it fits.
void MainWindow::SaveWindowSize() {
  const std::string& path = profile_.empty() ? DefaultProfilePath() : profile_;
  try {
    ProfileFile profile;
    if (!profile.Load(path) || !IsProfile(profile)) return;
    profile.WriteInt(kSizeSection, kWidthKey, width());
    profile.WriteInt(kSizeSection, kHeightKey, height());
    if (profile.Save(path)) openedSize_ = size();
  } catch (const std::exception&) {
    // As with the options: the old file stays.
  }
}

void MainWindow::LoadWindowSize() {
  const std::string& path = profile_.empty() ? DefaultProfilePath() : profile_;
  try {
    ProfileFile profile;
    if (!profile.Load(path)) return;
    const QSize stored(profile.GetInt(kSizeSection, kWidthKey, 0), profile.GetInt(kSizeSection, kHeightKey, 0));
    if (stored.width() > 0 && stored.height() > 0) storedSize_ = stored;
  } catch (const std::exception&) {
  }
}

void MainWindow::OnClickRuleList() { UpdateButtons(); }

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // There is no default button: Enter does nothing, wherever the focus is.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  // Shift+F10 is the Menu key of keyboards without one; no control here
  // takes it, so it reaches the window from wherever the focus is.
  if (event->key() == Qt::Key_F10 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
    const QWidget* focus = focusWidget();
    const QPoint at = focus != nullptr ? focus->mapTo(this, focus->rect().center()) : rect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, mapToGlobal(at), event->modifiers());
    contextMenuEvent(&menu);
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void MainWindow::SetErrorCount(int errors) {
  errors_ = errors;
  SetTextColour(resultLabel_, errors_ != 0 ? QColor(200, 0, 0) : QColor(0, 128, 0));
}

void MainWindow::SetRunning(bool running) {
  if (running) focusBeforeRun_ = focusWidget();
  for (QWidget* control : std::initializer_list<QWidget*>{
           &startButton_, &directoryEdit_, &browseDirectoryButton_, &subDirsCheck_, &lowerCaseCheck_, &testRunCheck_,
           &changeDirsCheck_, &changeFilesCheck_, &targetCombo_, &numberConflictsCheck_, &standardButton_,
           &logFileEdit_, &browseLogFileButton_}) {
    control->setEnabled(!running);
  }
  UpdateButtons();
  // Disabling moved the focus away from "Start"; it comes back.
  if (!running && focusBeforeRun_ && focusBeforeRun_->isEnabled()) focusBeforeRun_->setFocus();
}

void MainWindow::SetStatusText(int control, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(GetDlgItem(control))) label->setText(text);
}

}  // namespace tallwick
