#include "engine/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>

#include "common/text.h"
#include "engine/file_error.h"
#include "engine/parallel_scan.h"
#include "engine/rename_op.h"
#include "engine/rules.h"
#include "engine/run_paths.h"
#include "res/strings.h"

namespace tallwick {

int RefusalFor(const RunOptions& options) {
  if (options.directory.empty()) return ids::kDirectoryEmpty;
  if (!options.changeDirs && !options.changeFiles) return ids::kNothingToChange;
  return 0;
}

std::string NormalizeStartDirectory(std::string_view directory) {
  while (!directory.empty() && directory.back() == '/') directory.remove_suffix(1);
  return std::string(directory);
}

std::string ProtocolRefusal(int error, const std::string& path) {
  std::string cause;
  if (error == EISDIR) {
    cause = FillIn(LoadString(ids::kIsADirectory), path, {});
  } else if (error == ProtocolFile::kNotRegularFile) {
    cause = FillIn(LoadString(ids::kNotARegularFile), path, {});
  } else if (error == ProtocolFile::kSymbolicLink) {
    cause = FillIn(LoadString(ids::kSymbolicLink), path, {});
  } else {
    cause = FileError{CauseFromErrno(error), path}.Message();
  }
  return FillIn(LoadString(ids::kLogFileUnusable), path, cause);
}

RenameRun::RenameRun(RunOptions options, const RuleRows& rows, RunHost& host)
    : options_(std::move(options)),
      host_(host),
      refusal_(RefusalFor(options_)),
      pump_(host),
      rules_(std::in_place, rows, options_.lowerCase) {
  options_.directory = NormalizeStartDirectory(options_.directory);
}

void RenameRun::ApplyRulesTo(std::string& text) const { rules_->Apply(text); }

void RenameRun::Fail(int error, std::string_view path, Failure& failure) {
  ++result_.errors;
  failure = Failure{error, std::string(path)};
}

void RenameRun::Log(std::string_view oldPath, std::string_view newPath, const Failure& failure) {
  const Entry entry{oldPath, newPath, CauseOf(failure.error), failure.error, failure.path};
  protocol_.WriteEntry(entry);
  host_.EntryMade(entry);
}

void RenameRun::Predict(std::string_view dir, std::string_view from, std::string_view to, std::string_view oldPath,
                        Failure& failure) {
  if (!prediction_ || failure.Failed()) return;
  const std::string_view relative = dir.substr(std::min(dir.size(), options_.directory.size()));
  if (const int error = prediction_->Rename(prediction_->Find(relative), from, to); error != 0) {
    Fail(error, oldPath, failure);
  }
}

bool RenameRun::Stop() {
  if (!stopped_ && host_.StopRequested()) stopped_ = true;
  return stopped_;
}

void RenameRun::Refuse(int id, std::string_view path, std::string_view cause) {
  result_.refused = true;
  host_.Refused(FillIn(LoadString(id), path, cause));
}

DirChain::Opened RenameRun::OpenDirectory(std::string_view dir) {
  std::string_view rest = TrimSlashes(dir.substr(std::min(dir.size(), options_.directory.size())));
  std::size_t depth = 0;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    chain_->Enter(depth++, rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return chain_->Open(depth);
}

std::string RenameRun::PathAtDepth(std::string_view dir, std::size_t depth) const {
  std::size_t end = options_.directory.size();
  for (std::size_t level = 0; level < depth && end != std::string_view::npos; ++level) {
    end = dir.find('/', end + 1);
  }
  return std::string(dir.substr(0, end));
}

bool RenameRun::RenameFile(const std::string& dir, std::string_view oldName, std::string_view newName) {
  if (oldName == newName) return false;
  // Kept from file to file: no allocation per file once they are long enough.
  std::string& oldPath = oldPath_;
  std::string& newPath = newPath_;
  oldPath.assign(dir).append(oldName);
  newPath.assign(dir).append(newName);
  Failure failure;
  if (IsUnsafeName(newName)) {
    Fail(reason::kUnsafeName, oldPath, failure);
  } else if (!options_.testRun || protocol_.MayBeThisFile(oldName)) {
    // A test run renames no directory: the file is still where the scan
    // found it.
    const std::string& where = options_.testRun ? diskDir_ : dir;
    if (openDirPath_ != where) {
      openDir_ = OpenDirectory(where);
      openDirPath_ = where;
    }
    if (openDir_.fd < 0) {
      // A level that is no longer a directory (a link put in its place, say).
      if (!options_.testRun) Fail(openDir_.error, PathAtDepth(where, openDir_.depth), failure);
    } else if (protocol_.IsThisFile(openDir_.fd, oldName)) {
      // The protocol is open for this run; under a new name it would vanish
      // from where the user looks for it.
      Fail(reason::kProtocolFile, oldPath, failure);
    } else if (!options_.testRun) {
      std::string stranded;
      oldName_.assign(oldName);
      newName_.assign(newName);
      if (const int error = RenameNoReplace(openDir_.fd, oldName_, newName_, &stranded); error != 0) {
        if (!stranded.empty()) {
          // A case change left under its temporary name: on record there,
          // as a rename made and one that failed, so the undo finds it.
          Log(oldPath, dir + stranded, {});
          Fail(error, dir + stranded, failure);
          Log(dir + stranded, newPath, failure);
          return false;
        }
        Fail(error, oldPath, failure);
      }
    }
  }
  if (options_.testRun) Predict(dir, oldName, newName, oldPath, failure);
  // Counted before the entry is written: a protocol that fails on it must
  // not hide the rename from the totals.
  if (!failure.Failed()) ++result_.filesRenamed;
  Log(oldPath, newPath, failure);
  return !failure.Failed();
}

bool RenameRun::RenameDirPath(std::string_view startDirectory, std::string_view oldRelative,
                              std::string_view newRelative) {
  const std::vector<std::string_view> oldLevels = SplitRelative(oldRelative);
  const std::vector<std::string_view> newLevels = SplitRelative(newRelative);
  lastDirRename_ = DirRename{std::string(oldRelative), static_cast<int>(oldLevels.size())};
  if (oldRelative == newRelative || oldLevels.size() != newLevels.size()) return false;
  const std::string start(NormalizeStartDirectory(startDirectory));
  std::string actual;  // the levels as they are on disk now, each after a "/"
  Failure failure;
  std::size_t failed = oldLevels.size();
  std::string stranded;  // the temporary name of a case change that could go neither on nor back
  for (std::size_t i = 0; i < oldLevels.size(); ++i) {
    const std::string oldLevel(oldLevels[i]);
    const std::string_view newLevel = newLevels[i];
    if (oldLevel != newLevel) {
      const std::string oldPath = start + actual + '/' + oldLevel;
      if (IsUnsafeName(newLevel)) {
        Fail(reason::kUnsafeName, oldPath, failure);
        failed = i;
        break;
      }
      // The level tried is named even when a level above it could not be
      // opened: the undo takes the levels renamed before it from there.
      const DirChain::Opened parent = options_.testRun ? DirChain::Opened{AT_FDCWD} : chain_->Open(i);
      if (!options_.testRun && parent.fd < 0) {
        Fail(parent.error, oldPath, failure);
        failed = i;
        break;
      }
      // Renamed, a directory that holds the protocol would take it away from
      // where the user named it; a test run predicts that from the path.
      if (protocol_.HoldsThisFile(parent.fd, options_.testRun ? std::string_view(oldPath) : oldLevel)) {
        Fail(reason::kProtocolFile, oldPath, failure);
        failed = i;
        break;
      }
      if (!options_.testRun) {
        if (const int error = RenameNoReplace(parent.fd, oldLevel, std::string(newLevel), &stranded); error != 0) {
          if (!stranded.empty()) {
            chain_->Enter(i, oldLevel);
            chain_->Renamed(i, stranded);
          }
          Fail(error, stranded.empty() ? oldPath : start + actual + '/' + stranded, failure);
          failed = i;
          break;
        }
        chain_->Enter(i, oldLevel);
        chain_->Renamed(i, newLevel);
      } else {
        Predict(start + actual + '/', oldLevel, newLevel, oldPath, failure);
        if (failure.Failed()) {
          failed = i;
          break;
        }
      }
    } else if (!options_.testRun) {
      chain_->Enter(i, oldLevel);
    }
    actual.append("/").append(newLevel);
  }
  for (std::size_t i = failed; i < oldLevels.size(); ++i) {
    actual.append("/").append(i == failed && !stranded.empty() ? std::string_view(stranded) : oldLevels[i]);
  }
  actual.push_back('/');
  // The level that failed is not tried again in this run, nor those above.
  lastDirRename_ = DirRename{std::move(actual), static_cast<int>(std::min(failed + 1, oldLevels.size()))};
  if (!failure.Failed()) ++result_.dirsRenamed;
  if (!stranded.empty()) {
    // A case change left under its temporary name: on record there, as a
    // change made and one that failed, so that the undo finds it.
    Log(start + std::string(oldRelative), start + lastDirRename_.actualRelative, {});
    Log(start + lastDirRename_.actualRelative, start + std::string(newRelative), failure);
    return false;
  }
  Log(start + std::string(oldRelative), start + std::string(newRelative), failure);
  return !failure.Failed();
}

namespace {

// Gives the records from index first on that lie below the directory at
// oldLevels the names of newLevels, up to the first record that does not
// (the scan lists every directory's subtree in one stretch, so none after
// it does either). Returns false when it met such a record.
template <typename Level>
bool RemapRecords(std::vector<DirEntry>& records, std::string_view start, const std::vector<Level>& oldLevels,
                  const std::vector<Level>& newLevels, std::size_t unchanged, int finalLevels, std::size_t first) {
  std::string path;
  for (std::size_t i = first; i < records.size(); ++i) {
    DirEntry& record = records[i];
    const std::string_view relative = TrimSlashes(std::string_view(record.path).substr(start.size()));
    std::size_t shared = 0;
    std::size_t restStart = 0;  // where the levels after the shared ones begin in relative
    while (shared < oldLevels.size()) {
      const std::string_view level = oldLevels[shared];
      if (relative.substr(restStart, level.size()) != level ||
          (restStart + level.size() < relative.size() && relative[restStart + level.size()] != '/')) {
        break;
      }
      ++shared;
      restStart = std::min(relative.size(), restStart + level.size() + 1);
    }
    if (shared <= unchanged) return false;
    path.assign(start);
    for (std::size_t n = 0; n < shared; ++n) path.append("/").append(newLevels[n]);
    path.push_back('/');
    if (restStart < relative.size()) path.append(relative.substr(restStart)).push_back('/');
    record.path = path;
    const int final = static_cast<int>(std::min(shared, static_cast<std::size_t>(std::max(0, finalLevels))));
    record.finalLevels = std::max(record.finalLevels, final);
  }
  return true;
}

}  // namespace

void RenameRun::RemapPaths(std::string_view oldRelative, std::string_view newRelative, std::size_t first,
                           int finalLevels) {
  const std::vector<std::string_view> oldLevels = SplitLevels(TrimSlashes(oldRelative));
  const std::vector<std::string_view> newLevels = SplitLevels(TrimSlashes(newRelative));
  if (oldLevels.size() != newLevels.size() || first == 0 || first > Records().size()) return;
  // Levels of the renamed record that were final before its rename did not
  // change: the first record that shares no more than those ends the
  // records below the first level that did change.
  const std::size_t unchanged = static_cast<std::size_t>(std::max(0, Records()[first - 1].finalLevels));
  if (RemapRecords(Records(), options_.directory, oldLevels, newLevels, unchanged, finalLevels, first) && together_) {
    // Records the scan has yet to deliver may lie below it too.
    PathRemap remap{{oldLevels.begin(), oldLevels.end()}, {newLevels.begin(), newLevels.end()}, unchanged, finalLevels};
    activeRemaps_.push_back(std::move(remap));
  }
}

void RenameRun::RemapDelivered(std::size_t index) {
  std::erase_if(activeRemaps_, [&](const PathRemap& remap) {
    return !RemapRecords(Records(), options_.directory, remap.oldLevels, remap.newLevels, remap.unchanged,
                         remap.finalLevels, index);
  });
}

void RenameRun::DirChange(const DirEntry& record, std::string& oldRelative, std::string& newRelative) const {
  oldRelative = record.path.substr(options_.directory.size());
  // Levels that already carry their final names are kept as they are; the
  // rules act on the rest, each level alone, since no rule holds a "/".
  std::size_t keep = 0;
  for (int level = 0; level < record.finalLevels && keep != std::string::npos; ++level) {
    keep = oldRelative.find('/', keep + 1);
  }
  newRelative = oldRelative;
  if (keep != std::string::npos) {
    std::string rest = oldRelative.substr(keep);
    ApplyRulesTo(rest);
    newRelative.replace(keep, std::string::npos, rest);
  }
}

void RenameRun::ProcessRecord(std::size_t index) {
  DirEntry& record = Records()[index];
  const std::string& start = options_.directory;
  std::string current = record.path;
  if (options_.testRun) {
    const auto found = scanPaths_.find(index);
    diskDir_ = found != scanPaths_.end() ? found->second : std::string();
  }
  if (options_.changeDirs) {
    std::string oldRelative;
    std::string newRelative;
    DirChange(record, oldRelative, newRelative);
    if (newRelative != oldRelative) {
      if (Stop()) return;
      RenameDirPath(start, oldRelative, newRelative);
      // What was renamed stays renamed, even when a lower level failed: the
      // records below see the names the directories really have now.
      current = start + lastDirRename_.actualRelative;
      RemapPaths(oldRelative, lastDirRename_.actualRelative, index + 1, lastDirRename_.finalLevels);
      record.finalLevels = lastDirRename_.finalLevels;
    }
  }
  if (options_.changeFiles) {
    const std::size_t count = record.names.size();
    std::string newName;
    for (std::size_t n = 0; n < count; ++n) {
      pump_.Advance();
      newName = record.names[n];
      ApplyRulesTo(newName);
      if (newName == record.names[n]) continue;
      if (Stop()) break;
      RenameFile(current, record.names[n], newName);
    }
    // The next record may rename directories, after which a path no longer
    // names the directory held open.
    openDirPath_.clear();
  }
}

bool RenameRun::OpenProtocol() {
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
  const int error = protocol_.Open(options_.logFile, entriesPerWrite, ProtocolFile::kLargeMapChunk);
  if (error == 0) return true;
  result_.refused = true;
  host_.Refused(ProtocolRefusal(error, options_.logFile));
  return false;
}

void RenameRun::NoteProtocolPlace(std::size_t index) {
  const DirEntry& record = Records()[index];
  if (std::ranges::any_of(record.names, [this](std::string_view name) { return protocol_.MayBeThisFile(name); })) {
    scanPaths_.emplace(index, record.path);
  }
}

Entry RenameRun::ScanFailureEntry(const ScanFailure& scanFailure) {
  ++result_.errors;
  const Entry entry{scanFailure.path, {}, CauseOf(scanFailure.error), scanFailure.error, scanFailure.path};
  host_.EntryMade(entry);
  return entry;
}

void RenameRun::IgnoreCreatedProtocol(ScanContext& context) {
  if (!protocol_.CreatedByOpen()) return;
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(FolderOf(options_.logFile).c_str(), nullptr),
                                                         &std::free);
  if (!real) return;
  context.ignoredDir = real.get();
  if (context.ignoredDir.back() != '/') context.ignoredDir.push_back('/');
  context.ignoredName = BaseName(options_.logFile);
}

void RenameRun::Finish() {
  pump_.Pump();
  if (protocol_.IsOpen()) {
    protocol_.WriteSummary(result_.dirsRenamed, result_.filesRenamed, result_.errors);
    protocol_.Close();
  }
  result_.completed = !stopped_;
}

RunResult RenameRun::Execute() {
  result_ = RunResult{};
  stopped_ = false;
  pump_.Reset();
  // The caller shows the refusal; an empty start directory must never
  // reach the scan, where it would stand for the root.
  if (refusal_ == 0) Carry();
  host_.Finished(result_);
  return result_;
}

void RenameRun::Carry() {
  std::string start = options_.directory.empty() ? std::string("/") : options_.directory;
  // Resolved once to an absolute path without links, used for the whole run:
  // the protocol must name these files from wherever it is undone, and a
  // link swapped in later must not lead the run elsewhere.
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(start.c_str(), nullptr), &std::free);
  if (real) options_.directory = NormalizeStartDirectory(real.get());
  startFd_ = FileDescriptor(real ? open(real.get(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
  if (!startFd_) {
    const int error = errno;
    Refuse(ids::kStartDirUnusable, start,
           error == ENOTDIR ? FillIn(LoadString(ids::kNotADirectory), start, {})
                            : FileError{CauseFromErrno(error), start}.Message());
    return;
  }
  chain_ = std::make_unique<DirChain>(startFd_.get());
  entries_ = DirEntries{};
  entries_.progress = &scanProgress_;
  host_.ScanStarted();
  std::string failure;
  bool failed = false;
  const int jobs = options_.jobs > 0 ? std::min(options_.jobs, kMaxJobs) : AutomaticJobs(startFd_.get());
  // A test run that scans on one thread works through the records while
  // the scan goes on: the scan waits on the disk, the rest on the processor.
  // Its protocol then gets the header last, in front of the entries.
  together_ = options_.testRun && (jobs <= 1 || !options_.subDirs) && !afterScan_ && !options_.logToStandardOutput;
  activeRemaps_.clear();
  try {
    // Directories without files are renamed too, through records of their
    // own, wherever directories are renamed at all.
    ScanContext context;
    context.recurse = options_.subDirs;
    context.fileFound = &OnFileFound;
    context.owner = &entries_;
    context.emptyDirs = options_.subDirs && options_.changeDirs;
    context.scanError = &OnScanError;
    context.stopRequested = [this] {
      pump_.Tick();
      return Stop();
    };
    bool protocolOpened = false;
    if (together_) {
      protocolOpened = OpenProtocol();
      if (protocolOpened && protocol_.IsOpen()) {
        IgnoreCreatedProtocol(context);
        together_ = protocol_.CanPutInFront();
      }
    }
    if (options_.testRun) {
      const long nameMax = fpathconf(startFd_.get(), _PC_NAME_MAX);
      prediction_ = std::make_unique<NamePrediction>(options_.directory + '/',
                                                     static_cast<std::size_t>(nameMax > 0 ? nameMax : 255));
      if (!together_) {
        context.dirFound = [this](std::string_view dir, std::string_view name) {
          prediction_->AddDirectory(dir, name);
        };
      }
    }
    if (result_.refused) {
      // The protocol could not be opened; nothing was scanned.
    } else if (together_) {
      ScanAndProcessTogether(context);
    } else {
      ScanDirectoryParallel(startFd_.get(), options_.directory, context, jobs);
      result_.dirCount = static_cast<long long>(Records().size());
      for (const DirEntry& record : Records()) result_.fileCount += static_cast<long long>(record.names.size());
      host_.Counted(result_.dirCount, result_.fileCount);
      if (afterScan_) afterScan_(Records());
      if (prediction_) prediction_->AddRecords(Records());
      if (protocolOpened || OpenProtocol()) {
        // The real run creates its protocol before the first rename.
        if (prediction_ && protocol_.IsOpen() && !options_.logToStandardOutput) {
          prediction_->AddCreatedFile(options_.directory, options_.logFile);
        }
        if (options_.testRun && protocol_.IsOpen()) {
          for (std::size_t index = 0; index < Records().size(); ++index) NoteProtocolPlace(index);
        }
        if (protocol_.IsOpen()) protocol_.WriteHeader(options_.testRun, result_.dirCount, result_.fileCount);
        // Directories the scan could not list count as failures, logged alone.
        for (const ScanFailure& scanFailure : entries_.failures) {
          protocol_.WriteEntry(ScanFailureEntry(scanFailure));
        }
        // A protocol that cannot be written fails here, before any rename.
        protocol_.Flush();
        // The bar counts records and the names in them, so that it moves
        // within a directory of many files too.
        pump_.SetTotal(result_.dirCount + (options_.changeFiles ? result_.fileCount : 0));
        if (!options_.testRun && jobs > 1) {
          ProcessRecordsInParallel(jobs);
        } else {
          for (std::size_t index = 0; index < Records().size() && !Stop(); ++index) {
            ProcessRecord(index);
            pump_.Advance();
          }
        }
        Finish();
      }
    }
  } catch (const FileException& e) {
    failure = e.what();
    failed = true;
  } catch (const std::bad_alloc&) {
    failure = FileError{cause::kGeneric, start}.Message();
    failed = true;
  }
  result_.stopped = stopped_;
  result_.unwrittenProtocol = protocol_.Unwritten() + moreUnwritten_;
  result_.unwrittenEntries = protocol_.UnwrittenEntries() + moreUnwrittenEntries_;
  moreUnwritten_.clear();
  moreUnwrittenEntries_ = 0;
  protocol_.Abandon();
  openDirPath_.clear();
  openDir_ = DirChain::Opened{};
  chain_.reset();
  startFd_.Close();
  // The prediction refers to the records' names.
  prediction_.reset();
  entries_ = DirEntries{};
  scanPaths_.clear();
  activeRemaps_.clear();
  if (failed) {
    result_.failed = true;
    host_.Failed(failure);
  }
}

}  // namespace tallwick
