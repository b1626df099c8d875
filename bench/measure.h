#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tallwick::bench {

using Clock = std::chrono::steady_clock;

// A new folder below parent named after prefix, removed with everything in
// it when the object goes, however the benchmark ends; keep leaves it.
class TempFolder {
 public:
  TempFolder(const std::string& parent, const std::string& prefix, bool keep = false) : keep_(keep) {
    std::string pattern = parent + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a folder in " + parent);
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    if (keep_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool keep_;
};

inline double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <typename Outcome>
struct ChildResult {
  Outcome outcome;
  long maxRssKiB = 0;
};

// Runs work in a forked child, so that its peak memory is its own, and hands
// back the outcome it sent through a pipe. The outcome is plain data with a
// member ok, which comes back false when work threw or the child failed.
template <typename Work>
auto RunInChild(const Work& work) -> ChildResult<decltype(work())> {
  using Outcome = decltype(work());
  static_assert(std::is_trivially_copyable_v<Outcome>);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    Outcome outcome;
    try {
      outcome = work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "phase failed: %s\n", e.what());
      outcome.ok = false;
    }
    const bool sent = write(fds[1], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
    _exit(sent && outcome.ok ? 0 : 1);
  }
  close(fds[1]);
  ChildResult<Outcome> result;
  const ssize_t got = read(fds[0], &result.outcome, sizeof result.outcome);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  if (got != static_cast<ssize_t>(sizeof result.outcome) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.outcome.ok = false;
  }
  result.maxRssKiB = usage.ru_maxrss;
  return result;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace tallwick::bench
