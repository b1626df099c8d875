// window_bench [--files N] [--dirs N] [--dir PARENT] [--reps N]
//
// The main window against the command line on the same generated tree, the
// same profile (standard table, lower case, protocol on): a test run and a
// real run each way, the window offscreen with "Start" clicked. Every phase
// runs in a forked child, for its peak memory; the fastest of --reps
// (default 3) counts. Real runs get a freshly generated tree every time.
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_window.h"
#include "bench/measure.h"
#include "bench/tree_gen.h"
#include "bench/window_setup.h"
#include "common/standard_table.h"
#include "common/text.h"
#include "settings/profile_path.h"
#include "settings/settings.h"
#include "table/dialog_services.h"

namespace {

using namespace tallwick;
using bench::Clock;
using bench::CommandLinePhase;
using bench::MakeTree;
using bench::Outcome;
using bench::PrintingServices;
using bench::Setup;
using bench::Since;
using bench::WriteProfile;

// The window, laid out and shown offscreen; with run set, "Start" is
// clicked and timed, otherwise it only stands as the baseline of memory.
Outcome WindowPhase(const Setup& setup, const std::string& root, bool testRun, bool run) {
  WriteProfile(setup);
  sync();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "tallwick";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  PrintingServices services;
  MainWindow dialog(setup.profile, services);
  dialog.directory_ = root;
  dialog.logFile_ = setup.log;
  dialog.testRun_ = testRun;
  dialog.UpdateData(false);
  dialog.show();
  QApplication::processEvents();
  Outcome o;
  if (!run) return o;
  auto* start = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(MainWindow::kStart));
  const Clock::time_point begin = Clock::now();
  start->click();
  o.seconds = Since(begin);
  o.errors = dialog.ErrorCount();
  return o;
}

struct Phase {
  const char* name;
  double best = 0;
  long peakKiB = 0;
  int reps = 0;
  long long errors = 0;

  void Measure(const std::function<Outcome()>& work, long baselineKiB) {
    const auto result = bench::RunInChild(work);
    if (!result.outcome.ok) throw std::runtime_error(std::string(name) + " failed");
    peakKiB = std::max(peakKiB, result.maxRssKiB - baselineKiB);
    if (reps == 0 || result.outcome.seconds < best) best = result.outcome.seconds;
    errors = result.outcome.errors;
    ++reps;
  }
};

int Run(int reps, const bench::TreeShape& shape, const std::string& parent) {
  const bench::TempFolder temp(parent, "tallwick-window-bench");
  const std::string& folder = temp.path();

  const std::string profileDir = folder + "/profile";
  std::filesystem::create_directory(profileDir);
  setenv("U3_APP_DATA_PATH", profileDir.c_str(), 1);
  const Setup setup{InitProfilePath(), folder + "/protocol.log"};

  std::printf("Tallwick window benchmark: the window (offscreen, \"Start\" clicked) against the command line\n");
  std::printf("options: standard table, subdirectories, change directories and files, lower case, protocol on\n");
  const std::string testTree = folder + "/tree-test";
  const bench::TreeStats stats = MakeTree(testTree, shape);
  const long long files = stats.files;
  std::printf("tree: %lld files in %lld directories (seed %llu), warm cache\n\n", stats.files, stats.dirs,
              static_cast<unsigned long long>(shape.seed));

  const long plainKiB = bench::RunInChild([] { return Outcome{}; }).maxRssKiB;
  const long windowKiB = bench::RunInChild([&] { return WindowPhase(setup, testTree, true, false); }).maxRssKiB;

  Phase cliTest{"command line, test run"};
  Phase winTest{"window, test run"};
  for (int r = 0; r < reps; ++r) {
    cliTest.Measure([&] { return CommandLinePhase(setup, testTree, true); }, plainKiB);
    winTest.Measure([&] { return WindowPhase(setup, testTree, true, true); }, windowKiB);
  }
  Phase cliReal{"command line, real run"};
  Phase winReal{"window, real run"};
  const std::string realA = folder + "/tree-a", realB = folder + "/tree-b";  // names of one length
  // The protocols are set aside as files and read only after the last
  // phase: a forked child counts the parent's pages it inherits, so tens of
  // megabytes of protocol text in the parent would show up as the run's.
  const std::string keptA = folder + "/protocol-a.log", keptB = folder + "/protocol-b.log";
  for (int r = 0; r < reps; ++r) {
    MakeTree(realA, shape);
    cliReal.Measure([&] { return CommandLinePhase(setup, realA, false); }, plainKiB);
    std::filesystem::rename(setup.log, keptA);
    MakeTree(realB, shape);
    winReal.Measure([&] { return WindowPhase(setup, realB, false, true); }, windowKiB);
    std::filesystem::rename(setup.log, keptB);
  }
  std::string logA = bench::ReadFile(keptA);
  const std::string logB = bench::ReadFile(keptB);
  ReplaceAll(logA, realA, realB);

  std::printf("%-26s %10s %12s %16s %11s\n", "phase", "time [ms]", "files/s", "peak mem [KiB]", "bytes/file");
  for (const Phase* phase : {&cliTest, &winTest, &cliReal, &winReal}) {
    std::printf("%-26s %10.1f %12.0f %16ld %11.1f   best of %d\n", phase->name, phase->best * 1e3,
                static_cast<double>(files) / phase->best, phase->peakKiB,
                static_cast<double>(phase->peakKiB) * 1024.0 / static_cast<double>(files), phase->reps);
  }
  std::printf(
      "(memory: peak over a child that did nothing; for the window, over one that showed it without a run)\n\n");
  const double testRatio = winTest.best / cliTest.best;
  const double realRatio = winReal.best / cliReal.best;
  std::printf("window test run / command-line test run  %6.3f   target <= 1.15  %s\n", testRatio,
              testRatio <= 1.15 ? "met" : "MISSED");
  std::printf("window real run / command-line real run  %6.3f   target <= 1.10  %s\n", realRatio,
              realRatio <= 1.10 ? "met" : "MISSED");
  std::printf("real-run protocols of window and command line %s\n", logA == logB ? "identical" : "DIFFER");
  return logA == logB ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return tallwick::bench::WindowBenchMain(argc, argv, &Run); }
