#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/entry.h"
#include "table/preview_model.h"

namespace tallwick {

// Turns the entries of a test run, in the order the run makes them, into
// the preview's rows: each in its folder as that folder is on disk now, and
// with the names it changes there.
//
// An entry names its paths as they are when its rename is made, so below a
// renamed directory they hold the directory's new name: a path that does not
// exist until the run. The run works depth first, a directory's levels from
// the top down before anything below them, so the renamed directories above
// an entry are the ones renamed since the run entered the branch it is in;
// only those are kept.
class PreviewRowMaker final {
 public:
  // start: the start directory, ending in "/".
  explicit PreviewRowMaker(std::string start) : start_(std::move(start)) {}

  void Add(const Entry& entry, PreviewRows& rows);

 private:
  struct Renamed {
    std::string now;     // the directory's path in the entries that follow
    std::string onDisk;  // the same directory's path on disk
  };

  std::string_view Relative(std::string_view path) const;
  // The folder as it is on disk for one as the entries name it.
  const std::string& OnDisk(std::string_view folder);

  std::string start_;
  std::vector<Renamed> renamed_;  // outermost first, each below the one before
  std::string lastFolder_;
  std::string lastOnDisk_;
  bool lastValid_ = false;
};

}  // namespace tallwick
