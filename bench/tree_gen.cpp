#include "bench/tree_gen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "bench/name_gen.h"
#include "common/file_descriptor.h"

namespace tallwick::bench {
namespace {

constexpr int kMaxDepth = 12;

[[noreturn]] void Throw(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

struct Node {
  int depth = 0;
  long long files = 0;
  std::vector<int> children;
};

// The shape alone: directories breadth first, then the files spread over
// the directories that hold files.
std::vector<Node> PlanTree(const TreeShape& shape, Rng& rng) {
  std::vector<Node> nodes(1);
  nodes.reserve(static_cast<std::size_t>(shape.dirs) + 1);
  for (std::size_t next = 0; static_cast<long long>(nodes.size()) - 1 < shape.dirs; ++next) {
    if (next == nodes.size()) next = 0;  // every folder had its turn: give more
    const int depth = nodes[next].depth;
    if (depth >= kMaxDepth) continue;
    // 30 % leaves, the rest 1..12 subfolders; the root always a few.
    std::uint32_t fanOut = rng.Below(100) < 30 ? 0 : 1 + rng.Below(12);
    // The root's minimum of six also guarantees an end: each new round from index 0 adds folders,
    // even if every other node draws a leaf or sits at kMaxDepth.
    if (next == 0 && fanOut < 6) fanOut = 6 + rng.Below(6);
    for (std::uint32_t n = 0; n < fanOut && static_cast<long long>(nodes.size()) - 1 < shape.dirs; ++n) {
      // The size before the push is the index the child is about to get.
      nodes[next].children.push_back(static_cast<int>(nodes.size()));
      nodes.push_back(Node{depth + 1, 0, {}});
    }
  }
  // The root is a holder from the start, so the draw below has a non-empty range even when no
  // directories are asked for.
  std::vector<int> holders{0};
  for (std::size_t n = 1; n < nodes.size(); ++n) {
    if (rng.Below(7) != 0) holders.push_back(static_cast<int>(n));
  }
  for (long long f = 0; f < shape.files; ++f) {
    ++nodes[holders[rng.Below(static_cast<std::uint32_t>(holders.size()))]].files;
  }
  return nodes;
}

void Create(int dirFd, const std::vector<Node>& nodes, int index, const TreeShape& shape, Rng& rng, TreeStats& stats) {
  const Node& node = nodes[index];
  const int percent = shape.decomposedPercent;
  std::uint32_t counter = 0;
  for (long long f = 0; f < node.files; ++f) {
    const std::string name = MakeMixedName(rng, counter++, false, percent);
    const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) Throw("create " + name);
    close(fd);
    ++stats.files;
  }
  if (node.files == 0) ++stats.dirsWithoutFiles;
  for (const int child : node.children) {
    const std::string name = MakeMixedName(rng, counter++, true, percent);
    if (mkdirat(dirFd, name.c_str(), 0755) != 0) Throw("mkdir " + name);
    const FileDescriptor sub(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (sub.get() < 0) Throw("open " + name);
    ++stats.dirs;
    if (nodes[child].depth > stats.maxDepth) stats.maxDepth = nodes[child].depth;
    Create(sub.get(), nodes, child, shape, rng, stats);
  }
}

}  // namespace

TreeStats GenerateTree(const std::string& root, const TreeShape& shape) {
  Rng rng(shape.seed);
  const std::vector<Node> nodes = PlanTree(shape, rng);
  const FileDescriptor rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) Throw("open " + root);
  TreeStats stats;
  Create(rootFd.get(), nodes, 0, shape, rng, stats);
  // The root is not one of the directories counted.
  if (nodes[0].files == 0) --stats.dirsWithoutFiles;
  return stats;
}

}  // namespace tallwick::bench
