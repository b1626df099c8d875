#include "engine/executors.h"

#include <algorithm>
#include <chrono>

namespace tallwick {
namespace {

// Steps done before the planner, busy elsewhere, is woken to take them.
constexpr std::size_t kWakeBatch = 128;

}  // namespace

void InlineExecutor::Submit(RenameStep step) {
  StepOutcome outcome;
  if (cancelled_) {
    outcome.cancelled = true;
  } else {
    outcome = target_.Rename(step);
  }
  done_.push_back(Done{std::move(step), std::move(outcome)});
}

void InlineExecutor::Take(std::vector<Done>& done, std::uint32_t) {
  if (done.empty()) {
    done.swap(done_);
  } else {
    for (Done& d : done_) done.push_back(std::move(d));
    done_.clear();
  }
}

struct PoolExecutor::Op {
  RenameStep step;
  HeldNode dir;
  HeldNode renamed;  // a directory renamed, where the tree knows it
  std::uint64_t sequence = 0;
  StepOutcome outcome;
};

PoolExecutor::PoolExecutor(int jobs, DiskTarget& target) : target_(target), tree_(target.Tree()) {
  const int threads = std::max(1, std::min<int>(jobs, static_cast<int>(tree_.Budget() / 2)));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

PoolExecutor::~PoolExecutor() {
  CancelAll();
  std::unique_lock lock(mutex_);
  doneChanged_.wait(lock, [this] { return outstanding_ == done_.size(); });
  finished_ = true;
  readyChanged_.notify_all();
  lock.unlock();
  threads_.clear();
  done_.clear();
}

void PoolExecutor::Submit(RenameStep step) {
  auto op = std::make_unique<Op>();
  // A record's files come one after another in one directory: its node is
  // found once. A directory renamed may change what a path names, so the
  // next step looks its directory up again.
  if (step.isDirectory || !lastDir_ || lastDirPath_ != step.dir) {
    lastDir_ = HeldNode(tree_, target_.AcquireDir(step.dir));
    lastDirPath_ = step.dir;
  }
  DirTree::Node* node = lastDir_.get();
  tree_.Hold(node);
  op->dir = HeldNode(tree_, node);
  if (step.isDirectory) {
    if (DirTree::Node* renamed = tree_.FindChild(node, step.oldName)) op->renamed = HeldNode(tree_, renamed);
    lastDir_.Reset();
  }
  op->step = std::move(step);
  const std::lock_guard lock(mutex_);
  op->sequence = ++sequence_;
  for (DirTree::Node* n = node; n != nullptr; n = tree_.Parent(n)) ++DirTree::PendingBelow(n);
  Unit& unit = units_[node];
  unit.queue.push_back(std::move(op));
  ++outstanding_;
  if (!unit.scheduled) Schedule(node, unit);
}

bool PoolExecutor::MustWait(const Unit& unit) const {
  DirTree::Node* renamed = unit.queue.front()->renamed.get();
  return !cancelled_ && renamed != nullptr && DirTree::PendingBelow(renamed) != 0;
}

void PoolExecutor::Schedule(DirTree::Node* node, Unit& unit) {
  unit.scheduled = true;
  if (MustWait(unit)) {
    parked_.emplace(unit.queue.front()->renamed.get(), node);
    return;
  }
  ready_.emplace(unit.queue.front()->sequence, node);
  readyChanged_.notify_one();
}

void PoolExecutor::CancelAll() {
  const std::lock_guard lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  // Parked steps need not wait any more: they come back undone.
  for (auto& [renamed, node] : parked_) {
    ready_.emplace(units_[node].queue.front()->sequence, node);
  }
  parked_.clear();
  readyChanged_.notify_all();
}

std::size_t PoolExecutor::Outstanding() const {
  const std::lock_guard lock(mutex_);
  return outstanding_;
}

void PoolExecutor::Take(std::vector<Done>& done, std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (done_.empty() && outstanding_ > 0 && timeoutMs > 0) {
    doneChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !done_.empty(); });
  }
  for (Done& d : done_) done.push_back(std::move(d));
  outstanding_ -= done_.size();
  done_.clear();
  if (outstanding_ == 0) doneChanged_.notify_all();
}

// Under the lock: the step is done, and the directories above its own have
// one step less outstanding below them; steps waiting for one of them to be
// quiet may go.
void PoolExecutor::Finished(Op& op) {
  for (DirTree::Node* n = op.dir.get(); n != nullptr; n = tree_.Parent(n)) {
    if (--DirTree::PendingBelow(n) != 0) continue;
    const auto [first, last] = parked_.equal_range(n);
    for (auto it = first; it != last; ++it) {
      ready_.emplace(units_[it->second].queue.front()->sequence, it->second);
      readyChanged_.notify_one();
    }
    parked_.erase(first, last);
  }
}

void PoolExecutor::Work() {
  std::unique_lock lock(mutex_);
  // The directory this thread goes on with: the next step of the same
  // directory needs no hand-off to another thread.
  DirTree::Node* node = nullptr;
  for (;;) {
    if (node == nullptr) {
      readyChanged_.wait(lock, [this] { return finished_ || !ready_.empty(); });
      if (ready_.empty()) return;
      // The directory whose next step came first: the directories are
      // worked off about in record order, the order the protocol ends up in.
      node = ready_.begin()->second;
      ready_.erase(ready_.begin());
    }
    Unit& unit = units_[node];
    std::unique_ptr<Op> op = std::move(unit.queue.front());
    unit.queue.pop_front();
    bool cancel = cancelled_;
    lock.unlock();
    // A stop is heard here too, not only where the planner next looks: the
    // threads do not wait for it between their renames.
    if (!cancel && recorder_ != nullptr && recorder_->Ending()) {
      CancelAll();
      cancel = true;
    }
    bool recorded = cancel;
    if (cancel) {
      op->outcome.cancelled = true;
    } else {
      op->outcome = target_.RenameIn(node, op->step);
      // On record at once: this thread goes on without waiting for the
      // planner.
      if (recorder_ != nullptr) recorder_->Record(op->step, op->outcome);
      recorded = recorder_ != nullptr;
    }
    lock.lock();
    Finished(*op);
    // The planner takes what is done in batches; it is woken at once where
    // it goes on from the step (a directory level, below which records
    // wait, or one it records itself) or where everything submitted is done.
    const bool wake = !recorded || op->step.isDirectory;
    done_.push_back(Done{std::move(op->step), std::move(op->outcome), recorded});
    if (wake || done_.size() >= kWakeBatch || done_.size() == outstanding_) doneChanged_.notify_all();
    if (unit.queue.empty()) {
      unit.scheduled = false;
      units_.erase(node);
      node = nullptr;
    } else if (MustWait(unit)) {
      Schedule(node, unit);
      node = nullptr;
    }
    lock.unlock();
    // Let go of the nodes outside the lock: the tree has its own.
    op.reset();
    lock.lock();
  }
}

}  // namespace tallwick
