#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallwick {

// A path as the protocol shows it, read back byte for byte: "\\" is a
// backslash, "\r" CR and "\n" LF. Nothing when a backslash starts no such
// pair, or when the text holds a bare CR or LF, which the protocol never
// writes inside a path.
std::optional<std::string> UnescapeProtocolPath(std::string_view escaped);

// One entry of a protocol: a change that was made, tried or (test run)
// only foreseen.
struct ProtocolEntry {
  std::string_view oldPath;  // of the "Alt:" line, unescaped
  std::string_view newPath;  // of the "Neu:" line, unescaped
  int errorCause = 0;        // of the error line, when failed
  bool failed = false;       // the entry has an error line: the change was not made

  // Directory entries show the whole directory path, ending in "/".
  bool IsDirectory() const { return oldPath.ends_with('/') && newPath.ends_with('/'); }
};

enum class ProtocolStatus {
  kOk,
  kUnreadable,    // the file cannot be opened or read; readCause() says why
  kNotAFile,      // the path names a directory, a pipe or a device
  kNotAProtocol,  // badLine() fits no part of the format, or the text ends in its header
  kTestRun,       // a well-formed protocol of a test run
};

// A protocol file read whole. The entries refer to the text held here, in
// which the paths are unescaped in place, so the document stays where it
// was created.
class ProtocolDocument final {
 public:
  ProtocolDocument() = default;
  ProtocolDocument(const ProtocolDocument&) = delete;
  ProtocolDocument& operator=(const ProtocolDocument&) = delete;

  // Reads the file without blocking on pipes or devices, then parses it.
  ProtocolStatus Load(const std::string& path);
  // Takes text over and parses it.
  ProtocolStatus Parse(std::string text);

  ProtocolStatus status() const { return status_; }
  int readCause() const { return readCause_; }
  // The first line (counted from 1) that fits no part of the format; 0
  // when the text ended in its header.
  long long badLine() const { return badLine_; }
  // A protocol that ends without its summary, after its last complete entry
  // or inside an entry (a run that was killed, or whose protocol could not
  // be written to the end). Its complete entries are read as usual; renames
  // after them may be missing.
  bool cutShort() const { return cutShort_; }
  // The line (counted from 1) of a position inside the text, such as the
  // data of a path of an entry.
  long long LineOf(const char* at) const;
  bool testRun() const { return testRun_; }
  // Entries in the order of the file; empty unless the status is kOk or
  // kTestRun.
  const std::vector<ProtocolEntry>& entries() const { return entries_; }
  // The message of the error line of entries()[index] as it stands (its
  // path escaped), or an empty view for an entry without one. Kept apart
  // from the entries, since few have one.
  std::string_view ErrorMessage(std::size_t index) const;

 private:
  ProtocolStatus LoadText(const std::string& path);
  ProtocolStatus ParseText();

  std::string text_;
  std::vector<ProtocolEntry> entries_;
  std::vector<std::pair<std::size_t, std::string_view>> errorMessages_;  // by entry index, ascending
  ProtocolStatus status_ = ProtocolStatus::kNotAProtocol;
  int readCause_ = 0;
  long long badLine_ = 0;
  bool testRun_ = false;
  bool cutShort_ = false;
};

}  // namespace tallwick
