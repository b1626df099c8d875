#include "engine/rule_text.h"

#include <string>

#include "common/text.h"
#include "res/strings.h"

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
  const std::string_view space = LoadString(ids::kSpaceMarker);
  ReplaceAll(oldChars, space, " ");
  ReplaceAll(newChars, space, " ");
  if (oldChars.find('/') != std::string::npos) return RuleTextFault::kOldHasSlash;
  if (newChars.find_first_of(kRefusedByWindows) != std::string::npos) return RuleTextFault::kNewNotPortable;
  // A line break would be used by a run but never kept by the profile,
  // which stores a row on one line.
  if (HasControlChar(oldChars) || HasControlChar(newChars)) return RuleTextFault::kHasControlChar;
  return RuleTextFault::kNone;
}

int RuleTextMessage(RuleTextFault fault) {
  switch (fault) {
    case RuleTextFault::kNone:
      return 0;
    case RuleTextFault::kOldEmpty:
      return ids::kOldCharsEmpty;
    case RuleTextFault::kOldHasSlash:
      return ids::kSlashInOldChars;
    case RuleTextFault::kNewNotPortable:
      return ids::kForbiddenChars;
    case RuleTextFault::kHasControlChar:
      return ids::kControlChars;
  }
  return 0;
}

}  // namespace tallwick
