#include "common/version_text.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tallwick {
namespace {

using testing::TempDir;
using testing::WriteFile;

// A small ELF file of either class and byte order: the header, one PT_NOTE
// program header, the note region and (optionally) a section header table
// with a null section and the note section. Only what the version reader
// looks at is filled in.
struct ElfLayout {
  bool is64 = true;
  bool bigEndian = false;
  bool sectionHeaders = true;
};

class ElfBuilder {
 public:
  explicit ElfBuilder(ElfLayout layout) : layout_(layout) {}

  void AddNote(std::string_view name, std::uint32_t type, const std::vector<std::uint32_t>& desc) {
    Put32(notes_, static_cast<std::uint32_t>(name.size() + 1));
    Put32(notes_, static_cast<std::uint32_t>(desc.size() * 4));
    Put32(notes_, type);
    notes_.append(name);
    notes_.push_back('\0');
    while (notes_.size() % 4 != 0) notes_.push_back('\0');
    for (std::uint32_t word : desc) Put32(notes_, word);
  }

  void AddVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build, std::uint32_t revision) {
    AddNote(kVersionNoteName, kVersionNoteType, {major << 16 | minor, build << 16 | revision});
  }

  std::string Build() const {
    const bool is64 = layout_.is64;
    const std::uint64_t ehSize = is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    const std::uint64_t phSize = is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    const std::uint64_t shSize = is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    const std::uint64_t notesAt = ehSize + phSize;
    const std::uint64_t shAt = layout_.sectionHeaders ? notesAt + notes_.size() : 0;

    std::string out;
    out.append(ELFMAG, SELFMAG);
    out.push_back(is64 ? ELFCLASS64 : ELFCLASS32);
    out.push_back(layout_.bigEndian ? ELFDATA2MSB : ELFDATA2LSB);
    out.push_back(EV_CURRENT);
    out.resize(EI_NIDENT, '\0');
    Put16(out, ET_EXEC);
    Put16(out, EM_X86_64);
    Put32(out, EV_CURRENT);
    PutAddr(out, 0);       // entry
    PutAddr(out, ehSize);  // phoff
    PutAddr(out, shAt);    // shoff
    Put32(out, 0);         // flags
    Put16(out, static_cast<std::uint16_t>(ehSize));
    Put16(out, static_cast<std::uint16_t>(phSize));
    Put16(out, 1);
    Put16(out, static_cast<std::uint16_t>(shSize));
    Put16(out, layout_.sectionHeaders ? 2 : 0);
    Put16(out, 0);  // shstrndx
    EXPECT_EQ(out.size(), ehSize);

    Put32(out, PT_NOTE);
    if (is64) {
      Put32(out, PF_R);
      PutAddr(out, notesAt);
      PutAddr(out, 0);
      PutAddr(out, 0);
      PutAddr(out, notes_.size());
      PutAddr(out, notes_.size());
      PutAddr(out, 4);
    } else {
      PutAddr(out, notesAt);
      PutAddr(out, 0);
      PutAddr(out, 0);
      PutAddr(out, notes_.size());
      PutAddr(out, notes_.size());
      Put32(out, PF_R);
      PutAddr(out, 4);
    }
    EXPECT_EQ(out.size(), notesAt);
    out += notes_;

    if (layout_.sectionHeaders) {
      out.append(shSize, '\0');  // the null section
      Put32(out, 0);             // name
      Put32(out, SHT_NOTE);
      PutAddr(out, SHF_ALLOC);
      PutAddr(out, 0);
      PutAddr(out, notesAt);
      PutAddr(out, notes_.size());
      Put32(out, 0);
      Put32(out, 0);
      PutAddr(out, 4);
      PutAddr(out, 0);
      EXPECT_EQ(out.size(), shAt + 2 * shSize);
    }
    return out;
  }

 private:
  void PutBytes(std::string& out, std::uint64_t value, int size) const {
    for (int i = 0; i < size; ++i) {
      const int shift = layout_.bigEndian ? (size - 1 - i) * 8 : i * 8;
      out.push_back(static_cast<char>(value >> shift & 0xFF));
    }
  }
  void Put16(std::string& out, std::uint16_t value) const { PutBytes(out, value, 2); }
  void Put32(std::string& out, std::uint32_t value) const { PutBytes(out, value, 4); }
  void PutAddr(std::string& out, std::uint64_t value) const { PutBytes(out, value, layout_.is64 ? 8 : 4); }

  ElfLayout layout_;
  std::string notes_;
};

std::string VersionOf(const TempDir& dir, const std::string& content) {
  const std::string path = dir / "file";
  WriteFile(path, content);
  return GetVersionText(path);
}

TEST(GetVersionText, TheRunningProgramCarriesTheBuildVersion) { EXPECT_EQ(GetVersionText(), "2.0.1.1"); }

TEST(GetVersionText, ReadsTheNoteInEveryClassByteOrderAndHeaderLayout) {
  const ElfLayout layouts[] = {
      {true, false, true}, {true, true, true},   {false, false, true},
      {false, true, true}, {true, false, false}, {false, true, false},
  };
  TempDir dir;
  for (const ElfLayout& layout : layouts) {
    SCOPED_TRACE(::testing::Message() << "64-bit " << layout.is64 << ", big-endian " << layout.bigEndian
                                      << ", section headers " << layout.sectionHeaders);
    ElfBuilder elf(layout);
    elf.AddNote("GNU", NT_GNU_BUILD_ID, {1, 2, 3, 4, 5});
    elf.AddNote("Tallwicks", kVersionNoteType, {0x00090009, 0x00090009});           // another owner
    elf.AddNote(kVersionNoteName, kVersionNoteType + 1, {0x00080008, 0x00080008});  // another type
    elf.AddVersion(65535, 65535, 65535, 65535);
    EXPECT_EQ(VersionOf(dir, elf.Build()), "65535.65535.65535.65535");
  }
}

TEST(GetVersionText, IsEmptyForFilesWithoutTheNote) {
  TempDir dir;
  ElfBuilder foreign({});
  foreign.AddNote("GNU", NT_GNU_BUILD_ID, {1, 2, 3, 4, 5});
  EXPECT_EQ(VersionOf(dir, foreign.Build()), "");
  EXPECT_EQ(VersionOf(dir, ElfBuilder({}).Build()), "");
  EXPECT_EQ(VersionOf(dir, ""), "");
  EXPECT_EQ(VersionOf(dir, "#!/bin/sh\necho 2,0,1,1\n"), "");
  EXPECT_EQ(VersionOf(dir, std::string(ELFMAG) + std::string(1000, '\xff')), "");
  EXPECT_EQ(GetVersionText(dir / "missing"), "");
  EXPECT_EQ(GetVersionText(dir.path()), "");
  EXPECT_EQ(GetVersionText("/dev/null"), "");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(GetVersionText(fifo), "");  // and does not wait for a writer
}

TEST(GetVersionText, SurvivesEveryTruncationAndDamagedHeaders) {
  TempDir dir;
  for (const bool sectionHeaders : {true, false}) {
    ElfBuilder builder({true, false, sectionHeaders});
    builder.AddNote("GNU", NT_GNU_BUILD_ID, {1, 2, 3});
    builder.AddVersion(2, 0, 1, 1);
    const std::string good = builder.Build();
    ASSERT_EQ(VersionOf(dir, good), "2.0.1.1");
    const std::string path = dir / "file";
    for (std::size_t size = good.size(); size-- > 0;) {
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
      const std::string version = GetVersionText(path);
      // Without section headers the note segment is found once it is whole.
      EXPECT_TRUE(version.empty() || (version == "2.0.1.1" && size >= good.size() - 2 * sizeof(Elf64_Shdr)))
          << "size " << size << ": " << version;
    }
  }

  // Fields overwritten with values that point outside the file, overflow
  // sums or would divide by zero.
  struct Damage {
    const char* what;
    std::size_t offset;
    int size;
    std::uint64_t value;
  };
  const std::size_t notesAt = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
  const std::size_t noteSection = notesAt + 12 + 4 + 12 + 12 + 12 + 8 + sizeof(Elf64_Shdr);
  const Damage damages[] = {
      {"section header offset past the end", offsetof(Elf64_Ehdr, e_shoff), 8, 1u << 30},
      {"section header offset near 2^64", offsetof(Elf64_Ehdr, e_shoff), 8, ~std::uint64_t{0} - 8},
      {"section entry size 0", offsetof(Elf64_Ehdr, e_shentsize), 2, 0},
      {"65535 sections", offsetof(Elf64_Ehdr, e_shnum), 2, 0xFFFF},
      {"program entry size 0", offsetof(Elf64_Ehdr, e_phentsize), 2, 0},
      {"note region past the end", noteSection + offsetof(Elf64_Shdr, sh_offset), 8, ~std::uint64_t{0} - 3},
      {"note region of 2^64-1 bytes", noteSection + offsetof(Elf64_Shdr, sh_size), 8, ~std::uint64_t{0}},
      {"note name of 4 GiB", notesAt, 4, 0xFFFFFFFF},
      {"note data of 4 GiB", notesAt + 4, 4, 0xFFFFFFFC},
  };
  ElfBuilder builder({});
  builder.AddNote("GNU", NT_GNU_BUILD_ID, {1, 2, 3});
  builder.AddVersion(2, 0, 1, 1);
  const std::string good = builder.Build();
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string bad = good;
    for (int i = 0; i < damage.size; ++i) bad[damage.offset + i] = static_cast<char>(damage.value >> (8 * i) & 0xFF);
    const std::string version = VersionOf(dir, bad);
    EXPECT_TRUE(version.empty() || version == "2.0.1.1") << version;
  }
}

}  // namespace
}  // namespace tallwick
