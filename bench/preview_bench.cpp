// preview_bench [--files N] [--dirs N] [--dir PARENT] [--reps N]
//
// The preview window ("Vorschau", offscreen) against the command line's test
// run on the same generated tree and profile (standard table, lower case):
// time to the first rows and to the complete list, the longest stall of the
// window's event loop meanwhile (a 5 ms timer records how late it fires),
// the bytes the rows take per change, filtering the list as the user types,
// sorting 700,000 rows, and the time from a table edit to the new complete
// list. Every phase runs in a forked
// child; the fastest of --reps (default 3) counts.
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>

#include "app/main_window.h"
#include "app/preview_window.h"
#include "bench/measure.h"
#include "bench/window_setup.h"
#include "settings/profile_path.h"

namespace {

using namespace tallwick;
using bench::Clock;
using bench::Since;

// Typed into the filter: a word of many names, one with umlauts, one letter.
constexpr const char* kFilters[] = {"angebot", "Größe", "\xc3\xa4"};

struct PreviewOutcome {
  double firstRows = 0;   // seconds from the click to the first rows in the list
  double complete = 0;    // ... to the complete list
  double maxStallMs = 0;  // how late the 5 ms timer fired at worst, while computing
  long long changes = 0;
  long long conflicts = 0;
  double bytesPerChange = 0;  // the model's blocks: the rows and the index of the shown ones
  // Typing into the filter: each of a few words, and the rows it left.
  double filter[std::size(kFilters)] = {};
  long long filtered[std::size(kFilters)] = {};
  long long sortedRows = 0;
  double sortOld = 0;
  double sortNew = 0;
  double liveUpdate = 0;  // from a table edit to the new complete list
  double liveStallMs = 0;
  bool ok = true;
};

// Fires every 5 ms and remembers the longest time between two firings
// beyond that.
class StallMeter final {
 public:
  StallMeter() {
    timer_.setInterval(kIntervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      maxMs_ = std::max(maxMs_, std::chrono::duration<double, std::milli>(now - last_).count() - kIntervalMs);
      last_ = now;
    });
  }
  void Start() {
    maxMs_ = 0;
    last_ = Clock::now();
    timer_.start();
  }
  double Stop() {
    timer_.stop();
    return maxMs_;
  }

 private:
  static constexpr int kIntervalMs = 5;
  QTimer timer_;
  Clock::time_point last_;
  double maxMs_ = 0;
};

void WaitFor(PreviewWindow& preview) {
  QEventLoop loop;
  QObject::connect(&preview, &PreviewWindow::Completed, &loop, &QEventLoop::quit);
  if (!(preview.IsComplete() && preview.IsUpToDate())) loop.exec();
}

PreviewOutcome PreviewPhase(const bench::Setup& setup, const std::string& root) {
  bench::WriteProfile(setup);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "tallwick";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  bench::PrintingServices services;
  MainWindow dialog(setup.profile, services);
  dialog.directory_ = root;
  dialog.logFile_ = setup.log;
  dialog.UpdateData(false);
  dialog.show();
  QApplication::processEvents();

  PreviewOutcome o;
  StallMeter stalls;
  auto* button = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(MainWindow::kPreview));
  stalls.Start();
  const Clock::time_point begin = Clock::now();
  button->click();
  PreviewWindow& preview = *dialog.Preview();
  QMetaObject::Connection first = QObject::connect(&preview, &PreviewWindow::RowsArrived, [&] {
    if (o.firstRows == 0) o.firstRows = Since(begin);
  });
  WaitFor(preview);
  o.complete = Since(begin);
  o.maxStallMs = stalls.Stop();
  QObject::disconnect(first);
  const PreviewRows& rows = preview.Model().Rows();
  o.changes = static_cast<long long>(rows.size());
  o.conflicts = static_cast<long long>(rows.ErrorCount());
  // Every block the model holds for its rows, with what growing reserved:
  // paths, directories, error lines and the index of the shown rows.
  o.bytesPerChange =
      static_cast<double>(preview.Model().MemoryUsed()) / static_cast<double>(std::max<std::size_t>(rows.size(), 1));

  // Each text as typed into the filter at once (pasted), then cleared.
  for (std::size_t i = 0; i < std::size(kFilters); ++i) {
    const Clock::time_point typed = Clock::now();
    preview.Filter().setText(QString::fromUtf8(kFilters[i]));
    o.filter[i] = Since(typed);
    o.filtered[i] = preview.Model().rowCount();
  }
  preview.Filter().clear();

  // A table edit, with the window's own quiet time.
  RuleRow row = dialog.Rules().Row(0);
  row[kCellNew] += "x";
  stalls.Start();
  const Clock::time_point edited = Clock::now();
  dialog.Rules().SetRow(0, row);
  WaitFor(preview);
  o.liveUpdate = Since(edited);
  o.liveStallMs = stalls.Stop();

  // 700,000 rows of real paths: the preview's own, repeated.
  PreviewModel big;
  PreviewRows copy;
  while (big.Rows().size() < 700000 && !rows.empty()) {
    copy = rows;
    big.Append(std::move(copy));
  }
  o.sortedRows = static_cast<long long>(big.Rows().size());
  Clock::time_point t = Clock::now();
  big.sort(PreviewModel::kOld, Qt::AscendingOrder);
  o.sortOld = Since(t);
  t = Clock::now();
  big.sort(PreviewModel::kNew, Qt::DescendingOrder);
  o.sortNew = Since(t);
  return o;
}

int Run(int reps, const bench::TreeShape& shape, const std::string& parent) {
  const bench::TempFolder temp(parent, "tallwick-preview-bench");
  const std::string& folder = temp.path();
  const std::string profileDir = folder + "/profile";
  std::filesystem::create_directory(profileDir);
  setenv("U3_APP_DATA_PATH", profileDir.c_str(), 1);
  const bench::Setup setup{InitProfilePath(), folder + "/protocol.log"};

  const std::string tree = folder + "/tree";
  const bench::TreeStats stats = bench::MakeTree(tree, shape);
  std::printf("Tallwick preview benchmark: \"Vorschau\" (offscreen) against the command line's test run\n");
  std::printf("tree: %lld files in %lld directories (seed %llu), warm cache; standard table, lower case\n\n",
              stats.files, stats.dirs, static_cast<unsigned long long>(shape.seed));

  const long plainKiB = bench::RunInChild([] { return bench::Outcome{}; }).maxRssKiB;
  double cliBest = 0;
  long cliKiB = 0;
  PreviewOutcome best;
  long previewKiB = 0;
  for (int r = 0; r < reps; ++r) {
    const auto cli = bench::RunInChild([&] { return bench::CommandLinePhase(setup, tree, true); });
    if (!cli.outcome.ok) throw std::runtime_error("command-line test run failed");
    if (r == 0 || cli.outcome.seconds < cliBest) cliBest = cli.outcome.seconds;
    cliKiB = std::max(cliKiB, cli.maxRssKiB - plainKiB);
    const auto preview = bench::RunInChild([&] { return PreviewPhase(setup, tree); });
    if (!preview.outcome.ok) throw std::runtime_error("preview failed");
    if (r == 0 || preview.outcome.complete < best.complete) best = preview.outcome;
    previewKiB = std::max(previewKiB, preview.maxRssKiB);
  }
  const double ratio = best.complete / cliBest;
  const double liveTarget = 0.3 + 1.3 * cliBest;
  std::printf("command-line test run            %9.1f ms   peak %ld KiB over an empty child (best of %d)\n",
              cliBest * 1e3, cliKiB, reps);
  std::printf("preview: changes %lld, conflicts %lld; peak of the whole window process %ld KiB\n", best.changes,
              best.conflicts, previewKiB);
  std::printf("first rows after the click       %9.1f ms   target <= 200         %s\n", best.firstRows * 1e3,
              best.firstRows <= 0.2 ? "met" : "MISSED");
  std::printf("complete after the click         %9.1f ms   %.2f x the test run, target <= 1.30 x  %s\n",
              best.complete * 1e3, ratio, ratio <= 1.3 ? "met" : "MISSED");
  std::printf("longest event-loop stall         %9.1f ms   target < 50           %s\n", best.maxStallMs,
              best.maxStallMs < 50 ? "met" : "MISSED");
  std::printf("rows' memory per change          %9.1f B    target <= 64          %s\n", best.bytesPerChange,
              best.bytesPerChange <= 64 ? "met" : "MISSED");
  for (std::size_t i = 0; i < std::size(kFilters); ++i) {
    std::printf("filter \"%s\"%*s %9.1f ms   (%lld rows left)\n", kFilters[i],
                static_cast<int>(24 - QString::fromUtf8(kFilters[i]).size()), "", best.filter[i] * 1e3,
                best.filtered[i]);
  }
  std::printf("sort %lld rows by \"Alt\"          %9.1f ms   target < 1000         %s\n", best.sortedRows,
              best.sortOld * 1e3, best.sortOld < 1 ? "met" : "MISSED");
  std::printf("sort %lld rows by \"Neu\", down    %9.1f ms   target < 1000         %s\n", best.sortedRows,
              best.sortNew * 1e3, best.sortNew < 1 ? "met" : "MISSED");
  std::printf("table edit to complete list      %9.1f ms   target <= %.1f (300 + 1.3 x test run)  %s\n",
              best.liveUpdate * 1e3, liveTarget * 1e3, best.liveUpdate <= liveTarget ? "met" : "MISSED");
  std::printf("longest stall during the update  %9.1f ms   target < 50           %s\n", best.liveStallMs,
              best.liveStallMs < 50 ? "met" : "MISSED");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return tallwick::bench::WindowBenchMain(argc, argv, &Run); }
