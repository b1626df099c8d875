#include "common/rule_text.h"

#include <string>

#include "common/text.h"

namespace tallwick {
namespace {

// Characters no file name may hold on either Windows or Linux, so that a
// table stays usable wherever it is taken.
constexpr std::string_view kForbidden = "\\/:*?\"<>|";

bool HasForbidden(std::string_view text) { return text.find_first_of(kForbidden) != std::string_view::npos; }

}  // namespace

RuleTextFault CheckRuleTexts(std::string_view oldChars, std::string_view newChars) {
  std::string oldText(TrimAscii(oldChars));
  std::string newText(TrimAscii(newChars));
  // Emptiness is judged before the placeholder is taken out, so a row that
  // replaces only a blank is accepted.
  if (oldText.empty()) return RuleTextFault::kOldEmpty;
  // The placeholder itself holds "<" and ">"; only its exact spelling is
  // exempt from the check below.
  ReplaceAll(oldText, kSpacePlaceholder, "");
  ReplaceAll(newText, kSpacePlaceholder, "");
  if (HasForbidden(oldText) || HasForbidden(newText)) return RuleTextFault::kForbiddenChar;
  // A line break would be used by a run but never kept by the profile, which
  // stores a row on one line.
  if (HasControlChar(oldText) || HasControlChar(newText)) return RuleTextFault::kControlChar;
  return RuleTextFault::kNone;
}

}  // namespace tallwick
