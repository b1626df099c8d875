#include "engine/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace tallwick {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle OpenDirectory(int parentFd, const char* name, bool followLinks) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  const int fd = openat(parentFd, name, flags);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) close(fd);
  return DirHandle(dir);
}

bool IsDirectory(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return fstatat(dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// dir holds the path of the open directory, ending in "/"; it is extended
// for each subdirectory and restored afterwards.
void Walk(DIR* handle, std::string& dir, ScanContext& context) {
  while (const dirent* entry = readdir(handle)) {
    if (!IsDirectory(handle, *entry)) {
      if (context.pfnCallback != nullptr) {
        context.fileName = entry->d_name;
        context.pfnCallback(dir, context);
        context.fileName = {};
      }
      continue;
    }
    if (IsDotOrDotDot(entry->d_name) || !context.bRecurse) continue;
    DirHandle sub = OpenDirectory(dirfd(handle), entry->d_name, false);
    if (!sub) continue;
    const std::size_t length = dir.size();
    dir.append(entry->d_name).push_back('/');
    Walk(sub.get(), dir, context);
    dir.resize(length);
  }
}

}  // namespace

void ScanDirectory(std::string_view path, ScanContext& context) {
  std::string dir(path);
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  // The start directory itself may be reached through a link; below it,
  // links are never followed.
  DirHandle handle = OpenDirectory(AT_FDCWD, dir.c_str(), true);
  if (!handle) return;
  Walk(handle.get(), dir, context);
}

void OnFileFound(std::string_view dir, ScanContext& context) {
  DirEntries& owner = *context.pOwner;
  if (owner.m_records.empty() || owner.m_records.back().m_strPath != dir) {
    owner.m_records.push_back(CDirEntry{std::string(dir), {}, 0});
    const int next = owner.m_nProgressPos + 1;
    owner.m_nProgressPos = next > owner.m_nProgressUpper ? 0 : next;
    if (owner.m_progress != nullptr) owner.m_progress->SetProgressPos(owner.m_nProgressPos);
  }
  owner.m_records.back().m_names.emplace_back(context.fileName);
}

}  // namespace tallwick
