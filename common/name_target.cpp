#include "common/name_target.h"

#include <algorithm>

namespace tallwick {
namespace {

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::string_view TargetWord(NameTarget target) { return target == NameTarget::kWindows ? "windows" : "linux"; }

std::optional<NameTarget> ParseTarget(std::string_view word) {
  for (const NameTarget target : {NameTarget::kLinux, NameTarget::kWindows}) {
    if (EqualsAsciiNoCase(word, TargetWord(target))) return target;
  }
  return std::nullopt;
}

std::string_view ConflictWord(OnConflict onConflict) { return onConflict == OnConflict::kNumber ? "number" : "skip"; }

std::optional<OnConflict> ParseConflict(std::string_view word) {
  for (const OnConflict onConflict : {OnConflict::kSkip, OnConflict::kNumber}) {
    if (EqualsAsciiNoCase(word, ConflictWord(onConflict))) return onConflict;
  }
  return std::nullopt;
}

}  // namespace tallwick
