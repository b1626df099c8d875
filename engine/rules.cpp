#include "engine/rules.h"

#include <algorithm>

#include "common/text.h"
#include "engine/case_map.h"
#include "res/strings.h"

namespace tallwick {
namespace {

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

CompiledRules::CompiledRules(const RuleRows& rows, bool lowerCase) : lowerCase_(lowerCase) {
  const std::string_view yes = LoadString(ids::kYes);
  const std::string_view marker = LoadString(ids::kSpaceMarker);
  const int count = rows.RowCount();
  for (int index = 0; index < count; ++index) {
    if (rows.Cell(index, kCellActive) != yes) continue;
    Row row;
    row.oldChars = rows.Cell(index, kCellOld);
    row.newChars = rows.Cell(index, kCellNew);
    ReplaceAll(row.oldChars, marker, " ");
    ReplaceAll(row.newChars, marker, " ");
    // Old characters typed or stored in decomposed form must match the
    // composed names they stand for.
    if (std::optional<std::string> composed = ComposedForm(row.oldChars)) row.oldChars = std::move(*composed);
    if (row.oldChars.empty() || row.oldChars.find('/') != std::string::npos ||
        row.newChars.find('/') != std::string::npos) {
      continue;
    }
    row.matchCase = rows.Cell(index, kCellMatchCase) == yes;
    const auto first = static_cast<unsigned char>(row.oldChars.front());
    firstBytes_[first] = true;
    row.beyondAscii = first >= 0x80;
    if (!row.matchCase) {
      row.folded.emplace(row.oldChars);
      // Matched after upper-casing both sides: an ASCII letter in either
      // case, and any character beyond ASCII, whose case partners may be
      // encoded with other lead bytes. Dotless i and long s upper-case to
      // "I" and "S", so a row that begins with them matches in ASCII names
      // too.
      if (const char32_t key = row.folded->FirstKey(); key >= 'A' && key <= 'Z') {
        firstBytes_[key] = true;
        firstBytes_[key | 0x20] = true;
        row.beyondAscii = false;
      }
      for (int byte = 0x80; byte < 0x100; ++byte) firstBytes_[byte] = true;
    }
    rows_.push_back(std::move(row));
  }
}

bool CompiledRules::MayMatch(const std::string& name) const {
  return std::any_of(name.begin(), name.end(), [this](char c) { return firstBytes_[static_cast<unsigned char>(c)]; });
}

void CompiledRules::Transform(std::string& name) const {
  if (!rows_.empty() && MayMatch(name)) {
    // Most names are ASCII, and a row whose match begins beyond it (an
    // umlaut, say) finds nothing there: such rows wait until a name has a
    // byte beyond ASCII, as it may after a row before them.
    bool beyondAscii = HasByteFrom(name, 0x80);
    for (const Row& row : rows_) {
      if (row.beyondAscii && !beyondAscii) continue;
      const bool replaced = row.matchCase ? ReplaceExact(name, row.oldChars, row.newChars)
                                          : ReplaceFolded(name, *row.folded, row.newChars);
      if (replaced && !beyondAscii) beyondAscii = HasByteFrom(name, 0x80);
    }
  }
  if (lowerCase_) MakeLower(name);
}

void CompiledRules::Apply(std::string& name) const {
  std::optional<std::string> composed;
  if (MayNeedComposing(name)) composed = ComposedForm(name);
  if (!composed) {
    Transform(name);
    return;
  }
  std::string result = *composed;
  Transform(result);
  if (result == *composed) return;  // nothing to do but compose: the name stays as it is
  if (name.find('/') != std::string::npos) KeepUntouchedLevels(result, name, *composed);
  name = std::move(result);
}

void ApplyRules(std::string& name, const RuleRows& rows, bool lowerCase) { CompiledRules(rows, lowerCase).Apply(name); }

}  // namespace tallwick
