#include "engine/run.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "common/text.h"
#include "engine/file_error.h"
#include "engine/rename_op.h"
#include "engine/rules.h"
#include "res/strings.h"

namespace tallwick {
namespace {

// A name the rules produced that must not reach the file system: it would
// name no entry, the directory itself or its parent, or another directory.
bool IsUnsafeName(std::string_view name) {
  return name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
         name.find('\0') != std::string_view::npos;
}

std::string_view TrimSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> SplitLevels(std::string_view levels) {
  std::vector<std::string_view> parts;
  if (levels.empty()) return parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = levels.find('/', start);
    parts.push_back(levels.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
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

RenameRun::RenameRun(RunOptions options, RunHost& host)
    : options_(std::move(options)), host_(host), refusal_(RefusalFor(options_)) {
  options_.directory = NormalizeStartDirectory(options_.directory);
}

void RenameRun::ApplyRulesTo(std::string& text) const { ApplyRules(text, host_, options_.lowerCase); }

void RenameRun::Fail(int cause, std::string_view path, std::string& errorText) {
  ++result_.errors;
  errorText = ErrorLine(FileError{cause, EscapeProtocolPath(path)}.Message(), cause);
}

bool RenameRun::RenameFile(const std::string& dir, std::string_view oldName, std::string_view newName) {
  if (oldName == newName) return false;
  const std::string oldPath = dir + std::string(oldName);
  const std::string newPath = dir + std::string(newName);
  std::string errorText;
  if (IsUnsafeName(newName)) {
    Fail(cause::kBadPath, oldPath, errorText);
  } else if (protocol_.IsThisFile(oldPath)) {
    // The protocol is open for this run; under a new name it would vanish
    // from where the user looks for it.
    Fail(cause::kSharingViolation, oldPath, errorText);
  } else if (!options_.testRun) {
    if (openDirPath_ != dir) {
      openDir_ = FileDescriptor(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      openDirPath_ = dir;
    }
    // Inside the open directory the names need no path lookup; where it
    // could not be opened, the full paths give the failure its cause.
    const int error = openDir_ ? RenameNoReplace(openDir_.get(), std::string(oldName), std::string(newName))
                               : RenameNoReplace(oldPath, newPath);
    if (error != 0) Fail(CauseFromErrno(error), oldPath, errorText);
  }
  if (protocol_.IsOpen()) protocol_.WriteEntry(oldPath, newPath, errorText);
  return errorText.empty();
}

bool RenameRun::RenameDirPath(std::string_view startDirectory, std::string_view oldRelative,
                              std::string_view newRelative) {
  if (oldRelative == newRelative) return false;
  std::string prefix(NormalizeStartDirectory(startDirectory));
  std::string errorText;
  std::string oldLevel;
  std::string newLevel;
  for (int n = 2; ExtractField(oldLevel, oldRelative, n, '/'); ++n) {
    ExtractField(newLevel, newRelative, n, '/');
    if (oldLevel != newLevel) {
      const std::string oldPath = prefix + '/' + oldLevel;
      if (IsUnsafeName(newLevel)) {
        Fail(cause::kBadPath, oldPath, errorText);
        break;
      }
      if (!options_.testRun) {
        if (const int error = RenameNoReplace(oldPath, prefix + '/' + newLevel); error != 0) {
          Fail(CauseFromErrno(error), oldPath, errorText);
          break;
        }
      }
    }
    prefix.append("/").append(newLevel);
  }
  if (protocol_.IsOpen()) {
    const std::string start(startDirectory);
    protocol_.WriteEntry(start + std::string(oldRelative), start + std::string(newRelative), errorText);
  }
  return errorText.empty();
}

void RenameRun::RemapPaths(std::string_view oldRelative, std::string_view newRelative, std::size_t first) {
  const std::vector<std::string_view> oldLevels = SplitLevels(TrimSlashes(oldRelative));
  const std::vector<std::string_view> newLevels = SplitLevels(TrimSlashes(newRelative));
  if (oldLevels.size() != newLevels.size() || first == 0 || first > Records().size()) return;
  // Levels of the renamed record that were final before its rename did not
  // change. The scan lists every directory's subtree in one stretch, so the
  // records below the first level that did change follow it directly: the
  // first record that shares no more than the unchanged levels ends them.
  const std::size_t unchanged = static_cast<std::size_t>(std::max(0, Records()[first - 1].m_nFinalLevels));
  const std::size_t startLength = options_.directory.size();
  std::string path;
  for (std::size_t i = first; i < Records().size(); ++i) {
    CDirEntry& record = Records()[i];
    const std::string_view relative = TrimSlashes(std::string_view(record.m_strPath).substr(startLength));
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
    if (shared <= unchanged) break;
    path.assign(options_.directory);
    for (std::size_t n = 0; n < shared; ++n) path.append("/").append(newLevels[n]);
    path.push_back('/');
    if (restStart < relative.size()) path.append(relative.substr(restStart)).push_back('/');
    record.m_strPath = path;
    record.m_nFinalLevels = std::max(record.m_nFinalLevels, static_cast<int>(shared));
  }
}

void RenameRun::ProcessRecord(std::size_t index) {
  CDirEntry& record = Records()[index];
  const std::string& start = options_.directory;
  std::string current = record.m_strPath;
  if (options_.changeDirs) {
    const std::string oldRelative = current.substr(start.size());
    // Levels that already carry their final names are kept as they are; the
    // rules act on the rest, each level alone, since no rule holds a "/".
    std::size_t keep = 0;
    for (int level = 0; level < record.m_nFinalLevels && keep != std::string::npos; ++level) {
      keep = oldRelative.find('/', keep + 1);
    }
    std::string newRelative = oldRelative;
    if (keep != std::string::npos) {
      std::string rest = oldRelative.substr(keep);
      ApplyRulesTo(rest);
      newRelative.replace(keep, std::string::npos, rest);
    }
    if (RenameDirPath(start, oldRelative, newRelative)) {
      ++result_.dirsRenamed;
      current = start + newRelative;
      RemapPaths(oldRelative, newRelative, index + 1);
      record.m_nFinalLevels = static_cast<int>(SplitLevels(TrimSlashes(newRelative)).size());
    }
  }
  if (options_.changeFiles) {
    const std::size_t count = record.m_names.size();
    std::string newName;
    for (std::size_t n = 0; n < count; ++n) {
      newName = record.m_names[n];
      ApplyRulesTo(newName);
      if (RenameFile(current, record.m_names[n], newName)) ++result_.filesRenamed;
    }
    // The next record may rename directories, after which a path no longer
    // names the directory held open.
    openDir_.Close();
    openDirPath_.clear();
  }
}

RunResult RenameRun::Execute() {
  result_ = RunResult{};
  // The caller shows the refusal; an empty start directory must never
  // reach the scan, where it would stand for the root.
  if (refusal_ != 0) return result_;
  host_.SetProgressPos(0);
  // The scan cannot know how many records it will find: the bar cycles.
  constexpr int kScanProgressUpper = 100;
  host_.SetProgressRange(0, kScanProgressUpper);
  entries_ = DirEntries{{}, &host_, kScanProgressUpper, 0};
  host_.SetStatusText(StatusText::kStatistics, LoadString(ids::kScanning));
  std::string failure;
  try {
    ScanContext context{options_.subDirs, &OnFileFound, &entries_, {}};
    ScanDirectory(options_.directory, context);
    result_.dirCount = static_cast<long long>(Records().size());
    for (const CDirEntry& record : Records()) result_.fileCount += static_cast<long long>(record.m_names.size());
    host_.SetStatusText(StatusText::kStatistics,
                        FormatNumbers(LoadString(ids::kScanCounts), {result_.dirCount, result_.fileCount}));
    if (!options_.logFile.empty() && protocol_.Open(options_.logFile)) {
      protocol_.WriteHeader(options_.testRun, result_.dirCount, result_.fileCount);
    }
    host_.SetProgressRange(0, static_cast<int>(result_.dirCount));
    host_.SetProgressPos(0);
    for (std::size_t index = 0; index < Records().size(); ++index) {
      ProcessRecord(index);
      host_.SetProgressPos(static_cast<int>(index + 1));
      host_.PumpMessages();
    }
    if (protocol_.IsOpen()) {
      protocol_.WriteSummary(result_.dirsRenamed, result_.filesRenamed, result_.errors);
      protocol_.Close();
    }
    host_.SetStatusText(StatusText::kResult, result_.errors != 0
                                                 ? FormatNumbers(LoadString(ids::kDoneWithErrors), {result_.errors})
                                                 : std::string(LoadString(ids::kDoneWithoutErrors)));
    host_.SetStatusText(StatusText::kChanges, FormatNumbers(LoadString(ids::kChangedCounts),
                                                            {result_.dirsRenamed, result_.filesRenamed}));
    result_.completed = true;
  } catch (const FileException& e) {
    failure = e.what();
  } catch (const std::bad_alloc&) {
    failure = FileError{cause::kGeneric, options_.directory}.Message();
  }
  protocol_.Abandon();
  openDir_.Close();
  entries_ = DirEntries{};
  if (!result_.completed) host_.RunFailed(failure);
  return result_;
}

}  // namespace tallwick
