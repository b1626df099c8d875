#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/run.h"

namespace tallwick::bench {

// A host without a window that is also the table: the rows of a plain
// table, the failure kept for printing.
class BenchHost final : public RunHost, public RuleRows {
 public:
  explicit BenchHost(std::vector<RuleRow> rows) : rows_(std::move(rows)) {}

  int RowCount() const override { return static_cast<int>(rows_.size()); }
  std::string_view Cell(int row, int cell) const override { return rows_[row][cell]; }
  void Failed(std::string_view message) override { failure_ = message; }
  void Refused(std::string_view message) override { failure_ = message; }

  const std::string& Failure() const { return failure_; }

 private:
  std::vector<RuleRow> rows_;
  std::string failure_;
};

}  // namespace tallwick::bench
