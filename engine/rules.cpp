#include "engine/rules.h"

#include "common/text.h"
#include "engine/case_map.h"
#include "res/strings.h"

namespace tallwick {
namespace {

// The cell's text with every space marker turned into a blank; scratch holds
// the text when it had to be changed.
std::string_view WithBlanks(std::string_view cell, std::string_view marker, std::string& scratch) {
  if (cell.find(marker) == std::string_view::npos) return cell;
  scratch.assign(cell);
  ReplaceAll(scratch, marker, " ");
  return scratch;
}

}  // namespace

void ApplyRules(std::string& name, const RuleRows& rows, bool lowerCase) {
  const std::string_view yes = LoadString(ids::kYes);
  const std::string_view marker = LoadString(ids::kSpaceMarker);
  const int count = rows.RowCount();
  std::string oldScratch;
  std::string newScratch;
  for (int row = 0; row < count; ++row) {
    if (rows.Cell(row, kCellActive) != yes) continue;
    const std::string_view oldChars = WithBlanks(rows.Cell(row, kCellOld), marker, oldScratch);
    const std::string_view newChars = WithBlanks(rows.Cell(row, kCellNew), marker, newScratch);
    if (oldChars.find('/') != std::string_view::npos || newChars.find('/') != std::string_view::npos) continue;
    if (rows.Cell(row, kCellMatchCase) == yes) {
      ReplaceExact(name, oldChars, newChars);
    } else {
      ReplaceFolded(name, oldChars, newChars);
    }
  }
  if (lowerCase) MakeLower(name);
}

}  // namespace tallwick
