#include "engine/protocol_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/text.h"
#include "engine/file_error.h"

namespace tallwick {
namespace {

using namespace protocol;

// What is read of the file at a time.
constexpr std::size_t kBlock = 1024 * 1024;

// The path after prefix in line, unescaped; nothing for a line the
// protocol never writes.
std::optional<std::string> PathOf(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string path(line.substr(prefix.size()));
  const std::optional<std::size_t> length = UnescapeInPlace(path.data(), path.size());
  if (!length) return std::nullopt;
  path.resize(*length);
  return path;
}

bool IsCount(std::string_view line, std::string_view prefix) {
  long long ignored = 0;
  return ReadCount(line, prefix, ignored);
}

void TakeError(const ErrorLineRead& error, ProtocolEntry& entry) {
  entry.failed = true;
  entry.errorCause = error.cause;
  entry.errorMessage = error.message;
  entry.failedPath = error.path;
}

// The fields before end, joined by "/".
std::string Join(const std::vector<std::string_view>& fields, std::size_t end) {
  std::string path;
  for (std::size_t i = 0; i < end; ++i) {
    if (i > 0) path.push_back('/');
    path.append(fields[i]);
  }
  return path;
}

}  // namespace

// A run that writes each level as an entry of its own shows the upper
// levels as they are in the failed entry: nothing of that one was made.
EntryMade MadeOf(const ProtocolEntry& entry) {
  if (entry.oldPath == entry.newPath) return {};
  if (!entry.failed) return {true, std::string_view::npos};
  if (!entry.IsDirectory() || !entry.failedPath) return {};
  std::vector<std::string_view> oldFields;
  std::vector<std::string_view> newFields;
  SplitFields(entry.oldPath, '/', oldFields);
  SplitFields(entry.newPath, '/', newFields);
  if (oldFields.size() != newFields.size()) return {};
  for (std::size_t k = 0; k < oldFields.size(); ++k) {
    if (oldFields[k] == newFields[k]) continue;
    if (Join(newFields, k) + "/" + std::string(oldFields[k]) != *entry.failedPath) continue;
    for (std::size_t above = 0; above < k; ++above) {
      if (oldFields[above] != newFields[above]) return {true, k};
    }
    return {};
  }
  return {};
}

ProtocolStatus ProtocolReader::Open(const std::string& path) {
  // Without O_NONBLOCK a pipe without a writer would hang here.
  return Open(FileDescriptor(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
}

ProtocolStatus ProtocolReader::Open(FileDescriptor file) {
  file_ = std::move(file);
  struct stat st {};
  if (!file_ || fstat(file_.get(), &st) != 0) {
    readCause_ = CauseFromErrno(errno);
    return status_ = ProtocolStatus::kUnreadable;
  }
  if (!S_ISREG(st.st_mode)) return status_ = ProtocolStatus::kNotAFile;
  buffer_.clear();
  text_ = buffer_;
  eof_ = false;
  return status_ = ReadHeader();
}

ProtocolStatus ProtocolReader::OpenText(std::string_view text) {
  file_.Close();
  text_ = text;
  eof_ = true;
  return status_ = ReadHeader();
}

bool ProtocolReader::NextLine() {
  for (;;) {
    // What was searched before is not searched again: a long line costs
    // the time of reading it once.
    const std::size_t lf = text_.find('\n', std::max(pos_, searched_));
    if (lf != std::string_view::npos) {
      std::size_t length = lf - pos_;
      if (length > 0 && text_[lf - 1] == '\r') --length;
      line_ = text_.substr(pos_, length);
      lineOffset_ = textStart_ + pos_;
      pos_ = lf + 1;
      ++lineNumber_;
      return true;
    }
    searched_ = text_.size();
    if (eof_) return false;
    if (lineLimit_ != 0 && text_.size() - pos_ > lineLimit_) {
      // As far as it goes, it is a line no protocol has there.
      line_ = text_.substr(pos_, lineLimit_);
      lineOffset_ = textStart_ + pos_;
      pos_ = searched_ = text_.size();
      ++lineNumber_;
      return true;
    }
    // The rest moves to the front, and the next block comes after it.
    buffer_.erase(0, pos_);
    textStart_ += pos_;
    searched_ -= pos_;
    pos_ = 0;
    const std::size_t have = buffer_.size();
    buffer_.resize(have + kBlock);
    ssize_t n = 0;
    do {
      n = read(file_.get(), buffer_.data() + have, kBlock);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      readCause_ = CauseFromErrno(errno);
      buffer_.resize(have);
      text_ = buffer_;
      eof_ = true;
      status_ = ProtocolStatus::kUnreadable;
      return false;
    }
    buffer_.resize(have + static_cast<std::size_t>(n));
    text_ = buffer_;
    if (n == 0) eof_ = true;
  }
}

ProtocolStatus ProtocolReader::Bad() {
  badLine_ = lineNumber_;
  done_ = true;
  return status_ = ProtocolStatus::kNotAProtocol;
}

ProtocolStatus ProtocolReader::ReadHeader() {
  // Its lines are short: a text that runs on for a block without a line
  // end is no protocol, and is read no further, however large it is.
  lineLimit_ = kBlock;
  const ProtocolStatus status = ReadHeaderLines();
  lineLimit_ = 0;
  return status;
}

ProtocolStatus ProtocolReader::ReadHeaderLines() {
  textStart_ = 0;
  pos_ = searched_ = 0;
  lineNumber_ = 0;
  badLine_ = 0;
  pending_ = done_ = testRun_ = cutShort_ = false;
  // The banner of a test run with a blank line, then the two counts; a text
  // that ends in them is no protocol.
  const auto endsEarly = [this] {
    done_ = true;
    return status_ == ProtocolStatus::kUnreadable ? status_ : ProtocolStatus::kNotAProtocol;
  };
  status_ = ProtocolStatus::kOk;
  if (!NextLine()) return endsEarly();
  if (line_ == Banner()) {
    testRun_ = true;
    if (!NextLine()) return endsEarly();
    if (!line_.empty()) return Bad();
    if (!NextLine()) return endsEarly();
  }
  if (!IsCount(line_, kDirCount)) return Bad();
  if (!NextLine()) return endsEarly();
  if (!IsCount(line_, kFileCount)) return Bad();
  return testRun_ ? ProtocolStatus::kTestRun : ProtocolStatus::kOk;
}

bool ProtocolReader::EndsEarly() {
  // Once the header is read, a text that ends early is a protocol cut
  // short: the entries complete so far stand, a partly read one is dropped.
  done_ = true;
  if (status_ != ProtocolStatus::kUnreadable) {
    cutShort_ = true;
    status_ = testRun_ ? ProtocolStatus::kTestRun : ProtocolStatus::kOk;
  }
  return false;
}

void ProtocolReader::ReadSummary() {
  // Nothing after it but blank lines. A summary begun comes after the last
  // entry: what is cut off of it loses no rename.
  done_ = true;
  status_ = testRun_ ? ProtocolStatus::kTestRun : ProtocolStatus::kOk;
  if (!NextLine()) return;
  if (!IsCount(line_, kFilesRenamed)) return static_cast<void>(Bad());
  if (!NextLine()) return;
  if (!line_.empty()) return static_cast<void>(Bad());
  if (!NextLine()) return;
  if (!IsCount(line_, kErrors)) return static_cast<void>(Bad());
  while (NextLine()) {
    if (!line_.empty()) return static_cast<void>(Bad());
  }
}

bool ProtocolReader::Next(ProtocolEntry& entry) {
  if (done_ || (status_ != ProtocolStatus::kOk && status_ != ProtocolStatus::kTestRun)) return false;
  // Entries, error lines of their own (directories the scan could not
  // read) and blank lines, up to the first line of the summary.
  for (;;) {
    if (!pending_ && !NextLine()) return EndsEarly();
    pending_ = false;
    if (line_.empty()) continue;
    if (line_.starts_with(kOld)) {
      entry = ProtocolEntry{};
      entry.offset = lineOffset_;
      entry.oldLine = lineNumber_;
      std::optional<std::string> oldPath = PathOf(line_, kOld);
      if (!oldPath) return static_cast<void>(Bad()), false;
      entry.oldPath = std::move(*oldPath);
      if (!NextLine()) return EndsEarly();
      entry.newLine = lineNumber_;
      std::optional<std::string> newPath = PathOf(line_, kNew);
      if (!newPath) return static_cast<void>(Bad()), false;
      entry.newPath = std::move(*newPath);
      if (!NextLine()) return EndsEarly();
      if (const std::optional<ErrorLineRead> error = ReadErrorLine(line_)) {
        TakeError(*error, entry);
      } else {
        pending_ = true;
      }
      return true;
    }
    if (ReadErrorLine(line_)) continue;
    if (IsCount(line_, kDirsRenamed)) {
      ReadSummary();
      return false;
    }
    return static_cast<void>(Bad()), false;
  }
}

namespace {

// The summary at the end of text, the last bytes of a protocol: its three
// counts, then nothing but blank lines.
bool ReadSummaryAtEnd(std::string_view text, ProtocolTotals& totals) {
  std::string_view lines[5];
  std::size_t found = 0;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  while (found < 5) {
    const std::size_t lf = text.rfind('\n');
    if (lf == std::string_view::npos) return false;
    std::string_view line = text.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines[found++] = line;
    text.remove_suffix(text.size() - lf);
  }
  // Read from the end: errors, a blank line, files, directories, a blank line.
  return ReadCount(lines[0], kErrors, totals.errors) && lines[1].empty() &&
         ReadCount(lines[2], kFilesRenamed, totals.filesRenamed) &&
         ReadCount(lines[3], kDirsRenamed, totals.dirsRenamed) && lines[4].empty();
}

}  // namespace

ProtocolTotals ReadTotals(FileDescriptor file, bool firstRename) {
  ProtocolTotals totals;
  try {
    // A summary is a few lines at the very end; whatever precedes it is
    // not read.
    constexpr std::size_t kTail = 512;
    std::string tail(kTail, '\0');
    const int fd = file.get();
    struct stat st {};
    std::size_t got = 0;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const off_t from = st.st_size > static_cast<off_t>(kTail) ? st.st_size - static_cast<off_t>(kTail) : 0;
      const ssize_t n = pread(fd, tail.data(), kTail, from);
      got = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    tail.resize(got);
    ProtocolReader reader;
    totals.status = reader.Open(std::move(file));
    if (!totals.IsProtocol()) return totals;
    ProtocolEntry entry;
    if (ReadSummaryAtEnd(tail, totals)) {
      // A summary without a rename but with errors: a directory path that
      // failed further down may have its upper levels renamed all the same.
      if (totals.dirsRenamed + totals.filesRenamed > 0 || totals.errors == 0) return totals;
      while (!totals.uncountedRename && reader.Next(entry)) totals.uncountedRename = MadeOf(entry).any;
      return totals;
    }
    totals.dirsRenamed = totals.filesRenamed = totals.errors = 0;
    while (reader.Next(entry)) {
      if (entry.failed) {
        ++totals.errors;
        if (totals.uncountedRename || !MadeOf(entry).any) continue;
        totals.uncountedRename = true;
      } else if (entry.oldPath == entry.newPath) {
        continue;
      } else {
        ++(entry.IsDirectory() ? totals.dirsRenamed : totals.filesRenamed);
      }
      if (firstRename && totals.status == ProtocolStatus::kOk) {
        totals.cutShort = true;
        return totals;
      }
    }
    totals.cutShort = reader.cutShort();
    // A line that fits no part of the format: the renames before it are on
    // record all the same.
    if (!(reader.status() == ProtocolStatus::kOk || reader.status() == ProtocolStatus::kTestRun) &&
        totals.dirsRenamed + totals.filesRenamed == 0 && !totals.uncountedRename) {
      totals.status = reader.status();
    }
  } catch (const std::bad_alloc&) {
    totals.status = ProtocolStatus::kUnreadable;
  }
  return totals;
}

EntriesBackwards::EntriesBackwards(int fd) : fd_(fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

bool EntriesBackwards::Load(std::uint64_t start, std::size_t length) {
  window_.resize(length);
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t n = pread(fd_, window_.data() + filled, length - filled, static_cast<off_t>(start + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  window_.resize(filled);
  windowStart_ = start;
  return filled > 0;
}

bool EntriesBackwards::Read(std::uint64_t offset, ProtocolEntry& entry) {
  // An entry's three lines, in the window from offset on; the window is
  // moved to end a little after offset, so that the entries before it are
  // in it too, and widened for an entry larger than that.
  for (std::size_t tail = 64 * 1024;; tail *= 4) {
    const bool inside = offset >= windowStart_ && offset < windowStart_ + window_.size();
    if (inside) {
      std::string_view rest = std::string_view(window_).substr(static_cast<std::size_t>(offset - windowStart_));
      std::string_view lines[3];
      std::size_t count = 0;
      const bool atEnd = windowStart_ + window_.size() >= size_;
      while (count < 3) {
        const std::size_t lf = rest.find('\n');
        if (lf == std::string_view::npos) break;
        std::string_view line = rest.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines[count++] = line;
        rest.remove_prefix(lf + 1);
      }
      if (count == 3 || (atEnd && count == 2)) {
        std::optional<std::string> oldPath = PathOf(lines[0], kOld);
        std::optional<std::string> newPath = PathOf(lines[1], kNew);
        if (!oldPath || !newPath) return false;
        entry = ProtocolEntry{};
        entry.offset = offset;
        entry.oldPath = std::move(*oldPath);
        entry.newPath = std::move(*newPath);
        if (count == 3) {
          if (const std::optional<ErrorLineRead> error = ReadErrorLine(lines[2])) TakeError(*error, entry);
        }
        return true;
      }
      if (atEnd) return false;
    }
    const std::uint64_t end = offset + tail;
    const std::uint64_t start = end > kBlock ? std::max<std::uint64_t>(end - kBlock, 0) : 0;
    const std::uint64_t from = std::min(start, offset);
    if (!Load(from, static_cast<std::size_t>(end - from))) return false;
    if (tail > (std::uint64_t{1} << 32)) return false;
  }
}

ProtocolStatus ProtocolDocument::Load(const std::string& path) {
  try {
    ProtocolReader reader;
    return Read(reader, reader.Open(path));
  } catch (const std::bad_alloc&) {
    entries_ = {};
    readCause_ = cause::kGeneric;
    return status_ = ProtocolStatus::kUnreadable;
  }
}

ProtocolStatus ProtocolDocument::Parse(std::string text) {
  try {
    text_ = std::move(text);
    ProtocolReader reader;
    return Read(reader, reader.OpenText(text_));
  } catch (const std::bad_alloc&) {
    // However the text is made, reading it ends in a refusal.
    entries_ = {};
    readCause_ = cause::kGeneric;
    return status_ = ProtocolStatus::kUnreadable;
  }
}

ProtocolStatus ProtocolDocument::Read(ProtocolReader& reader, ProtocolStatus opened) {
  entries_.clear();
  readCause_ = reader.readCause();
  badLine_ = reader.badLine();
  testRun_ = reader.testRun();
  cutShort_ = false;
  if (opened != ProtocolStatus::kOk && opened != ProtocolStatus::kTestRun) return status_ = opened;
  ProtocolEntry entry;
  while (reader.Next(entry)) entries_.push_back(std::move(entry));
  status_ = reader.status();
  readCause_ = reader.readCause();
  badLine_ = reader.badLine();
  cutShort_ = reader.cutShort();
  if (status_ != ProtocolStatus::kOk && status_ != ProtocolStatus::kTestRun) {
    entries_.clear();
    cutShort_ = false;
  }
  return status_;
}

}  // namespace tallwick
