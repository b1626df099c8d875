#pragma once

#include <string>

#include "common/rule_row.h"

namespace tallwick {

// Applies every active row, top row first, to name; then lower-cases the
// whole result when lowerCase is set. A row whose old or new characters
// contain "/" is ignored: it would move names between directories.
void ApplyRules(std::string& name, const RuleRows& rows, bool lowerCase);

}  // namespace tallwick
