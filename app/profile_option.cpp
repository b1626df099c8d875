#include "app/profile_option.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"
#include "engine/file_error.h"
#include "res/strings.h"
#include "settings/ini_file.h"
#include "settings/profile_path.h"
#include "settings/settings.h"

namespace tallwick {
namespace {

std::string Cause(int error, const std::string& path) {
  if (error == EISDIR) return FillIn(LoadString(ids::kIsADirectory), path);
  return FileError{CauseFromErrno(error), path}.Message();
}

}  // namespace

std::string UseProfile(const std::optional<std::string>& named, ProfileFolder folder) {
  if (!named) return InitProfilePath(folder);
  SetDefaultProfilePath(*named);
  return *named;
}

std::optional<std::string> ProfileRefusal(const std::string& path, bool forSaving) {
  const auto unreadable = [&path](std::string cause) {
    return FillIn(LoadString(ids::kProfileUnreadable), path, cause);
  };
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return unreadable(Cause(EISDIR, path));
    // A pipe or a device would hang the reader or never hold a profile.
    if (!S_ISREG(status.st_mode)) return unreadable(FillIn(LoadString(ids::kNotARegularFile), path));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return unreadable(Cause(errno, path));
    ::close(fd);
    // A file of another kind (a text, an image) would read as the defaults,
    // and the window's save would then rewrite it with CR LF line ends and
    // sections of its own: named by mistake, it would be spoilt.
    ProfileFile profile;
    if (!profile.Load(path)) return unreadable(Cause(EIO, path));
    if (!IsProfile(profile)) return unreadable(FillIn(LoadString(ids::kNotAProfile), path));
  } else if (errno != ENOENT) {
    return unreadable(Cause(errno, path));
  }
  if (!forSaving) return std::nullopt;
  const std::string folder = FolderOf(path);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return FillIn(LoadString(ids::kProfileUnwritable), path, Cause(errno, folder));
  }
  return std::nullopt;
}

CommandLineProfile ReadCommandLineProfile(const std::optional<std::string>& named) {
  CommandLineProfile read;
  // The command line only reads the profile: it creates no folder for it.
  const std::string path = UseProfile(named, ProfileFolder::kLeave);
  const auto unreadable = [&path](std::string cause) {
    return FillIn(LoadString(ids::kProfileUnreadable), path, cause);
  };
  if (std::optional<std::string> refusal = ProfileRefusal(path, false)) {
    read.refusal = std::move(refusal);
    return read;
  }
  if (struct stat status{}; named && ::stat(path.c_str(), &status) != 0) {
    read.refusal = unreadable(Cause(errno, path));
    return read;
  }
  if (!read.profile.Load(path)) {
    read.refusal = unreadable(Cause(EIO, path));
  } else if (!IsProfile(read.profile)) {
    read.refusal = unreadable(FillIn(LoadString(ids::kNotAProfile), path));
  }
  return read;
}

}  // namespace tallwick
