#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/file_descriptor.h"
#include "common/rule_row.h"
#include "engine/dir_chain.h"
#include "engine/name_prediction.h"
#include "engine/protocol.h"
#include "engine/pump_timer.h"
#include "engine/rules.h"
#include "engine/run_host.h"
#include "engine/scan.h"

namespace tallwick {

// The options of one run, taken once when it starts.
struct RunOptions {
  std::string directory;  // start directory
  bool subDirs = true;
  bool changeDirs = true;
  bool changeFiles = true;
  bool lowerCase = false;
  bool testRun = false;
  std::string logFile;  // empty: no protocol
  // Directories worked on at once: 0 chooses by the file system of the
  // start directory (AutomaticJobs), 1 works through them one by one.
  int jobs = 0;
  bool logToStandardOutput = false;  // the protocol goes there; logFile is not used
  // A test run without a protocol of its own (logFile empty) that predicts
  // what the real run meets with its protocol here: the preview's.
  std::string predictedLogFile;
};

// The number of the message that refuses a run with these options (an empty
// start directory, or nothing to change), or 0 when it may start.
int RefusalFor(const RunOptions& options);

// The start directory as the run uses it: trailing separators removed, so
// that paths below it always begin with exactly one "/". The root becomes
// the empty text.
std::string NormalizeStartDirectory(std::string_view directory);

// The message that refuses a protocol file at path which could not be
// opened for writing (error from ProtocolFile::Open).
std::string ProtocolRefusal(int error, const std::string& path);

// One rename run: scan the tree, then per directory record rename the
// changed directory levels and the changed file names, never replacing
// anything, and log every change and failure. Every rename and every
// directory it opens is reached by descriptor from the start directory,
// level by level, without following a link.
class RenameRun final {
 public:
  RenameRun(RunOptions options, const RuleRows& rows, RunHost& host);

  RunResult Execute();

  // Called with the records between the scan and the first rename, before
  // the protocol is opened. Lets a caller see or reorder them (tests try
  // both listing orders with it) or change the tree at that moment.
  void SetAfterScan(std::function<void(std::vector<DirEntry>&)> hook) { afterScan_ = std::move(hook); }

  // The single operations, used by Execute; each returns whether the name
  // changed and (outside a test run) the rename succeeded.
  bool RenameFile(const std::string& dir, std::string_view oldName, std::string_view newName);
  // Renames the changed levels from the top down and stops at the first
  // that fails; LastDirRename() tells where the directory is now.
  bool RenameDirPath(std::string_view startDirectory, std::string_view oldRelative, std::string_view newRelative);
  // After the directory at oldRelative got the names of newRelative, gives
  // the records from index first on that lie below it those names and marks
  // up to finalLevels of their leading levels final. Record first - 1 is the
  // one just renamed; its finalLevels still counts the levels that were
  // final before.
  void RemapPaths(std::string_view oldRelative, std::string_view newRelative, std::size_t first,
                  int finalLevels = std::numeric_limits<int>::max());

  // Where the last RenameDirPath left the directory: its relative path on
  // disk (the new names of the levels renamed, the old ones from the level
  // that failed on), and how many leading levels need no further try.
  struct DirRename {
    std::string actualRelative;
    int finalLevels = 0;
  };
  const DirRename& LastDirRename() const { return lastDirRename_; }

  std::vector<DirEntry>& Records() { return entries_.records; }

 private:
  friend class ParallelRecords;

  void ApplyRulesTo(std::string& text) const;
  // The record's path below the start directory and what the rules make of
  // its levels that are not final yet.
  void DirChange(const DirEntry& record, std::string& oldRelative, std::string& newRelative) const;
  void ProcessRecord(std::size_t index);
  // Works through the records with renames in several directories at once
  // (run_parallel.cpp), with the outcome of ProcessRecord in record order.
  void ProcessRecordsInParallel(int jobs);
  // A test run on one thread: works through the records while the scan
  // goes on in another (run_together.cpp), with the outcome of scanning
  // first.
  void ScanAndProcessTogether(ScanContext& context);
  // Gives a record the scan delivered after renames that were remapped
  // before it arrived the paths those renames gave.
  void RemapDelivered(std::size_t index);
  void Carry();
  void Fail(int error, std::string_view path, Failure& failure);
  void Log(std::string_view oldPath, std::string_view newPath, const Failure& failure);
  // In a test run: what the real run would meet renaming from to to in the
  // directory at dir (a full path); sets errorText for a refusal.
  void Predict(std::string_view dir, std::string_view from, std::string_view to, std::string_view oldPath,
               Failure& failure);
  bool Stop();
  void Refuse(int id, std::string_view path, std::string_view cause);
  bool OpenProtocol();
  // Writes the summary and closes the protocol, shows the totals.
  void Finish();
  // Fails a directory the scan could not list; gives the protocol's entry.
  Entry ScanFailureEntry(const ScanFailure& scanFailure);
  // In a test run: remembers where a record lies on disk when it may hold
  // the protocol file.
  void NoteProtocolPlace(std::size_t index);
  // A protocol opened before the scan that did not exist before: the scan
  // passes over it, as the real run's scan (which comes first) never sees it.
  void IgnoreCreatedProtocol(ScanContext& context);
  // Enters the levels of dir (a path below the start directory) into the
  // chain and opens it.
  DirChain::Opened OpenDirectory(std::string_view dir);
  std::string PathAtDepth(std::string_view dir, std::size_t depth) const;

  RunOptions options_;
  RunHost& host_;
  int refusal_;
  PumpTimer pump_;
  // Tells the host how far the scan is, a few times per second.
  class ScanProgress final : public ProgressBar {
   public:
    ScanProgress(RunHost& host, const DirEntries& entries) : host_(host), entries_(entries) {}
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {
      const auto now = PumpTimer::Clock::now();
      if (now < due_) return;
      due_ = now + PumpTimer::kInterval;
      host_.Scanning(static_cast<long long>(entries_.records.size()));
    }

   private:
    RunHost& host_;
    const DirEntries& entries_;
    PumpTimer::Clock::time_point due_{};
  } scanProgress_{host_, entries_};
  DirEntries entries_;
  ProtocolFile protocol_;
  RunResult result_;
  FileDescriptor startFd_;
  std::unique_ptr<DirChain> chain_;
  // The table as it was when the run started.
  std::optional<CompiledRules> rules_;
  // The directory of the file pass while it runs, as the chain opened it.
  std::string openDirPath_;
  DirChain::Opened openDir_;
  // In a test run, where the directories of the records that may hold the
  // protocol file really are (no directory was renamed), by record.
  std::unordered_map<std::size_t, std::string> scanPaths_;
  std::string diskDir_;  // the one of the record in progress
  // The paths and names of the file rename in progress.
  std::string oldPath_;
  std::string newPath_;
  std::string oldName_;
  std::string newName_;
  DirRename lastDirRename_;
  std::function<void(std::vector<DirEntry>&)> afterScan_;
  bool stopped_ = false;
  // Entries of renames made that were never handed to the protocol because
  // it failed first, in record order.
  std::string moreUnwritten_;
  long long moreUnwrittenEntries_ = 0;
  // Only in a test run: the names the real run would meet.
  std::unique_ptr<NamePrediction> prediction_;
  // While records are worked on during the scan: the renames whose
  // remapping has not met the end of their subtree yet, in order.
  struct PathRemap {
    std::vector<std::string> oldLevels;
    std::vector<std::string> newLevels;
    std::size_t unchanged = 0;
    int finalLevels = 0;
  };
  bool together_ = false;
  std::vector<PathRemap> activeRemaps_;
};

}  // namespace tallwick
