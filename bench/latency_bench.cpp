// latency_bench [--files N] [--dirs N] [--delay-us N] [--jobs N] [--dir PARENT]
//
// A run on a network share, simulated: the generated tree lies behind the
// latency file system (tests/support/latency_fs.cpp), which delays every
// lookup, listing, rename and write by a fixed time, as a round trip to a
// server would. Two copies of the tree get a test run and then a real run
// each, one with one thread and one with several; the protocols (written to
// a local folder, as the profile's folder usually is) and the trees must
// come out identical. Then both real runs are undone from their protocols,
// again one with one thread and one with several, and the trees must come
// back as generated. Needs root and /dev/fuse; unmounts on every way out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "bench/bench_host.h"
#include "bench/measure.h"
#include "bench/tree_gen.h"
#include "common/standard_table.h"
#include "common/text.h"
#include "engine/parallel_scan.h"
#include "engine/run.h"
#include "engine/undo_run.h"
#include "tests/support/latency_mount.h"

namespace {

using namespace tallwick;
using bench::Clock;
using bench::Since;

struct Args {
  bench::TreeShape shape{10000, 1000};
  long delayUs = 1000;
  int jobs = 0;  // 0: what the run chooses on the share
  std::string parent = "/tmp";
};

bool ParseArgs(int argc, char** argv, Args& args) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const char* value = argv[i + 1];
    if (arg == "--files") {
      args.shape.files = std::atoll(value);
    } else if (arg == "--dirs") {
      args.shape.dirs = std::atoll(value);
    } else if (arg == "--delay-us") {
      args.delayUs = std::atol(value);
    } else if (arg == "--jobs") {
      args.jobs = std::atoi(value);
    } else if (arg == "--dir") {
      args.parent = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && args.shape.files > 0 && args.shape.dirs >= 0 && args.delayUs >= 0 && args.jobs >= 0;
}

struct Timed {
  double seconds = 0;
  RunResult result;
};

Timed RunOnce(const std::string& root, const std::string& log, bool testRun, int jobs) {
  bench::BenchHost host(StandardTable());
  RunOptions options;
  options.directory = root;
  options.lowerCase = true;
  options.testRun = testRun;
  options.logFile = log;
  options.jobs = jobs;
  const Clock::time_point start = Clock::now();
  Timed timed{0, RenameRun(options, host, host).Execute()};
  timed.seconds = Since(start);
  if (!timed.result.completed) throw std::runtime_error("run failed: " + host.Failure());
  return timed;
}

Timed UndoOnce(const std::string& protocol, const std::string& log, int jobs) {
  bench::BenchHost host({});
  const Clock::time_point start = Clock::now();
  Timed timed{0, UndoRun(UndoOptions{protocol, false, log, jobs}, host).Execute()};
  timed.seconds = Since(start);
  if (!timed.result.completed) throw std::runtime_error("undo failed: " + host.Failure());
  return timed;
}

std::set<std::string> ListTree(const std::string& root) {
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    entries.insert(entry.path().lexically_relative(root).string() + (entry.is_directory() ? "/" : ""));
  }
  return entries;
}

int Run(const Args& args) {
  const bench::TempFolder temp(args.parent, "tallwick-latency");
  const std::string& folder = temp.path();
  const std::string backing = folder + "/backing";
  const std::string share = folder + "/share";
  std::filesystem::create_directories(backing + "/one");
  std::filesystem::create_directories(backing + "/two");
  std::filesystem::create_directories(share);
  const bench::TreeStats stats = bench::GenerateTree(backing + "/one", args.shape);
  bench::GenerateTree(backing + "/two", args.shape);
  sync();

  std::printf(
      "Tallwick on a slow share: %lld files in %lld directories behind latency_fs, %ld us per lookup,\n"
      "listing, rename and write; standard table, lower case, protocol in a local folder\n",
      stats.files, stats.dirs, args.delayUs);
  const testing::LatencyMount mount(TALLWICK_LATENCY_FS, backing, share, args.delayUs);
  if (!mount.Mounted()) throw std::runtime_error("latency_fs did not mount (root and /dev/fuse needed)");
  const std::string one = share + "/one";
  const std::string two = share + "/two";
  const int jobs = args.jobs > 0 ? args.jobs : [&] {
    const FileDescriptor fd(open(share.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return AutomaticJobs(fd.get());
  }();
  std::printf("threads: 1 against %d (%s)\n\n", jobs, args.jobs > 0 ? "--jobs" : "automatic for this file system");

  const Timed testOne = RunOnce(one, folder + "/test-one.log", true, 1);
  const Timed testMany = RunOnce(two, folder + "/test-two.log", true, jobs);
  const Timed realOne = RunOnce(one, folder + "/real-one.log", false, 1);
  const Timed realMany = RunOnce(two, folder + "/real-two.log", false, jobs);
  const bool renamedAlike = ListTree(one) == ListTree(two);
  const Timed undoOne = UndoOnce(folder + "/real-one.log", folder + "/undo-one.log", 1);
  const Timed undoMany = UndoOnce(folder + "/real-two.log", folder + "/undo-two.log", 0);

  auto same = [&](const char* a, const char* b) {
    std::string text = bench::ReadFile(folder + "/" + b);
    ReplaceAll(text, two, one);
    return text == bench::ReadFile(folder + "/" + a);
  };
  const bool sameTest = same("test-one.log", "test-two.log");
  const bool sameReal = same("real-one.log", "real-two.log");
  const bool sameUndo = same("undo-one.log", "undo-two.log");
  const bool sameTree =
      renamedAlike && ListTree(one) == ListTree(two) && ListTree(backing + "/one") == ListTree(backing + "/two");

  std::printf("%-10s %14s %14s %10s\n", "run", "1 thread [s]", "threads [s]", "speed-up");
  std::printf("%-10s %14.2f %14.2f %9.1fx   target >= 5x %s\n", "test run", testOne.seconds, testMany.seconds,
              testOne.seconds / testMany.seconds, testOne.seconds / testMany.seconds >= 5 ? "met" : "MISSED");
  std::printf("%-10s %14.2f %14.2f %9.1fx   target >= 10x %s\n", "real run", realOne.seconds, realMany.seconds,
              realOne.seconds / realMany.seconds, realOne.seconds / realMany.seconds >= 10 ? "met" : "MISSED");
  std::printf("%-10s %14.2f %14.2f %9.1fx   target >= 10x %s\n", "undo", undoOne.seconds, undoMany.seconds,
              undoOne.seconds / undoMany.seconds, undoOne.seconds / undoMany.seconds >= 10 ? "met" : "MISSED");
  std::printf("undo with threads / real run with threads: %.2f   target <= 1.5 %s\n",
              undoMany.seconds / realMany.seconds, undoMany.seconds / realMany.seconds <= 1.5 ? "met" : "MISSED");
  std::printf(
      "\nreal run: %lld directories and %lld files renamed, %lld errors; undo: %lld and %lld back, %lld errors\n",
      realOne.result.dirsRenamed, realOne.result.filesRenamed, realOne.result.errors, undoMany.result.dirsRenamed,
      undoMany.result.filesRenamed, undoMany.result.errors);
  std::printf(
      "check: test-run protocols identical (%s), real-run protocols identical (%s), undo protocols identical (%s),\n"
      "       trees identical after the runs and after the undos (%s)\n",
      sameTest ? "yes" : "NO", sameReal ? "yes" : "NO", sameUndo ? "yes" : "NO", sameTree ? "yes" : "NO");
  return sameTest && sameReal && sameUndo && sameTree ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: %s [--files N] [--dirs N] [--delay-us N] [--jobs N] [--dir PARENT]\n"
                 "  defaults: 10000 files in 1000 directories, 1000 us per request, threads as the run\n"
                 "  chooses them on the share, under /tmp\n",
                 argv[0]);
    return 2;
  }
  try {
    return Run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
