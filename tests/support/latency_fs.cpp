// latency_fs BACKING MOUNTPOINT [--delay-us=N] [--dir-links=N] [FUSE options]
//
// A passthrough file system that waits a fixed time before every lookup,
// listing, rename and write, as a file server at the other end of a network
// would. Everything else is passed to BACKING without delay. It lets the
// engine's behaviour on slow shares be tested and measured on any machine
// that has /dev/fuse. With --dir-links, every directory shows that many
// links, whatever it holds, as some shares show two for every directory.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

int backingFd = -1;
long delayUs = 1000;
nlink_t dirLinks = 0;  // 0: as the backing directory has them

void Wait() {
  if (delayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
}

// The path below the backing directory: "/" is the directory itself.
std::string Relative(const char* path) {
  while (*path == '/') ++path;
  return *path == '\0' ? std::string(".") : std::string(path);
}

int Result(int rc) { return rc < 0 ? -errno : rc; }

// Every new entry belongs to whoever asked for it, as on a share that maps
// the user; here that is the caller of the mount (root in the tests).
int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  Wait();  // the kernel asks this for every lookup
  const int rc = fi != nullptr ? fstat(static_cast<int>(fi->fh), st)
                               : fstatat(backingFd, Relative(path).c_str(), st, AT_SYMLINK_NOFOLLOW);
  if (rc == 0 && dirLinks != 0 && S_ISDIR(st->st_mode)) st->st_nlink = dirLinks;
  return Result(rc);
}

int ReadLink(const char* path, char* buffer, size_t size) {
  if (size == 0) return -EINVAL;
  const ssize_t n = readlinkat(backingFd, Relative(path).c_str(), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

int MkDir(const char* path, mode_t mode) { return Result(mkdirat(backingFd, Relative(path).c_str(), mode)); }
int Unlink(const char* path) { return Result(unlinkat(backingFd, Relative(path).c_str(), 0)); }
int RmDir(const char* path) { return Result(unlinkat(backingFd, Relative(path).c_str(), AT_REMOVEDIR)); }
int SymLink(const char* target, const char* path) {
  return Result(symlinkat(target, backingFd, Relative(path).c_str()));
}

int Rename(const char* from, const char* to, unsigned int flags) {
  Wait();
  return Result(renameat2(backingFd, Relative(from).c_str(), backingFd, Relative(to).c_str(), flags));
}

int Link(const char* from, const char* to) {
  return Result(linkat(backingFd, Relative(from).c_str(), backingFd, Relative(to).c_str(), 0));
}

int ChMod(const char* path, mode_t mode, fuse_file_info*) {
  return Result(fchmodat(backingFd, Relative(path).c_str(), mode, 0));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) return Result(ftruncate(static_cast<int>(fi->fh), size));
  const int fd = openat(backingFd, Relative(path).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int rc = Result(ftruncate(fd, size));
  close(fd);
  return rc;
}

int UTimeNs(const char* path, const struct timespec tv[2], fuse_file_info*) {
  return Result(utimensat(backingFd, Relative(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int Open(const char* path, fuse_file_info* fi) {
  const int fd = openat(backingFd, Relative(path).c_str(), fi->flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = openat(backingFd, Relative(path).c_str(), fi->flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return Result(static_cast<int>(pread(static_cast<int>(fi->fh), buffer, size, offset)));
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  Wait();
  return Result(static_cast<int>(pwrite(static_cast<int>(fi->fh), buffer, size, offset)));
}

int Release(const char*, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int Fsync(const char*, int dataOnly, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  return Result(dataOnly != 0 ? fdatasync(fd) : fsync(fd));
}

int StatFs(const char*, struct statvfs* st) { return Result(fstatvfs(backingFd, st)); }

int OpenDir(const char* path, fuse_file_info* fi) {
  const int fd = openat(backingFd, Relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    close(fd);
    return -error;
  }
  fi->fh = reinterpret_cast<uint64_t>(dir);
  return 0;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* fi, fuse_readdir_flags) {
  Wait();
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  if (offset != telldir(dir)) seekdir(dir, offset);
  while (const dirent* entry = readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, telldir(dir), static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int ReleaseDir(const char*, fuse_file_info* fi) {
  closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

void* Init(fuse_conn_info*, fuse_config* config) {
  // Inode numbers from the backing directory; attributes and names cached
  // as a share's client would, so that the delay is paid once per lookup.
  config->use_ino = 1;
  config->readdir_ino = 1;
  return nullptr;
}

fuse_operations Operations() {
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readlink = ReadLink;
  ops.mkdir = MkDir;
  ops.unlink = Unlink;
  ops.rmdir = RmDir;
  ops.symlink = SymLink;
  ops.rename = Rename;
  ops.link = Link;
  ops.chmod = ChMod;
  ops.truncate = Truncate;
  ops.utimens = UTimeNs;
  ops.open = Open;
  ops.create = Create;
  ops.read = Read;
  ops.write = Write;
  ops.release = Release;
  ops.fsync = Fsync;
  ops.statfs = StatFs;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = ReleaseDir;
  ops.init = Init;
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT [--delay-us=N] [--dir-links=N] [FUSE options]\n", argv[0]);
    return 2;
  }
  backingFd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backingFd < 0) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 1;
  }
  // Neither the backing directory nor our own options are for FUSE.
  std::vector<char*> fuseArgv{argv[0]};
  constexpr std::string_view kDelay = "--delay-us=";
  constexpr std::string_view kDirLinks = "--dir-links=";
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(kDelay)) {
      delayUs = std::strtol(argv[i] + kDelay.size(), nullptr, 10);
    } else if (std::string_view(argv[i]).starts_with(kDirLinks)) {
      dirLinks = static_cast<nlink_t>(std::strtoul(argv[i] + kDirLinks.size(), nullptr, 10));
    } else {
      fuseArgv.push_back(argv[i]);
    }
  }
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(fuseArgv.size()), fuseArgv.data());
  const fuse_operations ops = Operations();
  const int rc = fuse_main(args.argc, args.argv, &ops, nullptr);
  fuse_opt_free_args(&args);
  close(backingFd);
  return rc;
}
