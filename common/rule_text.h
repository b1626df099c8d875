#pragma once

#include <string_view>

namespace tallwick {

// How a blank is written in a rule's texts, in the table and in the profile.
inline constexpr std::string_view kSpacePlaceholder = "<LEERZEICHEN>";

// What makes the two texts of a rule row unusable, in the order the checks
// run; only the first fault found is reported.
enum class RuleTextFault {
  kNone,
  kOldEmpty,       // the old characters are empty or blank
  kForbiddenChar,  // a character no file name may hold
  kControlChar,    // a line break, a tab or another control character
};

// The checks every rule row passes before it enters a table, whoever writes
// it (the row editor, the command line). The texts are judged trimmed
// (TrimAscii), as the row keeps them once they pass. The exact placeholder
// for a blank is allowed although it holds "<" and ">".
RuleTextFault CheckRuleTexts(std::string_view oldChars, std::string_view newChars);

}  // namespace tallwick
