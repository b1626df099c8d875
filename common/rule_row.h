#pragma once

#include <array>
#include <string>

namespace tallwick {

// Cell indexes of a row of the replacement table. Every part of the program
// addresses cells by these indexes, never by on-screen column position.
enum RuleCell : int { kCellActive = 0, kCellMatchCase = 1, kCellOld = 2, kCellNew = 3, kCellCount = 4 };

// One row of the replacement table as it is shown and stored: the yes/no
// cells hold "Ja" or "Nein", a blank in old or new characters is written as
// the placeholder "<LEERZEICHEN>".
using RuleRow = std::array<std::string, kCellCount>;

}  // namespace tallwick
