// run_bench [--files N] [--dirs N] [--dir PARENT] [--reps N] [--keep] [--decomposed]
//
// Generates a tree in a temporary folder and measures, each phase in a
// forked child (for its peak memory):
//   a plain readdir walk, the engine's scan, a whole engine test run,
//   the engine's real run on a fresh tree and a plain renameat2 loop doing
//   the same renames on another fresh tree; then the undo of the real run
//   from its protocol and the undo of that undo, each checked against the
//   tree it must give back.
// Every phase is repeated (--reps, default 3), the phases taking turns, and
// the median of its times kept.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_host.h"
#include "bench/measure.h"
#include "bench/name_gen.h"
#include "bench/tree_gen.h"
#include "common/standard_table.h"
#include "common/text.h"
#include "engine/rules.h"
#include "engine/run.h"
#include "engine/scan.h"
#include "engine/undo_run.h"

namespace {

using namespace tallwick;
using bench::Clock;
using bench::Since;

// ---------------------------------------------------------------------------
// Plain walks over a tree, without the engine.

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle OpenDir(int parentFd, const char* name) {
  const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) close(fd);
  return DirHandle(dir);
}

bool IsDot(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

bool IsDir(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return fstatat(dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The physical limit of the scan: readdir and d_type, counting files.
long long PlainWalk(DIR* dir) {
  long long files = 0;
  while (const dirent* entry = readdir(dir)) {
    if (!IsDir(dir, *entry)) {
      ++files;
    } else if (!IsDot(entry->d_name)) {
      if (DirHandle sub = OpenDir(dirfd(dir), entry->d_name)) files += PlainWalk(sub.get());
    }
  }
  return files;
}

long long PlainWalk(const std::string& root) {
  DirHandle dir = OpenDir(AT_FDCWD, root.c_str());
  if (!dir) throw std::runtime_error("cannot open " + root);
  return PlainWalk(dir.get());
}

// Every entry below dir as a relative path; directories end in "/".
void ListTree(DIR* dir, const std::string& prefix, std::set<std::string>& out) {
  while (const dirent* entry = readdir(dir)) {
    if (!IsDir(dir, *entry)) {
      out.insert(prefix + entry->d_name);
    } else if (!IsDot(entry->d_name)) {
      const std::string path = prefix + entry->d_name + "/";
      out.insert(path);
      if (DirHandle sub = OpenDir(dirfd(dir), entry->d_name)) ListTree(sub.get(), path, out);
    }
  }
}

std::set<std::string> ListTree(const std::string& root) {
  std::set<std::string> out;
  if (DirHandle dir = OpenDir(AT_FDCWD, root.c_str())) ListTree(dir.get(), "", out);
  return out;
}

// The renames a real run with the standard table and lower-casing makes,
// as old and new full paths, in an order that keeps every path valid: the
// contents of a directory before the directory itself. Every directory is
// renamed, with or without files below it, as the run does.
struct RenameList {
  std::vector<std::pair<std::string, std::string>> renames;
  long long files = 0;
  long long dirs = 0;
};

void CollectRenames(DIR* dir, const std::string& path, const RuleRows& rows, RenameList& list) {
  std::string newName;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsDir(dir, *entry)) {
      newName = name;
      ApplyRules(newName, rows, true);
      if (newName != name) {
        list.renames.emplace_back(path + "/" + name, path + "/" + newName);
        ++list.files;
      }
    } else if (!IsDot(entry->d_name)) {
      DirHandle sub = OpenDir(dirfd(dir), entry->d_name);
      if (!sub) continue;
      CollectRenames(sub.get(), path + "/" + name, rows, list);
      newName = name;
      ApplyRules(newName, rows, true);
      if (newName != name) {
        list.renames.emplace_back(path + "/" + name, path + "/" + newName);
        ++list.dirs;
      }
    }
  }
}

RenameList CollectRenames(const std::string& root, const RuleRows& rows) {
  RenameList list;
  DirHandle dir = OpenDir(AT_FDCWD, root.c_str());
  if (!dir) throw std::runtime_error("cannot open " + root);
  CollectRenames(dir.get(), root, rows, list);
  return list;
}

// Whether the test run logged exactly what the real run did: its protocol
// is the real run's after the banner (and its blank lines), with the
// start directory of the other tree, which has a name of the same length.
bool SameProtocol(const std::string& testLog, const std::string& testRoot, const std::string& realLog,
                  const std::string& realRoot) {
  const std::string test = bench::ReadFile(testLog);
  std::string real = bench::ReadFile(realLog);
  ReplaceAll(real, realRoot, testRoot);
  const std::size_t bannerEnd = test.find("\r\n\r\n");
  return bannerEnd != std::string::npos && std::string_view(test).substr(bannerEnd + 4) == real;
}

// ---------------------------------------------------------------------------
// Phases in forked children.

// What a child reports back through a pipe.
struct Outcome {
  double seconds = 0;
  long long files = 0;
  long long n1 = 0, n2 = 0, n3 = 0, n4 = 0;  // counts that depend on the phase
  bool ok = true;
};

// One measured phase over its repetitions: the median time, the largest
// memory increase.
struct Phase {
  std::string name;
  Outcome best;      // of the last repetition, with the median time
  long peakKiB = 0;  // largest increase over a child that does nothing
  int reps = 0;
  std::vector<double> times;

  explicit Phase(std::string label) : name(std::move(label)) {}

  // Runs work once in a child of its own, beside a do-nothing child forked
  // from the same state.
  void MeasureOnce(const std::function<Outcome()>& work) {
    const long baseline = bench::RunInChild([] { return Outcome{}; }).maxRssKiB;
    const auto result = bench::RunInChild(work);
    if (!result.outcome.ok) throw std::runtime_error(name + " failed");
    peakKiB = std::max(peakKiB, std::max(0L, result.maxRssKiB - baseline));
    best = result.outcome;
    times.push_back(result.outcome.seconds);
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    best.seconds = sorted.size() % 2 != 0 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    ++reps;
  }
};

Outcome WalkPhase(const std::string& root) {
  const Clock::time_point start = Clock::now();
  Outcome o;
  o.files = PlainWalk(root);
  o.seconds = Since(start);
  return o;
}

class NoProgress final : public ProgressBar {
 public:
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int) override {}
};

Outcome ScanPhase(const std::string& root) {
  NoProgress progress;
  DirEntries entries;
  entries.progress = &progress;
  ScanContext context;
  context.recurse = true;
  context.fileFound = &OnFileFound;
  context.owner = &entries;
  const Clock::time_point start = Clock::now();
  ScanDirectory(root, context);
  Outcome o;
  o.seconds = Since(start);
  for (const DirEntry& record : entries.records) o.files += static_cast<long long>(record.names.size());
  o.n1 = static_cast<long long>(entries.records.size());
  return o;
}

Outcome EnginePhase(const std::string& root, const std::string& log, bool testRun) {
  bench::BenchHost host(StandardTable());
  RunOptions options;
  options.directory = root;
  options.subDirs = true;
  options.changeDirs = true;
  options.changeFiles = true;
  options.lowerCase = true;
  options.testRun = testRun;
  options.logFile = log;
  const Clock::time_point start = Clock::now();
  RenameRun run(options, host, host);
  const RunResult result = run.Execute();
  Outcome o;
  o.seconds = Since(start);
  o.files = result.fileCount;
  o.n1 = result.dirCount;
  o.n2 = result.dirsRenamed;
  o.n3 = result.filesRenamed;
  o.n4 = result.errors;
  o.ok = result.completed;
  if (!result.completed) std::fprintf(stderr, "run failed: %s\n", host.Failure().c_str());
  return o;
}

Outcome RenameLoopPhase(const RenameList& list, long long treeFiles) {
  const Clock::time_point start = Clock::now();
  long long failures = 0;
  for (const auto& [from, to] : list.renames) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) ++failures;
  }
  Outcome o;
  o.seconds = Since(start);
  o.files = treeFiles;
  o.n1 = static_cast<long long>(list.renames.size());
  o.n4 = failures;
  return o;
}

// The undo's floor: the loop's renames made back, newest first, each by a
// descriptor of its directory, opened once for the renames in a row there.
Outcome UndoLoopPhase(const RenameList& list, long long treeFiles) {
  const Clock::time_point start = Clock::now();
  long long failures = 0;
  std::string dir;
  int fd = -1;
  for (auto it = list.renames.rbegin(); it != list.renames.rend(); ++it) {
    const std::string& to = it->first;
    const std::string& from = it->second;
    const std::size_t slash = from.rfind('/');
    if (from.compare(0, slash, dir) != 0 || dir.size() != slash) {
      if (fd >= 0) close(fd);
      dir = from.substr(0, slash);
      fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (renameat2(fd, from.c_str() + slash + 1, fd, to.c_str() + slash + 1, RENAME_NOREPLACE) != 0) ++failures;
  }
  if (fd >= 0) close(fd);
  Outcome o;
  o.seconds = Since(start);
  o.files = treeFiles;
  o.n1 = static_cast<long long>(list.renames.size());
  o.n4 = failures;
  return o;
}

// Renames back what a protocol shows, writing the undo's own protocol.
Outcome UndoPhase(const std::string& protocol, const std::string& log) {
  bench::BenchHost host({});
  const Clock::time_point start = Clock::now();
  UndoRun undo(UndoOptions{protocol, false, log}, host);
  const RunResult result = undo.Execute();
  Outcome o;
  o.seconds = Since(start);
  o.files = result.filesRenamed;
  o.n1 = result.dirCount + result.fileCount;
  o.n2 = result.dirsRenamed;
  o.n3 = result.filesRenamed;
  o.n4 = result.errors;
  o.ok = result.completed;
  if (!result.completed) std::fprintf(stderr, "undo failed: %s\n", host.Failure().c_str());
  return o;
}

// ---------------------------------------------------------------------------

struct Args {
  bench::TreeShape shape;
  std::string parent = "/tmp";
  int reps = 3;
  bool keep = false;
};

bool ParseArgs(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep") {
      args.keep = true;
      continue;
    }
    if (arg == "--decomposed") {
      args.shape.decomposedPercent = 10;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--files") {
      args.shape.files = std::atoll(value);
    } else if (arg == "--dirs") {
      args.shape.dirs = std::atoll(value);
    } else if (arg == "--dir") {
      args.parent = value;
    } else if (arg == "--reps") {
      args.reps = std::atoi(value);
    } else {
      return false;
    }
  }
  return args.shape.files > 0 && args.shape.dirs >= 0 && args.reps > 0 && !args.parent.empty();
}

bench::TreeStats MakeTree(const std::string& root, const bench::TreeShape& shape, const char* label, bool report) {
  if (mkdir(root.c_str(), 0755) != 0) throw std::runtime_error("cannot create " + root);
  const Clock::time_point start = Clock::now();
  const bench::TreeStats stats = bench::GenerateTree(root, shape);
  const double seconds = Since(start);
  // Write the new tree out now, so that its write-back does not fall into
  // a measured phase; then warm the cache: the first walk is not measured.
  sync();
  const long long walked = PlainWalk(root);
  if (walked != stats.files) throw std::runtime_error("the walk found a different number of files");
  if (report) std::printf("  %-10s generated in %.1f s, synced, walked once to warm the cache\n", label, seconds);
  return stats;
}

double PerSecond(long long count, double seconds) { return seconds > 0 ? static_cast<double>(count) / seconds : 0; }

void PrintPhase(const Phase& phase, long long treeFiles) {
  const double bytesPerFile = static_cast<double>(phase.peakKiB) * 1024.0 / static_cast<double>(treeFiles);
  std::printf("%-24s %10.1f %12.0f %14ld %11.1f   %s\n", phase.name.c_str(), phase.best.seconds * 1e3,
              PerSecond(phase.best.files, phase.best.seconds), phase.peakKiB, bytesPerFile,
              phase.reps > 1 ? ("median of " + std::to_string(phase.reps)).c_str() : "once");
}

void PrintTarget(const char* what, double value, const char* limitText, bool met) {
  std::printf("  %-34s %8.2f   target %-8s %s\n", what, value, limitText, met ? "met" : "MISSED");
}

int Run(const Args& args) {
  const bench::TempFolder temp(args.parent, "tallwick-bench", args.keep);
  const std::string tree0 = temp.path() + "/tree-scan";
  const std::string tree1 = temp.path() + "/tree-real";  // as long as tree0, for comparing protocols
  const std::string tree2 = temp.path() + "/tree-loop";
  const std::string testLog = temp.path() + "/test-run.log";
  const std::string realLog = temp.path() + "/real-run.log";
  const std::string undoLog = temp.path() + "/undo.log";
  const std::string redoLog = temp.path() + "/undo-of-undo.log";

  std::printf("Tallwick run benchmark\n");
  std::printf("folder: %s (%s)\n", temp.path().c_str(), args.keep ? "kept" : "removed at the end");
  std::printf("options: standard table, subdirectories, change directories, change files, lower case, protocol on\n");
  std::printf("page cache: cannot be dropped here; every tree is walked once before it is measured (warm cache)\n");
  std::printf("memory: each phase runs in a forked child; peak = its ru_maxrss minus that of a do-nothing child\n\n");

  std::printf("trees (seed %llu, the same tree every time, %d %% of the names decomposed):\n",
              static_cast<unsigned long long>(args.shape.seed), args.shape.decomposedPercent);
  const bench::TreeStats stats = MakeTree(tree0, args.shape, "tree-scan", true);
  const long long files = stats.files;
  std::printf("  %lld files in %lld directories, depth up to %d, %lld directories without files of their own\n",
              stats.files, stats.dirs, stats.maxDepth, stats.dirsWithoutFiles);

  // The read-only phases take turns, so that a slow spell of the machine
  // falls on all of them alike.
  Phase walk{"plain readdir walk"};
  Phase scan{"engine scan"};
  Phase test{"engine test run"};
  for (int r = 0; r < args.reps; ++r) {
    walk.MeasureOnce([&] { return WalkPhase(tree0); });
    scan.MeasureOnce([&] { return ScanPhase(tree0); });
    test.MeasureOnce([&] { return EnginePhase(tree0, testLog, true); });
  }

  // The renaming phases need a fresh tree each time.
  const std::vector<RuleRow> table = StandardTable();
  const VectorRuleRows rows(table);
  Phase real{"engine real run"};
  Phase loop{"plain renameat2 loop"};
  Phase undoLoop{"plain undo loop"};
  Phase undo{"engine undo"};
  Phase redo{"engine undo of the undo"};
  RenameList list;
  const std::set<std::string> generated = ListTree(tree0);
  bool undoExact = true;
  bool redoExact = true;
  for (int r = 0; r < args.reps; ++r) {
    if (r > 0) {
      std::filesystem::remove_all(tree1);
      std::filesystem::remove_all(tree2);
    }
    MakeTree(tree1, args.shape, "tree-real", r == 0);
    real.MeasureOnce([&] { return EnginePhase(tree1, realLog, false); });
    // Run, undo and undo of the undo must give back each tree exactly.
    const std::set<std::string> afterRun = ListTree(tree1);
    undo.MeasureOnce([&] { return UndoPhase(realLog, undoLog); });
    undoExact = undoExact && ListTree(tree1) == generated;
    redo.MeasureOnce([&] { return UndoPhase(undoLog, redoLog); });
    redoExact = redoExact && ListTree(tree1) == afterRun;
    MakeTree(tree2, args.shape, "tree-loop", r == 0);
    list = CollectRenames(tree2, rows);
    loop.MeasureOnce([&] { return RenameLoopPhase(list, files); });
    // Back, and forth again: the loop's tree ends renamed, as the run's.
    undoLoop.MeasureOnce([&] { return UndoLoopPhase(list, files); });
    if (RenameLoopPhase(list, files).n4 != 0) throw std::runtime_error("the loop did not rename again");
  }
  std::printf("  (the real run and the loop get freshly generated trees for every repetition)\n\n");

  std::printf("%-24s %10s %12s %14s %11s\n", "phase", "time [ms]", "files/s", "peak mem [KiB]", "bytes/file");
  for (const Phase* phase : {&walk, &scan, &test, &real, &loop, &undoLoop, &undo, &redo}) PrintPhase(*phase, files);
  std::printf("\n");

  std::printf("counts:\n");
  std::printf("  walk %lld files; scan %lld files in %lld records\n", walk.best.files, scan.best.files, scan.best.n1);
  std::printf("  test run: %lld records, %lld files; would rename %lld records' directories, %lld files; %lld errors\n",
              test.best.n1, test.best.files, test.best.n2, test.best.n3, test.best.n4);
  std::printf("  real run: %lld records, %lld files; renamed %lld records' directories, %lld files; %lld errors\n",
              real.best.n1, real.best.files, real.best.n2, real.best.n3, real.best.n4);
  std::printf("  rename loop: %lld renames (%lld files, %lld directories), %lld failed; %.0f renames/s\n", loop.best.n1,
              list.files, list.dirs, loop.best.n4, PerSecond(loop.best.n1, loop.best.seconds));
  std::printf(
      "  undo: %lld entries; renamed back %lld directories, %lld files; %lld errors; "
      "undo of the undo: %lld errors\n",
      undo.best.n1, undo.best.n2, undo.best.n3, undo.best.n4, redo.best.n4);
  std::error_code ignored;
  const std::uintmax_t realLogSize = std::filesystem::file_size(realLog, ignored);
  std::printf("  protocols: test run %ju bytes, real run %ju bytes, undo %ju bytes\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(testLog, ignored)), realLogSize,
              static_cast<std::uintmax_t>(std::filesystem::file_size(undoLog, ignored)));

  // The real run and the loop must have done the same renames: the same
  // files, and the trees afterwards alike (every directory renamed once).
  const bool sameFiles = list.files == real.best.n3 && list.files == test.best.n3;
  const bool sameTrees = ListTree(tree1) == ListTree(tree2);
  const bool countsOk = walk.best.files == files && scan.best.files == files && test.best.files == files &&
                        real.best.files == files && real.best.n4 == 0 && test.best.n4 == 0 && loop.best.n4 == 0 &&
                        undoLoop.best.n4 == 0;
  const bool sameLogs = SameProtocol(testLog, tree0, realLog, tree1);
  // Every rename made is an entry of its own, a directory level too.
  const bool undoOk =
      undoExact && redoExact && undo.best.n4 == 0 && redo.best.n4 == 0 && undo.best.n2 + undo.best.n3 == loop.best.n1;
  std::printf(
      "  check: file renames equal (%s), trees alike after real run and loop (%s), counts and no errors (%s),\n"
      "         test-run protocol = real-run protocol apart from the banner (%s),\n"
      "         undo gives back the generated tree (%s), its undo the renamed tree (%s), all renamed back (%s)\n\n",
      sameFiles ? "yes" : "NO", sameTrees ? "yes" : "NO", countsOk ? "yes" : "NO", sameLogs ? "yes" : "NO",
      undoExact ? "yes" : "NO", redoExact ? "yes" : "NO", undoOk ? "yes" : "NO");

  std::printf("targets:\n");
  const double scanRatio = scan.best.seconds / walk.best.seconds;
  const double testRatio = test.best.seconds / walk.best.seconds;
  const double realRatio = real.best.seconds / loop.best.seconds;
  // What the real run cannot go below: listing the tree once and making its
  // renames, each at what one costs in the plain loop.
  const double perRename = loop.best.n1 > 0 ? loop.best.seconds / static_cast<double>(loop.best.n1) : 0;
  const double floor = walk.best.seconds + perRename * static_cast<double>(real.best.n2 + real.best.n3);
  const double floorRatio = real.best.seconds / floor;
  long peak = 0;
  for (const Phase* phase : {&scan, &test, &real}) peak = std::max(peak, phase->peakKiB);
  const double bytesPerFile = static_cast<double>(peak) * 1024.0 / static_cast<double>(files);
  PrintTarget("scan time / plain walk", scanRatio, "<= 1.3", scanRatio <= 1.3);
  PrintTarget("test run time / plain walk", testRatio, "<= 1.0", testRatio <= 1.0);
  std::printf("  floor = plain walk %.1f ms + %lld renames x %.2f us (the loop's cost per rename) = %.1f ms\n",
              walk.best.seconds * 1e3, real.best.n2 + real.best.n3, perRename * 1e6, floor * 1e3);
  PrintTarget("real run time / floor", floorRatio, "<= 1.15", floorRatio <= 1.15);
  std::printf("  %-34s %8.2f   (for comparison with earlier figures)\n", "real run time / plain rename loop",
              realRatio);
  PrintTarget("peak engine memory [bytes/file]", bytesPerFile, "< 150", bytesPerFile < 150);
  const double undoRatio = undo.best.seconds / undoLoop.best.seconds;
  PrintTarget("undo time / plain undo loop", undoRatio, "<= 1.2", undoRatio <= 1.2);
  std::printf("  %-34s %8.2f   (for comparison with earlier figures)\n", "undo time / plain rename loop",
              undo.best.seconds / loop.best.seconds);
  // The undo reads the protocol from its end, keeping a few bytes per entry.
  const double undoPeak = static_cast<double>(std::max(undo.peakKiB, redo.peakKiB)) * 1024.0;
  const double perEntry = undo.best.n1 > 0 ? undoPeak / static_cast<double>(undo.best.n1) : 0;
  PrintTarget("undo peak memory [bytes/entry]", perEntry, "<= 64", perEntry <= 64);
  std::printf("  %-34s %8.1f   (protocol %ju bytes)\n", "undo peak memory [MiB]", undoPeak / 1048576.0, realLogSize);
  std::printf("  for reference: real run / (plain walk + rename loop) = %.2f (the loop alone lists nothing)\n",
              real.best.seconds / (walk.best.seconds + loop.best.seconds));
  return sameFiles && sameTrees && countsOk && sameLogs && undoOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: %s [--files N] [--dirs N] [--dir PARENT] [--reps N] [--keep] [--decomposed]\n"
                 "  defaults: 200000 files in 20000 directories under /tmp, median of 3;\n"
                 "  --keep leaves the trees and protocols in place to look at;\n"
                 "  --decomposed stores a tenth of the names decomposed (NFD)\n",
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
