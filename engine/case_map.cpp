#include "engine/case_map.h"

#include <utf8proc.h>

#include <array>
#include <bit>
#include <vector>

namespace tallwick {
namespace {

// A decoded character: a code point, or a stray byte marked so that it can
// never equal a code point.
struct Unit {
  char32_t value;
  std::size_t length;
};

constexpr char32_t kStrayByte = 0x80000000u;

Unit DecodeAt(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return {byte, 1};
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0 || cp < 0) return {kStrayByte | byte, 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

char32_t Upper(char32_t value) {
  if (value < 0x80) return (value >= 'a' && value <= 'z') ? value - ('a' - 'A') : value;
  if (value & kStrayByte) return value;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(value)));
}

char32_t Lower(char32_t value) {
  if (value < 0x80) return (value >= 'A' && value <= 'Z') ? value + ('a' - 'A') : value;
  if (value & kStrayByte) return value;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(value)));
}

std::size_t Encode(char32_t cp, utf8proc_uint8_t (&buffer)[4]) {
  return static_cast<std::size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer));
}

// Where a match of search starts at or after pos, and its length in the
// text; npos when there is none. A match always covers whole characters.
using Match = FoldedFinder::Match;

// Case-sensitive: equal bytes, starting and ending on character boundaries.
class ExactFinder {
 public:
  explicit ExactFinder(std::string_view search) : search_(search) {}

  Match Find(std::string_view text, std::size_t pos) const {
    std::size_t boundary = pos;  // a character boundary at or before the candidate
    for (std::size_t at = text.find(search_, pos); at != std::string_view::npos; at = text.find(search_, at + 1)) {
      while (boundary < at) boundary += DecodeAt(text, boundary).length;
      if (boundary != at) continue;
      std::size_t end = at;
      while (end < at + search_.size()) end += DecodeAt(text, end).length;
      if (end == at + search_.size()) return {at, search_.size()};
    }
    return {std::string_view::npos, 0};
  }

 private:
  std::string_view search_;
};

// Replaces every match left to right; text between matches is copied in one
// piece, and nothing is allocated when there is no match. Matches as long
// as the replacement (" " by "_", "ä" by "ae") are replaced in place: the
// search goes on after each, so what was put there is not searched again.
template <typename Finder>
bool ReplaceMatches(std::string& text, const Finder& finder, std::string_view replacement) {
  Match match = finder.Find(text, 0);
  if (match.pos == std::string_view::npos) return false;
  for (; match.pos != std::string_view::npos && match.length == replacement.size();
       match = finder.Find(text, match.pos + match.length)) {
    text.replace(match.pos, match.length, replacement);
  }
  if (match.pos == std::string_view::npos) return true;
  std::string result;
  result.reserve(text.size() + replacement.size());
  std::size_t done = 0;
  do {
    result.append(std::string_view(text).substr(done, match.pos - done)).append(replacement);
    done = match.pos + match.length;
    match = finder.Find(text, done);
  } while (match.pos != std::string_view::npos);
  result.append(std::string_view(text).substr(done));
  text = std::move(result);
  return true;
}

// Decomposes and recomposes one run of valid UTF-8. Returns false when the
// run is composed already; otherwise appends the composed run to out.
bool ComposeRun(std::string_view run, std::string& out) {
  if (!MayNeedComposing(run)) return false;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(run.data());
  const auto length = static_cast<utf8proc_ssize_t>(run.size());
  constexpr auto kOptions = static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE);
  // Re-encoding in place needs room for one code point more than the
  // decomposition; short names fit on the stack.
  std::array<utf8proc_int32_t, 128> small{};
  std::vector<utf8proc_int32_t> large;
  utf8proc_int32_t* buffer = small.data();
  utf8proc_ssize_t count = utf8proc_decompose(bytes, length, buffer, small.size() - 1, kOptions);
  if (count >= static_cast<utf8proc_ssize_t>(small.size())) {
    large.resize(static_cast<std::size_t>(count) + 1);
    buffer = large.data();
    count = utf8proc_decompose(bytes, length, buffer, count, kOptions);
  }
  if (count < 0) return false;  // not valid after all: leave it as it is
  const utf8proc_ssize_t encoded = utf8proc_reencode(buffer, count, kOptions);
  if (encoded < 0) return false;
  const std::string_view composed(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(encoded));
  if (composed == run) return false;
  out.append(composed);
  return true;
}

}  // namespace

// The upper-cased forms may differ in byte length from the text's
// characters.
FoldedFinder::FoldedFinder(std::string_view search) {
  for (std::size_t pos = 0; pos < search.size();) {
    const Unit unit = DecodeAt(search, pos);
    key_.push_back(Upper(unit.value));
    pos += unit.length;
  }
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Where the first byte at or after pos could begin a character that
// upper-cases to first: one byte that equals it or, for a letter, its other
// case; for a character beyond ASCII, the first byte of any such character.
// Eight bytes at a time, as most names are ASCII.
std::size_t NextCandidate(std::string_view text, std::size_t pos, char32_t first) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (first < 0x80) {
    const bool letter = first >= 'A' && first <= 'Z';
    const auto target = static_cast<unsigned char>(letter ? first + ('a' - 'A') : first);
    const std::uint64_t fold = letter ? kOnes * 0x20 : 0;
    if constexpr (std::endian::native == std::endian::little) {
      for (; pos + 8 <= size; pos += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + pos, sizeof word);
        // A zero byte where the byte, folded, is the target.
        const std::uint64_t x = (word | fold) ^ (kOnes * target);
        const std::uint64_t zero = (x - kOnes) & ~x & kHighBits;
        if (zero != 0) return pos + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
      }
    }
    for (; pos < size; ++pos) {
      if ((bytes[pos] | (letter ? 0x20 : 0)) == target) return pos;
    }
    return std::string_view::npos;
  }
  if constexpr (std::endian::native == std::endian::little) {
    for (; pos + 8 <= size; pos += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + pos, sizeof word);
      for (std::uint64_t high = word & kHighBits; high != 0; high &= high - 1) {
        const std::size_t at = pos + static_cast<std::size_t>(std::countr_zero(high)) / 8;
        if (bytes[at] >= 0xC0) return at;
      }
    }
  }
  for (; pos < size; ++pos) {
    if (bytes[pos] >= 0xC0) return pos;
  }
  return std::string_view::npos;
}

}  // namespace

FoldedFinder::Match FoldedFinder::Find(std::string_view text, std::size_t pos) const {
  if (key_.empty()) return {std::string_view::npos, 0};
  const char32_t first = key_.front();
  // Every character begins at an ASCII byte or one of 0xC0 and above, so
  // the bytes skipped begin none that could match, but for the two letters
  // beyond ASCII that upper-case to ASCII ones: dotless i (U+0131) and long
  // s (U+017F), which begin with 0xC4 and 0xC5. A byte from 0x80 to 0xBF
  // that belongs to no character is one of its own too, and only a walk
  // character by character tells it from the tail of a character.
  const bool strayTail = (first & kStrayByte) != 0 && (first & 0xFF) < 0xC0;
  const bool skip =
      !strayTail && !((first == 'I' || first == 'S') && (text.find('\xC4', pos) != std::string_view::npos ||
                                                         text.find('\xC5', pos) != std::string_view::npos));
  while (pos < text.size()) {
    if (skip) {
      pos = NextCandidate(text, pos, first);
      if (pos == std::string_view::npos) break;
    }
    const Unit unit = DecodeAt(text, pos);
    if (Upper(unit.value) == first) {
      if (const std::size_t length = MatchRest(text, pos + unit.length); length != 0) {
        return {pos, length - pos};
      }
    }
    pos += unit.length;
  }
  return {std::string_view::npos, 0};
}

std::size_t FoldedFinder::MatchRest(std::string_view text, std::size_t pos) const {
  for (std::size_t k = 1; k < key_.size(); ++k) {
    if (pos >= text.size()) return 0;
    const Unit unit = DecodeAt(text, pos);
    if (Upper(unit.value) != key_[k]) return 0;
    pos += unit.length;
  }
  return pos;
}

void MakeLower(std::string& text) {
  std::size_t pos = 0;
  // Characters whose lower-case form has the same length are lowered in
  // place; the rest is rebuilt from the first one that changes length.
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (byte >= 'A' && byte <= 'Z') text[pos] = static_cast<char>(byte + ('a' - 'A'));
      ++pos;
      continue;
    }
    const Unit unit = DecodeAt(text, pos);
    const char32_t lowered = Lower(unit.value);
    if (lowered != unit.value) {
      utf8proc_uint8_t buffer[4];
      const std::size_t length = Encode(lowered, buffer);
      if (length != unit.length) break;
      text.replace(pos, length, reinterpret_cast<const char*>(buffer), length);
    }
    pos += unit.length;
  }
  if (pos == text.size()) return;
  std::string result = text.substr(0, pos);
  result.reserve(text.size() + 4);
  while (pos < text.size()) {
    const Unit unit = DecodeAt(text, pos);
    const char32_t lowered = Lower(unit.value);
    if (lowered == unit.value) {
      result.append(text, pos, unit.length);
    } else {
      utf8proc_uint8_t buffer[4];
      result.append(reinterpret_cast<const char*>(buffer), Encode(lowered, buffer));
    }
    pos += unit.length;
  }
  text = std::move(result);
}

bool ReplaceExact(std::string& text, std::string_view search, std::string_view replacement) {
  if (search.empty()) return false;
  return ReplaceMatches(text, ExactFinder(search), replacement);
}

bool ReplaceFolded(std::string& text, std::string_view search, std::string_view replacement) {
  if (search.empty()) return false;
  return ReplaceFolded(text, FoldedFinder(search), replacement);
}

bool ReplaceFolded(std::string& text, const FoldedFinder& search, std::string_view replacement) {
  return ReplaceMatches(text, search, replacement);
}

std::string ReplaceNoCase(std::string_view text, std::string_view search, std::string_view replacement) {
  std::string result(text);
  ReplaceFolded(result, search, replacement);
  return result;
}

std::optional<std::string> ComposedForm(std::string_view text) {
  if (!MayNeedComposing(text)) return std::nullopt;
  std::optional<std::string> result;
  std::size_t copied = 0;  // text before this is in result, when there is one
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size()) {
      const Unit unit = DecodeAt(text, end);
      if (unit.value & kStrayByte) break;
      end += unit.length;
    }
    if (end == pos) {
      ++pos;  // a stray byte, copied with the text around it
      continue;
    }
    std::string composed;
    if (ComposeRun(text.substr(pos, end - pos), composed)) {
      if (!result) result.emplace();
      result->append(text.substr(copied, pos - copied)).append(composed);
      copied = end;
    }
    pos = end;
  }
  if (result) result->append(text.substr(copied));
  return result;
}

}  // namespace tallwick
