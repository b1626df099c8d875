#include "engine/protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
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

bool ProtocolFile::Open(const std::string& path) {
  Abandon();
  FileDescriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return false;
  struct stat st {};
  fstat(file.get(), &st);
  file_ = std::move(file);
  path_ = path;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  realName_ = real ? std::string(BaseName(real.get())) : std::string();
  buffer_.clear();
  buffer_.reserve(kFlushSize + PATH_MAX);
  return true;
}

bool ProtocolFile::IsThisFile(const std::string& path) const {
  if (!IsOpen()) return false;
  // Comparing the name first spares a stat for every other file.
  if (!realName_.empty() && BaseName(path) != realName_) return false;
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

void ProtocolFile::Write(std::string_view text) {
  if (!IsOpen()) return;
  buffer_.append(text);
  if (buffer_.size() >= kFlushSize) Flush();
}

void ProtocolFile::Flush() {
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    const ssize_t n = write(file_.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      buffer_.clear();
      throw FileException(FileError{CauseFromErrno(error), path_});
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  buffer_.clear();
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
  buffer_.append("Alt: ");
  AppendEscapedPath(buffer_, oldPath);
  buffer_.append(kEol).append("Neu: ");
  AppendEscapedPath(buffer_, newPath);
  buffer_.append(kEol).append(errorLine).append(kEol);
  if (buffer_.size() >= kFlushSize) Flush();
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
    Abandon();
    throw;
  }
  if (!file_.Close()) throw FileException(FileError{CauseFromErrno(errno), path_});
}

void ProtocolFile::Abandon() noexcept {
  file_.Close();
  buffer_.clear();
}

void AppendEscapedPath(std::string& out, std::string_view path) {
  for (;;) {
    const std::size_t special = path.find_first_of("\\\r\n");
    out.append(path.substr(0, special));
    if (special == std::string_view::npos) return;
    const char c = path[special];
    out.push_back('\\');
    out.push_back(c == '\r' ? 'r' : c == '\n' ? 'n' : '\\');
    path.remove_prefix(special + 1);
  }
}

std::string EscapeProtocolPath(std::string_view path) {
  std::string text;
  text.reserve(path.size());
  AppendEscapedPath(text, path);
  return text;
}

std::string ErrorLine(std::string_view message, int cause) {
  std::string line = "*FEHLER: ";
  line.append(message);
  line.append("   (").append(std::to_string(cause)).append(")\r\n");
  return line;
}

}  // namespace tallwick
