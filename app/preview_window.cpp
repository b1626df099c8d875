#include "app/preview_window.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/main_window.h"
#include "engine/run.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "table/column_shares.h"
#include "table/preview_delegate.h"
#include "table/preview_row_maker.h"
#include "table/qt_text.h"

namespace tallwick {
namespace {

constexpr std::string_view kSizeSection = kPreviewSection;
constexpr int kWorkerNice = 5;

}  // namespace

// Turns the entries of the test run into rows on the worker thread, paths
// relative to the start directory as the run resolved it, and hands them
// over in batches.
class PreviewWindow::Batcher final : public EntryBatcher {
 public:
  explicit Batcher(PreviewWindow& window) : window_(&window) {}

  void Start(std::string_view start) override { maker_.emplace(std::string(start) + '/'); }
  void Add(const Entry& entry) override {
    if (maker_) maker_->Add(entry, batch_);
  }
  std::function<void()> Take() override {
    if (batch_.empty()) return {};
    auto rows = std::make_shared<PreviewRows>(std::move(batch_));
    batch_ = PreviewRows();
    return [window = window_, rows] { window->OnRows(std::move(*rows)); };
  }

 private:
  PreviewWindow* window_;
  std::optional<PreviewRowMaker> maker_;
  PreviewRows batch_;
};

PreviewWindow::PreviewWindow(MainWindow& main, std::string profilePath, QWidget* parent)
    : QDialog(parent),
      main_(main),
      profilePath_(std::move(profilePath)),
      model_(this),
      filterLabel_(QStringLiteral("&Filter"), this),
      conflictsOnly_(QStringLiteral("Nur &Konflikte"), this),
      rename_(QStringLiteral("&Umbenennen"), this),
      close_(QStringLiteral("&Schließen"), this) {
  setWindowTitle(QStringLiteral("Vorschau"));
  setModal(false);
  setSizeGripEnabled(true);

  view_.setModel(&model_);
  view_.setItemDelegate(new PreviewDelegate(&view_));
  view_.setSelectionBehavior(QAbstractItemView::SelectRows);
  // Tab leaves the list for the next control, as everywhere else; the
  // arrow keys move within it.
  view_.setTabKeyNavigation(false);
  view_.setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_.setWordWrap(false);
  view_.setAlternatingRowColors(true);
  // A million rows: every row the same height, no header per row, no column
  // measured over all its rows.
  view_.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_.verticalHeader()->setDefaultSectionSize(view_.fontMetrics().height() + 4);
  view_.verticalHeader()->hide();
  view_.horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  view_.setSortingEnabled(true);
  // The folder's path is longer than a name; the cause says a few words.
  new ColumnShares(view_, {30, 22, 22, 26});

  busy_.setRange(0, 0);
  busy_.setTextVisible(false);
  busy_.setMaximumHeight(view_.fontMetrics().height());
  filterLabel_.setBuddy(&filter_);
  filter_.setClearButtonEnabled(true);
  if (auto* clear = filter_.findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"))) {
    clear->setText(QStringLiteral("Filter leeren"));
    clear->setToolTip(QStringLiteral("Filter leeren"));
  }
  statistics_.setTextInteractionFlags(Qt::TextSelectableByMouse);
  for (QPushButton* button : {&rename_, &close_}) {
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  auto* top = new QHBoxLayout;
  top->addWidget(&statistics_, 1);
  top->addWidget(&counts_);
  auto* filterLine = new QHBoxLayout;
  filterLine->addWidget(&filterLabel_);
  filterLine->addWidget(&filter_, 1);
  filterLine->addWidget(&conflictsOnly_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(&busy_, 1);
  buttons->addStretch();
  buttons->addWidget(&rename_);
  buttons->addWidget(&close_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(&testRunNote_);
  layout->addLayout(filterLine);
  layout->addWidget(&view_, 1);
  layout->addLayout(buttons);

  // As the controls stand, from the top.
  setTabOrder(&filter_, &conflictsOnly_);
  setTabOrder(&conflictsOnly_, &view_);
  setTabOrder(&view_, &rename_);
  setTabOrder(&rename_, &close_);

  delay_.setSingleShot(true);
  delay_.setInterval(kDefaultDelayMs);
  connect(&delay_, &QTimer::timeout, this, &PreviewWindow::Recompute);
  connect(&filter_, &QLineEdit::textChanged, this, &PreviewWindow::ApplyFilter);
  connect(&conflictsOnly_, &QCheckBox::toggled, this, &PreviewWindow::ApplyFilter);
  connect(&rename_, &QPushButton::clicked, this, &PreviewWindow::OnRename);
  connect(&close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(&computation_, &RunController::Counted, this,
          [this](long long dirCount, long long fileCount) { scanCounts_ = ScanCountsText(dirCount, fileCount); });
  connect(&computation_, &RunController::ScanStarted, this,
          [this](const std::string& start) { model_.SetStart(start + '/'); });
  connect(&computation_, &RunController::Finished, this, &PreviewWindow::OnFinished);

  // Everything that changes what "Start" would do.
  RuleModel& rules = main_.Rules();
  connect(&rules, &QAbstractItemModel::dataChanged, this, &PreviewWindow::Changed);
  connect(&rules, &QAbstractItemModel::rowsInserted, this, &PreviewWindow::Changed);
  connect(&rules, &QAbstractItemModel::rowsRemoved, this, &PreviewWindow::Changed);
  connect(&rules, &QAbstractItemModel::modelReset, this, &PreviewWindow::Changed);
  connect(&rules, &QAbstractItemModel::layoutChanged, this, &PreviewWindow::Changed);
  connect(&main_, &MainWindow::OptionsChanged, this, &PreviewWindow::Changed);
  // A run started in the main window changes the tree: what is shown is old
  // from its start on, and is computed anew once it is over.
  connect(&main_, &MainWindow::RunStarted, this, &PreviewWindow::Outdated);
  connect(&main_, &MainWindow::RunFinished, this, &PreviewWindow::TreeChanged);

  testRunNote_.setText(
      QStringLiteral("„Testlauf“ ist angekreuzt: „Umbenennen“ macht nur einen Testlauf und benennt nichts um."));
  testRunNote_.setWordWrap(true);
  QPalette note = testRunNote_.palette();
  note.setColor(QPalette::WindowText, QColor(192, 0, 0));
  testRunNote_.setPalette(note);
  testRunNote_.hide();

  view_.setAccessibleName(QStringLiteral("Geplante Änderungen"));
  filter_.setAccessibleName(QStringLiteral("Filter"));
  busy_.setAccessibleName(QStringLiteral("Vorschau wird berechnet"));

  if (profilePath_.empty()) profilePath_ = DefaultProfilePath();
  ProfileFile profile;
  if (profile.Load(profilePath_)) {
    const int width = profile.GetInt(kSizeSection, "Breite", 0);
    const int height = profile.GetInt(kSizeSection, "Hoehe", 0);
    resize(width >= 200 && height >= 150 ? QSize(width, height) : QSize(820, 480));
  } else {
    resize(820, 480);
  }
  UpdateState();
}

PreviewWindow::~PreviewWindow() { Cancel(); }

void PreviewWindow::Open() {
  show();
  // A size kept on a larger screen would leave the buttons beyond the edge
  // of this one. Until the window manager has put its frame on, a title bar
  // and borders of the style's size stand in for it.
  if (const QScreen* shownOn = screen()) {
    const int border = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const QSize estimate(border, border + style()->pixelMetric(QStyle::PM_TitleBarHeight));
    const QSize frame = (frameGeometry().size() - size()).expandedTo(estimate);
    resize(size().boundedTo(shownOn->availableGeometry().size() - frame).expandedTo(minimumSizeHint()));
  }
  raise();
  activateWindow();
  view_.setFocus();
  Recompute();
}

void PreviewWindow::Cancel() { computation_.Cancel(); }

void PreviewWindow::Changed() {
  // Only what the user changed lets "Umbenennen" go again.
  renamedHere_ = false;
  TreeChanged();
}

void PreviewWindow::TreeChanged() {
  if (!isVisible()) return;
  Outdated();
  delay_.start();
}

void PreviewWindow::Outdated() {
  if (!isVisible()) return;
  Cancel();
  stale_ = true;
  complete_ = false;
  ShowTestRunNote();
  UpdateState();
}

void PreviewWindow::Recompute() {
  delay_.stop();
  // Not while a run renames: the tree is changing under it. Its end
  // computes the preview anew.
  if (main_.IsRunning()) {
    Outdated();
    return;
  }
  Cancel();
  RunOptions options = main_.StartOptions();
  model_.Clear();
  stale_ = false;
  complete_ = false;
  refused_ = false;
  statistics_.clear();
  scanCounts_.clear();
  testRunNote_.setVisible(options.testRun);
  const int refusal = RefusalFor(options);
  const std::string asProfile = options.logToStandardOutput ? std::string() : main_.ProfileRefusal(options.logFile);
  if (refusal != 0 || !asProfile.empty()) {
    statistics_.setText(refusal != 0 ? Text(refusal).trimmed() : FromUtf8(asProfile));
    refused_ = true;
    complete_ = true;
    UpdateState();
    emit Completed();
    return;
  }
  // What the real run will meet with its protocol: the file and the
  // folders that hold it are not renamed, and its name is taken once it is
  // created.
  options.testRun = true;
  if (!options.logToStandardOutput) options.predictedLogFile = options.logFile;
  options.logFile.clear();
  options.logToStandardOutput = false;
  statistics_.setText(Text(ids::kScanning));
  RunHost& host = computation_.Host();
  computation_.Start(
      [options, rows = main_.StartRows(), &host] {
        // The window comes first: on a busy machine the computation waits,
        // not the user.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
        const VectorRuleRows table(rows);
        RenameRun run(options, table, host);
        return run.Execute();
      },
      std::make_unique<Batcher>(*this));
  UpdateState();
}

void PreviewWindow::OnRows(PreviewRows rows) {
  model_.Append(std::move(rows));
  ShowCounts();
  emit RowsArrived();
}

void PreviewWindow::OnFinished(const RunOutcome& outcome) {
  complete_ = true;
  model_.Compact();
  const std::string& refusal = !outcome.refusal.empty() ? outcome.refusal : outcome.failure;
  refused_ = !refusal.empty();
  statistics_.setText(FromUtf8(refused_ ? refusal : scanCounts_));
  // Rows that arrived while a sorted view was shown take their places now.
  const int column = view_.horizontalHeader()->sortIndicatorSection();
  if (column >= 0 && column < PreviewModel::kColumnCount) {
    model_.sort(column, view_.horizontalHeader()->sortIndicatorOrder());
  }
  ShowCounts();
  UpdateState();
  emit Completed();
}

void PreviewWindow::ShowTestRunNote() { testRunNote_.setVisible(main_.StartOptions().testRun); }

void PreviewWindow::ShowCounts() {
  // What the filter leaves of all.
  const PreviewRows& rows = model_.Rows();
  counts_.setText(QStringLiteral("Änderungen: %1 von %2, Konflikte: %3 von %4")
                      .arg(model_.rowCount())
                      .arg(rows.size())
                      .arg(model_.VisibleErrorCount())
                      .arg(rows.ErrorCount()));
  QPalette colours = counts_.palette();
  colours.setColor(QPalette::WindowText, rows.ErrorCount() != 0 ? QColor(200, 0, 0) : QColor(0, 128, 0));
  counts_.setPalette(colours);
}

void PreviewWindow::ApplyFilter() {
  model_.SetFilter(filter_.text().toStdString(), conflictsOnly_.isChecked());
  ShowCounts();
}

void PreviewWindow::UpdateState() {
  busy_.setVisible(!complete_ || stale_);
  rename_.setEnabled(complete_ && !stale_ && !refused_ && !renamedHere_ && !main_.IsRunning());
}

void PreviewWindow::OnRename() {
  if (!rename_.isEnabled()) return;
  // A second press would run on what the first left, and its protocol
  // would stand for nothing the user asked for again.
  renamedHere_ = true;
  rename_.setEnabled(false);
  emit RenameRequested();
  UpdateState();
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F5) {
    renamedHere_ = false;
    Recompute();
    event->accept();
    return;
  }
  // Enter starts nothing here either.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void PreviewWindow::done(int result) {
  delay_.stop();
  Cancel();
  stale_ = true;
  SaveSize();
  QDialog::done(result);
}

void PreviewWindow::SaveSize() {
  ProfileFile profile;
  if (!profile.Load(profilePath_) || !IsProfile(profile)) return;
  profile.WriteInt(kSizeSection, "Breite", width());
  profile.WriteInt(kSizeSection, "Hoehe", height());
  profile.Save(profilePath_);
}

}  // namespace tallwick
