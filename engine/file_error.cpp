#include "engine/file_error.h"

#include <cerrno>

#include "common/text.h"
#include "res/strings.h"

namespace tallwick {

std::string FileError::Message() const {
  std::string text(LoadString(ids::kFileErrorBase + cause));
  ReplaceAll(text, "%1", path);
  return text;
}

int CauseFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return cause::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EXDEV:
    case EINVAL:
    case ELOOP:
    case EILSEQ:  // a name the file system cannot store
      return cause::kBadPath;
    case EMFILE:
    case ENFILE:
      return cause::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
      return cause::kAccessDenied;
    case EIO:
      return cause::kHardIo;
    case EBUSY:
      return cause::kSharingViolation;
    case ENOSPC:
    case EDQUOT:
      return cause::kDiskFull;
    default:
      return cause::kGeneric;
  }
}

}  // namespace tallwick
