/*
 * Checks that the options and the rule table survive the way into a profile file and back, down to
 * the exact bytes where the layout matters. The usual path is Save, then LoadSettings, then
 * LoadTable with the version just loaded, because that number decides how a row is split into
 * cells. Other tests write a profile by hand, in an old layout, another encoding or a damaged
 * state, and check what is read and what the next save makes of it. Saves that fail or are refused
 * must leave the existing content as it was.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/standard_table.h"
#include "support/rows.h"
#include "support/temp_dir.h"

namespace tallwick {
namespace {

using testing::ReadFile;
using testing::Row;
using testing::TempDir;
using testing::WriteFile;

// The exact bytes of default options and the standard table saved to a new file: CRLF line ends, a
// fixed key order and rows numbered from 1. Version is 1 although Options{} holds 0, because a
// save stamps the layout it writes. The target and conflict settings are absent because they are
// at their defaults.
constexpr std::string_view kStandardFile =
    "[Allg]\r\n"
    "SubVerz=1\r\n"
    "ChangeFile=1\r\n"
    "ChangeVerz=1\r\n"
    "Verz=\r\n"
    "Kleinbuchstaben=0\r\n"
    "Testlauf=0\r\n"
    "Protokolldatei=\r\n"
    "Version=1\r\n"
    "[Grid]\r\n"
    "1=Ja|Ja|Ä|Ae\r\n"
    "2=Ja|Ja|ä|ae\r\n"
    "3=Ja|Ja|Ö|Oe\r\n"
    "4=Ja|Ja|ö|oe\r\n"
    "5=Ja|Ja|Ü|Ue\r\n"
    "6=Ja|Ja|ü|ue\r\n"
    "7=Ja|Nein|ß|ss\r\n"
    "8=Ja|Nein|<LEERZEICHEN>|_\r\n";

// Wraps the vector in the row source that SaveSettings takes and leaves the writer at its default.
// Tests that need a failing writer call SaveSettings directly.
bool Save(const std::string& path, const Options& options, const std::vector<RuleRow>& table) {
  return SaveSettings(path, options, VectorRuleRows(table));
}

TEST(Settings, MissingProfileGivesDefaultsAndAnEmptyTable) {
  TempDir tmp;
  const Options options = LoadSettings(tmp / "none.ini");
  EXPECT_EQ(options, Options{});
  EXPECT_TRUE(options.subDirs && options.changeFiles && options.changeDirs);
  EXPECT_FALSE(options.lowerCase || options.testRun);
  // Version 0 means that the profile names no version, and it makes LoadTable expect the old
  // three-field rows.
  EXPECT_EQ(options.version, 0);
  EXPECT_TRUE(LoadTable(tmp / "none.ini", options.version).empty());
}

TEST(Settings, NewFileWithStandardTableIsWrittenExactlyAndStaysTheSame) {
  TempDir tmp;
  const std::string path = tmp / "tallwick.ini";
  ASSERT_TRUE(Save(path, Options{}, StandardTable()));
  EXPECT_EQ(ReadFile(path), kStandardFile);

  const Options loaded = LoadSettings(path);
  EXPECT_EQ(loaded.version, 1);
  EXPECT_EQ(LoadTable(path, loaded.version), StandardTable());
  // Saving what was just loaded must give the same bytes, or a profile would drift with repeated
  // use.
  ASSERT_TRUE(Save(path, loaded, LoadTable(path, loaded.version)));
  EXPECT_EQ(ReadFile(path), kStandardFile);
}

TEST(Settings, OptionsSurviveASave) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  // The outer blanks of the directory must survive although reading trims a bare value, and the
  // ";" in the log path must not cut it. The version is 1 because a save writes 1; with 0 the
  // loaded options would differ.
  const Options options{false, false, true, " /home/ich/Bilder 2024 ", true, "/tmp/a;b.log", true, 1};
  ASSERT_TRUE(Save(path, options, {}));
  EXPECT_EQ(LoadSettings(path), options);

  // A directory name that is not UTF-8, next to an all-ASCII table, must not
  // be taken for Windows-1252 and converted on the next load.
  Options raw = options;
  raw.directory = "/daten/\xE4rger";
  const std::vector<RuleRow> ascii{Row("Ja", "Ja", "a", "b")};
  ASSERT_TRUE(Save(path, raw, ascii));
  EXPECT_EQ(LoadSettings(path), raw);
  EXPECT_EQ(LoadTable(path, 1), ascii);
}

TEST(Settings, OldLayoutIsConvertedOnTheNextSave) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  WriteFile(path, "[Allg]\r\nVerz=/daten\r\n[Grid]\r\n1=Ja|Ä|Ae\r\n2=Nein|x|\r\n");
  const Options options = LoadSettings(path);
  ASSERT_EQ(options.version, 0);
  const auto table = LoadTable(path, options.version);
  // The old rows lack the second flag, which is filled in as "Ja": "Ja|Ä|Ae" becomes Ja, Ja, Ä,
  // Ae. The trailing "|" of row 2 yields an empty last cell.
  EXPECT_EQ(table, (std::vector<RuleRow>{Row("Ja", "Ja", "Ä", "Ae"), Row("Nein", "Ja", "x", "")}));

  // Version and rows have to change together. Under Version=1 an unconverted "Ja|Ä|Ae" would be
  // read with "Ä" as the second flag and "Ae" as the old text.
  ASSERT_TRUE(Save(path, options, table));
  const std::string saved = ReadFile(path);
  EXPECT_NE(saved.find("Version=1\r\n"), std::string::npos);
  EXPECT_NE(saved.find("[Grid]\r\n1=Ja|Ja|Ä|Ae\r\n2=Nein|Ja|x|\r\n"), std::string::npos);
}

TEST(Settings, ARowHoldingAControlCharacterIsLeftOutAndTheOthersKept) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  WriteFile(path,
            "[Allg]\r\nVersion=1\r\n[Grid]\r\n1=Ja|Ja|a|b\r\n2=Ja|Ja|c\td|e\r\n3=Ja|Nein|f|g\x01h\r\n"
            "4=Ja|Nein|i|j\x7f\r\n5=Ja|Nein|k|l\r\n");
  // Rows 2, 3 and 4 hold a tab, \x01 and \x7f. Each is dropped as a whole, not stripped of the
  // character, which would turn it into a different rule.
  EXPECT_EQ(LoadTable(path, 1), (std::vector<RuleRow>{Row("Ja", "Ja", "a", "b"), Row("Ja", "Nein", "k", "l")}));
}

TEST(Settings, RowsFollowTheLayoutOfTheVersion) {
  struct TableCase {
    int version;
    std::string value;
    RuleRow expected;
  };
  // Version 0 adds "Ja" as the second cell unless there are exactly four fields: "Ja|a|b|c|d" has
  // five and is still read as old. Missing cells become empty and surplus ones are dropped. In the
  // last case the text from ";" on and the outer blanks go, but blanks next to a "|" stay in their
  // cells.
  const TableCase cases[] = {
      {1, "Ja|Nein|x", Row("Ja", "Nein", "x", "")},
      {1, "Ja|Nein|a|b|c|d", Row("Ja", "Nein", "a", "b")},
      {0, "Ja|a|b", Row("Ja", "Ja", "a", "b")},
      {0, "Ja|a|b|c|d", Row("Ja", "Ja", "a", "b")},
      {0, "", Row("", "Ja", "", "")},
      // Four fields cannot be an old three-field row, with or without a version.
      {0, "Ja|Ja|ä|ae", Row("Ja", "Ja", "ä", "ae")},
      {0, "Ja|Nein|a|", Row("Ja", "Nein", "a", "")},
      {7, "Nein|Ja|a|b", Row("Nein", "Ja", "a", "b")},
      {-1, "Nein|Ja|a|b", Row("Nein", "Ja", "a", "b")},  // negative: the current layout
      {1, "  vielleicht | ja |  a  | b  ; Notiz", Row("vielleicht ", " ja ", "  a  ", " b")},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    // The file has no [Allg] section, so the layout is decided by the version argument and the row
    // itself.
    WriteFile(tmp / "p.ini", "[Grid]\n1=" + c.value + "\n");
    EXPECT_EQ(LoadTable(tmp / "p.ini", c.version), std::vector<RuleRow>{c.expected}) << c.value;
  }
}

TEST(Settings, RowsLoadInLineOrderAndAreRenumbered) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  WriteFile(path, "[Grid]\r\n2=Ja|Ja|b|B\r\n1=Ja|Ja|a|A\r\n; Notiz\r\n3=Ja|Ja|c|C\r\n[Allg]\r\nVersion=1\r\n");
  const auto table = LoadTable(path, 1);
  ASSERT_EQ(table.size(), 3u);
  // The order of the lines counts, not the numbers before the "=": "2=" stands first and stays
  // first.
  EXPECT_EQ(table[0][kCellOld], "b");
  EXPECT_EQ(table[1][kCellOld], "a");
  ASSERT_TRUE(Save(path, LoadSettings(path), table));
  const std::string saved = ReadFile(path);
  // The section is written anew at the end of the file, behind [Allg], with numbers from 1 and
  // without the note that stood between the rows.
  EXPECT_TRUE(saved.ends_with("[Grid]\r\n1=Ja|Ja|b|B\r\n2=Ja|Ja|a|A\r\n3=Ja|Ja|c|C\r\n")) << saved;
  // A key already present keeps its place, so Version stays in front and the keys that were
  // missing follow it.
  EXPECT_TRUE(saved.starts_with("[Allg]\r\nVersion=1\r\nSubVerz=1\r\n")) << saved;
}

TEST(Settings, EmptyTableRemovesGridAndKeepsForeignContent) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  WriteFile(path, "; von Hand\r\n[Grid]\r\n1=Ja|Ja|a|b\r\n[Fremd]\r\nschluessel=wert\r\n[Allg]\r\nEigen=1\r\n");
  ASSERT_TRUE(Save(path, Options{}, {}));
  const std::string saved = ReadFile(path);
  EXPECT_EQ(saved.find("Grid"), std::string::npos);
  // The missing option keys are added behind "Eigen", so foreign keys, sections and comments keep
  // their place and order.
  EXPECT_TRUE(saved.starts_with("; von Hand\r\n[Fremd]\r\nschluessel=wert\r\n[Allg]\r\nEigen=1\r\nSubVerz=1\r\n"))
      << saved;
  EXPECT_TRUE(LoadTable(path, 1).empty());
}

TEST(Settings, ReadsProfilesOfTheOldProgram) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  // Windows-1252, LF only, no final line end.
  WriteFile(path, "[Allg]\nVerz=C:\\\xC4rger\nVersion=1\n[Grid]\n1=Ja|Ja|\xC4|Ae\n2=Ja|Nein|\xDF|ss");
  const Options options = LoadSettings(path);
  // The bytes \xC4 and \xDF make the file invalid as UTF-8, so the whole text is converted from
  // Windows-1252.
  EXPECT_EQ(options.directory, "C:\\Ärger");
  const auto table = LoadTable(path, options.version);
  EXPECT_EQ(table, (std::vector<RuleRow>{Row("Ja", "Ja", "Ä", "Ae"), Row("Ja", "Nein", "ß", "ss")}));

  // The save writes the converted text, so from here on the profile is UTF-8.
  ASSERT_TRUE(Save(path, options, table));
  EXPECT_NE(ReadFile(path).find("[Grid]\r\n1=Ja|Ja|Ä|Ae\r\n2=Ja|Nein|ß|ss\r\n"), std::string::npos);

  // A byte-order mark is accepted and not written back.
  WriteFile(path, "\xEF\xBB\xBF[Allg]\r\nTestlauf=1\r\n");
  EXPECT_TRUE(LoadSettings(path).testRun);
  ASSERT_TRUE(Save(path, LoadSettings(path), {}));
  // Left in place, the mark would stand before the "[" and hide the first header.
  EXPECT_TRUE(ReadFile(path).starts_with("[Allg]\r\nTestlauf=1\r\n"));
}

TEST(Settings, RowsWithSemicolonsComeBackWhole) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  const std::vector<RuleRow> table{Row("Ja", "Ja", "a;b", "c"), Row("Ja", "Nein", "x", "y;"),
                                   Row("Ja", "Ja", ";", ";;"), Row("Ja", "Ja", "p", "q")};
  ASSERT_TRUE(Save(path, Options{}, table));
  // Reading cuts a row at its last ";", so a row that contains one gets an extra ";" at the end to
  // be cut instead: "a;b|c" is stored as "a;b|c;". The fourth row has none and is stored as it is.
  EXPECT_NE(ReadFile(path).find("1=Ja|Ja|a;b|c;\r\n2=Ja|Nein|x|y;;\r\n3=Ja|Ja|;|;;;\r\n4=Ja|Ja|p|q\r\n"),
            std::string::npos);
  EXPECT_EQ(LoadTable(path, 1), table);

  // Written by the old program, unprotected: read as it always was.
  WriteFile(path, "[Grid]\r\n1=Ja|Ja|a;b|c\r\n");
  // The cut at the only ";" leaves "Ja|Ja|a", so the last cell is missing and comes back empty.
  EXPECT_EQ(LoadTable(path, 1), (std::vector<RuleRow>{Row("Ja", "Ja", "a", "")}));
}

TEST(Settings, TargetAndNumberingAreKeptAndMissingInOldProfiles) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  WriteFile(path, kStandardFile);
  Options options = LoadSettings(path);
  // The file has neither key, so both settings fall back to their defaults.
  EXPECT_EQ(options.target, NameTarget::kLinux);
  EXPECT_EQ(options.onConflict, OnConflict::kSkip);

  options.target = NameTarget::kWindows;
  options.onConflict = OnConflict::kNumber;
  ASSERT_TRUE(Save(path, options, StandardTable()));
  EXPECT_EQ(LoadSettings(path), options);
  // The two keys are written once their values differ from the defaults, and they follow Version.
  EXPECT_NE(ReadFile(path).find("Version=1\r\nZiel=windows\r\nKonfliktNummern=1\r\n"), std::string::npos);

  // Back to the defaults, the file is what it was.
  ASSERT_TRUE(Save(path, Options{}, StandardTable()));
  // This holds only if saving a default value removes its key; writing "KonfliktNummern=0" would
  // already change the bytes.
  EXPECT_EQ(ReadFile(path), kStandardFile);

  WriteFile(path, "[Allg]\r\nZiel=Windows\r\nKonfliktNummern=0\r\n");
  // The name is matched without regard to case.
  EXPECT_EQ(LoadSettings(path).target, NameTarget::kWindows);
  EXPECT_EQ(LoadSettings(path).onConflict, OnConflict::kSkip);
  WriteFile(path, "[Allg]\r\nZiel=mac\r\nKonfliktNummern=2\r\n");
  // An unknown name falls back to Linux, while the number 2 switches numbering on just as 1 does.
  EXPECT_EQ(LoadSettings(path).target, NameTarget::kLinux);
  EXPECT_EQ(LoadSettings(path).onConflict, OnConflict::kNumber);
}

TEST(Settings, RowsWithEveryCharacterANameMayHoldComeBackWhole) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  // A "|" inside a cell would split the row, so it is stored as "\|", and GridMaskiert=1 tells the
  // reader to undo that. Backslashes need care as well: a cell that is a lone "\" stored bare in
  // front of a separator would look like a masked "|".
  const std::vector<RuleRow> table{
      Row("Ja", "Ja", ":", "-"),      Row("Ja", "Nein", "a|b", "c"),          Row("Ja", "Ja", "\\", "_"),
      Row("Ja", "Ja", "x\\|y;", "z"), Row("Ja", "Ja", "<LEERZEICHEN>|", "_"), Row("Ja", "Ja", "\\\\", "|")};
  ASSERT_TRUE(Save(path, Options{}, table));
  const std::string saved = ReadFile(path);
  EXPECT_NE(saved.find("GridMaskiert=1\r\n"), std::string::npos);
  EXPECT_NE(saved.find("2=Ja|Nein|a\\|b|c\r\n"), std::string::npos) << saved;
  EXPECT_EQ(LoadTable(path, LoadSettings(path).version), table);

  // Without a "|" in any cell the table is written as it always was.
  const std::vector<RuleRow> plain{Row("Ja", "Ja", "\\", "_"), Row("Ja", "Ja", "?", "")};
  ASSERT_TRUE(Save(path, Options{}, plain));
  // The key must be gone again after the earlier save. If it stayed, the plain row "Ja|Ja|\|_"
  // would be read with a masked "|" and lose a cell boundary.
  EXPECT_EQ(ReadFile(path).find("GridMaskiert"), std::string::npos);
  EXPECT_NE(ReadFile(path).find("[Grid]\r\n1=Ja|Ja|\\|_\r\n2=Ja|Ja|?|\r\n"), std::string::npos);
  EXPECT_EQ(LoadTable(path, 1), plain);

  // A profile without the key keeps its backslashes and splits at every "|".
  WriteFile(path, "[Allg]\r\nVersion=1\r\n[Grid]\r\n1=Ja|Ja|a\\|b|c\r\n");
  // The backslash is ordinary text here: the row splits into "a\", "b" and a surplus "c", which is
  // dropped.
  EXPECT_EQ(LoadTable(path, 1), (std::vector<RuleRow>{Row("Ja", "Ja", "a\\", "b")}));
}

TEST(Settings, FailedSaveLeavesTheProfileAsItWas) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  WriteFile(path, kStandardFile);
  // Writes a third of the bytes and then reports a full disk, so the failure comes in the middle
  // of the file.
  const WriteBytes diskFull = [](int fd, std::string_view bytes) {
    WriteAllBytes(fd, bytes.substr(0, bytes.size() / 3));
    errno = ENOSPC;
    return false;
  };
  Options changed;
  changed.directory = "/anders";
  const std::vector<RuleRow> noRows;
  EXPECT_FALSE(SaveSettings(path, changed, VectorRuleRows(noRows), diskFull));
  EXPECT_EQ(ReadFile(path), kStandardFile);
  // An empty iterator marks the end, so the distance is the number of entries: the profile alone,
  // with no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);

  // A profile that cannot be read is not replaced.
  std::filesystem::create_directory(tmp / "dir.ini");
  EXPECT_FALSE(Save(tmp / "dir.ini", Options{}, StandardTable()));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "dir.ini"));
  // Loading gives the defaults, just as for a missing file, so a caller cannot tell the two apart
  // and the refusal has to come from the save.
  EXPECT_EQ(LoadSettings(tmp / "dir.ini"), Options{});
  // Nor is there anything to write into when the folder is missing.
  EXPECT_FALSE(Save(tmp / "fehlt/p.ini", Options{}, StandardTable()));
}

TEST(Settings, AFileOfAnotherKindIsNotSavedOver) {
  TempDir tmp;
  std::string image = "\x89PNG\r\n\x1a\n";
  // 131 is odd, so i * 131 runs through all 256 byte values, here twice. The content thus includes
  // zero bytes, line feeds and brackets behind the PNG signature.
  for (int i = 0; i < 512; ++i) image += static_cast<char>((i * 131) % 256);
  // A script without any section header. Its two bytes above 0x7F are not UTF-8, so handling it as
  // a profile would also convert them.
  const std::string text = "#!/bin/sh\necho gr\xfc\xdf\n";
  for (const std::string& content : {image, text}) {
    const std::string path = tmp / "datei";
    WriteFile(path, content);
    EXPECT_FALSE(Save(path, Options{}, StandardTable()));
    EXPECT_EQ(ReadFile(path), content);
  }
  // A blank file is an empty profile, and so is one holding only the size
  // of the preview.
  for (const std::string content : {"\n", "[Vorschau]\r\nBreite=700\r\n"}) {
    WriteFile(tmp / "p.ini", content);
    EXPECT_TRUE(Save(tmp / "p.ini", Options{}, StandardTable()));
    EXPECT_EQ(LoadTable(tmp / "p.ini", 1), StandardTable());
  }
}

TEST(Settings, UnstorableTextsAreDroppedRatherThanCut) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  Options options;
  options.directory = "/home/a\nb";  // cut at the line feed it would name /home/a
  const std::vector<RuleRow> table{Row("Ja", "Ja", "a\nb", "x"), Row("Ja", "Ja", "c", "d")};
  // A text that cannot be stored does not fail the save: the directory is left empty, the row with
  // the line feed is omitted, and the other row is kept.
  ASSERT_TRUE(Save(path, options, table));
  EXPECT_EQ(LoadSettings(path).directory, "");
  EXPECT_EQ(LoadTable(path, 1), (std::vector<RuleRow>{Row("Ja", "Ja", "c", "d")}));
}

TEST(Settings, DamagedProfileKeepsTheTable) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  std::string junk;
  // 7919 is odd, so each of the 256 byte values occurs 16 times, line feeds and "[" among them.
  // The junk therefore breaks into lines of its own.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) % 256);
  // "[Allg" opens its section without the "]", so Version=1 is found. "ohne" and "kaputt" have no
  // "=" and are skipped, and row 2 loses its surplus fields "e" and "f".
  const std::string file =
      junk + "\n[Allg\nVersion=1\nohne\n[Grid]\n1=Ja|Ja|a|b\nkaputt\n2=Ja|Nein|c|d|e|f\n" + "[Rest\n" + junk;
  WriteFile(path, file);
  const Options options = LoadSettings(path);
  EXPECT_EQ(options.version, 1);
  const auto table = LoadTable(path, options.version);
  ASSERT_EQ(table, (std::vector<RuleRow>{Row("Ja", "Ja", "a", "b"), Row("Ja", "Nein", "c", "d")}));
  ASSERT_TRUE(Save(path, options, table));
  EXPECT_EQ(LoadTable(path, 1), table);
  // The save keeps the damaged header as it stands and does not add the missing bracket.
  EXPECT_NE(ReadFile(path).find("[Rest\r\n"), std::string::npos);
}

TEST(Settings, LargeProfileIsReadAndSaved) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  std::string file = "[Allg]\r\nVersion=1\r\n[Grid]\r\n1=Ja|Ja|a|b\r\n[Ballast]\r\n";
  // One line is 4 + 60 + 2 = 66 bytes, so reaching 50 MiB takes about 794,000 of them, all with
  // the same key.
  const std::string line = "key=" + std::string(60, 'v') + "\r\n";
  while (file.size() < (50u << 20)) file += line;
  file += "[Ende]\r\n\r\n\r\n";
  WriteFile(path, file);
  const Options options = LoadSettings(path);
  auto table = LoadTable(path, options.version);
  ASSERT_EQ(table, (std::vector<RuleRow>{Row("Ja", "Ja", "a", "b")}));
  table.push_back(Row("Ja", "Ja", "c", "d"));
  ASSERT_TRUE(Save(path, options, table));
  const std::string saved = ReadFile(path);
  EXPECT_GT(saved.size(), 50u << 20);
  // [Grid] moves from its place before the ballast to the end of the file. It follows the trailing
  // blank lines, which stay with [Ende].
  EXPECT_TRUE(saved.ends_with("[Ende]\r\n\r\n\r\n[Grid]\r\n1=Ja|Ja|a|b\r\n2=Ja|Ja|c|d\r\n"));
}

TEST(Settings, EmptyFileNameMeansTheDefaultProfile) {
  TempDir tmp;
  // The default path is shared beyond this test, so results are collected first, the path is set
  // back, and the checks come last.
  SetDefaultProfilePath(tmp / "default.ini");
  Options options;
  options.testRun = true;
  const bool saved = Save("", options, StandardTable());
  const Options loaded = LoadSettings("");
  const auto table = LoadTable("", loaded.version);
  SetDefaultProfilePath("");
  EXPECT_TRUE(saved);
  EXPECT_TRUE(loaded.testRun);
  EXPECT_EQ(table, StandardTable());
  EXPECT_TRUE(std::filesystem::exists(tmp / "default.ini"));
}

}  // namespace
}  // namespace tallwick
