#include "engine/undo_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <unordered_set>

#include "common/replace_file.h"
#include "common/text.h"
#include "engine/dir_tree.h"
#include "engine/entry_log.h"
#include "engine/executors.h"
#include "engine/file_error.h"
#include "engine/file_system.h"
#include "engine/kept_protocols.h"
#include "engine/parallel_scan.h"
#include "engine/pump_timer.h"
#include "engine/rename_op.h"
#include "engine/run_paths.h"
#include "engine/targets.h"
#include "res/strings.h"

namespace tallwick {
namespace {

// The fields before end, joined by "/".
template <typename Field>
std::string Join(const std::vector<Field>& fields, std::size_t end) {
  std::string path;
  for (std::size_t i = 0; i < end; ++i) {
    if (i > 0) path.push_back('/');
    path.append(fields[i]);
  }
  return path;
}

std::size_t CommonPrefix(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                         std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// Whether path could have been written by a run: absolute, and its levels
// (up to the first levels of them; a directory's final "/" ends none) real
// names, neither empty nor "." or "..", without a NUL byte.
bool IsRunPath(std::string_view path, std::size_t levels) {
  if (!path.starts_with('/')) return false;
  std::string_view rest = path.substr(1);
  for (std::size_t level = 1; level < levels && !rest.empty(); ++level) {
    const std::size_t slash = rest.find('/');
    if (IsUnsafeName(rest.substr(0, slash))) return false;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return true;
}

// IsRunPath for every level of path, with the levels of checked, a
// directory path found so before, taken as checked: the files of one
// directory follow one another. A path found so leaves its directory there.
bool IsRunPathAfter(std::string_view path, std::string& checked) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.substr(0, slash + 1) == checked) {
    const std::string_view name = path.substr(slash + 1);
    return name.empty() || !IsUnsafeName(name);
  }
  if (!IsRunPath(path, std::string_view::npos)) return false;
  checked.assign(path.substr(0, slash + 1));
  return true;
}

// The text id with the path for "%1", the cause for "%2" and the number,
// if any, for "%d".
std::string Text(int id, std::string_view path, long long number = 0, std::string_view cause = {}) {
  return FillIn(LoadString(id), path, cause, number);
}

// Whether both paths name one file, links followed.
bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && S_ISREG(first.st_mode) &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Creates a new empty file in the folder of path (absolute), for a file
// that is to take path's place; its path, or nothing with errno set.
std::string CreateTemporaryBeside(const std::string& path) {
  const std::string folder = FolderOf(path);
  const FileDescriptor dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return {};
  // Its own kind: should the undo be killed, it is the only record of the
  // renames it made, and no run removes it.
  FileReplacement made(dir.get(), BaseName(path), "undo", O_WRONLY, 0666);
  if (!made.File()) return {};
  const std::string name = made.Name();
  made.Keep();
  return folder == "/" ? folder + name : folder + "/" + name;
}

// How long the loop that takes outcomes waits for one.
constexpr std::uint32_t kWaitMs = 10;

// Steps planned and not yet taken back, at most: the entries read ahead of
// the renames stay a few.
constexpr std::size_t kAhead = 1024;

// The directory of a path: up to and with its last "/".
std::string_view DirOf(std::string_view path) { return path.substr(0, path.rfind('/') + 1); }

}  // namespace

UndoRun::UndoRun(UndoOptions options, RunHost& host) : options_(std::move(options)), host_(host) {}

UndoRun::~UndoRun() = default;

std::optional<std::string> UndoRun::Load() {
  if (!loaded_) {
    try {
      refusal_ = Prepare();
    } catch (const std::bad_alloc&) {
      // A line longer than memory holds: refused as a file that cannot be read.
      refusal_ = Text(ids::kUndoUnreadable, FileError{cause::kGeneric, options_.protocolFile}.Message());
    }
    loaded_ = true;
  }
  return refusal_;
}

std::optional<std::string> UndoRun::Prepare() {
  const std::string& path = options_.protocolFile;
  ProtocolReader reader;
  const auto refusal = [&](ProtocolStatus status) -> std::optional<std::string> {
    switch (status) {
      case ProtocolStatus::kUnreadable:
        return Text(ids::kUndoUnreadable, FileError{reader.readCause(), path}.Message());
      case ProtocolStatus::kNotAFile:
        return Text(ids::kUndoNotAFile, path);
      case ProtocolStatus::kNotAProtocol:
        if (reader.badLine() == 0) return Text(ids::kUndoIncomplete, path);
        return Text(ids::kUndoNotAProtocol, path, reader.badLine());
      case ProtocolStatus::kTestRun:
      case ProtocolStatus::kOk:
        break;
    }
    return std::nullopt;
  };
  const ProtocolStatus opened = reader.Open(path);
  // Kept for the renames: the file read is the one undone, whatever takes
  // its name meanwhile.
  if (reader.fd() >= 0) loadedFile_ = FileDescriptor(fcntl(reader.fd(), F_DUPFD_CLOEXEC, 0));
  if (const std::optional<std::string> refused = refusal(opened)) return refused;

  // Opening the undo's protocol truncates it; it must not be one of the
  // files about to be renamed back.
  // Known as the entries name it: spelled as its folder lists it, which on
  // a file system that ignores letter case may differ from the user's
  // spelling and (exfat-fuse) give another inode number.
  struct stat log {};
  std::string logName;
  if (!options_.logFile.empty() && stat(options_.logFile.c_str(), &log) == 0 && S_ISREG(log.st_mode)) {
    const std::string resolved = RealPath(options_.logFile);
    const std::string real = ListedSpelling(resolved);
    logName = BaseName(!real.empty() ? real : options_.logFile);
    if (real != resolved) stat(real.c_str(), &log);
  }
  std::optional<std::string> foreign;
  bool logRenamed = false;
  std::vector<std::string_view> oldFields;
  std::vector<std::string_view> newFields;
  std::string lastOldDir;
  std::string lastNewDir;
  std::string checkedOldDir;
  std::string checkedNewDir;
  ProtocolEntry entry;
  for (std::size_t index = 0; reader.Next(entry); ++index) {
    // What was made is renamed back, the upper levels of a directory path
    // that failed further down too.
    const EntryMade plan = MadeOf(entry);
    // A run writes absolute paths of real names only. Anything else comes
    // from another hand and is not followed anywhere: the whole protocol is
    // refused before anything is touched. The levels of the new path that
    // the undo reaches: all of them for a change that was made, those above
    // the failed level for one made in part, none otherwise.
    const std::size_t newLevels = !entry.failed ? std::string_view::npos : plan.any ? plan.upTo : 1;
    if (!foreign && !IsRunPathAfter(entry.oldPath, checkedOldDir)) {
      foreign = Text(ids::kUndoForeignPath, path, entry.oldLine);
    }
    if (!foreign && !(newLevels == std::string_view::npos ? IsRunPathAfter(entry.newPath, checkedNewDir)
                                                          : IsRunPath(entry.newPath, newLevels))) {
      foreign = Text(ids::kUndoForeignPath, path, entry.newLine);
    }
    if (!logName.empty() && !logRenamed && !entry.failed && !entry.IsDirectory() &&
        BaseName(entry.newPath) == logName) {
      struct stat other {};
      logRenamed =
          lstat(entry.newPath.c_str(), &other) == 0 && other.st_dev == log.st_dev && other.st_ino == log.st_ino;
    }
    if (!plan.any) continue;
    if (plan.upTo != std::string_view::npos) partial_.emplace(offsets_.size(), plan.upTo);
    offsets_.push_back(entry.offset);
    ++(entry.IsDirectory() ? pendingDirs_ : pendingFiles_);
    // Every rename lies below the levels that all paths share: the folder
    // the undo acts in, as it tells the user. Without its last field a path
    // is its directory: for a directory entry the empty text after the
    // final "/", for a file its name. The files of one directory follow
    // one another: their directories are taken apart once.
    if (DirOf(entry.oldPath) == lastOldDir && DirOf(entry.newPath) == lastNewDir) continue;
    lastOldDir = DirOf(entry.oldPath);
    lastNewDir = DirOf(entry.newPath);
    SplitFields(entry.oldPath, '/', oldFields);
    SplitFields(entry.newPath, '/', newFields);
    oldFields.pop_back();
    newFields.pop_back();
    const std::size_t shared = CommonPrefix(oldFields, newFields, newFields.size());
    if (!haveRoot_) {
      rootFields_.assign(newFields.begin(), newFields.end());
      rootLevels_ = shared;
      haveRoot_ = true;
    } else {
      std::size_t n = 0;
      while (n < std::min(rootLevels_, shared) && n < newFields.size() && rootFields_[n] == newFields[n]) ++n;
      rootLevels_ = n;
    }
  }
  if (const std::optional<std::string> refused = refusal(reader.status())) return refused;
  if (reader.testRun()) return Text(ids::kUndoTestRun, path);
  if (foreign) return foreign;
  rootFields_.resize(std::min(rootFields_.size(), rootLevels_));
  cutShort_ = reader.cutShort();
  if (logRenamed) return Text(ids::kUndoLogIsRenamed, options_.logFile);
  return std::nullopt;
}

void UndoRun::Refuse(std::string message) {
  result_.refused = true;
  host_.Refused(message);
}

// Refused like a run's protocol, with the same texts.
bool UndoRun::OpenProtocol() {
  const std::size_t entriesPerWrite = options_.testRun ? 0 : ProtocolFile::kEntriesPerWrite;
  if (options_.logToStandardOutput) {
    if (const int error = protocol_.OpenStandardOutput(entriesPerWrite); error != 0) {
      Refuse(ProtocolRefusal(error, "-"));
      return false;
    }
    return true;
  }
  const std::string& path = options_.logFile;
  if (path.empty()) return true;
  // Not even as the protocol it undoes is a link followed: the file it
  // points to would be replaced.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    Refuse(ProtocolRefusal(ProtocolFile::kSymbolicLink, path));
    return false;
  }
  std::string openPath = path;
  if (IsSameFile(path, options_.protocolFile)) {
    // Truncated now, the protocol would lose every rename not yet undone
    // should the undo end early: the undo's protocol is written beside it
    // and takes its place only once the undo is complete.
    replacedLog_ = RealPath(path);
    if (!replacedLog_.empty()) {
      temporaryLog_ = CreateTemporaryBeside(replacedLog_);
      if (temporaryLog_.empty()) replacedLog_.clear();
    }
    if (replacedLog_.empty()) {
      Refuse(Text(ids::kLogFileUnusable, path, 0, FileError{CauseFromErrno(errno), path}.Message()));
      return false;
    }
    // The protocol undone is kept beside the undo's once that takes its
    // place; what would stand in the way refuses the undo now.
    if (!options_.testRun) {
      const FileDescriptor folder = OpenFolderOf(replacedLog_);
      std::optional<std::string> refusal = folder ? KeepOldProtocol(folder.get(), BaseName(replacedLog_), path, true)
                                                  : FileError{CauseFromErrno(errno), FolderOf(replacedLog_)}.Message();
      if (refusal) {
        unlink(temporaryLog_.c_str());
        temporaryLog_.clear();
        replacedLog_.clear();
        Refuse(ProtocolRefusal(ProtocolFile::kNotKept, path, *refusal));
        return false;
      }
    }
    openPath = temporaryLog_;
  }
  const int error = protocol_.Open(openPath, entriesPerWrite);
  if (error == 0) return true;
  if (!temporaryLog_.empty()) {
    unlink(temporaryLog_.c_str());
    temporaryLog_.clear();
    replacedLog_.clear();
  }
  Refuse(ProtocolRefusal(error, path, protocol_.KeepRefusal()));
  return false;
}

std::string UndoRun::Folder() const {
  if (!haveRoot_) return {};
  std::string path;
  for (std::size_t i = 0; i < rootFields_.size(); ++i) {
    if (i > 0) path.push_back('/');
    path.append(rootFields_[i]);
  }
  return path.empty() ? "/" : path;
}

bool UndoRun::PutInPlaceOfUndone() {
  const FileDescriptor folder = OpenFolderOf(replacedLog_);
  if (!folder) return false;
  const std::string name(BaseName(replacedLog_));
  const std::string temporary(BaseName(temporaryLog_));
  // The protocol undone goes beside it as NAME.1, unless it holds no
  // rename made; then the undo's replaces it as before.
  const bool keep = HoldsRenamesMade(folder.get(), name);
  if (keep && KeepOldProtocol(folder.get(), name, replacedLog_)) {
    errno = EEXIST;
    return false;
  }
  if (keep) return (errno = RenameNoReplace(folder.get(), temporary, name)) == 0;
  return renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) == 0;
}

void UndoRun::FinishReplacement(bool complete) {
  if (temporaryLog_.empty()) return;
  // A test run's protocol must not take the place of a real run's: that
  // would leave nothing to undo.
  const bool replace = complete && !options_.testRun;
  if (!(replace && PutInPlaceOfUndone())) {
    const int error = errno;
    // The protocol undone stays; the entries written beside it are all
    // that is left of what the undo did, and are handed back.
    std::string entries;
    if (entriesEnd_ > entriesStart_) {
      const FileDescriptor file(open(temporaryLog_.c_str(), O_RDONLY | O_CLOEXEC));
      entries.resize(entriesEnd_ - entriesStart_);
      const ssize_t n =
          file ? pread(file.get(), entries.data(), entries.size(), static_cast<off_t>(entriesStart_)) : -1;
      entries.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    unlink(temporaryLog_.c_str());
    ProtocolDocument handed;
    handed.Parse(protocol::Header(false, 0, 0) + entries);
    result_.unwrittenEntries += static_cast<long long>(handed.entries().size());
    result_.unwrittenProtocol = entries + result_.unwrittenProtocol;
    if (replace) {
      result_.completed = false;
      // Every rename was made and counted: the totals stand.
      host_.Failed(FileError{CauseFromErrno(error), replacedLog_}.Message());
    }
  }
  temporaryLog_.clear();
  replacedLog_.clear();
}

// What an outstanding step is to the undo: the entry it writes.
struct UndoRun::Pending final : StepNote {
  std::uint64_t key = 0;   // entries to undo from the newest, 0 first
  std::uint32_t slot = 0;  // among the undo's entries of that key
  std::string oldPath;     // of the undo's entry
  std::string newPath;
  std::string failedPath;  // empty: oldPath
  bool directory = false;
  bool counts = false;    // made, it completes the undo of its entry
  std::string restoring;  // the directory path it restores, with its "/"
};

// Turns the entries to undo, newest first, into steps: each a rename back
// of one name, carried out by one thread or a pool. A thread of the pool
// writes the entry of the rename it made and goes on.
class UndoRun::Steps final : public StepRecorder {
 public:
  Steps(UndoRun& undo, int rootFd, int folderFd, int jobs, PumpTimer& pump)
      : undo_(undo), pump_(pump), log_(undo.protocol_, undo.host_, jobs > 1, undo.result_.errors) {
    if (undo.options_.testRun) {
      executor_ = std::make_unique<InlineExecutor>(assumed_);
      return;
    }
    tree_ = std::make_unique<DirTree>(rootFd);
    disk_ = std::make_unique<DiskTarget>(*tree_, std::string(), undo.protocol_.Guard(), folderFd);
    if (jobs > 1) {
      executor_ = std::make_unique<PoolExecutor>(jobs, *disk_);
    } else {
      executor_ = std::make_unique<InlineExecutor>(*disk_);
    }
    executor_->RecordOnThreads(this);
  }

  bool Ending() override { return log_.Failed() || stop_.Ask(); }

  void Record(const RenameStep& step, const StepOutcome& outcome) override {
    Write(*static_cast<const Pending*>(step.note), step, outcome);
  }

  void Run(int fd) {
    const std::size_t entriesStart = undo_.protocol_.Position();
    EntriesBackwards entries(fd);
    ProtocolEntry entry;
    const std::vector<std::uint64_t>& offsets = undo_.offsets_;
    for (std::size_t i = offsets.size(); i-- > 0;) {
      if (Stopping()) break;
      while (executor_->Outstanding() >= kAhead) Take(kWaitMs);
      const std::uint64_t key = offsets.size() - 1 - i;
      if (!entries.Read(offsets[i], entry)) {
        // The protocol changed since it was read: what stands there now
        // is not followed, and the error line, alone, names the protocol.
        entry = ProtocolEntry{};
        entry.newPath = undo_.options_.protocolFile;
        Immediate(key, entry, reason::kWrongKind);
      } else if (entry.IsDirectory()) {
        const auto partial = undo_.partial_.find(i);
        Directory(key, entry, partial == undo_.partial_.end() ? std::string_view::npos : partial->second);
      } else {
        File(key, entry);
      }
      pump_.Advance();
      if (!executor_->Synchronous()) Take(0);
    }
    while (executor_->Outstanding() > 0 || !done_.empty()) {
      Stopping();
      Take(kWaitMs);
      pump_.Tick();
    }
    // A thread of the pool may have heard a stop in the last steps.
    Stopping(false);
    undo_.result_.stopped = stopped_;
    // Where the protocol cannot be replaced by a new file, it keeps the
    // order the renames were made in, which undoes just as well.
    if (log_.KeepsPlaces() && !log_.Failed()) log_.PutInRecordOrder(entriesStart);
    undo_.result_.unwrittenProtocol = log_.Unwritten();
    undo_.result_.unwrittenEntries = log_.UnwrittenEntries();
    log_.RethrowFailure();
  }

 private:
  // Asked before each entry, also where a pool's threads ask before each
  // rename: entries that fail without a rename hear a stop too. Once the
  // work is over, ask is false: what was heard counts, nothing is asked.
  bool Stopping(bool ask = true) {
    const bool ending = ask ? Ending() : log_.Failed() || stop_.Heard();
    if (!stopped_ && ending) {
      stopped_ = !log_.Failed();
      cancelled_ = true;
      executor_->CancelAll();
    }
    return cancelled_;
  }

  // An entry that fails before any rename is tried.
  void Immediate(std::uint64_t key, const ProtocolEntry& entry, int error, std::uint32_t slot = 0,
                 std::string_view oldPath = {}, std::string_view failedPath = {}) {
    const std::string_view from = oldPath.empty() ? std::string_view(entry.newPath) : oldPath;
    log_.WriteOutcome({from, entry.oldPath, failedPath.empty() ? std::string_view(entry.newPath) : failedPath}, error,
                      EntryLog::Key{key, slot});
  }

  // Whether every level of path from level first on (0: the empty one
  // before its first "/") is a name a rename may touch.
  static bool LevelsSafeFrom(std::string_view path, std::size_t first) {
    std::size_t level = 0;
    for (std::size_t begin = 0;; ++level) {
      const std::size_t slash = path.find('/', begin);
      const std::string_view name = path.substr(begin, slash == std::string_view::npos ? slash : slash - begin);
      if (level >= first && IsUnsafeName(name)) return false;
      if (slash == std::string_view::npos) return true;
      begin = slash + 1;
    }
  }

  // Whether path lies in the folder the undo was loaded for: an entry read
  // again from a protocol changed since leads nowhere else.
  bool Below(std::string_view path) const {
    std::size_t at = 0;
    for (const std::string& level : undo_.rootFields_) {
      if (path.compare(at, level.size(), level) != 0 || path.substr(at + level.size(), 1) != "/") return false;
      at += level.size() + 1;
    }
    return true;
  }

  // The run renames a file inside its directory; an entry that moves it
  // elsewhere, or names a level no rename may touch, is not followed.
  void File(std::uint64_t key, ProtocolEntry& entry) {
    const std::string_view dir = DirOf(entry.newPath);
    const bool sameDirectory = DirOf(entry.oldPath) == dir;
    // The files of one directory follow one another: its levels are
    // looked at once.
    bool safe = !IsUnsafeName(BaseName(entry.newPath)) && !IsUnsafeName(BaseName(entry.oldPath));
    if (safe && (dir.empty() || dir != safeDir_)) {
      safe = LevelsSafeFrom(WithoutFinalSlash(dir), undo_.rootLevels_);
      safeDir_.assign(safe ? dir : std::string_view());
    }
    if (!sameDirectory || !safe || !Below(dir)) {
      Immediate(key, entry, reason::kWrongKind);
      return;
    }
    RenameStep step;
    step.dir = dir;
    step.oldName = BaseName(entry.newPath);
    step.newName = BaseName(entry.oldPath);
    Pending pending;
    pending.key = key;
    pending.oldPath = std::move(entry.newPath);
    pending.newPath = std::move(entry.oldPath);
    pending.counts = true;
    Submit(std::move(step), std::move(pending));
  }

  // The levels are renamed back from the deepest up, each inside its parent
  // as it is still named, each an entry of its own; the first that fails
  // ends the entry's undo.
  void Directory(std::uint64_t key, const ProtocolEntry& entry, std::size_t upTo) {
    SplitFields(entry.oldPath, '/', oldFields_);
    SplitFields(entry.newPath, '/', newFields_);
    oldFields_.pop_back();
    newFields_.pop_back();
    if (oldFields_.size() != newFields_.size() || !Below(entry.newPath)) {
      Immediate(key, entry, reason::kWrongKind);
      return;
    }
    const std::size_t n = newFields_.size();
    const std::size_t limit = std::min(n, upTo);
    // The directory as it is now: levels from limit on were never renamed.
    std::vector<std::string> current(newFields_.begin(), newFields_.begin() + static_cast<std::ptrdiff_t>(limit));
    current.insert(current.end(), oldFields_.begin() + static_cast<std::ptrdiff_t>(limit), oldFields_.end());
    std::vector<std::size_t> levels;
    for (std::size_t k = limit; k-- > undo_.rootLevels_;) {
      if (oldFields_[k] != newFields_[k]) levels.push_back(k);
    }
    for (std::size_t at = 0; at < levels.size(); ++at) {
      const std::size_t k = levels[at];
      const std::string levelPath = Join(current, k + 1);
      if (IsUnsafeName(oldFields_[k]) || std::any_of(current.begin() + static_cast<std::ptrdiff_t>(undo_.rootLevels_),
                                                     current.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                                     [](const std::string& name) { return IsUnsafeName(name); })) {
        Immediate(key, entry, reason::kUnsafeName, static_cast<std::uint32_t>(at), Join(current, n) + "/", levelPath);
        return;
      }
      RenameStep step;
      step.dir = Join(current, k) + "/";
      step.oldName = current[k];
      step.newName = oldFields_[k];
      step.isDirectory = true;
      Pending pending;
      pending.key = key;
      pending.slot = static_cast<std::uint32_t>(at);
      pending.directory = true;
      pending.oldPath = Join(current, n) + "/";
      current[k] = oldFields_[k];
      pending.newPath = Join(current, n) + "/";
      pending.failedPath = levelPath;
      pending.counts = at + 1 == levels.size();
      pending.restoring = Join(current, k + 1) + "/";
      if (levels.size() == 1) {
        Submit(std::move(step), std::move(pending));
        return;
      }
      // Several levels: each waits for the one below it, and the first that
      // fails ends the entry's undo.
      const std::size_t id = Submit(std::move(step), std::move(pending));
      while (pending_.contains(id)) Take(kWaitMs);
      if (!lastMade_) return;
    }
  }

  // While a directory above dir is renamed back, dir is named by a path
  // that is not there yet: older entries wait for it.
  void WaitFor(std::string_view dir) {
    if (restoring_.empty()) return;
    for (std::size_t slash = dir.find('/', 1); slash != std::string_view::npos; slash = dir.find('/', slash + 1)) {
      while (restoring_.contains(std::string(dir.substr(0, slash + 1)))) Take(kWaitMs);
    }
  }

  std::size_t Submit(RenameStep step, Pending pending) {
    WaitFor(step.dir);
    const std::size_t id = nextId_++;
    step.id = id;
    if (!pending.restoring.empty()) restoring_.insert(pending.restoring);
    step.note = &pending_.emplace(id, std::move(pending)).first->second;
    executor_->Submit(std::move(step));
    if (executor_->Synchronous()) Take(0);
    return id;
  }

  void Take(std::uint32_t timeoutMs) {
    if (done_.empty()) executor_->Take(done_, timeoutMs);
    std::vector<Executor::Done> batch;
    batch.swap(done_);
    for (Executor::Done& done : batch) Done(done);
  }

  void Done(Executor::Done& done) {
    const auto found = pending_.find(done.step.id);
    Pending pending = std::move(found->second);
    pending_.erase(found);
    if (!pending.restoring.empty()) restoring_.erase(restoring_.find(pending.restoring));
    const StepOutcome& outcome = done.outcome;
    lastMade_ = !outcome.cancelled && outcome.error == 0;
    if (outcome.cancelled) return;
    if (outcome.error == 0 && pending.counts)
      ++(pending.directory ? undo_.result_.dirsRenamed : undo_.result_.filesRenamed);
    if (!done.recorded) Write(pending, done.step, outcome);
  }

  void Write(const Pending& pending, const RenameStep& step, const StepOutcome& outcome) {
    const std::string strandedName = outcome.stranded.empty() ? std::string() : step.dir + outcome.stranded;
    const std::string strandedPath = strandedName.empty() || !pending.directory ? strandedName : strandedName + "/";
    const std::string_view failedPath = pending.failedPath.empty() ? pending.oldPath : pending.failedPath;
    log_.WriteOutcome({pending.oldPath, pending.newPath, failedPath, strandedPath, strandedName}, outcome.error,
                      EntryLog::Key{pending.key, pending.slot});
  }

  UndoRun& undo_;
  PumpTimer& pump_;
  EntryLog log_;
  AssumedTarget assumed_;
  std::unique_ptr<DirTree> tree_;
  std::unique_ptr<DiskTarget> disk_;
  std::unordered_map<std::size_t, Pending> pending_;
  std::unordered_multiset<std::string> restoring_;
  std::vector<Executor::Done> done_;
  std::vector<std::string_view> oldFields_;
  std::vector<std::string_view> newFields_;
  std::string safeDir_;  // the directory of the last file entry, all its levels safe
  StopQuestion stop_{undo_.host_};
  std::size_t nextId_ = 0;
  bool lastMade_ = false;
  bool stopped_ = false;
  bool cancelled_ = false;
  // Last, so that its threads end before anything they use.
  std::unique_ptr<Executor> executor_;
};

RunResult UndoRun::Execute() {
  result_ = RunResult{};
  try {
    Carry();
  } catch (const std::bad_alloc&) {
    result_.failed = true;
    host_.Failed(FileError{cause::kGeneric, options_.protocolFile}.Message());
  }
  host_.Finished(result_);
  return result_;
}

void UndoRun::Carry() {
  if (const std::optional<std::string> refusal = Load()) {
    Refuse(*refusal);
    return;
  }
  result_.dirCount = pendingDirs_;
  result_.fileCount = pendingFiles_;
  const long long pending = PendingRenames();
  // Every path is reached level by level from the root, so that no level
  // that is now a link leads the undo elsewhere and no path is too long.
  const FileDescriptor root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!options_.testRun && pending > 0 && !root) {
    Refuse(Text(ids::kStartDirUnusable, "/", 0, FileError{CauseFromErrno(errno), "/"}.Message()));
    return;
  }
  if (!OpenProtocol()) return;
  host_.Counted(pendingDirs_, pendingFiles_);
  PumpTimer pump(host_);
  pump.SetTotal(pending);
  // The file system where the renames lie, opened only to learn what it
  // is: as many directories at once as it calls for, and how a rename
  // tells an entry's kind there. A directory reached level by level is
  // taken to be on it by its device, wherever the folder's path leads.
  const FileDescriptor folder(pending > 0 ? open(Folder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
  int jobs = options_.jobs > 0 ? std::min(options_.jobs, kMaxJobs) : 1;
  if (options_.jobs <= 0 && folder) jobs = AutomaticJobs(folder.get());
  std::string failure;
  try {
    if (protocol_.IsOpen()) {
      protocol_.WriteHeader(options_.testRun, pendingDirs_, pendingFiles_);
      // A protocol that cannot be written fails here, before any rename.
      protocol_.Flush();
    }
    entriesStart_ = protocol_.IsOpen() ? protocol_.Position() : 0;
    Steps steps(*this, root.get(), folder.get(), options_.testRun ? 1 : jobs, pump);
    // The undo's protocol may have moved the one loaded aside as a kept
    // protocol: the entries are read from the file that was loaded.
    steps.Run(loadedFile_.get());
    pump.Pump();
    if (protocol_.IsOpen()) {
      entriesEnd_ = protocol_.Position();
      protocol_.WriteSummary(result_.dirsRenamed, result_.filesRenamed, result_.errors);
      protocol_.Close();
    }
    result_.completed = !result_.stopped;
  } catch (const FileException& e) {
    failure = e.what();
  }
  result_.unwrittenProtocol = protocol_.Unwritten() + result_.unwrittenProtocol;
  result_.unwrittenEntries += protocol_.UnwrittenEntries();
  if (!failure.empty() && protocol_.IsOpen()) entriesEnd_ = protocol_.Position();
  protocol_.Abandon();
  FinishReplacement(failure.empty() && result_.completed);
  if (!failure.empty()) {
    result_.failed = true;
    host_.Failed(failure);
  }
}

}  // namespace tallwick
