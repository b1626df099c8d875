#include "engine/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/file_descriptor.h"
#include "engine/portable_name.h"

namespace tallwick {
namespace {

// Types <linux/magic.h> lacks, from the file systems' own sources.
constexpr unsigned long kNtfs = 0x5346544E;
constexpr unsigned long kHfs = 0x4244;
constexpr unsigned long kHfsPlus = 0x482B;

// What a FUSE mount names its file system after "fuse." or "fuseblk.".
constexpr std::string_view kFuseSubtypes[] = {"exfat", "ntfs", "ntfs-3g", "lowntfs-3g", "ntfs3",
                                              "vfat",  "fat",  "msdos",   "hfsplus"};

// The type /proc/self/mountinfo gives the mount of the device dev.
std::string MountType(dev_t dev) {
  const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::ifstream mounts("/proc/self/mountinfo");
  std::string type;
  for (std::string line; std::getline(mounts, line);) {
    // "id parent major:minor root point options [optional ...] - type source options"
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    const std::size_t third = second == std::string::npos ? second : line.find(' ', second + 1);
    if (third == std::string::npos || line.compare(second + 1, third - second - 1, wanted) != 0) continue;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const std::size_t begin = dash + 3;
    type = line.substr(begin, line.find(' ', begin) - begin);
  }
  // The last mount of the device is the one on top.
  return type;
}

// Whether a FUSE mount of that type (as /proc/self/mountinfo names it) is
// one of kFuseSubtypes; "fuseblk" is taken for one, as exfat-fuse and
// ntfs-3g mount so.
bool IsFuseOfWindows(std::string_view mountType) {
  if (mountType == "fuseblk") return true;
  for (const std::string_view prefix : {"fuse.", "fuseblk."}) {
    if (!mountType.starts_with(prefix)) continue;
    const std::string_view subtype = mountType.substr(prefix.size());
    return std::find(std::begin(kFuseSubtypes), std::end(kFuseSubtypes), subtype) != std::end(kFuseSubtypes);
  }
  return false;
}

// The statfs type of the file system dirFd lies on, and for FUSE its type
// in /proc/self/mountinfo; false where it cannot be told.
bool TypesOf(int dirFd, unsigned long& statfsType, std::string& mountType) {
  struct statfs fs {};
  if (fstatfs(dirFd, &fs) != 0) return false;
  statfsType = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  if (statfsType != FUSE_SUPER_MAGIC) return true;
  struct stat st {};
  if (fstat(dirFd, &st) != 0) return false;
  mountType = MountType(st.st_dev);
  return true;
}

// The entry of the directory dirFd that differs from name only in letter
// case, where it lists no entry named exactly name; name where it does or
// lists neither.
std::string ListedName(int dirFd, const std::string& name) {
  const int listing = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return name;
  const auto closeDir = [](DIR* d) { closedir(d); };
  const std::unique_ptr<DIR, decltype(closeDir)> dir(fdopendir(listing), closeDir);
  if (!dir) {
    close(listing);
    return name;
  }
  const std::string key = FoldCase(name);
  std::string listed = name;
  bool partnerFound = false;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view entryName(entry->d_name);
    if (entryName == name) {
      listed = name;
      break;
    }
    if (!partnerFound && FoldCase(entryName) == key) {
      listed = entryName;
      partnerFound = true;
    }
  }
  return listed;
}

}  // namespace

std::string ListedSpelling(const std::string& path) {
  if (!path.starts_with('/')) return path;
  // Read, so that a casefold flag can be asked for; a folder that may only
  // be passed through is still passed.
  const auto openDir = [](int at, const char* name) {
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return FileDescriptor(fd >= 0 ? fd : openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  };
  FileDescriptor dir = openDir(AT_FDCWD, "/");
  std::string spelled;
  for (std::size_t begin = 1; begin <= path.size();) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string name = path.substr(begin, end - begin);
    // Only a file system that ignores case finds a name it does not list;
    // elsewhere no listing is read.
    const bool look = dir && !name.empty() && IgnoresLetterCase(dir.get());
    const std::string listed = look ? ListedName(dir.get(), name) : name;
    spelled.append("/").append(listed);
    begin = end + 1;
    if (dir && begin <= path.size()) dir = openDir(dir.get(), listed.c_str());
  }
  return spelled;
}

bool TypeIgnoresLetterCase(unsigned long statfsType, std::string_view mountType) {
  constexpr unsigned long kTypes[] = {MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC, kNtfs, SMB_SUPER_MAGIC,
                                      CIFS_SUPER_MAGIC,  SMB2_SUPER_MAGIC,  kHfs,  kHfsPlus};
  statfsType &= 0xFFFFFFFFul;
  if (std::find(std::begin(kTypes), std::end(kTypes), statfsType) != std::end(kTypes)) return true;
  return statfsType == FUSE_SUPER_MAGIC && IsFuseOfWindows(mountType);
}

bool IgnoresLetterCase(int dirFd) {
  int flags = 0;
  if (ioctl(dirFd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) return true;
  unsigned long type = 0;
  std::string mountType;
  return TypesOf(dirFd, type, mountType) && TypeIgnoresLetterCase(type, mountType);
}

bool LimitsNamesInUtf16Units(int dirFd) {
  unsigned long type = 0;
  std::string mountType;
  if (!TypesOf(dirFd, type, mountType)) return false;
  constexpr unsigned long kTypes[] = {MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC, kNtfs, kHfsPlus};
  if (std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes)) return true;
  return type == FUSE_SUPER_MAGIC && IsFuseOfWindows(mountType);
}

bool LinksCountSubdirectories(int dirFd) {
  struct statfs fs {};
  if (fstatfs(dirFd, &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == TMPFS_MAGIC;
}

}  // namespace tallwick
