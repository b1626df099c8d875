#include "engine/rename_op.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// On a case-insensitive file system the new name of a case change finds the
// old entry itself. A regular file with several links may be a true second
// name, so only single-link files and directories count as the same entry.
bool IsSameEntry(int dirFd, const std::string& from, const std::string& to) {
  struct stat a {};
  struct stat b {};
  if (fstatat(dirFd, from.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstatat(dirFd, to.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (S_ISDIR(a.st_mode) || a.st_nlink == 1);
}

// A rename onto the same entry does nothing on Linux, so the case change
// goes through a temporary name.
int RenameViaTemporary(int dirFd, const std::string& from, const std::string& to, std::string* strandedAt) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = from + ".tallwick~" + std::to_string(getpid()) + "~" + std::to_string(attempt);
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

int RenameNoReplace(int dirFd, const std::string& from, const std::string& to, std::string* strandedAt) {
  const int error = RenameOnce(dirFd, from, to);
  if (error == EEXIST && IsSameEntry(dirFd, from, to)) return RenameViaTemporary(dirFd, from, to, strandedAt);
  return error;
}

}  // namespace tallwick
