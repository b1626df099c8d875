#include "engine/protocol.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "common/replace_file.h"
#include "common/text.h"
#include "engine/file_error.h"
#include "engine/kept_protocols.h"
#include "engine/protocol_format.h"
#include "engine/run_paths.h"
#include "res/strings.h"

namespace tallwick {
namespace {

constexpr std::size_t kFlushSize = 64 * 1024;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif

// Writes as write() does, but a pipe whose reader has gone fails the write
// with EPIPE instead of killing the process: the run then stops with its
// protocol failed, and hands back what did not get through, as for a full
// disk.
ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  const ssize_t n = write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE && !wasPending) {
    // The signal this write raised, taken before anyone sees it.
    const timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

// ext4 marks a file cut to nothing as being replaced, and the next close
// of any of its opens writes the whole file out and waits for it: at the end
// of the run, the protocol written since. A second open of the file closed
// now, while it is empty, takes that mark away at no cost. Only for a test
// run's protocol, which undoes nothing: a real run's keeps the mark, so that
// its close sends the way back to the disk at once. Where the second open
// cannot be had, the close at the end waits as before.
void ForgetReplacement(int file) noexcept {
  struct statfs fs {};
  if (fstatfs(file, &fs) != 0 || fs.f_type != EXT4_SUPER_MAGIC) return;
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
  // Closed again on leaving.
  const FileDescriptor again(open(self, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// Cuts the file to nothing. 0 or an errno.
int CutToNothing(int file, bool testRun) noexcept {
  if (ftruncate(file, 0) != 0) return errno;
  if (testRun) ForgetReplacement(file);
  return 0;
}

}  // namespace

ProtocolFile::~ProtocolFile() { Abandon(); }

namespace {

// Why no protocol is written where path names a link or anything but a
// regular file; 0 for a regular file or nothing there.
int RefusedKind(const std::string& path, bool& existed) {
  struct stat st {};
  existed = lstat(path.c_str(), &st) == 0;
  if (!existed || S_ISREG(st.st_mode)) return 0;
  if (S_ISLNK(st.st_mode)) return ProtocolFile::kSymbolicLink;
  return S_ISDIR(st.st_mode) ? EISDIR : ProtocolFile::kNotRegularFile;
}

}  // namespace

ProtocolFile::OpenCheck ProtocolFile::CheckOpen(const std::string& path) {
  bool existed = false;
  if (const int refused = RefusedKind(path, existed); refused != 0) return {refused, {}};
  const FileDescriptor folder = OpenFolderOf(path);
  if (!folder) return {errno, {}};
  if (existed) {
    if (std::optional<std::string> refusal = KeepOldProtocol(folder.get(), BaseName(path), path, true)) {
      return {kNotKept, std::move(*refusal)};
    }
    if (access(path.c_str(), W_OK) != 0) return {errno, {}};
  } else if (access(FolderOf(path).c_str(), W_OK | X_OK) != 0) {
    return {errno, {}};
  }
  return {};
}

int ProtocolFile::Open(const std::string& path, std::size_t entriesPerWrite, std::size_t mapChunk, OldText oldText) {
  Abandon();
  // A device is not even opened: opening some has effects of its own. A
  // link is not followed either: planted where the protocol is to go, it
  // would have any file of the user's truncated.
  keepRefusal_.clear();
  keptInNewPlace_.clear();
  bool existed = false;
  if (const int refused = RefusedKind(path, existed); refused != 0) return refused;
  const FileDescriptor folder = OpenFolderOf(path);
  // The way back of the run before is not written over.
  if (existed && folder) {
    int place = 0;
    if (std::optional<std::string> refusal = KeepOldProtocol(folder.get(), BaseName(path), path, false, &place)) {
      keepRefusal_ = std::move(*refusal);
      return kNotKept;
    }
    if (place != 0) keptInNewPlace_ = KeptName(path, place);
  }
  // Not truncated yet: whatever the path names is examined first. Without
  // O_NONBLOCK a pipe without a reader would block the open.
  // Opened for reading too, which a shared mapping needs; a file the user may
  // only write is written without one.
  constexpr int kFlags = O_CREAT | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
  FileDescriptor file(open(path.c_str(), O_RDWR | kFlags, 0666));
  const bool readable = static_cast<bool>(file);
  if (!file && errno == EACCES) file = FileDescriptor(open(path.c_str(), O_WRONLY | kFlags, 0666));
  if (!file) return errno == ENXIO ? kNotRegularFile : errno == ELOOP ? kSymbolicLink : errno;
  struct stat st {};
  if (fstat(file.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  // A file that is empty already is left alone: ext4 takes cutting a file
  // to nothing as the start of a replacement and writes all of it out when
  // it is closed, which the run would wait for.
  const bool cutLater = st.st_size != 0 && oldText == OldText::kCutLater;
  if (st.st_size != 0 && !cutLater) {
    if (const int error = CutToNothing(file.get(), entriesPerWrite == 0); error != 0) return error;
  }
  const int flags = fcntl(file.get(), F_GETFL);
  if (flags >= 0) fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  file_ = std::move(file);
  path_ = path;
  guard_.Guard(file_.get(), path);
  // A run killed while it put its protocol in order left the new file
  // beside it; the old one is complete, and this run replaces it anyway.
  if (folder) RemoveLeftBeside(folder.get(), BaseName(path), {});
  buffer_.clear();
  buffer_.reserve(kFlushSize + PATH_MAX);
  entryStarts_.clear();
  entriesEnd_ = 0;
  entriesPerWrite_ = entriesPerWrite;
  mapping_ = entriesPerWrite == 1 && readable;
  cutPending_ = cutLater;
  mapChunk_ = std::max(mapChunk, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
  readable_ = readable;
  standardOutput_ = false;
  terminal_ = false;
  used_ = 0;
  unwritten_.clear();
  unwrittenEntries_ = 0;
  return 0;
}

int ProtocolFile::OpenStandardOutput(std::size_t entriesPerWrite) {
  Abandon();
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return kOutputClosed;
  FileDescriptor file(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
  struct stat st {};
  if (!file || fstat(file.get(), &st) != 0) return errno;
  file_ = std::move(file);
  path_.assign(1, '-');
  guard_.GuardStandardOutput(file_.get());
  buffer_.clear();
  entryStarts_.clear();
  entriesEnd_ = 0;
  entriesPerWrite_ = entriesPerWrite;
  // Standard output is written, never mapped: it may be a pipe or a
  // terminal, and it is not truncated.
  mapping_ = false;
  readable_ = false;
  standardOutput_ = true;
  terminal_ = isatty(file_.get()) == 1;
  used_ = 0;
  unwritten_.clear();
  unwrittenEntries_ = 0;
  return 0;
}

void ProtocolFile::Write(std::string_view text) {
  if (!IsOpen()) return;
  buffer_.append(text);
  if (buffer_.size() >= kFlushSize) Flush();
}

void ProtocolFile::EntryWritten() {
  entriesEnd_ = buffer_.size();
  if (buffer_.size() >= kFlushSize || (entriesPerWrite_ != 0 && entryStarts_.size() >= entriesPerWrite_)) Flush();
}

bool ProtocolFile::CopyToMap(std::string_view data) {
  if (!mapping_) return false;
  const std::size_t before = used_;
  while (!data.empty()) {
    if (map_ == nullptr || used_ == mapOffset_ + mapLength_) {
      // One chunk mapped at a time, however long the protocol grows; text
      // that runs past its end continues in the next.
      if (!MapChunkAt(used_)) {
        // Written instead, from where the text began.
        used_ = before;
        EndMapping();
        return false;
      }
    }
    const std::size_t part = std::min(data.size(), mapOffset_ + mapLength_ - used_);
    std::memcpy(map_ + (used_ - mapOffset_), data.data(), part);
    used_ += part;
    data.remove_prefix(part);
  }
  return true;
}

namespace {

// Reserves length bytes of file from position for real, so that a full disk
// shows here and never as a fault when the mapping is written, and maps the
// chunk at offset with every page made writable in one call rather than by
// a fault on the first write to each; a page the file system cannot make
// writable shows here, not as a signal in the middle of an entry. A kernel
// that does not know the call (EINVAL) takes the faults instead. nullptr
// with errno set where the file system cannot reserve, the room is short or
// the pages cannot be had.
char* ReserveAndMap(int file, std::size_t position, std::size_t offset, std::size_t length) {
  if (fallocate(file, 0, static_cast<off_t>(position), static_cast<off_t>(offset + length - position)) != 0) {
    return nullptr;
  }
  void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file, static_cast<off_t>(offset));
  if (map == MAP_FAILED) return nullptr;
  if (length >= ProtocolFile::kLargeMapChunk) madvise(map, length, MADV_HUGEPAGE);
  if (madvise(map, length, MADV_POPULATE_WRITE) != 0 && errno != EINVAL) {
    const int error = errno;
    munmap(map, length);
    errno = error;
    return nullptr;
  }
  return static_cast<char*>(map);
}

}  // namespace

void ProtocolFile::ChunkAhead::Start(int file, std::size_t offset, std::size_t length) {
  Drop();
  offset_ = offset;
  length_ = length;
  try {
    thread_ = std::thread([this, file, offset, length] { map_ = ReserveAndMap(file, offset, offset, length); });
  } catch (const std::system_error&) {
    // Without a thread the next chunk is reserved when it is reached.
  }
}

void ProtocolFile::ChunkAhead::Join() noexcept {
  if (thread_.joinable()) thread_.join();
}

char* ProtocolFile::ChunkAhead::Take(std::size_t offset) noexcept {
  Join();
  if (map_ == nullptr || offset != offset_) {
    Drop();
    return nullptr;
  }
  return std::exchange(map_, nullptr);
}

void ProtocolFile::ChunkAhead::Drop() noexcept {
  Join();
  if (map_ != nullptr) munmap(map_, length_);
  map_ = nullptr;
}

bool ProtocolFile::MapChunkAt(std::size_t position) {
  if (map_ != nullptr) munmap(map_, mapLength_);
  map_ = nullptr;
  mapOffset_ = mapLength_ = 0;
  const std::size_t offset = position / mapChunk_ * mapChunk_;
  char* map = position == offset ? ahead_.Take(offset) : nullptr;
  // Where the file system cannot reserve, or the room is short, the entries
  // are written instead.
  if (map == nullptr) map = ReserveAndMap(file_.get(), position, offset, mapChunk_);
  if (map == nullptr) return false;
  map_ = map;
  mapOffset_ = offset;
  mapLength_ = mapChunk_;
  ahead_.Start(file_.get(), offset + mapChunk_, mapChunk_);
  return true;
}

bool ProtocolFile::EndMapping() noexcept {
  if (!mapping_) return true;
  mapping_ = false;
  // Before the file is cut back: the thread may still be reserving room.
  ahead_.Drop();
  if (map_ != nullptr) munmap(map_, mapLength_);
  map_ = nullptr;
  mapOffset_ = mapLength_ = 0;
  // Written on from where the mapped text ends.
  return ftruncate(file_.get(), static_cast<off_t>(used_)) == 0 &&
         lseek(file_.get(), static_cast<off_t>(used_), SEEK_SET) == static_cast<off_t>(used_);
}

void ProtocolFile::CutOldText() {
  if (!IsOpen() || !cutPending_) return;
  cutPending_ = false;
  if (const int error = CutToNothing(file_.get(), entriesPerWrite_ == 0); error != 0) {
    throw FileException(FileError{CauseFromErrno(error), path_});
  }
}

void ProtocolFile::Flush() {
  if (!IsOpen()) return;
  CutOldText();
  if (CopyToMap(buffer_)) {
    buffer_.clear();
    entryStarts_.clear();
    entriesEnd_ = 0;
    return;
  }
  // On a terminal the protocol is only read, and a name holding an escape
  // sequence would act on the screen: its control bytes are shown as
  // "\xNN" there. What is held back of a failed write keeps its bytes.
  const std::string escaped = terminal_ ? EscapeControlBytes(buffer_, true) : std::string();
  const std::string_view text = terminal_ ? std::string_view(escaped) : std::string_view(buffer_);
  std::size_t shown = 0;
  while (shown < text.size()) {
    const ssize_t n = WriteWithoutSigpipe(file_.get(), text.data() + shown, text.size() - shown);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      const std::size_t written = terminal_ ? BytesShownWithin(buffer_, true, shown) : shown;
      // An entry that reached the file only in part is given whole.
      std::size_t first = 0;
      while (first < entryStarts_.size()) {
        const std::size_t end = first + 1 < entryStarts_.size() ? entryStarts_[first + 1] : entriesEnd_;
        if (end > written) break;
        ++first;
      }
      if (first < entryStarts_.size()) {
        unwritten_.append(buffer_, entryStarts_[first], entriesEnd_ - entryStarts_[first]);
        unwrittenEntries_ += static_cast<long long>(entryStarts_.size() - first);
      }
      buffer_.clear();
      entryStarts_.clear();
      entriesEnd_ = 0;
      // A pipe whose reader has gone ("| less", quit early): the cause's
      // text would call it an unknown error.
      if (standardOutput_ && (error == EPIPE || error == EBADF)) {
        throw FileException(FileError{CauseFromErrno(error), path_}, std::string(LoadString(ids::kOutputClosed)));
      }
      throw FileException(FileError{CauseFromErrno(error), path_});
    }
    shown += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  entryStarts_.clear();
  entriesEnd_ = 0;
}

namespace {

// Reads length bytes at offset into data; false with errno set when they
// cannot all be read.
bool ReadAt(int file, char* data, std::size_t length, off_t offset) {
  for (std::size_t done = 0; done < length;) {
    const ssize_t n = pread(file, data + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string ProtocolFile::Header(bool testRun, long long dirCount, long long fileCount) {
  return protocol::Header(testRun, dirCount, fileCount);
}

void ProtocolFile::WriteHeader(bool testRun, long long dirCount, long long fileCount) {
  Write(Header(testRun, dirCount, fileCount));
}

void ProtocolFile::PutInFront(std::string_view text) {
  if (!CanPutInFront() || text.empty()) return;
  Flush();
  const auto fail = [this] { throw FileException(FileError{CauseFromErrno(errno), path_}); };
  const off_t size = lseek(file_.get(), 0, SEEK_CUR);
  if (size < 0) fail();
  // Moved from the end down, so that nothing is overwritten before it is
  // read; a chunk at a time, so that a protocol of any size takes little
  // memory.
  constexpr std::size_t kChunk = 256 * 1024;
  std::string chunk(static_cast<std::size_t>(std::min<off_t>(size, kChunk)), '\0');
  const auto shift = static_cast<off_t>(text.size());
  for (off_t end = size; end > 0;) {
    const std::size_t length = static_cast<std::size_t>(std::min<off_t>(end, kChunk));
    const off_t from = end - static_cast<off_t>(length);
    if (!ReadAt(file_.get(), chunk.data(), length, from)) fail();
    WriteAt(std::string_view(chunk.data(), length), from + shift);
    end = from;
  }
  WriteAt(text, 0);
  if (lseek(file_.get(), size + shift, SEEK_SET) < 0) fail();
}

void ProtocolFile::WriteAt(std::string_view data, off_t offset) {
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = pwrite(file_.get(), data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileException(FileError{CauseFromErrno(errno), path_});
    }
    done += static_cast<std::size_t>(n);
  }
}

void ProtocolFile::WriteEntry(const Entry& entry) {
  if (!IsOpen()) return;
  entryStarts_.push_back(buffer_.size());
  AppendEntry(buffer_, entry);
  EntryWritten();
}

void ProtocolFile::WriteSummary(long long dirsRenamed, long long filesRenamed, long long errors) {
  Write(protocol::Summary(dirsRenamed, filesRenamed, errors));
}

void ProtocolFile::Close() {
  if (!IsOpen()) return;
  guard_.Clear();
  try {
    Flush();
  } catch (...) {
    EndMapping();
    file_.Close();
    throw;
  }
  if (!EndMapping()) {
    const int error = errno;
    file_.Close();
    throw FileException(FileError{CauseFromErrno(error), path_});
  }
  if (!file_.Close()) throw FileException(FileError{CauseFromErrno(errno), path_});
}

void ProtocolFile::Abandon() noexcept {
  // Nothing of the run before is left to be taken for this run's.
  if (IsOpen() && cutPending_) CutToNothing(file_.get(), entriesPerWrite_ == 0);
  cutPending_ = false;
  if (IsOpen()) EndMapping();
  file_.Close();
  guard_.Clear();
  buffer_.clear();
  entryStarts_.clear();
  entriesEnd_ = 0;
}

std::size_t ProtocolFile::Position() const {
  if (!IsOpen()) return kUnknownPosition;
  if (mapping_) return used_ + buffer_.size();
  const off_t at = lseek(file_.get(), 0, SEEK_CUR);
  return at < 0 ? kUnknownPosition : static_cast<std::size_t>(at) + buffer_.size();
}

namespace {

// Writes all of text to file; false with errno set when it cannot.
bool WriteAll(int file, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(file, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

namespace {

// Whether the pieces cover the text of end bytes, every byte once; whether
// they are in its order already, in inOrder.
bool CoverOnce(std::vector<ProtocolFile::Extent> pieces, std::size_t end, bool& inOrder) {
  std::erase_if(pieces, [](const ProtocolFile::Extent& piece) { return piece.length == 0; });
  inOrder =
      std::is_sorted(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  std::size_t next = 0;
  for (const ProtocolFile::Extent& piece : pieces) {
    if (piece.offset != next) return false;
    next += piece.length;
  }
  return next == end;
}

}  // namespace

bool ProtocolFile::Rearrange(std::vector<Extent> pieces) {
  const std::size_t end = Position();
  bool inOrder = false;
  // Every byte once, or the text would lose or repeat entries.
  try {
    if (end == kUnknownPosition || !CoverOnce(pieces, end, inOrder)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (inOrder) return readable_ && !standardOutput_ && buffer_.empty();
  return Rearrange(pieces.size(), [&pieces](std::size_t i) { return pieces[i]; });
}

bool ProtocolFile::Rearrange(std::size_t count, const std::function<Extent(std::size_t)>& piece) {
  const std::size_t end = Position();
  // Standard output has no folder to put a new file in; a file opened only
  // for writing cannot be read back.
  if (end == kUnknownPosition || standardOutput_ || !readable_ || !buffer_.empty()) return false;
  try {
    // The caller cut the text into the pieces: they can only fall short of
    // it, or run past it.
    std::size_t total = 0;
    bool inOrder = true;
    std::size_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const Extent p = piece(i);
      if (p.offset > end || p.length > end - p.offset) return false;
      total += p.length;
      inOrder = inOrder && (p.length == 0 || p.offset == next);
      if (p.length != 0) next = p.offset + p.length;
    }
    if (total != end) return false;
    if (inOrder) return true;

    struct stat st {};
    if (fstat(file_.get(), &st) != 0 || st.st_nlink != 1) return false;
    const std::string name(BaseName(path_));
    const FileDescriptor dir = OpenFolderOf(path_);
    struct stat named {};
    if (!dir || fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino) {
      return false;
    }
    // Readable and writable by the owner only, until the old file's
    // permissions are copied once it has its text.
    FileReplacement replacement(dir.get(), name, {}, O_RDWR, 0600);
    FileDescriptor& out = replacement.File();
    if (!out) return false;
    // Piece by piece, through one buffer: the protocol may be far larger
    // than what the run keeps in memory.
    std::string chunk;
    chunk.reserve(kCopyChunk);
    // Pieces that follow one another in the file are read as one.
    Extent pending;
    const auto copy = [&]() {
      for (std::size_t done = 0; done < pending.length;) {
        if (chunk.size() == kCopyChunk) {
          if (!WriteAll(out.get(), chunk)) return false;
          chunk.clear();
        }
        const std::size_t length = std::min(pending.length - done, kCopyChunk - chunk.size());
        const std::size_t at = chunk.size();
        chunk.resize(at + length);
        if (!ReadAt(file_.get(), chunk.data() + at, length, static_cast<off_t>(pending.offset + done))) return false;
        done += length;
      }
      return true;
    };
    for (std::size_t i = 0; i < count; ++i) {
      const Extent p = piece(i);
      if (pending.length > 0 && pending.offset + pending.length == p.offset) {
        pending.length += p.length;
        continue;
      }
      if (!copy()) return false;
      pending = p;
    }
    if (!copy()) return false;
    if (!WriteAll(out.get(), chunk)) return false;
    struct stat made {};
    if (fstat(out.get(), &made) != 0) return false;
    if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && fchown(out.get(), st.st_uid, st.st_gid) != 0) {
      // Without the privilege the file stays the caller's; its permissions
      // are the old file's all the same.
    }
    fchmod(out.get(), st.st_mode & 07777);
    if (!replacement.PutInPlace()) return false;

    EndMapping();
    file_ = std::move(out);
    guard_.Guard(file_.get(), path_);
    used_ = end;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace tallwick
