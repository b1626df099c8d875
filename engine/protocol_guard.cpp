#include "engine/protocol_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/file_descriptor.h"
#include "common/text.h"
#include "engine/file_system.h"
#include "engine/kept_protocols.h"
#include "engine/run_paths.h"

namespace tallwick {
void ProtocolGuard::Guard(int fd, const std::string& path) {
  Clear();
  guarding_ = true;
  // The folder resolved, the name as it stands (the file itself may not be
  // there yet), both as the folders list them: the walk of the tree meets
  // them so, also where the user wrote them in another letter case.
  const std::string folder = RealPath(FolderOf(path));
  std::string given;
  if (!folder.empty()) given.append(folder == "/" ? "" : folder).append("/").append(BaseName(path));
  const std::string listed = ListedSpelling(given);
  if (!listed.empty()) {
    folder_ = FolderOf(listed);
    name_ = BaseName(listed);
    NoteAncestors(folder_);
    NoteKept();
  }
  // Where each spelling has an inode number of its own, the file open is
  // known by that of the listed one.
  struct stat st {};
  if ((listed != given && lstat(listed.c_str(), &st) == 0 && S_ISREG(st.st_mode)) || (fd >= 0 && fstat(fd, &st) == 0) ||
      (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
    exists_ = true;
  }
}

void ProtocolGuard::GuardStandardOutput(int fd) {
  Clear();
  guarding_ = true;
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  exists_ = true;
  // A file that standard output was redirected to may lie in the tree; a
  // pipe or a terminal never does, and "/" is no file's name.
  const std::string real = S_ISREG(st.st_mode) ? RealPath("/proc/self/fd/" + std::to_string(fd)) : std::string();
  name_ = real.empty() ? std::string(1, '/') : std::string(BaseName(real));
}

void ProtocolGuard::NoteKept() {
  const std::string folder = folder_ == "/" ? std::string() : folder_;
  for (int k = 1; k <= kKeptProtocols; ++k) {
    Kept kept{KeptName(name_, k)};
    struct stat st {};
    if (lstat((folder + "/" + kept.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    kept.device = st.st_dev;
    kept.inode = st.st_ino;
    kept_.push_back(std::move(kept));
  }
}

// Walks up from the folder by "..", so that every directory above the file
// is known by device and inode however it was reached; the names come from
// the resolved path.
void ProtocolGuard::NoteAncestors(const std::string& folder) {
  ancestors_.clear();
  ancestorNamesKnown_ = false;
  FileDescriptor dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  while (dir && fstat(dir.get(), &st) == 0) {
    ancestors_.push_back(Ancestor{st.st_dev, st.st_ino, {}});
    FileDescriptor parent(openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up {};
    if (!parent || fstat(parent.get(), &up) != 0 || (up.st_dev == st.st_dev && up.st_ino == st.st_ino)) break;
    dir = std::move(parent);
  }
  std::vector<std::string_view> names;
  const std::string withFile = folder == "/" ? "/x" : folder + "/x";
  SplitFields(std::string_view(withFile).substr(1, withFile.rfind('/')), '/', names);
  // "/a/b/x" gives "a", "b" and an empty last field; the root has no name.
  if (!names.empty() && names.size() == ancestors_.size()) {
    for (std::size_t i = 0; i + 1 < ancestors_.size(); ++i) ancestors_[i].name = names[names.size() - 2 - i];
    ancestorNamesKnown_ = true;
  }
}

bool ProtocolGuard::IsProtocol(int dirFd, std::string_view name) const {
  if ((!exists_ && kept_.empty()) || !MayBe(BaseName(name))) return false;
  struct stat st {};
  if (fstatat(dirFd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (exists_ && st.st_dev == device_ && st.st_ino == inode_) return true;
  return std::any_of(kept_.begin(), kept_.end(),
                     [&st](const Kept& k) { return k.device == st.st_dev && k.inode == st.st_ino; });
}

bool ProtocolGuard::MayHold(std::string_view name) const {
  if (!guarding_ || ancestors_.empty()) return false;
  const std::string_view base = BaseName(name);
  return !ancestorNamesKnown_ ||
         std::any_of(ancestors_.begin(), ancestors_.end(), [base](const Ancestor& a) { return a.name == base; });
}

bool ProtocolGuard::HoldsProtocol(int dirFd, std::string_view name) const {
  if (!MayHold(name)) return false;
  struct stat st {};
  if (fstatat(dirFd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
  return std::any_of(ancestors_.begin(), ancestors_.end(),
                     [&st](const Ancestor& a) { return a.device == st.st_dev && a.inode == st.st_ino; });
}

}  // namespace tallwick
