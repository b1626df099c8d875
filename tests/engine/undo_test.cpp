#include "engine/undo_run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "engine/protocol_reader.h"
#include "fixture.h"
#include "support/exfat_mount.h"
#include "support/latency_mount.h"

namespace tallwick {
namespace {

using namespace testing;

// Every entry below root with the content of each file; directories end
// in "/" and have none.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const std::string& entry : ListTree(root)) {
    tree[entry] = entry.ends_with('/') ? std::string() : ReadFile(root + "/" + entry);
  }
  return tree;
}

// A real run over dir that turns blanks into underscores, with its protocol
// at log.
RunResult BlanksToUnderscores(const std::string& dir, const std::string& log) {
  RunOptions options;
  options.logFile = log;
  RecordingHost host({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
  return RunOn(dir, host, options);
}

RunResult Undo(const std::string& protocol, const std::string& log, RecordingHost& host, bool testRun = false) {
  UndoRun undo(UndoOptions{protocol, testRun, log}, host);
  return undo.Execute();
}

std::string Protocol(std::string_view body) {
  return "Anzahl der getesteten Verzeichnisse = 1\r\nAnzahl der getesteten Dateien = 1\r\n\r\n\r\n" +
         std::string(body) +
         "\r\nAnzahl der Verzeichnisse die umbenannt wurden: 0\r\nAnzahl der Dateien die umbenannt wurden: 1\r\n"
         "\r\nAnzahl Fehler: 0\r\n";
}

TEST(UnescapeProtocolPath, ReadsBackWhatTheProtocolWritesAndNothingElse) {
  for (const std::string name : {"", "plain/a b.txt", "\\", "a\\nb", "x\r\nAlt: y", "\\\\r\n\\", "ä\xff\t"}) {
    EXPECT_EQ(UnescapeProtocolPath(EscapeProtocolPath(name)), name) << name;
  }
  for (const std::string escaped : {"a\\", "a\\x", "a\\N", "bare\nLF", "bare\rCR"}) {
    EXPECT_EQ(UnescapeProtocolPath(escaped), std::nullopt) << escaped;
  }
}

TEST(ProtocolDocument, ReadsEntriesAndTellsWhatIsNoProtocol) {
  struct Case {
    const char* what;
    std::string text;
    ProtocolStatus status;
    long long badLine;
    std::size_t entries;
    bool cutShort = false;
  };
  const std::string entry = "Alt: /s/a b\r\nNeu: /s/a_b\r\n\r\n";
  const std::string failed =
      "Alt: /s/c d\r\nNeu: /s/c_d\r\n*FEHLER: Zugriff auf /s/c d wurde verweigert.   (5)\r\n\r\n";
  const std::string standalone = "*FEHLER: Zugriff auf /s/geheim wurde verweigert.   (5)\r\n\r\n";
  const Case cases[] = {
      {"entries, error lines, lone error lines", Protocol(entry + standalone + failed), ProtocolStatus::kOk, 0, 2},
      {"lone line feeds", Protocol("Alt: /s/x\nNeu: /s/y\n\n"), ProtocolStatus::kOk, 0, 1},
      {"test run", "*****   Testlauf   *****\r\n\r\n" + Protocol(entry), ProtocolStatus::kTestRun, 0, 1},
      {"empty file", "", ProtocolStatus::kNotAProtocol, 0, 0},
      {"cut off in the header", Protocol(entry).substr(0, 50), ProtocolStatus::kNotAProtocol, 0, 0},
      // Cut short, a protocol keeps its complete entries; one cut in two is
      // dropped, whichever line was cut.
      {"cut off before the summary", Protocol(entry + failed).substr(0, 189), ProtocolStatus::kOk, 0, 2, true},
      {"cut off inside an error line", Protocol(entry + failed).substr(0, 153), ProtocolStatus::kOk, 0, 1, true},
      {"cut off after an entry's paths", Protocol(entry + entry).substr(0, 134), ProtocolStatus::kOk, 0, 1, true},
      {"cut off inside a path", Protocol(entry + entry).substr(0, 116), ProtocolStatus::kOk, 0, 1, true},
      // A summary begun follows the last entry: nothing is missing.
      {"cut off inside the summary", Protocol(entry).substr(0, 170), ProtocolStatus::kOk, 0, 1, false},
      {"no header", entry, ProtocolStatus::kNotAProtocol, 1, 0},
      {"Alt without Neu", Protocol("Alt: /s/x\r\n\r\n"), ProtocolStatus::kNotAProtocol, 6, 0},
      {"a stray line", Protocol(entry + "hallo\r\n"), ProtocolStatus::kNotAProtocol, 8, 0},
      {"a bare CR inside a path", Protocol("Alt: /s/x\ry\r\nNeu: /s/z\r\n\r\n"), ProtocolStatus::kNotAProtocol, 5, 0},
      {"a broken escape", Protocol("Alt: /s/x\\y\r\nNeu: /s/z\r\n\r\n"), ProtocolStatus::kNotAProtocol, 5, 0},
      {"text after the summary", Protocol(entry) + "mehr\r\n", ProtocolStatus::kNotAProtocol, 13, 0},
  };
  for (const Case& c : cases) {
    ProtocolDocument document;
    EXPECT_EQ(document.Parse(c.text), c.status) << c.what;
    EXPECT_EQ(document.badLine(), c.badLine) << c.what;
    EXPECT_EQ(document.entries().size(), c.entries) << c.what;
    EXPECT_EQ(document.cutShort(), c.cutShort) << c.what;
  }
  ProtocolDocument document;
  ASSERT_EQ(document.Parse(Protocol("Alt: /s/q\\\\r\\n\r\nNeu: /s/Q\\\\r\\n\r\n" + failed)), ProtocolStatus::kOk);
  EXPECT_EQ(document.entries()[0].oldPath, "/s/q\\r\n");
  EXPECT_EQ(document.entries()[0].newPath, "/s/Q\\r\n");
  EXPECT_FALSE(document.entries()[0].failed);
  EXPECT_TRUE(document.entries()[1].failed);
  EXPECT_EQ(document.entries()[1].errorCause, 5);
  EXPECT_EQ(document.ErrorMessage(1), "Zugriff auf /s/c d wurde verweigert.");
  EXPECT_EQ(document.ErrorMessage(0), "");
}

// Run, undo and undo of the undo on a tree with nested renamed directories,
// case changes, a name holding a line feed, a file whose new name was
// taken and a directory path whose second level could not be renamed
// after its first was.
TEST(UndoRun, RunUndoAndUndoOfTheUndoRestoreTheTreesExactly) {
  TempDir tmp;
  const std::string s = tmp / "S";
  WriteFile(s + "/Alt Neu/Tief Drin/c d.TXT", "1");
  WriteFile(s + "/Alt Neu/a b.txt", "2");
  WriteFile(s + "/Alt Neu/a_b.txt", "3");
  WriteFile(s + "/x\ny Z", "4");
  WriteFile(s + "/A B/Q/f.txt", "5");
  WriteFile(s + "/Keep/k", "6");
  const auto original = Snapshot(s);
  RunOptions options;
  options.lowerCase = true;
  options.logFile = tmp / "run.log";
  // Q grows past the longest name a directory can hold.
  RecordingHost runHost({Row("Ja", "Nein", "<LEERZEICHEN>", "_"), Row("Ja", "Ja", "Q", std::string(300, 'x'))});
  const RunResult run = RunOn(s, runHost, options);
  ASSERT_EQ(run.errors, 2);
  const auto renamed = Snapshot(s);
  ASSERT_TRUE(renamed.contains("a_b/Q/f.txt"));
  ASSERT_TRUE(renamed.contains("x\ny_z"));

  RecordingHost host;
  const RunResult test = Undo(tmp / "run.log", tmp / "test.log", host, true);
  EXPECT_EQ(Snapshot(s), renamed);
  EXPECT_EQ(test.errors, 0);

  const RunResult undo = Undo(tmp / "run.log", tmp / "undo.log", host);
  EXPECT_EQ(Snapshot(s), original);
  EXPECT_EQ(undo.errors, 0);
  EXPECT_EQ(undo.dirsRenamed, test.dirsRenamed);
  EXPECT_EQ(undo.filesRenamed, test.filesRenamed);
  EXPECT_EQ(undo.filesRenamed, run.filesRenamed);
  EXPECT_EQ(host.texts[1020], "Fertig ohne Fehler");

  const RunResult redo = Undo(tmp / "undo.log", tmp / "redo.log", host);
  EXPECT_EQ(Snapshot(s), renamed);
  EXPECT_EQ(redo.errors, 0);
  EXPECT_EQ(redo.filesRenamed, run.filesRenamed);
}

TEST(UndoRun, FailuresAreLoggedWithTheirCauseAndTheRestIsRestored) {
  TempDir tmp;
  const std::string s = tmp / "S";
  WriteFile(s + "/a b", "a");
  WriteFile(s + "/c d", "c");
  WriteFile(s + "/e f", "e");
  WriteFile(s + "/G H/i j", "i");
  ASSERT_EQ(BlanksToUnderscores(s, tmp / "run.log").errors, 0);

  std::filesystem::rename(s + "/c_d", tmp / "moved");
  WriteFile(s + "/e f", "intruder");
  std::filesystem::create_directory(s + "/G H");
  RecordingHost host;
  const RunResult undo = Undo(tmp / "run.log", tmp / "undo.log", host);
  EXPECT_EQ(undo.errors, 3);
  EXPECT_EQ(Snapshot(s),
            (std::map<std::string, std::string>{
                {"a b", "a"}, {"e f", "intruder"}, {"e_f", "e"}, {"G H/", ""}, {"G_H/", ""}, {"G_H/i j", "i"}}));
  EXPECT_EQ(host.texts[1020], "Fertig mit Fehler (Anzahl=3)");
  const std::string log = ReadFile(tmp / "undo.log");
  EXPECT_NE(
      log.find("Alt: " + s + "/c_d\r\nNeu: " + s + "/c d\r\n*FEHLER: " + s + "/c_d wurde nicht gefunden.   (2)\r\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("Alt: " + s + "/e_f\r\nNeu: " + s + "/e f\r\n*FEHLER: Zugriff auf " + s +
                     "/e_f wurde verweigert.   (5)\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Alt: " + s + "/G_H/\r\nNeu: " + s + "/G H/\r\n*FEHLER: Zugriff auf " + s +
                     "/G_H wurde verweigert.   (5)\r\n"),
            std::string::npos)
      << log;
  // Undoing the undo renames back only what it did.
  std::filesystem::remove(s + "/e f");
  std::filesystem::remove(s + "/G H");
  Undo(tmp / "undo.log", tmp / "redo.log", host);
  EXPECT_EQ(ListTree(s), (std::set<std::string>{"a_b", "e_f", "G_H/", "G_H/i_j"}));
}

TEST(UndoRun, ADirectoryUndoneLevelByLevelKeepsWhatItRestoredBeforeAnUpperLevelFailed) {
  TempDir tmp;
  const std::string s = tmp / "S";
  WriteFile(s + "/A B/C D/f", "f");
  WriteFile(s + "/top", "t");
  ASSERT_EQ(BlanksToUnderscores(s, tmp / "run.log").errors, 0);
  ASSERT_EQ(ListTree(s), (std::set<std::string>{"A_B/", "A_B/C_D/", "A_B/C_D/f", "top"}));

  std::filesystem::create_directory(s + "/A B");  // the top level's old name is taken again
  RecordingHost host;
  EXPECT_EQ(Undo(tmp / "run.log", tmp / "undo.log", host).errors, 1);
  EXPECT_EQ(ListTree(s), (std::set<std::string>{"A B/", "A_B/", "A_B/C D/", "A_B/C D/f", "top"}));

  EXPECT_EQ(Undo(tmp / "undo.log", tmp / "redo.log", host).errors, 0);
  EXPECT_EQ(ListTree(s), (std::set<std::string>{"A B/", "A_B/", "A_B/C_D/", "A_B/C_D/f", "top"}));
}

// The window writes the undo's protocol over the one it undoes. An undo
// that ends early must leave that protocol as it was: it is the only record
// of the renames not yet undone.
TEST(UndoRun, AnUndoWritingOverItsOwnProtocolReplacesItOnlyOnceComplete) {
  TempDir tmp;
  const std::string s = tmp / "S";
  WriteFile(s + "/a b", "a");
  WriteFile(s + "/c d", "c");
  WriteFile(s + "/e f", "e");
  RunOptions options;
  options.logFile = tmp / "run.log";
  RecordingHost runHost({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
  ASSERT_EQ(RunOn(s, runHost, options).errors, 0);
  const std::string runLog = ReadFile(tmp / "run.log");
  ProtocolDocument run;
  ASSERT_EQ(run.Load(tmp / "run.log"), ProtocolStatus::kOk);
  ASSERT_EQ(run.entries().size(), 3u);
  const std::string newest(run.entries().back().newPath);
  const std::string restored(run.entries().back().oldPath);

  RecordingHost stopping;
  int asked = 0;
  stopping.stop = [&asked] { return ++asked > 1; };  // after the first entry
  const RunResult stopped = Undo(tmp / "run.log", tmp / "run.log", stopping);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(ReadFile(tmp / "run.log"), runLog);
  EXPECT_EQ(stopped.unwrittenEntries, 1);
  EXPECT_EQ(stopped.unwrittenProtocol, "Alt: " + newest + "\r\nNeu: " + restored + "\r\n\r\n");
  EXPECT_TRUE(std::filesystem::exists(restored));
  EXPECT_EQ(ListTree(s).size(), 3u);

  // The same protocol finishes the undo; the entry already undone fails.
  RecordingHost host;
  const RunResult rest = Undo(tmp / "run.log", tmp / "run.log", host);
  EXPECT_EQ(rest.errors, 1);
  EXPECT_EQ(rest.unwrittenEntries, 0);
  EXPECT_EQ(ListTree(s), (std::set<std::string>{"a b", "c d", "e f"}));
  // The protocol undone is kept beside the undo's.
  EXPECT_EQ(ListTree(tmp.path()), (std::set<std::string>{"S/", "S/a b", "S/c d", "S/e f", "run.log", "run.log.1"}));
  EXPECT_EQ(ReadFile(tmp / "run.log.1"), runLog);
  ProtocolDocument undoLog;
  ASSERT_EQ(undoLog.Load(tmp / "run.log"), ProtocolStatus::kOk);
  EXPECT_EQ(undoLog.entries().size(), 3u);

  // A test run never takes the place of the protocol it reads.
  const std::string undoText = ReadFile(tmp / "run.log");
  Undo(tmp / "run.log", tmp / "run.log", host, true);
  EXPECT_EQ(ReadFile(tmp / "run.log"), undoText);
}

TEST(UndoRun, NeverFollowsALinkPutInPlaceOfADirectory) {
  TempDir tmp;
  const std::string s = tmp / "S";
  WriteFile(s + "/d/a b", "mine");
  WriteFile(s + "/x y", "x");
  ASSERT_EQ(BlanksToUnderscores(s, tmp / "run.log").errors, 0);

  WriteFile(tmp / "outside/a_b", "theirs");
  std::filesystem::rename(s + "/d", s + "/d2");
  std::filesystem::create_directory_symlink(tmp / "outside", s + "/d");
  RecordingHost host;
  EXPECT_EQ(Undo(tmp / "run.log", tmp / "undo.log", host).errors, 1);
  EXPECT_EQ(ListTree(tmp / "outside"), (std::set<std::string>{"a_b"}));
  EXPECT_EQ(ListTree(s), (std::set<std::string>{"d", "d2/", "d2/a_b", "x y"}));
  EXPECT_NE(ReadFile(tmp / "undo.log").find("falsche Pfadangabe.   (3)"), std::string::npos);
}

TEST(UndoRun, RefusesLevelsThatWouldLeaveTheTreeInAHandWrittenProtocol) {
  TempDir tmp;
  const std::string s = tmp / "S";
  WriteFile(s + "/sub/b", "b");
  WriteFile(tmp / "victim", "v");
  std::string body;
  for (const std::string& bad : {s + "/sub/../../victim", s + "/./b", s + "/sub//b", s + "/sub/.."}) {
    body += "Alt: " + s + "/sub/new\r\nNeu: " + bad + "\r\n\r\n";
  }
  body += "Alt: " + s + "/other/b\r\nNeu: " + s + "/sub/b\r\n\r\n";  // a move to another directory
  body += "Alt: " + s + "/sub/..\r\nNeu: " + s + "/sub/b\r\n\r\n";
  WriteFile(tmp / "crafted.log", Protocol(body));
  RecordingHost host;
  const RunResult result = Undo(tmp / "crafted.log", {}, host);
  EXPECT_TRUE(result.refused);
  ASSERT_EQ(host.refusals.size(), 1u);
  EXPECT_NE(host.refusals[0].find(": Zeile 6 nennt einen relativen Pfad"), std::string::npos) << host.refusals[0];
  EXPECT_EQ(ListTree(tmp.path()), (std::set<std::string>{"S/", "S/sub/", "S/sub/b", "crafted.log", "victim"}));
}

// A stop is heard while the undo goes through entries it fails without a
// rename, with one thread or several alike.
TEST(UndoRun, AStopIsHeardAmongEntriesThatFailWithoutARename) {
  for (const int jobs : {1, 4}) {
    TempDir tmp;
    const std::string s = tmp / "S";
    WriteFile(s + "/sub/b", "b");
    std::string body;
    for (int i = 0; i < 50; ++i) {
      body += "Alt: " + s + "/other/b" + std::to_string(i) + "\r\nNeu: " + s + "/sub/b\r\n\r\n";  // moves
    }
    WriteFile(tmp / "moves.log", Protocol(body));
    RecordingHost host;
    int asked = 0;
    host.stop = [&asked] { return ++asked > 5; };
    const RunResult result = UndoRun(UndoOptions{tmp / "moves.log", false, tmp / "undo.log", jobs}, host).Execute();
    EXPECT_TRUE(result.stopped) << jobs;
    EXPECT_LT(result.errors, 50) << jobs;
  }
}

// What no run writes is refused whole; what a run wrote but the tree no
// longer fits fails entry by entry. Either way nothing outside the run's
// tree is touched.
TEST(UndoRun, CraftedProtocolsAndChangedTreesNeverReachADecoy) {
  struct Case {
    const char* what;
    std::function<void(const std::string& s, const std::string& decoy, std::string& log)> craft;
    bool refused;
  };
  const auto replaceAll = [](std::string& log, const std::string& from, const std::string& to) {
    for (std::size_t at = log.find(from); at != std::string::npos; at = log.find(from, at + to.size())) {
      log.replace(at, from.size(), to);
    }
  };
  const Case cases[] = {
      {"a relative path",
       [&](const std::string& s, const std::string&, std::string& log) {
         replaceAll(log, "Neu: " + s, "Neu: " + s.substr(1));
       },
       true},
      {"a NUL byte",
       [&](const std::string& s, const std::string&, std::string& log) {
         replaceAll(log, "Alt: " + s + "/a b", "Alt: " + s + std::string("/a\0b", 4));
       },
       true},
      {"a level \"..\"",
       [&](const std::string& s, const std::string&, std::string& log) {
         replaceAll(log, "Neu: " + s + "/", "Neu: " + s + "/../decoy/");
       },
       true},
      {"a link above the shared folder",
       [](const std::string& s, const std::string& decoy, std::string&) {
         std::filesystem::rename(s, s + "2");
         std::filesystem::create_directory_symlink(decoy, s);
       },
       false},
      {"a file where a directory was",
       [](const std::string& s, const std::string&, std::string&) {
         std::filesystem::rename(s + "/D_E", s + "/moved");
         WriteFile(s + "/D_E", "file");
       },
       false},
      {"a directory where a file was",
       [](const std::string& s, const std::string&, std::string&) {
         std::filesystem::rename(s + "/a_b", s + "/moved");
         std::filesystem::create_directory(s + "/a_b");
       },
       false},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string s = tmp / "S";
    const std::string decoy = tmp / "decoy";
    WriteFile(s + "/a b", "a");
    WriteFile(s + "/D E/f g", "f");
    ASSERT_EQ(BlanksToUnderscores(s, tmp / "run.log").errors, 0);
    // The decoy holds what the protocol names, as the run left it.
    WriteFile(decoy + "/a_b", "decoy");
    WriteFile(decoy + "/D_E/f_g", "decoy");
    const auto decoyBefore = Snapshot(decoy);
    std::string log = ReadFile(tmp / "run.log");
    c.craft(s, decoy, log);
    WriteFile(tmp / "crafted.log", log);
    const auto before = Snapshot(tmp.path());
    RecordingHost host;
    const RunResult result = Undo(tmp / "crafted.log", tmp / "undo.log", host);
    EXPECT_EQ(Snapshot(decoy), decoyBefore) << c.what;
    EXPECT_EQ(result.refused, c.refused) << c.what;
    if (c.refused) {
      ASSERT_EQ(host.refusals.size(), 1u) << c.what;
      EXPECT_NE(host.refusals[0].find(tmp / "crafted.log" + " ist kein Protokoll, wie Tallwick es schreibt: Zeile "),
                std::string::npos)
          << host.refusals[0];
      EXPECT_EQ(Snapshot(tmp.path()), before) << c.what;
    } else {
      EXPECT_GE(result.errors, 1) << c.what;
      EXPECT_NE(ReadFile(tmp / "undo.log").find("falsche Pfadangabe.   (3)"), std::string::npos) << c.what;
    }
  }
}

// What was put in place of a renamed file or directory is of the other
// kind and stays as it is, whether the file system counts a directory's
// subdirectories in its links or, as some shares, shows two for every
// directory; the rest is renamed back.
TEST(UndoRun, LeavesAnEntryOfTheOtherKindWhateverLinksTheFileSystemShows) {
  struct Case {
    const char* what;
    const char* replaced;
    bool directory;  // what takes its place
    std::set<std::string> after;
  };
  const Case cases[] = {
      {"a directory where a file was", "D_E/f_g", true, {"D E/", "D E/f_g/", "a b", "moved"}},
      {"a file where a directory was", "D_E", false, {"D_E", "a b", "moved/", "moved/f_g"}},
  };
  for (const bool share : {false, true}) {
    if (share && access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (share ? " on the share" : ""));
      TempDir tmp;
      const std::string backing = tmp / "backing";
      WriteFile(backing + "/S/a b", "a");
      WriteFile(backing + "/S/D E/f g", "f");
      // The undo starts from the folder above S: that too on the share.
      std::filesystem::create_directories(tmp / "share");
      std::optional<LatencyMount> mount;
      if (share) {
        mount.emplace(TALLWICK_LATENCY_FS, backing, tmp / "share", 0, 2);
        ASSERT_TRUE(mount->Mounted()) << "latency_fs did not mount";
      }
      const std::string s = (share ? tmp / "share" : backing) + "/S";
      ASSERT_EQ(BlanksToUnderscores(s, tmp / "run.log").errors, 0);
      std::filesystem::rename(s + "/" + c.replaced, s + "/moved");
      if (c.directory) {
        std::filesystem::create_directory(s + "/" + c.replaced);
      } else {
        WriteFile(s + "/" + c.replaced, "intruder");
      }
      RecordingHost host;
      const RunResult result = Undo(tmp / "run.log", tmp / "undo.log", host);
      EXPECT_GE(result.errors, 1);
      EXPECT_NE(ReadFile(tmp / "undo.log").find("falsche Pfadangabe.   (3)"), std::string::npos);
      EXPECT_EQ(ListTree(s), c.after);
    }
  }
}

// Something of the other kind put in place of a name between a run's scan
// and its renames: whatever the run does with it, its undo puts back every
// name the run changed, so that the tree is again as the swap left it.
TEST(UndoRun, PutsBackWhatARunRenamedAfterItsKindChangedBehindTheScan) {
  struct Case {
    const char* what;
    const char* swapped;  // below S, scanned as a directory or a file
    bool directory;       // what it was at the scan
  };
  const Case cases[] = {
      {"a link in place of a directory", "a b", true},
      {"a directory in place of a file", "c d", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string s = tmp / "S";
    const std::string swapped = s + "/" + c.swapped;
    if (c.directory) {
      WriteFile(swapped + "/f", "f");
    } else {
      WriteFile(swapped, "c");
    }
    WriteFile(s + "/x y", "x");
    WriteFile(tmp / "outside/g h", "theirs");
    std::set<std::string> afterSwap;
    RunOptions options;
    options.subDirs = true;
    options.changeDirs = true;
    options.changeFiles = true;
    options.logFile = tmp / "run.log";
    RecordingHost runHost({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
    RunOn(s, runHost, options, [&](std::vector<DirEntry>&) {
      std::filesystem::rename(swapped, tmp / "parked");
      if (c.directory) {
        std::filesystem::create_directory_symlink(tmp / "outside", swapped);
      } else {
        WriteFile(swapped + "/e f", "inside");
      }
      afterSwap = ListTree(s);
    });
    ASSERT_TRUE(std::filesystem::exists(s + "/x_y"));
    EXPECT_EQ(ListTree(tmp / "outside"), (std::set<std::string>{"g h"}));
    RecordingHost host;
    Undo(tmp / "run.log", tmp / "undo.log", host);
    EXPECT_EQ(ListTree(s), afterSwap) << ReadFile(tmp / "run.log") << ReadFile(tmp / "undo.log");
  }
}

// A run for Windows that numbered names: its protocol shows the numbers,
// and the undo puts every entry back where it was, by inode.
TEST(UndoRun, UndoesTheNumbersARunGaveForWindows) {
  TempDir tmp;
  const std::string s = tmp / "S";
  for (const char* entry : {"Bericht.pdf", "bericht.pdf", "a:b.txt", "a_b.txt", "Foto s/x?", "foto_s/x_", "CON"}) {
    WriteFile(s + "/" + entry, entry);
  }
  const auto original = ByInode(s);
  RunOptions options;
  options.logFile = tmp / "run.log";
  options.target = NameTarget::kWindows;
  options.onConflict = OnConflict::kNumber;
  RecordingHost runHost({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
  const RunResult run = RunOn(s, runHost, options);
  ASSERT_EQ(run.errors, 0);
  const std::string protocol = ReadFile(tmp / "run.log");
  EXPECT_NE(protocol.find("Neu: " + s + "/a_b (2).txt\r\n"), std::string::npos) << protocol;
  EXPECT_NE(protocol.find("Neu: " + s + "/CON_\r\n"), std::string::npos) << protocol;
  EXPECT_NE(protocol.find(" (2)/\r\n"), std::string::npos) << "a directory numbered: " << protocol;
  EXPECT_NE(ByInode(s), original);

  RecordingHost host;
  const RunResult undo = Undo(tmp / "run.log", tmp / "undo.log", host);
  EXPECT_EQ(undo.errors, 0);
  EXPECT_EQ(undo.filesRenamed + undo.dirsRenamed, run.filesRenamed + run.dirsRenamed);
  EXPECT_EQ(ByInode(s), original);
}

// Undone from another folder, a run started from a relative path through a
// link still renames back its own tree: the protocol names it absolutely,
// without the link.
TEST(UndoRun, ARunFromARelativePathThroughALinkIsUndoneFromAnywhere) {
  TempDir tmp;
  WriteFile(tmp / "real/S/a b", "a");
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
  const std::string real = std::filesystem::canonical(tmp.path()).string() + "/real/S";
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  const RunResult run = BlanksToUnderscores("link/S", "run.log");
  std::filesystem::current_path(previous);
  ASSERT_EQ(run.filesRenamed, 1);
  EXPECT_NE(ReadFile(tmp / "run.log").find("Alt: " + real + "/a b\r\nNeu: " + real + "/a_b\r\n"), std::string::npos)
      << ReadFile(tmp / "run.log");

  // Elsewhere, "link/S" names another tree, which the undo leaves alone.
  WriteFile(tmp / "other/link/S/a_b", "other");
  std::filesystem::current_path(tmp / "other");
  RecordingHost host;
  UndoRun undo(UndoOptions{tmp / "run.log", false, {}}, host);
  ASSERT_EQ(undo.Load(), std::nullopt);
  EXPECT_EQ(undo.Folder(), real);
  const RunResult result = undo.Execute();
  std::filesystem::current_path(previous);
  EXPECT_EQ(result.errors, 0);
  EXPECT_EQ(ListTree(tmp / "real/S"), std::set<std::string>{"a b"});
  EXPECT_EQ(ListTree(tmp / "other"), (std::set<std::string>{"link/", "link/S/", "link/S/a_b"}));
}

// A protocol changed between its reading and the renames, each entry in
// its place, leads no rename out of the folder the undo named.
TEST(UndoRun, AProtocolChangedAfterItWasReadLeadsNowhereElse) {
  TempDir tmp;
  const std::string s = tmp / "S";
  WriteFile(s + "/a b/c d", "c");
  WriteFile(s + "/e f", "e");
  ASSERT_EQ(BlanksToUnderscores(s, tmp / "run.log").errors, 0);
  WriteFile(tmp / "bc_d", "decoy");
  RecordingHost host;
  UndoRun undo(UndoOptions{tmp / "run.log", false, tmp / "undo.log"}, host);
  ASSERT_EQ(undo.Load(), std::nullopt);
  // The same length: "S/a_b/c d" becomes "S/../bc d", a file of the folder above.
  std::string log = ReadFile(tmp / "run.log");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{s + "/a_b/c d", s + "/../bc d"},
                                 std::pair<std::string, std::string>{s + "/a_b/c_d", s + "/../bc_d"}}) {
    const std::size_t at = log.find(from);
    ASSERT_NE(at, std::string::npos) << log;
    log.replace(at, from.size(), to);
  }
  WriteFile(tmp / "run.log", log);
  const RunResult result = undo.Execute();
  EXPECT_EQ(result.errors, 1);
  EXPECT_EQ(result.filesRenamed, 1);
  EXPECT_EQ(ListTree(tmp.path()),
            (std::set<std::string>{"S/", "S/a b/", "S/a b/c_d", "S/e f", "bc_d", "run.log", "undo.log"}));
}

// What the question named is what the undo undoes: a protocol of another
// folder that takes the name of the one read (as a run's does, the older
// one kept) is not read, and one written over it leads nowhere else.
TEST(UndoRun, AProtocolReplacedAfterItWasReadRenamesNothingOutsideItsFolder) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "written over" : "renamed over");
    TempDir tmp;
    for (const std::string folder : {"S", "T"}) {
      WriteFile(tmp / (folder + "/a b/c d"), "c");
      WriteFile(tmp / (folder + "/e f"), "e");
    }
    const std::set<std::string> original = ListTree(tmp / "S");
    for (const std::string folder : {"S", "T"}) {
      ASSERT_EQ(BlanksToUnderscores(tmp / folder, tmp / (folder + ".log")).errors, 0);
    }
    const std::set<std::string> renamed = ListTree(tmp / "T");
    RecordingHost host;
    UndoRun undo(UndoOptions{tmp / "S.log", false, ""}, host);
    ASSERT_EQ(undo.Load(), std::nullopt);
    ASSERT_EQ(undo.Folder(), tmp / "S");
    if (inPlace) {
      WriteFile(tmp / "S.log", ReadFile(tmp / "T.log"));
    } else {
      std::filesystem::rename(tmp / "S.log", tmp / "S.log.1");
      std::filesystem::copy_file(tmp / "T.log", tmp / "S.log");
    }
    const RunResult result = undo.Execute();
    EXPECT_EQ(result.dirsRenamed + result.filesRenamed, inPlace ? 0 : 3);
    EXPECT_EQ(ListTree(tmp / "S"), inPlace ? renamed : original);
    EXPECT_EQ(ListTree(tmp / "T"), renamed);
  }
}

// An entry the protocol no longer holds where it was read is an error of
// the protocol, not of whatever entry was read before it.
TEST(UndoRun, AnEntryGoneFromTheProtocolSinceItWasReadIsAnErrorOfTheProtocol) {
  TempDir tmp;
  const std::string s = tmp / "S";
  WriteFile(s + "/a b/c d", "c");
  WriteFile(s + "/e f", "e");
  const std::string log = tmp / "run.log";
  ASSERT_EQ(BlanksToUnderscores(s, log).errors, 0);
  const std::set<std::string> renamed = ListTree(s);
  RecordingHost host;
  UndoRun undo(UndoOptions{log, false, tmp / "undo.log"}, host);
  ASSERT_EQ(undo.Load(), std::nullopt);
  WriteFile(log, "\r\n" + ReadFile(log));
  const RunResult result = undo.Execute();
  EXPECT_EQ(result.errors, 3);
  EXPECT_EQ(ListTree(s), renamed);
  const std::string undoLog = ReadFile(tmp / "undo.log");
  int named = 0;
  for (std::size_t at = undoLog.find("*FEHLER: " + log + " "); at != std::string::npos;
       at = undoLog.find("*FEHLER: " + log + " ", at + 1)) {
    ++named;
  }
  EXPECT_EQ(named, 3) << undoLog;
}

// The undo never hands a whole path to the kernel: a tree deeper than any
// path may be long is undone level by level.
TEST(UndoRun, UndoesAProtocolTwoHundredLevelsDeep) {
  TempDir tmp;
  constexpr int kDepth = 200;
  const std::string name(30, 'd');
  const testing::DeepTreeRemover remover(tmp / "S", name);
  ASSERT_TRUE(testing::MakeDeepTree(tmp / "S", kDepth, name.c_str(), "a b", {1, kDepth}));
  ASSERT_EQ(BlanksToUnderscores(tmp / "S", tmp / "run.log").filesRenamed, 2);
  ASSERT_GT(ReadFile(tmp / "run.log").size(), 2u * kDepth * name.size());
  RecordingHost host;
  const RunResult undo = Undo(tmp / "run.log", tmp / "undo.log", host);
  EXPECT_FALSE(undo.refused) << (host.refusals.empty() ? "" : host.refusals[0]);
  EXPECT_EQ(undo.errors, 0);
  EXPECT_EQ(undo.filesRenamed, 2);
  int levels = 0;
  EXPECT_EQ(testing::WalkDeepTree(tmp / "S", name.c_str(), levels),
            (std::vector<std::string>{"1:a b", std::to_string(kDepth) + ":a b"}));
  EXPECT_EQ(levels, kDepth);
}

// A protocol cut short (by a killed process, a full disk) is undone as far
// as its complete entries go, with a warning that more may be missing.
TEST(UndoRun, AProtocolCutShortIsUndoneAsFarAsItsCompleteEntriesGo) {
  TempDir tmp;
  const std::string s = tmp / "S";
  for (const char* name : {"/a b", "/c d", "/e f"}) WriteFile(s + name, name);
  ASSERT_EQ(BlanksToUnderscores(s, tmp / "run.log").filesRenamed, 3);
  const std::string log = ReadFile(tmp / "run.log");
  ProtocolDocument run;
  ASSERT_EQ(run.Load(tmp / "run.log"), ProtocolStatus::kOk);
  ASSERT_EQ(run.entries().size(), 3u);
  const std::string newest = std::filesystem::path(std::string(run.entries()[2].newPath)).filename();
  const std::size_t third = log.rfind("Alt: ");
  // Before the summary, and inside the newest entry's new path.
  for (const std::size_t cut : {log.find("\r\n\r\nAnzahl der Verzeichnisse") + 4, log.find("Neu: ", third) + 12}) {
    const bool whole = cut > third + 50;
    WriteFile(tmp / "cut.log", log.substr(0, cut));
    RecordingHost host;
    UndoRun undo(UndoOptions{tmp / "cut.log", false, tmp / "undo.log"}, host);
    ASSERT_EQ(undo.Load(), std::nullopt);
    EXPECT_TRUE(undo.CutShort());
    const RunResult result = undo.Execute();
    EXPECT_EQ(result.errors, 0);
    EXPECT_EQ(result.filesRenamed, whole ? 3 : 2);
    std::set<std::string> expected{"a b", "c d", "e f"};
    if (!whole) {
      std::string older = newest;
      older[1] = ' ';
      expected.erase(older);
      expected.insert(newest);
    }
    EXPECT_EQ(ListTree(s), expected);
    ProtocolDocument own;
    EXPECT_EQ(own.Load(tmp / "undo.log"), ProtocolStatus::kOk);
    EXPECT_FALSE(own.cutShort());
    Undo(tmp / "undo.log", {}, host);
  }
}

// Renamed back, a directory that holds the undo's own protocol would take
// it away from the path given.
TEST(UndoRun, LeavesTheDirectoriesThatHoldItsProtocolWhereTheyAre) {
  TempDir tmp;
  const std::string s = tmp / "S";
  WriteFile(s + "/P Q/x y", "x");
  ASSERT_EQ(BlanksToUnderscores(s, tmp / "run.log").errors, 0);
  RecordingHost host;
  const RunResult undo = Undo(tmp / "run.log", s + "/P_Q/undo.log", host);
  EXPECT_EQ(undo.errors, 1);
  EXPECT_EQ(ListTree(s), (std::set<std::string>{"P_Q/", "P_Q/x y", "P_Q/undo.log"}));
  EXPECT_NE(ReadFile(s + "/P_Q/undo.log").find("Freigabeverletzung beim Zugriff auf " + s + "/P_Q.   (11)"),
            std::string::npos)
      << ReadFile(s + "/P_Q/undo.log");
}

// Where a link is planted in place of the undo's protocol, the file it points
// to stays as it is, and so does the tree.
TEST(UndoRun, RefusesALinkInPlaceOfItsProtocol) {
  TempDir tmp;
  const std::string s = tmp / "S";
  WriteFile(s + "/a b", "a");
  ASSERT_EQ(BlanksToUnderscores(s, tmp / "real.log").errors, 0);
  WriteFile(tmp / "thesis.txt", "years of work");
  std::filesystem::create_symlink(tmp / "thesis.txt", tmp / "undo.log");
  std::filesystem::create_symlink(tmp / "real.log", tmp / "run.log");
  const std::string realLog = ReadFile(tmp / "real.log");
  // Its own --log, and the same file as the protocol it undoes.
  for (const std::string& log : {tmp / "undo.log", tmp / "run.log"}) {
    RecordingHost host;
    const RunResult result = Undo(tmp / "run.log", log, host);
    EXPECT_TRUE(result.refused) << log;
    ASSERT_EQ(host.refusals.size(), 1u) << log;
    EXPECT_EQ(host.refusals[0], "Die Protokolldatei " + log + " kann nicht geöffnet werden:\n" + log +
                                    " ist eine symbolische Verknüpfung; die Datei, auf die sie zeigt, wird nicht "
                                    "überschrieben.");
    EXPECT_EQ(ListTree(s), std::set<std::string>{"a_b"}) << log;
  }
  EXPECT_EQ(ReadFile(tmp / "thesis.txt"), "years of work");
  EXPECT_EQ(ReadFile(tmp / "real.log"), realLog);
  EXPECT_EQ(ListTree(tmp.path()).size(), 6u);
}

// A file that the undo is to rename back cannot be its protocol, whose
// opening would write over it; on exFAT that holds also where the protocol
// is named in another letter case than the file is listed, which there
// names the same file (with an inode number of its own).
TEST(UndoRun, RefusesAFileItIsToRenameBackAsItsProtocolOnExfatInAnyLetterCase) {
  ExfatMount exfat;
  REQUIRE_EXFAT(exfat);
  TempDir tmp;
  const std::string s = exfat / "S";
  WriteFile(s + "/Notiz A.txt", "wichtig");
  ASSERT_EQ(BlanksToUnderscores(s, tmp / "run.log").errors, 0);
  for (const char* name : {"Notiz_A.txt", "NOTIZ_A.TXT"}) {
    RecordingHost host;
    const std::string log = s + "/" + name;
    const RunResult result = Undo(tmp / "run.log", log, host);
    EXPECT_TRUE(result.refused) << name;
    ASSERT_EQ(host.refusals.size(), 1u) << name;
    EXPECT_EQ(
        host.refusals[0],
        log + " kann nicht das Protokoll des Rückgängigmachens sein: die Datei soll selbst zurückbenannt werden.");
    EXPECT_EQ(ListTree(s), std::set<std::string>{"Notiz_A.txt"}) << name;
    EXPECT_EQ(ReadFile(s + "/Notiz_A.txt"), "wichtig") << name;
  }
}

// With few descriptors left, a directory level may fail because the one
// above it cannot be opened. The error line names the level tried, so that
// the undo takes back the levels renamed before it.
TEST(UndoRun, RestoresTheLevelsRenamedBeforeOneThatRanOutOfDescriptors) {
  bool metTheLimit = false;
  for (int spare = -3; spare <= 3; ++spare) {
    TempDir tmp;
    const std::string s = tmp / "S";
    WriteFile(s + "/a b/c d/e f/g h/x", "x");
    const auto original = Snapshot(s);
    RecordingHost runHost({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
    RunOptions options;
    options.logFile = tmp / "run.log";
    // Lowered once the scan is done: the protocol takes one more, and the
    // directory levels have only the spare ones.
    std::unique_ptr<testing::DescriptorLimit> few;
    RunOn(s, runHost, options, [&](std::vector<DirEntry>&) {
      int open = -1;  // the listing's own descriptor
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
      few = std::make_unique<testing::DescriptorLimit>(static_cast<rlim_t>(open + 1 + spare));
    });
    few.reset();
    const std::string log = ReadFile(tmp / "run.log");
    // Where a level below the first could not be reached, the first was
    // renamed before.
    if (log.find("zu viele Dateien geöffnet sind.   (4)") != std::string::npos && ListTree(s).count("a_b/") != 0) {
      metTheLimit = true;
    }
    RecordingHost host;
    Undo(tmp / "run.log", {}, host);
    EXPECT_EQ(Snapshot(s), original) << spare << "\n" << log;
  }
  EXPECT_TRUE(metTheLimit);
}

// However it is made, reading a protocol ends in a refusal or an undo: a
// file of nothing but line ends, with little memory to spare.
// A file picked by mistake that runs on without a line end (a disk image
// of zeros) is no protocol: the undo says so, however large it is, and
// one that has a protocol's header before it is refused, never a crash.
TEST(UndoRun, AProtocolWithoutLineEndsIsRefusedWithLittleMemory) {
  const struct {
    const char* what;
    std::string start;
    const char* refusal;
  } cases[] = {
      {"no line end at all", "", "ist kein Protokoll eines Laufs: Zeile 1 passt nicht"},
      {"a header, then no line end", Protocol("").substr(0, Protocol("").find("\r\n\r\n") + 4),
       "Das Protokoll kann nicht gelesen werden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Their allocators end the process where memory runs out.
    if (!c.start.empty()) continue;
#endif
    TempDir tmp;
    const std::string log = tmp / "image.log";
    WriteFile(log, c.start);
    ASSERT_EQ(truncate(log.c_str(), 1LL << 30), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      long pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (160 << 20);
      const rlimit lowered{limit, limit};
      setrlimit(RLIMIT_AS, &lowered);
      try {
        RecordingHost host;
        UndoRun undo(UndoOptions{log, false, ""}, host);
        const std::optional<std::string> refusal = undo.Load();
        _exit(refusal && refusal->find(c.refusal) != std::string::npos ? 0 : 1);
      } catch (...) {
        _exit(2);
      }
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST(ProtocolDocument, AFileOfLineEndsIsRefusedWithLittleMemory) {
  TempDir tmp;
  WriteFile(tmp / "blank.log", std::string(32 << 20, '\n'));
  const pid_t child = fork();
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (160 << 20);
    const rlimit lowered{limit, limit};
    setrlimit(RLIMIT_AS, &lowered);
    ProtocolDocument document;
    const ProtocolStatus status = document.Load(tmp / "blank.log");
    _exit(status == ProtocolStatus::kNotAProtocol && document.badLine() == 1 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tallwick
