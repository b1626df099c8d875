#include "engine/rename_op.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "common/file_descriptor.h"
#include "engine/file_system.h"
#include "engine/portable_name.h"

namespace tallwick {
namespace {

bool FlagUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// For file systems whose rename cannot refuse to replace: a file is linked
// under its new name (which fails if the name is taken) and then unlinked;
// where links are not possible either, and for directories, the target is
// checked just before the rename.
int FallbackRename(int dirFd, const std::string& from, const std::string& to) {
  struct stat st {};
  if (fstatat(dirFd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) == 0) {
      return unlinkat(dirFd, from.c_str(), 0) == 0 ? 0 : errno;
    }
    if (errno == EEXIST) return EEXIST;
  }
  if (fstatat(dirFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0 ? 0 : errno;
}

int RenameOnce(int dirFd, const std::string& from, const std::string& to) {
  if (renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  return FlagUnsupported(error) ? FallbackRename(dirFd, from, to) : error;
}

struct PathParts {
  std::string_view folder;  // with its final "/", or empty
  std::string_view name;
};

PathParts Split(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Whether the folder lists an entry named exactly name, byte for byte.
bool ListsExactly(int dirFd, std::string_view folder, std::string_view name) {
  const std::string folderPath = folder.empty() ? std::string(".") : std::string(folder);
  const int fd = openat(dirFd, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // cannot tell: count it as taken
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return true;
  }
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (name == entry->d_name) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Whether the folder is known to take names that differ only in letter
// case for one.
bool FolderIgnoresCase(int dirFd, std::string_view folder) {
  if (folder.empty()) return IgnoresLetterCase(dirFd);
  const FileDescriptor fd(openat(dirFd, std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && IgnoresLetterCase(fd.get());
}

// On a case-insensitive file system the new name of a case change finds the
// old entry itself. A regular file with several links may be a true second
// name, so only single-link files and directories count as the same entry
// by their inode. Some file systems (exfat-fuse among them) give each
// spelling of a name its own inode number; there the new name is taken for
// the old entry when the two differ only in letter case and the folder
// either is known to ignore case or lists no entry by the new name itself.
// The listing is read only where the file system is not known: read for
// every case change, it made lower-casing a large folder take time growing
// with the square of its size. Should that be wrong, the second step of
// the case change refuses as any rename does, and the entry goes back to
// its old name.
bool IsSameEntry(int dirFd, const std::string& from, const std::string& to) {
  struct stat a {};
  struct stat b {};
  if (fstatat(dirFd, from.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstatat(dirFd, to.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return S_ISDIR(a.st_mode) || a.st_nlink == 1;
  const PathParts oldParts = Split(from);
  const PathParts newParts = Split(to);
  return a.st_dev == b.st_dev && oldParts.folder == newParts.folder &&
         FoldCase(oldParts.name) == FoldCase(newParts.name) &&
         (FolderIgnoresCase(dirFd, newParts.folder) || !ListsExactly(dirFd, newParts.folder, newParts.name));
}

// A temporary name beside from: its name with a suffix of our own, cut short
// where it would not fit (at a character's start, so that it stays UTF-8
// where the name was).
std::string TemporaryName(std::string_view from, int attempt) {
  const std::string suffix = ".tallwick~" + std::to_string(getpid()) + "~" + std::to_string(attempt);
  const PathParts parts = Split(from);
  std::size_t keep = std::min(parts.name.size(), kMaxNameLength - suffix.size());
  while (keep > 0 && keep < parts.name.size() && (static_cast<unsigned char>(parts.name[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  std::string temporary(parts.folder);
  temporary.append(parts.name.substr(0, keep)).append(suffix);
  return temporary;
}

// A rename onto the same entry does nothing on Linux, so the case change
// goes through a temporary name.
int RenameViaTemporary(int dirFd, const std::string& from, const std::string& to, std::string* strandedAt) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = TemporaryName(from, attempt);
    const int error = RenameOnce(dirFd, from, temporary);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    const int second = RenameOnce(dirFd, temporary, to);
    if (second != 0 && RenameOnce(dirFd, temporary, from) != 0 && strandedAt != nullptr) *strandedAt = temporary;
    return second;
  }
  return EEXIST;
}

}  // namespace

int RenameDirectoryOnce(int dirFd, const std::string& from, const std::string& to) {
  // A final "/" makes the kernel take the name for a directory only, and
  // it follows no link for a rename even so.
  return renameat2(dirFd, (from + "/").c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int RenameNoReplace(int dirFd, const std::string& from, const std::string& to, std::string* strandedAt) {
  const int error = RenameOnce(dirFd, from, to);
  if (error == EEXIST && IsSameEntry(dirFd, from, to)) return RenameViaTemporary(dirFd, from, to, strandedAt);
  return error;
}

}  // namespace tallwick
