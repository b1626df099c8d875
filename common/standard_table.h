#pragma once

#include <vector>

#include "common/rule_row.h"

namespace tallwick {

// The rows the "Standard" command puts in the table: the German umlauts and
// ß spelt out, blanks turned into underscores.
std::vector<RuleRow> StandardTable();

}  // namespace tallwick
