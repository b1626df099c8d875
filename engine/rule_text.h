#pragma once

#include <string_view>

namespace tallwick {

// What keeps the texts of a rule row from being taken, in the order they
// are checked; only the first fault found is reported.
enum class RuleTextFault {
  kNone,
  kOldEmpty,        // the old characters are empty or only blanks
  kOldHasSlash,     // no name holds "/", so it cannot be replaced
  kNewNotPortable,  // a character Windows refuses: \ / : * ? " < > |
  kHasControlChar,  // a line break, a tab or another control character
};

// Checks the old and the new characters of a rule as the rule editor and
// the command line take them: trimmed of blanks at both ends, a blank
// written as "<LEERZEICHEN>" or as itself. The old characters may hold
// every character a Linux name can hold, so that ":" or "?" can be
// replaced; the new characters never make a name less portable than it
// was.
RuleTextFault CheckRuleTexts(std::string_view oldText, std::string_view newText);

// The number of the text that explains the fault to the user (0 for kNone).
int RuleTextMessage(RuleTextFault fault);

}  // namespace tallwick
