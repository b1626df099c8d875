#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/file_descriptor.h"
#include "common/options.h"
#include "common/rule_row.h"
#include "engine/name_prediction.h"
#include "engine/protocol.h"
#include "engine/pump_timer.h"
#include "engine/rules.h"
#include "engine/run_host.h"
#include "engine/scan.h"

namespace tallwick {

// The options of one run, taken once when it starts: the user's, and what
// only a run needs.
struct RunOptions : Options {
  // Directories worked on at once: 0 chooses by the file system of the
  // start directory (AutomaticJobs), 1 works through them one by one.
  int jobs = 0;
  bool logToStandardOutput = false;  // the protocol goes there; logFile is not used
  // A test run without a protocol of its own (logFile empty) that predicts
  // what the real run meets with its protocol here: the preview's.
  std::string predictedLogFile;
};

// The run that the user's options ask for.
inline RunOptions RunOptionsFrom(const Options& options) {
  RunOptions run;
  static_cast<Options&>(run) = options;
  return run;
}

// The number of the message that refuses a run with these options (an empty
// start directory, or nothing to change), or 0 when it may start.
int RefusalFor(const RunOptions& options);

// The start directory as the run uses it: trailing separators removed, so
// that paths below it always begin with exactly one "/". The root becomes
// the empty text.
std::string NormalizeStartDirectory(std::string_view directory);

// The message that refuses a protocol file at path which could not be
// opened for writing (error from ProtocolFile::Open, with its KeepRefusal).
std::string ProtocolRefusal(int error, const std::string& path, std::string_view keepRefusal = {});

// One rename run: scan the tree, then per directory record rename the
// changed directory levels and the changed file names, never replacing
// anything, and log every change and failure. Every rename and every
// directory it opens is reached by descriptor from the start directory,
// level by level, without following a link. How it is carried out (which
// source of records, which executor, which target) is chosen in one table,
// in run.cpp.
class RenameRun final {
 public:
  // rows are read once, here.
  RenameRun(RunOptions options, const RuleRows& rows, RunHost& host);

  RunResult Execute();

  // Called with the records between the scan and the first rename, before
  // the protocol of a real run is opened. Lets a caller see or reorder them
  // (tests try both listing orders with it) or change the tree at that
  // moment. A test run then scans whole before it works on any record.
  void SetAfterScan(std::function<void(std::vector<DirEntry>&)> hook) { afterScan_ = std::move(hook); }

  // The records, and the remapping a directory rename gives those after it,
  // for a caller that plans by hand.
  std::vector<DirEntry>& Records() { return records_; }
  void RemapPaths(std::string_view oldRelative, std::string_view newRelative, std::size_t first,
                  int finalLevels = std::numeric_limits<int>::max());

 private:
  enum class Source { kWalkWhole, kWalkConcurrent, kParallelWalk };
  struct Mode {
    Source source;
    bool pool;  // several threads carry out the steps; else this one does
  };
  // share: the start directory lies on a file system where every request
  // is a round trip (ListingsAreRoundTrips).
  Mode ChooseMode(int jobs, bool share) const;

  void Carry();
  bool Stop();
  void Refuse(int id, std::string_view path, std::string_view cause);
  bool OpenProtocol();
  // The scan counts are known: told, and the bar scaled.
  void Counted();
  void ScanWhole(int jobs);
  void Work(const Mode& mode, int jobs);
  void Finish();
  Entry ScanFailureEntry(const ScanFailure& failure);

  RunOptions options_;
  RunHost& host_;
  const int refusal_;
  CompiledRules rules_;
  PumpTimer pump_;
  RunResult result_;
  ProtocolFile protocol_;
  FileDescriptor startFd_;
  std::vector<DirEntry> records_;
  // A test run's: the names the real run would meet. A real run's where it
  // decides on names as a target does (or numbers them), before the disk.
  std::unique_ptr<NamePrediction> prediction_;
  std::vector<ScanFailure> scanFailures_;
  std::function<void(std::vector<DirEntry>&)> afterScan_;
  StopQuestion stop_{host_};
  std::string moreUnwritten_;
  long long moreUnwrittenEntries_ = 0;
  // Gives back the records and the prediction of a test run that worked
  // alongside its scan, while the header goes in front of its protocol.
  std::jthread release_;
};

}  // namespace tallwick
