#include "engine/dir_chain.h"

#include <fcntl.h>

#include <cerrno>

namespace tallwick {
namespace {

// Descriptors held at once below the start directory.
constexpr std::size_t kMaxOpenLevels = 48;

}  // namespace

void DirChain::Enter(std::size_t depth, std::string_view name) {
  if (depth < levels_.size() && levels_[depth].name == name) return;
  while (levels_.size() > depth) {
    if (levels_.back().fd) --openCount_;
    levels_.pop_back();
  }
  levels_.push_back(Level{std::string(name), FileDescriptor()});
}

void DirChain::Renamed(std::size_t depth, std::string_view newName) {
  if (depth < levels_.size()) levels_[depth].name = newName;
}

DirChain::Opened DirChain::Open(std::size_t depth) {
  if (depth == 0) return Opened{startFd_, 0, 0};
  std::size_t open = depth;
  while (open > 0 && !levels_[open - 1].fd) --open;
  for (std::size_t d = open + 1; d <= depth; ++d) {
    const int parent = d == 1 ? startFd_ : levels_[d - 2].fd.get();
    for (;;) {
      FileDescriptor fd(openat(parent, levels_[d - 1].name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd) {
        levels_[d - 1].fd = std::move(fd);
        ++openCount_;
        break;
      }
      const int error = errno;
      if ((error == EMFILE || error == ENFILE) && CloseOne(d, depth)) continue;
      return Opened{-1, error, d};
    }
    if (openCount_ > kMaxOpenLevels) CloseOne(d, depth);
  }
  return Opened{levels_[depth - 1].fd.get(), 0, 0};
}

// Closes one open level that opening depth keep (on the way to target)
// does not need: first one below target, else the shallowest above the
// parent of keep. Returns false when there is none.
bool DirChain::CloseOne(std::size_t keep, std::size_t target) {
  for (std::size_t d = levels_.size(); d > target; --d) {
    if (levels_[d - 1].fd) {
      levels_[d - 1].fd.Close();
      --openCount_;
      return true;
    }
  }
  for (std::size_t d = 1; d + 1 < keep; ++d) {
    if (levels_[d - 1].fd) {
      levels_[d - 1].fd.Close();
      --openCount_;
      return true;
    }
  }
  return false;
}

}  // namespace tallwick
