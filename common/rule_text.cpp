#include "common/rule_text.h"

#include <string>

#include "common/text.h"

namespace tallwick {
namespace {

constexpr std::string_view kRefusedByWindows = "\\/:*?\"<>|";

}  // namespace

RuleTextFault CheckRuleTexts(std::string_view oldText, std::string_view newText) {
  std::string oldChars(TrimAscii(oldText));
  std::string newChars(TrimAscii(newText));
  // Emptiness is judged before the placeholder is taken out, so a row that
  // replaces only a blank is accepted.
  if (oldChars.empty()) return RuleTextFault::kOldEmpty;
  // The placeholder itself holds "<" and ">"; only its exact spelling is
  // exempt from the check of the new characters.
  ReplaceAll(oldChars, kSpacePlaceholder, " ");
  ReplaceAll(newChars, kSpacePlaceholder, " ");
  if (oldChars.find('/') != std::string::npos) return RuleTextFault::kOldHasSlash;
  if (newChars.find_first_of(kRefusedByWindows) != std::string::npos) return RuleTextFault::kNewNotPortable;
  // A line break would be used by a run but never kept by the profile,
  // which stores a row on one line.
  if (HasControlChar(oldChars) || HasControlChar(newChars)) return RuleTextFault::kHasControlChar;
  return RuleTextFault::kNone;
}

}  // namespace tallwick
