#pragma once

#include <cstdint>
#include <string>

namespace tallwick::bench {

struct TreeShape {
  long long files = 200000;
  long long dirs = 20000;  // below the root
  std::uint64_t seed = 20240601;
  int decomposedPercent = 0;  // names stored decomposed (MakeMixedName)
};

struct TreeStats {
  long long files = 0;
  long long dirs = 0;
  int maxDepth = 0;
  long long dirsWithoutFiles = 0;  // directories holding only subdirectories, or nothing
};

// Creates below root (which must exist and be empty) a tree of empty files
// in directories several levels deep, with a fan-out as folders tend to
// have it: some folders are leaves, others hold up to a dozen subfolders;
// about one in seven holds no files. The names come from MakeMixedName, each
// with an index of its own within its directory, so the standard table
// changes many but not all of them and no two of them collide. The same
// shape and seed give the same tree. Throws std::system_error on failure.
TreeStats GenerateTree(const std::string& root, const TreeShape& shape);

}  // namespace tallwick::bench
