#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/file_descriptor.h"
#include "engine/entry.h"
#include "engine/protocol_format.h"
#include "engine/protocol_guard.h"

namespace tallwick {

// The protocol of one run: a header with the scan counts, one entry per
// changed name (with an error line when the rename failed) and a summary.
// Lines end in CR LF; paths are written as the bytes they are, escaped only
// where they would break a line (EscapeProtocolPath). Opened for a run that
// renames, every entry goes to the file as soon as it is complete (through a
// shared mapping where the file system can reserve room), so that a process
// killed in any way leaves every rename made on record but the one in flight;
// a failed write throws FileException and leaves the entries that did not
// reach the file in Unwritten().
class ProtocolFile final {
 public:
  // What Open reports besides an errno: the path names something that is
  // not a regular file (a device, a pipe, a socket).
  static constexpr int kNotRegularFile = -1;
  // The path names a symbolic link: writing through it would overwrite
  // whatever file the link points to.
  static constexpr int kSymbolicLink = -2;
  // The file holds the protocol of a run with renames made, which cannot
  // be kept beside it (kept_protocols.h); KeepRefusal() says why.
  static constexpr int kNotKept = -3;
  // Standard output is closed, or open for reading only.
  static constexpr int kOutputClosed = -4;

  ProtocolFile() = default;
  ProtocolFile(const ProtocolFile&) = delete;
  ProtocolFile& operator=(const ProtocolFile&) = delete;
  ~ProtocolFile();

  // Creates path or truncates it; never blocks and never follows a link in
  // the last component. A protocol there that holds a rename made is kept
  // beside it first (kept_protocols.h). Returns 0, or an errno (EISDIR for
  // a directory), kNotRegularFile, kSymbolicLink or kNotKept, and then
  // stays closed. Entries are
  // written out once entriesPerWrite of them are buffered (0: only when the
  // buffer is large), so that no more renames than that are known only in
  // memory.
  // mapChunk is the room a mapped protocol reserves and maps at a time.
  // With OldText::kCutLater, what the file held stays until CutOldText or
  // the first write.
  enum class OldText { kCut, kCutLater };
  int Open(const std::string& path, std::size_t entriesPerWrite, std::size_t mapChunk = kMapChunk,
           OldText oldText = OldText::kCut);
  // Cuts what the file held before Open, where Open left it; throws
  // FileException when that fails.
  void CutOldText();
  // Writes to a copy of standard output instead, whatever it is, without
  // truncating it; on a terminal, control bytes other than the line ends
  // are shown as "\xNN". Returns 0 or an errno.
  int OpenStandardOutput(std::size_t entriesPerWrite);
  // What a run or an undo that renames passes to Open: every entry reaches
  // the file on its own, so that nothing but the kernel holds a rename's
  // record when the process is killed.
  static constexpr std::size_t kEntriesPerWrite = 1;
  // Room reserved ahead and mapped at a time for a mapped protocol; the
  // chunk filled and the next one, made ready beside it, count in the
  // memory of the process.
  static constexpr std::size_t kMapChunk = 512 * 1024;
  // What putting the text in another order reads and writes at a time.
  static constexpr std::size_t kCopyChunk = 256 * 1024;
  // A huge page's worth, aligned in the file: where the kernel maps it by
  // huge pages, writing an entry costs a fraction of what a fault and a TLB
  // miss for every 4 KiB do. For a run; an undo, which keeps only bytes
  // per entry, keeps its memory smaller with the smaller chunk.
  static constexpr std::size_t kLargeMapChunk = 2 * 1024 * 1024;
  bool IsOpen() const { return static_cast<bool>(file_); }
  // Why Open returned kNotKept.
  const std::string& KeepRefusal() const { return keepRefusal_; }
  // What Open would refuse the file at path for, found without creating,
  // cutting or moving anything: 0 or what Open returns, and with kNotKept
  // why.
  struct OpenCheck {
    int error = 0;
    std::string keepRefusal;
  };
  static OpenCheck CheckOpen(const std::string& path);
  // The path of the kept protocol that Open put where nothing was (NAME.k),
  // empty where it kept none there.
  const std::string& KeptInNewPlace() const { return keptInNewPlace_; }

  void WriteHeader(bool testRun, long long dirCount, long long fileCount);
  // The header as WriteHeader writes it.
  static std::string Header(bool testRun, long long dirCount, long long fileCount);
  // Whether PutInFront works: a file opened for reading too, written
  // without a mapping.
  bool CanPutInFront() const { return IsOpen() && readable_ && !mapping_ && !standardOutput_; }
  // Puts text before everything written so far, moving that up: for a test
  // run that writes its entries while the scan goes on and learns the
  // header's counts only at its end. Throws when the file cannot be
  // rewritten.
  void PutInFront(std::string_view text);
  void WriteEntry(const Entry& entry);
  void WriteSummary(long long dirsRenamed, long long filesRenamed, long long errors);
  // Writes out what is buffered; throws when that fails.
  void Flush();

  // Flushes and closes; throws when the data could not be written.
  void Close();
  // Closes without reporting anything, for a run that is already failing.
  void Abandon() noexcept;

  // The open protocol and the directories above it, which no rename may
  // take away; guards nothing while the protocol is closed.
  const ProtocolGuard& Guard() const { return guard_; }

  // After a failed write: the text of the entries that did not reach the
  // file, whole, and how many they are.
  const std::string& Unwritten() const { return unwritten_; }
  long long UnwrittenEntries() const { return unwrittenEntries_; }

 private:
  void Write(std::string_view text);
  void WriteAt(std::string_view data, off_t offset);
  void EntryWritten();
  // Copies data into the mapped file, reserving more room as needed;
  // false when the file cannot be mapped or grown (then it is written).
  bool CopyToMap(std::string_view data);
  // Maps the chunk of the file that holds position, reserving its room from
  // position on; false when that fails.
  bool MapChunkAt(std::size_t position);
  // Ends the mapping and drops the room reserved ahead; false when the file
  // cannot be cut back to what it holds.
  bool EndMapping() noexcept;

  // The chunk after the mapped one, reserved and made writable by a thread
  // of its own while entries fill the mapped one: those calls are most of
  // what a mapped protocol costs, and so they run beside the renames
  // instead of between two of them.
  class ChunkAhead final {
   public:
    ChunkAhead() = default;
    ChunkAhead(const ChunkAhead&) = delete;
    ChunkAhead& operator=(const ChunkAhead&) = delete;
    ~ChunkAhead() { Drop(); }
    void Start(int file, std::size_t offset, std::size_t length);
    // The chunk at offset, mapped and writable, or nullptr where none was
    // started there or it failed (then the caller tries again itself and
    // sees why).
    char* Take(std::size_t offset) noexcept;
    // Waits for the thread and unmaps what it mapped.
    void Drop() noexcept;

   private:
    void Join() noexcept;
    std::thread thread_;
    std::size_t offset_ = 0;
    std::size_t length_ = 0;
    char* map_ = nullptr;
  };

  FileDescriptor file_;
  std::string path_;
  std::string keepRefusal_;
  std::string keptInNewPlace_;
  std::string buffer_;
  std::vector<std::size_t> entryStarts_;  // where the buffered entries begin
  std::size_t entriesEnd_ = 0;            // where the last buffered entry ends
  std::size_t entriesPerWrite_ = 0;
  ProtocolGuard guard_;
  bool readable_ = false;
  bool standardOutput_ = false;
  bool terminal_ = false;  // standard output is a terminal
  std::string unwritten_;
  long long unwrittenEntries_ = 0;
  // Where every entry goes to the file at once, it is copied into a shared
  // mapping of space reserved ahead: the kernel holds it however the process
  // ends, and it costs no system call.
  bool mapping_ = false;
  bool cutPending_ = false;  // the text from before Open is still there
  char* map_ = nullptr;
  std::size_t mapOffset_ = 0;  // in the file, of map_
  std::size_t mapLength_ = 0;
  std::size_t mapChunk_ = kMapChunk;
  std::size_t used_ = 0;  // bytes of the file in use
  ChunkAhead ahead_;

 public:
  // Where the next byte written goes in the file, or kUnknownPosition where
  // that cannot be told (standard output that is no file, nothing open).
  static constexpr std::size_t kUnknownPosition = static_cast<std::size_t>(-1);
  std::size_t Position() const;

  // A stretch of the file's text.
  struct Extent {
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  // Puts the file's text in the order of pieces, which must cover all of it
  // once: a new file beside it (created exclusively, with its permissions
  // and owner as far as they can be given) gets the text and is renamed over
  // the path, and what is written from now on goes there. A process killed
  // meanwhile leaves the old file or the new one, each complete. False when
  // the file stays as it was: it cannot be read back or replaced (no new file
  // can be made in its folder, the path names another file by now, it has
  // other links), or pieces do not cover it.
  bool Rearrange(std::vector<Extent> pieces);
  // The same with the pieces handed over one by one, piece(i) for i below
  // count, so that a caller with millions of them need not make a list;
  // the caller has cut the text into them (only their total is checked).
  bool Rearrange(std::size_t count, const std::function<Extent(std::size_t)>& piece);
};

}  // namespace tallwick
