#include "engine/protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/text.h"
#include "engine/file_error.h"
#include "res/strings.h"

namespace tallwick {
namespace {

constexpr std::size_t kFlushSize = 64 * 1024;
constexpr std::string_view kEol = "\r\n";

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

ProtocolFile::~ProtocolFile() { Abandon(); }

int ProtocolFile::Open(const std::string& path, std::size_t entriesPerWrite) {
  Abandon();
  // A device is not even opened: opening some has effects of its own.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
  // Not truncated yet: whatever the path names is examined first. Without
  // O_NONBLOCK a pipe without a reader would block the open.
  FileDescriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!file) return errno == ENXIO ? kNotRegularFile : errno;
  if (fstat(file.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  if (ftruncate(file.get(), 0) != 0) return errno;
  const int flags = fcntl(file.get(), F_GETFL);
  if (flags >= 0) fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  file_ = std::move(file);
  path_ = path;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  realName_ = real ? std::string(BaseName(real.get())) : std::string();
  buffer_.clear();
  buffer_.reserve(kFlushSize + PATH_MAX);
  entryStarts_.clear();
  entriesEnd_ = 0;
  entriesPerWrite_ = entriesPerWrite;
  unwritten_.clear();
  unwrittenEntries_ = 0;
  return 0;
}

int ProtocolFile::OpenStandardOutput(std::size_t entriesPerWrite) {
  Abandon();
  FileDescriptor file(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
  struct stat st {};
  if (!file || fstat(file.get(), &st) != 0) return errno;
  file_ = std::move(file);
  path_.assign(1, '-');
  device_ = st.st_dev;
  inode_ = st.st_ino;
  // A file that standard output was redirected to may lie in the tree; a
  // pipe or a terminal never does, and "/" is no file's name.
  const std::string own = "/proc/self/fd/" + std::to_string(STDOUT_FILENO);
  const std::unique_ptr<char, decltype(&std::free)> real(
      S_ISREG(st.st_mode) ? realpath(own.c_str(), nullptr) : nullptr, &std::free);
  if (real) {
    realName_ = BaseName(real.get());
  } else {
    realName_.assign(1, '/');
  }
  buffer_.clear();
  entryStarts_.clear();
  entriesEnd_ = 0;
  entriesPerWrite_ = entriesPerWrite;
  unwritten_.clear();
  unwrittenEntries_ = 0;
  return 0;
}

bool ProtocolFile::MayBeThisFile(std::string_view name) const {
  // Comparing the name first spares a stat for every other file.
  return IsOpen() && (realName_.empty() || name == realName_);
}

bool ProtocolFile::IsThisFile(int dirFd, std::string_view name) const {
  if (!MayBeThisFile(name)) return false;
  struct stat st {};
  return fstatat(dirFd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ &&
         st.st_ino == inode_;
}

void ProtocolFile::Write(std::string_view text) {
  if (!IsOpen()) return;
  buffer_.append(text);
  if (buffer_.size() >= kFlushSize) Flush();
}

void ProtocolFile::EntryWritten() {
  entriesEnd_ = buffer_.size();
  if (buffer_.size() >= kFlushSize || (entriesPerWrite_ != 0 && entryStarts_.size() >= entriesPerWrite_)) Flush();
}

void ProtocolFile::Flush() {
  if (!IsOpen()) return;
  std::size_t written = 0;
  while (written < buffer_.size()) {
    const ssize_t n = write(file_.get(), buffer_.data() + written, buffer_.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // An entry that reached the file only in part is given whole.
      std::size_t first = 0;
      while (first < entryStarts_.size()) {
        const std::size_t end = first + 1 < entryStarts_.size() ? entryStarts_[first + 1] : entriesEnd_;
        if (end > written) break;
        ++first;
      }
      if (first < entryStarts_.size()) {
        unwritten_.append(buffer_, entryStarts_[first], entriesEnd_ - entryStarts_[first]);
        unwrittenEntries_ += static_cast<long long>(entryStarts_.size() - first);
      }
      buffer_.clear();
      entryStarts_.clear();
      entriesEnd_ = 0;
      throw FileException(FileError{CauseFromErrno(error), path_});
    }
    written += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  entryStarts_.clear();
  entriesEnd_ = 0;
}

void ProtocolFile::WriteHeader(bool testRun, long long dirCount, long long fileCount) {
  if (testRun) {
    Write(LoadString(ids::kTestRunBanner));
    Write("\r\n\r\n");
  }
  Write(FormatNumbers("Anzahl der getesteten Verzeichnisse = %d\r\n", {dirCount}));
  Write(FormatNumbers("Anzahl der getesteten Dateien = %d\r\n", {fileCount}));
  Write("\r\n\r\n");
}

void ProtocolFile::WriteEntry(std::string_view oldPath, std::string_view newPath, std::string_view errorLine) {
  if (!IsOpen()) return;
  entryStarts_.push_back(buffer_.size());
  AppendEntry(buffer_, oldPath, newPath, errorLine);
  EntryWritten();
}

void ProtocolFile::WriteErrorEntry(std::string_view errorLine) {
  if (!IsOpen()) return;
  entryStarts_.push_back(buffer_.size());
  buffer_.append(errorLine).append(kEol);
  EntryWritten();
}

void ProtocolFile::WriteSummary(long long dirsRenamed, long long filesRenamed, long long errors) {
  Write(FormatNumbers("\r\nAnzahl der Verzeichnisse die umbenannt wurden: %d\r\n", {dirsRenamed}));
  Write(FormatNumbers("Anzahl der Dateien die umbenannt wurden: %d\r\n", {filesRenamed}));
  Write(FormatNumbers("\r\nAnzahl Fehler: %d\r\n", {errors}));
}

void ProtocolFile::Close() {
  if (!IsOpen()) return;
  try {
    Flush();
  } catch (...) {
    file_.Close();
    throw;
  }
  if (!file_.Close()) throw FileException(FileError{CauseFromErrno(errno), path_});
}

void ProtocolFile::Abandon() noexcept {
  file_.Close();
  buffer_.clear();
  entryStarts_.clear();
  entriesEnd_ = 0;
}

void AppendEscapedPath(std::string& out, std::string_view path) {
  // Nearly every path holds none of the three bytes: memchr finds that
  // fastest.
  if (std::memchr(path.data(), '\\', path.size()) == nullptr && std::memchr(path.data(), '\n', path.size()) == nullptr &&
      std::memchr(path.data(), '\r', path.size()) == nullptr) {
    out.append(path);
    return;
  }
  for (const char c : path) {
    if (c == '\\' || c == '\r' || c == '\n') {
      out.push_back('\\');
      out.push_back(c == '\r' ? 'r' : c == '\n' ? 'n' : '\\');
    } else {
      out.push_back(c);
    }
  }
}

std::string EscapeProtocolPath(std::string_view path) {
  std::string text;
  text.reserve(path.size());
  AppendEscapedPath(text, path);
  return text;
}

void AppendEntry(std::string& out, std::string_view oldPath, std::string_view newPath, std::string_view errorLine) {
  out.append("Alt: ");
  AppendEscapedPath(out, oldPath);
  out.append(kEol).append("Neu: ");
  AppendEscapedPath(out, newPath);
  out.append(kEol).append(errorLine).append(kEol);
}

std::string ErrorLine(std::string_view message, int cause) {
  std::string line = "*FEHLER: ";
  line.append(message);
  line.append("   (").append(std::to_string(cause)).append(")\r\n");
  return line;
}

}  // namespace tallwick
