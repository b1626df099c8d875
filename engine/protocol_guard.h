#pragma once

#include <sys/types.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tallwick {

// The protocol of a run and the directories above it, known by identity
// (device and inode), so that no rename ever takes them away from where the
// user named the protocol: renamed, the file would vanish from there, and
// a directory above it would take it along. Every rename of a run, a test
// run and an undo asks here first. Names and identities are those of the
// spelling the folders list (ListedSpelling), which is what a walk of the
// tree meets where a file system ignores letter case.
//
// The protocols kept beside it (NAME.1 to NAME.5, kept_protocols.h) are
// guarded alike, as they are when it is guarded: each is the way back of a
// run before.
class ProtocolGuard final {
 public:
  // Guards nothing.
  ProtocolGuard() = default;

  // The file open as fd (a regular file, or -1 for one not there yet, as
  // the protocol a test run predicts), at path.
  void Guard(int fd, const std::string& path);
  // Standard output, when it is a file that may lie in the tree.
  void GuardStandardOutput(int fd);
  void Clear() { *this = ProtocolGuard(); }

  // Whether name in the directory dirFd (or the path name, with AT_FDCWD) is
  // the protocol itself, not a link to it. Only a name like the file's own
  // is examined.
  bool MayBe(std::string_view name) const {
    return guarding_ && (name_.empty() || name == name_ ||
                         std::any_of(kept_.begin(), kept_.end(), [name](const Kept& k) { return k.name == name; }));
  }
  bool IsProtocol(int dirFd, std::string_view name) const;
  // Whether name in dirFd (or the path name) is a directory that holds the
  // protocol at some depth. Only a name like one of those directories' own
  // is examined.
  bool HoldsProtocol(int dirFd, std::string_view name) const;
  // Whether a directory named name may hold it: false only where the names
  // of the directories above it are known and name is none of them.
  bool MayHold(std::string_view name) const;

  // The protocol's own name and its folder, absolute and without links;
  // empty where they could not be resolved.
  const std::string& Name() const { return name_; }
  const std::string& Folder() const { return folder_; }

 private:
  void NoteAncestors(const std::string& folder);

  struct Kept {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
  };
  void NoteKept();

  bool guarding_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool exists_ = false;
  std::string name_;
  std::string folder_;
  std::vector<Kept> kept_;
  struct Ancestor {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // empty where it could not be resolved
  };
  std::vector<Ancestor> ancestors_;
  bool ancestorNamesKnown_ = false;
};

}  // namespace tallwick
