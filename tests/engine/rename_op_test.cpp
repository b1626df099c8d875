#include "engine/rename_op.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "common/file_descriptor.h"
#include "support/exfat_mount.h"
#include "support/temp_dir.h"

namespace tallwick {
namespace {

using testing::ExfatMount;
using testing::ListTree;
using testing::ReadFile;
using testing::WriteFile;

// The names a case change leaves behind: the new one only, no temporary.
TEST(RenameOnExfat, CaseChangeGoesThroughATemporaryName) {
  ExfatMount exfat;
  REQUIRE_EXFAT(exfat);
  WriteFile(exfat / "Bericht.pdf", "Inhalt");
  WriteFile(exfat / "Fotos/Urlaub.jpg", "Bild");
  // As long as an exFAT name may be, so that a temporary name made longer
  // than the name would not fit.
  const std::string longName = "L" + std::string(250, 'x') + ".txt";
  std::string lowerLong = longName;
  lowerLong[0] = 'l';
  WriteFile(exfat / longName, "lang");
  const FileDescriptor dir(open(exfat.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(dir.get(), 0);

  struct Case {
    std::string from;
    std::string to;
  };
  for (const Case& c : {Case{"Bericht.pdf", "bericht.pdf"}, Case{"Fotos", "FOTOS"}, Case{longName, lowerLong}}) {
    std::string stranded;
    EXPECT_EQ(RenameNoReplace(dir.get(), c.from, c.to, &stranded), 0) << c.from;
    EXPECT_EQ(stranded, "");
  }
  EXPECT_EQ(ListTree(exfat.Path()), (std::set<std::string>{"bericht.pdf", "FOTOS/", "FOTOS/Urlaub.jpg", lowerLong}));
  EXPECT_EQ(ReadFile(exfat / "bericht.pdf"), "Inhalt");
  EXPECT_EQ(ReadFile(exfat / "FOTOS/Urlaub.jpg"), "Bild");
  EXPECT_EQ(ReadFile(exfat / lowerLong), "lang");
}

TEST(RenameOnExfat, NameTakenInAnotherCaseIsNeverReplaced) {
  ExfatMount exfat;
  REQUIRE_EXFAT(exfat);
  WriteFile(exfat / "Bericht.pdf", "alt");
  WriteFile(exfat / "neu.pdf", "neu");
  WriteFile(exfat / "Fotos/bild.jpg", "Bild");
  WriteFile(exfat / "fotos2/x", "x");
  const FileDescriptor dir(open(exfat.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(dir.get(), 0);

  struct Case {
    std::string from;
    std::string to;
  };
  for (const Case& c : {Case{"neu.pdf", "BERICHT.PDF"}, Case{"neu.pdf", "bericht.pdf"}, Case{"fotos2", "FOTOS"},
                        Case{"neu.pdf", "fotos"}, Case{"fotos2", "Bericht.PDF"}}) {
    EXPECT_EQ(RenameNoReplace(dir.get(), c.from, c.to), EEXIST) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(ListTree(exfat.Path()),
            (std::set<std::string>{"Bericht.pdf", "neu.pdf", "Fotos/", "Fotos/bild.jpg", "fotos2/", "fotos2/x"}));
  EXPECT_EQ(ReadFile(exfat / "Bericht.pdf"), "alt");
  EXPECT_EQ(ReadFile(exfat / "neu.pdf"), "neu");
}

// exfat-fuse has neither a rename that refuses to replace nor hard links, so
// every rename there takes the fall-back: the target checked just before a
// plain rename.
TEST(RenameOnExfat, WithoutNoReplaceAndLinksTheFallBackRenamesAndRefuses) {
  ExfatMount exfat;
  REQUIRE_EXFAT(exfat);
  WriteFile(exfat / "a.txt", "a");
  WriteFile(exfat / "b.txt", "b");
  WriteFile(exfat / "Ordner/x", "x");
  std::filesystem::create_directory(exfat / "Leer");
  const FileDescriptor dir(open(exfat.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(dir.get(), 0);

  // What makes it take the fall-back: should exfat-fuse learn either, this
  // says so rather than passing without testing it.
  ASSERT_NE(renameat2(dir.get(), "a.txt", dir.get(), "frei.txt", RENAME_NOREPLACE), 0);
  ASSERT_EQ(errno, EINVAL);
  ASSERT_NE(linkat(dir.get(), "a.txt", dir.get(), "frei.txt", 0), 0);
  ASSERT_EQ(errno, EPERM);

  EXPECT_EQ(RenameNoReplace(dir.get(), "a.txt", "c.txt"), 0);
  EXPECT_EQ(RenameNoReplace(dir.get(), "Ordner", "Mappe"), 0);
  EXPECT_EQ(RenameNoReplace(dir.get(), "c.txt", "b.txt"), EEXIST);
  EXPECT_EQ(RenameNoReplace(dir.get(), "Leer", "Mappe"), EEXIST);
  EXPECT_EQ(RenameNoReplace(dir.get(), "fehlt.txt", "d.txt"), ENOENT);
  EXPECT_EQ(ListTree(exfat.Path()), (std::set<std::string>{"b.txt", "c.txt", "Leer/", "Mappe/", "Mappe/x"}));
  EXPECT_EQ(ReadFile(exfat / "b.txt"), "b");
  EXPECT_EQ(ReadFile(exfat / "c.txt"), "a");
}

}  // namespace
}  // namespace tallwick
