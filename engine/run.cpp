// How a run is carried out, chosen from its options in one place
// (RenameRun::ChooseMode):
//
//   run       | threads                                | records come from           | steps made by   | renamed on
//   ----------+----------------------------------------+-----------------------------+-----------------+---------------
//   test run  | one, or several on a local disk        | the walk, while it goes on  | this thread     | the prediction
//   test run  | several on a share                     | the parallel walk, whole    | this thread     | the prediction
//   real run  | one                                    | the walk, whole             | this thread     | the disk
//   real run  | several on a local disk                | the walk, whole             | several threads | the disk
//   real run  | several on a share                     | the parallel walk, whole    | several threads | the disk
//
// "Threads" are those asked for, or chosen by the start directory's file
// system (AutomaticJobs); without subdirectories a run has one. A share is
// a file system where every request is a round trip to a server
// (ListingsAreRoundTrips): only there does listing several directories at
// once pay; on a local disk the walk is as fast and keeps each name once. A
// test run takes the walk whole before it works on any record where its
// protocol goes to standard output (a header cannot be put in front of what
// a pipe has taken) or a test hook asks to see the whole scan
// (SetAfterScan), or its protocol cannot be read back (a file the user may
// only write).
//
// Whatever the row, the planner (planner.h) makes the same steps in the
// same order, and the entries go through one EntryLog (entry_log.h): the
// protocol and the tree are byte for byte those of the first row's
// counterpart with one thread.
//
// Whether a name is taken is decided on the names the scan found
// (name_prediction.h), by the test run and, where names are told apart as
// a target does or numbered, by the real run before each rename: with the
// target "windows", on a file system that ignores letter case
// (file_system.h), or with numbering. A real run for Linux with neither
// leaves it to the disk, as it always did, and keeps no names.
#include "engine/run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "engine/concurrent_scan.h"
#include "engine/dir_tree.h"
#include "engine/entry_log.h"
#include "engine/executors.h"
#include "engine/file_error.h"
#include "engine/file_system.h"
#include "engine/kept_protocols.h"
#include "engine/name_prediction.h"
#include "engine/parallel_scan.h"
#include "engine/planner.h"
#include "engine/run_paths.h"
#include "engine/targets.h"
#include "res/strings.h"

namespace tallwick {
namespace {

// How long the loop that takes outcomes and records waits for either.
constexpr std::uint32_t kWaitMs = 10;

// Tells the host how far the scan is, a few times per second however
// often it is asked to.
class ScanReports {
 public:
  explicit ScanReports(RunHost& host) : host_(host) {}
  void Tell(long long records) {
    const auto now = PumpTimer::Clock::now();
    if (now < due_) return;
    due_ = now + PumpTimer::kInterval;
    host_.Scanning(records);
  }

 private:
  RunHost& host_;
  PumpTimer::Clock::time_point due_{};
};

// The same for a walk that tells its progress through a bar.
class ScanProgress final : public ProgressBar {
 public:
  ScanProgress(RunHost& host, const DirEntries& entries) : reports_(host), entries_(entries) {}
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int) override { reports_.Tell(static_cast<long long>(entries_.records.size())); }

 private:
  ScanReports reports_;
  const DirEntries& entries_;
};

// Lets the run open more directories at once than the usual soft limit of
// descriptors allows, where the hard limit lets it.
void RaiseDescriptorLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int RefusalFor(const RunOptions& options) {
  if (options.directory.empty()) return ids::kDirectoryEmpty;
  if (!options.changeDirs && !options.changeFiles) return ids::kNothingToChange;
  return 0;
}

std::string NormalizeStartDirectory(std::string_view directory) {
  while (!directory.empty() && directory.back() == '/') directory.remove_suffix(1);
  return std::string(directory);
}

std::string ProtocolRefusal(int error, const std::string& path, std::string_view keepRefusal) {
  std::string cause;
  if (error == ProtocolFile::kNotKept) {
    cause = keepRefusal;
  } else if (error == EISDIR) {
    cause = FillIn(LoadString(ids::kIsADirectory), path, {});
  } else if (error == ProtocolFile::kNotRegularFile) {
    cause = FillIn(LoadString(ids::kNotARegularFile), path, {});
  } else if (error == ProtocolFile::kSymbolicLink) {
    cause = FillIn(LoadString(ids::kSymbolicLink), path, {});
  } else if (error == ProtocolFile::kOutputClosed) {
    cause = LoadString(ids::kOutputClosed);
  } else {
    cause = FileError{CauseFromErrno(error), path}.Message();
  }
  return FillIn(LoadString(ids::kLogFileUnusable), path, cause);
}

RenameRun::RenameRun(RunOptions options, const RuleRows& rows, RunHost& host)
    : options_(std::move(options)),
      host_(host),
      refusal_(RefusalFor(options_)),
      rules_(rows, options_.lowerCase),
      pump_(host) {
  options_.directory = NormalizeStartDirectory(options_.directory);
}

void RenameRun::RemapPaths(std::string_view oldRelative, std::string_view newRelative, std::size_t first,
                           int finalLevels) {
  RemapRecordPaths(records_, options_.directory, oldRelative, newRelative, first, finalLevels);
}

RenameRun::Mode RenameRun::ChooseMode(int jobs, bool share) const {
  const bool several = jobs > 1 && options_.subDirs;
  if (options_.testRun) {
    if (several && share) return Mode{Source::kParallelWalk, false};
    const bool whole = options_.logToStandardOutput || static_cast<bool>(afterScan_) ||
                       (protocol_.IsOpen() && !protocol_.CanPutInFront());
    return Mode{whole ? Source::kWalkWhole : Source::kWalkConcurrent, false};
  }
  if (!several) return Mode{Source::kWalkWhole, false};
  return Mode{share ? Source::kParallelWalk : Source::kWalkWhole, true};
}

// The threads of a pool ask too.
bool RenameRun::Stop() { return stop_.Ask(); }

void RenameRun::Refuse(int id, std::string_view path, std::string_view cause) {
  result_.refused = true;
  host_.Refused(FillIn(LoadString(id), path, cause));
}

bool RenameRun::OpenProtocol() {
  // A test run writes no entry before its scan is over: nothing is held
  // back in memory that a kill could lose.
  const std::size_t entriesPerWrite = options_.testRun ? 0 : ProtocolFile::kEntriesPerWrite;
  if (options_.logToStandardOutput) {
    if (const int error = protocol_.OpenStandardOutput(entriesPerWrite); error != 0) {
      result_.refused = true;
      host_.Refused(ProtocolRefusal(error, "-"));
      return false;
    }
    return true;
  }
  if (options_.logFile.empty()) return true;
  // What a test run's protocol held before is cut once its scan is under
  // way; where the scan comes first, at the header.
  const auto oldText = options_.testRun ? ProtocolFile::OldText::kCutLater : ProtocolFile::OldText::kCut;
  const int error = protocol_.Open(options_.logFile, entriesPerWrite, ProtocolFile::kLargeMapChunk, oldText);
  if (error == 0) return true;
  result_.refused = true;
  host_.Refused(ProtocolRefusal(error, options_.logFile, protocol_.KeepRefusal()));
  return false;
}

void RenameRun::Counted() {
  result_.dirCount = static_cast<long long>(records_.size());
  result_.fileCount = 0;
  for (const DirEntry& record : records_) result_.fileCount += static_cast<long long>(record.names.size());
  host_.Counted(result_.dirCount, result_.fileCount);
  // The bar counts records and the names in them, so that it moves within
  // a directory of many files too.
  pump_.SetTotal(result_.dirCount + (options_.changeFiles ? result_.fileCount : 0));
}

Entry RenameRun::ScanFailureEntry(const ScanFailure& failure) {
  ++result_.errors;
  const Entry entry(failure.path, {}, CauseOf(failure.error), failure.error, failure.path);
  host_.EntryMade(entry);
  return entry;
}

void RenameRun::ScanWhole(int jobs) {
  DirEntries entries;
  ScanProgress progress(host_, entries);
  entries.progress = &progress;
  ScanContext context;
  context.recurse = options_.subDirs;
  context.fileFound = &OnFileFound;
  context.owner = &entries;
  // Directories without files are renamed too, through records of their
  // own, wherever directories are renamed at all.
  context.emptyDirs = options_.subDirs && options_.changeDirs;
  context.scanError = &OnScanError;
  context.stopRequested = [this] {
    pump_.Tick();
    return Stop();
  };
  // Subdirectories count among the names a test run predicts, whether or
  // not the walk enters them.
  if (prediction_) {
    context.dirFound = [this](std::string_view dir, std::string_view name) { prediction_->AddDirectory(dir, name); };
  }
  ScanDirectoryParallel(startFd_.get(), options_.directory, context, jobs);
  records_ = std::move(entries.records);
  scanFailures_ = std::move(entries.failures);
}

void RenameRun::Work(const Mode& mode, int jobs) {
  EntryLog log(protocol_, host_, mode.pool, result_.errors);
  // A test run guards the protocol it writes, or the one the real run
  // will write where it writes none itself (the preview's).
  ProtocolGuard predicted;
  const bool predicting = options_.testRun && !protocol_.IsOpen() && !options_.predictedLogFile.empty();
  if (predicting) predicted.Guard(-1, options_.predictedLogFile);
  const ProtocolGuard& guard = predicting ? predicted : protocol_.Guard();

  NamePrediction* prediction = prediction_.get();
  std::unique_ptr<DirTree> tree;
  std::unique_ptr<RenameTarget> target;
  if (options_.testRun) {
    target = std::make_unique<PredictionTarget>(*prediction, options_.directory, guard);
  } else {
    if (mode.pool) RaiseDescriptorLimit();
    tree = std::make_unique<DirTree>(startFd_.get());
    // What took the place of a name after the scan, of the other kind, is
    // left alone: renamed, it would be on record as what it replaced, and
    // its undo would refuse it.
    auto disk = std::make_unique<DiskTarget>(*tree, options_.directory, guard, startFd_.get());
    if (prediction != nullptr) disk->UseNames(*prediction);
    target = std::move(disk);
  }
  std::unique_ptr<Executor> executor;
  if (mode.pool) {
    executor = std::make_unique<PoolExecutor>(jobs, static_cast<DiskTarget&>(*target));
  } else {
    executor = std::make_unique<InlineExecutor>(*target);
  }
  const bool portable = options_.target == NameTarget::kWindows;
  Planner planner(Planner::Options{options_.changeDirs, options_.changeFiles, options_.directory, portable, portable},
                  records_, rules_, *executor, log, result_, pump_, [this] { return Stop(); });

  // A protocol the real run creates after its scan, or the place it keeps
  // the one there before in: its name is taken.
  std::string createdDir;
  std::string createdName;
  if (predicting && !guard.Folder().empty()) {
    const std::string dir = guard.Folder() == "/" ? "/" : guard.Folder() + "/";
    int place = 0;
    if (access(options_.predictedLogFile.c_str(), F_OK) != 0) {
      createdName = guard.Name();
    } else if (const FileDescriptor folder = OpenFolderOf(dir + guard.Name());
               folder && !KeepOldProtocol(folder.get(), guard.Name(), options_.predictedLogFile, true, &place) &&
               place != 0) {
      createdName = KeptName(guard.Name(), place);
    }
    if (!createdName.empty()) createdDir = dir;
  }

  if (mode.source == Source::kWalkConcurrent) {
    ScanContext context;
    context.recurse = options_.subDirs;
    context.emptyDirs = options_.subDirs && options_.changeDirs;
    ConcurrentScan scan(startFd_.get(), options_.directory, context, records_, *prediction, createdDir, createdName);
    // Cutting a long protocol frees its pages, which takes milliseconds:
    // done once the scan has begun, which goes on ahead meanwhile.
    protocol_.CutOldText();
    ScanReports reports(host_);
    const auto arrived = [&](std::size_t index) {
      planner.Arrived(index);
      // The bar cycles as during a scan, which cannot know how far it is.
      if (!scan.Done()) reports.Tell(static_cast<long long>(index + 1));
    };
    bool counted = false;
    for (;;) {
      scan.Take(static_cast<std::uint32_t>(PumpTimer::kInterval / std::chrono::milliseconds(1)), arrived);
      if (scan.Done() && !counted) {
        counted = true;
        scanFailures_ = scan.Failures();
        Counted();
      }
      planner.SetAvailable(scan.Ready(), scan.Done());
      planner.Plan();
      if (planner.Stopped()) scan.Stop();
      if (scan.Done() && planner.Finished()) break;
      pump_.Tick();
    }
    // Nothing reads the records and the prediction any more. Freeing them
    // takes as long as moving the protocol down for its header, so they go
    // on a thread of their own meanwhile; where no thread is to be had,
    // they are freed here.
    try {
      release_ = std::jthread([records = std::move(records_), names = std::move(prediction_)]() mutable {
        names.reset();
        records = {};
      });
    } catch (const std::system_error&) {
    }
    // The header's counts are known only now: it goes in front of the
    // entries, with the directories that could not be listed.
    std::string front;
    if (protocol_.IsOpen()) front = ProtocolFile::Header(true, result_.dirCount, result_.fileCount);
    for (const ScanFailure& failure : scanFailures_) AppendEntry(front, ScanFailureEntry(failure));
    protocol_.PutInFront(front);
  } else {
    if (prediction) {
      prediction->AddRecords(records_);
      if (!createdName.empty()) prediction->AddCreatedFile(options_.directory, createdDir + createdName);
      // The real run's protocol, created after its scan, takes its name, as
      // does the one it kept where nothing was.
      if (!options_.testRun && protocol_.IsOpen() && !options_.logToStandardOutput) {
        prediction->AddCreatedFile(options_.directory, options_.logFile);
        if (!protocol_.KeptInNewPlace().empty()) {
          prediction->AddCreatedFile(options_.directory, protocol_.KeptInNewPlace());
        }
      }
    }
    const std::size_t entriesStart = protocol_.Position();
    planner.SetAvailable(records_.size(), true);
    for (;;) {
      planner.Plan();
      planner.CheckStop();
      if (planner.Finished()) break;
      planner.TakeOutcomes(kWaitMs);
      pump_.Tick();
    }
    // Where the protocol cannot be replaced by a new file, it keeps the
    // order the renames were made in, which undoes just as well.
    if (log.KeepsPlaces() && !log.Failed()) log.PutInRecordOrder(entriesStart);
  }
  moreUnwritten_ = log.Unwritten();
  moreUnwrittenEntries_ = log.UnwrittenEntries();
  log.RethrowFailure();
}

void RenameRun::Finish() {
  pump_.Pump();
  if (protocol_.IsOpen()) {
    protocol_.WriteSummary(result_.dirsRenamed, result_.filesRenamed, result_.errors);
    protocol_.Close();
  }
  result_.completed = !stop_.Heard();
}

RunResult RenameRun::Execute() {
  result_ = RunResult{};
  stop_.Forget();
  pump_.Reset();
  // The caller shows the refusal; an empty start directory must never
  // reach the scan, where it would stand for the root.
  if (refusal_ == 0) {
    std::string failure;
    const std::string start = options_.directory.empty() ? std::string("/") : options_.directory;
    try {
      Carry();
    } catch (const FileException& e) {
      failure = e.what();
    } catch (const std::bad_alloc&) {
      failure = FileError{cause::kGeneric, start}.Message();
    }
    result_.stopped = stop_.Heard();
    result_.unwrittenProtocol = protocol_.Unwritten() + moreUnwritten_;
    result_.unwrittenEntries = protocol_.UnwrittenEntries() + moreUnwrittenEntries_;
    moreUnwritten_.clear();
    moreUnwrittenEntries_ = 0;
    protocol_.Abandon();
    startFd_.Close();
    // The prediction refers to the records' names.
    prediction_.reset();
    records_ = {};
    if (release_.joinable()) release_.join();
    scanFailures_ = {};
    if (!failure.empty()) {
      result_.failed = true;
      host_.Failed(failure);
    }
  }
  host_.Finished(result_);
  return result_;
}

void RenameRun::Carry() {
  const std::string start = options_.directory.empty() ? std::string("/") : options_.directory;
  // Resolved once to an absolute path without links, used for the whole run:
  // the protocol must name these files from wherever it is undone, and a
  // link swapped in later must not lead the run elsewhere. Spelled as its
  // folders list it, as the protocol's folders are: on a file system that
  // ignores letter case, another spelling may not be known as the same.
  const std::string real = ListedSpelling(RealPath(start));
  if (!real.empty()) options_.directory = NormalizeStartDirectory(real);
  startFd_ = FileDescriptor(!real.empty() ? open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
  if (!startFd_) {
    const int error = errno;
    Refuse(ids::kStartDirUnusable, start,
           error == ENOTDIR ? FillIn(LoadString(ids::kNotADirectory), start, {})
                            : FileError{CauseFromErrno(error), start}.Message());
    return;
  }
  host_.ScanStarted(options_.directory);
  const int jobs = options_.jobs > 0 ? std::min(options_.jobs, kMaxJobs) : AutomaticJobs(startFd_.get());
  // A test run creates its protocol before its scan: the scan meets it
  // where it lies in the tree, as the real run after it will.
  if (options_.testRun && !OpenProtocol()) return;
  // A test run in the place of the real one, writing no protocol, is
  // refused where the real run's protocol would be.
  if (options_.testRun && !protocol_.IsOpen() && !options_.logToStandardOutput && !options_.predictedLogFile.empty()) {
    const ProtocolFile::OpenCheck check = ProtocolFile::CheckOpen(options_.predictedLogFile);
    if (check.error != 0) {
      result_.refused = true;
      host_.Refused(ProtocolRefusal(check.error, options_.predictedLogFile, check.keepRefusal));
      return;
    }
  }
  NamePolicy policy;
  policy.foldCase = options_.target == NameTarget::kWindows || IgnoresLetterCase(startFd_.get());
  policy.number = options_.onConflict == OnConflict::kNumber;
  policy.target = options_.target;
  policy.utf16Names = LimitsNamesInUtf16Units(startFd_.get());
  if (options_.testRun || policy.foldCase || policy.number) {
    const long nameMax = fpathconf(startFd_.get(), _PC_NAME_MAX);
    prediction_ = std::make_unique<NamePrediction>(options_.directory + '/',
                                                   static_cast<std::size_t>(nameMax > 0 ? nameMax : 255), policy);
  }
  const Mode mode = ChooseMode(jobs, ListingsAreRoundTrips(startFd_.get()));
  if (mode.source == Source::kWalkConcurrent) {
    Work(mode, jobs);
  } else {
    ScanWhole(mode.source == Source::kParallelWalk ? jobs : 1);
    Counted();
    if (afterScan_) afterScan_(records_);
    // The real run creates its protocol after its scan.
    if (!options_.testRun && !OpenProtocol()) return;
    if (protocol_.IsOpen()) protocol_.WriteHeader(options_.testRun, result_.dirCount, result_.fileCount);
    // Directories the scan could not list count as failures, logged alone.
    for (const ScanFailure& failure : scanFailures_) protocol_.WriteEntry(ScanFailureEntry(failure));
    // A protocol that cannot be written fails here, before any rename.
    protocol_.Flush();
    Work(mode, jobs);
  }
  Finish();
}

}  // namespace tallwick
