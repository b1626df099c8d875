#include "app/preview_window.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "app/main_window.h"
#include "engine/run.h"
#include "settings/ini_file.h"
#include "table/column_shares.h"
#include "table/preview_delegate.h"
#include "table/preview_row_maker.h"
#include "table/qt_text.h"

namespace tallwick {
namespace {

constexpr std::string_view kSizeSection = "Vorschau";

}  // namespace

struct PreviewWindow::Summary {
  std::string statistics;
  std::string refusal;  // why the run was refused or failed; empty when it was not
};

// One test run on a worker thread, on its own copy of the rows and options.
// Its entries reach the window in batches, a few times per second, through
// queued calls that Qt drops once the window is gone.
class PreviewComputation final : public RunHost {
 public:
  PreviewComputation(PreviewWindow& window, unsigned generation, RunOptions options, std::vector<RuleRow> rows)
      : window_(&window),
        generation_(generation),
        options_(std::move(options)),
        rows_(std::move(rows)),
        maker_(NormalizeStartDirectory(options_.directory) + '/') {
    options_.testRun = true;
    options_.logFile.clear();
    options_.logToStandardOutput = false;
    thread_ = std::thread([this] { Work(); });
  }
  ~PreviewComputation() override {
    stop_ = true;
    thread_.join();
  }
  PreviewComputation(const PreviewComputation&) = delete;
  PreviewComputation& operator=(const PreviewComputation&) = delete;

  void Counted(long long dirCount, long long fileCount) override {
    summary_.statistics = ScanCountsText(dirCount, fileCount);
  }
  void Failed(std::string_view message) override { summary_.refusal = std::string(message); }
  void Refused(std::string_view message) override { summary_.refusal = std::string(message); }
  bool StopRequested() const override { return stop_; }

  void EntryMade(const Entry& entry) override {
    maker_.Add(entry, batch_);
    // The first row at once, then a batch a few times per second: often
    // enough to look live, seldom enough to leave the window idle.
    const Clock::time_point now = Clock::now();
    if (!delivered_ || now - lastDelivery_ >= kBatchInterval) Deliver(now);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kBatchInterval = std::chrono::milliseconds(40);
  static constexpr int kWorkerNice = 5;

  void Deliver(Clock::time_point now) {
    delivered_ = true;
    lastDelivery_ = now;
    if (batch_.empty()) return;
    QMetaObject::invokeMethod(
        window_,
        [window = window_, generation = generation_, rows = std::move(batch_)]() mutable {
          window->OnRows(generation, std::move(rows));
        },
        Qt::QueuedConnection);
    batch_ = PreviewRows();
  }

  void Work() {
    // The window comes first: on a busy machine the computation waits, not
    // the user.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
    {
      const VectorRuleRows rows(rows_);
      RenameRun run(options_, rows, *this);
      run.Execute();
    }
    if (stop_) return;
    Deliver(Clock::now());
    QMetaObject::invokeMethod(
        window_,
        [window = window_, generation = generation_, summary = summary_] { window->OnFinished(generation, summary); },
        Qt::QueuedConnection);
  }

  PreviewWindow* window_;
  unsigned generation_;
  RunOptions options_;
  std::vector<RuleRow> rows_;
  PreviewRowMaker maker_;
  std::atomic<bool> stop_{false};
  PreviewRows batch_;
  bool delivered_ = false;
  Clock::time_point lastDelivery_{};
  PreviewWindow::Summary summary_;
  std::thread thread_;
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

  // Everything that changes what "Start" would do.
  RuleModel& rules = main_.Rules();
  connect(&rules, &QAbstractItemModel::dataChanged, this, &PreviewWindow::Changed);
  connect(&rules, &QAbstractItemModel::rowsInserted, this, &PreviewWindow::Changed);
  connect(&rules, &QAbstractItemModel::rowsRemoved, this, &PreviewWindow::Changed);
  connect(&rules, &QAbstractItemModel::modelReset, this, &PreviewWindow::Changed);
  connect(&rules, &QAbstractItemModel::layoutChanged, this, &PreviewWindow::Changed);
  for (const int id : {MainWindow::kSubDirs, MainWindow::kChangeDirs, MainWindow::kChangeFiles, MainWindow::kLowerCase,
                       MainWindow::kNumberConflicts}) {
    if (auto* box = qobject_cast<QCheckBox*>(main_.GetDlgItem(id))) {
      connect(box, &QCheckBox::toggled, this, &PreviewWindow::Changed);
    }
  }
  if (auto* target = qobject_cast<QComboBox*>(main_.GetDlgItem(MainWindow::kTarget))) {
    connect(target, &QComboBox::currentIndexChanged, this, &PreviewWindow::Changed);
  }
  if (auto* directory = qobject_cast<QLineEdit*>(main_.GetDlgItem(MainWindow::kDirectory))) {
    connect(directory, &QLineEdit::textChanged, this, &PreviewWindow::Changed);
  }
  // A run started in the main window changes the tree: what is shown is old
  // from its first record on, and is computed anew once it is over.
  connect(&main_, &MainWindow::RunPumped, this, &PreviewWindow::Changed);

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
  raise();
  activateWindow();
  view_.setFocus();
  Recompute();
}

void PreviewWindow::Cancel() {
  // The engine asks before every rename and every directory it lists, so
  // the worker ends within moments.
  computation_.reset();
  ++generation_;
}

void PreviewWindow::Changed() {
  if (!isVisible()) return;
  Cancel();
  stale_ = true;
  complete_ = false;
  UpdateState();
  delay_.start();
}

void PreviewWindow::Recompute() {
  delay_.stop();
  if (main_.IsRunning()) {
    // Not while a run renames: the tree is changing under it.
    Changed();
    return;
  }
  Cancel();
  const RunOptions options = main_.StartOptions();
  model_.Clear(NormalizeStartDirectory(options.directory) + '/');
  stale_ = false;
  complete_ = false;
  refused_ = false;
  statistics_.clear();
  if (const int refusal = RefusalFor(options); refusal != 0) {
    statistics_.setText(Text(refusal).trimmed());
    refused_ = true;
    complete_ = true;
    UpdateState();
    emit Completed();
    return;
  }
  std::vector<RuleRow> rows;
  const RuleModel& rules = main_.Rules();
  rows.reserve(static_cast<std::size_t>(rules.RowCount()));
  for (int i = 0; i < rules.RowCount(); ++i) rows.push_back(rules.Row(i));
  statistics_.setText(Text(ids::kScanning));
  computation_ = std::make_unique<PreviewComputation>(*this, generation_, options, std::move(rows));
  UpdateState();
}

void PreviewWindow::OnRows(unsigned generation, PreviewRows rows) {
  if (generation != generation_) return;
  model_.Append(std::move(rows));
  ShowCounts();
  emit RowsArrived();
}

void PreviewWindow::OnFinished(unsigned generation, const Summary& summary) {
  if (generation != generation_) return;
  computation_.reset();
  complete_ = true;
  model_.Compact();
  refused_ = !summary.refusal.empty();
  statistics_.setText(FromUtf8(refused_ ? summary.refusal : summary.statistics));
  // Rows that arrived while a sorted view was shown take their places now.
  const int column = view_.horizontalHeader()->sortIndicatorSection();
  if (column >= 0 && column < PreviewModel::kColumnCount) {
    model_.sort(column, view_.horizontalHeader()->sortIndicatorOrder());
  }
  ShowCounts();
  UpdateState();
  emit Completed();
}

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
  rename_.setEnabled(complete_ && !stale_ && !refused_ && !main_.IsRunning());
}

void PreviewWindow::OnRename() {
  if (!rename_.isEnabled()) return;
  rename_.setEnabled(false);
  main_.OnStart();
  // The tree has changed (or the run was refused): what is shown is old.
  if (isVisible()) Recompute();
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F5) {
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
  if (!profile.Load(profilePath_)) return;
  profile.WriteInt(kSizeSection, "Breite", width());
  profile.WriteInt(kSizeSection, "Hoehe", height());
  profile.Save(profilePath_);
}

}  // namespace tallwick
