#include "common/text.h"

#include <algorithm>

namespace tallwick {

bool ExtractField(std::string& out, std::string_view text, int n, char sep) {
  out.clear();
  if (n < 1) n = 1;
  std::size_t start = 0;
  for (int field = 1; field < n; ++field) {
    const std::size_t next = text.find(sep, start);
    if (next == std::string_view::npos) return false;
    start = next + 1;
  }
  const std::size_t end = text.find(sep, start);
  out.assign(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  return true;
}

namespace {
constexpr bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

std::string_view TrimAscii(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool HasControlChar(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

namespace {

bool ShownEscaped(char c, bool keepLineEnds) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && !(keepLineEnds && (c == '\r' || c == '\n'))) || byte == 0x7f;
}

// "\xNN" takes four bytes for one.
constexpr std::size_t kEscapedSize = 4;

}  // namespace

std::string EscapeControlBytes(std::string_view text, bool keepLineEnds) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    if (ShownEscaped(c, keepLineEnds)) {
      constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(c);
      shown.append("\\x").push_back(kHex[byte >> 4]);
      shown.push_back(kHex[byte & 0xf]);
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

std::size_t BytesShownWithin(std::string_view text, bool keepLineEnds, std::size_t shown) {
  std::size_t used = 0;
  std::size_t bytes = 0;
  for (; bytes < text.size(); ++bytes) {
    used += ShownEscaped(text[bytes], keepLineEnds) ? kEscapedSize : 1;
    if (used > shown) break;
  }
  return bytes;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = text.find(from);
  if (pos == std::string::npos) return;
  std::string result;
  result.reserve(text.size());
  std::size_t done = 0;
  for (; pos != std::string::npos; pos = text.find(from, done)) {
    result.append(text, done, pos - done);
    result.append(to);
    done = pos + from.size();
  }
  result.append(text, done);
  text = std::move(result);
}

void SplitFields(std::string_view text, char sep, std::vector<std::string_view>& out) {
  out.clear();
  // Counted first: a path's levels, split for every directory of a run,
  // are one allocation instead of one each time the list doubles.
  out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), sep)) + 1);
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(sep, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

std::string FillIn(std::string_view text, std::string_view first, std::string_view second, long long number) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '%' && (next == '1' || next == '2' || next == 'd')) {
      if (next == 'd') {
        out.append(std::to_string(number));
      } else {
        out.append(next == '1' ? first : second);
      }
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string FormatNumbers(std::string_view fmt, std::initializer_list<long long> numbers) {
  std::string result;
  result.reserve(fmt.size() + 16);
  auto next = numbers.begin();
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 'd' && next != numbers.end()) {
      result += std::to_string(*next++);
      ++i;
    } else {
      result += fmt[i];
    }
  }
  return result;
}

}  // namespace tallwick
