#include "engine/scan.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_descriptor.h"
#include "engine/parallel_scan.h"
#include "fixture.h"

namespace tallwick {
namespace {

using testing::TempDir;
using testing::WriteFile;

// With jobs, the parallel walk of a share on the directory opened.
std::vector<DirEntry> Scan(const std::string& path, bool recurse, int jobs = 0) {
  DirEntries entries;
  ScanContext context;
  context.recurse = recurse;
  context.fileFound = &OnFileFound;
  context.owner = &entries;
  if (jobs == 0) {
    ScanDirectory(path, context);
  } else {
    const FileDescriptor start(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(start && ScanDirectoryParallel(start.get(), path, context, jobs)) << path;
  }
  return std::move(entries.records);
}

std::vector<std::string> NamesIn(const std::vector<DirEntry>& records, const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& record : records) {
    if (record.path == dir) names.insert(names.end(), record.names.begin(), record.names.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScanDirectory, GroupsFilesPerDirectoryAndSplitsAroundSubdirectoriesWithFiles) {
  TempDir tmp;
  WriteFile(tmp / "P/a.txt");
  WriteFile(tmp / "P/m/b.txt");
  WriteFile(tmp / "P/z.txt");
  const std::string p = tmp / "P/";
  const auto records = Scan(tmp / "P", true);

  EXPECT_EQ(NamesIn(records, p), (std::vector<std::string>{"a.txt", "z.txt"}));
  EXPECT_EQ(NamesIn(records, p + "m/"), (std::vector<std::string>{"b.txt"}));
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_NE(records[i].path, records[i - 1].path);
  // The listing order is the file system's: P gets a second record exactly
  // when one of its files comes after m, and then m's record sits between.
  ASSERT_TRUE(records.size() == 2 || records.size() == 3);
  if (records.size() == 3) {
    EXPECT_EQ(records[0].path, p);
    EXPECT_EQ(records[1].path, p + "m/");
    EXPECT_EQ(records[2].path, p);
  }
}

TEST(ScanDirectory, StartDirectoryWithOrWithoutTrailingSlashGivesTheSameRecords) {
  TempDir tmp;
  WriteFile(tmp / "D/f");
  const auto plain = Scan(tmp / "D", true);
  const auto slashed = Scan(tmp / "D/", true);
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(slashed.size(), 1u);
  EXPECT_EQ(plain[0].path, tmp / "D/");
  EXPECT_EQ(slashed[0].path, tmp / "D/");
}

TEST(ScanDirectory, RecordsNothingForEmptyTreesOrMissingDirectories) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "E/sub/deeper");
  EXPECT_TRUE(Scan(tmp / "E", true).empty());
  EXPECT_TRUE(Scan(tmp / "missing", true).empty());
}

TEST(ScanDirectory, WithoutRecursionOnlyTheStartDirectoryCounts) {
  TempDir tmp;
  WriteFile(tmp / "S/top");
  WriteFile(tmp / "S/sub/inner");
  const auto records = Scan(tmp / "S", false);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(NamesIn(records, tmp / "S/"), std::vector<std::string>{"top"});
}

TEST(ScanDirectory, ReportsLinksAsFilesAndOddNamesUnchanged) {
  TempDir tmp;
  // A leading dash, a line feed and bytes that are not valid UTF-8 must all come through
  // unchanged.
  const std::string odd = "-n\nline \xFF\xC3.txt";
  WriteFile(tmp / "S/real/inside");
  WriteFile(tmp / ("S/" + odd));
  WriteFile(tmp / "S/.hidden");
  ASSERT_EQ(symlink("real", (tmp / "S/link").c_str()), 0);
  ASSERT_EQ(symlink(".", (tmp / "S/real/loop").c_str()), 0);  // a cycle, if links were followed
  const auto records = Scan(tmp / "S", true);
  // Sorted by byte value: '-' (0x2D), '.' (0x2E), 'l' (0x6C).
  EXPECT_EQ(NamesIn(records, tmp / "S/"), (std::vector<std::string>{odd, ".hidden", "link"}));
  EXPECT_EQ(NamesIn(records, tmp / "S/real/"), (std::vector<std::string>{"inside", "loop"}));
}

TEST(ScanDirectory, WalksTenThousandLevelsOnASmallStackWithFewDescriptors) {
  TempDir tmp(testing::DeepTreeParent());
  constexpr int kDepth = 10000;
  const testing::DeepTreeRemover remover(tmp / "S", "d");
  ASSERT_TRUE(testing::MakeDeepTree(tmp / "S", kDepth, "d", "f", {kDepth / 2, kDepth}));
  DirEntries entries;
  bool finished = false;
  {
    const testing::DescriptorLimit few(40);
    testing::OnSmallStack([&] {
      ScanContext context;
      context.recurse = true;
      context.fileFound = &OnFileFound;
      context.scanError = &OnScanError;
      context.owner = &entries;
      finished = ScanDirectory(tmp / "S", context);
    });
  }
  EXPECT_TRUE(finished);
  EXPECT_TRUE(entries.failures.empty());
  std::string deepest = tmp / "S/";
  for (int level = 0; level < kDepth; ++level) deepest += "d/";
  std::vector<std::pair<std::size_t, std::size_t>> found;  // path length, names
  for (const auto& record : entries.records) found.emplace_back(record.path.size(), record.names.size());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found,
            (std::vector<std::pair<std::size_t, std::size_t>>{{deepest.size() - kDepth, 1}, {deepest.size(), 1}}));
}

// What a walk reports, as text in the order made: the records it files,
// the subdirectories it finds and the directories it cannot list.
std::string Reports(const std::string& root, int jobs) {
  DirEntries entries;
  std::string found;
  ScanContext context;
  context.recurse = true;
  context.emptyDirs = true;
  context.owner = &entries;
  context.fileFound = &OnFileFound;
  context.scanError = &OnScanError;
  context.dirFound = [&found](std::string_view dir, std::string_view name) {
    found.append(dir).append(name).push_back('\n');
  };
  const FileDescriptor start(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!start || !ScanDirectoryParallel(start.get(), root, context, jobs)) return "not walked";
  std::string text;
  for (const DirEntry& record : entries.records) {
    text.append(record.path).push_back(':');
    for (const std::string_view name : record.names) text.append(" ").append(name);
    text.push_back('\n');
  }
  for (const ScanFailure& failure : entries.failures) text += failure.path + " " + std::to_string(failure.error) + "\n";
  return text + found;
}

// A listing too long for one read, interrupted by subdirectories, beside
// directories that one read lists whole: every name, by either walk.
TEST(ScanDirectory, ListsLargeAndSmallDirectoriesWhole) {
  TempDir tmp;
  const std::string root = tmp / "S";
  std::vector<std::string> large;
  for (int n = 0; n < 3000; ++n) {
    large.push_back(std::string(60, 'n') + std::to_string(n));
    WriteFile(root + "/" + large.back());
  }
  std::sort(large.begin(), large.end());
  for (int d = 0; d < 20; ++d) WriteFile(root + "/sub " + std::to_string(d) + "/only");
  for (const int jobs : {0, 4}) {
    SCOPED_TRACE(jobs);
    const auto records = Scan(root, true, jobs);
    EXPECT_EQ(NamesIn(records, root + "/"), large);
    for (int d = 0; d < 20; ++d) {
      EXPECT_EQ(NamesIn(records, root + "/sub " + std::to_string(d) + "/"), std::vector<std::string>{"only"});
    }
  }
}

// The parallel walk of a share, on a local tree that is wide, deep and has
// empty directories, with few descriptors: the same reports in the same
// order as the walk of one thread.
TEST(ScanDirectoryParallel, ReportsWhatTheWalkReportsInItsOrderWithFewDescriptors) {
  TempDir tmp;
  const std::string root = tmp / "S";
  for (int d = 0; d < 1500; ++d)
    WriteFile(root + "/d " + std::to_string(d % 30) + "/e " + std::to_string(d) + "/f " + std::to_string(d % 7));
  for (int d = 0; d < 50; ++d) std::filesystem::create_directories(root + "/empty " + std::to_string(d) + "/x");
  // Chains with leaves beside each level: deep paths whose upper levels
  // the threads reach again and again while the tree gives descriptors back.
  for (int c = 0; c < 60; ++c) {
    std::string level = root + "/m " + std::to_string(c);
    for (int l = 0; l < 50; ++l) {
      for (const char* leaf : {"/x 0", "/x 1"}) WriteFile(level + leaf + "/f 1");
      WriteFile(level + "/f 1");
      level += "/l v";
    }
  }
  const testing::DeepTreeRemover remover(root + "/deep", "l v");
  ASSERT_TRUE(testing::MakeDeepTree(root + "/deep", 300, "l v", "f 2", {1, 150, 300}));
  const std::string one = Reports(root, 1);
  ASSERT_GT(std::count(one.begin(), one.end(), '\n'), 8000);
  const pid_t child = fork();
  if (child == 0) {
    // Threads that each want a descriptor or two while the tree holds
    // every one it may: none may give back one another thread is using.
    // On two processors at most, so that the threads interleave as they do
    // on a small machine.
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
      cpu_set_t two;
      CPU_ZERO(&two);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &cpus)) {
          CPU_SET(cpu, &two);
          ++taken;
        }
      }
      sched_setaffinity(0, sizeof two, &two);
    }
    rlim_t open = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) open += fd.exists() ? 1 : 0;
    const rlimit lowered{open + 60, open + 60};
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) _exit(3);
    if (Reports(root, 1) != one) _exit(4);
    _exit(Reports(root, 32) == one ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Reports(root, 16), one);
}

class RecordingBar final : public ProgressBar {
 public:
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int pos) override { positions.push_back(pos); }
  std::vector<int> positions;
};

TEST(OnFileFound, MovesTheProgressBarOncePerNewRecordAndCyclesPastTheTop) {
  RecordingBar bar;
  DirEntries entries;
  entries.progress = &bar;
  ScanContext context;
  context.recurse = true;
  context.fileFound = &OnFileFound;
  context.owner = &entries;
  context.fileName = "f";
  for (int i = 0; i < 500; ++i) OnFileFound("/one/", context);
  EXPECT_EQ(bar.positions, std::vector<int>{1});
  for (int dir = 2; dir <= 102; ++dir) OnFileFound("/d" + std::to_string(dir) + "/", context);
  ASSERT_EQ(bar.positions.size(), 102u);
  EXPECT_EQ(bar.positions[99], 100);
  EXPECT_EQ(bar.positions[100], 0);
  EXPECT_EQ(bar.positions[101], 1);
  EXPECT_EQ(entries.records[0].names.size(), 500u);
}

}  // namespace
}  // namespace tallwick
