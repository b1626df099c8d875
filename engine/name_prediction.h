#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/scan.h"

namespace tallwick {

// What a test run knows of the names in every directory of the tree: the
// files and subdirectories its scan found, changed as each rename is
// simulated, so that it refuses what the real run would find taken. Names
// are compared byte for byte, as the scan reports them.
class NamePrediction final {
 public:
  using Dir = std::uint32_t;
  static constexpr Dir kUnknown = 0xFFFFFFFFu;

  // startPath is the path the scan reports for the start directory, ending
  // in "/"; nameMax the longest name the file system takes.
  NamePrediction(std::string startPath, std::size_t nameMax);

  // During the scan: a subdirectory name found in the listing of dir (a
  // path as the scan reports it, ending in "/").
  void AddDirectory(std::string_view dir, std::string_view name);
  // After the scan: the file names of every record.
  void AddRecords(const std::vector<CDirEntry>& records);
  // A file that the run creates in the tree after the scan (its protocol),
  // given by any path: its name counts as taken where it lies in the tree.
  void AddCreatedFile(const std::string& startDirectory, const std::string& path);

  // The directory at a path below the start directory ("/a/b/", "a/b" or
  // "/" for the start itself), by the names it has now; kUnknown when the
  // scan did not see it.
  Dir Find(std::string_view relative) const;

  // Simulates renaming from to to in dir: 0 when the real rename would
  // succeed (and the names are updated), else the errno it would fail with.
  int Rename(Dir dir, std::string_view from, std::string_view to);

 private:
  struct Slot {
    Dir dir = kEmpty;
    std::uint32_t hash = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    Dir child = kUnknown;  // the directory the name stands for, if it is one
  };
  static constexpr Dir kEmpty = 0xFFFFFFFFu;
  static constexpr Dir kRemoved = 0xFFFFFFFEu;

  static std::uint32_t Hash(Dir dir, std::string_view name);
  std::string_view NameOf(const Slot& slot) const { return std::string_view(names_).substr(slot.offset, slot.length); }
  // The slot holding name in dir, or null.
  const Slot* Lookup(Dir dir, std::string_view name) const;
  void Insert(Dir dir, std::string_view name, Dir child);
  void Remove(Dir dir, std::string_view name);
  void Grow();
  Dir DirAtScanPath(std::string_view path);

  std::string startPath_;
  std::size_t nameMax_;
  Dir dirCount_ = 1;  // 0 is the start directory
  // Every name once, end to end; slots point into it.
  std::string names_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;     // slots holding a name
  std::size_t removed_ = 0;  // slots whose name was renamed away
  // The scan's paths of the directories, only until the renames begin.
  std::unordered_map<std::string, Dir> scanPaths_;
};

}  // namespace tallwick
