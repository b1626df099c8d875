#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallwick {

// The profile file used where a caller passes an empty file name. Set once at
// start-up (InitProfilePath does it), before any profile access.
void SetDefaultProfilePath(std::string path);

// The folder a file path lies in: "." for a bare name, "/" at the root.
std::string FolderOf(const std::string& path);
const std::string& DefaultProfilePath();

// Writes all bytes to an open descriptor; false on any failure. Saving goes
// through a function of this shape so that tests can make a write fail
// part-way (a full disk), which permissions cannot do for root.
using WriteBytes = std::function<bool(int fd, std::string_view bytes)>;
bool WriteAllBytes(int fd, std::string_view bytes);

// Replaces the file at path by content: written to a new file in the same
// folder, flushed to disk, then renamed over the old one, so that a crash or
// a failed write leaves the old file as it was. A symbolic link at path is
// kept and its target replaced, and a file that may not be written (or has
// no write bit) is not. Returns false, with nothing changed, on any failure.
bool ReplaceFileAtomically(const std::string& path, std::string_view content, const WriteBytes& write = WriteAllBytes);

// The text of a profile file as UTF-8: a byte-order mark is dropped, and a
// file that is not UTF-8 (one carried over from the old Windows program,
// where "Ä" is the single byte 0xC4) is converted from Windows-1252. A file
// holding at least one valid multi-byte UTF-8 sequence is kept byte for byte,
// so that a path stored with its raw, non-UTF-8 bytes does not turn the
// umlauts of the table into garbage.
std::string DecodeProfileBytes(std::string_view raw);

// An INI file in memory with the behaviour of the Windows profile functions:
// "[section]" headers, key=value lines, section and key names matched
// case-insensitively (ASCII), blanks around key and value ignored on
// per-key reads, a new key added at the end of its section and a new
// section at the end of the file. Everything else in the file (comments,
// blank lines, unknown sections and keys, lines without "=") is kept as it
// stands. Every operation scans the text, so memory stays in proportion to
// the file, whatever its lines look like.
//
// A section name may occur more than once; reads see the sections of one
// name one after the other, a removal removes them all.
class ProfileFile final {
 public:
  ProfileFile() = default;
  explicit ProfileFile(std::string_view fileBytes);

  // Reads the file. A missing file gives an empty profile. Returns false
  // when the file exists but cannot be read: it must then not be saved over.
  bool Load(const std::string& path);

  // The trimmed value, one pair of enclosing double quotes removed; nullopt
  // when the key is missing.
  std::optional<std::string> GetString(std::string_view section, std::string_view key) const;
  std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  // Decimal text; an empty value or a missing key gives the default, text
  // that does not start with a number gives 0.
  int GetInt(std::string_view section, std::string_view key, int defaultValue) const;

  // A value that has blanks at either end, or is itself enclosed in double
  // quotes, is written in quotes so that it reads back exactly. A value
  // holding a line feed cannot be stored: the key is removed instead, so it
  // reads back as its default rather than as a cut-off text. Returns whether
  // the value was stored.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInt(std::string_view section, std::string_view key, int value);
  void DeleteKey(std::string_view section, std::string_view key);
  // Removes header and lines of the section; false when there was none.
  bool DeleteSection(std::string_view section);
  // Adds "[section]" and the lines at the end of the file, as writing new
  // keys to a section that does not exist would, in one step.
  void AppendSection(std::string_view section, const std::vector<std::string>& lines);

  // The lines of the section, unchanged, in file order.
  std::vector<std::string> SectionLines(std::string_view section) const;
  bool HasSection(std::string_view section) const;
  // Whether the file holds nothing but blanks and line ends.
  bool IsEmpty() const;

  // The file as written: UTF-8, every line ended by CR LF. A byte-order mark
  // is put in front only where the reader would otherwise convert the text
  // (raw non-UTF-8 bytes and no other non-ASCII text).
  std::string ToBytes() const;
  // Writes the file atomically (ReplaceFileAtomically). When the bytes are
  // those that Load read from the same path, nothing is written.
  bool Save(const std::string& path, const WriteBytes& write = WriteAllBytes) const;

 private:
  struct Span;
  std::vector<Span> Sections(std::string_view section) const;

  std::string text_;  // lines ended by "\n" alone
  std::string loadedPath_;
  std::string loadedBytes_;
};

// The two section-level operations the per-key functions lack. An empty file
// name means the default profile file.
class IniFile final {
 public:
  IniFile() = delete;

  // Removes the section's header and all its keys. True when the file no
  // longer holds the section (a missing file or section included).
  static bool DeleteSection(std::string_view section, const std::string& file);

  // Appends key and value of every "key=value" line of the section, in file
  // order, to the arrays (either may be null and is then left alone). Lines
  // beginning with ";" and lines without "=" are skipped; the key is the text
  // before the first "=", the value the rest cut at its last ";"; both are
  // trimmed. Always true; a missing file or section appends nothing.
  static bool ReadSection(std::string_view section, std::vector<std::string>* keys, std::vector<std::string>* values,
                          const std::string& file);

  // The line handling of ReadSection, for lines already at hand.
  static void ParseSectionLines(const std::vector<std::string>& lines, std::vector<std::string>* keys,
                                std::vector<std::string>* values);
};

}  // namespace tallwick
