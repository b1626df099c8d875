#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_descriptor.h"

namespace tallwick {

// The directories a rename run works in, reached level by level from the
// open start directory by descriptor, never through a link and never by a
// full path, so that no path length limit applies and a directory swapped
// for a link cannot steer a rename elsewhere. The chain remembers the path
// it last walked and keeps its directories open for the next record, which
// usually lies in the same place; in very deep trees it closes the shallow
// ones and reopens them when they are needed again.
class DirChain final {
 public:
  explicit DirChain(int startFd) : startFd_(startFd) {}

  // Sets the name of the level below depth (0: the start directory), keeping
  // what is known of the deeper levels when the name is the same.
  void Enter(std::size_t depth, std::string_view name);

  // The level below depth now has newName on disk (its descriptor still
  // names the same directory).
  void Renamed(std::size_t depth, std::string_view newName);

  // The open directory at depth (0: the start directory); the levels up to
  // depth must have been entered.
  struct Opened {
    int fd = -1;
    int error = 0;          // errno when fd is -1
    std::size_t depth = 0;  // when fd is -1: the level that could not be opened
  };
  Opened Open(std::size_t depth);

 private:
  struct Level {
    std::string name;
    FileDescriptor fd;
  };

  bool CloseOne(std::size_t keep, std::size_t target);

  int startFd_;
  std::vector<Level> levels_;  // levels_[i] is depth i + 1
  std::size_t openCount_ = 0;
};

}  // namespace tallwick
