#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/rule_row.h"
#include "engine/case_map.h"

namespace tallwick {

// The replacement table of one run, read once and held ready for the
// millions of names a run may see: active rows only, the blank marker
// already turned into blanks, the old characters composed, and the bytes
// that can begin a match known.
//
// Apply transforms a name as the table says: every active row, top row
// first; then the whole result lower-cased when lowerCase is set. A row
// whose old or new characters contain "/" is ignored: it would move names
// between directories.
//
// The rows act on the name in composed form (NFC), and their old characters
// are composed too, so a name stored decomposed matches the rows for what it
// shows. Where the rules change nothing but the composition, the name keeps
// its bytes; in a path, that holds for each level between "/" on its own.
class CompiledRules final {
 public:
  CompiledRules(const RuleRows& rows, bool lowerCase);

  void Apply(std::string& name) const;

 private:
  struct Row {
    std::string oldChars;
    std::string newChars;
    bool matchCase = false;
    std::optional<FoldedFinder> folded;  // the old characters, for a row that ignores case
    bool beyondAscii = false;            // a match begins with a byte of 0x80 or above
  };

  void Transform(std::string& name) const;
  // Whether some row may match somewhere in name.
  bool MayMatch(const std::string& name) const;

  std::vector<Row> rows_;
  std::array<bool, 256> firstBytes_{};  // bytes a match of some row may begin with
  bool lowerCase_;
};

// The table as it is now, applied to one name.
void ApplyRules(std::string& name, const RuleRows& rows, bool lowerCase);

}  // namespace tallwick
