#pragma once

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tallwick::testing {

// The latency file system (latency_fs) mounted over a folder for as long as
// the object lives: mountPoint then shows backing, each lookup, listing,
// rename and write delayed by delayUs. Unmounted however the owner ends:
// the file system process is told to end, and so to unmount, when its
// parent dies, also when a sanitizer aborts it or it is killed.
class LatencyMount final {
 public:
  static constexpr long kFuseMagic = 0x65735546;

  LatencyMount(const std::string& program, const std::string& backing, std::string mountPoint, long delayUs)
      : mountPoint_(std::move(mountPoint)) {
    const std::string delay = "--delay-us=" + std::to_string(delayUs);
    std::vector<std::string> args{program, backing, mountPoint_, "-f", "-o", "max_threads=256", delay};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid_ < 0) return;
    // The mount is there once the folder reports the FUSE type.
    for (int i = 0; i < 500 && !mounted_; ++i) {
      struct statfs st {};
      if (statfs(mountPoint_.c_str(), &st) == 0 && st.f_type == kFuseMagic) {
        mounted_ = true;
        break;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 300; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }

  bool Mounted() const { return mounted_; }
  const std::string& Path() const { return mountPoint_; }

 private:
  std::string mountPoint_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

}  // namespace tallwick::testing
