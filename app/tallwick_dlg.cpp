#include "app/tallwick_dlg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QGroupBox>
#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QFontMetricsF>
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
#include <string_view>
#include <functional>
#include <iostream>
#include <optional>
#include <utility>

#include "app/dialog_run_host.h"
#include "app/preview_dlg.h"
#include "app/run_options.h"
#include "common/text.h"
#include "engine/run.h"
#include "engine/undo_run.h"
#include "res/strings.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "table/dialog_units.h"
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

// Restores the normal cursor on every way out of a run.
class WaitCursor final {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// Disables the controls that feed a run for as long as it lasts, and gives
// them back on every way out.
class CTallwickDlg::RunningScope final {
 public:
  explicit RunningScope(CTallwickDlg& dialog) : dialog_(dialog), focus_(dialog.focusWidget()) {
    dialog_.SetRunning(true);
  }
  ~RunningScope() {
    dialog_.SetRunning(false);
    // Disabling moved the focus away from "Start"; it comes back.
    if (focus_ && focus_->isEnabled()) focus_->setFocus();
  }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  CTallwickDlg& dialog_;
  QPointer<QWidget> focus_;
};

CTallwickDlg::CTallwickDlg(std::string profilePath, DialogServices& services, QWidget* parent)
    : QDialog(parent),
      m_strProfile(std::move(profilePath)),
      m_services(services),
      m_hIcon(QStringLiteral(":/tallwick/tallwick.png")),
      m_labelTitle(this),
      m_editDirectory(this),
      m_btnBrowseDirectory(QStringLiteral("..."), this),
      m_checkSubDirs(QStringLiteral("Mit Unterverzeichnissen"), this),
      m_checkLowerCase(QStringLiteral("In Kleinbuchstaben ändern"), this),
      m_checkTestRun(QStringLiteral("Testlauf (Es werden keine Dateien verändert !!)"), this),
      m_checkChangeDirs(QStringLiteral("Verzeichnisnamen ändern"), this),
      m_checkChangeFiles(QStringLiteral("Dateinamen ändern"), this),
      m_listRules(m_rules, this),
      m_btnNew(QStringLiteral("Neu ..."), this),
      m_btnChange(QStringLiteral("Ändern ..."), this),
      m_btnDelete(QStringLiteral("Löschen ..."), this),
      m_btnStandard(QStringLiteral("Standard"), this),
      m_editLogFile(services, this),
      m_btnBrowseLogFile(QStringLiteral("..."), this),
      m_labelStatistics(this),
      m_progress(this),
      m_labelResult(this),
      m_labelChanges(this),
      m_btnStart(QStringLiteral("Start"), this),
      m_btnPreview(QStringLiteral("&Vorschau ..."), this),
      m_btnCancel(QStringLiteral("Abbrechen"), this) {
  BuildControls();
  OnInitDialog();
}

CTallwickDlg::~CTallwickDlg() = default;

// The window as its template lays it out, in dialog units of the
// application font; that is its size wherever the screen has room.
void CTallwickDlg::BuildControls() {
  setWindowTitle(QStringLiteral("   Tallwick"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  const DialogUnits units(font());
  m_designedSize = units.Size(435, 383);

  // Frames and labels that nothing refers to; the frames lie beneath the
  // controls they surround.
  auto frame = [&](const char* title, int x, int y, int w, int h) {
    auto* box = new QGroupBox(QString::fromUtf8(title), this);
    box->setGeometry(units.Rect(x, y, w, h));
    box->lower();
    return box;
  };
  auto label = [&](const char* text, int x, int y, int w, int h) {
    auto* widget = new QLabel(QString::fromUtf8(text), this);
    widget->setGeometry(units.Rect(x, y, w, h));
    return widget;
  };
  QGroupBox* const options = frame("Optionen", 7, 115, 422, 47);
  QGroupBox* const table = frame("Ersetzungstabelle", 7, 167, 422, 128);
  QGroupBox* const results = frame("Ergebnis / Statistik", 7, 301, 422, 56);
  QLabel* const directoryLabel = label("Verzeichnis", 7, 99, 37, 8);
  QLabel* const logFileLabel = label("Protokolldatei", 14, 314, 44, 8);

  m_labelTitle.setGeometry(units.Rect(7, 7, 422, 84));
  m_editDirectory.setGeometry(units.Rect(57, 98, 354, 12));
  m_btnBrowseDirectory.setGeometry(units.Rect(417, 98, 12, 12));
  m_checkSubDirs.setGeometry(units.Rect(15, 125, 91, 10));
  m_checkLowerCase.setGeometry(units.Rect(15, 137, 101, 10));
  m_checkTestRun.setGeometry(units.Rect(15, 149, 165, 10));
  m_checkChangeDirs.setGeometry(units.Rect(174, 125, 97, 10));
  m_checkChangeFiles.setGeometry(units.Rect(174, 137, 78, 10));
  m_listRules.setGeometry(units.Rect(15, 180, 353, 109));
  m_btnNew.setGeometry(units.Rect(374, 180, 50, 14));
  m_btnChange.setGeometry(units.Rect(374, 198, 50, 14));
  m_btnDelete.setGeometry(units.Rect(374, 216, 50, 14));
  m_btnStandard.setGeometry(units.Rect(374, 256, 50, 14));
  m_editLogFile.setGeometry(units.Rect(63, 312, 343, 12));
  m_btnBrowseLogFile.setGeometry(units.Rect(412, 312, 12, 12));
  m_labelStatistics.setGeometry(units.Rect(14, 329, 198, 8));
  m_progress.setGeometry(units.Rect(218, 328, 206, 10));
  m_labelResult.setGeometry(units.Rect(14, 343, 114, 8));
  m_labelChanges.setGeometry(units.Rect(139, 343, 243, 8));
  m_btnStart.setGeometry(units.Rect(7, 362, 50, 14));
  m_btnPreview.setGeometry(units.Rect(61, 362, 60, 14));
  m_btnCancel.setGeometry(units.Rect(379, 362, 50, 14));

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
  labelBefore(*directoryLabel, m_editDirectory);
  labelBefore(*logFileLabel, m_editLogFile);
  fit(m_checkSubDirs, 172);
  fit(m_checkLowerCase, 172);
  fit(m_checkTestRun, 425);
  fit(m_checkChangeDirs, 425);
  fit(m_checkChangeFiles, 425);

  // Every control is named for screen readers; a label names the field
  // behind it and hands it the focus.
  directoryLabel->setBuddy(&m_editDirectory);
  logFileLabel->setBuddy(&m_editLogFile);
  const std::pair<QWidget*, const char*> names[] = {
      {&m_labelTitle, "Hilfe"},
      {&m_editDirectory, "Verzeichnis"},
      {&m_btnBrowseDirectory, "Verzeichnis durchsuchen"},
      {&m_listRules, "Ersetzungstabelle"},
      {&m_editLogFile, "Protokolldatei"},
      {&m_btnBrowseLogFile, "Protokolldatei durchsuchen"},
      {&m_labelStatistics, "Statistik"},
      {&m_progress, "Fortschritt"},
      {&m_labelResult, "Ergebnis"},
      {&m_labelChanges, "Geänderte Namen"},
  };
  for (const auto& [control, name] : names) control->setAccessibleName(QString::fromUtf8(name));
  m_btnBrowseDirectory.setAccessibleDescription(QStringLiteral("Verzeichnis auswählen"));
  m_btnBrowseLogFile.setAccessibleDescription(QStringLiteral("Protokolldatei auswählen"));

  // How each control follows a window larger or smaller than designed.
  Place(m_labelTitle, kGrowWidth | kTitleHeight);
  Place(*directoryLabel, kBelowTitle);
  Place(m_editDirectory, kBelowTitle | kGrowWidth);
  Place(m_btnBrowseDirectory, kBelowTitle | kMoveRight);
  Place(*options, kBelowTitle | kGrowWidth);
  for (QWidget* control : std::initializer_list<QWidget*>{&m_checkSubDirs, &m_checkLowerCase, &m_checkTestRun,
                                                          &m_checkChangeDirs, &m_checkChangeFiles}) {
    Place(*control, kBelowTitle);
  }
  Place(*table, kBelowTitle | kGrowWidth | kListHeight);
  Place(m_listRules, kBelowTitle | kGrowWidth | kListHeight);
  for (QWidget* control : std::initializer_list<QWidget*>{&m_btnNew, &m_btnChange, &m_btnDelete, &m_btnStandard}) {
    Place(*control, kBelowTitle | kMoveRight);
  }
  Place(*results, kBelowList | kGrowWidth);
  Place(*logFileLabel, kBelowList);
  Place(m_editLogFile, kBelowList | kGrowWidth);
  Place(m_btnBrowseLogFile, kBelowList | kMoveRight);
  Place(m_labelStatistics, kBelowList);
  Place(m_progress, kBelowList | kGrowWidth);
  Place(m_labelResult, kBelowList);
  Place(m_labelChanges, kBelowList | kGrowWidth);
  Place(m_btnStart, kBelowList);
  Place(m_btnPreview, kBelowList);
  Place(m_btnCancel, kBelowList | kMoveRight);

  // Smaller than designed, the help text keeps two lines and the list a few
  // rows; the fields give up width down to what the options' labels need.
  const int line = fontMetrics().lineSpacing();
  m_nTitleHeight = m_labelTitle.height();
  m_nTitleSlack = std::max(0, m_labelTitle.height() - (2 * line + units.Y(4)));
  m_nListSlack = std::max(0, m_listRules.height() - 5 * line);
  int fixedRight = 0;
  for (const Placement& placement : m_placements) {
    if ((placement.anchors & (kGrowWidth | kMoveRight)) == 0) {
      fixedRight = std::max(fixedRight, placement.designed.right());
    }
  }
  // Right of the rightmost control that keeps its place: the frame's inner
  // margin and the window's.
  const int minimumWidth = fixedRight + units.X(8 + 7);
  setMinimumSize(std::min(minimumWidth, m_designedSize.width()),
                 m_designedSize.height() - m_nTitleSlack - m_nListSlack);
  resize(m_designedSize);

  // The Tab key follows the template's order, not the order in which the
  // members happen to be constructed.
  QWidget* const order[] = {&m_editDirectory,   &m_btnBrowseDirectory, &m_checkSubDirs,    &m_checkLowerCase,
                            &m_checkTestRun,    &m_checkChangeDirs,    &m_checkChangeFiles, &m_listRules,
                            &m_btnNew,          &m_btnChange,          &m_btnDelete,       &m_btnStandard,
                            &m_editLogFile,     &m_btnBrowseLogFile,   &m_btnStart,        &m_btnPreview,     &m_btnCancel};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  for (QWidget* label : {static_cast<QWidget*>(&m_labelTitle), static_cast<QWidget*>(&m_labelStatistics),
                         static_cast<QWidget*>(&m_labelResult), static_cast<QWidget*>(&m_labelChanges)}) {
    label->setFocusPolicy(Qt::NoFocus);
  }
  m_progress.setFocusPolicy(Qt::NoFocus);

  // No button is a default button: Enter presses nothing.
  for (QPushButton* button : findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }

  m_labelTitle.setFrameStyle(QFrame::Panel | QFrame::Sunken);
  m_labelTitle.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_labelTitle.setWordWrap(true);
  m_labelTitle.setAutoFillBackground(true);
  m_progress.setTextVisible(false);
  m_progress.setRange(0, 100);
  m_progress.setValue(0);

  connect(&m_btnNew, &QPushButton::clicked, this, &CTallwickDlg::OnNew);
  connect(&m_btnChange, &QPushButton::clicked, this, &CTallwickDlg::OnChange);
  connect(&m_btnDelete, &QPushButton::clicked, this, &CTallwickDlg::OnDelete);
  connect(&m_listRules, &QAbstractItemView::clicked, this, &CTallwickDlg::OnClickRuleList);
  // The buttons follow every change of the selection, also by keyboard.
  connect(&m_listRules, &CNeuListCtrl::SelectionChanged, this, &CTallwickDlg::UpdateButtons);
  connect(&m_btnStart, &QPushButton::clicked, this, &CTallwickDlg::OnStart);
  connect(&m_btnPreview, &QPushButton::clicked, this, &CTallwickDlg::OnPreview);
  connect(&m_btnBrowseDirectory, &QPushButton::clicked, this, &CTallwickDlg::OnBrowseDirectory);
  connect(&m_btnStandard, &QPushButton::clicked, this, &CTallwickDlg::OnStandard);
  connect(&m_listRules, &QAbstractItemView::doubleClicked, this, &CTallwickDlg::OnDoubleClickRuleList);
  connect(&m_listRules, &CNeuListCtrl::DeleteKeyPressed, this, &CTallwickDlg::OnDelete);
  connect(&m_listRules, &CNeuListCtrl::InsertKeyPressed, this, &CTallwickDlg::OnNew);
  connect(&m_btnBrowseLogFile, &QPushButton::clicked, this, &CTallwickDlg::OnBrowseLogFile);
  connect(&m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  SetUpPickers();
  SetUpUndo();
}

void CTallwickDlg::Place(QWidget& control, unsigned anchors) {
  m_placements.push_back(Placement{&control, control.geometry(), anchors});
}

void CTallwickDlg::LayOut() {
  const int dx = width() - m_designedSize.width();
  const int dy = height() - m_designedSize.height();
  // Less height is taken from the help text first, then from the list; more
  // height all goes to the list.
  int titleDy = std::clamp(dy, -m_nTitleSlack, 0);
  if (titleDy < 0) {
    // A shortened help text ends after a whole line, not in the middle of
    // one; the rest of the height goes to the list.
    const QRect title = m_labelTitle.contentsRect();
    const int frame = m_labelTitle.height() - title.height();
    // A pixel more per line than the font says: at fractional scaling the
    // lines come out a little taller on the screen.
    const int line = static_cast<int>(std::ceil(QFontMetricsF(m_labelTitle.font()).lineSpacing())) + 1;
    const int designedHeight = m_nTitleHeight;
    const int lines = std::max(1, (designedHeight + titleDy - frame) / line);
    titleDy = std::min(0, lines * line + frame + 1 - designedHeight);
  }
  const int listDy = dy - titleDy;
  for (const Placement& placement : m_placements) {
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

void CTallwickDlg::FitInto(const QSize& available) {
  const QSize wanted = m_storedSize.isValid() ? m_storedSize : m_designedSize;
  const QSize size = wanted.boundedTo(available).expandedTo(minimumSize());
  resize(size);
  m_openedSize = size;
}

void CTallwickDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayOut();
}

void CTallwickDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_bFitted || event->spontaneous()) return;
  m_bFitted = true;
  const QScreen* shownOn = screen();
  if (shownOn == nullptr) return;
  // The frame is not known before the window manager has put it on; a
  // title bar and borders of the style's size stand in for it.
  const int border = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  const QSize frame(border, border + style()->pixelMetric(QStyle::PM_TitleBarHeight));
  FitInto(shownOn->availableGeometry().size() - frame);
}

void CTallwickDlg::OnInitDialog() {
  setWindowIcon(m_hIcon);
  SetErrorCount(0);
  m_labelResult.clear();
  m_labelStatistics.clear();
  m_fontResult = m_labelChanges.font();
  m_fontResult.setBold(true);
  m_labelChanges.setFont(m_fontResult);
  m_labelChanges.clear();

  // The version of the stored table decides how LoadTable reads it.
  LoadSettings();
  LoadWindowSize();

  m_clrTitleBack = QColor(20, 20, 200);
  m_clrTitleText = QColor(250, 250, 250);
  QPalette title = m_labelTitle.palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    title.setColor(group, QPalette::Window, m_clrTitleBack);
    title.setColor(group, QPalette::WindowText, m_clrTitleText);
  }
  m_labelTitle.setPalette(title);
  m_fontTitle = m_labelTitle.font();
  m_fontTitle.setBold(true);
  m_labelTitle.setFont(m_fontTitle);
  m_strTitle = Text(ids::kHelpText);

  SetTextColour(m_checkTestRun, QColor(192, 0, 0));

  m_listRules.InitStyle();
  m_listRules.SetColumns({Text(ids::kColumnActive), Text(ids::kColumnMatchCase), Text(ids::kColumnOld),
                          Text(ids::kColumnNew)});
  LoadTable();
  UpdateData(false);
  UpdateButtons();
  m_editDirectory.setFocus();
}

bool CTallwickDlg::UpdateData(bool saveAndValidate) {
  if (saveAndValidate) {
    if (m_editDirectory.text() != m_shownDirectory) {
      m_shownDirectory = m_editDirectory.text();
      m_strDirectory = EncodeName(m_shownDirectory);
    }
    m_bSubDirs = m_checkSubDirs.isChecked();
    m_bChangeFiles = m_checkChangeFiles.isChecked();
    m_bChangeDirs = m_checkChangeDirs.isChecked();
    m_bLowerCase = m_checkLowerCase.isChecked();
    if (m_editLogFile.text() != m_shownLogFile) {
      m_shownLogFile = m_editLogFile.text();
      m_strLogFile = EncodeName(m_shownLogFile);
    }
    m_bTestRun = m_checkTestRun.isChecked();
  } else {
    m_shownDirectory = DecodeName(m_strDirectory);
    m_editDirectory.setText(m_shownDirectory);
    m_checkSubDirs.setChecked(m_bSubDirs);
    // The label shows line breaks without the carriage returns of the text.
    m_labelTitle.setText(QString(m_strTitle).remove(QLatin1Char('\r')));
    m_checkChangeFiles.setChecked(m_bChangeFiles);
    m_checkChangeDirs.setChecked(m_bChangeDirs);
    m_checkLowerCase.setChecked(m_bLowerCase);
    m_shownLogFile = DecodeName(m_strLogFile);
    m_editLogFile.setText(m_shownLogFile);
    m_checkTestRun.setChecked(m_bTestRun);
  }
  return true;
}

void CTallwickDlg::UpdateButtons() {
  const int selected = m_listRules.SelectedCount();
  m_btnChange.setEnabled(!m_bRunning && selected == 1);
  m_btnNew.setEnabled(!m_bRunning);
  m_btnDelete.setEnabled(!m_bRunning && selected >= 1);
}

QWidget* CTallwickDlg::GetDlgItem(int id) const {
  switch (id) {
    case kDirectory: return const_cast<QLineEdit*>(&m_editDirectory);
    case kSubDirs: return const_cast<QCheckBox*>(&m_checkSubDirs);
    case kRuleList: return const_cast<CNeuListCtrl*>(&m_listRules);
    case kNew: return const_cast<QPushButton*>(&m_btnNew);
    case kChange: return const_cast<QPushButton*>(&m_btnChange);
    case kDelete: return const_cast<QPushButton*>(&m_btnDelete);
    case kStart: return const_cast<QPushButton*>(&m_btnStart);
    case kBrowseDirectory: return const_cast<QPushButton*>(&m_btnBrowseDirectory);
    case kTitle: return const_cast<QLabel*>(&m_labelTitle);
    case kChangeDirs: return const_cast<QCheckBox*>(&m_checkChangeDirs);
    case kChangeFiles: return const_cast<QCheckBox*>(&m_checkChangeFiles);
    case kStandard: return const_cast<QPushButton*>(&m_btnStandard);
    case kLowerCase: return const_cast<QCheckBox*>(&m_checkLowerCase);
    case kStatistics: return const_cast<QLabel*>(&m_labelStatistics);
    case kLogFile: return const_cast<CMyEdit*>(&m_editLogFile);
    case kResult: return const_cast<QLabel*>(&m_labelResult);
    case kTestRun: return const_cast<QCheckBox*>(&m_checkTestRun);
    case kProgress: return const_cast<QProgressBar*>(&m_progress);
    case kBrowseLogFile: return const_cast<QPushButton*>(&m_btnBrowseLogFile);
    case kChanges: return const_cast<QLabel*>(&m_labelChanges);
    case kCancel: return const_cast<QPushButton*>(&m_btnCancel);
    case kPreview: return const_cast<QPushButton*>(&m_btnPreview);
    default: return nullptr;
  }
}

void CTallwickDlg::LoadSettings() {
  const Options options = ::tallwick::LoadSettings(m_strProfile);
  m_bSubDirs = options.subDirs;
  m_bChangeFiles = options.changeFiles;
  m_bChangeDirs = options.changeDirs;
  m_strDirectory = options.directory;
  m_bLowerCase = options.lowerCase;
  m_strLogFile = options.logFile;
  m_bTestRun = options.testRun;
  m_nVersion = options.version;
}

void CTallwickDlg::LoadTable() {
  m_listRules.AddRows(::tallwick::LoadTable(m_strProfile, m_nVersion));
  UpdateButtons();
}

Options CTallwickDlg::CurrentOptions() const {
  Options options;
  options.subDirs = m_bSubDirs;
  options.changeFiles = m_bChangeFiles;
  options.changeDirs = m_bChangeDirs;
  options.directory = m_strDirectory;
  options.lowerCase = m_bLowerCase;
  options.logFile = m_strLogFile;
  options.testRun = m_bTestRun;
  options.version = m_nVersion;
  return options;
}

void CTallwickDlg::SaveSettings() {
  // A failed save keeps the old file.
  if (!::tallwick::SaveSettings(m_strProfile, CurrentOptions(), m_rules)) {
    ReportFailedSave();
    return;
  }
  if (m_openedSize.isValid() && size() != m_openedSize) SaveWindowSize();
}

void CTallwickDlg::ReportFailedSave() {
  if (m_failedSaves == FailedSaves::kQuiet) return;
  const std::string message = FillIn(LoadString(ids::kProfileNotSaved), m_strProfile);
  // Asked to end by a signal, the program must not wait for a click.
  if (m_failedSaves == FailedSaves::kStandardError || m_bStopRequested) {
    std::cerr << "tallwick: " << message << '\n';
  } else {
    m_services.ShowMessage(this, FromUtf8(message));
  }
}

// Only a size the user has chosen is kept, under keys that older versions
// pass over; the next start opens the window at that size where it fits.
void CTallwickDlg::SaveWindowSize() {
  const std::string& path = m_strProfile.empty() ? DefaultProfilePath() : m_strProfile;
  try {
    ProfileFile profile;
    if (!profile.Load(path)) return;
    profile.WriteInt(kSizeSection, kWidthKey, width());
    profile.WriteInt(kSizeSection, kHeightKey, height());
    if (profile.Save(path)) m_openedSize = size();
  } catch (const std::exception&) {
    // As with the options: the old file stays.
  }
}

void CTallwickDlg::LoadWindowSize() {
  const std::string& path = m_strProfile.empty() ? DefaultProfilePath() : m_strProfile;
  try {
    ProfileFile profile;
    if (!profile.Load(path)) return;
    const QSize stored(profile.GetInt(kSizeSection, kWidthKey, 0), profile.GetInt(kSizeSection, kHeightKey, 0));
    if (stored.width() > 0 && stored.height() > 0) m_storedSize = stored;
  } catch (const std::exception&) {
  }
}

void CTallwickDlg::OnClickRuleList() { UpdateButtons(); }

void CTallwickDlg::OnStart() {
  if (m_bRunning) return;
  // The second click of a double click would start another run on the tree
  // the first has just renamed, and its empty protocol would take the place
  // of the one that can undo the first.
  const auto pressed = std::chrono::steady_clock::now();
  if (m_lastRunPress && pressed - *m_lastRunPress < std::chrono::milliseconds(QApplication::doubleClickInterval())) {
    return;
  }
  if (!UpdateData(true)) return;
  ClearResults();
  SaveSettings();

  const RunOptions options = StartOptions();
  if (const int refusal = RefusalFor(options); refusal != 0) {
    m_services.ShowMessage(this, Text(refusal));
    return;
  }

  m_lastRunPress = pressed;
  DialogRunHost host(*this);
  RenameRun run(options, host);
  Perform(host, [&run] { return run.Execute(); });
}

RunOptions CTallwickDlg::StartOptions() {
  UpdateData(true);
  return RunOptionsFrom(CurrentOptions());
}

void CTallwickDlg::OnPreview() {
  if (m_preview == nullptr) m_preview = new CPreviewDlg(*this, m_strProfile, this);
  m_preview->Open();
}

void CTallwickDlg::ClearResults() {
  SetStatusText(kResult, QString());
  SetStatusText(kStatistics, QString());
  SetStatusText(kChanges, QString());
}

void CTallwickDlg::Perform(DialogRunHost& host, const std::function<RunResult()>& work) {
  SetErrorCount(0);
  RunResult result;
  {
    const RunningScope running(*this);
    const WaitCursor wait;
    result = work();
    // What the user clicked or typed while the run went on and the window
    // system has not delivered yet goes to the disabled controls, not to a
    // new run.
    QGuiApplication::sync();
    QCoreApplication::processEvents();
  }
  m_nDirsRenamed = result.dirsRenamed;
  m_nFilesRenamed = result.filesRenamed;
  SetErrorCount(static_cast<int>(result.errors));
  // With the controls back and the normal cursor, say what went wrong.
  host.Finish(result);
  if (m_bCloseRequested) {
    done(m_nCloseResult);
  } else if (m_bStopRequested) {
    done(QDialog::Rejected);
  }
}

void CTallwickDlg::SetUpUndo() {
  auto* undo = new QAction(Text(ids::kUndoMenuItem), &m_menuWindow);
  const QList<QAction*> items = m_menuWindow.actions();
  m_menuWindow.insertAction(items.isEmpty() ? nullptr : items.front(), undo);
  connect(undo, &QAction::triggered, this, &CTallwickDlg::OnUndoRun);
}

void CTallwickDlg::OnUndoRun() {
  if (m_bRunning || !UpdateData(true)) return;
  if (m_strLogFile.empty()) {
    m_services.ShowMessage(this, Text(ids::kUndoNoProtocolPath));
    return;
  }
  // The undo's protocol takes the place of the one it undoes, so that the
  // field names what can be undone next. A test run writes none: the
  // protocol of a test run could not be undone.
  UndoOptions options;
  options.protocolFile = m_strLogFile;
  options.testRun = m_bTestRun;
  if (!m_bTestRun) options.logFile = m_strLogFile;
  DialogRunHost host(*this);
  UndoRun undo(options, host);
  if (const std::optional<std::string> refusal = undo.Load()) {
    m_services.ShowMessage(this, QString::fromStdString(*refusal));
    return;
  }
  if (undo.PendingRenames() == 0) {
    m_services.ShowMessage(this, Text(ids::kUndoNothing));
    return;
  }
  // The question names the folder the undo will act in, and warns of a
  // protocol cut short before anything is done.
  std::string question = FillIn(LoadString(ids::kUndoAsk), undo.Folder(), {}, undo.PendingRenames());
  if (undo.CutShort()) question = std::string(LoadString(ids::kUndoAskCutShort)) + "\n\n" + question;
  if (!m_services.AskYesNo(this, QString::fromStdString(question))) return;

  ClearResults();
  Perform(host, [&undo] { return undo.Execute(); });
}

void CTallwickDlg::RequestStop() {
  m_bStopRequested = true;
  if (!m_bRunning) done(QDialog::Rejected);
}

void CTallwickDlg::done(int result) {
  if (m_bRunning) {
    // The run stops after the rename in progress, with its protocol
    // complete; the window closes after it.
    m_bStopRequested = true;
    m_bCloseRequested = true;
    m_nCloseResult = result;
    return;
  }
  UpdateData(true);
  SaveSettings();
  if (m_preview != nullptr) m_preview->close();
  QDialog::done(result);
}

void CTallwickDlg::keyPressEvent(QKeyEvent* event) {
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

void CTallwickDlg::SetErrorCount(int errors) {
  m_nErrors = errors;
  SetTextColour(m_labelResult, m_nErrors != 0 ? QColor(200, 0, 0) : QColor(0, 128, 0));
}

void CTallwickDlg::SetRunning(bool running) {
  m_bRunning = running;
  for (QWidget* control : std::initializer_list<QWidget*>{
           &m_btnStart, &m_editDirectory, &m_btnBrowseDirectory, &m_checkSubDirs, &m_checkLowerCase,
           &m_checkTestRun, &m_checkChangeDirs, &m_checkChangeFiles, &m_btnStandard, &m_editLogFile,
           &m_btnBrowseLogFile}) {
    control->setEnabled(!running);
  }
  UpdateButtons();
}

void CTallwickDlg::SetStatusText(int control, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(GetDlgItem(control))) label->setText(text);
}

}  // namespace tallwick
