#include "engine/portable_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_descriptor.h"
#include "engine/file_system.h"
#include "engine/name_prediction.h"
#include "support/exfat_mount.h"
#include "support/temp_dir.h"

namespace tallwick {
namespace {

TEST(PortableName, NamesBecomeAcceptableOnWindows) {
  struct Case {
    std::string name;
    std::string portable;
  };
  const Case cases[] = {
      {"Bericht 2024.pdf", "Bericht 2024.pdf"},
      {"Straße.txt", "Straße.txt"},
      {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"was?.txt", "was_.txt"},
      {std::string("a\0b", 3), "a_b"},
      {"\tTab\x1f"
       "Ende\x7f.txt",
       "_Tab_Ende_.txt"},
      // Dots and blanks at the end go, also once the extension has gone.
      {"Bericht.", "Bericht"},
      {"Bericht. . ", "Bericht"},
      {" vorn.txt ", " vorn.txt"},
      {"a .b", "a .b"},
      {"...", "_"},
      {" ", "_"},
      {".bashrc", ".bashrc"},
      // Devices, in any case, alone or before an extension.
      {"CON", "CON_"},
      {"con.txt", "con_.txt"},
      {"Nul.tar.gz", "Nul_.tar.gz"},
      {"aux .txt", "aux_ .txt"},
      {"PRN.", "PRN_"},
      {"com1", "com1_"},
      {"LPT9.log", "LPT9_.log"},
      {"COM\u00B9.txt", "COM\u00B9_.txt"},
      {"lpt\u00B3", "lpt\u00B3_"},
      {"nul:", "nul_"},
      {"COM0", "COM0"},
      {"COM10.txt", "COM10.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"xcon.txt", "xcon.txt"},
      {".con", ".con"},
      {"text.con", "text.con"},
      // Decomposed stays decomposed; bytes that are not UTF-8, which exFAT
      // refuses, become "_", each on its own.
      {"Cafe\u0301?.txt", "Cafe\u0301_.txt"},
      {"\xff\xfe:\xc3.", "____"},
      {"Gr\xfc\xdf"
       "e.txt",
       "Gr__e.txt"},
      {"Stra\xc3:\x9f"
       "e",
       "Stra___e"},
      {"\xed\xa0\x80 Hälfte", "___ Hälfte"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakePortable(c.name), c.portable) << c.name;
}

TEST(PortableName, PortableNamesStayAsTheyAre) {
  for (const std::string name : {"a_b_c", "CON_", "con_.txt", "aux_ .txt", "_", "Cafe\u0301_.txt"}) {
    EXPECT_EQ(MakePortable(MakePortable(name)), MakePortable(name)) << name;
  }
}

// Whatever bytes a Linux name holds, its portable form is one a real exFAT
// takes.
TEST(PortableName, EveryPortableNameCanBeCreatedOnARealExfat) {
  testing::ExfatMount exfat;
  REQUIRE_EXFAT(exfat);
  const FileDescriptor dir(open(exfat.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(dir.get(), 0);
  std::mt19937 random(126);
  const std::vector<std::string> pieces{
      "a",    "Z", " ",    ".",    "\\",           ":",          "*",      "?",   "\"",   "<",   ">", "|", "\t", "\x7f",
      "\x01", "ä", "\xe4", "\xc3", "\xed\xa0\x80", "\U0001F600", "\u0301", "con", "LPT1", ".txt"};
  for (int i = 0; i < 3000; ++i) {
    std::string name = std::to_string(i);
    for (int n = static_cast<int>(random() % 8); n >= 0; --n) name += pieces[random() % pieces.size()];
    if (random() % 3 == 0) name = name.substr(std::to_string(i).size()) + name.substr(0, std::to_string(i).size());
    const std::string portable = MakePortable(name);
    ASSERT_TRUE(FitsTarget(portable, NameTarget::kWindows));
    const int fd = openat(dir.get(), portable.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << "errno " << errno << " for " << portable;
    close(fd);
    ASSERT_EQ(unlinkat(dir.get(), portable.c_str(), 0), 0);
  }
}

TEST(PortableName, NumberGoesBeforeTheExtension) {
  struct Case {
    std::string name;
    int n;
    bool isDirectory;
    std::string numbered;
  };
  const Case cases[] = {
      {"Bericht.pdf", 2, false, "Bericht (2).pdf"},
      {"archiv.tar.gz", 3, false, "archiv.tar (3).gz"},
      {"README", 2, false, "README (2)"},
      {".bashrc", 2, false, ".bashrc (2)"},
      {".config.json", 12, false, ".config (12).json"},
      {"Fotos.2024", 2, true, "Fotos.2024 (2)"},
      {"Ärger.txt", 2, false, "Ärger (2).txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberedName(c.name, c.n, c.isDirectory), c.numbered) << c.name;
}

TEST(PortableName, LengthLimitsOfTheTargets) {
  const std::string name253 = std::string(249, 'x') + ".txt";
  ASSERT_EQ(name253.size(), 253u);
  const std::string numbered = NumberedName(name253, 2, false);
  EXPECT_EQ(numbered.size(), 257u);
  EXPECT_FALSE(FitsTarget(numbered, NameTarget::kLinux));
  EXPECT_FALSE(FitsTarget(numbered, NameTarget::kWindows));
  EXPECT_TRUE(FitsTarget(NumberedName(std::string(247, 'x') + ".txt", 2, false), NameTarget::kLinux));

  std::string cjk;  // 100 characters, 300 bytes, 100 UTF-16 units
  for (int i = 0; i < 100; ++i) cjk += "\u65E5";
  EXPECT_FALSE(FitsTarget(cjk, NameTarget::kLinux));
  EXPECT_TRUE(FitsTarget(cjk, NameTarget::kWindows));

  std::string emoji;  // beyond the first plane: two UTF-16 units each
  for (int i = 0; i < 127; ++i) emoji += "\U0001F600";
  EXPECT_TRUE(FitsTarget(emoji, NameTarget::kWindows));
  emoji += "\U0001F600";
  EXPECT_FALSE(FitsTarget(emoji, NameTarget::kWindows));

  EXPECT_TRUE(FitsTarget(std::string(255, '\xff'), NameTarget::kWindows));
  EXPECT_FALSE(FitsTarget(std::string(256, '\xff'), NameTarget::kWindows));
}

TEST(PortableName, NamesThatDifferOnlyInCaseFoldAlike) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"Bericht.pdf", "bericht.pdf", true},
      {"BERICHT.PDF", "bericht.pdf", true},
      {"Ärger Übel Öl.txt", "äRGER üBEL öL.TXT", true},
      {"ÿ", "Ÿ", true},
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},
      {"ς", "σ", true},
      {"Москва", "МОСКВА", true},
      {"E\u0301", "e\u0301", true},
      {"\xff"
       "A",
       "\xff"
       "a",
       true},
      // Not letter case: different names on the targets too.
      {"Straße", "STRASSE", false},
      {"ß", "\u1E9E", false},
      {"\u00E9", "e\u0301", false},
      {"k", "\u212A", false},
      {"\U00010428", "\U00010400", false},
      {"\xff", "\xfe", false},
      {"a", "a ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.same) << c.a << " / " << c.b;

  std::string key = "left over";
  FoldCase("Abc\xc3\xa4", key);
  EXPECT_EQ(key, "ABC\xc3\x84");
  FoldCase("", key);
  EXPECT_EQ(key, "");
}

// Two names a stick takes for one must have one key, or a copy loses a
// file: every letter of the first 65,536 code points against its upper- and
// lower-case partner, on a real exFAT.
TEST(PortableName, NamesExfatTakesForOneFoldAlike) {
  testing::ExfatMount exfat;
  REQUIRE_EXFAT(exfat);
  const FileDescriptor dir(open(exfat.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(dir.get(), 0);
  const auto encode = [](utf8proc_int32_t cp) {
    utf8proc_uint8_t bytes[4];
    return std::string(reinterpret_cast<const char*>(bytes), utf8proc_encode_char(cp, bytes));
  };
  int pairs = 0;
  int same = 0;
  for (utf8proc_int32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
    if (!utf8proc_codepoint_valid(cp)) continue;
    for (const utf8proc_int32_t partner : {utf8proc_toupper(cp), utf8proc_tolower(cp)}) {
      if (partner == cp) continue;
      const std::string name = encode(cp);
      const std::string other = encode(partner);
      const int fd = openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << cp;
      close(fd);
      const int probe = openat(dir.get(), other.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      const bool one = probe < 0 && errno == EEXIST;
      if (probe >= 0) {
        close(probe);
        unlinkat(dir.get(), other.c_str(), 0);
      }
      ASSERT_EQ(unlinkat(dir.get(), name.c_str(), 0), 0);
      ++pairs;
      same += one;
      if (one) {
        EXPECT_EQ(FoldCase(name), FoldCase(other)) << "U+" << std::hex << cp << " / U+" << partner;
      }
    }
  }
  // Enough letters to mean something, and most of them one name there.
  EXPECT_GT(pairs, 2000);
  EXPECT_GT(same, 1500);
}

// What a rename meets in a directory holding names: refused, numbered with
// the lowest free number, or too long once numbered.
TEST(NamePrediction, TakenNamesAreRefusedOrGetTheLowestFreeNumber) {
  const NamePolicy exact{false, false, NameTarget::kLinux};
  const NamePolicy folded{true, false, NameTarget::kWindows};
  const NamePolicy numbered{false, true, NameTarget::kLinux};
  const NamePolicy both{true, true, NameTarget::kWindows};
  const std::string name253 = std::string(249, 'n') + ".txt";
  std::string emoji128;  // 512 bytes, 256 UTF-16 units
  for (int i = 0; i < 128; ++i) emoji128 += "\U0001F600";
  struct Case {
    const char* what;
    std::vector<std::string> names;  // the directory's
    std::string from;
    std::string to;
    NamePolicy policy;
    int error = 0;
    std::string numbered = {};
    std::string sharedBy = {};
    bool isDirectory = false;
    std::size_t nameMax = 255;
  };
  const Case cases[] = {
      {"a free name", {"a.txt"}, "a.txt", "b.txt", both},
      {"a name taken", {"a.txt", "b.txt"}, "a.txt", "b.txt", exact, EEXIST},
      {"taken in another case, told apart", {"a.txt", "B.TXT"}, "a.txt", "b.txt", exact},
      {"taken in another case, folded", {"a.txt", "B.TXT"}, "a.txt", "b.txt", folded, EEXIST},
      {"a case change of itself", {"Bericht.pdf"}, "Bericht.pdf", "BERICHT.PDF", both},
      {"a case change onto its partner", {"Bericht.pdf", "bericht.pdf"}, "Bericht.pdf", "BERICHT.PDF", folded, EEXIST},
      {"the same, numbered", {"Bericht.pdf", "bericht.pdf"}, "Bericht.pdf", "BERICHT.PDF", both, 0, "BERICHT (2).PDF"},
      {"a name kept, shared",
       {"Bericht.pdf", "bericht.pdf"},
       "bericht.pdf",
       "bericht.pdf",
       folded,
       EEXIST,
       "",
       "Bericht.pdf"},
      {"a name kept, numbered",
       {"Bericht.pdf", "bericht.pdf"},
       "bericht.pdf",
       "bericht.pdf",
       both,
       0,
       "bericht (2).pdf"},
      {"a name kept alone", {"x", "y"}, "x", "x", both},
      {"the lowest number free",
       {"a.txt", "b.txt", "b (2).txt", "B (3).TXT"},
       "a.txt",
       "b.txt",
       numbered,
       0,
       "b (3).txt"},
      {"the lowest number free, folded",
       {"a.txt", "b.txt", "b (2).txt", "B (3).TXT"},
       "a.txt",
       "b.txt",
       both,
       0,
       "b (4).txt"},
      {"a directory: at the end", {"Fotos.2024", "x"}, "x", "Fotos.2024", both, 0, "Fotos.2024 (2)", "", true},
      {"a name whose only dot starts it", {".bashrc", "x"}, "x", ".bashrc", both, 0, ".bashrc (2)"},
      {"a number that makes it too long",
       {name253, "x"},
       "x",
       name253,
       both,
       ENAMETOOLONG,
       NumberedName(name253, 2, false)},
      {"too long without a number", {"x"}, "x", std::string(256, 'n'), exact, ENAMETOOLONG},
      {"too long for Windows, not for the disk", {"x"}, "x", emoji128, both, ENAMETOOLONG, "", "", false, 1024},
      {"as long for Linux", {"x"}, "x", emoji128, numbered, 0, "", "", false, 1024},
      {"composed and decomposed are two names", {"Cafe\u0301", "x"}, "x", "CAF\u00C9", both},
      {"a stray byte before a letter", {"\xff\x41", "x"}, "x", "\xff\x61", folded, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NamePrediction names("/s/", c.nameMax, c.policy);
    std::vector<DirEntry> records;
    records.push_back(DirEntry{"/s/", {}, 0});
    for (const std::string& name : c.names) records[0].names.push_back(name);
    names.AddRecords(records);
    const NamePrediction::Decision decision = names.Decide(names.Find("/"), c.from, c.to, c.isDirectory);
    EXPECT_EQ(decision.error, c.error);
    EXPECT_EQ(decision.numbered, c.numbered);
    EXPECT_EQ(decision.sharedBy, c.sharedBy);
  }
}

TEST(IgnoresLetterCase, TellsTheFileSystemsThatIgnoreIt) {
  struct Case {
    unsigned long type;
    std::string_view mountType;
    bool ignores;
  };
  const Case cases[] = {
      {0x4D44, "vfat", true},
      {0x2011BAB0, "exfat", true},
      {0x5346544E, "ntfs3", true},
      {0xFF534D42, "cifs", true},
      {0xFE534D42, "smb3", true},
      {0x517B, "smbfs", true},
      {0x65735546, "fuseblk", true},
      {0x65735546, "fuse.exfat", true},
      {0x65735546, "fuseblk.ntfs-3g", true},
      {0x65735546, "fuse.sshfs", false},
      {0x65735546, "fuseblk.ext4", false},
      {0x65735546, "", false},
      {0xEF53, "ext4", false},
      {0x01021994, "tmpfs", false},
      {0x9123683E, "btrfs", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeIgnoresLetterCase(c.type, c.mountType), c.ignores) << c.mountType;

  testing::TempDir tmp;
  const FileDescriptor local(open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(IgnoresLetterCase(local.get()));
  testing::ExfatMount exfat;
  REQUIRE_EXFAT(exfat);
  const FileDescriptor stick(open(exfat.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(IgnoresLetterCase(stick.get()));
}

TEST(PortableName, WordsOfTheTargetAndTheConflictOption) {
  EXPECT_EQ(ParseTarget("linux"), NameTarget::kLinux);
  EXPECT_EQ(ParseTarget("Windows"), NameTarget::kWindows);
  EXPECT_EQ(ParseTarget("win"), std::nullopt);
  EXPECT_EQ(ParseTarget(""), std::nullopt);
  EXPECT_EQ(ParseConflict("NUMBER"), OnConflict::kNumber);
  EXPECT_EQ(ParseConflict("skip"), OnConflict::kSkip);
  EXPECT_EQ(ParseConflict("nummer"), std::nullopt);
  for (const NameTarget t : {NameTarget::kLinux, NameTarget::kWindows}) EXPECT_EQ(ParseTarget(TargetWord(t)), t);
  for (const OnConflict o : {OnConflict::kSkip, OnConflict::kNumber}) EXPECT_EQ(ParseConflict(ConflictWord(o)), o);
}

}  // namespace
}  // namespace tallwick
