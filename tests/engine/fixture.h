#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/run.h"
#include "support/rows.h"
#include "support/temp_dir.h"

namespace tallwick::testing {

// A host over a plain table that records what the run shows.
class RecordingHost final : public RunHost {
 public:
  explicit RecordingHost(std::vector<RuleRow> rows = {}) : rows(std::move(rows)) {}

  int RowCount() const override { return static_cast<int>(rows.size()); }
  std::string_view Cell(int row, int cell) const override { return rows[row][cell]; }
  void SetProgressRange(int lower, int upper) override { ranges.emplace_back(lower, upper); }
  void SetProgressPos(int pos) override { positions.push_back(pos); }
  void SetStatusText(StatusText control, std::string_view text) override {
    texts[static_cast<int>(control)] = std::string(text);
  }
  void PumpMessages() override { ++pumps; }
  void RunFailed(std::string_view message) override { failures.emplace_back(message); }
  void RunRefused(std::string_view message) override { refusals.emplace_back(message); }
  bool StopRequested() const override { return stop && stop(); }

  std::vector<RuleRow> rows;
  std::vector<std::pair<int, int>> ranges;
  std::vector<int> positions;
  std::map<int, std::string> texts;
  std::vector<std::string> failures;
  std::vector<std::string> refusals;
  int pumps = 0;
  std::function<bool()> stop;  // also the moment to change the tree between scan and renames
};

inline RunResult RunOn(const std::string& directory, RecordingHost& host, RunOptions options,
                       std::function<void(std::vector<CDirEntry>&)> afterScan = {}) {
  options.directory = directory;
  RenameRun run(options, host);
  run.SetAfterScan(std::move(afterScan));
  return run.Execute();
}

}  // namespace tallwick::testing
