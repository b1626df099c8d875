#pragma once

#include <string>

#include "common/rule_row.h"

namespace tallwick {

// Applies every active row, top row first, to name; then lower-cases the
// whole result when lowerCase is set. A row whose old or new characters
// contain "/" is ignored: it would move names between directories.
//
// The rows act on the name in composed form (NFC), and their old characters
// are composed too, so a name stored decomposed matches the rows for what it
// shows. Where the rules change nothing but the composition, the name keeps
// its bytes; in a path, that holds for each level between "/" on its own.
void ApplyRules(std::string& name, const RuleRows& rows, bool lowerCase);

}  // namespace tallwick
