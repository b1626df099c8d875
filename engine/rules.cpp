#include "engine/rules.h"

#include "common/text.h"
#include "engine/case_map.h"
#include "res/strings.h"

namespace tallwick {

void ApplyRules(std::string& name, const RuleRows& rows, bool lowerCase) {
  const std::string_view yes = LoadString(ids::kYes);
  const std::string_view marker = LoadString(ids::kSpaceMarker);
  const int count = rows.RowCount();
  std::string oldChars;
  std::string newChars;
  for (int row = 0; row < count; ++row) {
    if (rows.Cell(row, kCellActive) != yes) continue;
    oldChars.assign(rows.Cell(row, kCellOld));
    newChars.assign(rows.Cell(row, kCellNew));
    ReplaceAll(oldChars, marker, " ");
    ReplaceAll(newChars, marker, " ");
    if (oldChars.find('/') != std::string::npos || newChars.find('/') != std::string::npos) continue;
    if (rows.Cell(row, kCellMatchCase) == yes) {
      ReplaceExact(name, oldChars, newChars);
    } else if (!oldChars.empty()) {
      name = ReplaceNoCase(name, oldChars, newChars);
    }
  }
  if (lowerCase) MakeLower(name);
}

}  // namespace tallwick
