#pragma once

#include "common/rule_text.h"
#include "res/strings.h"

namespace tallwick {

// The number of the message that refuses a rule's texts, or 0 when they
// pass: the row editor shows it in a message box, the command line prints it.
inline int RuleTextMessage(RuleTextFault fault) {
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
