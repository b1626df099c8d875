#include "engine/portable_name.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>

namespace tallwick {
namespace {

// The bytes that become "_": what Windows refuses, control characters.
constexpr std::array<bool, 256> kReplaced = [] {
  std::array<bool, 256> replaced{};
  for (int byte = 0; byte < 0x20; ++byte) replaced[byte] = true;
  replaced[0x7F] = true;
  for (const char c : std::string_view("\\:*?\"<>|")) replaced[static_cast<unsigned char>(c)] = true;
  return replaced;
}();

bool NeedsReplacing(char c) { return kReplaced[static_cast<unsigned char>(c)]; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

// Whether the stem (the name up to its first dot, blanks at its end left
// out) names a device, and how many bytes of it do.
std::size_t DeviceNameLength(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (EqualsAsciiNoCase(stem, device)) return stem.size();
  }
  if (stem.size() < 4) return 0;
  const std::string_view prefix = stem.substr(0, 3);
  if (!EqualsAsciiNoCase(prefix, "COM") && !EqualsAsciiNoCase(prefix, "LPT")) return 0;
  const std::string_view digit = stem.substr(3);
  if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return stem.size();
  for (const std::string_view superscript : {"\u00B9", "\u00B2", "\u00B3"}) {
    if (digit == superscript) return stem.size();
  }
  return 0;
}

// Appends the upper-case partner of each character of text, as the targets'
// up-case tables have it; bytes that are not UTF-8 are kept.
void FoldNonAscii(std::string_view text, std::string& key) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  for (utf8proc_ssize_t i = 0; i < size;) {
    if (bytes[i] < 0x80) {
      key.push_back(AsciiUpper(static_cast<char>(bytes[i])));
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes + i, size - i, &cp);
    if (n <= 0) {
      key.push_back(static_cast<char>(bytes[i]));
      ++i;
      continue;
    }
    // utf8proc gives "ß" the capital "ẞ", which no up-case table of the
    // targets does: there they are two names.
    const utf8proc_int32_t upper = cp <= 0xFFFF && cp != 0xDF ? utf8proc_toupper(cp) : cp;
    if (upper == cp || upper > 0xFFFF) {
      key.append(text.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(n)));
    } else {
      std::array<utf8proc_uint8_t, 4> encoded{};
      const utf8proc_ssize_t length = utf8proc_encode_char(upper, encoded.data());
      key.append(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
    }
    i += n;
  }
}

// The first byte at or after from that is not part of valid UTF-8; npos
// where there is none.
std::size_t NextStrayByte(std::string_view name, std::size_t from) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  const auto size = static_cast<utf8proc_ssize_t>(name.size());
  for (auto i = static_cast<utf8proc_ssize_t>(from); i < size;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes + i, size - i, &cp);
    if (n <= 0) return static_cast<std::size_t>(i);
    i += n;
  }
  return std::string_view::npos;
}

// Each byte that is not part of valid UTF-8 becomes "_".
void ReplaceStrayBytes(std::string& name) {
  for (std::size_t i = NextStrayByte(name, 0); i != std::string_view::npos; i = NextStrayByte(name, i + 1)) {
    name[i] = '_';
  }
}

// UTF-16 units of the name: two for a character beyond the first 65,536
// code points, one for any other character and for a stray byte.
std::size_t Utf16Length(std::string_view name) {
  std::size_t units = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  const auto size = static_cast<utf8proc_ssize_t>(name.size());
  for (utf8proc_ssize_t i = 0; i < size;) {
    if (bytes[i] < 0x80) {
      ++units;
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes + i, size - i, &cp);
    units += n > 0 && cp > 0xFFFF ? 2 : 1;
    i += n > 0 ? n : 1;
  }
  return units;
}

}  // namespace

std::string MakePortable(std::string_view name) {
  std::string portable(name);
  std::ranges::replace_if(portable, NeedsReplacing, '_');
  ReplaceStrayBytes(portable);
  while (!portable.empty() && (portable.back() == '.' || portable.back() == ' ')) portable.pop_back();
  if (portable.empty()) return "_";
  if (const std::size_t device = DeviceNameLength(portable); device != 0) portable.insert(device, 1, '_');
  return portable;
}

std::string NumberedName(std::string_view name, int n, bool isDirectory) {
  const std::string number = " (" + std::to_string(n) + ")";
  const std::size_t dot = isDirectory ? std::string_view::npos : name.rfind('.');
  const std::size_t at = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  std::string numbered;
  numbered.reserve(name.size() + number.size());
  numbered.append(name.substr(0, at)).append(number).append(name.substr(at));
  return numbered;
}

bool IsUtf8(std::string_view name) { return NextStrayByte(name, 0) == std::string_view::npos; }

bool FitsTarget(std::string_view name, NameTarget target) {
  if (target == NameTarget::kLinux) return name.size() <= kMaxNameLength;
  // A UTF-16 unit takes at least one byte, so a name that short cannot
  // be too long.
  return name.size() <= kMaxNameLength || Utf16Length(name) <= kMaxNameLength;
}

void FoldCase(std::string_view name, std::string& key) {
  key.clear();
  // Most names are ASCII: folding them needs no decoding.
  const auto firstWide =
      std::ranges::find_if(name, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) - name.begin();
  key.resize(static_cast<std::size_t>(firstWide));
  std::ranges::transform(name.substr(0, key.size()), key.begin(), AsciiUpper);
  if (key.size() != name.size()) FoldNonAscii(name.substr(key.size()), key);
}

std::string FoldCase(std::string_view name) {
  std::string key;
  FoldCase(name, key);
  return key;
}

}  // namespace tallwick
