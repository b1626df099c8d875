#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace tallwick::testing {

// A FUSE file system process, run in the foreground as this process's
// child for as long as the object lives. It is told to end, and so to
// unmount, when its parent dies, also when a sanitizer aborts it or it is
// killed; what is still running at the end is killed.
class FuseProcess final {
 public:
  static constexpr long kFuseMagic = 0x65735546;

  enum class Started { kMounted, kNotStarted, kEnded, kNotInTime };

  FuseProcess() = default;
  FuseProcess(const FuseProcess&) = delete;
  FuseProcess& operator=(const FuseProcess&) = delete;
  ~FuseProcess() { End(0); }

  // Starts the program of args; mounted once mountPoint reports the FUSE
  // type, looked at every 10 ms, tries times. Quiet: its output goes nowhere.
  Started Start(std::vector<std::string> args, const std::string& mountPoint, bool quiet, int tries) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      if (quiet) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid_ < 0) return Started::kNotStarted;
    for (int i = 0; i < tries; ++i) {
      struct statfs st {};
      if (statfs(mountPoint.c_str(), &st) == 0 && st.f_type == kFuseMagic) return Started::kMounted;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return Started::kEnded;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Started::kNotInTime;
  }

  // Waits for the process to end, as it does once unmounted, every 10 ms,
  // tries times; then kills it.
  void End(int tries) {
    if (pid_ <= 0) return;
    int status = 0;
    for (int i = 0; i < tries; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace tallwick::testing
