#include "engine/undo_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "common/replace_file.h"
#include "common/text.h"
#include "engine/file_error.h"
#include "engine/rename_op.h"
#include "engine/run_paths.h"
#include "res/strings.h"

namespace tallwick {
namespace {

// Entries between two progress updates and event pumps.
constexpr long long kProgressStep = 64;

// The fields before end, joined by "/".
std::string Join(const std::vector<std::string_view>& fields, std::size_t end) {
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

}  // namespace

UndoRun::UndoRun(UndoOptions options, RunHost& host) : options_(std::move(options)), host_(host) {}

std::optional<std::string> UndoRun::Load() {
  if (!loaded_) {
    refusal_ = Prepare();
    loaded_ = true;
  }
  return refusal_;
}

// A run renames a directory path from the top level down and stops at the
// first level that fails; the levels above it stay renamed, and the error
// line names the failing level's old path inside its renamed parent. Those
// upper levels are renamed back too; an error line that names no level of
// the entry leaves it alone.
UndoRun::Plan UndoRun::PlanFor(std::size_t index) {
  const ProtocolEntry& entry = document_.entries()[index];
  if (entry.oldPath == entry.newPath) return {};
  if (!entry.failed) return {true, std::string_view::npos};
  if (!entry.IsDirectory()) return {};
  SplitFields(entry.oldPath, '/', oldFields_);
  SplitFields(entry.newPath, '/', newFields_);
  if (oldFields_.size() != newFields_.size()) return {};
  for (std::size_t k = 0; k < oldFields_.size(); ++k) {
    if (oldFields_[k] == newFields_[k]) continue;
    const std::string tried = Join(newFields_, k) + "/" + std::string(oldFields_[k]);
    if (FileError{entry.errorCause, EscapeProtocolPath(tried)}.Message() != document_.ErrorMessage(index)) continue;
    for (std::size_t above = 0; above < k; ++above) {
      if (oldFields_[above] != newFields_[above]) return {true, k};
    }
    return {};
  }
  return {};
}

std::optional<std::string> UndoRun::Prepare() {
  const std::string& path = options_.protocolFile;
  switch (document_.Load(path)) {
    case ProtocolStatus::kUnreadable:
      return Text(ids::kUndoUnreadable, FileError{document_.readCause(), path}.Message());
    case ProtocolStatus::kNotAFile:
      return Text(ids::kUndoNotAFile, path);
    case ProtocolStatus::kNotAProtocol:
      if (document_.badLine() == 0) return Text(ids::kUndoIncomplete, path);
      return Text(ids::kUndoNotAProtocol, path, document_.badLine());
    case ProtocolStatus::kTestRun:
      return Text(ids::kUndoTestRun, path);
    case ProtocolStatus::kOk:
      break;
  }
  // A run writes absolute paths of real names only. Anything else comes from
  // another hand and is not followed anywhere: the whole protocol is refused
  // before anything is touched.
  for (std::size_t index = 0; index < document_.entries().size(); ++index) {
    const ProtocolEntry& entry = document_.entries()[index];
    const Plan plan = PlanFor(index);
    // The levels of the new path that the undo reaches: all of them for a
    // change that was made, those above the failed level for one made in
    // part, none otherwise.
    const std::size_t newLevels = !entry.failed ? std::string_view::npos : plan.undo ? plan.upTo : 1;
    if (!IsRunPath(entry.oldPath, std::string_view::npos)) {
      return Text(ids::kUndoForeignPath, path, document_.LineOf(entry.oldPath.data()));
    }
    if (!IsRunPath(entry.newPath, newLevels)) {
      return Text(ids::kUndoForeignPath, path, document_.LineOf(entry.newPath.data()));
    }
  }
  // Every rename lies below the levels that all paths share: the folder the
  // undo acts in, as it tells the user.
  for (std::size_t index = 0; index < document_.entries().size(); ++index) {
    if (!PlanFor(index).undo) continue;
    const ProtocolEntry& entry = document_.entries()[index];
    SplitFields(entry.oldPath, '/', oldFields_);
    SplitFields(entry.newPath, '/', newFields_);
    // Without its last field a path is its directory: for a directory
    // entry the empty text after the final "/", for a file its name.
    oldFields_.pop_back();
    newFields_.pop_back();
    const std::size_t shared = CommonPrefix(oldFields_, newFields_, newFields_.size());
    if (!haveRoot_) {
      rootFields_ = newFields_;
      rootLevels_ = shared;
      haveRoot_ = true;
    } else {
      rootLevels_ = CommonPrefix(rootFields_, newFields_, std::min(rootLevels_, shared));
    }
    ++(entry.IsDirectory() ? pendingDirs_ : pendingFiles_);
  }
  rootFields_.resize(rootLevels_);
  return CheckLogFile();
}

// Opening the undo's protocol truncates it; it must not be one of the files
// about to be renamed back.
std::optional<std::string> UndoRun::CheckLogFile() const {
  const std::string& log = options_.logFile;
  struct stat st {};
  if (log.empty() || stat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(log.c_str(), nullptr), &std::free);
  const std::string_view name = BaseName(real ? std::string_view(real.get()) : std::string_view(log));
  for (const ProtocolEntry& entry : document_.entries()) {
    if (entry.failed || entry.IsDirectory() || BaseName(entry.newPath) != name) continue;
    struct stat other {};
    if (lstat(std::string(entry.newPath).c_str(), &other) == 0 && other.st_dev == st.st_dev &&
        other.st_ino == st.st_ino) {
      return Text(ids::kUndoLogIsRenamed, log);
    }
  }
  return std::nullopt;
}

void UndoRun::Refuse(std::string message) {
  result_.refused = true;
  host_.Refused(message);
}

// Refused like a run's protocol, with the same texts.
bool UndoRun::OpenProtocol() {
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
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (real) {
      replacedLog_ = real.get();
      temporaryLog_ = CreateTemporaryBeside(replacedLog_);
      if (temporaryLog_.empty()) replacedLog_.clear();
    }
    if (replacedLog_.empty()) {
      Refuse(Text(ids::kLogFileUnusable, path, 0, FileError{CauseFromErrno(errno), path}.Message()));
      return false;
    }
    openPath = temporaryLog_;
  }
  const int error = protocol_.Open(openPath, options_.testRun ? 0 : ProtocolFile::kEntriesPerWrite);
  if (error == 0) return true;
  if (!temporaryLog_.empty()) {
    unlink(temporaryLog_.c_str());
    temporaryLog_.clear();
    replacedLog_.clear();
  }
  Refuse(ProtocolRefusal(error, path));
  return false;
}

std::string UndoRun::Folder() const {
  if (!haveRoot_) return {};
  const std::string path = Join(rootFields_, rootFields_.size());
  return path.empty() ? "/" : path;
}

void UndoRun::Fail(int error, std::string_view path, Failure& failure) {
  ++result_.errors;
  failure = Failure{error, std::string(path)};
}

void UndoRun::Log(std::string_view oldPath, std::string_view newPath, const Failure& failure) {
  const Entry entry{oldPath, newPath, CauseOf(failure.error), failure.error, failure.path};
  if (!temporaryLog_.empty()) {
    AppendEntry(replacingEntries_, entry);
    ++replacingCount_;
  }
  if (protocol_.IsOpen()) protocol_.WriteEntry(entry);
  host_.EntryMade(entry);
}

void UndoRun::FinishReplacement(bool complete) {
  if (temporaryLog_.empty()) return;
  // A test run's protocol must not take the place of a real run's: that
  // would leave nothing to undo.
  const bool replace = complete && !options_.testRun;
  if (!(replace && rename(temporaryLog_.c_str(), replacedLog_.c_str()) == 0)) {
    const int error = errno;
    unlink(temporaryLog_.c_str());
    result_.unwrittenProtocol = std::move(replacingEntries_);
    result_.unwrittenEntries = replacingCount_;
    if (replace) {
      result_.completed = false;
      // Every rename was made and counted: the totals stand.
      host_.Failed(FileError{CauseFromErrno(error), replacedLog_}.Message());
    }
  }
  temporaryLog_.clear();
  replacedLog_.clear();
  replacingEntries_.clear();
  replacingCount_ = 0;
}

// Every path is absolute: its first field is the empty text before the
// first "/", and the chain starts at the root.
int UndoRun::OpenDirectory(std::size_t end, int& error) {
  for (std::size_t level = 1; level < end; ++level) chain_->Enter(level - 1, newFields_[level]);
  const DirChain::Opened opened = chain_->Open(end - 1);
  error = opened.error;
  return opened.fd;
}

void UndoRun::NoteRenamed(std::size_t level, std::string_view from, std::string_view to) {
  // Entered first, so that only the level that was renamed takes the name.
  chain_->Enter(level - 1, from);
  chain_->Renamed(level - 1, to);
}

// A directory entry is undone only on a directory, a file entry only on
// something else: whatever took the place of the one renamed is left alone.
int UndoRun::CheckKind(int dirFd, std::string_view name, bool directory) const {
  struct stat st {};
  if (fstatat(dirFd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode) != directory) return reason::kWrongKind;
  // Renamed, a directory that holds the undo's protocol would take it away.
  if (directory && protocol_.Guard().HoldsProtocol(dirFd, name)) return reason::kProtocolFile;
  return 0;
}

void UndoRun::UndoFile(const ProtocolEntry& entry) {
  SplitFields(entry.oldPath, '/', oldFields_);
  SplitFields(entry.newPath, '/', newFields_);
  const std::size_t n = newFields_.size();
  Failure logged;
  // The run renames a file inside its directory; an entry that moves it
  // elsewhere, or names a level no rename may touch, is not followed.
  const bool sameDirectory = oldFields_.size() == n && CommonPrefix(oldFields_, newFields_, n - 1) == n - 1;
  const bool safe =
      std::none_of(newFields_.begin() + static_cast<std::ptrdiff_t>(rootLevels_), newFields_.end(), IsUnsafeName) &&
      !IsUnsafeName(oldFields_.back());
  if (!sameDirectory || !safe) {
    Fail(reason::kWrongKind, entry.newPath, logged);
  } else if (!options_.testRun) {
    int error = 0;
    const int dir = OpenDirectory(n - 1, error);
    int failure = dir >= 0 ? CheckKind(dir, newFields_.back(), false) : error;
    std::string stranded;
    if (failure == 0) {
      error = RenameNoReplace(dir, std::string(newFields_.back()), std::string(oldFields_.back()), &stranded);
      if (error != 0) failure = error;
    }
    if (!stranded.empty()) {
      // A case change left under its temporary name, on record like a run's.
      const std::string strandedPath = Join(newFields_, n - 1) + "/" + stranded;
      Log(entry.newPath, strandedPath, {});
      Fail(failure, strandedPath, logged);
      Log(strandedPath, entry.oldPath, logged);
      return;
    }
    if (failure != 0) {
      Fail(failure, entry.newPath, logged);
    } else {
      NoteRenamed(n - 1, newFields_.back(), oldFields_.back());
    }
  }
  if (!logged.Failed()) ++result_.filesRenamed;
  Log(entry.newPath, entry.oldPath, logged);
}

// The levels are renamed back from the deepest up, each inside its parent
// as it is still named.
void UndoRun::UndoDirectory(const ProtocolEntry& entry, std::size_t upTo) {
  SplitFields(entry.oldPath, '/', oldFields_);
  SplitFields(entry.newPath, '/', newFields_);
  oldFields_.pop_back();
  newFields_.pop_back();
  Failure logged;
  if (oldFields_.size() != newFields_.size()) {
    Fail(reason::kWrongKind, entry.newPath, logged);
    Log(entry.newPath, entry.oldPath, logged);
    return;
  }
  const std::size_t n = newFields_.size();
  const std::size_t limit = std::min(n, upTo);
  // The directory as it is now: levels from limit on were never renamed.
  std::vector<std::string_view> current(newFields_.begin(), newFields_.begin() + static_cast<std::ptrdiff_t>(limit));
  current.insert(current.end(), oldFields_.begin() + static_cast<std::ptrdiff_t>(limit), oldFields_.end());
  const std::string currentPath = limit == n ? std::string(entry.newPath) : Join(current, n) + "/";

  std::size_t failedAt = n;
  int failure = 0;
  bool restoredAny = false;
  for (std::size_t k = limit; k-- > rootLevels_;) {
    if (oldFields_[k] == newFields_[k]) continue;
    if (IsUnsafeName(oldFields_[k]) ||
        std::any_of(newFields_.begin() + static_cast<std::ptrdiff_t>(rootLevels_),
                    newFields_.begin() + static_cast<std::ptrdiff_t>(k + 1), IsUnsafeName)) {
      failedAt = k;
      failure = reason::kUnsafeName;
      break;
    }
    if (options_.testRun) continue;
    int error = 0;
    const int parent = OpenDirectory(k, error);
    failure = parent >= 0 ? CheckKind(parent, newFields_[k], true) : error;
    if (failure == 0) {
      error = RenameNoReplace(parent, std::string(newFields_[k]), std::string(oldFields_[k]));
      if (error != 0) failure = error;
    }
    if (failure != 0) {
      failedAt = k;
      break;
    }
    NoteRenamed(k, newFields_[k], oldFields_[k]);
    restoredAny = true;
  }
  if (failedAt == n) {
    ++result_.dirsRenamed;
    Log(currentPath, entry.oldPath, logged);
    return;
  }
  Fail(failure, Join(newFields_, failedAt + 1), logged);
  if (!restoredAny) {
    Log(currentPath, entry.oldPath, logged);
    return;
  }
  // What was restored is an entry of its own, so that the undo's protocol
  // reads like a run's: an error line always belongs to a change of which
  // only the levels above the failing one were made.
  std::vector<std::string_view> middle = current;
  std::copy(oldFields_.begin() + static_cast<std::ptrdiff_t>(failedAt + 1), oldFields_.end(),
            middle.begin() + static_cast<std::ptrdiff_t>(failedAt + 1));
  const std::string middlePath = Join(middle, n) + "/";
  Log(currentPath, middlePath, {});
  Log(middlePath, entry.oldPath, logged);
}

RunResult UndoRun::Execute() {
  result_ = RunResult{};
  Carry();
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
  if (!options_.testRun && pending > 0) {
    // Every path is reached level by level from the root, so that no level
    // that is now a link leads the undo elsewhere and no path is too long.
    root_ = FileDescriptor(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_) {
      Refuse(Text(ids::kStartDirUnusable, "/", 0, FileError{CauseFromErrno(errno), "/"}.Message()));
      return;
    }
    chain_ = std::make_unique<DirChain>(root_.get());
  }
  if (!OpenProtocol()) {
    root_.Close();
    return;
  }
  host_.Counted(pendingDirs_, pendingFiles_);
  host_.Progress(0, pending);
  std::string failure;
  bool failed = false;
  try {
    if (protocol_.IsOpen()) {
      protocol_.WriteHeader(options_.testRun, pendingDirs_, pendingFiles_);
      // A protocol that cannot be written fails here, before any rename.
      protocol_.Flush();
    }
    const std::vector<ProtocolEntry>& entries = document_.entries();
    long long done = 0;
    for (std::size_t index = entries.size(); index-- > 0;) {
      const Plan plan = PlanFor(index);
      if (!plan.undo) continue;
      if (host_.StopRequested()) {
        result_.stopped = true;
        break;
      }
      if (entries[index].IsDirectory()) {
        UndoDirectory(entries[index], plan.upTo);
      } else {
        UndoFile(entries[index]);
      }
      if (++done % kProgressStep == 0) host_.Progress(done, pending);
    }
    host_.Progress(done, pending);
    if (protocol_.IsOpen()) {
      protocol_.WriteSummary(result_.dirsRenamed, result_.filesRenamed, result_.errors);
      protocol_.Close();
    }
    result_.completed = !result_.stopped;
  } catch (const FileException& e) {
    failure = e.what();
    failed = true;
  } catch (const std::bad_alloc&) {
    failure = FileError{cause::kGeneric, options_.protocolFile}.Message();
    failed = true;
  }
  result_.unwrittenProtocol = protocol_.Unwritten();
  result_.unwrittenEntries = protocol_.UnwrittenEntries();
  protocol_.Abandon();
  FinishReplacement(!failed && result_.completed);
  chain_.reset();
  root_.Close();
  if (failed) {
    result_.failed = true;
    host_.Failed(failure);
  }
}

}  // namespace tallwick
