#pragma once

// The undo of a run, from its protocol. What it promises, kept here:
//
// - Nothing is touched before the whole protocol is read once: a line the
//   format does not know, a relative path, a NUL, a "." or ".." level, a
//   test run's protocol or an undo protocol that would truncate a file to
//   be renamed back refuse the undo. The folder all renames lie below is
//   named before anything happens, and nothing outside it is renamed: the
//   entries are read again from the file that was read, wherever its name
//   went since, and an entry changed since leads nowhere else.
// - Every change the protocol shows as made is renamed back, newest first
//   within each directory, through the same descriptor tree, no-replace
//   renames and protocol guard as a run, a directory entry only on a
//   directory and a file entry only on something else; a directory path of
//   which only the upper levels were renamed has those renamed back. A
//   failure is counted and logged, and the rest goes on.
// - With several threads, one directory is one unit: a directory's own
//   rename is undone only after every later entry below it, and before
//   every earlier one. The undo's protocol, put in the order of one thread
//   at the end, and the tree it leaves are those of one thread.
// - Its protocol is an ordinary protocol, each rename on record before its
//   thread renames again, so that the undo of an undo, even of one that was
//   killed, restores what is on record.
// - It reads the protocol it undoes from the end, entry by entry, keeping
//   8 bytes per entry to undo, however long the paths, and plans a bounded
//   number of steps ahead of the renames, however slow they are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/file_descriptor.h"
#include "engine/protocol.h"
#include "engine/protocol_reader.h"
#include "engine/run.h"

namespace tallwick {

// What undoing a run works from.
struct UndoOptions {
  std::string protocolFile;  // the protocol of the run to undo
  bool testRun = false;      // only report what would be renamed back
  std::string logFile;       // the protocol of the undo; empty: none
  // Directories worked on at once: 0 chooses by the file system where the
  // renames lie, 1 works through them one by one.
  int jobs = 0;
  bool logToStandardOutput = false;  // the protocol on standard output instead of logFile
};

class UndoRun final {
 public:
  UndoRun(UndoOptions options, RunHost& host);
  UndoRun(const UndoRun&) = delete;
  UndoRun& operator=(const UndoRun&) = delete;
  ~UndoRun();

  // Reads the protocol. Returns the message that refuses the undo, or
  // nothing when it may go on. Execute reads it itself when needed.
  std::optional<std::string> Load();
  // How many entries of a loaded protocol will be renamed back.
  long long PendingRenames() const { return pendingDirs_ + pendingFiles_; }
  // Where a loaded protocol's renames lie: the deepest directory all of
  // them share (empty when there are none).
  std::string Folder() const;
  // Whether the loaded protocol ends without its summary, so that renames
  // after its last complete entry may be missing from it.
  bool CutShort() const { return loaded_ && !refusal_ && cutShort_; }

  // Touches nothing and calls Refused when the protocol cannot be undone
  // or the undo's protocol cannot be written.
  RunResult Execute();

 private:
  struct Pending;
  class Steps;

  std::optional<std::string> Prepare();
  void Carry();
  void Refuse(std::string message);
  bool OpenProtocol();
  // Puts the undo's protocol in place of the one it undoes, or keeps that
  // one and hands the undo's entries back as unwritten.
  void FinishReplacement(bool complete);
  // Renames the undo's protocol over the one it undoes, that one kept
  // beside it; false with errno set when it stays as it was.
  bool PutInPlaceOfUndone();

  UndoOptions options_;
  RunHost& host_;
  bool loaded_ = false;
  std::optional<std::string> refusal_;  // of Load
  bool cutShort_ = false;
  long long pendingDirs_ = 0;
  long long pendingFiles_ = 0;
  // The entries to undo, by their offsets in the protocol, in its order;
  // those of which only the upper levels are renamed back, by their index.
  std::vector<std::uint64_t> offsets_;
  std::unordered_map<std::size_t, std::size_t> partial_;
  // The directory every rename lies below: the levels all paths share.
  std::vector<std::string> rootFields_;
  std::size_t rootLevels_ = 0;
  bool haveRoot_ = false;
  // The protocol as it was read: the entries are read again from it, even
  // where another file has taken its name since.
  FileDescriptor loadedFile_;

  ProtocolFile protocol_;
  RunResult result_;
  // When the undo's protocol is to replace the protocol it undoes: the file
  // to replace and the one written meanwhile beside it.
  std::string replacedLog_;
  std::string temporaryLog_;
  std::size_t entriesStart_ = 0;  // in the undo's protocol
  std::size_t entriesEnd_ = 0;
};

}  // namespace tallwick
