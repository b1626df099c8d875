#include "engine/kept_protocols.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_descriptor.h"
#include "common/text.h"
#include "engine/file_error.h"
#include "engine/rename_op.h"
#include "engine/run_paths.h"
#include "res/strings.h"

namespace tallwick {
namespace {

// Opens name in folder for reading, never through a link and never
// blocking on a pipe.
FileDescriptor OpenForReading(int folder, std::string_view name) {
  const std::string own(name);
  return FileDescriptor(openat(folder, own.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
}

// What a file opened for reading holds, where it is a regular one.
ProtocolTotals TotalsOf(FileDescriptor file, bool firstRename) {
  struct stat st {};
  if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return ReadTotals(std::move(file), firstRename);
}

std::string Refusal(std::string_view keptPath, std::string_view cause) {
  return FillIn(LoadString(ids::kProtocolNotKept), keptPath, cause);
}

}  // namespace

std::string KeptName(std::string_view name, int k) {
  std::string kept(name);
  if (k > 0) kept += '.' + std::to_string(k);
  return kept;
}

bool HoldsRenamesMade(int folder, std::string_view name) {
  FileDescriptor file = OpenForReading(folder, name);
  if (!file) {
    // One that may be written but not read can still be the way back of the
    // run that wrote it: kept rather than written over.
    const std::string own(name);
    struct stat st {};
    return (errno == EACCES || errno == EPERM) && fstatat(folder, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
  }
  return TotalsOf(std::move(file), true).HoldsRenames();
}

std::optional<std::string> KeepOldProtocol(int folder, std::string_view name, std::string_view path, bool check,
                                           int* filled) {
  if (filled != nullptr) *filled = 0;
  if (!HoldsRenamesMade(folder, name)) return std::nullopt;
  // The first free place; every one before it must hold a file that can
  // move up by one.
  int free = 0;
  for (int k = 1; k <= kKeptProtocols && free == 0; ++k) {
    const std::string kept = KeptName(name, k);
    struct stat st {};
    if (fstatat(folder, kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        return Refusal(KeptName(path, 1), FileError{CauseFromErrno(errno), KeptName(path, k)}.Message());
      }
      free = k;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      return Refusal(KeptName(path, 1), FillIn(LoadString(ids::kSymbolicLink), KeptName(path, k), {}));
    }
    if (!S_ISREG(st.st_mode)) {
      return Refusal(KeptName(path, 1), FillIn(LoadString(ids::kNotARegularFile), KeptName(path, k), {}));
    }
  }
  if (filled != nullptr) *filled = free;
  if (free == 0) {
    // The oldest gives way, but only to protocols: a file of the user's
    // that happens to bear its name stays.
    const std::string oldest = KeptName(name, kKeptProtocols);
    // One that cannot be read is not called "no protocol": the user is told
    // why it cannot be looked at, and it stays all the same.
    FileDescriptor oldestFile = OpenForReading(folder, oldest);
    if (!oldestFile) {
      return Refusal(KeptName(path, 1), FileError{CauseFromErrno(errno), KeptName(path, kKeptProtocols)}.Message());
    }
    if (!TotalsOf(std::move(oldestFile), true).IsProtocol()) {
      return Refusal(KeptName(path, 1),
                     FillIn(LoadString(ids::kNotAProtocolToDrop), KeptName(path, kKeptProtocols), {}));
    }
    if (check) return std::nullopt;
    if (unlinkat(folder, oldest.c_str(), 0) != 0) {
      return Refusal(KeptName(path, 1), FileError{CauseFromErrno(errno), KeptName(path, kKeptProtocols)}.Message());
    }
    free = kKeptProtocols;
  }
  if (check) return std::nullopt;
  for (int k = free; k >= 1; --k) {
    const std::string from = KeptName(name, k - 1);
    if (const int error = RenameNoReplace(folder, from, KeptName(name, k)); error != 0) {
      // Those moved up so far stay moved: each is still a complete protocol
      // under the name after its own, and the new protocol is not written.
      return Refusal(KeptName(path, 1), FileError{CauseFromErrno(error), KeptName(path, k - 1)}.Message());
    }
  }
  return std::nullopt;
}

std::vector<ProtocolOnDisk> ProtocolsAt(const std::string& path) {
  std::vector<ProtocolOnDisk> found;
  const FileDescriptor folder = OpenFolderOf(path);
  if (!folder) return found;
  const std::string_view name = BaseName(path);
  for (int k = 0; k <= kKeptProtocols; ++k) {
    FileDescriptor file = OpenForReading(folder.get(), KeptName(name, k));
    struct stat st {};
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ProtocolOnDisk protocol;
    protocol.path = KeptName(path, k);
    protocol.kept = k;
    protocol.modified = st.st_mtime;
    protocol.totals = ReadTotals(std::move(file));
    if (protocol.totals.IsProtocol()) found.push_back(std::move(protocol));
  }
  return found;
}

}  // namespace tallwick
