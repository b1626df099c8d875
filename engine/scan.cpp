#include "engine/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>

#include "common/file_descriptor.h"

namespace tallwick {
namespace {

// Room below which a read would risk not fitting one more entry.
constexpr std::size_t kMinReadRoom = 1024;
// The unread rest of a listing that a level keeps in memory while a
// subdirectory is walked; a longer rest is read again from its position.
constexpr std::size_t kKeepLimit = 2048;
// Directories held open at once besides the start directory; deeper trees
// close the shallow levels and reopen them when they are needed again.
constexpr std::size_t kMaxOpenLevels = 48;

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Whether the last of size bytes of records is known to end its directory's
// listing: ext4 gives the last entry of a directory the largest position
// there is, beyond which no entry can follow. It spares every small
// directory the second read that would only say so, about a twentieth of
// walking a tree of small directories.
bool EndsListing(const char* records, std::size_t size) {
  std::int64_t last = 0;
  for (std::size_t offset = 0; offset < size;) {
    const auto* entry = reinterpret_cast<const dirent64*>(records + offset);
    offset += entry->d_reclen;
    last = entry->d_off;
  }
  return last == std::numeric_limits<std::int64_t>::max();
}

// One directory of the path being walked.
struct Level {
  FileDescriptor fd;          // may be closed while deeper levels are walked
  std::string rest;           // listing records not yet processed, when kept here
  std::size_t next = 0;       // offset of the next record in the current data
  std::size_t end = 0;        // end of the current data
  bool inBuffer = false;      // the current data is the walker's shared buffer
  bool complete = false;      // nothing more is to be read from the directory
  bool reposition = false;    // the descriptor must be moved to position first
  off64_t resume = 0;         // listing position after the last record processed
  off64_t position = 0;       // listing position after the last record read
  std::size_t dirLength = 0;  // length of the walk's path while at this level
  bool reported = false;      // something below this directory was reported
  bool listingTold = false;   // listingRead was called for this directory
  std::size_t serial = 0;     // the walk's dirSerial while at this level
};

// Walks without recursion: the levels of the current path are a stack, and
// only the deepest level reads into the one shared listing buffer.
class Walker final {
 public:
  Walker(ScanContext& context, int startFd, std::string& dir) : context_(context), startFd_(startFd), dir_(dir) {}

  bool Run() {
    Push(FileDescriptor());
    while (depth_ > 0) {
      if (stopped_) return false;
      const dirent64* entry = Next();
      if (entry == nullptr) {
        Pop();
        continue;
      }
      if (!IsDirectory(*entry)) {
        if (!Ignored(entry->d_name)) Report(entry->d_name);
      } else if (!IsDotOrDotDot(entry->d_name)) {
        if (context_.dirFound) context_.dirFound(dir_, entry->d_name);
        if (context_.recurse) Descend(entry->d_name);
      }
    }
    return !stopped_;
  }

 private:
  Level& Top() { return levels_[depth_ - 1]; }

  int FdOf(std::size_t index) { return index == 0 ? startFd_ : levels_[index].fd.get(); }

  std::string_view NameOf(std::size_t index) const {
    const std::size_t begin = levels_[index - 1].dirLength;
    return std::string_view(dir_).substr(begin, levels_[index].dirLength - begin - 1);
  }

  void Push(FileDescriptor fd) {
    if (levels_.size() <= depth_) levels_.emplace_back();
    levels_[depth_].serial = context_.dirSerial = ++serials_;
    Level& level = levels_[depth_++];
    if (fd) {
      ++openCount_;
      firstOpen_ = std::min(firstOpen_, depth_ - 1);
    }
    level.fd = std::move(fd);
    level.rest.clear();
    level.next = level.end = 0;
    level.inBuffer = level.complete = level.reposition = level.reported = level.listingTold = false;
    level.resume = level.position = 0;
    level.dirLength = dir_.size();
  }

  void Pop() {
    Level& level = Top();
    const std::size_t index = depth_ - 1;
    if (index > 0 && context_.emptyDirs && !level.reported) {
      Report({});
      level.reported = true;
    }
    const bool reported = level.reported;
    CloseLevel(index);
    if (index > 0 && context_.dirLeft) context_.dirLeft();
    --depth_;
    if (depth_ > 0) {
      // Back in the parent: its next reports start a record of their own
      // only when the subdirectory reported something in between.
      if (reported) Top().serial = ++serials_;
      context_.dirSerial = Top().serial;
      Top().reported = Top().reported || reported;
      dir_.resize(Top().dirLength);
    }
  }

  bool Ignored(const char* name) const {
    return !context_.ignoredName.empty() && context_.ignoredName == name && context_.ignoredDir == dir_;
  }

  void CloseLevel(std::size_t index) {
    if (index > 0 && levels_[index].fd) {
      levels_[index].fd.Close();
      --openCount_;
    }
  }

  void Report(std::string_view name) {
    Top().reported = true;
    context_.Found(dir_, name);
  }

  void ReportError(std::size_t length, int error) { context_.Failed(std::string_view(dir_).substr(0, length), error); }

  const char* Data(const Level& level) const { return level.inBuffer ? buffer_.data() : level.rest.data(); }

  // The next record of the deepest level's listing, or null at its end.
  const dirent64* Next() {
    Level& level = Top();
    if (level.next >= level.end && !Fill()) return nullptr;
    const auto* entry = reinterpret_cast<const dirent64*>(Data(level) + level.next);
    level.next += entry->d_reclen;
    level.resume = entry->d_off;
    return entry;
  }

  // Reads the next part of the deepest level's listing into the buffer, as
  // much as fits, so that a small directory is known to be complete at once.
  bool Fill() {
    Level& level = Top();
    const std::size_t index = depth_ - 1;
    if (level.complete) return false;
    if (context_.stopRequested && context_.stopRequested()) {
      stopped_ = true;
      return false;
    }
    const int fd = Open(index);
    if (fd < 0) return false;
    if (level.reposition) {
      if (lseek64(fd, level.position, SEEK_SET) < 0) return Broken(index, errno);
      level.reposition = false;
    }
    const ListingRead read = ReadListing(fd, buffer_);
    // What was read is still reported, then the listing ends.
    if (read.error != 0) ReportError(level.dirLength, read.error);
    level.complete = read.complete;
    const std::size_t filled = read.filled;
    level.rest.clear();
    level.inBuffer = true;
    level.next = 0;
    level.end = filled;
    if (level.complete && !level.listingTold) TellListingRead(level);
    return filled > 0;
  }

  // Everything in the buffer is what is left of the listing. Without a
  // subdirectory in it, the rest is reported before anything else happens:
  // then there is nothing to tell early.
  void TellListingRead(Level& level) {
    level.listingTold = true;
    if (!context_.listingRead) return;
    unreported_.clear();
    bool subdirectory = false;
    for (std::size_t offset = level.next; offset < level.end;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer_.data() + offset);
      offset += entry->d_reclen;
      if (IsDotOrDotDot(entry->d_name)) continue;
      unreported_.emplace_back(entry->d_name);
      subdirectory = subdirectory || entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
    }
    if (subdirectory) context_.listingRead(unreported_);
  }

  // Gives up on the listing of level index and the levels below it.
  bool Broken(std::size_t index, int error) {
    ReportError(levels_[index].dirLength, error);
    for (std::size_t i = index; i < depth_; ++i) {
      Level& level = levels_[i];
      level.complete = true;
      level.next = level.end = 0;
      level.inBuffer = false;
    }
    return false;
  }

  // The descriptor of level index, reopening it (and the closed levels above
  // it) from the nearest open level, never following a link. -1 when that
  // failed, which has been reported.
  int Open(std::size_t index) {
    if (index == 0 || levels_[index].fd) return FdOf(index);
    std::size_t open = index;
    while (open > 0 && !levels_[open].fd) --open;
    for (std::size_t i = open + 1; i <= index; ++i) {
      FileDescriptor fd = OpenAt(FdOf(i - 1), NameOf(i), i);
      if (!fd) {
        Broken(i, errno);
        return -1;
      }
      levels_[i].fd = std::move(fd);
      levels_[i].reposition = true;
      ++openCount_;
      firstOpen_ = std::min(firstOpen_, i);
      EnforceOpenLimit(i);
    }
    return FdOf(index);
  }

  // Opens name below parentFd; when descriptors run out, closes shallow
  // levels (never those from keep on down) and tries again.
  FileDescriptor OpenAt(int parentFd, std::string_view name, std::size_t keep) {
    openName_.assign(name);
    for (;;) {
      FileDescriptor fd(openat(parentFd, openName_.c_str(), kOpenFlags));
      if (fd || !OutOfDescriptors(errno) || !CloseShallowest(keep)) return fd;
    }
  }

  bool CloseShallowest(std::size_t keep) {
    for (std::size_t i = std::max<std::size_t>(firstOpen_, 1); i + 1 < keep && i < depth_; ++i) {
      if (levels_[i].fd) {
        CloseLevel(i);
        firstOpen_ = i + 1;
        return true;
      }
    }
    return false;
  }

  void EnforceOpenLimit(std::size_t keep) {
    while (openCount_ > kMaxOpenLevels && CloseShallowest(keep)) {
    }
  }

  bool IsDirectory(const dirent64& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    const int fd = Open(depth_ - 1);
    struct stat st {};
    return fd >= 0 && fstatat(fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  }

  // Whether the rest of the deepest level's listing still needs its
  // descriptor: more to read, or entries to open or examine.
  bool NeedsDescriptor(const Level& level) const {
    if (!level.complete) return true;
    const char* data = Data(level);
    for (std::size_t offset = level.next; offset < level.end;) {
      const auto* entry = reinterpret_cast<const dirent64*>(data + offset);
      offset += entry->d_reclen;
      if (entry->d_type == DT_UNKNOWN || (entry->d_type == DT_DIR && !IsDotOrDotDot(entry->d_name))) return true;
    }
    return false;
  }

  void Descend(const char* name) {
    if (context_.stopRequested && context_.stopRequested()) {
      stopped_ = true;
      return;
    }
    const std::size_t index = depth_ - 1;
    const int parentFd = Open(index);
    if (parentFd < 0) return;
    FileDescriptor sub = OpenAt(parentFd, name, index + 1);
    if (!sub) {
      const int error = errno;
      const std::size_t length = dir_.size();
      dir_.append(name);
      ReportError(dir_.size(), error);
      dir_.resize(length);
      return;
    }
    Level& level = levels_[index];
    // The shared buffer is about to be read for the subdirectory: keep a
    // short rest of this listing, and read a long one again later.
    if (level.inBuffer) {
      const std::size_t size = level.end - level.next;
      level.position = level.resume;
      if (size <= kKeepLimit) {
        level.rest.assign(buffer_.data() + level.next, size);
        for (std::size_t offset = 0; offset < size;) {
          const auto* entry = reinterpret_cast<const dirent64*>(level.rest.data() + offset);
          offset += entry->d_reclen;
          level.position = entry->d_off;
        }
      } else {
        level.rest.clear();
        level.complete = false;
        level.reposition = true;
      }
      level.inBuffer = false;
      level.next = 0;
      level.end = level.rest.size();
    }
    if (index > 0 && !NeedsDescriptor(level)) CloseLevel(index);
    if (context_.dirEntered) context_.dirEntered(name);
    dir_.append(name).push_back('/');
    Push(std::move(sub));
    EnforceOpenLimit(depth_ - 1);
  }

  ScanContext& context_;
  int startFd_;
  std::string& dir_;
  ListingBuffer buffer_;
  std::vector<Level> levels_;  // levels_[0] is the start directory
  std::size_t depth_ = 0;      // levels in use
  std::size_t openCount_ = 0;  // open descriptors of levels below the start
  std::size_t firstOpen_ = 1;  // no level above this one is open
  std::size_t serials_ = 0;
  bool stopped_ = false;
  std::vector<std::string_view> unreported_;
  std::string openName_;  // the name OpenAt opens, in room kept from the last
};

}  // namespace

ListingRead ReadListing(int fd, ListingBuffer& buffer) {
  ListingRead read;
  while (ListingBuffer::kSize - read.filled >= kMinReadRoom) {
    const ssize_t n = getdents64(fd, buffer.data() + read.filled, ListingBuffer::kSize - read.filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      read.error = errno;
      read.complete = true;
      break;
    }
    if (n == 0) {
      read.complete = true;
      break;
    }
    const std::size_t start = read.filled;
    read.filled += static_cast<std::size_t>(n);
    if (EndsListing(buffer.data() + start, static_cast<std::size_t>(n))) {
      read.complete = true;
      break;
    }
  }
  return read;
}

bool ScanDirectory(int startFd, std::string_view path, ScanContext& context) {
  std::string dir(path);
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return Walker(context, startFd, dir).Run();
}

void ScanContext::Found(std::string_view dir, std::string_view name) {
  if (fileFound == nullptr) return;
  fileName = name;
  fileFound(dir, *this);
  fileName = {};
}

void ScanContext::Failed(std::string_view path, int error) {
  if (scanError == nullptr) return;
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  scanError(path, error, *this);
}

bool ScanDirectory(std::string_view path, ScanContext& context) {
  std::string dir(path);
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  // The start directory itself may be reached through a link; below it,
  // links are never followed.
  const FileDescriptor fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    if (context.scanError != nullptr) context.scanError(path, errno, context);
    return true;
  }
  return ScanDirectory(fd.get(), path, context);
}

void OnFileFound(std::string_view dir, ScanContext& context) {
  DirEntries& owner = *context.owner;
  const bool sameDir = context.dirSerial != 0 ? context.dirSerial == owner.lastSerial
                                              : !owner.records.empty() && owner.records.back().path == dir;
  if (context.fileName.empty() || owner.records.empty() || !sameDir) {
    owner.lastSerial = context.dirSerial;
    if (!owner.records.empty()) owner.records.back().names.shrink_to_fit();
    owner.records.push_back(DirEntry{std::string(dir), {}, 0});
    const int next = owner.progressPos + 1;
    owner.progressPos = next > owner.progressUpper ? 0 : next;
    if (owner.progress != nullptr) owner.progress->SetProgressPos(owner.progressPos);
  }
  if (!context.fileName.empty()) owner.records.back().names.push_back(context.fileName);
}

void OnScanError(std::string_view dir, int error, ScanContext& context) {
  context.owner->failures.push_back(ScanFailure{std::string(dir), error});
}

}  // namespace tallwick
