#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/dir_tree.h"
#include "engine/name_prediction.h"
#include "engine/protocol_guard.h"
#include "engine/steps.h"

namespace tallwick {

// Both targets take a step in the same order: the protocol (never renamed,
// nothing to decide for a name kept), then the names of its directory
// (NamePrediction::Decide: taken, numbered, too long), then the rename.

// The disk: each step renamed in its directory, reached through the tree by
// descriptor, never replacing an entry (RenameNoReplace), never renaming the
// protocol or a directory that holds it. Steps in different directories may
// be carried out by several threads at once.
class DiskTarget final : public RenameTarget {
 public:
  // start: the path of the tree's root as steps name it, without a
  // trailing "/". A directory step renames only a directory, a file step
  // only something else; whatever took the place of the one renamed is left
  // alone (reason::kWrongKind). folder: a directory on the file system where
  // most of the renames lie.
  DiskTarget(DirTree& tree, std::string start, const ProtocolGuard& guard, int folder);

  // Decides each step on these names first, as a test run does, and keeps
  // them up to date: for a run that tells names apart as a target does, or
  // numbers them. Guarded here for several threads.
  void UseNames(NamePrediction& names) { names_ = &names; }

  StepOutcome Rename(const RenameStep& step) override;
  // The same in a directory the caller holds.
  StepOutcome RenameIn(DirTree::Node* dir, const RenameStep& step) { return RenameIn(dir, step, nullptr); }
  // The node of a step's directory, held; Release it.
  DirTree::Node* AcquireDir(std::string_view dir);
  DirTree& Tree() { return tree_; }

 private:
  // What is known of a directory's subdirectories since the steps came to
  // it, for the file steps there.
  enum class Subdirs : std::uint8_t { kUnknown, kNone, kSome };
  // subdirs: kept for the next step in the directory; null: looked at anew.
  StepOutcome RenameIn(DirTree::Node* dir, const RenameStep& step, Subdirs* subdirs);
  bool HoldsNoDirectory(int dirFd, Subdirs* subdirs) const;

  DirTree& tree_;
  const std::string start_;
  const ProtocolGuard& guard_;
  // The directory of the last step, held: a record's files follow one
  // another in it.
  std::string lastDir_;
  HeldNode last_;
  Subdirs lastSubdirs_ = Subdirs::kUnknown;
  // Whether the folder's file system counts a directory's subdirectories
  // in its links; what lies on another device is asked name by name.
  bool linksCountSubdirs_ = false;
  dev_t folderDevice_ = 0;
  NamePrediction* names_ = nullptr;
  std::mutex namesMutex_;
};

// What the real run would meet, without touching the disk: the names of
// every directory as the scan found them, changed as each step is
// simulated. The protocol and its folders are refused as on disk.
class PredictionTarget final : public RenameTarget {
 public:
  PredictionTarget(NamePrediction& prediction, std::string start, const ProtocolGuard& guard);

  StepOutcome Rename(const RenameStep& step) override;

 private:
  NamePrediction& prediction_;
  const std::string start_;
  const ProtocolGuard& guard_;
};

// Takes every step as made, touching nothing: an undo's test run.
class AssumedTarget final : public RenameTarget {
 public:
  StepOutcome Rename(const RenameStep&) override { return StepOutcome{}; }
};

}  // namespace tallwick
