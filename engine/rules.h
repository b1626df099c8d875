#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/rule_row.h"

namespace tallwick {

// Read access to the replacement table on display. The engine never keeps
// a copy: it asks for the rows at every use, so a change to the table takes
// effect with the next name.
class RuleRows {
 public:
  virtual ~RuleRows() = default;
  virtual int RowCount() const = 0;
  // The view stays valid until the table is changed.
  virtual std::string_view Cell(int row, int cell) const = 0;
};

// Rows held in a plain vector, for the command-line run and for tests.
class VectorRuleRows final : public RuleRows {
 public:
  explicit VectorRuleRows(const std::vector<RuleRow>& rows) : rows_(rows) {}
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  std::string_view Cell(int row, int cell) const override { return rows_[row][cell]; }

 private:
  const std::vector<RuleRow>& rows_;
};

// Applies every active row, top row first, to name; then lower-cases the
// whole result when lowerCase is set. A row whose old or new characters
// contain "/" is ignored: it would move names between directories.
void ApplyRules(std::string& name, const RuleRows& rows, bool lowerCase);

}  // namespace tallwick
