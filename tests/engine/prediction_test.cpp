#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/name_prediction.h"
#include "engine/portable_name.h"
#include "engine/run_paths.h"
#include "fixture.h"
#include "support/exfat_mount.h"

namespace tallwick {
namespace {

using namespace testing;

constexpr std::string_view kBanner = "*****   Testlauf   *****\r\n\r\n";

struct Protocols {
  std::string testRun;  // without its banner
  std::string realRun;
  RunResult test;
  RunResult real;
};

// Puts the names of every record in byte order, or in the reverse of it:
// both listing orders, whatever the file system lists.
void OrderNames(std::vector<DirEntry>& records, bool descending) {
  for (DirEntry& record : records) {
    std::vector<std::string> names(record.names.begin(), record.names.end());
    std::sort(names.begin(), names.end());
    if (descending) std::reverse(names.begin(), names.end());
    NameList ordered;
    for (const std::string& name : names) ordered.push_back(name);
    record.names = std::move(ordered);
  }
}

// How the names of each directory come: in byte order or its reverse, put so
// after the scan, or as the file system lists them (the test run then works
// while its scan goes on).
enum class Order { kAscending, kDescending, kAsListed };

// A test run, then the real run on the tree it left, each with a protocol at
// logFile.
Protocols TestThenReal(const std::string& root, const std::vector<RuleRow>& rows, RunOptions options,
                       const std::string& logFile, Order order = Order::kAscending) {
  Protocols out;
  std::function<void(std::vector<DirEntry>&)> hook;
  if (order != Order::kAsListed) {
    hook = [order](std::vector<DirEntry>& records) { OrderNames(records, order == Order::kDescending); };
  }
  options.logFile = logFile;
  options.testRun = true;
  RecordingHost testHost(rows);
  out.test = RunOn(root, testHost, options, hook);
  out.testRun = ReadFile(logFile);
  EXPECT_EQ(out.testRun.substr(0, kBanner.size()), kBanner);
  out.testRun.erase(0, kBanner.size());
  options.testRun = false;
  RecordingHost realHost(rows);
  out.real = RunOn(root, realHost, options, hook);
  out.realRun = ReadFile(logFile);
  return out;
}

RunOptions AllOptions(bool subDirs = true) {
  RunOptions options;
  options.subDirs = subDirs;
  options.changeDirs = true;
  options.changeFiles = true;
  return options;
}

// Makes the entries below root; a trailing "/" makes a directory.
void MakeTree(const std::string& root, const std::vector<std::string>& entries) {
  std::filesystem::create_directories(root);
  for (const std::string& entry : entries) {
    if (entry.back() == '/') {
      std::filesystem::create_directories(root + "/" + entry);
    } else {
      WriteFile(root + "/" + entry);
    }
  }
}

// What a tree must be to be copied to Windows whole: every name acceptable
// there, no two names of a directory one name there, nothing lost.
void ExpectCopiesWhole(const std::string& root, std::size_t entries) {
  const std::set<std::string> tree = ListTree(root);
  EXPECT_EQ(tree.size(), entries);
  std::set<std::string> folded;
  for (std::string path : tree) {
    if (path.ends_with('/')) path.pop_back();
    const std::string name(BaseName(path));
    EXPECT_EQ(MakePortable(name), name);
    EXPECT_TRUE(folded.insert(FoldCase(path)).second) << path << " has a twin in another case";
  }
}

struct Case {
  const char* what;
  std::vector<std::string> entries;  // relative paths; a trailing "/" makes a directory
  std::vector<RuleRow> rows;
  bool subDirs = true;
  bool reversed = false;
  const char* logInTree = nullptr;  // the protocol's name in the start directory
  long long errors = 0;             // what both runs count
};

TEST(TestRunPrediction, RefusesWhatTheRealRunRefusesAndNothingElse) {
  const RuleRow blank = Row("Ja", "Nein", "<LEERZEICHEN>", "_");
  const RuleRow dash = Row("Ja", "Nein", "-", "_");
  const RuleRow abToA = Row("Ja", "Ja", "ab", "a");
  const RuleRow longer = Row("Ja", "Nein", "<LEERZEICHEN>", std::string(60, '_'));
  const std::vector<Case> cases{
      {"a new name taken by a file", {"a b.txt", "a_b.txt"}, {blank}, true, false, nullptr, 1},
      {"two names becoming one", {"a b", "a-b"}, {blank, dash}, true, false, nullptr, 1},
      {"a name freed by an earlier rename", {"ab", "abb"}, {abToA}, true, false, nullptr, 0},
      {"a name freed too late", {"ab", "abb"}, {abToA}, true, true, nullptr, 1},
      {"a directory meeting a file", {"x y/f g", "x_y"}, {blank}, true, false, nullptr, 1},
      {"a file meeting a directory", {"p q", "p_q/"}, {blank}, true, false, nullptr, 1},
      {"a file meeting a directory the walk does not enter", {"p q", "p_q/inner"}, {blank}, false, false, nullptr, 1},
      {"a directory freed for another", {"a b/f", "a_b/g", "a_b c/"}, {blank}, true, false, nullptr, 1},
      {"a name taken by the open protocol", {"log x.txt"}, {blank}, true, false, "log_x.txt", 1},
      {"the open protocol itself", {"log y.txt", "other"}, {blank}, true, false, "log y.txt", 1},
      {"a name too long for the file system", {std::string(200, 'n') + " x"}, {longer}, true, false, nullptr, 1},
  };
  for (const Case& c : cases) {
    // As listed, what is refused depends on the file system's order; the
    // protocols still agree.
    for (const Order order : {c.reversed ? Order::kDescending : Order::kAscending, Order::kAsListed}) {
      SCOPED_TRACE(std::string(c.what) + (order == Order::kAsListed ? ", as listed" : ""));
      TempDir tmp;
      const std::string root = tmp / "root";
      MakeTree(root, c.entries);
      if (c.logInTree != nullptr && std::string_view(c.logInTree) == "log y.txt") WriteFile(root + "/log y.txt");
      const std::string log = c.logInTree != nullptr ? root + "/" + c.logInTree : tmp / "log.txt";
      const Protocols p = TestThenReal(root, c.rows, AllOptions(c.subDirs), log, order);
      EXPECT_EQ(p.testRun, p.realRun);
      EXPECT_EQ(p.test.errors, p.real.errors);
      if (order != Order::kAsListed) {
        EXPECT_EQ(p.test.errors, c.errors);
      }
      EXPECT_EQ(p.test.filesRenamed, p.real.filesRenamed);
      EXPECT_EQ(p.test.dirsRenamed, p.real.dirsRenamed);
    }
  }
}

// A test run that creates its protocol in the tree finds it there as the
// real run after it does: counted, and refused a new name while it is open.
TEST(TestRunPrediction, AProtocolTheTestRunCreatesInTheTreeIsMetAsTheRealRunAfterItMeetsIt) {
  for (const Order order : {Order::kAscending, Order::kAsListed}) {
    TempDir tmp;
    const std::string root = tmp / "root";
    WriteFile(root + "/a b");
    WriteFile(root + "/sub dir/c d");
    const Protocols p = TestThenReal(root, {Row("Ja", "Nein", "<LEERZEICHEN>", "_")}, AllOptions(),
                                     root + "/sub dir/run log.txt", order);
    EXPECT_EQ(p.testRun, p.realRun);
    EXPECT_EQ(p.test.fileCount, 3);
    EXPECT_EQ(p.test.errors, 2) << "the protocol and its folder keep their names";
    EXPECT_EQ(p.real.errors, 2);
  }
}

// A small random tree below root of names made of pieces, a third of them
// directories; without names ending in "." where noTrailingDot (which the
// Windows side would not tell from the name without it).
void MakeRandomTree(const std::string& root, std::mt19937& random, const std::vector<std::string>& pieces,
                    bool noTrailingDot) {
  std::filesystem::create_directories(root);
  auto randomName = [&] {
    std::string name;
    for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) name += pieces[random() % pieces.size()];
    return name;
  };
  std::vector<std::string> dirs{""};
  for (int n = static_cast<int>(random() % 14) + 2; n > 0; --n) {
    const std::string parent = dirs[random() % dirs.size()];
    const std::string path = parent + randomName();
    if ((noTrailingDot && path.ends_with('.')) || std::filesystem::exists(root + "/" + path)) continue;
    if (random() % 3 == 0 && parent.size() < 12) {
      std::filesystem::create_directories(root + "/" + path);
      dirs.push_back(path + "/");
    } else {
      WriteFile(root + "/" + path);
    }
  }
}

// Random small trees whose names collide often under random tables: the
// test run's protocol is the real run's, line for line, after the banner.
TEST(TestRunPrediction, ProtocolEqualsTheRealRunsOnRandomTrees) {
  std::mt19937 random(20261216);
  const std::vector<std::string> pieces{"a", "b", "ab", " ", "-", "_", "A", "Ä", "ae"};
  const std::vector<RuleRow> rowChoices{Row("Ja", "Nein", "<LEERZEICHEN>", "_"),
                                        Row("Ja", "Nein", "-", "_"),
                                        Row("Ja", "Ja", "ab", "a"),
                                        Row("Ja", "Nein", "Ä", "ae"),
                                        Row("Ja", "Ja", "b", ""),
                                        Row("Ja", "Ja", "a", "aa"),
                                        Row("Nein", "Ja", "_", "-"),
                                        Row("Ja", "Nein", "A", "b")};
  long long predicted = 0;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    TempDir tmp;
    const std::string root = tmp / "root";
    MakeRandomTree(root, random, pieces, false);
    std::vector<RuleRow> rows;
    for (int n = static_cast<int>(random() % 4) + 1; n > 0; --n)
      rows.push_back(rowChoices[random() % rowChoices.size()]);
    RunOptions options;
    options.subDirs = random() % 4 != 0;
    options.changeDirs = random() % 4 != 0;
    options.changeFiles = !options.changeDirs || random() % 4 != 0;
    options.lowerCase = random() % 5 == 0;
    const Protocols p = TestThenReal(root, rows, options, tmp / "log.txt", static_cast<Order>(random() % 3));
    ASSERT_EQ(p.testRun, p.realRun);
    EXPECT_EQ(p.test.errors, p.real.errors);
    predicted += p.test.errors;
  }
  // The trees were built to collide: the property was tried on conflicts.
  EXPECT_GT(predicted, 20);
}

// The same with the target and the numbering chosen at random, on names
// that collide in letter case and hold what Windows refuses: still line for
// line, and where nothing failed, a tree that copies to Windows whole.
TEST(TestRunPrediction, ProtocolEqualsTheRealRunsOnRandomTreesForEitherTargetWithOrWithoutNumbers) {
  std::mt19937 random(20260126);
  const std::vector<std::string> pieces{"a", "A", "b", "B", " ", ":", "?", ".", "ä", "Ä", "con", "(2)"};
  const std::vector<RuleRow> rowChoices{Row("Ja", "Nein", "<LEERZEICHEN>", "_"),
                                        Row("Ja", "Ja", "a", "A"),
                                        Row("Ja", "Nein", "Ä", "ae"),
                                        Row("Ja", "Ja", ":", "-"),
                                        Row("Ja", "Ja", "b", ""),
                                        Row("Ja", "Nein", "A", "b")};
  long long collisions = 0;
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    TempDir tmp;
    const std::string root = tmp / "root";
    MakeRandomTree(root, random, pieces, true);
    const std::size_t entries = ListTree(root).size();
    std::vector<RuleRow> rows;
    for (int n = static_cast<int>(random() % 3); n > 0; --n) rows.push_back(rowChoices[random() % rowChoices.size()]);
    RunOptions options;
    options.subDirs = random() % 5 != 0;
    options.changeDirs = random() % 5 != 0;
    options.changeFiles = !options.changeDirs || random() % 5 != 0;
    options.lowerCase = random() % 4 == 0;
    options.target = random() % 4 != 0 ? NameTarget::kWindows : NameTarget::kLinux;
    options.onConflict = random() % 2 == 0 ? OnConflict::kNumber : OnConflict::kSkip;
    const Protocols p = TestThenReal(root, rows, options, tmp / "log.txt", static_cast<Order>(random() % 3));
    ASSERT_EQ(p.testRun, p.realRun);
    EXPECT_EQ(p.test.errors, p.real.errors);
    collisions += p.test.errors + static_cast<long long>(std::ranges::count(p.realRun, '(')) / 2;
    if (options.target == NameTarget::kWindows && options.onConflict == OnConflict::kNumber && p.real.errors == 0 &&
        options.subDirs && options.changeDirs && options.changeFiles) {
      ExpectCopiesWhole(root, entries);
    }
  }
  EXPECT_GT(collisions, 40);
}

// Directories whose listings take several reads, with subdirectories
// between their files and names that collide across them: the test run,
// working while its scan goes on, still refuses exactly what the real run
// refuses.
TEST(TestRunPrediction, ProtocolEqualsTheRealRunsOnLargeDirectories) {
  std::mt19937 random(1216);
  TempDir tmp;
  const std::string root = tmp / "root";
  const auto fill = [&](const std::string& dir, int files, int subdirs) {
    std::filesystem::create_directories(dir);
    for (int n = 0; n < files; ++n) {
      // Long names make long listings; blanks and underscores collide.
      std::string name = "a rather long file name number " + std::to_string(random() % 700);
      if (random() % 2 == 0) std::replace(name.begin(), name.end(), ' ', '_');
      WriteFile(dir + "/" + name);
    }
    for (int n = 0; n < subdirs; ++n) {
      std::string name = "sub dir " + std::to_string(random() % 12);
      if (random() % 3 == 0) std::replace(name.begin(), name.end(), ' ', '_');
      std::filesystem::create_directories(dir + "/" + name);
    }
  };
  fill(root, 1500, 0);
  // Many small subdirectories among the start directory's files, so that
  // records are worked on while its listing is still being read; a few
  // large ones.
  for (int n = 0; n < 150; ++n) {
    std::string name = "sub dir " + std::to_string(n % 120);
    if (n >= 120) std::replace(name.begin(), name.end(), ' ', '_');
    fill(root + "/" + name, n % 25 == 0 ? 900 : 2, 1);
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_directory() && std::filesystem::is_empty(entry.path())) WriteFile(entry.path().string() + "/f g");
  }
  const Protocols p =
      TestThenReal(root, {Row("Ja", "Nein", "<LEERZEICHEN>", "_")}, AllOptions(), tmp / "log.txt", Order::kAsListed);
  ASSERT_EQ(p.testRun, p.realRun);
  EXPECT_EQ(p.test.errors, p.real.errors);
  EXPECT_GT(p.test.errors, 100);
  EXPECT_GT(p.test.filesRenamed, 500);
}

// Small trees whose names collide on Windows: pairs that differ only in
// letter case already, or once the rules or the target have made them.
struct CaseCollision {
  const char* what;
  std::vector<std::string> entries;
  std::vector<RuleRow> rows;
  bool lowerCase = false;
  bool onExfat = false;        // exFAT can hold the tree
  long long refused = 0;       // without numbers, names in byte order
  std::set<std::string> tree;  // with numbers, names in byte order; empty where the walk's order decides
  long long numberedErrors = 0;
};

const std::vector<CaseCollision>& CaseCollisions() {
  static const std::vector<CaseCollision> cases{
      {"an existing pair", {"Bericht.pdf", "bericht.pdf"}, {}, false, false, 1, {"Bericht (2).pdf", "bericht.pdf"}},
      {"a pair made by a rule",
       {"Ärger.txt", "aerger.txt"},
       {Row("Ja", "Ja", "Ä", "Ae")},
       false,
       true,
       1,
       {"Aerger (2).txt", "aerger.txt"}},
      {"a directory and a file",
       {"Foto s/bild", "foto_s"},
       {Row("Ja", "Nein", "<LEERZEICHEN>", "_")},
       false,
       true,
       1,
       {}},
      {"two directories", {"Daten/a", "daten/b", "DATEN/"}, {}, false, false, 2, {}},
      {"a case-only rename", {"BERICHT.PDF", "Fotos/"}, {}, true, true, 0, {"bericht.pdf", "fotos/"}},
      {"a case-only rename onto a partner",
       {"BERICHT.PDF", "Bericht.pdf"},
       {},
       true,
       false,
       2,
       {"bericht (2).pdf", "bericht.pdf"}},
      {"characters Windows refuses",
       {"a:b.txt", "a_b.txt", "con.txt", "was?"},
       {},
       false,
       false,
       1,
       {"a_b (2).txt", "a_b.txt", "con_.txt", "was_"}},
      {"dots and blanks at the end", {"Notiz.", "notiz", "x "}, {}, false, true, 1, {"Notiz (2)", "notiz", "x"}},
      // A number would make the name longer than a name may be: cause 3.
      {"a pair whose number is too long",
       {std::string(249, 'n') + ".txt", std::string(249, 'N') + ".txt"},
       {},
       false,
       false,
       1,
       {std::string(249, 'N') + ".txt", std::string(249, 'n') + ".txt"},
       1},
  };
  return cases;
}

void RunCaseCollisions(const std::string& parent, const std::string& logDir, bool onExfat, NameTarget target) {
  int n = 0;
  for (const CaseCollision& c : CaseCollisions()) {
    if (onExfat && !c.onExfat) continue;
    for (const OnConflict onConflict : {OnConflict::kSkip, OnConflict::kNumber}) {
      for (const Order order : {Order::kAscending, Order::kAsListed}) {
        SCOPED_TRACE(std::string(c.what) + (onConflict == OnConflict::kNumber ? ", numbered" : "") +
                     (order == Order::kAsListed ? ", as listed" : ""));
        const std::string root = parent + "/t" + std::to_string(n++);
        MakeTree(root, c.entries);
        const std::size_t entries = ListTree(root).size();
        RunOptions options = AllOptions();
        options.lowerCase = c.lowerCase;
        options.target = target;
        options.onConflict = onConflict;
        const Protocols p = TestThenReal(root, c.rows, options, logDir + "/log.txt", order);
        EXPECT_EQ(p.testRun, p.realRun);
        EXPECT_EQ(p.test.errors, p.real.errors);
        EXPECT_EQ(p.test.filesRenamed, p.real.filesRenamed);
        EXPECT_EQ(p.test.dirsRenamed, p.real.dirsRenamed);
        // For Linux only letter case is the exFAT's own; the rest is as
        // there.
        if (target != NameTarget::kWindows) continue;
        if (onConflict == OnConflict::kSkip) {
          if (order == Order::kAscending) {
            EXPECT_EQ(p.real.errors, c.refused) << p.realRun;
          }
          continue;
        }
        EXPECT_EQ(p.real.errors, c.numberedErrors) << p.realRun;
        if (order == Order::kAscending && !c.tree.empty()) {
          EXPECT_EQ(ListTree(root), c.tree) << p.realRun;
        }
        if (c.numberedErrors == 0) {
          ExpectCopiesWhole(root, entries);
        } else {
          EXPECT_NE(p.realRun.find("(3)\r\n"), std::string::npos) << p.realRun;
        }
      }
    }
  }
}

TEST(TestRunPrediction, NamesThatCollideOnWindowsAreRefusedOrNumberedAlikeByBothRuns) {
  TempDir tmp;
  RunCaseCollisions(tmp.path(), tmp.path(), false, NameTarget::kWindows);
}

// A real exFAT ignores letter case whatever the target: the test run knows
// it, and predicts what the real run meets there.
TEST(TestRunPrediction, NamesThatCollideOnARealExfatAreRefusedOrNumberedAlikeByBothRuns) {
  ExfatMount exfat;
  REQUIRE_EXFAT(exfat);
  TempDir tmp;
  for (const NameTarget target : {NameTarget::kWindows, NameTarget::kLinux}) {
    SCOPED_TRACE(TargetWord(target));
    RunCaseCollisions(exfat / std::string(TargetWord(target)), tmp.path(), true, target);
  }
}

// exFAT holds names of up to 255 UTF-16 units, however many bytes they take
// here: a long name in another script, as a Windows machine leaves it on a
// stick, is renamed there, and only a number that takes it past 255 units
// is refused, by both runs alike.
TEST(TestRunPrediction, OnARealExfatANameMayHave255CharactersWhateverItsBytes) {
  ExfatMount exfat;
  REQUIRE_EXFAT(exfat);
  TempDir tmp;
  std::string kanji;
  for (int i = 0; i < 249; ++i) kanji += "日";
  std::string cyrillic;
  for (int i = 0; i < 10; ++i) cyrillic += "Книга";
  std::string umlauts;
  for (int i = 0; i < 240; ++i) umlauts += "ö";
  int n = 0;
  for (const NameTarget target : {NameTarget::kWindows, NameTarget::kLinux}) {
    SCOPED_TRACE(TargetWord(target));
    const std::string root = exfat / ("t" + std::to_string(n++));
    // 251 units with " (2)" ends at 255; with 252 at 256.
    MakeTree(root, {kanji + " y", kanji + "_y", kanji + "x z", kanji + "x_z", cyrillic + " " + std::string(200, 'x'),
                    "Ω " + umlauts + "/" + cyrillic});
    RunOptions options = AllOptions();
    options.target = target;
    options.onConflict = OnConflict::kNumber;
    const Protocols p = TestThenReal(root, {Row("Ja", "Nein", "<LEERZEICHEN>", "_")}, options, tmp / "log.txt");
    EXPECT_EQ(p.testRun, p.realRun);
    EXPECT_EQ(p.real.errors, 1) << p.realRun;
    EXPECT_NE(p.realRun.find("x_z (2)\r\n*FEHLER: "), std::string::npos) << p.realRun;
    EXPECT_EQ(p.real.filesRenamed, 2);
    EXPECT_EQ(p.real.dirsRenamed, 1);
    EXPECT_EQ(ListTree(root), (std::set<std::string>{kanji + "_y", kanji + "_y (2)", kanji + "x z", kanji + "x_z",
                                                     cyrillic + "_" + std::string(200, 'x'), "Ω_" + umlauts + "/",
                                                     "Ω_" + umlauts + "/" + cyrillic}));
  }
}

// exFAT keeps names in UTF-16, so a new name with bytes that are no UTF-8
// cannot be made there: exfat-fuse refuses a stray byte and writes an
// overlong form (a NUL in disguise) into the directory, which it can read
// no more. Both runs refuse such a name with cause 3 before the disk is
// touched, for Linux too.
TEST(TestRunPrediction, OnARealExfatANameThatIsNoUtf8IsRefusedByBothRunsAlike) {
  ExfatMount exfat;
  REQUIRE_EXFAT(exfat);
  TempDir tmp;
  const std::string root = exfat / "t";
  MakeTree(root, {"Ende.txt", "Konto.txt", "Uhr/", "Gut so.txt"});
  const std::vector<RuleRow> rows{Row("Ja", "Ja", "E", "\xff"), Row("Ja", "Ja", "K", "\xc0\x80"),
                                  Row("Ja", "Ja", "U", "\xed\xa0\x80"), Row("Ja", "Nein", "<LEERZEICHEN>", "_")};
  const Protocols p = TestThenReal(root, rows, AllOptions(), tmp / "log.txt");
  EXPECT_EQ(p.testRun, p.realRun);
  EXPECT_EQ(p.real.errors, 3) << p.realRun;
  EXPECT_EQ(p.real.filesRenamed, 1);
  for (const char* name : {"Ende.txt", "Konto.txt", "Uhr"}) {
    EXPECT_NE(p.realRun.find(root + "/" + name + " enthält eine falsche Pfadangabe.   (3)"), std::string::npos)
        << p.realRun;
  }
  EXPECT_EQ(ListTree(root), (std::set<std::string>{"Ende.txt", "Konto.txt", "Uhr/", "Gut_so.txt"}));
}

// The real run decides on the names its scan found; a name taken on disk
// after that is refused by the rename itself (cause 5), with or without
// numbers, and never replaced: the number is not tried again.
TEST(TestRunPrediction, ANameTakenAfterTheScanIsRefusedNotReplacedEvenWithNumbers) {
  for (const OnConflict onConflict : {OnConflict::kSkip, OnConflict::kNumber}) {
    TempDir tmp;
    WriteFile(tmp / "root/a b.txt", "mine");
    WriteFile(tmp / "root/a_b.txt", "theirs");
    RunOptions options = AllOptions();
    options.target = NameTarget::kWindows;
    options.onConflict = onConflict;
    options.logFile = tmp / "log.txt";
    RecordingHost host({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
    const RunResult result = RunOn(tmp / "root", host, options,
                                   [&](std::vector<DirEntry>&) { WriteFile(tmp / "root/a_b (2).txt", "late"); });
    EXPECT_EQ(result.errors, 1);
    const std::string log = ReadFile(tmp / "log.txt");
    EXPECT_NE(log.find("wurde verweigert.   (5)"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(tmp / "root/a b.txt"), "mine");
    EXPECT_EQ(ReadFile(tmp / "root/a_b.txt"), "theirs");
    EXPECT_EQ(ReadFile(tmp / "root/a_b (2).txt"), "late");
    EXPECT_EQ(ListTree(tmp / "root").size(), 3u);
  }
}

TEST(NamePrediction, FollowsRenamedDirectoriesAndFreedNames) {
  NamePrediction names("/s/", 255);
  names.AddDirectory("/s/", "d");
  names.AddDirectory("/s/d/", "e");
  std::vector<DirEntry> records;
  records.push_back(DirEntry{"/s/d/e/", {"f", "g"}, 0});
  names.AddRecords(records);
  const NamePrediction::Dir e = names.Find("/d/e/");
  ASSERT_NE(e, NamePrediction::kUnknown);
  EXPECT_EQ(names.Rename(e, "f", "g"), EEXIST);
  EXPECT_EQ(names.Rename(e, "g", "h"), 0);
  EXPECT_EQ(names.Rename(e, "f", "g"), 0);
  EXPECT_EQ(names.Rename(names.Find("/"), "d", "D"), 0);
  EXPECT_EQ(names.Find("d/e"), NamePrediction::kUnknown);
  EXPECT_EQ(names.Find("D/e"), e);
  EXPECT_EQ(names.Rename(e, "h", std::string(256, 'x')), ENAMETOOLONG);
}

// Many names in few directories, renamed at random: the table, which moves
// names back when one leaves, agrees with a plain set at every step.
TEST(NamePrediction, AgreesWithASetOverManyRenames) {
  std::mt19937 random(7);
  NamePrediction names("/s/", 255);
  names.AddDirectory("/s/", "d");
  std::vector<DirEntry> records;
  records.push_back(DirEntry{"/s/", {}, 0});
  records.push_back(DirEntry{"/s/d/", {}, 0});
  std::set<std::pair<int, std::string>> model{{0, "d"}};
  auto randomName = [&random] {
    std::string name(1, 'n');
    name += std::to_string(random() % 6000);
    return name;
  };
  for (int i = 0; i < 3000; ++i) {
    const int dir = static_cast<int>(random() % 2);
    const std::string name = randomName();
    if (model.emplace(dir, name).second) records[static_cast<std::size_t>(dir)].names.push_back(name);
  }
  names.AddRecords(records);
  const NamePrediction::Dir dirs[2] = {names.Find("/"), names.Find("/d/")};
  for (int step = 0; step < 20000; ++step) {
    const int dir = static_cast<int>(random() % 2);
    auto it = model.lower_bound({dir, randomName()});
    if (it == model.end() || it->first != dir || it->second == "d") continue;
    const std::string from = it->second;
    const std::string to = randomName();
    if (to == from) continue;
    const bool taken = model.count({dir, to}) != 0;
    ASSERT_EQ(names.Rename(dirs[dir], from, to), taken ? EEXIST : 0) << step;
    if (!taken) {
      model.erase({dir, from});
      model.emplace(dir, to);
    }
  }
  EXPECT_EQ(names.Find("d"), dirs[1]);
}

}  // namespace
}  // namespace tallwick
