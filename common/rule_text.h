#pragma once

#include <string_view>

namespace tallwick {

// How a blank is written in a rule's texts, in the table and in the profile.
inline constexpr std::string_view kSpacePlaceholder = "<LEERZEICHEN>";

// What keeps the texts of a rule row from being taken, in the order they
// are checked; only the first fault found is reported.
enum class RuleTextFault {
  kNone,
  kOldEmpty,        // the old characters are empty or only blanks
  kOldHasSlash,     // no name holds "/", so it cannot be replaced
  kNewNotPortable,  // a character Windows refuses: \ / : * ? " < > |
  kHasControlChar,  // a line break, a tab or another control character
};

// The checks every rule row passes before it enters a table, whoever writes
// it (the row editor, the command line): the texts trimmed of blanks at both
// ends, a blank written as "<LEERZEICHEN>" or as itself. The old characters
// may hold every character a Linux name can hold, so that ":" or "?" can be
// replaced; the new characters never make a name less portable than it
// was.
RuleTextFault CheckRuleTexts(std::string_view oldText, std::string_view newText);

}  // namespace tallwick
