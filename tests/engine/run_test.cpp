/*
 * Drives whole renaming runs over small trees built in temporary directories and checks what they
 * leave behind. A typical test writes files, sets up a recording host with rule rows, passes start
 * directory, host and options to RunOn, then compares the tree on disk, the bytes of the protocol
 * file, the returned counters and the texts the host was given. Some tests also pass RunOn a hook
 * that changes the scanned records or the disk between scan and renaming. Others build a RenameRun
 * directly, to test path remapping or to use a host of their own. Test runs and real runs are
 * often put through the same cases, because their predictions and results must agree.
 */
#include "engine/run.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/standard_table.h"
#include "fixture.h"

namespace tallwick {
namespace {

using namespace testing;

// Turns each blank into an underscore, in directory and file names alike, so "Alt Neu/a b.txt"
// becomes "Alt_Neu/a_b.txt". The fixtures can therefore treat an underscore on disk as the sign of
// a finished rename.
const std::vector<RuleRow> kBlankToUnderscore{Row("Ja", "Nein", "<LEERZEICHEN>", "_")};

// Switches on everything a run can change. An empty logFile means no protocol is written. The
// directory is left unset here: tests that bypass RunOn have to fill it in themselves.
RunOptions Options(bool testRun, std::string logFile = {}) {
  RunOptions options;
  options.subDirs = true;
  options.changeDirs = true;
  options.changeFiles = true;
  options.testRun = testRun;
  options.logFile = std::move(logFile);
  return options;
}

TEST(RenameRun, TestRunProtocolMatchesTheDocumentedExampleByteForByte) {
  TempDir tmp;
  WriteFile(tmp / "Daten/Alt Neu/a b.txt");
  RecordingHost host(kBlankToUnderscore);
  const auto result = RunOn(tmp / "Daten", host, Options(true, tmp / "log.txt"));

  const std::string d = tmp / "Daten";
  // Two rules show in these bytes. The start directory holds no file of its own and is not
  // counted, which leaves one directory tested. The file's old path already reads "Alt_Neu",
  // because entries are logged as if the directory rename before them had taken place, even in a
  // test run.
  EXPECT_EQ(ReadFile(tmp / "log.txt"),
            "*****   Testlauf   *****\r\n\r\n"
            "Anzahl der getesteten Verzeichnisse = 1\r\n"
            "Anzahl der getesteten Dateien = 1\r\n\r\n\r\n"
            "Alt: " +
                d + "/Alt Neu/\r\nNeu: " + d +
                "/Alt_Neu/\r\n\r\n"
                "Alt: " +
                d + "/Alt_Neu/a b.txt\r\nNeu: " + d +
                "/Alt_Neu/a_b.txt\r\n\r\n"
                "\r\nAnzahl der Verzeichnisse die umbenannt wurden: 1\r\n"
                "Anzahl der Dateien die umbenannt wurden: 1\r\n"
                "\r\nAnzahl Fehler: 0\r\n");
  // The blanks are still on disk: the renames counted in the protocol were predicted and not
  // carried out.
  EXPECT_EQ(ListTree(d), (std::set<std::string>{"Alt Neu/", "Alt Neu/a b.txt"}));
  EXPECT_TRUE(result.completed);
  // The host's texts are keyed by number: 1018 carries the scan's counts, 1020 the outcome and
  // 1025 the changes, which a test run counts as well.
  EXPECT_EQ(host.texts[1018], "Verzeichnisse: 1, Dateien: 1");
  EXPECT_EQ(host.texts[1020], "Fertig ohne Fehler");
  EXPECT_EQ(host.texts[1025], "Geändert: Verzeichnisnamen: 1,  Dateinamen: 1");
}

TEST(RenameRun, RealRunLogsARefusedOverwriteWithCauseFive) {
  TempDir tmp;
  WriteFile(tmp / "Daten/Alt Neu/a b.txt", "mine");
  WriteFile(tmp / "Daten/Alt Neu/a_b.txt", "theirs");
  RecordingHost host(kBlankToUnderscore);
  const auto result = RunOn(tmp / "Daten", host, Options(false, tmp / "log.txt"));

  const std::string d = tmp / "Daten";
  // A failed rename keeps its Alt/Neu pair, with the error line directly below and before the
  // blank line that closes the entry. The directory was renamed first, so the error names the file
  // by its new directory. "a_b.txt" matches no rule and gets no entry, although it counts among
  // the two files tested.
  EXPECT_EQ(ReadFile(tmp / "log.txt"),
            "Anzahl der getesteten Verzeichnisse = 1\r\n"
            "Anzahl der getesteten Dateien = 2\r\n\r\n\r\n"
            "Alt: " +
                d + "/Alt Neu/\r\nNeu: " + d +
                "/Alt_Neu/\r\n\r\n"
                "Alt: " +
                d + "/Alt_Neu/a b.txt\r\nNeu: " + d +
                "/Alt_Neu/a_b.txt\r\n"
                "*FEHLER: Zugriff auf " +
                d +
                "/Alt_Neu/a b.txt wurde verweigert.   (5)\r\n\r\n"
                "\r\nAnzahl der Verzeichnisse die umbenannt wurden: 1\r\n"
                "Anzahl der Dateien die umbenannt wurden: 0\r\n"
                "\r\nAnzahl Fehler: 1\r\n");
  // Reading both contents back proves that neither file replaced the other; the names alone would
  // not show it.
  EXPECT_EQ(ReadFile(d + "/Alt_Neu/a b.txt"), "mine");
  EXPECT_EQ(ReadFile(d + "/Alt_Neu/a_b.txt"), "theirs");
  EXPECT_EQ(result.errors, 1);
  EXPECT_EQ(host.texts[1020], "Fertig mit Fehler (Anzahl=1)");
}

TEST(RenameRun, EmptyProtocolPathTouchesNoFile) {
  TempDir tmp;
  WriteFile(tmp / "S/a b");
  WriteFile(tmp / "old.log", "keep");
  RecordingHost host(kBlankToUnderscore);
  const auto result = RunOn(tmp / "S", host, Options(false));
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(ReadFile(tmp / "old.log"), "keep");
  // Lists the parent of the start directory, so that a protocol created under an unexpected name
  // beside "S" would show up too.
  EXPECT_EQ(ListTree(tmp.path()), (std::set<std::string>{"old.log", "S/", "S/a_b"}));
}

TEST(RenameRun, RefusesAStartDirectoryThatCannotBeOpenedAndCreatesNothing) {
  struct Case {
    const char* start;
    const char* cause;  // the second line of the message, after the path
  };
  const Case cases[] = {
      {"missing", " wurde nicht gefunden."},
      {"file", " ist kein Verzeichnis."},
      {"dangling", " wurde nicht gefunden."},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    WriteFile(tmp / "file");
    // The link itself exists but its target does not, so this start is expected to be reported as
    // not found, just like a missing path.
    ASSERT_EQ(symlink("nowhere", (tmp / "dangling").c_str()), 0);
    const auto before = ListTree(tmp.path());
    RecordingHost host(kBlankToUnderscore);
    const std::string start = tmp / c.start;
    // A usable protocol path is given on purpose: if the run opened the protocol before checking
    // its start directory, the comparison of the trees below would find the new file.
    const auto result = RunOn(start, host, Options(false, tmp / "log.txt"));
    EXPECT_TRUE(result.refused) << c.start;
    EXPECT_FALSE(result.completed) << c.start;
    // Has to be an ASSERT, since the next line reads the first element.
    ASSERT_EQ(host.refusals.size(), 1u) << c.start;
    EXPECT_EQ(host.refusals[0], "Das Verzeichnis " + start + " kann nicht verwendet werden:\n" + start + c.cause);
    EXPECT_TRUE(host.failures.empty());
    EXPECT_EQ(host.texts.count(1020), 0u) << "no result text for a run that never started";
    EXPECT_EQ(ListTree(tmp.path()), before) << c.start;
  }
}

TEST(RenameRun, RefusesAnEmptyStartDirectoryOrNothingToChange) {
  RunOptions options = Options(false);
  // RefusalFor returns the number of the refusal, or 0 if the run may start: 205 for the missing
  // directory, 211 when neither directories nor files are to change. One of the two switches is
  // enough to be accepted.
  EXPECT_EQ(RefusalFor(options), 205);
  options.directory = "/x";
  options.changeDirs = options.changeFiles = false;
  EXPECT_EQ(RefusalFor(options), 211);
  options.changeFiles = true;
  EXPECT_EQ(RefusalFor(options), 0);
  // Trailing slashes are dropped however many there are, which reduces the root directory to an
  // empty string.
  EXPECT_EQ(NormalizeStartDirectory("/data//"), "/data");
  EXPECT_EQ(NormalizeStartDirectory("/"), "");
}

TEST(RemapPaths, GivesLaterRecordsBelowTheRenamedDirectoryTheirNewNames) {
  RecordingHost host;
  RunOptions options = Options(false);
  options.directory = "/S";
  RenameRun run(options, host, host);
  for (const char* path :
       {"/S/Alt/Neu/", "/S/Alt/Anders/", "/S/Alt/Neu/Tief/", "/S/Alt/Neu/", "/S/Alt/", "/S/Andere/"}) {
    run.Records().push_back(DirEntry{path, {"f"}, 0});
  }
  // Both paths are relative to the start directory "/S", and the last argument is the index of the
  // first record to touch. Record 0 has the same path as record 3 but lies before that index, so
  // it keeps its old name.
  run.RemapPaths("/Alt/Neu/", "/Alt2/Neu2/", 1);
  std::vector<std::pair<std::string, int>> after;
  for (const auto& record : run.Records()) after.emplace_back(record.path, record.finalLevels);
  // The number beside each path counts its leading levels that are settled by this rename.
  // "/S/Alt/Anders/" shares just the first renamed level and gets 1, "/S/Alt/Neu/Tief/" lies below
  // both and gets 2, and "/S/Andere/" shares none and stays at 0.
  EXPECT_EQ(after, (std::vector<std::pair<std::string, int>>{{"/S/Alt/Neu/", 0},
                                                             {"/S/Alt2/Anders/", 1},
                                                             {"/S/Alt2/Neu2/Tief/", 2},
                                                             {"/S/Alt2/Neu2/", 2},
                                                             {"/S/Alt2/", 1},
                                                             {"/S/Andere/", 0}}));
}

TEST(RenameDirPath, RenamesOnlyTheChangedMiddleLevel) {
  TempDir tmp;
  WriteFile(tmp / "S/top/mi d/low/f");
  struct stat before {};
  ASSERT_EQ(stat((tmp / "S/top/mi d/low").c_str(), &before), 0);
  RecordingHost host(kBlankToUnderscore);
  const auto result = RunOn(tmp / "S", host, Options(false, tmp / "log"));
  EXPECT_EQ(result.dirsRenamed, 1);
  EXPECT_EQ(ListTree(tmp / "S"), (std::set<std::string>{"top/", "top/mi_d/", "top/mi_d/low/", "top/mi_d/low/f"}));
  struct stat after {};
  ASSERT_EQ(stat((tmp / "S/top/mi_d/low").c_str(), &after), 0);
  // An equal inode number shows that the directory itself was kept, and not built anew with its
  // contents moved across.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // The slash operator binds tighter than plus, so each path is joined to the temporary directory
  // before the text is put together. The entry gives the path of the deepest directory, the one
  // holding a file, although just its second level changes.
  EXPECT_NE(ReadFile(tmp / "log").find("Alt: " + tmp / "S/top/mi d/low/\r\nNeu: " + tmp / "S/top/mi_d/low/\r\n\r\n"),
            std::string::npos);
}

TEST(RenameDirPath, AFailedFirstLevelLeavesTheLevelsBelowUntouched) {
  TempDir tmp;
  WriteFile(tmp / "S/a b/c d/f");
  // Occupies the name that "a b" would get, so the rename fails at the first of two levels that
  // need changing.
  std::filesystem::create_directories(tmp / "S/a_b");
  RecordingHost host(kBlankToUnderscore);
  const auto result = RunOn(tmp / "S", host, Options(false, tmp / "log"));
  EXPECT_EQ(result.errors, 1);
  EXPECT_EQ(result.dirsRenamed, 0);
  EXPECT_EQ(ListTree(tmp / "S"), (std::set<std::string>{"a b/", "a b/c d/", "a b/c d/f", "a_b/"}));
  // The Neu line shows the whole path that was intended, while the error line names just the level
  // that failed. "c d" is not tried by itself after that, which keeps the count at one error.
  EXPECT_NE(
      ReadFile(tmp / "log")
          .find("Neu: " + tmp / "S/a_b/c_d/\r\n*FEHLER: Zugriff auf " + tmp / "S/a b" + " wurde verweigert.   (5)\r\n"),
      std::string::npos);
}

TEST(RenameDirPath, APartlyFailedRenameKeepsWhatItDidAndOneConflictIsOneErrorInEitherListingOrder) {
  // The scan's listing order decides whether "a b" is renamed through its own
  // record or through the record below it whose second level fails.
  for (const bool deepestFirst : {false, true}) {
    TempDir tmp;
    WriteFile(tmp / "S/a b/f x");
    WriteFile(tmp / "S/a b/c d/g h");
    WriteFile(tmp / "S/a b/c_d/taken");
    RecordingHost host(kBlankToUnderscore);
    // The hook reorders the records after the scan, which makes the test independent of the file
    // system's listing order. Ascending order puts "a b/" ahead of "a b/c d/", since a prefix
    // sorts first; descending order reverses that.
    const auto result = RunOn(tmp / "S", host, Options(false, tmp / "log"), [&](std::vector<DirEntry>& records) {
      std::sort(records.begin(), records.end(),
                [&](const DirEntry& x, const DirEntry& y) { return deepestFirst ? x.path > y.path : x.path < y.path; });
    });
    const std::string log = ReadFile(tmp / "log");
    EXPECT_EQ(result.errors, 1) << log;
    // Both files are renamed, "g h" included: its directory "c d" has to keep its name because
    // "c_d" is taken, but that does not hold back the files inside.
    EXPECT_EQ(result.filesRenamed, 2) << log;
    EXPECT_EQ(ListTree(tmp / "S"),
              (std::set<std::string>{"a_b/", "a_b/f_x", "a_b/c d/", "a_b/c d/g_h", "a_b/c_d/", "a_b/c_d/taken"}))
        << log;
    EXPECT_NE(log.find("*FEHLER: Zugriff auf " + tmp / "S/a_b/c d" + " wurde verweigert.   (5)\r\n"), std::string::npos)
        << log;
  }
}

TEST(RenameRun, NeverReplacesAnExistingEntryNotEvenAnotherLinkToTheSameFile) {
  TempDir tmp;
  WriteFile(tmp / "S/A", "data");
  // Makes "a" a second link to the file "A". POSIX rename does nothing and still reports success
  // when both names are links to one file, so a plain call would count a rename that never
  // happened.
  ASSERT_EQ(link((tmp / "S/A").c_str(), (tmp / "S/a").c_str()), 0);
  WriteFile(tmp / "S/D/inner", "in D");
  WriteFile(tmp / "S/d/inner", "in d");
  RecordingHost host;
  RunOptions options = Options(false);
  options.lowerCase = true;
  const auto result = RunOn(tmp / "S", host, options);
  // One error for "A" and one for "D". The names differ in case alone, so the test needs a file
  // system that tells upper and lower case apart.
  EXPECT_EQ(result.errors, 2);
  EXPECT_EQ(ListTree(tmp / "S"), (std::set<std::string>{"A", "a", "D/", "D/inner", "d/", "d/inner"}));
  EXPECT_EQ(ReadFile(tmp / "S/D/inner"), "in D");
}

TEST(RenameRun, RefusesNamesThatWouldLeaveTheDirectoryOrVanish) {
  struct Case {
    const char* what;
    RuleRow row;
    std::string entry;  // below the start directory
  };
  // With these rules "a" becomes an empty name, "xx" becomes "..", "x" becomes ".", and the level
  // "q" disappears, which would put its file into the parent directory.
  const Case cases[] = {
      {"empty file name", Row("Ja", "Ja", "a", ""), "a"},
      {"dot-dot file name", Row("Ja", "Ja", "x", "."), "xx"},
      {"dot file name", Row("Ja", "Ja", "x", "."), "x"},
      {"empty directory level", Row("Ja", "Ja", "q", ""), "q/f"},
  };
  // The test run has to predict the same refusals, so both modes are held to the same error count
  // and text.
  for (const bool testRun : {false, true}) {
    for (const auto& c : cases) {
      TempDir tmp;
      WriteFile(tmp / ("S/" + c.entry));
      const auto before = ListTree(tmp / "S");
      RecordingHost host({c.row});
      const auto result = RunOn(tmp / "S", host, Options(testRun, tmp / "log"));
      EXPECT_EQ(result.errors, 1) << c.what;
      EXPECT_EQ(ListTree(tmp / "S"), before) << c.what;
      const std::string log = ReadFile(tmp / "log");
      EXPECT_NE(log.find("enthält eine falsche Pfadangabe.   (3)\r\n"), std::string::npos) << c.what << log;
    }
  }
}

TEST(RenameRun, LeavesTheOpenProtocolFileWhereItIs) {
  for (const bool testRun : {false, true}) {
    TempDir tmp;
    // The protocol lies inside the tree being renamed and its name contains a blank, so the rule
    // applies to the very file the run is writing to.
    WriteFile(tmp / "S/mein protokoll.txt", "old");
    RecordingHost host(kBlankToUnderscore);
    const auto result = RunOn(tmp / "S", host, Options(testRun, tmp / "S/mein protokoll.txt"));
    EXPECT_EQ(result.errors, 1);
    EXPECT_EQ(ListTree(tmp / "S"), std::set<std::string>{"mein protokoll.txt"});
    const std::string log = ReadFile(tmp / "S/mein protokoll.txt");
    EXPECT_NE(log.find("*FEHLER: Freigabeverletzung beim Zugriff auf " + tmp / "S/mein protokoll.txt.   (11)\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Anzahl Fehler: 1\r\n"), std::string::npos);
  }
}

TEST(RenameRun, RenamesEachDirectoryLevelOnlyOnceEvenWhenTheRulesWouldGrowItAgain) {
  for (const bool testRun : {true, false}) {
    TempDir tmp;
    // Many records share the level "e", and some have it twice, so its rename is met again from
    // several records. A second pass of the rule over "ee" would give "eeee".
    for (const char* file : {"S/e/s1/f", "S/e/s2/f", "S/e/s3/f", "S/e/f", "S/e/e/f", "S/e/e/t/f"})
      WriteFile(tmp / file);
    RecordingHost host({Row("Ja", "Ja", "e", "ee")});
    RunOptions options = Options(testRun, tmp / "log");
    // The files are there to give each directory a record; their own names are left out of the
    // test.
    options.changeFiles = false;
    const auto result = RunOn(tmp / "S", host, options);
    EXPECT_EQ(result.errors, 0);
    const std::string log = ReadFile(tmp / "log");
    // Three in a row could only come from applying the rule to a name already changed; the
    // expected "ee/ee" has a slash between the pairs.
    EXPECT_EQ(log.find("eee"), std::string::npos) << log;
    EXPECT_NE(log.find("Neu: " + tmp / "S/ee/ee/t/"), std::string::npos) << log;
    if (!testRun) {
      EXPECT_EQ(ListTree(tmp / "S"),
                (std::set<std::string>{"ee/", "ee/f", "ee/s1/", "ee/s1/f", "ee/s2/", "ee/s2/f", "ee/s3/", "ee/s3/f",
                                       "ee/ee/", "ee/ee/f", "ee/ee/t/", "ee/ee/t/f"}));
    }
  }
}

TEST(RenameRun, NeverActsThroughADirectorySwappedForALinkAfterTheScan) {
  struct Case {
    const char* what;
    const char* file;     // below the start directory
    const char* swapped;  // the level replaced by a link
    const char* named;    // by the error line: the level that was tried
  };
  const Case cases[] = {
      {"files in the swapped directory", "sub/a b", "sub", "sub"},
      {"a directory below the swapped one", "top/mid dir/f", "top", "top/mid dir"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string swapped = tmp / ("S/" + std::string(c.swapped));
    WriteFile(tmp / ("S/" + std::string(c.file)));
    // A directory that is not swapped, to show below that the failure does not end the run.
    WriteFile(tmp / "S/zz/c d");
    // The link's target holds the same names, where a path lookup would go.
    WriteFile(tmp / ("outside/" + std::string(c.file).substr(std::strlen(c.swapped) + 1)));
    const auto outside = ListTree(tmp / "outside");
    RecordingHost host(kBlankToUnderscore);
    const auto result = RunOn(tmp / "S", host, Options(false, tmp / "log"), [&](std::vector<DirEntry>&) {
      // The directory that was scanned is moved away and a link takes its name, so the recorded
      // path now leads into "outside". Renaming by that path would change the tree there.
      std::filesystem::rename(swapped, tmp / "parked");
      std::filesystem::create_directory_symlink(tmp / "outside", swapped);
    });
    const std::string log = ReadFile(tmp / "log");
    EXPECT_TRUE(result.completed) << c.what;
    EXPECT_EQ(ListTree(tmp / "outside"), outside) << c.what << log;
    EXPECT_TRUE(std::filesystem::exists(tmp / "S/zz/c_d")) << c.what << log;
    EXPECT_GE(result.errors, 1) << c.what;
    EXPECT_NE(
        log.find("*FEHLER: " + tmp / ("S/" + std::string(c.named)) + " enthält eine falsche Pfadangabe.   (3)\r\n"),
        std::string::npos)
        << c.what << log;
  }
}

TEST(RenameRun, RenamesDirectoriesWithoutFilesWhereverDirectoryNamesChange) {
  struct Case {
    bool subDirs;
    bool changeDirs;
    long long records;
    std::set<std::string> after;
  };
  // The three records of the first case are "leer dir", "e 1/e 2" and "voll dir". If directory
  // names stay as they are, empty directories get no record and "voll dir" is left. Without
  // subdirectories the count is 0, because the start directory holds no files.
  const Case cases[] = {
      {true, true, 3, {"leer dir/", "e 1/", "e 1/e 2/", "voll dir/", "voll dir/f x"}},
      {true, false, 1, {"leer dir/", "e 1/", "e 1/e 2/", "voll dir/", "voll dir/f_x"}},
      {false, true, 0, {"leer dir/", "e 1/", "e 1/e 2/", "voll dir/", "voll dir/f x"}},
  };
  for (const bool testRun : {false, true}) {
    for (const auto& c : cases) {
      TempDir tmp;
      std::filesystem::create_directories(tmp / "S/leer dir");
      std::filesystem::create_directories(tmp / "S/e 1/e 2");
      WriteFile(tmp / "S/voll dir/f x");
      RecordingHost host(kBlankToUnderscore);
      RunOptions options = Options(testRun);
      options.subDirs = c.subDirs;
      options.changeDirs = c.changeDirs;
      const auto result = RunOn(tmp / "S", host, options);
      EXPECT_EQ(result.dirCount, c.records);
      EXPECT_EQ(host.texts[1018],
                "Verzeichnisse: " + std::to_string(c.records) + ", Dateien: " + std::to_string(c.subDirs ? 1 : 0));
      if (c.subDirs && c.changeDirs) {
        // Four directory names change but three renames are counted: "e 1" and "e 2" change under
        // the one record "e 1/e 2/", and the count goes by entry and not by level.
        EXPECT_EQ(result.dirsRenamed, 3);
        EXPECT_EQ(result.filesRenamed, 1);
      }
      if (!testRun) {
        std::set<std::string> expected;
        for (std::string entry : c.after) {
          // The table lists the directories under their old names. When both switches are on,
          // directories and files change together, so replacing the blanks in the whole path gives
          // the expected tree.
          if (c.subDirs && c.changeDirs) std::replace(entry.begin(), entry.end(), ' ', '_');
          expected.insert(entry);
        }
        EXPECT_EQ(ListTree(tmp / "S"), expected);
      }
    }
  }
}

// The protocol stays where the user named it: neither it nor a directory
// that holds it is renamed, and the test run predicts as much.
TEST(RenameRun, TestRunAndRealRunAgreeOnTheOpenProtocolInADirectoryTheyRename) {
  TempDir tmp;
  WriteFile(tmp / "S/a b/mein protokoll.txt", "old");
  WriteFile(tmp / "S/a b/c d");
  RecordingHost host(kBlankToUnderscore);
  const auto trial = RunOn(tmp / "S", host, Options(true, tmp / "S/a b/mein protokoll.txt"));
  const std::string trialLog = ReadFile(tmp / "S/a b/mein protokoll.txt");
  // Can use the same tree again because the trial renamed nothing.
  const auto real = RunOn(tmp / "S", host, Options(false, tmp / "S/a b/mein protokoll.txt"));
  const std::string realLog = ReadFile(tmp / "S/a b/mein protokoll.txt");
  // One error for the protocol file and one for the directory "a b" that holds it. The other file
  // in that directory, "c d", is still renamed.
  EXPECT_EQ(trial.errors, 2) << trialLog;
  EXPECT_EQ(real.errors, 2) << realLog;
  EXPECT_EQ(ListTree(tmp / "S"), (std::set<std::string>{"a b/", "a b/mein protokoll.txt", "a b/c_d"}));
  // Equality also shows that the second run starts the protocol afresh: had it appended, realLog
  // would contain the trial's text as well.
  EXPECT_EQ(trialLog, "*****   Testlauf   *****\r\n\r\n" + realLog);
  // The full stop belongs to the message, which puts it and three blanks between the path and the
  // number.
  for (const char* held : {"S/a b.", "S/a b/mein protokoll.txt."}) {
    EXPECT_NE(realLog.find("*FEHLER: Freigabeverletzung beim Zugriff auf " + tmp / held + "   (11)"), std::string::npos)
        << realLog;
  }
}

// The preview's test run writes no protocol: where the real run's would be
// refused, it is refused with the same words, and neither touches the tree.
TEST(RenameRun, ATestRunInThePlaceOfTheRealOneIsRefusedWhereTheRealRunsProtocolWouldBe) {
  TempDir tmp;
  const std::string s = tmp / "S";
  WriteFile(s + "/a b");
  // Every place for keeping taken, the last by a file of the user's.
  const std::string made =
      "Anzahl der getesteten Verzeichnisse = 1\r\nAnzahl der getesteten Dateien = 1\r\n\r\n\r\n"
      "Alt: /t/a\r\nNeu: /t/b\r\n\r\n\r\nAnzahl der Verzeichnisse die umbenannt wurden: 0\r\n"
      "Anzahl der Dateien die umbenannt wurden: 1\r\n\r\nAnzahl Fehler: 0\r\n";
  for (const char* name : {"voll", "voll.1", "voll.2", "voll.3", "voll.4"}) WriteFile(tmp / name, made);
  WriteFile(tmp / "voll.5", "mine");
  std::filesystem::create_directory(tmp / "ordner");
  WriteFile(tmp / "ziel", "ziel");
  std::filesystem::create_symlink(tmp / "ziel", tmp / "link");
  // Four places that cannot take a protocol: a directory, a symbolic link, a path whose parent is
  // missing, and a file whose numbered neighbours are all taken.
  for (const std::string& log : {tmp / "ordner", tmp / "link", tmp / "fehlt/log", tmp / "voll"}) {
    SCOPED_TRACE(log);
    RecordingHost real(kBlankToUnderscore);
    EXPECT_TRUE(RunOn(s, real, Options(false, log)).refused);
    RunOptions predicting = Options(true);
    // logFile stays empty, so this run has no protocol of its own; predictedLogFile just names the
    // place to be checked.
    predicting.predictedLogFile = log;
    RecordingHost preview(kBlankToUnderscore);
    EXPECT_TRUE(RunOn(s, preview, predicting).refused);
    // Without this check two empty lists would compare equal and the test would pass with no
    // refusal at all.
    ASSERT_EQ(real.refusals.size(), 1u);
    EXPECT_EQ(preview.refusals, real.refusals);
    EXPECT_EQ(ListTree(s), (std::set<std::string>{"a b"}));
  }
  EXPECT_EQ(ReadFile(tmp / "voll.5"), "mine");
  EXPECT_EQ(ReadFile(tmp / "ziel"), "ziel");
}

TEST(RenameRun, AStopRequestEndsTheRunAfterTheRenameInProgressWithTheProtocolComplete) {
  TempDir tmp;
  for (int n = 0; n < 10; ++n) WriteFile(tmp / ("S/f " + std::to_string(n)));
  RecordingHost host(kBlankToUnderscore);
  auto renamedOnDisk = [&] {
    int renamed = 0;
    for (const auto& entry : ListTree(tmp / "S")) renamed += entry.find('_') != std::string::npos ? 1 : 0;
    return renamed;
  };
  // The answer is taken from the disk, so the request appears as soon as the third rename is done,
  // whatever order the files are listed in.
  host.stop = [&] { return renamedOnDisk() >= 3; };
  const auto result = RunOn(tmp / "S", host, Options(false, tmp / "log"));
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.completed);
  EXPECT_TRUE(host.failures.empty());
  EXPECT_EQ(result.filesRenamed, 3);
  EXPECT_EQ(renamedOnDisk(), 3);
  const std::string log = ReadFile(tmp / "log");
  std::size_t entries = 0;
  // Each renamed file has one Alt line, so counting them shows that no entry was started for a
  // fourth file.
  for (std::size_t at = log.find("Alt: "); at != std::string::npos; at = log.find("Alt: ", at + 1)) ++entries;
  EXPECT_EQ(entries, 3u) << log;
  // The closing counts are written even though the run was stopped.
  EXPECT_TRUE(log.ends_with("Anzahl der Dateien die umbenannt wurden: 3\r\n\r\nAnzahl Fehler: 0\r\n")) << log;
  EXPECT_EQ(host.texts[1020], "Fertig ohne Fehler");
  EXPECT_EQ(host.texts[1025], "Geändert: Verzeichnisnamen: 0,  Dateinamen: 3");
}

// Hears a stop request only while it is told of progress, as the window
// does, and renames slowly, as on a slow disk: the run must pump between the
// names of one directory for the request to take effect there.
class SlowHostHearingStopsWhenPumped final : public RunHost, public RuleRows {
 public:
  SlowHostHearingStopsWhenPumped(std::string dir, int stopAfter) : dir_(std::move(dir)), stopAfter_(stopAfter) {}

  int RowCount() const override { return 1; }
  std::string_view Cell(int, int cell) const override { return kBlankToUnderscore[0][cell]; }
  void Progress(long long done, long long total) override {
    upper_ = static_cast<int>(total);
    positions.push_back(static_cast<int>(done));
    int renamed = 0;
    for (const auto& entry : ListTree(dir_)) renamed += entry.find('_') != std::string::npos ? 1 : 0;
    // Set here and not reset, so each pass of the test needs a new host.
    if (renamed >= stopAfter_) stopHeard_ = true;
  }
  bool StopRequested() const override {
    // Sleeps a little longer than the pump interval, so that by the time the run goes on, its next
    // progress report is due.
    std::this_thread::sleep_for(PumpTimer::kInterval + std::chrono::milliseconds(2));
    return stopHeard_;
  }

  std::vector<int> positions;
  int upper_ = 0;

 private:
  std::string dir_;
  int stopAfter_;
  bool stopHeard_ = false;
};

TEST(RenameRun, AStopHeardWhileEventsAreProcessedTakesEffectWithinOneDirectory) {
  TempDir tmp;
  constexpr int kFiles = 12;
  for (int n = 0; n < kFiles; ++n) WriteFile(tmp / ("S/f " + std::to_string(n)));
  for (const int stopAfter : {1, 4}) {
    SCOPED_TRACE(stopAfter);
    SlowHostHearingStopsWhenPumped host(tmp / "S", stopAfter);
    RunOptions options = Options(false, tmp / "log");
    options.directory = tmp / "S";
    // The host serves both as the run's host and as its source of rules, so it is passed twice.
    RenameRun run(options, host, host);
    const RunResult result = run.Execute();
    EXPECT_TRUE(result.stopped);
    // An exact count: the stop has to be noticed before the next name, so that 1 and 4 renames
    // stay 1 and 4 out of 12.
    EXPECT_EQ(result.filesRenamed, stopAfter);
    EXPECT_TRUE(ReadFile(tmp / "log").ends_with("Anzahl Fehler: 0\r\n"));
    // One record and its names: the bar moved while the record was going on.
    EXPECT_EQ(host.upper_, 1 + kFiles);
    EXPECT_TRUE(std::ranges::any_of(host.positions, [](int pos) { return pos > 1; }));
    // The next try starts from the names as they were.
    for (const auto& entry : ListTree(tmp / "S")) {
      std::string old = entry;
      std::replace(old.begin(), old.end(), '_', ' ');
      // For names that were not changed, old and new path are the same, and renaming a file to
      // itself has no effect.
      std::rename((tmp / ("S/" + entry)).c_str(), (tmp / ("S/" + old)).c_str());
    }
  }
}

TEST(RenameRun, CountsAndLogsADirectoryTheScanCannotList) {
  TempDir tmp;
  WriteFile(tmp / "S/geheim/x y");
  WriteFile(tmp / "S/offen/a b");
  // Permissions do not stop root: the run goes to a child without privileges.
  constexpr uid_t kNobody = 65534;
  if (geteuid() == 0) {
    // Hands the tree to the unprivileged user, links themselves included. The iterator does not
    // visit the top directory, which therefore gets its own call below.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path())) {
      ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chown(tmp.path().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod((tmp / "S/geheim").c_str(), 0), 0);
  // Empties the stdio buffers so that the child does not inherit pending output.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: groups and group id have to go while the process is still root, because
    // after setuid it may no longer change them. Exit code 99 tells the parent to skip the test.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(99);
    RecordingHost host(kBlankToUnderscore);
    const auto result = RunOn(tmp / "S", host, Options(false, tmp / "log"));
    // The child's memory and test expectations do not reach the parent, so the result goes through
    // a file. The temporary stream is closed at the end of this statement, before _exit, which
    // runs no destructors and so leaves the temporary tree to the parent.
    std::ofstream(tmp / "result") << result.errors << "\n" << host.texts[1020];
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Makes the directory accessible again before any check can leave the test, so that the tree can
  // be removed.
  chmod((tmp / "S/geheim").c_str(), 0755);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot drop privileges here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(tmp / "result"), "1\nFertig mit Fehler (Anzahl=1)");
  const std::string log = ReadFile(tmp / "log");
  // The error line stands alone, right after the header.
  EXPECT_NE(log.find("\r\n\r\n\r\n*FEHLER: Zugriff auf " + tmp / "S/geheim" + " wurde verweigert.   (5)\r\n\r\nAlt: "),
            std::string::npos)
      << log;
  EXPECT_TRUE(std::filesystem::exists(tmp / "S/offen/a_b"));
}

TEST(RenameRun, RenamesEveryLevelOfATenThousandLevelTreeWithFewDescriptors) {
  TempDir tmp(testing::DeepTreeParent());
  constexpr int kDepth = 10000;
  // Is given the name the levels have after the run. Declared after the temporary directory, it is
  // destroyed first and can take the deep tree apart beforehand.
  const testing::DeepTreeRemover remover(tmp / "S", "e");
  // Files lie at levels 5000 and 10000. The deepest path has about 20000 characters, far more than
  // Linux accepts in one path, so the run cannot reach it by its full name.
  ASSERT_TRUE(testing::MakeDeepTree(tmp / "S", kDepth, "d", "f d", {kDepth / 2, kDepth}));
  RecordingHost host({Row("Ja", "Ja", "d", "e")});
  RunResult result;
  {
    // The limit applies to this block alone; the protocol is read and the tree walked after it has
    // been lifted.
    const testing::DescriptorLimit few(40);
    testing::OnSmallStack([&] { result = RunOn(tmp / "S", host, Options(false, tmp / "log")); }, 1024 * 1024);
  }
  EXPECT_TRUE(result.completed);
  const std::string log = ReadFile(tmp / "log");
  const std::size_t error = log.find("*FEHLER");
  // Prints the protocol from its first error on, or nothing if there is none, since the whole text
  // would be enormous.
  EXPECT_EQ(result.errors, 0) << log.substr(error == std::string::npos ? log.size() : error);
  EXPECT_EQ(result.filesRenamed, 2);
  int levels = 0;
  EXPECT_EQ(testing::WalkDeepTree(tmp / "S", "e", levels),
            (std::vector<std::string>{std::to_string(kDepth / 2) + ":f e", std::to_string(kDepth) + ":f e"}));
  EXPECT_EQ(levels, kDepth);
}

TEST(RenameRun, WholeRunWithTheStandardTableAndItsTestRunAgree) {
  TempDir tmp;
  const std::string s = tmp / "S";
  for (const char* file :
       {"S/Über Maß/Größe.TXT", "S/Über Maß/tief/Ärger Öl.doc", "S/plain/ok.txt", "S/Fuß.JPG", "S/leer/nichts/x"}) {
    WriteFile(tmp / file);
  }
  RecordingHost host(StandardTable());
  // Both protocols lie outside "S", so neither turns up in the tree being scanned and compared.
  RunOptions options = Options(true, tmp / "test.log");
  options.lowerCase = true;
  const auto before = ListTree(s);
  const auto trial = RunOn(s, host, options);
  EXPECT_EQ(ListTree(s), before);

  options.testRun = false;
  options.logFile = tmp / "real.log";
  const auto real = RunOn(s, host, options);
  EXPECT_EQ(ListTree(s), (std::set<std::string>{"fuss.jpg", "ueber_mass/", "ueber_mass/groesse.txt", "ueber_mass/tief/",
                                                "ueber_mass/tief/aerger_oel.doc", "plain/", "plain/ok.txt", "leer/",
                                                "leer/nichts/", "leer/nichts/x"}));
  EXPECT_EQ(real.errors, 0);
  EXPECT_EQ(real.filesRenamed, 3);
  // "Über Maß" is reached through its own record and through the one for "tief", yet counts once.
  // The other directories already have names the table leaves alone.
  EXPECT_EQ(real.dirsRenamed, 1);
  EXPECT_EQ(trial.filesRenamed, real.filesRenamed);
  EXPECT_EQ(trial.dirsRenamed, real.dirsRenamed);
  const std::string banner = "*****   Testlauf   *****\r\n\r\n";
  // Apart from the banner, the prediction has to match the real protocol byte for byte.
  EXPECT_EQ(ReadFile(tmp / "test.log"), banner + ReadFile(tmp / "real.log"));
}

TEST(RenameRun, RenamesDecomposedNamesAndLeavesThoseOnlyCompositionWouldChange) {
  TempDir tmp;
  const std::string s = tmp / "S";
  for (const char* file : {"S/Mu\u0308ller/Gro\u0308\u00DFe.TXT", "S/Mu\u0308ller/cafe\u0301.txt",
                           "S/e\u0301te\u0301/A\u0308rger.txt", "S/e\u0301te\u0301/U\u0308ber/x"}) {
    WriteFile(tmp / file);
  }
  RecordingHost host(StandardTable());
  RunOptions options = Options(false, tmp / "log");
  options.lowerCase = true;
  const auto result = RunOn(s, host, options);

  EXPECT_EQ(ListTree(s),
            (std::set<std::string>{"mueller/", "mueller/groesse.txt", "mueller/cafe\u0301.txt", "e\u0301te\u0301/",
                                   "e\u0301te\u0301/aerger.txt", "e\u0301te\u0301/ueber/", "e\u0301te\u0301/ueber/x"}));
  EXPECT_EQ(result.errors, 0);
  EXPECT_EQ(result.dirsRenamed, 2);
  EXPECT_EQ(result.filesRenamed, 2);
  // The protocol gives the old names as they were on disk.
  const std::string log = ReadFile(tmp / "log");
  for (const std::string& entry :
       {"Alt: " + s + "/Mu\u0308ller/\r\nNeu: " + s + "/mueller/\r\n",
        "Alt: " + s + "/mueller/Gro\u0308\u00DFe.TXT\r\nNeu: " + s + "/mueller/groesse.txt\r\n",
        "Alt: " + s + "/e\u0301te\u0301/A\u0308rger.txt\r\nNeu: " + s + "/e\u0301te\u0301/aerger.txt\r\n",
        "Alt: " + s + "/e\u0301te\u0301/U\u0308ber/\r\nNeu: " + s + "/e\u0301te\u0301/ueber/\r\n"}) {
    EXPECT_NE(log.find(entry), std::string::npos) << entry << "\n" << log;
  }
  // A file that keeps its name leaves no trace in the protocol.
  EXPECT_EQ(log.find("caf"), std::string::npos) << log;
}

}  // namespace
}  // namespace tallwick
