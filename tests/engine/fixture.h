#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/run.h"
#include "support/rows.h"
#include "support/temp_dir.h"

namespace tallwick::testing {

// A host over a plain table that records what the run shows, by the
// numbers of the window's texts (statistics 1018, result 1020, changes 1025).
class RecordingHost final : public RunHost, public RuleRows {
 public:
  explicit RecordingHost(std::vector<RuleRow> tableRows = {}) : rows(std::move(tableRows)) {}

  int RowCount() const override { return static_cast<int>(rows.size()); }
  std::string_view Cell(int row, int cell) const override { return rows[row][cell]; }
  void ScanStarted(std::string_view) override { texts[1018] = ScanningText(); }
  void Counted(long long dirCount, long long fileCount) override { texts[1018] = ScanCountsText(dirCount, fileCount); }
  void Progress(long long done, long long total) override { progress.emplace_back(done, total); }
  void EntryMade(const Entry&) override { ++entries; }
  void Failed(std::string_view message) override { failures.emplace_back(message); }
  void Refused(std::string_view message) override { refusals.emplace_back(message); }
  void Finished(const RunResult& result) override {
    if (result.failed || result.refused) return;
    texts[1020] = ResultText(result);
    texts[1025] = ChangesText(result);
  }
  bool StopRequested() const override { return stop && stop(); }

  std::vector<RuleRow> rows;
  std::vector<std::pair<long long, long long>> progress;
  std::map<int, std::string> texts;
  std::vector<std::string> failures;
  std::vector<std::string> refusals;
  // Told from the threads that made the renames, in a run with several.
  std::atomic<long long> entries = 0;
  std::function<bool()> stop;  // also the moment to change the tree between scan and renames
};

// Builds root/name/name/.../name, depth levels deep, by descriptor (the
// path is far longer than a path may be), with a file fileName at each of
// the levels in filesAt (1 = the first level below root). Returns false on
// any failure.
inline bool MakeDeepTree(const std::string& root, int depth, const char* name, const char* fileName,
                         std::initializer_list<int> filesAt) {
  std::filesystem::create_directories(root);
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0;
  for (int level = 1; ok && level <= depth; ++level) {
    ok = mkdirat(fd, name, 0755) == 0;
    const int sub = ok ? openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    close(fd);
    fd = sub;
    ok = ok && fd >= 0;
    for (const int at : filesAt) {
      if (ok && at == level) {
        const int file = openat(fd, fileName, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ok = file >= 0;
        if (file >= 0) close(file);
      }
    }
  }
  if (fd >= 0) close(fd);
  return ok;
}

// Removes what MakeDeepTree built below root when it goes out of scope,
// from the bottom up through "..", since removing by path would look up the
// whole depth again for every level.
class DeepTreeRemover final {
 public:
  DeepTreeRemover(std::string root, std::string name) : root_(std::move(root)), name_(std::move(name)) {}
  ~DeepTreeRemover() {
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    for (int sub; fd >= 0 && (sub = openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0;) {
      close(fd);
      fd = sub;
      ++depth;
    }
    for (; fd >= 0 && depth > 0; --depth) {
      if (DIR* dir = fdopendir(dup(fd))) {
        while (const dirent* entry = readdir(dir)) {
          if (entry->d_type != DT_DIR) unlinkat(fd, entry->d_name, 0);
        }
        closedir(dir);
      }
      const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = parent;
      if (fd >= 0) unlinkat(fd, name_.c_str(), AT_REMOVEDIR);
    }
    if (fd >= 0) close(fd);
  }
  DeepTreeRemover(const DeepTreeRemover&) = delete;
  DeepTreeRemover& operator=(const DeepTreeRemover&) = delete;

 private:
  std::string root_;
  std::string name_;
};

// The levels below root that follow name after name, and the other entries
// met on the way, as "level:entry".
inline std::vector<std::string> WalkDeepTree(const std::string& root, const char* name, int& levels) {
  std::vector<std::string> others;
  levels = 0;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0) {
    DIR* dir = fdopendir(dup(fd));
    while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
      const std::string entryName = entry->d_name;
      if (entryName != "." && entryName != ".." && entryName != name) {
        others.push_back(std::to_string(levels) + ":" + entryName);
      }
    }
    if (dir != nullptr) closedir(dir);
    const int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = sub;
    if (fd >= 0) ++levels;
  }
  return others;
}

// Runs f on a thread with a small stack, as a deep walk would meet it where
// threads get little stack.
template <typename F>
void OnSmallStack(F f, std::size_t stackBytes = 256 * 1024) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread;
  if (pthread_create(
          &thread, &attr,
          [](void* p) -> void* {
            (*static_cast<F*>(p))();
            return nullptr;
          },
          &f) == 0) {
    pthread_join(thread, nullptr);
  }
  pthread_attr_destroy(&attr);
}

// Lowers the number of descriptors the process may hold while it lives.
class DescriptorLimit final {
 public:
  explicit DescriptorLimit(rlim_t limit) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const rlimit lowered{limit, saved_.rlim_max};
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// Files the process writes cannot grow past limit bytes while it lives: a
// disk that fills up at a chosen point.
class FileSizeLimit final {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lowered{limit, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

inline RunResult RunOn(const std::string& directory, RecordingHost& host, RunOptions options,
                       std::function<void(std::vector<DirEntry>&)> afterScan = {}) {
  options.directory = directory;
  RenameRun run(options, host, host);
  run.SetAfterScan(std::move(afterScan));
  return run.Execute();
}

// Every entry below root by inode, as its relative path.
inline std::map<ino_t, std::string> ByInode(const std::string& root) {
  std::map<ino_t, std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) == 0) paths[st.st_ino] = entry.path().lexically_relative(root).string();
  }
  return paths;
}

// The names below dir that hold a "_" (each rename of a test that turns
// blanks into "_" adds one), counted again where a directory was renamed
// while the walk went through it.
inline long long NamesWithUnderscore(const std::string& dir) {
  for (;;) {
    long long count = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      count += it->path().filename().string().find('_') != std::string::npos ? 1 : 0;
    }
    if (!error) return count;
  }
}

// Runs options on directory in a child process that kills itself with
// SIGKILL as soon as k names hold a "_", checked wherever the run asks
// whether to stop; gives the child's wait status, or -1.
inline int RunKilledAfter(const std::string& directory, std::vector<RuleRow> rows, RunOptions options, long long k) {
  const pid_t child = fork();
  if (child == 0) {
    RecordingHost host(std::move(rows));
    host.stop = [&] {
      if (NamesWithUnderscore(directory) >= k) raise(SIGKILL);
      return false;
    };
    RunOn(directory, host, std::move(options));
    _exit(0);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child ? status : -1;
}

}  // namespace tallwick::testing
