#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/run.h"

namespace tallwick::testing {

// A fresh directory under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallwick-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, std::string_view content = "x") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every entry below root as a relative path; directories end in "/".
inline std::set<std::string> ListTree(const std::string& root) {
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string relative = entry.path().lexically_relative(root).string();
    if (entry.is_directory() && !entry.is_symlink()) relative += "/";
    entries.insert(relative);
  }
  return entries;
}

inline RuleRow Row(std::string active, std::string matchCase, std::string oldChars, std::string newChars) {
  return {std::move(active), std::move(matchCase), std::move(oldChars), std::move(newChars)};
}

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

  std::vector<RuleRow> rows;
  std::vector<std::pair<int, int>> ranges;
  std::vector<int> positions;
  std::map<int, std::string> texts;
  std::vector<std::string> failures;
  int pumps = 0;
};

inline RunResult RunOn(const std::string& directory, RecordingHost& host, RunOptions options) {
  options.directory = directory;
  RenameRun run(options, host);
  return run.Execute();
}

}  // namespace tallwick::testing
