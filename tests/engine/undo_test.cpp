#include "engine/undo_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "engine/protocol_reader.h"
#include "fixture.h"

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
  };
  const std::string entry = "Alt: /s/a b\r\nNeu: /s/a_b\r\n\r\n";
  const std::string failed = "Alt: /s/c d\r\nNeu: /s/c_d\r\n*FEHLER: Zugriff auf /s/c d wurde verweigert.   (5)\r\n\r\n";
  const std::string standalone = "*FEHLER: Zugriff auf /s/geheim wurde verweigert.   (5)\r\n\r\n";
  const Case cases[] = {
      {"entries, error lines, lone error lines", Protocol(entry + standalone + failed), ProtocolStatus::kOk, 0, 2},
      {"lone line feeds", Protocol("Alt: /s/x\nNeu: /s/y\n\n"), ProtocolStatus::kOk, 0, 1},
      {"test run", "*****   Testlauf   *****\r\n\r\n" + Protocol(entry), ProtocolStatus::kTestRun, 0, 1},
      {"empty file", "", ProtocolStatus::kNotAProtocol, 0, 0},
      {"cut off before the summary", Protocol(entry).substr(0, 90), ProtocolStatus::kNotAProtocol, 0, 0},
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
  EXPECT_EQ(Snapshot(s), (std::map<std::string, std::string>{{"a b", "a"},
                                                             {"e f", "intruder"},
                                                             {"e_f", "e"},
                                                             {"G H/", ""},
                                                             {"G_H/", ""},
                                                             {"G_H/i j", "i"}}));
  EXPECT_EQ(host.texts[1020], "Fertig mit Fehler (Anzahl=3)");
  const std::string log = ReadFile(tmp / "undo.log");
  EXPECT_NE(log.find("Alt: " + s + "/c_d\r\nNeu: " + s + "/c d\r\n*FEHLER: " + s +
                     "/c_d wurde nicht gefunden.   (2)\r\n"),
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
  EXPECT_EQ(ListTree(tmp.path()), (std::set<std::string>{"S/", "S/a b", "S/c d", "S/e f", "run.log"}));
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
  EXPECT_EQ(Undo(tmp / "crafted.log", {}, host).errors, 6);
  EXPECT_EQ(ListTree(tmp.path()), (std::set<std::string>{"S/", "S/sub/", "S/sub/b", "crafted.log", "victim"}));
}

}  // namespace
}  // namespace tallwick
