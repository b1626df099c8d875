#include "engine/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/standard_table.h"
#include "fixture.h"

namespace tallwick {
namespace {

using testing::ListTree;
using testing::ReadFile;
using testing::RecordingHost;
using testing::Row;
using testing::RunOn;
using testing::TempDir;
using testing::WriteFile;

const std::vector<RuleRow> kBlankToUnderscore{Row("Ja", "Nein", "<LEERZEICHEN>", "_")};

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
  EXPECT_EQ(ReadFile(tmp / "log.txt"),
            "*****   Testlauf   *****\r\n\r\n"
            "Anzahl der getesteten Verzeichnisse = 1\r\n"
            "Anzahl der getesteten Dateien = 1\r\n\r\n\r\n"
            "Alt: " + d + "/Alt Neu/\r\nNeu: " + d + "/Alt_Neu/\r\n\r\n"
            "Alt: " + d + "/Alt_Neu/a b.txt\r\nNeu: " + d + "/Alt_Neu/a_b.txt\r\n\r\n"
            "\r\nAnzahl der Verzeichnisse die umbenannt wurden: 1\r\n"
            "Anzahl der Dateien die umbenannt wurden: 1\r\n"
            "\r\nAnzahl Fehler: 0\r\n");
  EXPECT_EQ(ListTree(d), (std::set<std::string>{"Alt Neu/", "Alt Neu/a b.txt"}));
  EXPECT_TRUE(result.completed);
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
  EXPECT_EQ(ReadFile(tmp / "log.txt"),
            "Anzahl der getesteten Verzeichnisse = 1\r\n"
            "Anzahl der getesteten Dateien = 2\r\n\r\n\r\n"
            "Alt: " + d + "/Alt Neu/\r\nNeu: " + d + "/Alt_Neu/\r\n\r\n"
            "Alt: " + d + "/Alt_Neu/a b.txt\r\nNeu: " + d + "/Alt_Neu/a_b.txt\r\n"
            "*FEHLER: Zugriff auf " + d + "/Alt_Neu/a b.txt wurde verweigert.   (5)\r\n\r\n"
            "\r\nAnzahl der Verzeichnisse die umbenannt wurden: 1\r\n"
            "Anzahl der Dateien die umbenannt wurden: 0\r\n"
            "\r\nAnzahl Fehler: 1\r\n");
  EXPECT_EQ(ReadFile(d + "/Alt_Neu/a b.txt"), "mine");
  EXPECT_EQ(ReadFile(d + "/Alt_Neu/a_b.txt"), "theirs");
  EXPECT_EQ(result.errors, 1);
  EXPECT_EQ(host.texts[1020], "Fertig mit Fehler (Anzahl=1)");
}

TEST(RenameRun, EmptyProtocolPathTouchesNoFileAndAMissingStartDirectoryIsAnEmptyRun) {
  TempDir tmp;
  WriteFile(tmp / "old.log", "keep");
  RecordingHost host(kBlankToUnderscore);
  const auto result = RunOn(tmp / "missing", host, Options(false));
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(result.dirCount, 0);
  EXPECT_EQ(host.ranges.back(), std::make_pair(0, 0));
  EXPECT_EQ(host.texts[1018], "Verzeichnisse: 0, Dateien: 0");
  EXPECT_EQ(ReadFile(tmp / "old.log"), "keep");
  EXPECT_EQ(ListTree(tmp.path()), std::set<std::string>{"old.log"});
}

TEST(RenameRun, RefusesAnEmptyStartDirectoryOrNothingToChange) {
  RunOptions options = Options(false);
  EXPECT_EQ(RefusalFor(options), 205);
  options.directory = "/x";
  options.changeDirs = options.changeFiles = false;
  EXPECT_EQ(RefusalFor(options), 211);
  options.changeFiles = true;
  EXPECT_EQ(RefusalFor(options), 0);
  EXPECT_EQ(NormalizeStartDirectory("/data//"), "/data");
  EXPECT_EQ(NormalizeStartDirectory("/"), "");
}

TEST(RemapPaths, GivesLaterRecordsBelowTheRenamedDirectoryTheirNewNames) {
  RecordingHost host;
  RunOptions options = Options(false);
  options.directory = "/S";
  RenameRun run(options, host);
  for (const char* path : {"/S/Alt/Neu/", "/S/Alt/Anders/", "/S/Alt/Neu/Tief/", "/S/Alt/Neu/", "/S/Alt/", "/S/Andere/"}) {
    run.Records().push_back(CDirEntry{path, {"f"}, 0});
  }
  run.RemapPaths("/Alt/Neu/", "/Alt2/Neu2/", 1);
  std::vector<std::pair<std::string, int>> after;
  for (const auto& record : run.Records()) after.emplace_back(record.m_strPath, record.m_nFinalLevels);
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
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_NE(ReadFile(tmp / "log").find("Alt: " + tmp / "S/top/mi d/low/\r\nNeu: " + tmp / "S/top/mi_d/low/\r\n\r\n"),
            std::string::npos);
}

TEST(RenameDirPath, AFailedFirstLevelLeavesTheLevelsBelowUntouched) {
  TempDir tmp;
  WriteFile(tmp / "S/a b/c d/f");
  std::filesystem::create_directories(tmp / "S/a_b");
  RecordingHost host(kBlankToUnderscore);
  const auto result = RunOn(tmp / "S", host, Options(false, tmp / "log"));
  EXPECT_EQ(result.errors, 1);
  EXPECT_EQ(result.dirsRenamed, 0);
  EXPECT_EQ(ListTree(tmp / "S"), (std::set<std::string>{"a b/", "a b/c d/", "a b/c d/f", "a_b/"}));
  EXPECT_NE(ReadFile(tmp / "log").find("Neu: " + tmp / "S/a_b/c_d/\r\n*FEHLER: Zugriff auf " + tmp / "S/a b" +
                                       " wurde verweigert.   (5)\r\n"),
            std::string::npos);
}

TEST(RenameDirPath, AFailedSecondLevelKeepsTheFirstRenamedAndTheFilesBelowFailInTurn) {
  TempDir tmp;
  WriteFile(tmp / "S/a b/c d/f x");
  std::filesystem::create_directories(tmp / "S/a b/c_d");
  RecordingHost host(kBlankToUnderscore);
  const auto result = RunOn(tmp / "S", host, Options(false, tmp / "log"));
  EXPECT_EQ(result.errors, 2);
  EXPECT_EQ(ListTree(tmp / "S"), (std::set<std::string>{"a_b/", "a_b/c d/", "a_b/c d/f x", "a_b/c_d/"}));
  const std::string log = ReadFile(tmp / "log");
  EXPECT_NE(log.find("*FEHLER: Zugriff auf " + tmp / "S/a_b/c d" + " wurde verweigert.   (5)\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("*FEHLER: " + tmp / "S/a b/c d/f x" + " wurde nicht gefunden.   (2)\r\n"), std::string::npos)
      << log;
}

TEST(RenameRun, NeverReplacesAnExistingEntryNotEvenAnotherLinkToTheSameFile) {
  TempDir tmp;
  WriteFile(tmp / "S/A", "data");
  ASSERT_EQ(link((tmp / "S/A").c_str(), (tmp / "S/a").c_str()), 0);
  WriteFile(tmp / "S/D/inner", "in D");
  WriteFile(tmp / "S/d/inner", "in d");
  RecordingHost host;
  RunOptions options = Options(false);
  options.lowerCase = true;
  const auto result = RunOn(tmp / "S", host, options);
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
  const Case cases[] = {
      {"empty file name", Row("Ja", "Ja", "a", ""), "a"},
      {"dot-dot file name", Row("Ja", "Ja", "x", "."), "xx"},
      {"dot file name", Row("Ja", "Ja", "x", "."), "x"},
      {"empty directory level", Row("Ja", "Ja", "q", ""), "q/f"},
  };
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
    for (const char* file : {"S/e/s1/f", "S/e/s2/f", "S/e/s3/f", "S/e/f", "S/e/e/f", "S/e/e/t/f"}) WriteFile(tmp / file);
    RecordingHost host({Row("Ja", "Ja", "e", "ee")});
    RunOptions options = Options(testRun, tmp / "log");
    options.changeFiles = false;
    const auto result = RunOn(tmp / "S", host, options);
    EXPECT_EQ(result.errors, 0);
    const std::string log = ReadFile(tmp / "log");
    EXPECT_EQ(log.find("eee"), std::string::npos) << log;
    EXPECT_NE(log.find("Neu: " + tmp / "S/ee/ee/t/"), std::string::npos) << log;
    if (!testRun) {
      EXPECT_EQ(ListTree(tmp / "S"), (std::set<std::string>{"ee/", "ee/f", "ee/s1/", "ee/s1/f", "ee/s2/", "ee/s2/f",
                                                            "ee/s3/", "ee/s3/f", "ee/ee/", "ee/ee/f", "ee/ee/t/",
                                                            "ee/ee/t/f"}));
    }
  }
}

TEST(RenameRun, AFailingProtocolEndsTheRunCleanlyAndKeepsTheRenamesDone) {
  TempDir tmp;
  WriteFile(tmp / "S/a b");
  RecordingHost host(kBlankToUnderscore);
  const auto result = RunOn(tmp / "S", host, Options(false, "/dev/full"));
  EXPECT_FALSE(result.completed);
  ASSERT_EQ(host.failures.size(), 1u);
  EXPECT_EQ(host.failures[0], "Beim Zugriff auf /dev/full wurde ein voller Datenträger gemeldet.");
  EXPECT_EQ(ListTree(tmp / "S"), std::set<std::string>{"a_b"});
}

TEST(RenameRun, WholeRunWithTheStandardTableAndItsTestRunAgree) {
  TempDir tmp;
  const std::string s = tmp / "S";
  for (const char* file : {"S/Über Maß/Größe.TXT", "S/Über Maß/tief/Ärger Öl.doc", "S/plain/ok.txt", "S/Fuß.JPG",
                           "S/leer/nichts/x"}) {
    WriteFile(tmp / file);
  }
  RecordingHost host(StandardTable());
  RunOptions options = Options(true, tmp / "test.log");
  options.lowerCase = true;
  const auto before = ListTree(s);
  const auto trial = RunOn(s, host, options);
  EXPECT_EQ(ListTree(s), before);

  options.testRun = false;
  options.logFile = tmp / "real.log";
  const auto real = RunOn(s, host, options);
  EXPECT_EQ(ListTree(s), (std::set<std::string>{"fuss.jpg", "ueber_mass/", "ueber_mass/groesse.txt",
                                                "ueber_mass/tief/", "ueber_mass/tief/aerger_oel.doc", "plain/",
                                                "plain/ok.txt", "leer/", "leer/nichts/", "leer/nichts/x"}));
  EXPECT_EQ(real.errors, 0);
  EXPECT_EQ(real.filesRenamed, 3);
  EXPECT_EQ(real.dirsRenamed, 1);
  EXPECT_EQ(trial.filesRenamed, real.filesRenamed);
  EXPECT_EQ(trial.dirsRenamed, real.dirsRenamed);
  const std::string banner = "*****   Testlauf   *****\r\n\r\n";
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

  EXPECT_EQ(ListTree(s), (std::set<std::string>{"mueller/", "mueller/groesse.txt", "mueller/cafe\u0301.txt",
                                                "e\u0301te\u0301/", "e\u0301te\u0301/aerger.txt",
                                                "e\u0301te\u0301/ueber/", "e\u0301te\u0301/ueber/x"}));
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
  EXPECT_EQ(log.find("caf"), std::string::npos) << log;
}

}  // namespace
}  // namespace tallwick
