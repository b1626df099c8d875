#include "engine/dir_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tallwick {
namespace {

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Descriptors left for everything else a run opens meanwhile: the protocol,
// a listing, a temporary file beside the protocol, the standard streams.
constexpr std::size_t kReserve = 16;
// More gains nothing: no tree is that wide at one moment.
constexpr std::size_t kMaxBudget = 4096;

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return count;
}

}  // namespace

std::size_t DirTree::DefaultBudget() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxBudget;
  const std::size_t open = OpenDescriptors();
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t spare = soft > open + kReserve ? soft - open - kReserve : 0;
  return std::clamp<std::size_t>(spare / 2, 2, kMaxBudget);
}

DirTree::DirTree(int root, std::size_t budget)
    : rootFd_(root),
      budget_(std::max<std::size_t>(budget, 2)),
      rootHolder_(std::make_unique<Node>()),
      root_(*rootHolder_) {
  root_.holds = 1;  // never forgotten
}

DirTree::~DirTree() {
  // Without recursion, however deep the tree: children are moved out first.
  std::vector<std::unique_ptr<Node>> rest;
  for (auto& [name, child] : root_.children) rest.push_back(std::move(child));
  root_.children.clear();
  while (!rest.empty()) {
    std::unique_ptr<Node> node = std::move(rest.back());
    rest.pop_back();
    for (auto& [name, child] : node->children) rest.push_back(std::move(child));
    node->children.clear();
  }
}

std::uint32_t& DirTree::PendingBelow(Node* node) { return node->pendingBelow; }

DirTree::Node* DirTree::Parent(Node* node) const { return node->parent; }

DirTree::Node* DirTree::Acquire(const std::vector<std::string_view>& levels, std::size_t count) {
  return AcquireBelow(&root_, levels, 0, count);
}

DirTree::Node* DirTree::AcquireBelow(Node* from, const std::vector<std::string_view>& levels, std::size_t first,
                                     std::size_t count) {
  const std::lock_guard lock(mutex_);
  Node* node = from;
  for (std::size_t i = first; i < count; ++i) {
    auto found = node->children.find(levels[i]);
    if (found == node->children.end()) {
      auto child = std::make_unique<Node>();
      child->parent = node;
      child->name = levels[i];
      child->depth = node->depth + 1;
      found = node->children.emplace(child->name, std::move(child)).first;
    }
    node = found->second.get();
  }
  ++node->holds;
  return node;
}

DirTree::Node* DirTree::AcquireChild(Node* parent, std::string_view name) {
  const std::lock_guard lock(mutex_);
  auto found = parent->children.find(name);
  if (found == parent->children.end()) {
    auto child = std::make_unique<Node>();
    child->parent = parent;
    child->name = name;
    child->depth = parent->depth + 1;
    found = parent->children.emplace(child->name, std::move(child)).first;
  }
  ++found->second->holds;
  return found->second.get();
}

DirTree::Node* DirTree::FindChild(Node* parent, std::string_view name) {
  const std::lock_guard lock(mutex_);
  const auto found = parent->children.find(name);
  if (found == parent->children.end()) return nullptr;
  ++found->second->holds;
  return found->second.get();
}

void DirTree::Hold(Node* node) {
  const std::lock_guard lock(mutex_);
  ++node->holds;
}

void DirTree::Release(Node* node) {
  const std::lock_guard lock(mutex_);
  --node->holds;
  ForgetIfUnused(node);
}

void DirTree::EndUse(Node* node) {
  if (node == &root_) return;
  const std::lock_guard lock(mutex_);
  --node->uses;
  // Over the budget meanwhile (while every descriptor was in use): given
  // back now.
  while (openCount_ > budget_ && CloseLeastRecentlyUsed()) {
  }
  ForgetIfUnused(node);
}

void DirTree::ForgetIfUnused(Node* node) {
  while (node != &root_ && node->holds == 0 && node->uses == 0 && !node->fd && node->children.empty()) {
    Node* parent = node->parent;
    parent->children.erase(parent->children.find(node->name));
    node = parent;
  }
}

void DirTree::Touch(Node* node) {
  if (node->inLru) {
    if (lruHead_ == node) return;
    // Unlinked, then put in front.
    if (node->lruPrev != nullptr) node->lruPrev->lruNext = node->lruNext;
    if (node->lruNext != nullptr) node->lruNext->lruPrev = node->lruPrev;
    if (lruTail_ == node) lruTail_ = node->lruPrev;
  }
  node->inLru = true;
  node->lruPrev = nullptr;
  node->lruNext = lruHead_;
  if (lruHead_ != nullptr) lruHead_->lruPrev = node;
  lruHead_ = node;
  if (lruTail_ == nullptr) lruTail_ = node;
}

bool DirTree::CloseLeastRecentlyUsed() {
  for (Node* node = lruTail_; node != nullptr; node = node->lruPrev) {
    if (node->uses != 0) continue;
    if (node->lruPrev != nullptr) node->lruPrev->lruNext = node->lruNext;
    if (node->lruNext != nullptr) node->lruNext->lruPrev = node->lruPrev;
    if (lruTail_ == node) lruTail_ = node->lruPrev;
    if (lruHead_ == node) lruHead_ = node->lruNext;
    node->inLru = false;
    node->lruPrev = node->lruNext = nullptr;
    node->fd.Close();
    --openCount_;
    ForgetIfUnused(node);
    return true;
  }
  return false;
}

DirTree::Opened DirTree::Open(Node* node) {
  std::unique_lock lock(mutex_);
  if (node == &root_) return Opened{rootFd_, 0, 0};
  if (node->fd) {
    Touch(node);
    ++node->uses;
    return Opened{node->fd.get(), 0, 0};
  }
  // The levels to open, from the deepest up to the nearest open one. They
  // stay known while unlocked: the caller holds the deepest or one below
  // it, so each has a child. Only the level below which the next is opened
  // is in use, so that its descriptor is not given back meanwhile; the
  // others may be, however deep the tree.
  std::vector<Node*> chain;
  Node* base = node;
  while (base != &root_ && !base->fd) {
    chain.push_back(base);
    base = base->parent;
  }
  ++base->uses;
  int baseFd = base == &root_ ? rootFd_ : base->fd.get();
  Opened opened{-1, 0, 0};
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Node* n = *it;
    if (!n->fd) {
      const std::string name = n->name;
      FileDescriptor fd;
      int error = 0;
      for (;;) {
        lock.unlock();
        fd = FileDescriptor(openat(baseFd, name.c_str(), kDirFlags));
        error = fd ? 0 : errno;
        lock.lock();
        if (fd || !OutOfDescriptors(error) || !CloseLeastRecentlyUsed()) break;
      }
      if (!fd && !n->fd) {
        opened = Opened{-1, error, n->depth};
        break;
      }
      if (!n->fd) {
        n->fd = std::move(fd);
        ++openCount_;
      }
    }
    Touch(n);
    ++n->uses;
    --base->uses;
    ForgetIfUnused(base);
    base = n;
    baseFd = n->fd.get();
    while (openCount_ > budget_ && CloseLeastRecentlyUsed()) {
    }
  }
  if (opened.depth == 0) {
    // The caller uses node's descriptor now, until EndUse.
    return Opened{node->fd.get(), 0, 0};
  }
  --base->uses;
  ForgetIfUnused(base);
  return opened;
}

void DirTree::Adopt(Node* node, FileDescriptor fd) {
  const std::lock_guard lock(mutex_);
  if (node == &root_ || node->fd) return;
  node->fd = std::move(fd);
  ++openCount_;
  Touch(node);
  while (openCount_ > budget_ && CloseLeastRecentlyUsed()) {
  }
}

void DirTree::Renamed(Node* parent, std::string_view name, std::string_view newName) {
  const std::lock_guard lock(mutex_);
  const auto found = parent->children.find(name);
  if (found == parent->children.end()) return;
  std::unique_ptr<Node> moved = std::move(found->second);
  parent->children.erase(found);
  moved->name = newName;
  // A node still known under the new name stood for an entry that is gone
  // by now (the rename would have been refused otherwise): the moved one
  // takes its place, its children with it.
  auto [at, inserted] = parent->children.try_emplace(moved->name);
  if (!inserted && at->second) {
    // Kept under a name that no entry can have, forgotten once nobody holds
    // it and its descriptor is given back.
    Node* stale = at->second.get();
    std::string parked = std::to_string(reinterpret_cast<std::uintptr_t>(stale));
    parked.insert(parked.begin(), '\0');
    stale->name = std::move(parked);
    parent->children.emplace(stale->name, std::move(at->second));
  }
  at->second = std::move(moved);
}

FileDescriptor DirTree::OpenAt(int dirFd, const char* name, int flags) {
  for (;;) {
    FileDescriptor fd(openat(dirFd, name, flags | O_CLOEXEC));
    if (fd || !OutOfDescriptors(errno)) return fd;
    const int error = errno;
    const std::lock_guard lock(mutex_);
    if (!CloseLeastRecentlyUsed()) {
      errno = error;
      return fd;
    }
  }
}

}  // namespace tallwick
