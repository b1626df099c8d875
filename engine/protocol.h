#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/file_descriptor.h"

namespace tallwick {

// The protocol of one run: a header with the scan counts, one entry per
// changed name (with an error line when the rename failed) and a summary.
// Lines end in CR LF; names are written as the bytes they are. Writes are
// buffered; a failed write or close throws FileException.
class ProtocolFile final {
 public:
  ProtocolFile() = default;
  ProtocolFile(const ProtocolFile&) = delete;
  ProtocolFile& operator=(const ProtocolFile&) = delete;
  ~ProtocolFile();

  // Creates path or truncates it. Returns false, and stays closed, when it
  // cannot be opened.
  bool Open(const std::string& path);
  bool IsOpen() const { return static_cast<bool>(file_); }

  void WriteHeader(bool testRun, long long dirCount, long long fileCount);
  void WriteEntry(std::string_view oldPath, std::string_view newPath, std::string_view errorLine);
  void WriteSummary(long long dirsRenamed, long long filesRenamed, long long errors);

  // Flushes and closes; throws when the data could not be written.
  void Close();
  // Closes without reporting anything, for a run that is already failing.
  void Abandon() noexcept;

  // Whether path names the open protocol file itself (not a link to it).
  bool IsThisFile(const std::string& path) const;

 private:
  void Write(std::string_view text);
  void Flush();

  FileDescriptor file_;
  std::string path_;
  std::string buffer_;
  std::string realName_;  // the file's own name, where it could be resolved
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// The error line of a failed rename, line end included.
std::string ErrorLine(std::string_view message, int cause);

// A path as the protocol shows it: byte for byte, except that a backslash
// becomes two backslashes, CR becomes backslash and "r", LF backslash and
// "n". No name can then end a line and forge entries of its own, and the
// form reads back without loss.
std::string EscapeProtocolPath(std::string_view path);
// The same, appended to out.
void AppendEscapedPath(std::string& out, std::string_view path);

}  // namespace tallwick
