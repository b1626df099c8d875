/*
 * Checks how INI text is read, edited and written back, and how a whole file is replaced on disk.
 * The section tests go through real files in a temporary folder; the ProfileFile tests parse a
 * string, edit it in memory and compare the bytes it would write. The replacement tests pass in a
 * failing writer or set up links, folders and read-only files, then look at the content and at
 * what else lies in the folder. The default profile path outlives a test, so whoever sets it must
 * set it back.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "support/temp_dir.h"

namespace tallwick {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using Lines = std::vector<std::string>;

// Counts direct entries without descending, and a symbolic link counts as an entry of its own. A
// temporary file left beside the target therefore shows up as one too many.
size_t FileCount(const std::string& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(ReadSection, TakesKeysAndValuesFromTheSectionLines) {
  // The lines share one section, so `appended` holds what a single line adds. An empty list means
  // the line is skipped, which is not the same as a pair with an empty key or value.
  struct LineCase {
    std::string line;
    std::vector<std::pair<std::string, std::string>> appended;
  };
  // The first "=" splits the line, so "k=a=b" gives "k" and "a=b". The value is then cut at its
  // last ";", not its first: "x;y;z" becomes "x;y". Blanks around key and value go last, which
  // turns " b " into "b".
  const LineCase cases[] = {
      {"a = b ; note", {{"a", "b"}}},
      {"k=x;y;z", {{"k", "x;y"}}},
      {"k=", {{"k", ""}}},
      {"=v", {{"", "v"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {";k=v", {}},
      {"no equals sign", {}},
      {" ;k=v", {{";k", "v"}}},  // only the very first character makes a comment
      {"\t\v\fk\f=\tv \r", {{"k", "v"}}},
      {"\xC4\xA0=\xA0x\xA0", {{"\xC4\xA0", "\xA0x\xA0"}}},  // bytes from 0x80 up are never blanks
      {"", {}},
  };
  TempDir tmp;
  // The sections before and after hold keys that are in no expected list, so reading that starts
  // too early or runs past the next header fails the comparison.
  std::string file = "[Other]\nz=9\n[S]\n";
  Lines expectedKeys, expectedValues;
  for (const auto& c : cases) {
    file += c.line + "\n";
    for (const auto& [key, value] : c.appended) {
      expectedKeys.push_back(key);
      expectedValues.push_back(value);
    }
  }
  file += "[After]\ny=8\n";
  WriteFile(tmp / "p.ini", file);

  Lines keys, values;
  // The header says "S" and the call "s": section names match without regard to case.
  EXPECT_TRUE(IniFile::ReadSection("s", &keys, &values, tmp / "p.ini"));
  EXPECT_EQ(keys, expectedKeys);
  EXPECT_EQ(values, expectedValues);
}

TEST(ReadSection, AppendsToWhicheverArraysAreGiven) {
  TempDir tmp;
  WriteFile(tmp / "p.ini", "[S]\r\n2=b\r\n1=a\r\n");
  // The entry already there shows that results are appended and the array is not cleared. Two of
  // the three calls fill each array, so keys end at 1 + 2 + 2 = 5 entries and values at 4, in line
  // order and not sorted by key.
  Lines keys{"old"}, values;
  EXPECT_TRUE(IniFile::ReadSection("S", &keys, nullptr, tmp / "p.ini"));
  EXPECT_TRUE(IniFile::ReadSection("S", nullptr, &values, tmp / "p.ini"));
  EXPECT_TRUE(IniFile::ReadSection("S", &keys, &values, tmp / "p.ini"));
  EXPECT_EQ(keys, (Lines{"old", "2", "1", "2", "1"}));
  EXPECT_EQ(values, (Lines{"b", "a", "b", "a"}));

  // Missing section or file: true, nothing appended.
  EXPECT_TRUE(IniFile::ReadSection("None", &keys, &values, tmp / "p.ini"));
  EXPECT_TRUE(IniFile::ReadSection("S", &keys, &values, tmp / "missing.ini"));
  EXPECT_EQ(keys.size(), 5u);

  // An empty file name means the default profile file.
  SetDefaultProfilePath(tmp / "p.ini");
  Lines defaults;
  IniFile::ReadSection("S", nullptr, &defaults, "");
  // Set back before the comparison, because the path is shared beyond this test and a later call
  // with an empty name would still be sent to this file.
  SetDefaultProfilePath("");
  EXPECT_EQ(defaults, (Lines{"b", "a"}));
}

TEST(DeleteSection, RemovesEverySectionOfTheNameAndKeepsTheRest) {
  TempDir tmp;
  WriteFile(tmp / "p.ini", "; Kopf\n[Grid]\n1=a\n[Allg]\nx=1\n[grid]\n2=b\n");
  EXPECT_TRUE(IniFile::DeleteSection("GRID", tmp / "p.ini"));
  // "[Grid]" and "[grid]" both go, each with its lines up to the next header. What stays is
  // written with CRLF although the input had bare line feeds.
  EXPECT_EQ(ReadFile(tmp / "p.ini"), "; Kopf\r\n[Allg]\r\nx=1\r\n");
  // Nothing to delete counts as success, and the missing file must not be created by the attempt.
  EXPECT_TRUE(IniFile::DeleteSection("Grid", tmp / "missing.ini"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "missing.ini"));
}

TEST(ProfileFile, BehavesLikeTheWindowsProfileFunctions) {
  ProfileFile profile(
      "; Kopf\n"
      "[allg]\n"
      "  Name = Wert ; bleibt \n"
      "ohne Gleichheitszeichen\n"
      "\n"
      "[ Andere ]  ; Kommentar\n"
      "x=1\n");
  // The text after the ";" belongs to the value here, whereas ReadSection cuts a value at its last
  // ";".
  EXPECT_EQ(profile.GetString("ALLG", "name", "-"), "Wert ; bleibt");
  EXPECT_EQ(profile.GetString("Allg", "Fehlt", "vorgabe"), "vorgabe");
  // Without a fallback the result is an empty optional, which lets a caller tell a missing entry
  // from one whose value is empty.
  EXPECT_EQ(profile.GetString("Fehlt", "Name"), std::nullopt);
  // Blanks inside the brackets and text behind the "]" are not part of the section name, so "[
  // Andere ]  ; Kommentar" is found as "andere".
  EXPECT_EQ(profile.GetInt("andere", "X", 5), 1);
  EXPECT_EQ(profile.GetInt("andere", "y", 5), 5);

  profile.WriteString("Allg", "NAME", "neu");  // keeps the key as it stands
  profile.WriteInt("ALLG", "Zahl", -7);        // new key: end of section, before the blank line
  profile.WriteString("Neu", "k", "v");        // new section: end of file
  EXPECT_TRUE(profile.DeleteSection("andere"));
  profile.WriteString("Neu", "k2", "v2");
  // The replaced line loses its indent, the blanks around "=" and its old tail. The blank line
  // belongs to the section above it, so it stays when "andere" is deleted.
  EXPECT_EQ(profile.ToBytes(),
            "; Kopf\r\n"
            "[allg]\r\n"
            "Name=neu\r\n"
            "ohne Gleichheitszeichen\r\n"
            "Zahl=-7\r\n"
            "\r\n"
            "[Neu]\r\n"
            "k=v\r\n"
            "k2=v2\r\n");
}

TEST(ProfileFile, ReadsIntegersAsDecimalText) {
  // An optional sign and the leading digits count: "7x" gives 7, and "0x10" stops at the "x" and
  // gives 0. Text without leading digits is 0, but an empty value gives the fallback 42. Numbers
  // out of range are clamped to the limits of int.
  const std::pair<std::string, int> cases[] = {
      {"12", 12},
      {" -3 ", -3},
      {"+4", 4},
      {"7x", 7},
      {"abc", 0},
      {"", 42},
      {"\"9\"", 9},
      {"0x10", 0},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
  };
  for (const auto& [text, expected] : cases) {
    const ProfileFile profile("[S]\nn=" + text + "\n");
    EXPECT_EQ(profile.GetInt("S", "n", 42), expected) << text;
  }
}

TEST(ProfileFile, TextValuesReadBackExactly) {
  // Reading trims outer blanks, so " lead" or " " must be protected when written, and quotes that
  // belong to the value must survive that protection. The raw byte \xE4 next to a UTF-8 "ä" must
  // come back unconverted.
  const std::string values[] = {"",       "plain", " lead", "trail\t",      "\"quoted\"", "\"",
                                "\"half", "a;b",   "x=y",   "/home/ä/\xE4", " ",          "[not a header]"};
  for (const auto& value : values) {
    ProfileFile written;
    ASSERT_TRUE(written.WriteString("S", "k", value));
    const ProfileFile reread(written.ToBytes());
    EXPECT_EQ(reread.GetString("S", "k"), value) << value;
  }
}

TEST(ProfileFile, ValueWithLineFeedRemovesTheKey) {
  ProfileFile profile("[S]\nk=alt\nz=1\n");
  // A line feed would end the line early and leave "/home/a", a different path. The write
  // therefore fails and takes the old value "alt" away too, so no stale value remains.
  EXPECT_FALSE(profile.WriteString("S", "k", "/home/a\nb"));
  EXPECT_EQ(profile.GetString("S", "k"), std::nullopt);
  EXPECT_EQ(profile.ToBytes(), "[S]\r\nz=1\r\n");
}

TEST(ProfileFile, DamagedHeadersAndRepeatedSections) {
  // A header without its "]" still opens a section, so "1=a" belongs to "Grid" and is joined with
  // "2=b" from "[GRID]". "[]" opens a section with an empty name.
  const ProfileFile profile("[Grid\n1=a\n[Allg]\nk=1\n[GRID]\n2=b\n[]\n3=c\n");
  EXPECT_EQ(profile.SectionLines("grid"), (Lines{"1=a", "2=b"}));
  EXPECT_EQ(profile.SectionLines(""), (Lines{"3=c"}));
  EXPECT_EQ(profile.GetInt("Allg", "k", 0), 1);
}

TEST(DecodeProfileBytes, ConvertsWindows1252AndKeepsUtf8) {
  // Text that is not UTF-8 is converted byte by byte: \xC4 becomes "Ä" and \x80 becomes "€".
  // Windows-1252 has no character for \x81, which turns into U+0081, the bytes C2 81. A leading
  // byte-order mark is dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"1=Ja|Ja|\xC4|Ae", "1=Ja|Ja|Ä|Ae"},
      {"\xDF \xFC \x80 \x9F \x81", "ß ü € Ÿ \xC2\x81"},
      {"\xEF\xBB\xBF[Allg]", "[Allg]"},
      {"Ä ß € 𝄞", "Ä ß € 𝄞"},
      // A raw non-UTF-8 path next to UTF-8 text: the file is ours, keep bytes.
      {"Verz=/x/\xE4\n1=Ja|Ja|Ä|Ae", "Verz=/x/\xE4\n1=Ja|Ja|Ä|Ae"},
      {"\xED\xA0\x80", "í\xC2\xA0€"},  // a surrogate is not UTF-8
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(DecodeProfileBytes(raw), expected) << raw;
}

TEST(ReplaceFileAtomically, FailedWriteLeavesTheOldFile) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  WriteFile(path, "old content");
  const std::string big(1 << 20, 'x');
  // Acts like a disk that fills up: half of the bytes, 512 KiB, reach the descriptor before the
  // failure is reported with errno set.
  const WriteBytes failHalfway = [](int fd, std::string_view bytes) {
    WriteAllBytes(fd, bytes.substr(0, bytes.size() / 2));
    errno = ENOSPC;
    return false;
  };
  // The old text can survive only if the half-written bytes went to another file, and that file
  // has to be gone afterwards.
  EXPECT_FALSE(ReplaceFileAtomically(path, big, failHalfway));
  EXPECT_EQ(ReadFile(path), "old content");
  EXPECT_EQ(FileCount(tmp.path()), 1u) << "temporary file left behind";

  EXPECT_TRUE(ReplaceFileAtomically(path, big));
  EXPECT_EQ(ReadFile(path), big);
  EXPECT_EQ(FileCount(tmp.path()), 1u);
}

TEST(ReplaceFileAtomically, KeepsSymbolicLinksAndRefusesNonFiles) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "real");
  WriteFile(tmp / "real/p.ini", "old");
  std::filesystem::create_symlink(tmp / "real/p.ini", tmp / "link.ini");
  // A plain rename onto "link.ini" would replace the link by a regular file and leave "old" in the
  // real one, so the link has to be resolved first.
  EXPECT_TRUE(ReplaceFileAtomically(tmp / "link.ini", "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "link.ini"));
  EXPECT_EQ(ReadFile(tmp / "real/p.ini"), "new");

  std::filesystem::create_directory(tmp / "dir.ini");
  EXPECT_FALSE(ReplaceFileAtomically(tmp / "dir.ini", "x"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "dir.ini"));
  EXPECT_FALSE(ReplaceFileAtomically(tmp / "no/such/folder.ini", "x"));
}

TEST(ReplaceFileAtomically, WritesThroughALinkWhoseFileIsStillMissing) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "dotfiles/tallwick");
  std::filesystem::create_symlink("dotfiles", tmp / "hop");
  // Relative at each hop: each is read from the folder of its link.
  std::filesystem::create_symlink("../hop/tallwick/p.ini", tmp / "dotfiles/p.ini");
  // The trail is link.ini, dotfiles/p.ini, then ../hop/tallwick/p.ini read from dotfiles. As hop
  // leads back to dotfiles, the text lands in dotfiles/tallwick/p.ini.
  std::filesystem::create_symlink("dotfiles/p.ini", tmp / "link.ini");
  EXPECT_TRUE(ReplaceFileAtomically(tmp / "link.ini", "neu"));
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "link.ini"));
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "dotfiles/p.ini"));
  EXPECT_EQ(ReadFile(tmp / "dotfiles/tallwick/p.ini"), "neu");

  // A loop of links names no file at all.
  std::filesystem::create_symlink("b.ini", tmp / "a.ini");
  std::filesystem::create_symlink("a.ini", tmp / "b.ini");
  EXPECT_FALSE(ReplaceFileAtomically(tmp / "a.ini", "neu"));
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "a.ini"));
}

TEST(ReplaceFileAtomically, LeavesAReadOnlyFileAlone) {
  TempDir tmp;
  const std::string path = tmp / "p.ini";
  WriteFile(path, "geschützt");
  std::filesystem::create_symlink(path, tmp / "link.ini");
  // No write bit: the owner protected it, and root, whom permissions do not
  // stop, must not write over it either.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  // Renaming over a file asks for write permission on the folder, not on the file, so the mode
  // needs a check of its own. Through the link, it must be the mode of the file the link leads to.
  for (const std::string& name : {path, tmp / "link.ini"}) {
    EXPECT_FALSE(ReplaceFileAtomically(name, "neu")) << name;
    EXPECT_EQ(ReadFile(path), "geschützt");
  }
  // The two entries are the file and the link.
  EXPECT_EQ(FileCount(tmp.path()), 2u) << "temporary file left behind";
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "link.ini"));
}

}  // namespace
}  // namespace tallwick
