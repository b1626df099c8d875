#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_descriptor.h"
#include "engine/protocol_format.h"

namespace tallwick {

// One entry of a protocol: a change that was made, tried or (test run)
// only foreseen, read back.
struct ProtocolEntry {
  std::string oldPath;       // of the "Alt:" line, unescaped
  std::string newPath;       // of the "Neu:" line, unescaped
  int errorCause = 0;        // of the error line, when failed
  bool failed = false;       // the entry has an error line: the change was not made
  std::string errorMessage;  // of the error line, as it stands (its path escaped)
  // The path the error line names, unescaped, where its message has the
  // form of its cause's text.
  std::optional<std::string> failedPath;
  long long oldLine = 0;  // the lines of the paths, counted from 1
  long long newLine = 0;
  std::uint64_t offset = 0;  // of the entry's first byte in the file

  // Directory entries show the whole directory path, ending in "/".
  bool IsDirectory() const { return oldPath.ends_with('/') && newPath.ends_with('/'); }
};

// What of the change an entry shows was made on disk.
struct EntryMade {
  bool any = false;
  // The path levels before it were renamed; npos: the whole change.
  std::size_t upTo = std::string_view::npos;
};
// A run renames a directory path from the top level down and stops at the
// first level that fails; the levels above it stay renamed, and the error
// line names the failing level's old path inside its renamed parent. An
// error line that names no level of the entry leaves nothing made.
EntryMade MadeOf(const ProtocolEntry& entry);

enum class ProtocolStatus {
  kOk,
  kUnreadable,    // the file cannot be opened or read; readCause() says why
  kNotAFile,      // the path names a directory, a pipe or a device
  kNotAProtocol,  // badLine() fits no part of the format, or the text ends in its header
  kTestRun,       // a well-formed protocol of a test run
};

// Reads a protocol from its beginning, entry by entry, a block at a time,
// however large it is; checks its form as it goes. A line without its line
// end was cut off as it was written and counts as not there.
class ProtocolReader final {
 public:
  ProtocolReader() = default;
  ProtocolReader(const ProtocolReader&) = delete;
  ProtocolReader& operator=(const ProtocolReader&) = delete;

  // Opens the file (never blocking on a pipe or a device) and reads its
  // header. kOk or kTestRun: entries may follow.
  ProtocolStatus Open(const std::string& path);
  // The same on a file the caller has opened (for reading, without
  // blocking); an invalid one is unreadable with the cause of errno.
  ProtocolStatus Open(FileDescriptor file);
  // The same on text held by the caller for as long as the reader reads.
  ProtocolStatus OpenText(std::string_view text);

  // The next entry; false once there is none. Then status() says how the
  // protocol ended: kNotAProtocol (and badLine()) for a line that fits no
  // part of the format, even after entries were given.
  bool Next(ProtocolEntry& entry);

  ProtocolStatus status() const { return status_; }
  int readCause() const { return readCause_; }
  // The first line (counted from 1) that fits no part of the format; 0
  // when the text ended in its header.
  long long badLine() const { return badLine_; }
  // The protocol ends without its summary, after its last complete entry
  // or inside an entry: renames after its last complete entry may be
  // missing from it.
  bool cutShort() const { return cutShort_; }
  bool testRun() const { return testRun_; }
  // The file, for reading entries again by their offsets; -1 for text.
  int fd() const { return file_.get(); }

 private:
  bool NextLine();
  ProtocolStatus ReadHeader();
  ProtocolStatus ReadHeaderLines();
  ProtocolStatus Bad();
  bool EndsEarly();
  void ReadSummary();

  FileDescriptor file_;
  std::string buffer_;           // the file's bytes from bufferStart_ on
  std::string_view text_;        // what is read: buffer_, or the caller's text
  std::uint64_t textStart_ = 0;  // of text_ in the file
  std::size_t pos_ = 0;          // in text_
  std::size_t searched_ = 0;     // text_ holds no line end from pos_ up to it
  std::size_t lineLimit_ = 0;    // a line without its end longer than it is taken as it is; 0: none
  bool eof_ = false;
  std::string_view line_;
  std::uint64_t lineOffset_ = 0;
  long long lineNumber_ = 0;
  bool pending_ = false;  // line_ is read but not yet taken
  bool done_ = false;
  ProtocolStatus status_ = ProtocolStatus::kNotAProtocol;
  int readCause_ = 0;
  long long badLine_ = 0;
  bool testRun_ = false;
  bool cutShort_ = false;
};

// What a protocol tells of its run as a whole: its kind and its totals.
struct ProtocolTotals {
  ProtocolStatus status = ProtocolStatus::kNotAProtocol;
  // It ends without its summary (or was read only up to its first rename):
  // the totals count the complete entries read.
  bool cutShort = false;
  long long dirsRenamed = 0;
  long long filesRenamed = 0;
  long long errors = 0;
  // A rename made that the counts leave out: the upper levels of a
  // directory path that failed further down, which no run counts.
  bool uncountedRename = false;

  bool IsProtocol() const { return status == ProtocolStatus::kOk || status == ProtocolStatus::kTestRun; }
  // A real run's (or an undo's) protocol that holds a rename made: the way
  // back of that run.
  bool HoldsRenames() const {
    return status == ProtocolStatus::kOk && (dirsRenamed + filesRenamed > 0 || uncountedRename);
  }
};

// Reads the totals of the protocol open as file: from its summary at the
// end where it has one, otherwise entry by entry, a block at a time, to its
// end (or, with firstRename, only up to its first rename made). Never holds
// more than a block of the file.
ProtocolTotals ReadTotals(FileDescriptor file, bool firstRename = false);

// Reads entries of a protocol again by the offsets the reader gave them,
// last first, through a window of the file that moves towards its start.
class EntriesBackwards final {
 public:
  explicit EntriesBackwards(int fd);
  // The entry at offset; false when the file no longer holds one there.
  bool Read(std::uint64_t offset, ProtocolEntry& entry);

 private:
  bool Load(std::uint64_t start, std::size_t length);

  int fd_;
  std::uint64_t size_ = 0;
  std::string window_;
  std::uint64_t windowStart_ = 0;
};

// A protocol file read whole, its entries in the order of the file.
class ProtocolDocument final {
 public:
  ProtocolDocument() = default;
  ProtocolDocument(const ProtocolDocument&) = delete;
  ProtocolDocument& operator=(const ProtocolDocument&) = delete;

  ProtocolStatus Load(const std::string& path);
  ProtocolStatus Parse(std::string text);

  ProtocolStatus status() const { return status_; }
  int readCause() const { return readCause_; }
  long long badLine() const { return badLine_; }
  bool cutShort() const { return cutShort_; }
  bool testRun() const { return testRun_; }
  // Empty unless the status is kOk or kTestRun.
  const std::vector<ProtocolEntry>& entries() const { return entries_; }
  // The message of the error line of entries()[index] as it stands, or an
  // empty view for an entry without one.
  std::string_view ErrorMessage(std::size_t index) const { return entries_[index].errorMessage; }

 private:
  ProtocolStatus Read(ProtocolReader& reader, ProtocolStatus opened);

  std::string text_;
  std::vector<ProtocolEntry> entries_;
  ProtocolStatus status_ = ProtocolStatus::kNotAProtocol;
  int readCause_ = 0;
  long long badLine_ = 0;
  bool testRun_ = false;
  bool cutShort_ = false;
};

}  // namespace tallwick
