#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tallwick {

// Cell indexes of a row of the replacement table. Every part of the program
// addresses cells by these indexes, never by on-screen column position.
enum RuleCell : int { kCellActive = 0, kCellMatchCase = 1, kCellOld = 2, kCellNew = 3, kCellCount = 4 };

// One row of the replacement table as it is shown and stored: the yes/no
// cells hold "Ja" or "Nein", a blank in old or new characters is written as
// the placeholder "<LEERZEICHEN>".
using RuleRow = std::array<std::string, kCellCount>;

// Read access to the replacement table on display. A run reads the rows
// once, when it starts, and keeps them in its own compiled form for its
// whole length; nothing else keeps a copy.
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
  // It keeps a reference: a temporary would be gone before the first read.
  explicit VectorRuleRows(std::vector<RuleRow>&&) = delete;
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  std::string_view Cell(int row, int cell) const override { return rows_[row][cell]; }

 private:
  const std::vector<RuleRow>& rows_;
};

}  // namespace tallwick
