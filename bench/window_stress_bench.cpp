// window_stress_bench [--files N] [--rows N] [--dir PARENT] [--table-only]
//
// The window under load, offscreen:
// - one directory of --files files (default 200,000), all renamed by the
//   standard table: the longest time the window does not process events
//   during a run (a 5 ms timer measures the gaps), how far the progress bar
//   moved, and how long a stop takes: SIGTERM halfway through a run of the
//   window, and of the command line on the same directory;
// - a table of --rows rows (default 200,000): loading it from the profile,
//   deleting 10,000 selected rows (one block, and scattered), "Standard".
// Every phase runs in a forked child.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/termination_signals.h"
#include "bench/measure.h"
#include "common/standard_table.h"
#include "settings/profile_path.h"
#include "settings/settings.h"
#include "table/dialog_services.h"

namespace {

using namespace tallwick;
using bench::Clock;
using bench::Since;

// Answers "Ja" to the delete question; nothing else is expected.
class AnsweringServices final : public DialogServices {
 public:
  void ShowMessage(QWidget*, const QString& text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
  bool AskYesNo(QWidget*, const QString&) override { return true; }
  std::optional<std::string> ChooseDirectory(QWidget*, const QString&, const std::string&) override { return {}; }
  std::optional<std::string> ChooseSaveFile(QWidget*, const SaveFileRequest&) override { return {}; }
  bool OpenWithDefaultApplication(const std::string&) override { return false; }
  int Exec(QDialog&) override { return 0; }
};

struct RunOutcome {
  double seconds = 0;       // from "Start" to the end of the run
  double longestGap = 0;    // longest time without processing events
  int gapsOver50 = 0;       // times the window did not answer for over 50 ms
  int gapsOver100 = 0;      // and over 100 ms
  int progressValues = 0;   // distinct positions of the bar seen
  double stopLatency = -1;  // from the signal to the end of the run
  long long renamed = 0;    // files renamed before the run ended
  bool ok = true;
};

void MakeDirectory(const std::string& dir, int files) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir);
  for (int n = 0; n < files; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/Bild \xC3\xA4 %06d.jpg", dir.c_str(), n);
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create the files");
    close(fd);
  }
  sync();
}

long long CountRenamed(const std::string& dir) {
  long long renamed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    renamed += entry.path().filename().string().find('_') != std::string::npos ? 1 : 0;
  }
  return renamed;
}

void WriteProfile(const std::string& profile, const std::vector<RuleRow>& rows) {
  Options options;
  options.subDirs = true;
  if (!SaveSettings(profile, options, VectorRuleRows(rows))) throw std::runtime_error("cannot write the profile");
}

QApplication& Application() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "tallwick";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// A run of the window on dir; with stopAfter, SIGTERM arrives that long
// after "Start".
RunOutcome WindowRun(const std::string& profile, const std::string& dir, const std::string& log,
                     std::optional<double> stopAfter) {
  WriteProfile(profile, StandardTable());
  Application();
  const TerminationSignals terminations;
  AnsweringServices services;
  MainWindow dialog(profile, services);
  QObject::connect(&terminations, &TerminationSignals::Received, &dialog, &MainWindow::RequestStop);
  dialog.directory_ = dir;
  dialog.logFile_ = log;
  dialog.UpdateData(false);
  dialog.show();
  QApplication::processEvents();

  RunOutcome o;
  const auto* progress = qobject_cast<QProgressBar*>(dialog.GetDlgItem(MainWindow::kProgress));
  std::set<int> values;
  Clock::time_point last{};
  Clock::time_point signalled{};
  QTimer ticker;
  // Only while the run goes on: the window then ends with saving the profile,
  // which a run stopped by a signal includes before "Start" returns. The
  // window waits for the run in an event loop, so the last gap is counted
  // too.
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    if (dialog.IsRunning()) {
      const double gap = std::chrono::duration<double>(now - last).count();
      o.longestGap = std::max(o.longestGap, gap);
      o.gapsOver50 += gap > 0.05 ? 1 : 0;
      o.gapsOver100 += gap > 0.1 ? 1 : 0;
    }
    last = now;
    values.insert(progress->value());
  });
  // The signal comes from another thread at its time, whether or not the
  // window is processing events then; the ticker runs from "Start" on.
  std::thread stopper;
  if (stopAfter) {
    stopper = std::thread([&, delay = *stopAfter] {
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      signalled = Clock::now();
      kill(getpid(), SIGTERM);
    });
  }
  last = Clock::now();
  ticker.start(5);
  auto* start = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(MainWindow::kStart));
  const Clock::time_point begin = Clock::now();
  start->click();
  const Clock::time_point end = Clock::now();
  if (stopper.joinable()) stopper.join();
  o.seconds = std::chrono::duration<double>(end - begin).count();
  o.progressValues = static_cast<int>(values.size());
  if (signalled != Clock::time_point{}) o.stopLatency = std::chrono::duration<double>(end - signalled).count();
  o.renamed = CountRenamed(dir);
  return o;
}

RunOutcome CommandLineRun(const std::string& profile, const std::string& dir, const std::string& log,
                          double stopAfter) {
  WriteProfile(profile, StandardTable());
  CommandLine command;
  command.action = CommandLine::Action::kRun;
  command.directory = dir;
  command.logFile = log;
  Clock::time_point signalled{};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::duration<double>(stopAfter));
    signalled = Clock::now();
    kill(getpid(), SIGTERM);
  });
  std::ostringstream out, err;
  const Clock::time_point begin = Clock::now();
  const int status = ExecuteCommandLine(command, out, err, false);
  const Clock::time_point end = Clock::now();
  stopper.join();
  RunOutcome o;
  o.seconds = std::chrono::duration<double>(end - begin).count();
  o.stopLatency = std::chrono::duration<double>(end - signalled).count();
  o.renamed = CountRenamed(dir);
  o.ok = status == 143;
  return o;
}

struct TableOutcome {
  double read = 0;  // the profile alone, without the window
  double load = 0;
  double deleteBlock = 0;
  double deleteScattered = 0;
  double standard = 0;
  int rowsLeft = 0;
  bool ok = true;
};

TableOutcome TablePhase(const std::string& profile, int rows) {
  std::vector<RuleRow> table;
  table.reserve(rows);
  for (int n = 0; n < rows; ++n) {
    std::string old = "alt";
    old += std::to_string(n);
    table.push_back(RuleRow{"Ja", n % 3 == 0 ? "Ja" : "Nein", old, "neu"});
  }
  WriteProfile(profile, table);
  Application();
  AnsweringServices services;
  TableOutcome o;
  Clock::time_point begin = Clock::now();
  const Options stored = LoadSettings(profile);
  if (LoadTable(profile, stored.version).size() != table.size()) o.ok = false;
  o.read = Since(begin);
  begin = Clock::now();
  MainWindow dialog(profile, services);
  dialog.show();
  QApplication::processEvents();
  o.load = Since(begin);

  auto remove = [&](const std::vector<int>& selected) {
    QItemSelection selection;
    for (const int row : selected) {
      selection.select(dialog.Rules().index(row, 0), dialog.Rules().index(row, kCellCount - 1));
    }
    dialog.RuleList().selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    QApplication::processEvents();
    const Clock::time_point start = Clock::now();
    qobject_cast<QAbstractButton*>(dialog.GetDlgItem(MainWindow::kDelete))->click();
    QApplication::processEvents();
    return Since(start);
  };
  std::vector<int> block, scattered;
  for (int n = 0; n < 10000 && n < rows; ++n) block.push_back(rows / 4 + n);
  o.deleteBlock = remove(block);
  for (int n = 0; n < 10000 && n * 18 < dialog.Rules().RowCount(); ++n) scattered.push_back(n * 18);
  o.deleteScattered = remove(scattered);
  o.rowsLeft = dialog.Rules().RowCount();
  begin = Clock::now();
  qobject_cast<QAbstractButton*>(dialog.GetDlgItem(MainWindow::kStandard))->click();
  QApplication::processEvents();
  o.standard = Since(begin);
  dialog.hide();
  return o;
}

int Main(int files, int rows, const std::string& parent, bool tableOnly) {
  const bench::TempFolder temp(parent, "tallwick-stress-bench");
  const std::string& folder = temp.path();
  // The command line reads the profile where the window is told to.
  setenv("U3_APP_DATA_PATH", folder.c_str(), 1);
  const std::string profile = InitProfilePath();
  const std::string dir = folder + "/eins";
  const std::string log = folder + "/protokoll.txt";

  std::printf("Tallwick window under load (offscreen)\n\n");
  if (!tableOnly) {
    std::printf("one directory of %d files, every name changed by the standard table\n", files);
    MakeDirectory(dir, files);
    const auto full = bench::RunInChild([&] { return WindowRun(profile, dir, log, std::nullopt); }).outcome;
    std::printf(
        "  window, whole run:           %6.2f s, %lld renamed; longest time without events %5.1f ms "
        "(over 50 ms: %d times, over 100 ms: %d); bar at %d positions\n",
        full.seconds, full.renamed, full.longestGap * 1000, full.gapsOver50, full.gapsOver100, full.progressValues);
    const double halfway = full.seconds / 2;
    MakeDirectory(dir, files);
    // Each run writes a new protocol, as the first did.
    std::filesystem::remove(log);
    const auto stopped = bench::RunInChild([&] { return WindowRun(profile, dir, log, halfway); }).outcome;
    std::printf(
        "  window, SIGTERM after %.2f s: ended %5.1f ms after the signal, %lld of %d renamed; "
        "longest time without events %5.1f ms (over 50 ms: %d times, over 100 ms: %d)\n",
        halfway, stopped.stopLatency * 1000, stopped.renamed, files, stopped.longestGap * 1000, stopped.gapsOver50,
        stopped.gapsOver100);
    MakeDirectory(dir, files);
    const auto cli = bench::RunInChild([&] { return CommandLineRun(profile, dir, log, halfway); });
    std::printf("  command line, SIGTERM after %.2f s: ended %5.1f ms after the signal, %lld of %d renamed%s\n",
                halfway, cli.outcome.stopLatency * 1000, cli.outcome.renamed, files,
                cli.outcome.ok ? "" : " (not stopped by the signal)");
    if (!full.ok || !stopped.ok) return 1;
  }

  std::printf("\na table of %d rows\n", rows);
  const auto table = bench::RunInChild([&] { return TablePhase(profile, rows); }).outcome;
  if (!table.ok) throw std::runtime_error("table phase failed");
  std::printf("  read the profile alone:      %6.3f s\n", table.read);
  std::printf("  load with the window:        %6.3f s\n", table.load);
  std::printf("  delete 10,000 rows, a block: %6.3f s\n", table.deleteBlock);
  std::printf("  delete 10,000 rows, every 18th: %6.3f s (%d rows left)\n", table.deleteScattered, table.rowsLeft);
  std::printf("  \"Standard\":                  %6.3f s\n", table.standard);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 200000;
  int rows = 200000;
  std::string parent = std::filesystem::temp_directory_path().string();
  bool tableOnly = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--table-only") {
      tableOnly = true;
      --i;
    } else if (i + 1 >= argc) {
      std::fprintf(stderr, "usage: window_stress_bench [--files N] [--rows N] [--dir PARENT] [--table-only]\n");
      return 2;
    } else if (option == "--files") {
      files = std::stoi(argv[i + 1]);
    } else if (option == "--rows") {
      rows = std::stoi(argv[i + 1]);
    } else if (option == "--dir") {
      parent = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: window_stress_bench [--files N] [--rows N] [--dir PARENT] [--table-only]\n");
      return 2;
    }
  }
  try {
    return Main(files, rows, parent, tableOnly);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window_stress_bench: %s\n", e.what());
    return 1;
  }
}
