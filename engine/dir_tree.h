#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_descriptor.h"

namespace tallwick {

// The directories a run or an undo renames in, reached level by level from
// one open directory by descriptor, never through a link and never by a full
// path, so that no path length limit applies and a directory swapped for a
// link cannot steer a rename elsewhere.
//
// A directory is a node, named by its name in its parent as it is now; a
// rename made through the tree gives the node its new name. Open nodes hold
// an O_PATH descriptor. How many the tree holds is bounded: by a budget
// taken from the process's limit when the tree is made, and whenever the
// system says none is left, the least recently used that nobody is using
// right now is closed and the open tried again. That is the one policy for
// running out of descriptors: nothing sleeps and retries, and a run with
// several threads holds no more than one with one thread can.
//
// Holding a node (Acquire) keeps it known; using its descriptor (Open, until
// EndUse) keeps that open. A descriptor nobody is using may be given back
// even while its node is held, by renames queued there say, and is opened
// again through the levels above when it is used next: so however many
// directories have work waiting, only those being worked in hold one.
//
// Safe for several threads: each works on the nodes it holds and the tree
// guards its bookkeeping. Nodes nobody holds and that have no children are
// forgotten once their descriptor is given back, so the tree stays small
// however large the run.
class DirTree final {
 public:
  struct Node;

  // root is the directory the tree starts from (not owned).
  explicit DirTree(int root, std::size_t budget = DefaultBudget());
  DirTree(const DirTree&) = delete;
  DirTree& operator=(const DirTree&) = delete;
  ~DirTree();

  // Descriptors the tree may hold: what the process may open besides those
  // it has open now, less room for everything else a run opens, halved.
  static std::size_t DefaultBudget();
  std::size_t Budget() const { return budget_; }

  // The node at the levels below the root (each a name), made where there
  // is none yet, held by the caller until Release. No system call.
  Node* Acquire(const std::vector<std::string_view>& levels, std::size_t count);
  // The same below a node the caller holds, for levels[first, count).
  Node* AcquireBelow(Node* from, const std::vector<std::string_view>& levels, std::size_t first, std::size_t count);
  Node* AcquireChild(Node* parent, std::string_view name);
  // The child of parent named name if the tree knows it, held; else null.
  Node* FindChild(Node* parent, std::string_view name);
  void Hold(Node* node);
  void Release(Node* node);
  Node* Root() { return &root_; }
  Node* Parent(Node* node) const;

  // The descriptor of a node (held, or above one held), opening it and the
  // levels above it that are not open; valid until EndUse, which each
  // Open that gives a descriptor needs (UsedDir does it).
  struct Opened {
    int fd = -1;
    int error = 0;          // errno when fd is -1
    std::size_t depth = 0;  // when fd is -1: the level (1 = below the root) that could not be opened
  };
  Opened Open(Node* node);
  void EndUse(Node* node);

  // A descriptor of a held node's directory that the caller opened itself
  // (for reading it, say): kept as the node's, where it has none yet.
  void Adopt(Node* node, FileDescriptor fd);

  // The entry name in the held node parent is now called newName: a rename
  // through the tree was made.
  void Renamed(Node* parent, std::string_view name, std::string_view newName);

  // Opens name below dirFd with flags (a descriptor the caller keeps); when
  // the system has none left, gives back one of the tree's and tries again.
  FileDescriptor OpenAt(int dirFd, const char* name, int flags);

  // A counter of the operations queued at or below a node, for those who
  // wait for a subtree to be quiet; kept by the caller under its own lock
  // for nodes it holds (and so their ancestors), never read by the tree.
  static std::uint32_t& PendingBelow(Node* node);

 private:
  bool CloseLeastRecentlyUsed();
  void ForgetIfUnused(Node* node);
  void Touch(Node* node);

  const int rootFd_;
  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::unique_ptr<Node> rootHolder_;
  Node& root_;
  std::size_t openCount_ = 0;
  Node* lruHead_ = nullptr;  // most recently used open node
  Node* lruTail_ = nullptr;
};

struct DirTree::Node {
  Node* parent = nullptr;
  std::string name;
  std::size_t depth = 0;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
  FileDescriptor fd;
  std::uint32_t holds = 0;         // holders: the node stays known
  std::uint32_t uses = 0;          // users of its descriptor: it stays open
  std::uint32_t pendingBelow = 0;  // see DirTree::PendingBelow
  Node* lruPrev = nullptr;
  Node* lruNext = nullptr;
  bool inLru = false;
};

// The descriptor of a node in use for as long as it lives.
class UsedDir final {
 public:
  UsedDir(DirTree& tree, DirTree::Node* node) : tree_(tree), node_(node), opened_(tree.Open(node)) {}
  UsedDir(const UsedDir&) = delete;
  UsedDir& operator=(const UsedDir&) = delete;
  ~UsedDir() {
    if (opened_.fd >= 0) tree_.EndUse(node_);
  }
  const DirTree::Opened& opened() const { return opened_; }

 private:
  DirTree& tree_;
  DirTree::Node* node_;
  DirTree::Opened opened_;
};

// Holds a node of a tree for as long as it lives.
class HeldNode final {
 public:
  HeldNode() = default;
  HeldNode(DirTree& tree, DirTree::Node* node) : tree_(&tree), node_(node) {}
  HeldNode(HeldNode&& other) noexcept : tree_(other.tree_), node_(other.node_) { other.node_ = nullptr; }
  HeldNode& operator=(HeldNode&& other) noexcept {
    if (this != &other) {
      Reset();
      tree_ = other.tree_;
      node_ = other.node_;
      other.node_ = nullptr;
    }
    return *this;
  }
  HeldNode(const HeldNode&) = delete;
  HeldNode& operator=(const HeldNode&) = delete;
  ~HeldNode() { Reset(); }

  void Reset() {
    if (node_ != nullptr) tree_->Release(node_);
    node_ = nullptr;
  }
  DirTree::Node* get() const { return node_; }
  explicit operator bool() const { return node_ != nullptr; }

 private:
  DirTree* tree_ = nullptr;
  DirTree::Node* node_ = nullptr;
};

}  // namespace tallwick
