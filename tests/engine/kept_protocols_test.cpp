// A protocol with renames made survives the next run, beside the new one.

#include "engine/kept_protocols.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/protocol.h"
#include "engine/undo_run.h"
#include "fixture.h"

namespace tallwick {
namespace {

using namespace testing;

// A protocol as a run writes it: one entry per rename made, and those not
// made.
std::string WriteProtocol(const std::string& path, int made, int failed = 0, bool testRun = false) {
  ProtocolFile protocol;
  EXPECT_EQ(protocol.Open(path, 0), 0);
  protocol.WriteHeader(testRun, 1, made + failed);
  for (int n = 0; n < made; ++n) protocol.WriteEntry(Entry{"/t/a" + std::to_string(n), "/t/b" + std::to_string(n)});
  for (int n = 0; n < failed; ++n) {
    protocol.WriteEntry(Entry{"/t/c" + std::to_string(n), "/t/d" + std::to_string(n), 5, EEXIST, "/t/c"});
  }
  protocol.WriteSummary(0, made, failed);
  protocol.Close();
  return ReadFile(path);
}

TEST(KeptProtocols, TwoRunsKeepTheFirstProtocolAndBothUndoBackToTheStart) {
  TempDir tmp;
  const std::string s = tmp / "S";
  WriteFile(s + "/a b", "a");
  WriteFile(s + "/c-d", "c");
  const std::set<std::string> original = ListTree(s);
  const std::string log = tmp / "run.log";
  RunOptions options;
  options.logFile = log;
  RecordingHost blanks({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
  ASSERT_EQ(RunOn(s, blanks, options).filesRenamed, 1);
  const std::string first = ReadFile(log);
  RecordingHost dashes({Row("Ja", "Nein", "-", "_")});
  ASSERT_EQ(RunOn(s, dashes, options).filesRenamed, 1);
  EXPECT_EQ(ListTree(s), (std::set<std::string>{"a_b", "c_d"}));
  EXPECT_EQ(ReadFile(log + ".1"), first);
  EXPECT_NE(ReadFile(log).find("Neu: " + s + "/c_d"), std::string::npos);

  const std::vector<ProtocolOnDisk> there = ProtocolsAt(log);
  ASSERT_EQ(there.size(), 2u);
  EXPECT_EQ(there[0].path, log);
  EXPECT_EQ(there[1].path, log + ".1");
  EXPECT_EQ(there[1].kept, 1);
  EXPECT_EQ(there[1].totals.filesRenamed, 1);
  EXPECT_FALSE(there[1].totals.cutShort);

  // Newest first: each undo puts its own protocol at the path, the one it
  // undoes (and the older ones) moving up by one.
  for (const std::string& protocol : {log, log + ".2"}) {
    RecordingHost host;
    UndoRun undo(UndoOptions{protocol, false, log}, host);
    ASSERT_EQ(undo.Execute().errors, 0) << protocol;
  }
  EXPECT_EQ(ListTree(s), original);
  EXPECT_EQ(ProtocolsAt(log).size(), 4u);
  EXPECT_EQ(ReadFile(log + ".3"), first);
}

TEST(KeptProtocols, OlderOnesMoveUpToTheLastPlaceAndAGapStopsThem) {
  TempDir tmp;
  const std::string log = tmp / "log";
  std::vector<std::string> written;
  for (int run = 1; run <= kKeptProtocols + 2; ++run) written.push_back(WriteProtocol(log, run));
  // Newest at the path, then one per place; the two oldest are gone.
  for (int k = 0; k <= kKeptProtocols; ++k) {
    EXPECT_EQ(ReadFile(KeptName(log, k)), written[written.size() - 1 - static_cast<std::size_t>(k)]) << k;
  }
  EXPECT_FALSE(std::filesystem::exists(KeptName(log, kKeptProtocols + 1)));

  // With NAME.2 gone, NAME.3 and above stay where they are.
  std::filesystem::remove(KeptName(log, 2));
  const std::string third = ReadFile(KeptName(log, 3));
  const std::string newest = ReadFile(log);
  const std::string kept = ReadFile(KeptName(log, 1));
  WriteProtocol(log, 9);
  EXPECT_EQ(ReadFile(KeptName(log, 1)), newest);
  EXPECT_EQ(ReadFile(KeptName(log, 2)), kept);
  EXPECT_EQ(ReadFile(KeptName(log, 3)), third);
}

TEST(KeptProtocols, WhatUndoesNothingIsWrittenOverAsBefore) {
  const struct {
    const char* what;
    int made;
    int failed;
    bool testRun;
    const char* text;  // instead of a protocol
  } cases[] = {
      {"a test run's", 3, 0, true, nullptr},
      {"no rename made", 0, 2, false, nullptr},
      {"no protocol", 0, 0, false, "Einkaufsliste\r\n"},
      {"cut short before its first rename", 0, 0, false, "Anzahl der getesteten Verzeichnisse = 1\r\n"},
  };
  TempDir fresh;
  const std::string alone = WriteProtocol(fresh / "log", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string log = tmp / "log";
    if (c.text != nullptr) {
      WriteFile(log, c.text);
    } else {
      WriteProtocol(log, c.made, c.failed, c.testRun);
    }
    // Nothing of the longer file before is left behind the new protocol.
    EXPECT_EQ(WriteProtocol(log, 1), alone);
    EXPECT_EQ(ListTree(tmp.path()), std::set<std::string>{"log"});
  }
  // Cut short after a rename, the protocol is the way back of a killed
  // run: kept.
  TempDir tmp;
  const std::string log = tmp / "log";
  const std::string whole = WriteProtocol(log, 2);
  const std::string cut = whole.substr(0, whole.find("\r\nAnzahl der Verzeichnisse"));
  WriteFile(log, cut);
  WriteProtocol(log, 1);
  EXPECT_EQ(ReadFile(log + ".1"), cut);
  const ProtocolOnDisk kept = ProtocolsAt(log).back();
  EXPECT_TRUE(kept.totals.cutShort);
  EXPECT_EQ(kept.totals.filesRenamed, 2);
}

// A directory path that fails at a lower level keeps its upper levels
// renamed, yet the run does not count it: a protocol whose summary shows no
// rename may still be the only way back of one.
TEST(KeptProtocols, UpperLevelsRenamedOfAPathThatFailedAreKept) {
  TempDir tmp;
  const std::string s = tmp / "S";
  WriteFile(s + "/a b/c d/f", "f");
  std::filesystem::create_directories(s + "/a b/c_d");
  const std::set<std::string> original = ListTree(s);
  const std::string log = tmp / "log";
  RunOptions options;
  options.logFile = log;
  for (int run = 0; run < 2; ++run) {
    RecordingHost host({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
    EXPECT_EQ(RunOn(s, host, options).errors, 1);
  }
  const std::vector<ProtocolOnDisk> there = ProtocolsAt(log);
  ASSERT_EQ(there.size(), 2u) << "the first run's protocol is written over";
  EXPECT_EQ(there[1].totals.dirsRenamed, 0);
  RecordingHost host;
  UndoRun undo(UndoOptions{log + ".1", false, ""}, host);
  EXPECT_EQ(undo.Execute().errors, 0);
  EXPECT_EQ(ListTree(s), original);
}

// A protocol its owner may write but not read (a log the run may only
// append to): what it holds cannot be looked at, but it is still the way
// back of the run that wrote it, so the next run with that protocol keeps it
// or is refused; it never writes over it.
TEST(KeptProtocols, AProtocolThatMayOnlyBeWrittenIsNotWrittenOver) {
  TempDir tmp;
  WriteFile(tmp / "S/a b", "a");
  const std::string log = tmp / "log";
  const std::string first = WriteProtocol(log, 2);
  // Permissions do not stop root: the run goes to a child without privileges.
  constexpr uid_t kNobody = 65534;
  if (geteuid() == 0) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path())) {
      ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chown(tmp.path().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(log.c_str(), 0200), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(99);
    RecordingHost host({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
    RunOptions options;
    options.logFile = log;
    RunOn(tmp / "S", host, options);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot drop privileges here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  chmod(log.c_str(), 0600);
  if (std::filesystem::exists(KeptName(log, 1))) {
    chmod(KeptName(log, 1).c_str(), 0600);
    EXPECT_EQ(ReadFile(KeptName(log, 1)), first);
  } else {
    EXPECT_EQ(ReadFile(log), first) << "the first run's protocol is gone";
  }
}

TEST(KeptProtocols, AnOldestOneThatCannotBeReadIsNamedAsSuchAndStays) {
  TempDir tmp;
  WriteFile(tmp / "S/a b", "a");
  const std::string log = tmp / "log";
  const std::string before = WriteProtocol(log, 1);
  for (int k = 1; k <= kKeptProtocols; ++k) WriteProtocol(KeptName(log, k), 1);
  const std::string oldest = ReadFile(KeptName(log, kKeptProtocols));
  // Permissions do not stop root: the run goes to a child without privileges.
  constexpr uid_t kNobody = 65534;
  if (geteuid() == 0) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path())) {
      ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chown(tmp.path().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(KeptName(log, kKeptProtocols).c_str(), 0), 0);
  const std::set<std::string> planted = ListTree(tmp.path());
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeEnds[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(99);
    RecordingHost host({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
    RunOptions options;
    options.logFile = log;
    const RunResult result = RunOn(tmp / "S", host, options);
    const std::string said = host.refusals.empty() ? std::string() : host.refusals[0];
    if (write(pipeEnds[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) _exit(98);
    _exit(result.refused ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot drop privileges here";
  chmod(KeptName(log, kKeptProtocols).c_str(), 0600);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run was not refused";
  // Why it cannot be looked at, not that it is none.
  EXPECT_NE(said.find("Zugriff auf " + KeptName(log, kKeptProtocols) + " wurde verweigert."), std::string::npos)
      << said;
  EXPECT_EQ(said.find("kein Protokoll"), std::string::npos) << said;
  EXPECT_EQ(ListTree(tmp.path()), planted);
  EXPECT_EQ(ReadFile(log), before);
  EXPECT_EQ(ReadFile(KeptName(log, kKeptProtocols)), oldest);
}

TEST(KeptProtocols, ANonFileInTheWayRefusesTheRunBeforeAnythingIsTouched) {
  TempDir tmp;
  WriteFile(tmp / "S/a b", "a");
  const std::string log = tmp / "log";
  const std::string mine = tmp / "mine.txt";
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link", [&] { ASSERT_EQ(symlink(mine.c_str(), KeptName(log, 1).c_str()), 0); }},
      {"a directory", [&] { std::filesystem::create_directory(KeptName(log, 1)); }},
      {"a file of the user's in the last place",
       [&] {
         for (int k = 1; k < kKeptProtocols; ++k) WriteProtocol(KeptName(log, k), 1);
         WriteFile(KeptName(log, kKeptProtocols), "mine");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(mine, "mine");
    const std::string before = WriteProtocol(log, 1);
    c.plant();
    const std::set<std::string> planted = ListTree(tmp.path());
    for (const bool testRun : {false, true}) {
      RecordingHost host({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
      RunOptions options;
      options.logFile = log;
      options.testRun = testRun;
      const RunResult result = RunOn(tmp / "S", host, options);
      EXPECT_TRUE(result.refused);
      ASSERT_EQ(host.refusals.size(), 1u);
      EXPECT_TRUE(host.refusals[0].starts_with("Die Protokolldatei " + log + " kann nicht geöffnet werden:\nSie hält "))
          << host.refusals[0];
      EXPECT_EQ(ListTree(tmp.path()), planted);
      EXPECT_EQ(ReadFile(log), before);
      EXPECT_EQ(ReadFile(mine), "mine");
    }
    // The undo over its own protocol is refused as well, before it renames
    // anything back.
    RecordingHost host;
    UndoRun undo(UndoOptions{log, false, log}, host);
    EXPECT_TRUE(undo.Execute().refused);
    EXPECT_EQ(ReadFile(log), before);
    EXPECT_EQ(ListTree(tmp.path()), planted);
    for (int k = 0; k <= kKeptProtocols; ++k) std::filesystem::remove_all(KeptName(log, k));
  }
}

}  // namespace
}  // namespace tallwick
