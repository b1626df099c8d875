#include "settings/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/file_descriptor.h"
#include "common/replace_file.h"
#include "common/text.h"

namespace tallwick {

namespace {

// A function-local static is built on first use, so code running during start-up can set the path
// too. References handed out by DefaultProfilePath refer to this one string and show any later
// change.
std::string& DefaultPathStorage() {
  static std::string path;
  return path;
}

// Returns a reference to the argument or to the default path, without a copy, so the caller's
// string has to outlive the result.
const std::string& Resolve(const std::string& file) { return file.empty() ? DefaultProfilePath() : file; }

// Independent of the locale, and bytes from 0x80 up pass unchanged: "GRID" matches "grid", but "Ä"
// does not match "ä".
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Besides being quick, the length test lets the loop index both views by the size of the first.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Length of the valid UTF-8 sequence of two to four bytes at text[i], or 0.
std::size_t MultiByteLength(std::string_view text, std::size_t i) {
  utf8proc_int32_t cp = 0;
  // The result is negative for an invalid sequence and 1 for ASCII; both become 0 below. Passing
  // the remaining length makes a sequence cut off by the end of the text invalid instead of
  // reading past it.
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  return n >= 2 ? static_cast<std::size_t>(n) : 0;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Four bytes is the longest UTF-8 sequence; the Windows-1252 characters passed in here need at
  // most three.
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Windows-1252 differs from Latin-1 only in 0x80..0x9F. The five bytes it
// leaves undefined keep their C1 code points, as Windows itself maps them.
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Text from the old program is Windows-1252: not UTF-8, and (unlike a file of
// ours that holds a raw path) without a single multi-byte UTF-8 sequence.
bool IsWindows1252(std::string_view raw) {
  // Stays false for pure ASCII, which reads the same in both encodings and so needs no conversion.
  bool invalid = false;
  for (std::size_t i = 0; i < raw.size();) {
    if (static_cast<unsigned char>(raw[i]) < 0x80) {
      ++i;
    } else if (const std::size_t n = MultiByteLength(raw, i); n != 0) {
      // One valid sequence settles it for the whole text. A lone 0xC4 gives true, but with the
      // pair 0xC3 0x84 anywhere in the same text the answer is false.
      return false;
    } else {
      invalid = true;
      ++i;
    }
  }
  return invalid;
}

// The flag is separate from the name because "[]" is a header too, with an empty name. The name is
// a view into the parsed line and lives no longer than that text.
struct HeaderLine {
  bool isHeader = false;
  std::string_view name;
};

// A line whose first non-blank character is "[" opens a section. The name
// runs to the first "]"; a header that lacks it still opens the section named
// by the rest of the line, so a damaged header does not hide the keys below.
HeaderLine ParseHeader(std::string_view line) {
  line = TrimAscii(line);
  if (!line.starts_with('[')) return {};
  std::string_view name = line.substr(1);
  // Without a "]" find gives npos, and substr then keeps the whole rest. " [ Grid ] x" gives
  // "Grid", "[Grid" gives the same.
  name = name.substr(0, name.find(']'));
  return {true, TrimAscii(name)};
}

struct Entry {
  std::string_view key;
  std::string_view value;
};

// Splits at the first "=", so "a=b=c" has the key "a" and the value "b=c". Comments get no special
// treatment: ";a=1" has the key ";a", which is why a search for "a" passes over it.
std::optional<Entry> ParseEntry(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Entry{TrimAscii(line.substr(0, eq)), TrimAscii(line.substr(eq + 1))};
}

bool IsBlank(std::string_view line) { return TrimAscii(line).empty(); }

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

// True when reading would alter the bare value, either by trimming or by unquoting. The text "a"
// with its own quotes is stored with a second pair around it, and reading takes off just the outer
// one.
bool NeedsQuotes(std::string_view value) {
  return TrimAscii(value).size() != value.size() || Unquote(value).size() != value.size();
}

// Calls f(begin, end) for each line of text[from, to); end excludes the "\n".
template <typename F>
void ForEachLine(std::string_view text, std::size_t from, std::size_t to, F&& f) {
  while (from < to) {
    std::size_t end = text.find('\n', from);
    // The search may run past the range, and a last line may lack its line feed; in both cases the
    // line ends at the limit. Then end + 1 can lie beyond the text, so callers that use it as an
    // offset clamp it.
    if (end == std::string_view::npos || end > to) end = to;
    f(from, end);
    from = end + 1;
  }
}

// Missing and failed are kept apart because Load turns the first into an empty profile that may be
// saved, and the second into an error.
enum class ReadResult { kRead, kMissing, kFailed };

ReadResult ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  if (path.empty()) return ReadResult::kMissing;
  // Non-blocking, so that a named pipe in the profile's place cannot hang the
  // program; anything but a regular file is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  const FileDescriptor file(fd);
  struct stat st {};
  // Checks the open descriptor rather than the path, so the file examined is the file read even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::kFailed;
  // The size is a hint for the allocation only; the loop reads until end of file, so a file that
  // grows or shrinks meanwhile does no harm.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadResult::kFailed;
    }
    if (n == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return ReadResult::kRead;
}

// The path the symbolic links at path lead to, followed one by one, so that
// a link whose file is still missing leads to where it would be; nullopt for
// a loop of links.
std::optional<std::string> LinkTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::vector<char> buffer(static_cast<std::size_t>(std::max<off_t>(status.st_size, 255)) + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return current;
    std::string next(buffer.data(), static_cast<std::size_t>(n));
    if (!next.starts_with('/')) next = FolderOf(current) + "/" + next;
    current = std::move(next);
  }
  return std::nullopt;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SetDefaultProfilePath(std::string path) { DefaultPathStorage() = std::move(path); }

const std::string& DefaultProfilePath() { return DefaultPathStorage(); }

bool WriteAllBytes(int fd, std::string_view bytes) {
  // write may take fewer bytes than offered, so the loop goes on with the rest. An interrupted
  // call has written nothing and is repeated.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content, const WriteBytes& write) {
  if (path.empty()) return false;
  // Replacing a symbolic link would cut it off from its target (a profile
  // kept with the user's other configuration files, say): write the target,
  // also where it does not exist yet.
  const std::optional<std::string> linked = LinkTarget(path);
  if (!linked) return false;
  const std::string& target = *linked;
  struct stat old {};
  const bool hadFile = ::stat(target.c_str(), &old) == 0;
  if (hadFile && !S_ISREG(old.st_mode)) return false;
  // A rename would replace a file that may not be written as readily as any
  // other: one its owner made read-only is left as it is. Without a write bit
  // it is read-only for root too, whom the permissions do not stop.
  if (hadFile && ((old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) return false;

  const std::string folder = FolderOf(target);
  const std::size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  FileReplacement replacement(dir.get(), name, "profile", O_WRONLY, 0666);
  FileDescriptor& file = replacement.File();
  if (!file) return false;
  if (hadFile) ::fchmod(file.get(), old.st_mode & 0777);
  if (!write(file.get(), content)) return false;
  if (!replacement.PutInPlace()) return false;

  // Make the rename itself durable; the new file is complete either way.
  ::fsync(dir.get());
  return true;
}

std::string DecodeProfileBytes(std::string_view raw) {
  if (raw.starts_with(kBom)) return std::string(raw.substr(kBom.size()));
  if (!IsWindows1252(raw)) return std::string(raw);

  std::string out;
  // A converted byte becomes two or three, so the extra eighth suits mostly ASCII text; the string
  // still grows if there are more.
  out.reserve(raw.size() + raw.size() / 8);
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else if (byte < 0xA0) {
      // Byte 0x80 takes entry 0, U+20AC, and is written as 0xE2 0x82 0xAC.
      AppendUtf8(out, kCp1252High[byte - 0x80]);
    } else {
      // From 0xA0 up the byte value is the code point: 0xC4 is U+00C4, written as 0xC3 0x84.
      AppendUtf8(out, byte);
    }
  }
  return out;
}

// One section in text_: where its header line starts, and the range of the
// lines below it up to the next header.
struct ProfileFile::Span {
  // Byte offsets into text_. For the lines "[a]", "x=1", "[b]" section a has header 0, body 4 and
  // end 8, which is where "[b]" starts.
  std::size_t header;
  std::size_t body;
  std::size_t end;
};

// Adds a line feed even where the last line lacked one. Appending and inserting rely on this:
// without it new text would run on from the last line.
ProfileFile::ProfileFile(std::string_view fileBytes) {
  const std::string decoded = DecodeProfileBytes(fileBytes);
  text_.reserve(decoded.size() + 1);
  ForEachLine(decoded, 0, decoded.size(), [&](std::size_t begin, std::size_t end) {
    std::string_view line(decoded.data() + begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    text_.append(line);
    text_ += '\n';
  });
}

bool ProfileFile::Load(const std::string& path) {
  std::string bytes;
  try {
    const ReadResult result = ReadWholeFile(path, bytes);
    if (result == ReadResult::kFailed) return false;
    *this = ProfileFile(bytes);
    if (result == ReadResult::kRead) {
      // Set after the assignment above, which clears both members. For a missing file they stay
      // empty, so Save creates the file instead of taking it as unchanged.
      loadedPath_ = path;
      loadedBytes_ = std::move(bytes);
    }
    return true;
  } catch (const std::bad_alloc&) {
    *this = ProfileFile();
    return false;
  } catch (const std::length_error&) {
    *this = ProfileFile();
    return false;
  }
}

std::vector<ProfileFile::Span> ProfileFile::Sections(std::string_view section) const {
  std::vector<Span> spans;
  std::optional<Span> current;
  ForEachLine(text_, 0, text_.size(), [&](std::size_t begin, std::size_t end) {
    const HeaderLine header = ParseHeader(std::string_view(text_).substr(begin, end - begin));
    if (!header.isHeader) return;
    // Any header ends the open section, whatever its name, and this has to happen before the same
    // line may open the next one.
    if (current) {
      current->end = begin;
      spans.push_back(*current);
      current.reset();
    }
    // The end is not known yet; the 0 is filled in by the next header or, after the loop, by the
    // end of the text.
    if (EqualsNoCase(header.name, section)) current = Span{begin, std::min(end + 1, text_.size()), 0};
  });
  if (current) {
    current->end = text_.size();
    spans.push_back(*current);
  }
  return spans;
}

std::optional<std::string> ProfileFile::GetString(std::string_view section, std::string_view key) const {
  const std::string_view text = text_;
  for (const Span& span : Sections(section)) {
    std::optional<std::string> found;
    ForEachLine(text, span.body, span.end, [&](std::size_t begin, std::size_t end) {
      // ForEachLine cannot be stopped, so later lines are passed over here. The first match wins:
      // "x=1" followed by "x=2" reads as "1".
      if (found) return;
      const auto entry = ParseEntry(text.substr(begin, end - begin));
      if (entry && EqualsNoCase(entry->key, key)) found = std::string(Unquote(entry->value));
    });
    if (found) return found;
  }
  return std::nullopt;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view defaultValue) const {
  std::optional<std::string> value = GetString(section, key);
  return value ? std::move(*value) : std::string(defaultValue);
}

int ProfileFile::GetInt(std::string_view section, std::string_view key, int defaultValue) const {
  const std::optional<std::string> value = GetString(section, key);
  if (!value || value->empty()) return defaultValue;
  std::string_view digits = *value;
  bool negative = false;
  if (digits.front() == '-' || digits.front() == '+') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  long long number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') break;
    // Capped at INT_MAX + 1, so a long run of digits cannot overflow, while the negative side can
    // still reach INT_MIN exactly. "12abc" gives 12.
    number = std::min<long long>(number * 10 + (c - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) number = -number;
  return static_cast<int>(std::clamp<long long>(number, INT_MIN, INT_MAX));
}

bool ProfileFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (value.find('\n') != std::string_view::npos) {
    DeleteKey(section, key);
    return false;
  }
  const bool quoted = NeedsQuotes(value);
  std::string stored;
  stored.reserve(value.size() + 2);
  if (quoted) stored += '"';
  stored += value;
  if (quoted) stored += '"';

  const std::vector<Span> spans = Sections(section);
  const std::string_view text = text_;
  for (const Span& span : spans) {
    std::optional<std::pair<std::size_t, std::size_t>> line;
    std::string_view existingKey;
    ForEachLine(text, span.body, span.end, [&](std::size_t begin, std::size_t end) {
      if (line) return;
      const auto entry = ParseEntry(text.substr(begin, end - begin));
      if (entry && EqualsNoCase(entry->key, key)) {
        line.emplace(begin, end);
        existingKey = entry->key;
      }
    });
    if (line) {
      // Keeps the spelling of the key found in the file. It is copied before the replace because
      // existingKey points into text_.
      std::string replacement(existingKey);
      replacement += '=';
      replacement += stored;
      text_.replace(line->first, line->second - line->first, replacement);
      return true;
    }
  }
  std::string newLine(key);
  newLine += '=';
  newLine += stored;
  newLine += '\n';
  if (spans.empty()) {
    AppendSection(section, {});
    text_ += newLine;
    return true;
  }
  // After the last line with content, so that blank lines that set the next
  // section apart stay in front of it.
  std::size_t insertAt = spans.front().body;
  ForEachLine(text, spans.front().body, spans.front().end, [&](std::size_t begin, std::size_t end) {
    if (!IsBlank(text.substr(begin, end - begin))) insertAt = std::min(end + 1, text.size());
  });
  // With "[a]", "x=1", a blank line and "[b]", the offset is 8, so the new key lands directly
  // below "x=1".
  text_.insert(insertAt, newLine);
  return true;
}

void ProfileFile::WriteInt(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

// Removes every match in all sections of that name, not just the one reads would return; otherwise
// a duplicate further down would come to light.
void ProfileFile::DeleteKey(std::string_view section, std::string_view key) {
  const std::vector<Span> spans = Sections(section);
  if (spans.empty()) return;
  const std::string_view text = text_;
  std::string kept;
  kept.reserve(text.size());
  std::size_t done = 0;
  for (const Span& span : spans) {
    ForEachLine(text, span.body, span.end, [&](std::size_t begin, std::size_t end) {
      const auto entry = ParseEntry(text.substr(begin, end - begin));
      if (!entry || !EqualsNoCase(entry->key, key)) return;
      // Copies the stretch since the last removed line and then skips this one. Deleting x from
      // "[a]", "x=1", "y=2" copies bytes 0 to 3, moves done to 8, and the tail adds "y=2".
      kept.append(text.substr(done, begin - done));
      done = std::min(end + 1, text.size());
    });
  }
  kept.append(text.substr(done));
  text_ = std::move(kept);
}

bool ProfileFile::DeleteSection(std::string_view section) {
  const std::vector<Span> spans = Sections(section);
  if (spans.empty()) return false;
  std::string kept;
  kept.reserve(text_.size());
  std::size_t done = 0;
  for (const Span& span : spans) {
    // Everything from the header up to the next header goes, including comments and blank lines in
    // between.
    kept.append(text_, done, span.header - done);
    done = span.end;
  }
  kept.append(text_, done);
  text_ = std::move(kept);
  return true;
}

// Does not look for an existing section of that name, so a caller replacing one deletes it first.
// Lines go in as given, without quoting.
void ProfileFile::AppendSection(std::string_view section, const std::vector<std::string>& lines) {
  text_ += '[';
  text_ += section;
  text_ += "]\n";
  for (const std::string& line : lines) {
    text_ += line;
    text_ += '\n';
  }
}

std::vector<std::string> ProfileFile::SectionLines(std::string_view section) const {
  std::vector<std::string> lines;
  const std::string_view text = text_;
  for (const Span& span : Sections(section)) {
    ForEachLine(text, span.body, span.end,
                [&](std::size_t begin, std::size_t end) { lines.emplace_back(text.substr(begin, end - begin)); });
  }
  return lines;
}

bool ProfileFile::HasSection(std::string_view section) const { return !Sections(section).empty(); }

bool ProfileFile::IsEmpty() const { return TrimAscii(text_).empty(); }

// A text that itself begins with the mark gets a second one, since loading drops the first.
std::string ProfileFile::ToBytes() const {
  std::string bytes;
  bytes.reserve(text_.size() + text_.size() / 16);
  for (const char c : text_) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  // Raw bytes of a non-UTF-8 path, with nothing else beyond ASCII, would be
  // taken for the old program's code page on the next load; the mark keeps
  // them as they are.
  if (bytes.starts_with(kBom) || IsWindows1252(bytes)) bytes.insert(0, kBom);
  return bytes;
}

bool ProfileFile::Save(const std::string& path, const WriteBytes& write) const {
  try {
    const std::string bytes = ToBytes();
    // Compares the encoded form, so a file with bare line feeds is rewritten even when no key has
    // changed.
    if (!loadedPath_.empty() && path == loadedPath_ && bytes == loadedBytes_) return true;
    return ReplaceFileAtomically(path, bytes, write);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool IniFile::DeleteSection(std::string_view section, const std::string& file) {
  const std::string& path = Resolve(file);
  ProfileFile profile;
  if (!profile.Load(path)) return false;
  if (!profile.DeleteSection(section)) return true;
  return profile.Save(path);
}

bool IniFile::ReadSection(std::string_view section, std::vector<std::string>* keys, std::vector<std::string>* values,
                          const std::string& file) {
  ProfileFile profile;
  if (!profile.Load(Resolve(file))) return true;
  ParseSectionLines(profile.SectionLines(section), keys, values);
  return true;
}

void IniFile::ParseSectionLines(const std::vector<std::string>& lines, std::vector<std::string>* keys,
                                std::vector<std::string>* values) {
  for (const std::string_view line : lines) {
    if (line.starts_with(';')) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (keys) keys->emplace_back(TrimAscii(line.substr(0, eq)));
    if (values) {
      std::string_view value = line.substr(eq + 1);
      if (const std::size_t semicolon = value.rfind(';'); semicolon != std::string_view::npos) {
        value = value.substr(0, semicolon);
      }
      values->emplace_back(TrimAscii(value));
    }
  }
}

}  // namespace tallwick
