#include "engine/targets.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <vector>

#include "engine/entry.h"
#include "engine/rename_op.h"
#include "engine/run_paths.h"

namespace tallwick {

DiskTarget::DiskTarget(DirTree& tree, std::string start, const ProtocolGuard& guard)
    : tree_(tree), start_(std::move(start)), guard_(guard) {}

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
  }
  return RenameIn(last_.get(), step);
}

StepOutcome DiskTarget::RenameIn(DirTree::Node* dir, const RenameStep& step) {
  StepOutcome outcome;
  const DirTree::Opened opened = tree_.Open(dir);
  if (opened.fd < 0) {
    // A level that is no longer a directory (a link put in its place, say).
    outcome.error = opened.error;
    outcome.failedDepth = opened.depth;
    return outcome;
  }
  if (checkKinds_) {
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
    outcome.error = reason::kProtocolFile;
    return outcome;
  }
  outcome.error = RenameNoReplace(opened.fd, step.oldName, step.newName, &outcome.stranded);
  if (step.isDirectory) {
    if (outcome.error == 0) {
      tree_.Renamed(dir, step.oldName, step.newName);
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
  // Nothing on disk is renamed: the protocol and the directories above it
  // are where the scan found them, and so named in the paths of the steps.
  const std::string path = step.dir + step.oldName;
  if (step.isDirectory ? guard_.HoldsProtocol(AT_FDCWD, path) : guard_.IsProtocol(AT_FDCWD, path)) {
    outcome.error = reason::kProtocolFile;
    return outcome;
  }
  const std::string_view relative = std::string_view(step.dir).substr(std::min(step.dir.size(), start_.size()));
  outcome.error = prediction_.Rename(prediction_.Find(relative), step.oldName, step.newName);
  return outcome;
}

}  // namespace tallwick
