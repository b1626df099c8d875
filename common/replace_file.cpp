#include "common/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace tallwick {
namespace {

constexpr int kAttempts = 100;

// ".NAME.tallwick~" or ".NAME.tallwick-KIND~", before the process id.
std::string Prefix(std::string_view name, std::string_view kind) {
  std::string prefix(1, '.');
  prefix.append(name).append(".tallwick");
  if (!kind.empty()) prefix.append(1, '-').append(kind);
  prefix.push_back('~');
  return prefix;
}

}  // namespace

FileReplacement::FileReplacement(int folder, std::string_view name, std::string_view kind, int flags, mode_t mode)
    : folder_(folder), name_(name) {
  const std::string prefix = Prefix(name, kind) + std::to_string(getpid()) + '~';
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    made_ = prefix + std::to_string(attempt);
    file_ = FileDescriptor(openat(folder, made_.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file_ || errno != EEXIST) break;
  }
  if (!file_) made_.clear();
}

FileReplacement::~FileReplacement() {
  if (!made_.empty()) unlinkat(folder_, made_.c_str(), 0);
}

bool FileReplacement::PutInPlace() {
  if (!file_ || fdatasync(file_.get()) != 0) return false;
  if (renameat(folder_, made_.c_str(), folder_, name_.c_str()) != 0) return false;
  made_.clear();
  return true;
}

void RemoveLeftBeside(int folder, std::string_view name, std::string_view kind) {
  const std::string prefix = Prefix(name, kind);
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entryName = entry->d_name;
    if (!entryName.starts_with(prefix)) continue;
    // "PID~N" after the prefix, and nothing else.
    const std::string_view rest = entryName.substr(prefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error != std::errc() || end == rest.data() || *end != '~' || pid <= 0) continue;
    const std::string_view attempt(end + 1, static_cast<std::size_t>(rest.data() + rest.size() - end - 1));
    if (attempt.empty() || attempt.find_first_not_of("0123456789") != std::string_view::npos) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      unlinkat(folder, entry->d_name, 0);
    }
  }
  closedir(dir);
}

}  // namespace tallwick
