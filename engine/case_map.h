#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tallwick {

// Name texts are raw bytes, taken as UTF-8 where they are valid. A byte that
// is not part of a valid UTF-8 sequence is a character of its own: the case
// mappings leave it alone and it matches only itself. Case mapping is
// Unicode simple case mapping, one code point to one code point, so a
// character is always matched and replaced as a whole.

// Lower-cases every character in place.
void MakeLower(std::string& text);

// Case-sensitive replace-all: every occurrence of search (starting and ending
// on character boundaries) is replaced by replacement, left to right without
// overlap; inserted text is not searched again. Empty search changes nothing.
// True when something was replaced.
bool ReplaceExact(std::string& text, std::string_view search, std::string_view replacement);

// The same, but characters are compared after upper-casing both sides. Parts
// of the text that do not match keep their case; the replacement is inserted
// exactly as given.
bool ReplaceFolded(std::string& text, std::string_view search, std::string_view replacement);

// ReplaceFolded on a copy of text.
std::string ReplaceNoCase(std::string_view text, std::string_view search, std::string_view replacement);

// Finds a text in others as ReplaceFolded matches it: characters compared
// after upper-casing both sides ("ä" finds "Ä").
class FoldedFinder final {
 public:
  explicit FoldedFinder(std::string_view search);

  struct Match {
    std::size_t pos;     // npos when there is none
    std::size_t length;  // in text
  };
  // The first match at or after pos; an empty search matches nothing.
  Match Find(std::string_view text, std::size_t pos = 0) const;
  bool FoundIn(std::string_view text) const { return Find(text).pos != std::string_view::npos; }
  // The first character of the search, upper-cased as it is matched; 0
  // for an empty search.
  char32_t FirstKey() const { return key_.empty() ? 0 : key_.front(); }

 private:
  // The end of a match whose first character ends at pos, or 0.
  std::size_t MatchRest(std::string_view text, std::size_t pos) const;

  std::u32string key_;  // upper-cased; short keys stay in the string's own buffer
};

// ReplaceFolded with the search made into a finder once, for a search
// applied to many texts.
bool ReplaceFolded(std::string& text, const FoldedFinder& search, std::string_view replacement);

// Whether text holds a byte of lowest or above, lowest being 0x80 or more:
// eight bytes at a time, as most names are ASCII; only a word with a byte
// of 0x80 or above is looked at byte by byte.
inline bool HasByteFrom(std::string_view text, unsigned char lowest) {
  std::size_t pos = 0;
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, sizeof word);
    if ((word & 0x8080808080808080ull) == 0) continue;
    for (std::size_t i = pos; i < pos + 8; ++i) {
      if (static_cast<unsigned char>(text[i]) >= lowest) return true;
    }
  }
  for (; pos < text.size(); ++pos) {
    if (static_cast<unsigned char>(text[pos]) >= lowest) return true;
  }
  return false;
}

// Every code point below U+0300 is composed and combines with nothing in
// front of it; every code point from U+0300 on starts with a byte of 0xCC or
// above. A text without such a byte is therefore composed, whatever else it
// holds: a stray byte is a character of its own and combines with nothing.
inline bool MayNeedComposing(std::string_view text) { return HasByteFrom(text, 0xCC); }

// The text in composed form (Unicode NFC), or nothing when it is composed
// already. Each run of valid UTF-8 is composed on its own: a byte that is not
// part of valid UTF-8 stays in its place, and nothing combines across it.
std::optional<std::string> ComposedForm(std::string_view text);

}  // namespace tallwick
