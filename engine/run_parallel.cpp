// The rename phase of a run with several directories worked on at once.
//
// Every rename is made in one directory, and what it does depends only on
// the names in that directory. So each directory gets a queue of its
// renames in record order, worked off by one thread at a time, and the
// outcome in every directory is the one of a run with one thread. Only the
// renames of directory levels decide anything beyond their own entry (the
// paths and final levels of the records below them): the records in the
// renamed directory's subtree wait until its levels are done, while the
// records after them go on. One thread (the caller's) plans, takes the
// results and writes each entry to the protocol as its result arrives; a
// thread starts its next rename only once its last one is on record, so that
// a process killed in any way leaves at most one rename per thread missing
// from the protocol. That order is one the renames could have been made in:
// a directory's own renames come in queue order, and the renames below a
// renamed directory level are planned only after its result arrived. At the
// end the protocol is put in record order, the one of a run with one thread.
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/file_error.h"
#include "engine/rename_op.h"
#include "engine/run.h"
#include "engine/run_paths.h"

namespace tallwick {
namespace {

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Renames planned but not yet done, at most: enough to keep every thread
// busy, few enough for descriptors and memory.
constexpr std::size_t kMaxOutstanding = 2048;
// How often the planning thread looks at the stop request and pumps messages
// while it waits for results.
constexpr auto kWaitSlice = std::chrono::milliseconds(10);

// A directory of the tree as renames reach it: by descriptor from its
// parent, level by level from the start directory, never through a link.
// Its descriptor, once open, follows the directory through renames.
struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Op;

struct Node {
  Node(NodePtr up, std::string entryName, std::size_t level)
      : parent(std::move(up)), depth(level), name(std::move(entryName)) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Lets go of the levels above that nothing else holds one by one, not by
  // recursion: a tree may be thousands of levels deep. The last holder of a
  // node is always the planning thread, so no other thread can be reaching
  // a level through the chain meanwhile.
  ~Node() {
    NodePtr up = std::move(parent);
    while (up && up.use_count() == 1) up = std::move(up->parent);
  }

  NodePtr parent;  // null for the start directory; set once
  const std::size_t depth;

  std::mutex mutex;  // guards name and fd
  std::string name;
  FileDescriptor fd;

  // Planning thread only: the nodes of subdirectories, by current name.
  std::map<std::string, std::weak_ptr<Node>, std::less<>> children;

  // Guarded by the pool's mutex.
  std::deque<std::unique_ptr<Op>> queue;
  bool scheduled = false;  // waiting in the ready list or being worked on
};

// One rename in one directory, with its outcome.
struct Op {
  NodePtr dir;
  // A directory level renamed: its node, when it has one, is opened before
  // the rename so that work queued for it under its old name still finds it.
  NodePtr child;
  std::string oldName;
  std::string newName;
  bool isDir = false;
  std::uint64_t sequence = 0;  // the order in which the renames were planned
  std::size_t owner = 0;       // the record (file) or the directory job (level)
  std::size_t slot = 0;        // a file's entry in its record

  int error = 0;                // errno of the failed step
  std::size_t failedDepth = 0;  // the level that could not be opened, or 0
  bool isProtocol = false;      // the file is the open protocol, or the directory holds it
  std::string stranded;         // a case change left under this temporary name
  bool cancelled = false;       // never carried out: the run is ending
};

struct Opened {
  int fd = -1;
  int error = 0;
  std::size_t depth = 0;
};

int FdOf(Node& node, int startFd) {
  if (!node.parent) return startFd;
  std::lock_guard lock(node.mutex);
  return node.fd.get();
}

// Opens node and the levels above it that are not open yet.
Opened OpenNode(Node& node, int startFd) {
  std::vector<Node*> closed;
  for (Node* n = &node; n->parent; n = n->parent.get()) {
    std::lock_guard lock(n->mutex);
    if (n->fd) break;
    closed.push_back(n);
  }
  for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
    Node& n = **it;
    const int parentFd = FdOf(*n.parent, startFd);
    std::lock_guard lock(n.mutex);
    if (n.fd) continue;
    for (int attempt = 0;; ++attempt) {
      n.fd = FileDescriptor(openat(parentFd, n.name.c_str(), kDirFlags));
      if (n.fd) break;
      const int error = errno;
      // Other threads give their descriptors back soon.
      if ((error != EMFILE && error != ENFILE) || attempt == 200) return Opened{-1, error, n.depth};
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return Opened{FdOf(node, startFd), 0, 0};
}

// Threads that carry out the queued renames, one directory's at a time, in
// the order they were queued.
class Pool final {
 public:
  Pool(int threads, int startFd, const ProtocolFile& protocol)
      : startFd_(startFd), protocol_(protocol), unrecorded_(!protocol.IsOpen()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    CancelFiles();
    std::unique_lock lock(mutex_);
    // Nobody writes the protocol any more.
    unrecorded_ = true;
    recordedChanged_.notify_all();
    doneChanged_.wait(lock, [this] { return outstanding_ == done_.size(); });
    finished_ = true;
    readyChanged_.notify_all();
    lock.unlock();
    threads_.clear();
  }

  void Enqueue(std::unique_ptr<Op> op) {
    NodePtr node = op->dir;
    std::lock_guard lock(mutex_);
    op->sequence = ++sequence_;
    node->queue.push_back(std::move(op));
    ++outstanding_;
    if (!node->scheduled) {
      node->scheduled = true;
      ready_.emplace(node->queue.front()->sequence, std::move(node));
      readyChanged_.notify_one();
    }
  }

  // Renames of files not started yet are given back undone from now on.
  void CancelFiles() {
    std::lock_guard lock(mutex_);
    cancelFiles_ = true;
  }

  std::size_t Outstanding() {
    std::lock_guard lock(mutex_);
    return outstanding_;
  }

  bool HasResults() {
    std::lock_guard lock(mutex_);
    return !done_.empty();
  }

  // The renames done since the last call, waiting up to timeout for one.
  // Their threads wait until Recorded says that they are on record.
  std::vector<std::unique_ptr<Op>> Take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (done_.empty() && outstanding_ > 0) doneChanged_.wait_for(lock, timeout, [this] { return !done_.empty(); });
    std::vector<std::unique_ptr<Op>> taken = std::move(done_);
    done_.clear();
    taken_ = finishedCount_;
    outstanding_ -= taken.size();
    if (outstanding_ == 0) doneChanged_.notify_all();
    return taken;
  }

  // The renames last taken are written (or handed back as unwritten).
  void Recorded() {
    std::lock_guard lock(mutex_);
    if (recorded_ == taken_) return;
    recorded_ = taken_;
    recordedChanged_.notify_all();
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    // The last rename this thread carried out, by its place among all
    // carried out: the next is made only once it is on record.
    std::uint64_t last = 0;
    for (;;) {
      readyChanged_.wait(lock, [this] { return finished_ || !ready_.empty(); });
      if (ready_.empty()) return;
      // The directory whose next rename was planned first: the directories
      // are worked off about in record order, the one the progress counts
      // them in and the protocol ends up in.
      NodePtr node = std::move(ready_.begin()->second);
      ready_.erase(ready_.begin());
      std::unique_ptr<Op> op = std::move(node->queue.front());
      node->queue.pop_front();
      const bool cancel = cancelFiles_ && !op->isDir;
      lock.unlock();
      if (cancel) {
        op->cancelled = true;
      } else {
        Carry(*op, last);
      }
      lock.lock();
      ++finishedCount_;
      if (!cancel) last = finishedCount_;
      done_.push_back(std::move(op));
      doneChanged_.notify_all();
      if (node->queue.empty()) {
        node->scheduled = false;
      } else {
        ready_.emplace(node->queue.front()->sequence, std::move(node));
        readyChanged_.notify_one();
      }
    }
  }

  void Carry(Op& op, std::uint64_t last) {
    const Opened dir = OpenNode(*op.dir, startFd_);
    if (dir.fd < 0) {
      op.error = dir.error;
      op.failedDepth = dir.depth;
      return;
    }
    // Renamed, the protocol (or a directory that holds it) would vanish
    // from where the user looks for it.
    if (op.isDir ? protocol_.HoldsThisFile(dir.fd, op.oldName) : protocol_.IsThisFile(dir.fd, op.oldName)) {
      op.isProtocol = true;
      return;
    }
    if (op.child) OpenNode(*op.child, startFd_);
    // Only now: what comes before it goes on while the writer catches up.
    {
      std::unique_lock lock(mutex_);
      recordedChanged_.wait(lock, [&] { return unrecorded_ || recorded_ >= last; });
    }
    op.error = RenameNoReplace(dir.fd, op.oldName, op.newName, &op.stranded);
  }

  const int startFd_;
  const ProtocolFile& protocol_;
  std::mutex mutex_;
  std::condition_variable readyChanged_;
  std::condition_variable doneChanged_;
  std::condition_variable recordedChanged_;
  std::map<std::uint64_t, NodePtr> ready_;  // by the sequence of their next rename
  std::uint64_t sequence_ = 0;
  std::vector<std::unique_ptr<Op>> done_;
  std::size_t outstanding_ = 0;      // queued, being carried out, or done and not taken
  std::uint64_t finishedCount_ = 0;  // renames put into done_ so far
  std::uint64_t taken_ = 0;          // of those, taken by the last Take
  std::uint64_t recorded_ = 0;       // of those, on record
  bool unrecorded_;                  // no protocol, or nobody writes it any more
  bool cancelFiles_ = false;
  bool finished_ = false;
  std::vector<std::jthread> threads_;
};

// Lets the run open more directories at once than the usual soft limit of
// descriptors allows: every directory with work queued holds one.
void RaiseDescriptorLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

class ParallelRecords final {
 public:
  ParallelRecords(RenameRun& run, int jobs)
      : run_(run),
        start_(run.options_.directory),
        root_(std::make_shared<Node>(nullptr, std::string(), 0)),
        records_(run.Records().size()),
        pool_(jobs, run.startFd_.get(), run.protocol_) {}

  void Run() {
    ProtocolFile& protocol = run_.protocol_;
    headerEnd_ = protocol.Position();
    placesKnown_ = headerEnd_ != ProtocolFile::kUnknownPosition;
    ranges_.push_back(Range{0, records_.size()});
    for (;;) {
      Plan();
      TakeResults();
      if (protocolFailure_) break;
      TellReady();
      run_.pump_.Tick();
      if (run_.Stop() && !cancelled_) {
        cancelled_ = true;
        pool_.CancelFiles();
      }
      if (pool_.Outstanding() == 0 && (ranges_.empty() || cancelled_)) break;
    }
    if (protocolFailure_) {
      // Nothing more is started, and every rename made since ends up among
      // the unwritten entries, in the order made: after the file's text,
      // they undo in the right order too.
      while (pool_.Outstanding() > 0) TakeResults();
      TellRest();
      std::rethrow_exception(protocolFailure_);
    }
    // What a stop left unplanned has no entries.
    TellRest();
    if (placesKnown_ && protocol.IsOpen()) {
      // Where the protocol cannot be replaced by a new file, it keeps the
      // order the renames were made in, which undoes just as well.
      std::vector<ProtocolFile::Extent> pieces;
      pieces.reserve(recordOrder_.size() + 1);
      pieces.push_back(ProtocolFile::Extent{0, headerEnd_});
      pieces.insert(pieces.end(), recordOrder_.begin(), recordOrder_.end());
      recordOrder_ = {};
      protocol.Rearrange(pieces);
    }
  }

 private:
  struct Slot {
    std::string oldPath;
    std::string newPath;
    Failure failure;
    // Where a case change was left under its temporary name: on record as a
    // rename made to it and one that failed from it.
    std::string stranded;
    enum class State { kPending, kDone, kSkipped } state = State::kPending;
    ProtocolFile::Extent place;  // of its entries in the protocol
    bool handedBack = false;     // not in the protocol: it had failed
  };
  // The entries of a slot: two where a case change was left under its
  // temporary name.
  static std::size_t EntriesOf(const Slot& slot, std::array<Entry, 2>& entries) {
    const Failure& failure = slot.failure;
    const Entry failed{{}, slot.newPath, CauseOf(failure.error), failure.error, failure.path};
    if (slot.stranded.empty()) {
      entries[0] = failed;
      entries[0].oldPath = slot.oldPath;
      return 1;
    }
    entries[0] = Entry{slot.oldPath, slot.stranded};
    entries[1] = failed;
    entries[1].oldPath = slot.stranded;
    return 2;
  }
  struct RecordSlots {
    std::vector<Slot> slots;
    bool planned = false;
  };
  struct Range {
    std::size_t first;
    std::size_t end;
  };
  // The levels of one record's directory path renamed from the top down,
  // one rename at a time, stopping at the first that fails.
  struct DirJob {
    std::size_t record = 0;
    std::size_t slot = 0;
    std::size_t rangeEnd = 0;  // the records below it wait until it is done
    std::string oldRelative;
    std::string newRelative;
    std::vector<std::string_view> oldLevels;  // into oldRelative
    std::vector<std::string_view> newLevels;  // into newRelative
    std::size_t level = 0;
    std::size_t failed = 0;
    std::string actual;  // the levels as they are on disk now, each after a "/"
    Failure failure;
    std::string stranded;  // the temporary name the failed level was left under
  };

  DirEntry& Record(std::size_t index) { return run_.Records()[index]; }

  // The node of the directory whose levels below the start directory are
  // levels, made where there is none yet.
  NodePtr NodeFor(const std::vector<std::string_view>& levels, std::size_t count) {
    NodePtr node = root_;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view name = levels[i];
      auto found = node->children.find(name);
      NodePtr child = found != node->children.end() ? found->second.lock() : nullptr;
      if (!child) {
        child = std::make_shared<Node>(node, std::string(name), i + 1);
        if (found != node->children.end()) {
          found->second = child;
        } else {
          node->children.emplace(std::string(name), child);
        }
      }
      node = std::move(child);
    }
    return node;
  }

  NodePtr NodeForDir(std::string_view dir) {
    const std::vector<std::string_view> levels = SplitLevels(TrimSlashes(dir.substr(start_.size())));
    return NodeFor(levels, levels.size());
  }

  std::size_t AddSlot(std::size_t record, std::string oldPath, std::string newPath) {
    std::vector<Slot>& slots = records_[record].slots;
    slots.push_back(Slot{std::move(oldPath), std::move(newPath), {}, {}, Slot::State::kPending, {}, false});
    return slots.size() - 1;
  }

  void Plan() {
    bool planned = false;
    while (!ranges_.empty() && !cancelled_ && pool_.Outstanding() < kMaxOutstanding) {
      // Results are taken first: their threads wait for them to be on
      // record before they rename again.
      if (planned && pool_.HasResults()) return;
      Range& range = ranges_.back();
      if (range.first >= range.end) {
        ranges_.pop_back();
        continue;
      }
      const std::size_t index = range.first;
      if (!PlanDirectory(index, range)) return;
      planned = true;
    }
  }

  // Plans the record at range.first and moves range on. False when the run
  // is to stop.
  bool PlanDirectory(std::size_t index, Range& range) {
    ++range.first;
    DirEntry& record = Record(index);
    if (run_.options_.changeDirs) {
      std::string oldRelative;
      std::string newRelative;
      run_.DirChange(record, oldRelative, newRelative);
      if (newRelative != oldRelative) {
        if (run_.Stop()) {
          cancelled_ = true;
          pool_.CancelFiles();
          return false;
        }
        auto job = std::make_unique<DirJob>();
        job->record = index;
        job->oldRelative = std::move(oldRelative);
        job->newRelative = std::move(newRelative);
        job->oldLevels = SplitRelative(job->oldRelative);
        job->newLevels = SplitRelative(job->newRelative);
        job->failed = job->oldLevels.size();
        if (job->oldLevels.size() != job->newLevels.size()) {
          // Nothing can be renamed: the record keeps its path.
          job->actual = job->oldRelative;
          job->actual.pop_back();
          job->level = job->failed = job->oldLevels.size();
          Complete(*job, false);
          return true;
        }
        job->slot = AddSlot(index, start_ + job->oldRelative, start_ + job->newRelative);
        // The records below the first level to change are the subtree that
        // waits; they follow this one in one stretch.
        std::size_t firstChanged = 0;
        while (job->oldLevels[firstChanged] == job->newLevels[firstChanged]) ++firstChanged;
        std::string prefix = start_;
        for (std::size_t i = 0; i <= firstChanged; ++i) prefix.append("/").append(job->oldLevels[i]);
        prefix.push_back('/');
        std::size_t end = index + 1;
        while (end < range.end && Record(end).path.starts_with(prefix)) ++end;
        job->rangeEnd = end;
        const std::size_t id = jobs_.size();
        jobs_.push_back(std::move(job));
        if (!Step(id)) {
          range.first = std::max(range.first, jobs_[id]->rangeEnd);
          return true;
        }
        Complete(*jobs_[id], false);
        jobs_[id].reset();
        return true;
      }
    }
    PlanFiles(index, record.path);
    return true;
  }

  // Goes on with the levels of job; false when a rename of one is queued.
  bool Step(std::size_t id) {
    DirJob& job = *jobs_[id];
    while (job.level < job.oldLevels.size()) {
      const std::size_t i = job.level;
      const std::string_view oldLevel = job.oldLevels[i];
      const std::string_view newLevel = job.newLevels[i];
      if (oldLevel != newLevel) {
        if (IsUnsafeName(newLevel)) {
          run_.Fail(reason::kUnsafeName, start_ + job.actual + '/' + std::string(oldLevel), job.failure);
          job.failed = i;
          break;
        }
        const std::vector<std::string_view> actualLevels = SplitLevels(TrimSlashes(job.actual), true);
        NodePtr parent = NodeFor(actualLevels, i);
        auto op = std::make_unique<Op>();
        const auto child = parent->children.find(oldLevel);
        if (child != parent->children.end()) op->child = child->second.lock();
        op->dir = std::move(parent);
        op->oldName = oldLevel;
        op->newName = newLevel;
        op->isDir = true;
        op->owner = id;
        pool_.Enqueue(std::move(op));
        return false;
      }
      job.actual.append("/").append(newLevel);
      ++job.level;
    }
    return true;
  }

  // The rename of the level job.level is done.
  void LevelDone(std::size_t id, Op& op) {
    DirJob& job = *jobs_[id];
    const std::size_t i = job.level;
    const std::string oldPath = start_ + job.actual + '/' + op.oldName;
    if (op.failedDepth != 0) {
      // The level tried is named even when a level above it could not be
      // opened: the undo takes the levels renamed before it from there.
      run_.Fail(op.error, oldPath, job.failure);
      job.failed = i;
    } else if (op.isProtocol) {
      run_.Fail(reason::kProtocolFile, oldPath, job.failure);
      job.failed = i;
    } else if (op.error != 0) {
      if (!op.stranded.empty()) {
        Rekey(op, op.stranded);
        job.stranded = op.stranded;
      }
      run_.Fail(op.error, op.stranded.empty() ? oldPath : start_ + job.actual + '/' + op.stranded, job.failure);
      job.failed = i;
    } else {
      Rekey(op, op.newName);
      job.actual.append("/").append(op.newName);
      ++job.level;
      if (!Step(id)) return;
    }
    Complete(job, true);
    jobs_[id].reset();
  }

  // The directory renamed by op goes by name from now on.
  static void Rekey(Op& op, const std::string& name) {
    Node& parent = *op.dir;
    const auto found = parent.children.find(op.oldName);
    if (found != parent.children.end()) {
      std::weak_ptr<Node> moved = std::move(found->second);
      parent.children.erase(found);
      parent.children.insert_or_assign(name, std::move(moved));
    }
    if (op.child) {
      std::lock_guard lock(op.child->mutex);
      op.child->name = name;
    }
  }

  // The levels of job are done: the record and those below it get the
  // directories' names as they are now, and its files are planned.
  void Complete(DirJob& job, bool async) {
    for (std::size_t i = job.failed; i < job.oldLevels.size(); ++i) {
      job.actual.append("/").append(i == job.failed && !job.stranded.empty() ? std::string_view(job.stranded)
                                                                             : job.oldLevels[i]);
    }
    job.actual.push_back('/');
    const int finalLevels = static_cast<int>(std::min(job.failed + 1, job.oldLevels.size()));
    const bool hasSlot = job.oldLevels.size() == job.newLevels.size();
    if (hasSlot) {
      Slot& slot = records_[job.record].slots[job.slot];
      slot.failure = std::move(job.failure);
      if (!job.stranded.empty()) slot.stranded = start_ + job.actual;
      if (!slot.failure.Failed()) ++run_.result_.dirsRenamed;
      // On record before anything below the directory is planned.
      Record(slot);
    }
    const std::string current = start_ + job.actual;
    run_.RemapPaths(job.oldRelative, job.actual, job.record + 1,
                    hasSlot ? finalLevels : static_cast<int>(job.oldLevels.size()));
    Record(job.record).finalLevels = hasSlot ? finalLevels : static_cast<int>(job.oldLevels.size());
    PlanFiles(job.record, current);
    if (async && !cancelled_) ranges_.push_back(Range{job.record + 1, job.rangeEnd});
  }

  void PlanFiles(std::size_t index, const std::string& current) {
    RecordSlots& slots = records_[index];
    if (run_.options_.changeFiles && !cancelled_) {
      const NameList& names = Record(index).names;
      NodePtr node;
      std::string newName;
      for (std::size_t n = 0; n < names.size(); ++n) {
        const std::string_view oldName = names[n];
        newName = oldName;
        run_.ApplyRulesTo(newName);
        if (newName == oldName) continue;
        if (run_.Stop()) {
          cancelled_ = true;
          pool_.CancelFiles();
          break;
        }
        const std::size_t slot = AddSlot(index, current + std::string(oldName), current + newName);
        if (IsUnsafeName(newName)) {
          Slot& entry = slots.slots[slot];
          run_.Fail(reason::kUnsafeName, entry.oldPath, entry.failure);
          Record(entry);
          continue;
        }
        if (!node) node = NodeForDir(current);
        auto op = std::make_unique<Op>();
        op->dir = node;
        op->oldName = oldName;
        op->newName = newName;
        op->owner = index;
        op->slot = slot;
        pool_.Enqueue(std::move(op));
      }
    }
    slots.planned = true;
  }

  void Finish(Op& op) {
    if (op.isDir) {
      LevelDone(op.owner, op);
      return;
    }
    Slot& slot = records_[op.owner].slots[op.slot];
    if (op.cancelled) {
      slot.state = Slot::State::kSkipped;
      return;
    }
    if (op.failedDepth != 0) {
      run_.Fail(op.error, run_.PathAtDepth(slot.oldPath, op.failedDepth), slot.failure);
    } else if (op.isProtocol) {
      run_.Fail(reason::kProtocolFile, slot.oldPath, slot.failure);
    } else if (op.error != 0) {
      if (!op.stranded.empty()) {
        slot.stranded = slot.oldPath.substr(0, slot.oldPath.size() - op.oldName.size()) + op.stranded;
      }
      run_.Fail(op.error, op.stranded.empty() ? slot.oldPath : slot.stranded, slot.failure);
    } else {
      ++run_.result_.filesRenamed;
    }
    Record(slot);
  }

  void TakeResults() {
    for (std::unique_ptr<Op>& op : pool_.Take(kWaitSlice)) Finish(*op);
    pool_.Recorded();
  }

  // The slot is done: its entries go to the protocol at once or, once that
  // has failed, among the unwritten entries.
  void Record(Slot& slot) {
    slot.state = Slot::State::kDone;
    std::array<Entry, 2> entries;
    const std::size_t count = EntriesOf(slot, entries);
    std::size_t handled = 0;
    if (!protocolFailure_) {
      ProtocolFile& protocol = run_.protocol_;
      const std::size_t start = placesKnown_ ? protocol.Position() : 0;
      try {
        for (; handled < count; ++handled) {
          protocol.WriteEntry(entries[handled]);
        }
        if (placesKnown_) slot.place = ProtocolFile::Extent{start, protocol.Position() - start};
        return;
      } catch (const FileException&) {
        // The entry that failed is among the protocol's own unwritten ones.
        ++handled;
        protocolFailure_ = std::current_exception();
        cancelled_ = true;
        pool_.CancelFiles();
      }
    }
    slot.handedBack = true;
    for (; handled < count; ++handled) {
      AppendEntry(run_.moreUnwritten_, entries[handled]);
      ++run_.moreUnwrittenEntries_;
    }
  }

  // Tells the sink about the entries whose renames are done, in record
  // order, up to the first that is not, and moves the bar on.
  void TellReady() {
    while (told_ < records_.size()) {
      RecordSlots& record = records_[told_];
      for (; toldSlots_ < record.slots.size(); ++toldSlots_) {
        Slot& slot = record.slots[toldSlots_];
        if (slot.state == Slot::State::kPending) return;
        if (slot.state == Slot::State::kDone) Tell(slot);
      }
      if (!record.planned) return;
      record.slots = {};
      // The bar counts the record and its names, as in a run with one thread.
      run_.pump_.Advance(1 + (run_.options_.changeFiles ? static_cast<long long>(Record(told_).names.size()) : 0));
      ++told_;
      toldSlots_ = 0;
    }
  }

  // At the end: the entries of every rename done, in record order.
  void TellRest() {
    for (; told_ < records_.size(); ++told_, toldSlots_ = 0) {
      std::vector<Slot>& slots = records_[told_].slots;
      for (; toldSlots_ < slots.size(); ++toldSlots_) {
        if (slots[toldSlots_].state == Slot::State::kDone) Tell(slots[toldSlots_]);
      }
      slots = {};
    }
  }

  // The slot's entries in record order: to the sink, as far as the protocol
  // took them, and their place for putting the protocol in that order.
  void Tell(Slot& slot) {
    slot.state = Slot::State::kSkipped;
    if (slot.handedBack) return;
    if (placesKnown_) recordOrder_.push_back(slot.place);
    std::array<Entry, 2> entries;
    const std::size_t count = EntriesOf(slot, entries);
    for (std::size_t i = 0; i < count; ++i) run_.host_.EntryMade(entries[i]);
  }

  RenameRun& run_;
  const std::string start_;
  const NodePtr root_;
  std::vector<RecordSlots> records_;
  std::vector<std::unique_ptr<DirJob>> jobs_;
  std::vector<Range> ranges_;  // records to plan, the last first
  std::size_t told_ = 0;       // records whose entries the sink has been told about
  std::size_t toldSlots_ = 0;
  // Where the protocol's entries lie, in record order, and where the text
  // before them ends; known unless the protocol cannot seek.
  std::vector<ProtocolFile::Extent> recordOrder_;
  std::size_t headerEnd_ = 0;
  bool placesKnown_ = false;
  // The failure of the protocol, rethrown once the renames in flight are done.
  std::exception_ptr protocolFailure_;
  bool cancelled_ = false;
  Pool pool_;  // last: its threads end before anything above goes
};

void RenameRun::ProcessRecordsInParallel(int jobs) {
  RaiseDescriptorLimit();
  ParallelRecords(*this, jobs).Run();
}

}  // namespace tallwick
