#include "engine/targets.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <vector>

#include "engine/entry.h"
#include "engine/file_system.h"
#include "engine/rename_op.h"
#include "engine/run_paths.h"

namespace tallwick {
namespace {

// What the names of the step's directory decide, into outcome: the error
// of a name taken or too long, the number that resolved a conflict or the
// entry that shares a name kept. Both targets decide so; the directory is
// returned for telling the names of the rename made.
NamePrediction::Dir Decide(NamePrediction& names, std::string_view start, const RenameStep& step,
                           StepOutcome& outcome) {
  const NamePrediction::Dir dir =
      names.Find(std::string_view(step.dir).substr(std::min(step.dir.size(), start.size())));
  NamePrediction::Decision decision = names.Decide(dir, step.oldName, step.newName, step.isDirectory);
  outcome.error = decision.error;
  outcome.name = !decision.numbered.empty() ? std::move(decision.numbered) : std::move(decision.sharedBy);
  return dir;
}

}  // namespace

DiskTarget::DiskTarget(DirTree& tree, std::string start, const ProtocolGuard& guard, int folder)
    : tree_(tree), start_(std::move(start)), guard_(guard) {
  struct stat st {};
  linksCountSubdirs_ = folder >= 0 && fstat(folder, &st) == 0 && LinksCountSubdirectories(folder);
  folderDevice_ = st.st_dev;
}

DirTree::Node* DiskTarget::AcquireDir(std::string_view dir) {
  const std::vector<std::string_view> levels =
      SplitLevels(TrimSlashes(dir.substr(std::min(dir.size(), start_.size()))));
  return tree_.Acquire(levels, levels.size());
}

StepOutcome DiskTarget::Rename(const RenameStep& step) {
  if (!last_ || lastDir_ != step.dir) {
    // Steps come one directory after another, mostly one level apart: the
    // way from the last one down is short. The last step renamed at most
    // an entry in its directory, never the directory itself.
    if (last_ && step.dir.starts_with(lastDir_)) {
      const std::vector<std::string_view> levels =
          SplitLevels(TrimSlashes(std::string_view(step.dir).substr(lastDir_.size())));
      last_ = HeldNode(tree_, tree_.AcquireBelow(last_.get(), levels, 0, levels.size()));
    } else {
      last_ = HeldNode(tree_, AcquireDir(step.dir));
    }
    lastDir_ = step.dir;
    lastSubdirs_ = Subdirs::kUnknown;
  }
  return RenameIn(last_.get(), step, &lastSubdirs_);
}

// One look at the directory, open already, spares the look-up of each name
// in it: where it has no subdirectory, no file step can meet one. It is
// taken as the steps come to the directory, as the look at a name is taken
// as they come to the name.
bool DiskTarget::HoldsNoDirectory(int dirFd, Subdirs* subdirs) const {
  if (subdirs != nullptr && *subdirs != Subdirs::kUnknown) return *subdirs == Subdirs::kNone;
  struct stat st {};
  const bool none = linksCountSubdirs_ && fstat(dirFd, &st) == 0 && st.st_dev == folderDevice_ && S_ISDIR(st.st_mode) &&
                    st.st_nlink == 2;
  if (subdirs != nullptr) *subdirs = none ? Subdirs::kNone : Subdirs::kSome;
  return none;
}

StepOutcome DiskTarget::RenameIn(DirTree::Node* dir, const RenameStep& step, Subdirs* subdirs) {
  StepOutcome outcome;
  const bool kept = step.oldName == step.newName;
  const UsedDir used(tree_, dir);
  const DirTree::Opened& opened = used.opened();
  if (opened.fd < 0) {
    // Nothing to rename for a name kept; its directory's changes say why.
    if (kept) return outcome;
    // A level that is no longer a directory (a link put in its place, say).
    outcome.error = opened.error;
    outcome.failedDepth = opened.depth;
    return outcome;
  }
  // The kind: a directory step first tries a rename that the kernel makes
  // for a directory only; should it fail otherwise (the name taken, say),
  // the step is made as any other. A file step needs no look at its name
  // where its directory holds no subdirectory.
  if (step.isDirectory && !kept && names_ == nullptr && !guard_.HoldsProtocol(opened.fd, step.oldName)) {
    const int error = RenameDirectoryOnce(opened.fd, step.oldName, step.newName);
    if (error == 0 || error == ENOTDIR) {
      if (error == 0) tree_.Renamed(dir, step.oldName, step.newName);
      outcome.error = error == 0 ? 0 : reason::kWrongKind;
      return outcome;
    }
  }
  if (step.isDirectory || !HoldsNoDirectory(opened.fd, subdirs)) {
    struct stat st {};
    if (fstatat(opened.fd, step.oldName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      outcome.error = errno;
      return outcome;
    }
    if (S_ISDIR(st.st_mode) != step.isDirectory) {
      outcome.error = reason::kWrongKind;
      return outcome;
    }
  }
  if (step.isDirectory ? guard_.HoldsProtocol(opened.fd, step.oldName) : guard_.IsProtocol(opened.fd, step.oldName)) {
    if (!kept) outcome.error = reason::kProtocolFile;
    return outcome;
  }
  NamePrediction::Dir at = NamePrediction::kUnknown;
  if (names_ != nullptr) {
    const std::lock_guard lock(namesMutex_);
    at = Decide(*names_, start_, step, outcome);
    if (outcome.error != 0) return outcome;
  }
  if (kept && outcome.name.empty()) return outcome;
  const std::string& newName = outcome.name.empty() ? step.newName : outcome.name;
  outcome.error = RenameNoReplace(opened.fd, step.oldName, newName, &outcome.stranded);
  if (names_ != nullptr && (outcome.error == 0 || !outcome.stranded.empty())) {
    const std::lock_guard lock(namesMutex_);
    names_->Renamed(at, step.oldName, outcome.error == 0 ? newName : outcome.stranded, step.isDirectory);
  }
  if (step.isDirectory) {
    if (outcome.error == 0) {
      tree_.Renamed(dir, step.oldName, newName);
    } else if (!outcome.stranded.empty()) {
      tree_.Renamed(dir, step.oldName, outcome.stranded);
    }
  }
  return outcome;
}

PredictionTarget::PredictionTarget(NamePrediction& prediction, std::string start, const ProtocolGuard& guard)
    : prediction_(prediction), start_(std::move(start)), guard_(guard) {}

StepOutcome PredictionTarget::Rename(const RenameStep& step) {
  StepOutcome outcome;
  const bool kept = step.oldName == step.newName;
  // Nothing on disk is renamed: the protocol and the directories above it
  // are where the scan found them, and so named in the paths of the steps.
  // Only a name like theirs is looked at.
  if (step.isDirectory ? guard_.MayHold(step.oldName) : guard_.MayBe(step.oldName)) {
    const std::string path = step.dir + step.oldName;
    if (step.isDirectory ? guard_.HoldsProtocol(AT_FDCWD, path) : guard_.IsProtocol(AT_FDCWD, path)) {
      if (!kept) outcome.error = reason::kProtocolFile;
      return outcome;
    }
  }
  const NamePrediction::Dir dir = Decide(prediction_, start_, step, outcome);
  if (outcome.error != 0 || (kept && outcome.name.empty())) return outcome;
  prediction_.Renamed(dir, step.oldName, outcome.name.empty() ? step.newName : outcome.name, step.isDirectory);
  return outcome;
}

}  // namespace tallwick
