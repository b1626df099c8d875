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

// Old characters typed or stored in decomposed form must match the composed
// names they stand for.
std::string_view Composed(std::string_view cell, std::string& scratch) {
  if (!MayNeedComposing(cell)) return cell;
  std::optional<std::string> composed = ComposedForm(cell);
  if (!composed) return cell;
  scratch = std::move(*composed);
  return scratch;
}

void Transform(std::string& name, const RuleRows& rows, bool lowerCase) {
  const std::string_view yes = LoadString(ids::kYes);
  const std::string_view marker = LoadString(ids::kSpaceMarker);
  const int count = rows.RowCount();
  std::string oldScratch;
  std::string composedScratch;
  std::string newScratch;
  for (int row = 0; row < count; ++row) {
    if (rows.Cell(row, kCellActive) != yes) continue;
    const std::string_view oldChars =
        Composed(WithBlanks(rows.Cell(row, kCellOld), marker, oldScratch), composedScratch);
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

// The rules neither match nor insert "/", so each level of a path is
// transformed on its own. A level whose composed form they left alone gets
// back its bytes from disk: no directory is renamed only to compose its name.
void KeepUntouchedLevels(std::string& result, std::string_view original, std::string_view composed) {
  std::string merged;
  merged.reserve(result.size());
  std::size_t o = 0;
  std::size_t c = 0;
  std::size_t r = 0;
  for (;;) {
    const std::size_t oEnd = original.find('/', o);
    const std::size_t cEnd = composed.find('/', c);
    const std::size_t rEnd = result.find('/', r);
    const bool last = oEnd == std::string_view::npos;
    // Composing never adds or removes a "/", so this holds; should it not,
    // the result stays as the rules made it.
    if ((cEnd == std::string_view::npos) != last || (rEnd == std::string::npos) != last) return;
    const std::string_view level = std::string_view(result).substr(r, rEnd - r);
    merged.append(level == composed.substr(c, cEnd - c) ? original.substr(o, oEnd - o) : level);
    if (last) break;
    merged.push_back('/');
    o = oEnd + 1;
    c = cEnd + 1;
    r = rEnd + 1;
  }
  result = std::move(merged);
}

}  // namespace

void ApplyRules(std::string& name, const RuleRows& rows, bool lowerCase) {
  std::optional<std::string> composed;
  if (MayNeedComposing(name)) composed = ComposedForm(name);
  if (!composed) {
    Transform(name, rows, lowerCase);
    return;
  }
  std::string result = *composed;
  Transform(result, rows, lowerCase);
  if (result == *composed) return;  // nothing to do but compose: the name stays as it is
  if (name.find('/') != std::string::npos) KeepUntouchedLevels(result, name, *composed);
  name = std::move(result);
}

}  // namespace tallwick
