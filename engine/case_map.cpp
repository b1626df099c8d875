#include "engine/case_map.h"

#include <utf8proc.h>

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

template <bool kFold>
std::vector<char32_t> KeyUnits(std::string_view search) {
  std::vector<char32_t> key;
  for (std::size_t pos = 0; pos < search.size();) {
    const Unit unit = DecodeAt(search, pos);
    key.push_back(kFold ? Upper(unit.value) : unit.value);
    pos += unit.length;
  }
  return key;
}

// Length in bytes of the match of key at pos, or 0 when there is none.
template <bool kFold>
std::size_t MatchAt(std::string_view text, std::size_t pos, const std::vector<char32_t>& key) {
  const std::size_t start = pos;
  for (const char32_t wanted : key) {
    if (pos >= text.size()) return 0;
    const Unit unit = DecodeAt(text, pos);
    if ((kFold ? Upper(unit.value) : unit.value) != wanted) return 0;
    pos += unit.length;
  }
  return pos - start;
}

template <bool kFold>
std::string Replace(std::string_view text, std::string_view search, std::string_view replacement) {
  const std::vector<char32_t> key = KeyUnits<kFold>(search);
  std::string result;
  result.reserve(text.size() + replacement.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (const std::size_t matched = MatchAt<kFold>(text, pos, key); matched > 0) {
      result.append(replacement);
      pos += matched;
    } else {
      const std::size_t length = DecodeAt(text, pos).length;
      result.append(text.substr(pos, length));
      pos += length;
    }
  }
  return result;
}

void AppendCodePoint(std::string& out, char32_t cp) {
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

void MakeLower(std::string& text) {
  std::size_t pos = 0;
  // Plain ASCII, the common case, is lowered in place.
  for (; pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80; ++pos) {
    if (text[pos] >= 'A' && text[pos] <= 'Z') text[pos] = static_cast<char>(text[pos] + ('a' - 'A'));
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
      AppendCodePoint(result, lowered);
    }
    pos += unit.length;
  }
  text = std::move(result);
}

void ReplaceExact(std::string& text, std::string_view search, std::string_view replacement) {
  if (search.empty() || text.find(search) == std::string::npos) return;
  text = Replace<false>(text, search, replacement);
}

std::string ReplaceNoCase(std::string_view text, std::string_view search, std::string_view replacement) {
  if (search.empty()) return std::string(text);
  return Replace<true>(text, search, replacement);
}

}  // namespace tallwick
