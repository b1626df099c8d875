#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/run.h"

namespace tallwick::bench {

// A host without a window: the rows of a plain table, a progress bar and
// event pump that do nothing, and the texts kept for printing.
class BenchHost final : public RunHost {
 public:
  explicit BenchHost(std::vector<RuleRow> rows) : rows_(std::move(rows)) {}

  int RowCount() const override { return static_cast<int>(rows_.size()); }
  std::string_view Cell(int row, int cell) const override { return rows_[row][cell]; }
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int) override {}
  void SetStatusText(StatusText, std::string_view) override {}
  void PumpMessages() override {}
  void RunFailed(std::string_view message) override { failure_ = message; }
  void RunRefused(std::string_view message) override { failure_ = message; }

  const std::string& Failure() const { return failure_; }

 private:
  std::vector<RuleRow> rows_;
  std::string failure_;
};

}  // namespace tallwick::bench
