#include "engine/protocol_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

#include "common/file_descriptor.h"
#include "engine/file_error.h"
#include "res/strings.h"

namespace tallwick {
namespace {

constexpr std::string_view kDirCount = "Anzahl der getesteten Verzeichnisse = ";
constexpr std::string_view kFileCount = "Anzahl der getesteten Dateien = ";
constexpr std::string_view kDirsRenamed = "Anzahl der Verzeichnisse die umbenannt wurden: ";
constexpr std::string_view kFilesRenamed = "Anzahl der Dateien die umbenannt wurden: ";
constexpr std::string_view kErrors = "Anzahl Fehler: ";
constexpr std::string_view kOld = "Alt: ";
constexpr std::string_view kNew = "Neu: ";
constexpr std::string_view kError = "*FEHLER: ";
constexpr std::string_view kCauseOpen = "   (";

// Unescapes data[0, size) onto itself (the plain form is never longer) and
// returns the new length.
std::optional<std::size_t> UnescapeInPlace(char* data, std::size_t size) {
  if (std::memchr(data, '\r', size) != nullptr || std::memchr(data, '\n', size) != nullptr) return std::nullopt;
  // Most paths hold no backslash; only the rest is gone through byte by byte.
  const void* backslash = std::memchr(data, '\\', size);
  if (backslash == nullptr) return size;
  std::size_t out = static_cast<std::size_t>(static_cast<const char*>(backslash) - data);
  for (std::size_t in = out; in < size; ++in) {
    char c = data[in];
    if (c == '\\') {
      if (++in == size) return std::nullopt;
      switch (data[in]) {
        case '\\':
          break;
        case 'r':
          c = '\r';
          break;
        case 'n':
          c = '\n';
          break;
        default:
          return std::nullopt;
      }
    }
    data[out++] = c;
  }
  return out;
}

bool ParseNumber(std::string_view digits, long long& value) {
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

bool IsCountLine(std::string_view line, std::string_view prefix) {
  long long ignored = 0;
  return line.starts_with(prefix) && ParseNumber(line.substr(prefix.size()), ignored);
}

// An error line: "*FEHLER: message   (cause)". The message is kept as it
// stands; its path is escaped like every path of the protocol.
struct ErrorLine {
  std::string_view message;
  int cause = 0;
};

std::optional<ErrorLine> ParseErrorLine(std::string_view line) {
  if (!line.starts_with(kError) || !line.ends_with(')')) return std::nullopt;
  const std::size_t open = line.rfind(kCauseOpen);
  if (open == std::string_view::npos || open < kError.size()) return std::nullopt;
  long long cause = 0;
  const std::size_t digits = open + kCauseOpen.size();
  if (!ParseNumber(line.substr(digits, line.size() - 1 - digits), cause) || cause > 1'000'000) return std::nullopt;
  return ErrorLine{line.substr(kError.size(), open - kError.size()), static_cast<int>(cause)};
}

// The lines of a text, each without its line end (CR LF, or a lone LF).
class Lines {
 public:
  // The lines of text up to end.
  Lines(std::string& text, std::size_t end) : text_(text), end_(end) {}

  bool Next() {
    if (pos_ >= end_) return false;
    const std::size_t lf = text_.find('\n', pos_);
    const std::size_t end = lf == std::string::npos ? text_.size() : lf;
    start_ = pos_;
    length_ = end - pos_;
    if (length_ > 0 && text_[end - 1] == '\r') --length_;
    pos_ = lf == std::string::npos ? text_.size() : lf + 1;
    ++number_;
    return true;
  }

  std::string_view line() const { return std::string_view(text_).substr(start_, length_); }
  long long number() const { return number_; }

  // The path after prefix, unescaped where it stands.
  std::optional<std::string_view> UnescapedPath(std::string_view prefix) {
    if (!line().starts_with(prefix)) return std::nullopt;
    char* data = text_.data() + start_ + prefix.size();
    const std::optional<std::size_t> length = UnescapeInPlace(data, length_ - prefix.size());
    if (!length) return std::nullopt;
    return std::string_view(data, *length);
  }

 private:
  std::string& text_;
  std::size_t end_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  std::size_t length_ = 0;
  long long number_ = 0;
};

}  // namespace

std::optional<std::string> UnescapeProtocolPath(std::string_view escaped) {
  std::string text(escaped);
  const std::optional<std::size_t> length = UnescapeInPlace(text.data(), text.size());
  if (!length) return std::nullopt;
  text.resize(*length);
  return text;
}

ProtocolStatus ProtocolDocument::Load(const std::string& path) {
  try {
    return LoadText(path);
  } catch (const std::bad_alloc&) {
    text_ = {};
    entries_ = {};
    errorMessages_ = {};
    readCause_ = cause::kGeneric;
    return status_ = ProtocolStatus::kUnreadable;
  }
}

ProtocolStatus ProtocolDocument::LoadText(const std::string& path) {
  text_.clear();
  entries_.clear();
  errorMessages_.clear();
  readCause_ = 0;
  // Without O_NONBLOCK a pipe without a writer would hang here.
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!file || fstat(file.get(), &st) != 0) {
    readCause_ = CauseFromErrno(errno);
    return status_ = ProtocolStatus::kUnreadable;
  }
  if (!S_ISREG(st.st_mode)) return status_ = ProtocolStatus::kNotAFile;
  // Sized once from the file, so the text is never copied while it grows;
  // a file that grows meanwhile is read on through a small buffer.
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  char more[4096];
  for (;;) {
    const bool full = filled == text.size();
    const ssize_t n =
        full ? read(file.get(), more, sizeof more) : read(file.get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readCause_ = CauseFromErrno(errno);
      return status_ = ProtocolStatus::kUnreadable;
    }
    if (n == 0) break;
    if (full) {
      text.append(more, static_cast<std::size_t>(n));
      filled = text.size();
    } else {
      filled += static_cast<std::size_t>(n);
    }
  }
  text.resize(filled);
  return Parse(std::move(text));
}

ProtocolStatus ProtocolDocument::Parse(std::string text) {
  text_ = std::move(text);
  entries_.clear();
  errorMessages_.clear();
  testRun_ = false;
  cutShort_ = false;
  badLine_ = 0;
  try {
    status_ = ParseText();
  } catch (const std::bad_alloc&) {
    // However the text is made, reading it ends in a refusal.
    entries_ = {};
    errorMessages_ = {};
    readCause_ = cause::kGeneric;
    return status_ = ProtocolStatus::kUnreadable;
  }
  if (status_ == ProtocolStatus::kNotAProtocol) {
    entries_.clear();
    errorMessages_.clear();
    cutShort_ = false;
  }
  return status_;
}

long long ProtocolDocument::LineOf(const char* at) const {
  if (at < text_.data() || at > text_.data() + text_.size()) return 0;
  return static_cast<long long>(std::count(text_.data(), at, '\n')) + 1;
}

std::string_view ProtocolDocument::ErrorMessage(std::size_t index) const {
  const auto it = std::ranges::lower_bound(errorMessages_, index, {}, &std::pair<std::size_t, std::string_view>::first);
  return it != errorMessages_.end() && it->first == index ? it->second : std::string_view();
}

ProtocolStatus ProtocolDocument::ParseText() {
  // Every entry begins with a line "Alt: "; reserving for that many keeps
  // the vector from doubling past what the file needs, whatever else the
  // file holds.
  std::size_t entryLines = text_.starts_with(kOld) ? 1 : 0;
  for (std::size_t at = text_.find("\nAlt: "); at != std::string::npos; at = text_.find("\nAlt: ", at + 1)) {
    ++entryLines;
  }
  entries_.reserve(entryLines);
  // A line without its line end was cut off as it was written: it counts as
  // not there, since a path in it may have lost its end.
  const std::size_t lastLineEnd = text_.rfind('\n');
  Lines lines(text_, lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
  const auto bad = [&] {
    badLine_ = lines.number();
    return ProtocolStatus::kNotAProtocol;
  };
  constexpr ProtocolStatus kEndsEarly = ProtocolStatus::kNotAProtocol;
  // Once the header is read, a text that ends early is a protocol cut short:
  // the entries complete so far stand, a partly read one is dropped.
  const auto endsEarly = [&] {
    cutShort_ = true;
    return testRun_ ? ProtocolStatus::kTestRun : ProtocolStatus::kOk;
  };

  // Header: the test-run banner with a blank line, then the two counts.
  if (!lines.Next()) return kEndsEarly;
  if (lines.line() == LoadString(ids::kTestRunBanner)) {
    testRun_ = true;
    if (!lines.Next()) return kEndsEarly;
    if (!lines.line().empty()) return bad();
    if (!lines.Next()) return kEndsEarly;
  }
  if (!IsCountLine(lines.line(), kDirCount)) return bad();
  if (!lines.Next()) return kEndsEarly;
  if (!IsCountLine(lines.line(), kFileCount)) return bad();

  // Body: entries, error lines of their own (directories the scan could
  // not read) and blank lines, up to the first line of the summary.
  bool pending = false;  // the current line is read but not yet taken
  for (;;) {
    if (!pending && !lines.Next()) return endsEarly();
    pending = false;
    const std::string_view line = lines.line();
    if (line.empty()) continue;
    if (line.starts_with(kOld)) {
      ProtocolEntry entry;
      const std::optional<std::string_view> oldPath = lines.UnescapedPath(kOld);
      if (!oldPath) return bad();
      if (!lines.Next()) return endsEarly();
      const std::optional<std::string_view> newPath = lines.UnescapedPath(kNew);
      if (!newPath) return bad();
      entry.oldPath = *oldPath;
      entry.newPath = *newPath;
      if (!lines.Next()) return endsEarly();
      if (const std::optional<ErrorLine> error = ParseErrorLine(lines.line())) {
        entry.errorCause = error->cause;
        entry.failed = true;
        errorMessages_.emplace_back(entries_.size(), error->message);
      } else {
        pending = true;
      }
      entries_.push_back(entry);
      continue;
    }
    if (ParseErrorLine(line)) continue;
    if (IsCountLine(line, kDirsRenamed)) break;
    return bad();
  }

  // Summary, and nothing after it but blank lines. A summary begun comes
  // after the last entry: what is cut off of it loses no rename.
  const ProtocolStatus kSummaryCut = testRun_ ? ProtocolStatus::kTestRun : ProtocolStatus::kOk;
  if (!lines.Next()) return kSummaryCut;
  if (!IsCountLine(lines.line(), kFilesRenamed)) return bad();
  if (!lines.Next()) return kSummaryCut;
  if (!lines.line().empty()) return bad();
  if (!lines.Next()) return kSummaryCut;
  if (!IsCountLine(lines.line(), kErrors)) return bad();
  while (lines.Next()) {
    if (!lines.line().empty()) return bad();
  }
  return testRun_ ? ProtocolStatus::kTestRun : ProtocolStatus::kOk;
}

}  // namespace tallwick
