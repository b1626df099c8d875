// Runs with several directories worked on at once against runs with one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/text.h"
#include "engine/parallel_scan.h"
#include "engine/protocol_reader.h"
#include "engine/run.h"
#include "engine/undo_run.h"
#include "fixture.h"
#include "support/latency_mount.h"

namespace tallwick {
namespace {

using namespace testing;

// Names that collide in every way a run can meet: a name already taken, two
// names that become one, a name that becomes a sibling's old name (free or
// not, as the listing order has it) and the sibling's own rename, across
// files and directories, with directories that hold no files of their own.
const std::vector<RuleRow> kCollidingRules{Row("Ja", "Nein", "<LEERZEICHEN>", "_"), Row("Ja", "Ja", "1", "2"),
                                           Row("Ja", "Ja", "0", "1")};

void MakeCollidingTree(const std::string& root, int groups) {
  for (int g = 0; g < groups; ++g) {
    const std::string d = root + "/g " + std::to_string(g % 7) + "/d" + std::to_string(g);
    for (const char* file : {"a b", "a_b", "Foo Bar", "foo_bar", "FOO BAR", "f0", "f1", "x 0 y", "x_1_y"}) {
      WriteFile(d + "/" + file, file);
    }
    for (const char* dir : {"s0/in", "s1/in", "t 0/u 0/v 0/w", "t_1/k"}) WriteFile(d + "/" + dir, dir);
    std::filesystem::create_directories(d + "/e 0/e 1");
  }
}

RunOptions Parallel(int jobs, std::string logFile, bool testRun = false) {
  RunOptions options;
  options.subDirs = true;
  options.changeDirs = true;
  options.changeFiles = true;
  options.lowerCase = true;
  options.testRun = testRun;
  options.logFile = std::move(logFile);
  options.jobs = jobs;
  return options;
}

// Two copies of a tree whose paths have the same length, so that their
// protocols compare byte for byte once the start directories are swapped.
// In memory where the system allows: the trees are many small files.
struct TwinTrees {
  TempDir tmp{DeepTreeParent()};
  std::string one = tmp / "one";
  std::string two = tmp / "two";
};

std::string WithStart(std::string log, const std::string& from, const std::string& to) {
  ReplaceAll(log, from, to);
  return log;
}

TEST(ParallelRun, OneAndSeveralThreadsGiveTheSameProtocolAndTree) {
  for (const bool testRun : {false, true}) {
    for (const int jobs : {4, 16}) {
      TwinTrees trees;
      MakeCollidingTree(trees.one, 16);
      MakeCollidingTree(trees.two, 16);
      RecordingHost oneHost(kCollidingRules);
      RecordingHost manyHost(kCollidingRules);
      const RunResult one = RunOn(trees.one, oneHost, Parallel(1, trees.tmp / "one.log", testRun));
      const RunResult many = RunOn(trees.two, manyHost, Parallel(jobs, trees.tmp / "two.log", testRun));
      const std::string oneLog = ReadFile(trees.tmp / "one.log");
      ASSERT_TRUE(one.completed && many.completed) << jobs;
      if (!testRun) {
        EXPECT_GT(one.errors, 16) << "the tree holds collisions";
      }
      EXPECT_GT(one.filesRenamed + one.dirsRenamed, 100);
      EXPECT_EQ(WithStart(ReadFile(trees.tmp / "two.log"), trees.two, trees.one), oneLog) << jobs << testRun;
      EXPECT_EQ(ListTree(trees.two), ListTree(trees.one)) << jobs << testRun;
      EXPECT_EQ(std::tie(many.errors, many.filesRenamed, many.dirsRenamed),
                std::tie(one.errors, one.filesRenamed, one.dirsRenamed));
    }
  }
}

// For Windows, with and without numbers: the names kept are steps too, the
// numbers given depend on what was renamed before; still one thread's
// protocol and tree.
TEST(ParallelRun, ForWindowsOneAndSeveralThreadsGiveTheSameProtocolAndTree) {
  for (const OnConflict onConflict : {OnConflict::kSkip, OnConflict::kNumber}) {
    for (const bool testRun : {false, true}) {
      TwinTrees trees;
      MakeCollidingTree(trees.one, 16);
      MakeCollidingTree(trees.two, 16);
      for (const std::string& root : {trees.one, trees.two}) {
        WriteFile(root + "/g 1/d1/Bericht?.pdf");
        WriteFile(root + "/g 1/d1/bericht_.PDF");
        WriteFile(root + "/g 1/CON.txt");
      }
      RecordingHost oneHost(kCollidingRules);
      RecordingHost manyHost(kCollidingRules);
      RunOptions one = Parallel(1, trees.tmp / "one.log", testRun);
      RunOptions many = Parallel(8, trees.tmp / "two.log", testRun);
      for (RunOptions* options : {&one, &many}) {
        options->target = NameTarget::kWindows;
        options->onConflict = onConflict;
      }
      const RunResult oneResult = RunOn(trees.one, oneHost, one);
      const RunResult manyResult = RunOn(trees.two, manyHost, many);
      const std::string oneLog = ReadFile(trees.tmp / "one.log");
      ASSERT_TRUE(oneResult.completed && manyResult.completed);
      if (onConflict == OnConflict::kSkip) {
        EXPECT_GT(oneResult.errors, 32) << "the tree holds collisions";
      } else {
        EXPECT_NE(oneLog.find(" (2)"), std::string::npos);
      }
      EXPECT_EQ(WithStart(ReadFile(trees.tmp / "two.log"), trees.two, trees.one), oneLog) << testRun;
      EXPECT_EQ(ListTree(trees.two), ListTree(trees.one)) << testRun;
      EXPECT_EQ(std::tie(manyResult.errors, manyResult.filesRenamed, manyResult.dirsRenamed),
                std::tie(oneResult.errors, oneResult.filesRenamed, oneResult.dirsRenamed));
    }
  }
}

TEST(ParallelRun, NeverActsThroughADirectorySwappedForALinkAfterItWasListed) {
  TempDir tmp;
  for (int g = 0; g < 8; ++g) WriteFile(tmp / ("S/d" + std::to_string(g) + "/a b"));
  WriteFile(tmp / "S/sub/a b");
  WriteFile(tmp / "S/sub/deep dir/c d");
  WriteFile(tmp / "outside/a b");
  WriteFile(tmp / "outside/deep dir/c d");
  const auto outside = ListTree(tmp / "outside");
  RecordingHost host(kCollidingRules);
  const RunResult result = RunOn(tmp / "S", host, Parallel(4, tmp / "log"), [&](std::vector<DirEntry>&) {
    std::filesystem::rename(tmp / "S/sub", tmp / "parked");
    std::filesystem::create_directory_symlink(tmp / "outside", tmp / "S/sub");
  });
  const std::string log = ReadFile(tmp / "log");
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(ListTree(tmp / "outside"), outside) << log;
  EXPECT_EQ(ListTree(tmp / "parked"), (std::set<std::string>{"a b", "deep dir/", "deep dir/c d"})) << log;
  EXPECT_TRUE(std::filesystem::exists(tmp / "S/d7/a_b")) << log;
  EXPECT_NE(log.find("*FEHLER: " + tmp / "S/sub" + " enthält eine falsche Pfadangabe.   (3)\r\n"), std::string::npos)
      << log;
}

// The whole entries of a protocol text, in order; a last one cut off by a
// full disk is left out.
std::vector<std::string> Entries(const std::string& text) {
  std::vector<std::string> entries;
  for (std::size_t at = text.find("Alt: "); at != std::string::npos;) {
    const std::size_t end = text.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    entries.push_back(text.substr(at, end - at));
    at = text.find("Alt: ", end);
  }
  return entries;
}

// Undoes the protocol text and reports what the undo met.
RunResult Undo(const std::string& protocolText, const std::string& path) {
  WriteFile(path, protocolText);
  RecordingHost host;
  return UndoRun(UndoOptions{path, false, {}}, host).Execute();
}

// The protocol's entries are written as the renames are made, so that a
// full disk hands back only what came after it in that order: the file and
// then the entries handed back undo every rename made.
TEST(ParallelRun, AFailedProtocolWriteLosesNoRenameAndUndoesAfterIt) {
  for (const rlim_t limit : {900, 6000}) {
    TwinTrees trees;
    MakeCollidingTree(trees.one, 12);
    MakeCollidingTree(trees.two, 12);
    RunOptions options = Parallel(1, trees.tmp / "one.log");
    options.changeDirs = false;  // one entry, one rename
    RecordingHost oneHost(kCollidingRules);
    RunOn(trees.one, oneHost, options);
    const std::vector<std::string> order = Entries(WithStart(ReadFile(trees.tmp / "one.log"), trees.one, trees.two));
    const auto before = ByInode(trees.two);

    RecordingHost host(kCollidingRules);
    RunResult result;
    options.jobs = 8;
    options.logFile = trees.tmp / "two.log";
    {
      const FileSizeLimit full(limit);
      result = RunOn(trees.two, host, options);
    }
    EXPECT_FALSE(result.completed) << limit;
    ASSERT_EQ(host.failures.size(), 1u) << limit;
    // What the file holds and what was handed back are entries of the
    // one-thread run, none twice.
    std::string log = ReadFile(trees.tmp / "two.log");
    const std::vector<std::string> written = Entries(log);
    const std::vector<std::string> handedBack = Entries(result.unwrittenProtocol);
    EXPECT_EQ(result.unwrittenEntries, static_cast<long long>(handedBack.size()));
    std::vector<std::string> all = written;
    all.insert(all.end(), handedBack.begin(), handedBack.end());
    const std::set<std::string> known(order.begin(), order.end());
    std::set<std::string> seen;
    for (const std::string& entry : all) {
      EXPECT_TRUE(known.contains(entry)) << limit << " unknown: " << entry;
      EXPECT_TRUE(seen.insert(entry).second) << limit << " twice: " << entry;
    }
    // Every rename made is among them, once.
    long long made = 0;
    for (const std::string& entry : all) made += entry.find("*FEHLER") == std::string::npos ? 1 : 0;
    long long renamed = 0;
    for (const auto& [inode, path] : ByInode(trees.two)) renamed += before.at(inode) != path ? 1 : 0;
    EXPECT_EQ(made, renamed) << limit;
    EXPECT_GT(renamed, 0) << limit;
    // An entry the full disk cut off is among those handed back.
    log.resize(log.rfind("\r\n\r\n") + 4);
    EXPECT_EQ(Undo(log + result.unwrittenProtocol, trees.tmp / "undo.log").errors, 0) << limit;
    EXPECT_EQ(ByInode(trees.two), before) << limit;
  }
}

TEST(ParallelRun, AStopEndsTheRunWithEveryRenameMadeOnRecord) {
  TempDir tmp(DeepTreeParent());
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 20; ++f) WriteFile(tmp / ("S/d" + std::to_string(d) + "/f " + std::to_string(f)));
  }
  const auto before = ByInode(tmp / "S");
  RecordingHost host({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
  int asked = 0;
  host.stop = [&] { return ++asked > 3; };
  const RunResult result = RunOn(tmp / "S", host, Parallel(4, tmp / "log"));
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.completed);
  long long renamed = 0;
  for (const auto& [inode, path] : ByInode(tmp / "S")) renamed += before.at(inode) != path ? 1 : 0;
  const std::string log = ReadFile(tmp / "log");
  EXPECT_EQ(static_cast<long long>(Entries(log).size()), renamed) << log;
  EXPECT_EQ(result.filesRenamed, renamed);
  EXPECT_LT(renamed, 800);
  EXPECT_TRUE(log.ends_with("Anzahl der Dateien die umbenannt wurden: " + std::to_string(renamed) +
                            "\r\n\r\nAnzahl Fehler: 0\r\n"))
      << log;
}

// Each thread starts a rename only once its last one is on record, so that
// a process killed at any moment leaves at most one rename per thread off
// record, and the protocol it leaves undoes all the others.
TEST(ParallelRun, AProcessKilledMidRunLeavesAtMostOneRenamePerThreadOffRecord) {
  constexpr int kJobs = 4;
  for (const int k : {20, 120}) {
    TempDir tmp(DeepTreeParent());
    const std::string s = tmp / "S";
    for (int d = 0; d < 20; ++d) {
      for (int f = 0; f < 12; ++f) WriteFile(s + "/d " + std::to_string(d) + "/f " + std::to_string(f));
    }
    // The names renamed so far, directories among them: each rename puts
    // one "_" into one name. The stop is asked by the thread that writes
    // the protocol, between results.
    const auto renamed = [&s] { return NamesWithUnderscore(s); };
    const int status = RunKilledAfter(s, {Row("Ja", "Ja", "<LEERZEICHEN>", "_")}, Parallel(kJobs, tmp / "log"), k);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << k << " " << status;
    const long long made = renamed();
    ASSERT_GE(made, k);
    ProtocolDocument protocol;
    ASSERT_EQ(protocol.Load(tmp / "log"), ProtocolStatus::kOk) << k;
    const auto onRecord = static_cast<long long>(protocol.entries().size());
    EXPECT_LE(onRecord, made) << k;
    EXPECT_LE(made - onRecord, kJobs) << k << ": renames made but not on record";
    RecordingHost host;
    const RunResult undo = UndoRun(UndoOptions{tmp / "log", false, {}}, host).Execute();
    EXPECT_EQ(undo.errors, 0) << k;
    EXPECT_EQ(undo.filesRenamed + undo.dirsRenamed, onRecord) << k;
    EXPECT_EQ(renamed(), made - onRecord) << k << ": only the renames off record stay";
  }
}

TEST(ParallelRun, OnASlowFileSystemFourThreadsGiveTheResultsOfOne) {
  if (access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
  TwinTrees trees;
  const std::string backing = trees.tmp / "backing";
  std::filesystem::create_directories(trees.two);
  MakeCollidingTree(trees.one, 6);
  MakeCollidingTree(backing, 6);
  {
    const FileDescriptor local(open(trees.two.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(AutomaticJobs(local.get()), 1) << "a local folder gets one thread";
  }
  LatencyMount mount(TALLWICK_LATENCY_FS, backing, trees.two, 200);
  ASSERT_TRUE(mount.Mounted()) << "latency_fs did not mount";
  const FileDescriptor fd(open(trees.two.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(AutomaticJobs(fd.get()), kNetworkJobs);

  RecordingHost oneHost(kCollidingRules);
  RecordingHost manyHost(kCollidingRules);
  const RunResult one = RunOn(trees.one, oneHost, Parallel(1, trees.tmp / "one.log"));
  const RunResult many = RunOn(trees.two, manyHost, Parallel(4, trees.tmp / "two.log"));
  ASSERT_TRUE(one.completed && many.completed);
  EXPECT_GT(many.filesRenamed, 12);
  EXPECT_EQ(WithStart(ReadFile(trees.tmp / "two.log"), trees.two, trees.one), ReadFile(trees.tmp / "one.log"));
  EXPECT_EQ(ListTree(trees.two), ListTree(trees.one));
}

// How many renames the made entries of a protocol stand for: a file entry one,
// a directory entry one for each level it changed. Independent of whether a
// directory path renamed at several levels is one entry or several.
long long RenamesOnRecord(const std::string& protocolPath) {
  ProtocolDocument protocol;
  if (protocol.Load(protocolPath) != ProtocolStatus::kOk) return -1;
  long long renames = 0;
  std::vector<std::string_view> from;
  std::vector<std::string_view> to;
  for (const ProtocolEntry& entry : protocol.entries()) {
    if (entry.failed) continue;
    SplitFields(entry.oldPath, '/', from);
    SplitFields(entry.newPath, '/', to);
    for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) renames += from[i] != to[i] ? 1 : 0;
  }
  return renames;
}

// "Foo Bar" holds only "Sub Dir", and "Foo_Bar" is taken: the record of
// "Sub Dir"'s files fails at "Foo Bar", so "Sub Dir" keeps its name and its
// files go on being renamed in it, while the record of "child" below it
// renames "Sub Dir" itself. Every entry must name the paths as they were
// when its rename was made, so that the protocol undoes in any order the
// renames were made in.
const std::vector<RuleRow> kBlankToUnderscore{Row("Ja", "Nein", "<LEERZEICHEN>", "_")};

void MakeStaleNameTree(const std::string& root) {
  WriteFile(root + "/Foo_Bar/taken");
  for (int n = 0; n < 300; ++n) WriteFile(root + "/Foo Bar/Sub Dir/f " + std::to_string(n));
  WriteFile(root + "/Foo Bar/Sub Dir/child/c 1");
}

// Runs options in a child whose standard output is the file out: the
// protocol of "--log -", in the order the renames were made. Gives the
// child's wait status.
int RunWithStandardOutput(const std::string& directory, const std::string& out, RunOptions options) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(3);
    RecordingHost host(kBlankToUnderscore);
    options.logToStandardOutput = true;
    const RunResult result = RunOn(directory, host, std::move(options));
    std::fflush(stdout);
    _exit(result.completed ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child ? status : -1;
}

TEST(ParallelRun, AProtocolInTheOrderTheRenamesWereMadeNamesThePathsOfThatMomentAndUndoesExactly) {
  enum class Protocol { kStandardOutput, kHardLinked, kKilledBeforeTheEnd };
  for (const Protocol kind : {Protocol::kStandardOutput, Protocol::kHardLinked, Protocol::kKilledBeforeTheEnd}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir tmp(DeepTreeParent());
    const std::string s = tmp / "S";
    MakeStaleNameTree(s);
    const auto before = ByInode(s);
    const std::string log = tmp / "run.log";
    RunOptions options = Parallel(4, log);
    options.lowerCase = false;
    if (kind == Protocol::kStandardOutput) {
      const int status = RunWithStandardOutput(s, log, options);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else if (kind == Protocol::kHardLinked) {
      // A protocol with a second name cannot be replaced by a new file in
      // record order: it keeps the order the renames were made in.
      WriteFile(log, "");
      ASSERT_EQ(link(log.c_str(), (tmp / "second name").c_str()), 0);
      RecordingHost host(kBlankToUnderscore);
      ASSERT_TRUE(RunOn(s, host, options).completed);
    } else {
      // Killed once every rename is made, before the protocol is put in
      // record order.
      const int status = RunKilledAfter(s, kBlankToUnderscore, options, 303);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    EXPECT_EQ(NamesWithUnderscore(s), 303) << "Sub Dir, child's and its own files were renamed";
    RecordingHost undoHost;
    const RunResult undo = UndoRun(UndoOptions{log, false, {}}, undoHost).Execute();
    EXPECT_EQ(undo.errors, 0) << ReadFile(log).substr(0, 4000);
    if (kind != Protocol::kKilledBeforeTheEnd) {
      EXPECT_EQ(ByInode(s), before);
    } else {
      // What was renamed in flight when the process was killed is not on
      // record, at most one rename per thread; everything else is back.
      const auto after = ByInode(s);
      long long moved = 0;
      for (const auto& [inode, path] : after) moved += before.at(inode) != path ? 1 : 0;
      EXPECT_LE(moved, 4);
    }
  }
}

// Directories that hold only directories: the first record below them
// renames several levels. Each level renamed is on record before its thread
// renames anything else.
TEST(ParallelRun, KilledOnATreeOfDirectoriesThatHoldOnlyDirectoriesAtMostOneRenamePerThreadIsOffRecord) {
  constexpr int kJobs = 4;
  for (const int k : {9, 40, 110}) {
    TempDir tmp(DeepTreeParent());
    const std::string s = tmp / "S";
    for (int d = 0; d < 30; ++d) {
      const std::string n = std::to_string(d);
      WriteFile(s + "/a " + n + "/b " + n + "/c " + n + "/d " + n + "/f");
      WriteFile(s + "/a " + n + "/b " + n + "/e " + n + "/f");
    }
    const int status = RunKilledAfter(s, {Row("Ja", "Ja", "<LEERZEICHEN>", "_")}, Parallel(kJobs, tmp / "log"), k);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << k << " " << status;
    const long long made = NamesWithUnderscore(s);
    const long long onRecord = RenamesOnRecord(tmp / "log");
    ASSERT_GE(onRecord, 0) << k;
    EXPECT_LE(onRecord, made) << k;
    EXPECT_LE(made - onRecord, kJobs) << k << ": renames made but not on record";
    RecordingHost host;
    EXPECT_EQ(UndoRun(UndoOptions{tmp / "log", false, {}}, host).Execute().errors, 0) << k;
    EXPECT_EQ(NamesWithUnderscore(s), made - onRecord) << k << ": only the renames off record stay";
  }
}

// Runs options on directory in a child that may hold no more than limit
// descriptors, soft and hard; gives the child's wait status.
int RunUnderDescriptorLimit(const std::string& directory, RunOptions options, rlim_t limit) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit lowered{limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) _exit(3);
    RecordingHost host(kBlankToUnderscore);
    _exit(RunOn(directory, host, std::move(options)).completed ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child ? status : -1;
}

// Few descriptors, many directories, a deep chain: several threads meet no
// failure that one thread does not meet, and give the same protocol.
TEST(ParallelRun, UnderALowDescriptorLimitSeveralThreadsMeetNoFailureOneThreadDoesNot) {
  TwinTrees trees;
  for (const std::string& root : {trees.one, trees.two}) {
    for (int d = 0; d < 2000; ++d)
      WriteFile(root + "/d " + std::to_string(d % 40) + "/e " + std::to_string(d) + "/f 1");
    ASSERT_TRUE(MakeDeepTree(root + "/deep", 400, "l v", "f 2", {1, 200, 400}));
  }
  constexpr rlim_t kLimit = 128;
  const int one = RunUnderDescriptorLimit(trees.one, Parallel(1, trees.tmp / "one.log"), kLimit);
  const int many = RunUnderDescriptorLimit(trees.two, Parallel(8, trees.tmp / "two.log"), kLimit);
  ASSERT_TRUE(WIFEXITED(one) && WEXITSTATUS(one) == 0) << one;
  ASSERT_TRUE(WIFEXITED(many) && WEXITSTATUS(many) == 0) << many;
  const std::string oneLog = ReadFile(trees.tmp / "one.log");
  EXPECT_TRUE(oneLog.ends_with("Anzahl Fehler: 0\r\n")) << oneLog.substr(0, 3000);
  EXPECT_EQ(WithStart(ReadFile(trees.tmp / "two.log"), trees.two, trees.one), oneLog);
}

// Even with a handful of descriptors beside those a process keeps open,
// 32 threads meet no failure: renames queued in many directories keep their
// directories known, not their descriptors open.
TEST(ParallelRun, WithAHandfulOfDescriptorsThirtyTwoThreadsMeetNoFailure) {
  TwinTrees trees;
  for (const std::string& root : {trees.one, trees.two}) {
    for (int d = 0; d < 600; ++d) WriteFile(root + "/d " + std::to_string(d % 30) + "/e " + std::to_string(d) + "/f 1");
  }
  rlim_t open = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) open += fd.exists() ? 1 : 0;
  for (const rlim_t spare : {rlim_t{6}, rlim_t{10}}) {
    SCOPED_TRACE(spare);
    const int one = RunUnderDescriptorLimit(trees.one, Parallel(1, trees.tmp / "one.log"), open + spare);
    const int many = RunUnderDescriptorLimit(trees.two, Parallel(32, trees.tmp / "two.log"), open + spare);
    ASSERT_TRUE(WIFEXITED(one) && WEXITSTATUS(one) == 0) << one;
    ASSERT_TRUE(WIFEXITED(many) && WEXITSTATUS(many) == 0) << many;
    const std::string oneLog = ReadFile(trees.tmp / "one.log");
    EXPECT_TRUE(oneLog.ends_with("Anzahl Fehler: 0\r\n")) << oneLog.substr(0, 3000);
    EXPECT_EQ(WithStart(ReadFile(trees.tmp / "two.log"), trees.two, trees.one), oneLog);
    // Back for the next limit.
    for (const std::string& log : {trees.tmp / "one.log", trees.tmp / "two.log"}) {
      RecordingHost host;
      UndoRun(UndoOptions{log, false, {}}, host).Execute();
    }
  }
}

// A stop ends the run after the renames in flight, directory renames queued
// in one directory among them.
TEST(ParallelRun, AStopLeavesQueuedDirectoryRenamesUndone) {
  if (access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
  constexpr int kJobs = 4;
  TempDir tmp;
  const std::string backing = tmp / "backing";
  for (int d = 0; d < 400; ++d) std::filesystem::create_directories(backing + "/d " + std::to_string(d));
  const std::string s = tmp / "S";
  std::filesystem::create_directories(s);
  LatencyMount mount(TALLWICK_LATENCY_FS, backing, s, 1000);
  ASSERT_TRUE(mount.Mounted()) << "latency_fs did not mount";
  RecordingHost host({Row("Ja", "Ja", "<LEERZEICHEN>", "_")});
  // Asked cheaply and often, as a signal handler's flag is: the stop comes
  // once a few entries are made.
  long long atStop = -1;
  host.stop = [&] {
    if (atStop < 0 && host.entries >= 5) atStop = NamesWithUnderscore(backing);
    return atStop >= 0;
  };
  const RunResult result = RunOn(s, host, Parallel(kJobs, tmp / "log"));
  EXPECT_TRUE(result.stopped);
  const long long made = NamesWithUnderscore(backing);
  EXPECT_LE(made - atStop, kJobs) << "renames made after the stop: " << made << " at " << atStop;
  EXPECT_EQ(RenamesOnRecord(tmp / "log"), made);
}

// A protocol on a pipe that closes is a failed write: the run stops, the
// entries not written are handed back, and the process is not killed.
TEST(ParallelRun, AProtocolOnAPipeThatClosesStopsTheRunAndHandsTheEntriesBack) {
  for (const int jobs : {1, 4}) {
    TempDir tmp;
    for (int d = 0; d < 200; ++d) WriteFile(tmp / ("S/d " + std::to_string(d) + "/f 1"));
    const pid_t child = fork();
    if (child == 0) {
      int pipeFds[2];
      if (pipe(pipeFds) != 0 || dup2(pipeFds[1], STDOUT_FILENO) < 0) _exit(3);
      close(pipeFds[1]);
      // The reader takes the header and goes, as "| head -3" does.
      std::thread reader([fd = pipeFds[0]] {
        char header[64];
        for (std::size_t got = 0; got < sizeof header;) {
          const ssize_t n = read(fd, header + got, sizeof header - got);
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        close(fd);
      });
      RecordingHost host(kBlankToUnderscore);
      RunOptions options = Parallel(jobs, {});
      options.logToStandardOutput = true;
      const RunResult result = RunOn(tmp / "S", host, options);
      reader.join();
      _exit(!result.completed && host.failures.size() == 1 && result.unwrittenEntries > 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << jobs << " " << status;
  }
}

// The undo with several threads: its protocol, put in order at the end,
// and the tree it leaves are those of one thread, for the protocol of a
// complete run, of a run with several threads that was killed, and of one
// cut short. The second tree is a copy of the first once the run is over.
TEST(ParallelUndo, OneAndSeveralThreadsUndoToTheSameProtocolAndTree) {
  enum class Source { kComplete, kKilled, kCutShort };
  for (const Source source : {Source::kComplete, Source::kKilled, Source::kCutShort}) {
    SCOPED_TRACE(static_cast<int>(source));
    TwinTrees trees;
    MakeCollidingTree(trees.one, 10);
    const auto before = ByInode(trees.one);
    if (source == Source::kKilled) {
      // Killed two thirds of the way, as a run of the same tree shows.
      MakeCollidingTree(trees.two, 10);
      RecordingHost host(kCollidingRules);
      RunOn(trees.two, host, Parallel(1, trees.tmp / "whole.log"));
      const long long k =
          NamesWithUnderscore(trees.one) + (NamesWithUnderscore(trees.two) - NamesWithUnderscore(trees.one)) * 2 / 3;
      std::filesystem::remove_all(trees.two);
      const int status = RunKilledAfter(trees.one, kCollidingRules, Parallel(4, trees.tmp / "run.log"), k);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
      RecordingHost host(kCollidingRules);
      ASSERT_TRUE(RunOn(trees.one, host, Parallel(1, trees.tmp / "run.log")).completed);
    }
    std::string protocol = ReadFile(trees.tmp / "run.log");
    if (source == Source::kCutShort) protocol.resize(protocol.size() * 2 / 3);
    std::filesystem::copy(trees.one, trees.two, std::filesystem::copy_options::recursive);
    WriteFile(trees.tmp / "one.log", protocol);
    WriteFile(trees.tmp / "two.log", WithStart(protocol, trees.one, trees.two));
    RecordingHost oneHost;
    RecordingHost manyHost;
    const RunResult one =
        UndoRun(UndoOptions{trees.tmp / "one.log", false, trees.tmp / "undo-one.log", 1}, oneHost).Execute();
    const RunResult many =
        UndoRun(UndoOptions{trees.tmp / "two.log", false, trees.tmp / "undo-two.log", 8}, manyHost).Execute();
    EXPECT_TRUE(one.completed && many.completed);
    EXPECT_GT(one.filesRenamed + one.dirsRenamed, 40);
    // A directory renamed off record takes the entries on record below it
    // along: those cannot be undone, with one thread or several alike.
    if (source != Source::kKilled) {
      EXPECT_EQ(one.errors, 0);
    }
    EXPECT_EQ(WithStart(ReadFile(trees.tmp / "undo-two.log"), trees.two, trees.one),
              ReadFile(trees.tmp / "undo-one.log"));
    EXPECT_EQ(std::tie(many.errors, many.filesRenamed, many.dirsRenamed),
              std::tie(one.errors, one.filesRenamed, one.dirsRenamed));
    EXPECT_EQ(ListTree(trees.two), ListTree(trees.one));
    // What is on record is back where it was; a cut leaves the renames
    // after it.
    long long moved = 0;
    for (const auto& [inode, path] : ByInode(trees.one)) moved += before.at(inode) != path ? 1 : 0;
    if (source == Source::kComplete) {
      EXPECT_EQ(moved, 0);
    } else if (source == Source::kCutShort) {
      EXPECT_GT(moved, 0);
    }
  }
}

// Killed while it renames back, an undo with several threads leaves at most
// one rename per thread off its record; undoing its protocol restores what
// it had restored.
TEST(ParallelUndo, AProcessKilledMidUndoLeavesAtMostOneRenamePerThreadOffRecord) {
  constexpr int kJobs = 4;
  for (const int k : {30, 150}) {
    TempDir tmp(DeepTreeParent());
    const std::string s = tmp / "S";
    // Many directories to work in at once, none of them renamed: a
    // directory renamed back in the instant before the kill would take the
    // entries on record below it along, and the count below would not say
    // what the threads did.
    for (int d = 0; d < 20; ++d) {
      for (int f = 0; f < 12; ++f) WriteFile(s + "/d" + std::to_string(d) + "/f " + std::to_string(f));
    }
    RecordingHost runHost({Row("Ja", "Ja", "<LEERZEICHEN>", "_")});
    ASSERT_TRUE(RunOn(s, runHost, Parallel(1, tmp / "run.log")).completed);
    const long long renamed = NamesWithUnderscore(s);
    const auto afterRun = ByInode(s);
    // Each rename back takes one "_" out of one name.
    const pid_t child = fork();
    if (child == 0) {
      RecordingHost host;
      host.stop = [&] {
        if (renamed - NamesWithUnderscore(s) >= k) raise(SIGKILL);
        return false;
      };
      UndoRun(UndoOptions{tmp / "run.log", false, tmp / "undo.log", kJobs}, host).Execute();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << k << " " << status;
    const long long undone = renamed - NamesWithUnderscore(s);
    const long long onRecord = RenamesOnRecord(tmp / "undo.log");
    EXPECT_LE(onRecord, undone) << k;
    EXPECT_LE(undone - onRecord, kJobs) << k << ": renames made but not on record";
    RecordingHost host;
    EXPECT_EQ(UndoRun(UndoOptions{tmp / "undo.log", false, {}, kJobs}, host).Execute().errors, 0) << k;
    long long moved = 0;
    for (const auto& [inode, path] : ByInode(s)) moved += afterRun.at(inode) != path ? 1 : 0;
    EXPECT_EQ(moved, undone - onRecord) << k << ": only the renames off record stay undone";
  }
}

// A stop that the threads of an undo hear before their renames ends it
// with the renames in flight at most, each on record; written over the
// protocol it undoes, the undo leaves that protocol as it was and hands its
// entries back, and the protocol then finishes the undo.
TEST(ParallelUndo, AStopHeardByTheThreadsEndsTheUndoWithWhatTheyRenamedOnRecord) {
  constexpr int kJobs = 4;
  TempDir tmp;
  const std::string s = tmp / "S";
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 12; ++f) WriteFile(s + "/d" + std::to_string(d) + "/f " + std::to_string(f));
  }
  RecordingHost runHost({Row("Ja", "Ja", "<LEERZEICHEN>", "_")});
  ASSERT_TRUE(RunOn(s, runHost, Parallel(1, tmp / "run.log")).completed);
  const std::string runLog = ReadFile(tmp / "run.log");
  const long long renamed = NamesWithUnderscore(s);
  long long undoneAtStop = -1;
  RecordingHost stopping;
  stopping.stop = [&] {
    const long long undone = renamed - NamesWithUnderscore(s);
    if (undone >= 60 && undoneAtStop < 0) undoneAtStop = undone;
    return undoneAtStop >= 0;
  };
  const RunResult stopped = UndoRun(UndoOptions{tmp / "run.log", false, tmp / "run.log", kJobs}, stopping).Execute();
  const long long undone = renamed - NamesWithUnderscore(s);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.completed);
  ASSERT_GE(undoneAtStop, 60);
  EXPECT_LE(undone - undoneAtStop, kJobs) << "renames after the stop";
  EXPECT_EQ(stopped.filesRenamed, undone);
  EXPECT_EQ(stopped.unwrittenEntries, undone);
  EXPECT_EQ(ReadFile(tmp / "run.log"), runLog);

  RecordingHost host;
  const RunResult rest = UndoRun(UndoOptions{tmp / "run.log", false, tmp / "run.log", kJobs}, host).Execute();
  EXPECT_TRUE(rest.completed);
  EXPECT_EQ(rest.errors, undone) << "the entries undone before the stop";
  EXPECT_EQ(NamesWithUnderscore(s), 0);
}

// On a slow share, the undo with several threads gives the tree and
// protocol of one.
TEST(ParallelUndo, OnASlowFileSystemFourThreadsUndoAsOne) {
  if (access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
  TwinTrees trees;
  const std::string backing = trees.tmp / "backing";
  std::filesystem::create_directories(trees.two);
  MakeCollidingTree(trees.one, 4);
  MakeCollidingTree(backing, 4);
  const auto before = ListTree(trees.one);
  LatencyMount mount(TALLWICK_LATENCY_FS, backing, trees.two, 200);
  ASSERT_TRUE(mount.Mounted()) << "latency_fs did not mount";
  RecordingHost oneRun(kCollidingRules);
  RecordingHost twoRun(kCollidingRules);
  ASSERT_TRUE(RunOn(trees.one, oneRun, Parallel(1, trees.tmp / "one.log")).completed);
  ASSERT_TRUE(RunOn(trees.two, twoRun, Parallel(4, trees.tmp / "two.log")).completed);
  RecordingHost oneHost;
  RecordingHost manyHost;
  const RunResult one =
      UndoRun(UndoOptions{trees.tmp / "one.log", false, trees.tmp / "undo-one.log", 1}, oneHost).Execute();
  const RunResult many =
      UndoRun(UndoOptions{trees.tmp / "two.log", false, trees.tmp / "undo-two.log", 4}, manyHost).Execute();
  EXPECT_EQ(many.errors, 0);
  EXPECT_GT(many.filesRenamed, 12);
  EXPECT_EQ(WithStart(ReadFile(trees.tmp / "undo-two.log"), trees.two, trees.one),
            ReadFile(trees.tmp / "undo-one.log"));
  EXPECT_EQ(ListTree(trees.two), before);
}

}  // namespace
}  // namespace tallwick
