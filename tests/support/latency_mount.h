#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "fuse_process.h"

namespace tallwick::testing {

// The latency file system (latency_fs) mounted over a folder for as long as
// the object lives: mountPoint then shows backing, each lookup, listing,
// rename and write delayed by delayUs. Unmounted however the owner ends:
// the file system process is told to end, and so to unmount, when its
// parent dies, also when a sanitizer aborts it or it is killed. dirLinks,
// unless 0, is the number of links every directory shows.
class LatencyMount final {
 public:
  LatencyMount(const std::string& program, const std::string& backing, std::string mountPoint, long delayUs,
               unsigned dirLinks = 0)
      : mountPoint_(std::move(mountPoint)) {
    std::vector<std::string> args{
        program, backing, mountPoint_, "-f", "-o", "max_threads=256", "--delay-us=" + std::to_string(delayUs)};
    if (dirLinks != 0) args.push_back("--dir-links=" + std::to_string(dirLinks));
    mounted_ = fuse_.Start(std::move(args), mountPoint_, false, 500) == FuseProcess::Started::kMounted;
  }
  LatencyMount(const LatencyMount&) = delete;
  LatencyMount& operator=(const LatencyMount&) = delete;
  ~LatencyMount() {
    if (mounted_) {
      const std::string command = "fusermount3 -u -z '" + mountPoint_ + "'";
      if (std::system(command.c_str()) != 0) {
        // Nothing else can be done here; the file system process ends below.
      }
    }
    fuse_.End(300);
  }

  bool Mounted() const { return mounted_; }
  const std::string& Path() const { return mountPoint_; }

 private:
  std::string mountPoint_;
  FuseProcess fuse_;
  bool mounted_ = false;
};

}  // namespace tallwick::testing
