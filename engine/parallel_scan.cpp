#include "engine/parallel_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/file_descriptor.h"
#include "engine/dir_tree.h"

namespace tallwick {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr auto kStopPollInterval = std::chrono::milliseconds(10);

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One directory as its listing gave it: names of files and links, and
// subdirectories, in listing order.
struct Node {
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Without recursion, however deep the tree below.
  ~Node() {
    std::vector<std::unique_ptr<Node>> rest = std::move(children);
    while (!rest.empty()) {
      std::unique_ptr<Node> node = std::move(rest.back());
      rest.pop_back();
      if (!node) continue;
      for (std::unique_ptr<Node>& child : node->children) rest.push_back(std::move(child));
      node->children.clear();
    }
  }

  struct Item {
    std::size_t nameEnd = 0;       // in names
    Node* subdirectory = nullptr;  // null for a file
  };
  std::string names;
  std::vector<Item> items;
  std::vector<std::unique_ptr<Node>> children;
  int openError = 0;  // could not be opened: reported in the parent's place
  int listError = 0;  // the listing broke off before item listErrorAt
  std::size_t listErrorAt = 0;

  std::string_view NameOf(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : items[index - 1].nameEnd;
    return std::string_view(names).substr(begin, items[index].nameEnd - begin);
  }
};

struct Task {
  Node* node = nullptr;
  DirTree::Node* dir = nullptr;  // held; the tree's root for the start directory
};

class Lister final {
 public:
  Lister(int startFd, int jobs) : startFd_(startFd), tree_(startFd) {
    // Each thread holds the descriptor of the directory it lists besides
    // those the tree keeps: no more threads than the descriptors allow.
    jobs_ = std::max(1, std::min<int>(jobs, static_cast<int>(tree_.Budget() / 2)));
  }

  // Lists everything; false when stop said so first.
  bool Run(Node& root, ScanContext& context) {
    tree_.Hold(tree_.Root());
    Push(Task{&root, tree_.Root()});
    std::vector<std::jthread> workers;
    for (int i = 0; i < jobs_; ++i) workers.emplace_back([this] { Work(); });
    std::unique_lock lock(mutex_);
    while (pending_ > 0) {
      done_.wait_for(lock, kStopPollInterval);
      if (pending_ > 0 && context.stopRequested) {
        lock.unlock();
        const bool stop = context.stopRequested();
        lock.lock();
        if (stop) {
          stopped_ = true;
          for (const Task& task : tasks_) tree_.Release(task.dir);
          tasks_.clear();
          pending_ -= queued_;
          queued_ = 0;
          ready_.notify_all();
        }
      }
    }
    finished_ = true;
    ready_.notify_all();
    lock.unlock();
    workers.clear();
    return !stopped_;
  }

 private:
  void Push(Task task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(task);
    ++pending_;
    ++queued_;
    ready_.notify_one();
  }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return finished_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      // The newest first: the walk goes deep before wide, and few listed
      // directories wait for their children.
      const Task task = tasks_.back();
      tasks_.pop_back();
      --queued_;
      lock.unlock();
      if (!stopped_) List(task);
      tree_.Release(task.dir);
      lock.lock();
      if (--pending_ == 0) done_.notify_all();
    }
  }

  void List(const Task& task) {
    Node& node = *task.node;
    FileDescriptor own;
    int fd = startFd_;
    if (task.dir != tree_.Root()) {
      // Opened through its parent's descriptor, never by path, and never
      // through a link.
      // The parent's descriptor in use, so that no other thread, short of
      // descriptors, gives it back meanwhile.
      const UsedDir above(tree_, tree_.Parent(task.dir));
      if (above.opened().fd < 0) {
        node.openError = above.opened().error;
        return;
      }
      own = tree_.OpenAt(above.opened().fd, task.dir->name.c_str(), kOpenFlags);
      if (!own) {
        node.openError = errno;
        return;
      }
      fd = own.get();
    }
    ListingBuffer buffer;
    std::vector<Task> subdirectories;
    for (bool complete = false; !complete && !stopped_;) {
      const ListingRead read = ReadListing(fd, buffer);
      if (read.error != 0) {
        node.listError = read.error;
        node.listErrorAt = node.items.size();
      }
      complete = read.complete;
      for (std::size_t offset = 0; offset < read.filled;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
        offset += entry->d_reclen;
        bool directory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st {};
          directory = fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (directory && IsDotOrDotDot(entry->d_name)) continue;
        node.names.append(entry->d_name);
        Node::Item item{node.names.size(), nullptr};
        if (directory) {
          node.children.push_back(std::make_unique<Node>());
          item.subdirectory = node.children.back().get();
          subdirectories.push_back(Task{item.subdirectory, tree_.AcquireChild(task.dir, entry->d_name)});
        }
        node.items.push_back(item);
      }
    }
    // The children are opened below this directory: its descriptor stays
    // with the tree for them, as long as the tree has room.
    if (own && !subdirectories.empty()) tree_.Adopt(task.dir, std::move(own));
    // Pushed last child first, so the first is taken first.
    for (auto it = subdirectories.rbegin(); it != subdirectories.rend(); ++it) Push(*it);
  }

  int startFd_;
  DirTree tree_;
  int jobs_ = 1;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::vector<Task> tasks_;
  std::size_t pending_ = 0;  // tasks queued or being worked on
  std::size_t queued_ = 0;
  bool finished_ = false;
  std::atomic<bool> stopped_ = false;
};

// Makes the reports of the one-thread walk from the listings: depth-first,
// in listing order, a directory with nothing reported below it reported
// empty when asked for.
class Reporter final {
 public:
  Reporter(ScanContext& context, std::string& dir) : context_(context), dir_(dir) {}

  // Walks the tree below root without recursion, any depth, and gives back
  // each directory's listing as soon as it has been reported.
  void Walk(Node& root) {
    std::vector<Frame> frames;
    frames.push_back(Frame{&root, 0, 0, context_.dirSerial = ++serials_, false, dir_.size()});
    while (!frames.empty()) {
      Frame& frame = frames.back();
      Node& node = *frame.node;
      if (node.listError != 0 && node.listErrorAt == frame.next) context_.Failed(dir_, node.listError);
      if (frame.next == node.items.size()) {
        const bool isStart = frames.size() == 1;
        if (!isStart && !frame.reported && context_.emptyDirs) {
          context_.Found(dir_, {});
          frame.reported = true;
        }
        const bool below = frame.reported;
        frames.pop_back();
        if (frames.empty()) break;
        Frame& parent = frames.back();
        dir_.resize(parent.dirLength);
        parent.node->children[parent.child++].reset();
        // As in the one-thread walk: the next reports here start a record of
        // their own only when the subdirectory reported something.
        if (below) parent.serial = ++serials_;
        context_.dirSerial = parent.serial;
        parent.reported = parent.reported || below;
        continue;
      }
      const std::size_t i = frame.next++;
      const Node::Item& item = node.items[i];
      const std::string_view name = node.NameOf(i);
      if (item.subdirectory == nullptr) {
        context_.Found(dir_, name);
        frame.reported = true;
        continue;
      }
      if (context_.dirFound) context_.dirFound(dir_, name);
      dir_.append(name);
      if (item.subdirectory->openError != 0) {
        context_.Failed(dir_, item.subdirectory->openError);
        dir_.resize(frame.dirLength);
        node.children[frame.child++].reset();
        continue;
      }
      dir_.push_back('/');
      frames.push_back(Frame{item.subdirectory, 0, 0, context_.dirSerial = ++serials_, false, dir_.size()});
    }
  }

 private:
  struct Frame {
    Node* node;
    std::size_t next;   // the next item to report
    std::size_t child;  // the next of node's children
    std::size_t serial;
    bool reported;  // something at or below node was reported
    std::size_t dirLength;
  };

  ScanContext& context_;
  std::string& dir_;
  std::size_t serials_ = 0;
};

}  // namespace

bool ListingsAreRoundTrips(int dirFd) {
  struct statfs st {};
  if (fstatfs(dirFd, &st) != 0) return false;
  // Types <linux/magic.h> lacks, from the file systems' own sources.
  constexpr unsigned long kGfs2 = 0x01161970;
  constexpr unsigned long kLustre = 0x0BD00BD0;
  constexpr unsigned long kNetworkTypes[] = {NFS_SUPER_MAGIC,
                                             SMB_SUPER_MAGIC,
                                             CIFS_SUPER_MAGIC,
                                             SMB2_SUPER_MAGIC,
                                             FUSE_SUPER_MAGIC,
                                             CODA_SUPER_MAGIC,
                                             NCP_SUPER_MAGIC,
                                             AFS_SUPER_MAGIC,
                                             V9FS_MAGIC,
                                             CEPH_SUPER_MAGIC,
                                             kGfs2,
                                             OCFS2_SUPER_MAGIC,
                                             kLustre};
  const auto type = static_cast<unsigned long>(st.f_type) & 0xFFFFFFFFul;
  return std::find(std::begin(kNetworkTypes), std::end(kNetworkTypes), type) != std::end(kNetworkTypes);
}

int AutomaticJobs(int dirFd) { return ListingsAreRoundTrips(dirFd) ? kNetworkJobs : 1; }

bool ScanDirectoryParallel(int startFd, std::string_view path, ScanContext& context, int jobs) {
  if (!context.recurse || jobs <= 1) return ScanDirectory(startFd, path, context);
  Node root;
  if (!Lister(startFd, std::min(jobs, kMaxJobs)).Run(root, context)) return false;
  std::string dir(path);
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  Reporter(context, dir).Walk(root);
  return true;
}

}  // namespace tallwick
