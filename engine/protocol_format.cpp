/*
 * Turns the values of a run into protocol text and reads error lines, counts and escaped paths
 * back out of it. Writing goes from a raw path through the escaping into entry and error lines,
 * which are appended to a string; reading takes a single line without its line end and refuses
 * what does not fit. Both directions rest on the same literals and cause texts, so a change to one
 * side has to be matched on the other. The functions keep no state between calls.
 */
#include "engine/protocol_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/text.h"
#include "engine/file_error.h"
#include "res/strings.h"

namespace tallwick::protocol {
namespace {

// The digit test comes first because from_chars alone would take a leading minus. A number too
// large for long long fails too, and value then stays as it was.
bool ReadNumber(std::string_view digits, long long& value) {
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

// The highest cause that has a text of its own.
constexpr int kLastCause = 14;

}  // namespace

std::string_view Banner() { return LoadString(ids::kTestRunBanner); }

std::string Header(bool testRun, long long dirCount, long long fileCount) {
  std::string header;
  if (testRun) header.append(Banner()).append(kEol).append(kEol);
  header.append(kDirCount).append(std::to_string(dirCount)).append(kEol);
  header.append(kFileCount).append(std::to_string(fileCount)).append(kEol);
  header.append(kEol).append(kEol);
  return header;
}

std::string Summary(long long dirsRenamed, long long filesRenamed, long long errors) {
  std::string summary(kEol);
  summary.append(kDirsRenamed).append(std::to_string(dirsRenamed)).append(kEol);
  summary.append(kFilesRenamed).append(std::to_string(filesRenamed)).append(kEol);
  summary.append(kEol).append(kErrors).append(std::to_string(errors)).append(kEol);
  return summary;
}

std::string Message(int cause, std::string_view path) { return FileError{cause, EscapeProtocolPath(path)}.Message(); }

// The message goes in as it stands, so its path must be escaped already: a raw CR or LF would
// split the line.
std::string ErrorLine(std::string_view message, int cause) {
  std::string line(kError);
  line.append(message).append(kCauseOpen).append(std::to_string(cause)).append(")").append(kEol);
  return line;
}

// The message returned is a view into line and lives no longer than that text; the path is a copy.
std::optional<ErrorLineRead> ReadErrorLine(std::string_view line) {
  if (!line.starts_with(kError) || !line.ends_with(')')) return std::nullopt;
  // The last match counts, since a path in the message may hold the same characters. A match that
  // begins inside the prefix is refused, or the message length below would wrap around.
  const std::size_t open = line.rfind(kCauseOpen);
  if (open == std::string_view::npos || open < kError.size()) return std::nullopt;
  long long cause = 0;
  const std::size_t digits = open + kCauseOpen.size();
  // The limit keeps the cause within int for the casts below.
  if (!ReadNumber(line.substr(digits, line.size() - 1 - digits), cause) || cause > 1'000'000) return std::nullopt;
  ErrorLineRead read{line.substr(kError.size(), open - kError.size()), static_cast<int>(cause), std::nullopt};
  if (cause >= 0 && cause <= kLastCause) {
    // The path stands where the cause's text has its "%1".
    const std::string_view form = LoadString(ids::kFileErrorBase + static_cast<int>(cause));
    const std::size_t at = form.find("%1");
    if (at != std::string_view::npos) {
      const std::string_view before = form.substr(0, at);
      const std::string_view after = form.substr(at + 2);
      // The length test keeps the two parts from overlapping: with "ab" before and "b" after, the
      // message "ab" passes both other tests but has no room for a path.
      if (read.message.size() >= before.size() + after.size() && read.message.starts_with(before) &&
          read.message.ends_with(after)) {
        read.path = UnescapeProtocolPath(
            read.message.substr(before.size(), read.message.size() - before.size() - after.size()));
      }
    }
  }
  return read;
}

bool ReadCount(std::string_view line, std::string_view prefix, long long& value) {
  return line.starts_with(prefix) && ReadNumber(line.substr(prefix.size()), value);
}

// Writing never overtakes reading, as a pair of two bytes becomes one: the four bytes a,
// backslash, n, b become a, LF, b, and 3 is returned. The caller has to cut the text to that
// length; after a refusal the data may be partly rewritten.
std::optional<std::size_t> UnescapeInPlace(char* data, std::size_t size) {
  if (std::memchr(data, '\r', size) != nullptr || std::memchr(data, '\n', size) != nullptr) return std::nullopt;
  // Most paths hold no backslash; only the rest is gone through byte by byte.
  const void* backslash = std::memchr(data, '\\', size);
  if (backslash == nullptr) return size;
  std::size_t out = static_cast<std::size_t>(static_cast<const char*>(backslash) - data);
  for (std::size_t in = out; in < size; ++in) {
    char c = data[in];
    if (c == '\\') {
      // A backslash as the last byte has no partner, so the text is refused before anything past
      // its end is read.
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

}  // namespace tallwick::protocol

namespace tallwick {

void AppendEscapedPath(std::string& out, std::string_view path) {
  // Nearly every path holds none of the three bytes: memchr finds that
  // fastest.
  if (std::memchr(path.data(), '\\', path.size()) == nullptr &&
      std::memchr(path.data(), '\n', path.size()) == nullptr &&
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

std::optional<std::string> UnescapeProtocolPath(std::string_view escaped) {
  std::string text(escaped);
  const std::optional<std::size_t> length = protocol::UnescapeInPlace(text.data(), text.size());
  if (!length) return std::nullopt;
  text.resize(*length);
  return text;
}

std::string ErrorMessage(const Entry& entry) { return protocol::Message(entry.cause, entry.failedPath); }

void AppendEntry(std::string& out, const Entry& entry) {
  using namespace protocol;
  if (!entry.newPath.empty()) {
    out.append(kOld);
    AppendEscapedPath(out, entry.oldPath);
    out.append(kEol).append(kNew);
    AppendEscapedPath(out, entry.newPath);
    out.append(kEol);
  }
  // The error line has to follow the new path directly, because the reader looks for it only
  // there.
  if (entry.Failed()) out.append(protocol::ErrorLine(ErrorMessage(entry), entry.cause));
  out.append(kEol);
}

}  // namespace tallwick
