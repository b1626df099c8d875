#pragma once

#include <fcntl.h>

#include <string>

namespace tallwick {

// Renames from to to, both relative to the directory dirFd (AT_FDCWD: the
// current directory, or full paths), without ever replacing an existing to.
// Returns 0 or the errno of the failure (EEXIST when to exists). Works on
// file systems without an atomic no-replace rename, and changes the letter
// case of a name on case-insensitive ones, where the old and the new name
// are the same entry. Such a case change goes through a temporary name;
// should its old name be taken while it is there, so that it can go neither
// on nor back, strandedAt (when given) receives the temporary name it is
// left under.
int RenameNoReplace(int dirFd, const std::string& from, const std::string& to, std::string* strandedAt = nullptr);

// Renames the directory from in dirFd to to in one system call, where to
// does not exist: ENOTDIR when from is anything but a directory (a link to
// one included), 0 or another errno as renameat2 gives it, without the
// fallbacks of RenameNoReplace (EEXIST for a name taken, or for a case
// change; EINVAL where no-replace is not supported).
int RenameDirectoryOnce(int dirFd, const std::string& from, const std::string& to);

inline int RenameNoReplace(const std::string& from, const std::string& to) {
  return RenameNoReplace(AT_FDCWD, from, to);
}

}  // namespace tallwick
