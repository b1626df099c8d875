#include "common/version_text.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/file_descriptor.h"

namespace tallwick {
namespace {

// Note regions larger than this are not ours and are skipped unread.
constexpr std::uint64_t kMaxNoteRegion = 1 << 20;
// A sane executable has a few dozen sections; a header claiming more than
// this is damaged, and walking it would only cost time.
constexpr std::uint64_t kMaxHeaders = 1 << 16;

struct Region {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t align;
};

// Reads an ELF file of either class and byte order through bounds-checked
// reads: nothing outside [0, size) is ever touched.
class ElfFile final {
 public:
  ElfFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  bool ReadHeader() {
    unsigned char ident[EI_NIDENT];
    if (!Read(0, ident, sizeof ident)) return false;
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_VERSION] != EV_CURRENT) return false;
    if (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64) return false;
    if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB) return false;
    is64_ = ident[EI_CLASS] == ELFCLASS64;
    bigEndian_ = ident[EI_DATA] == ELFDATA2MSB;
    return is64_ ? ReadSizes<Elf64_Ehdr>() : ReadSizes<Elf32_Ehdr>();
  }

  // The note sections; the note segments when the file has no section
  // headers (a stripped-down executable may keep only the segments).
  std::vector<Region> NoteRegions() const {
    std::vector<Region> regions = is64_ ? SectionNotes<Elf64_Shdr>() : SectionNotes<Elf32_Shdr>();
    if (regions.empty()) regions = is64_ ? SegmentNotes<Elf64_Phdr>() : SegmentNotes<Elf32_Phdr>();
    return regions;
  }

  std::optional<std::string> FindVersion(const Region& region) const {
    if (region.size > kMaxNoteRegion) return std::nullopt;
    std::vector<unsigned char> bytes(region.size);
    if (!Read(region.offset, bytes.data(), bytes.size())) return std::nullopt;
    // Notes are padded to four bytes, except in regions aligned to eight.
    const std::uint64_t align = region.align == 8 ? 8 : 4;
    std::uint64_t at = 0;
    while (bytes.size() - at >= 12) {
      const std::uint64_t nameSize = Word32(bytes.data() + at);
      const std::uint64_t descSize = Word32(bytes.data() + at + 4);
      const std::uint32_t type = Word32(bytes.data() + at + 8);
      at += 12;
      const std::uint64_t nameEnd = Padded(nameSize, align);
      if (nameEnd > bytes.size() - at) return std::nullopt;
      const unsigned char* name = bytes.data() + at;
      at += nameEnd;
      const std::uint64_t descEnd = Padded(descSize, align);
      if (descEnd > bytes.size() - at) return std::nullopt;
      const unsigned char* desc = bytes.data() + at;
      at += descEnd;
      if (type == kVersionNoteType && nameSize == sizeof kVersionNoteName &&
          std::memcmp(name, kVersionNoteName, sizeof kVersionNoteName) == 0 && descSize == 8) {
        const std::uint32_t ms = Word32(desc);
        const std::uint32_t ls = Word32(desc + 4);
        return std::to_string(ms >> 16) + '.' + std::to_string(ms & 0xFFFF) + '.' + std::to_string(ls >> 16) + '.' +
               std::to_string(ls & 0xFFFF);
      }
    }
    return std::nullopt;
  }

 private:
  static std::uint64_t Padded(std::uint64_t size, std::uint64_t align) {
    // size is at most 2^32 - 1, so this cannot overflow.
    return (size + align - 1) / align * align;
  }

  bool Read(std::uint64_t offset, void* buffer, std::uint64_t length) const {
    if (offset > size_ || length > size_ - offset) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
      const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      offset += static_cast<std::uint64_t>(got);
      length -= static_cast<std::uint64_t>(got);
    }
    return true;
  }

  template <typename T>
  std::uint64_t Word(T value) const {
    if (bigEndian_) {
      if constexpr (sizeof(T) == 2) value = static_cast<T>(__builtin_bswap16(value));
      if constexpr (sizeof(T) == 4) value = __builtin_bswap32(value);
      if constexpr (sizeof(T) == 8) value = __builtin_bswap64(value);
    }
    return static_cast<std::uint64_t>(value);
  }

  std::uint32_t Word32(const unsigned char* at) const {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return static_cast<std::uint32_t>(Word(value));
  }

  bool HeaderTable(std::uint64_t offset, std::uint64_t entrySize, std::uint64_t count, std::uint64_t minSize) const {
    return offset != 0 && count > 0 && count <= kMaxHeaders && entrySize >= minSize && offset <= size_ &&
           count <= (size_ - offset) / entrySize;
  }

  template <typename Header>
  bool ReadSizes() {
    Header header;
    if (!Read(0, &header, sizeof header)) return false;
    phoff_ = Word(header.e_phoff);
    shoff_ = Word(header.e_shoff);
    phentsize_ = Word(header.e_phentsize);
    phnum_ = Word(header.e_phnum);
    shentsize_ = Word(header.e_shentsize);
    shnum_ = Word(header.e_shnum);
    return true;
  }

  template <typename Section>
  std::vector<Region> SectionNotes() const {
    std::vector<Region> regions;
    if (!HeaderTable(shoff_, shentsize_, shnum_, sizeof(Section))) return regions;
    for (std::uint64_t i = 0; i < shnum_; ++i) {
      Section section;
      if (!Read(shoff_ + i * shentsize_, &section, sizeof section)) break;
      if (Word(section.sh_type) == SHT_NOTE) {
        regions.push_back({Word(section.sh_offset), Word(section.sh_size), Word(section.sh_addralign)});
      }
    }
    return regions;
  }

  template <typename Segment>
  std::vector<Region> SegmentNotes() const {
    std::vector<Region> regions;
    if (!HeaderTable(phoff_, phentsize_, phnum_, sizeof(Segment))) return regions;
    for (std::uint64_t i = 0; i < phnum_; ++i) {
      Segment segment;
      if (!Read(phoff_ + i * phentsize_, &segment, sizeof segment)) break;
      if (Word(segment.p_type) == PT_NOTE) {
        regions.push_back({Word(segment.p_offset), Word(segment.p_filesz), Word(segment.p_align)});
      }
    }
    return regions;
  }

  int fd_;
  std::uint64_t size_;
  bool is64_ = false;
  bool bigEndian_ = false;
  std::uint64_t phoff_ = 0;
  std::uint64_t shoff_ = 0;
  std::uint64_t phentsize_ = 0;
  std::uint64_t phnum_ = 0;
  std::uint64_t shentsize_ = 0;
  std::uint64_t shnum_ = 0;
};

}  // namespace

std::string GetVersionText() { return GetVersionText("/proc/self/exe"); }

std::string GetVersionText(const std::string& fileName) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const FileDescriptor fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return {};
  struct stat info;
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return {};
  ElfFile elf(fd.get(), static_cast<std::uint64_t>(info.st_size));
  if (!elf.ReadHeader()) return {};
  for (const Region& region : elf.NoteRegions()) {
    if (std::optional<std::string> version = elf.FindVersion(region)) return *version;
  }
  return {};
}

}  // namespace tallwick
