#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_descriptor.h"
#include "engine/dir_chain.h"
#include "engine/protocol.h"
#include "engine/protocol_reader.h"
#include "engine/run.h"

namespace tallwick {

// What undoing a run works from.
struct UndoOptions {
  std::string protocolFile;  // the protocol of the run to undo
  bool testRun = false;      // only report what would be renamed back
  std::string logFile;       // the protocol of the undo; empty: none
};

// Undoes a run from its protocol: every change the protocol shows as made
// is renamed back, newest first, through the same no-replace renames as a
// run. A failure is counted and logged, and the undo goes on. Its own
// protocol is an ordinary protocol, so an undo can be undone in turn.
class UndoRun final {
 public:
  UndoRun(UndoOptions options, RunHost& host);
  UndoRun(const UndoRun&) = delete;
  UndoRun& operator=(const UndoRun&) = delete;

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
  bool CutShort() const { return loaded_ && !refusal_ && document_.cutShort(); }

  // Touches nothing and calls RunRefused when the protocol cannot be
  // undone or the undo's protocol cannot be written.
  RunResult Execute();

 private:
  // How much of an entry is renamed back: the path levels before upTo.
  struct Plan {
    bool undo = false;
    std::size_t upTo = 0;
  };
  Plan PlanFor(std::size_t index);
  void Carry();
  std::optional<std::string> CheckLogFile() const;
  std::optional<std::string> Prepare();
  void UndoFile(const ProtocolEntry& entry);
  void UndoDirectory(const ProtocolEntry& entry, std::size_t upTo);
  // The descriptor of the directory given by newFields_[0, end), or -1 with
  // error set.
  int OpenDirectory(std::size_t end, int& error);
  // Keeps the chain of open directories right after the path level level
  // was renamed from the name from to the name to.
  void NoteRenamed(std::size_t level, std::string_view from, std::string_view to);
  // 0 when name in dirFd may be renamed back as the entry of a directory
  // (or of a file), else the errno or reason that fails it.
  int CheckKind(int dirFd, std::string_view name, bool directory) const;
  void Fail(int error, std::string_view path, Failure& failure);
  void Refuse(std::string message);
  bool OpenProtocol();
  // Puts the undo's protocol in place of the one it undoes, or keeps that
  // one and hands the undo's entries back as unwritten.
  void FinishReplacement(bool complete);
  void Log(std::string_view oldPath, std::string_view newPath, const Failure& failure);

  UndoOptions options_;
  RunHost& host_;
  ProtocolDocument document_;
  bool loaded_ = false;
  std::optional<std::string> refusal_;  // of Load
  long long pendingDirs_ = 0;
  long long pendingFiles_ = 0;
  // The directory every rename lies below: the levels all paths share.
  std::vector<std::string_view> rootFields_;
  std::size_t rootLevels_ = 0;
  bool haveRoot_ = false;

  ProtocolFile protocol_;
  RunResult result_;
  FileDescriptor root_;              // "/"
  std::unique_ptr<DirChain> chain_;  // the directories below it
  // When the undo's protocol is to replace the protocol it undoes: the file
  // to replace and the one written meanwhile beside it, and the entries
  // written there, which are all that is left of them should the undo end
  // early and the protocol it undoes stay.
  std::string replacedLog_;
  std::string temporaryLog_;
  std::string replacingEntries_;
  long long replacingCount_ = 0;
  std::vector<std::string_view> oldFields_;
  std::vector<std::string_view> newFields_;
};

}  // namespace tallwick
