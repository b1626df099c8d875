#include "engine/executors.h"

#include <chrono>

namespace tallwick {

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

PoolExecutor::PoolExecutor(int threads, DiskTarget& target) : target_(target), tree_(target.Tree()) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

PoolExecutor::~PoolExecutor() {
  CancelAll();
  std::unique_lock lock(mutex_);
  // Nobody records any more.
  recorded_ = UINT64_MAX;
  recordedChanged_.notify_all();
  doneChanged_.wait(lock, [this] { return outstanding_ == done_.size(); });
  finished_ = true;
  readyChanged_.notify_all();
  lock.unlock();
  threads_.clear();
  done_.clear();
}

void PoolExecutor::Submit(RenameStep step) {
  auto op = std::make_unique<Op>();
  DirTree::Node* node = target_.AcquireDir(step.dir);
  op->dir = HeldNode(tree_, node);
  if (step.isDirectory) {
    if (DirTree::Node* renamed = tree_.FindChild(node, step.oldName)) op->renamed = HeldNode(tree_, renamed);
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

void PoolExecutor::Schedule(DirTree::Node* node, Unit& unit) {
  unit.scheduled = true;
  const Op& next = *unit.queue.front();
  DirTree::Node* renamed = next.renamed.get();
  if (!cancelled_ && renamed != nullptr && DirTree::PendingBelow(renamed) != 0) {
    parked_.emplace(renamed, node);
    return;
  }
  ready_.emplace(next.sequence, node);
  readyChanged_.notify_one();
}

void PoolExecutor::CancelAll() {
  const std::lock_guard lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  recordedChanged_.notify_all();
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
  taken_ = finishedCount_;
  if (outstanding_ == 0) doneChanged_.notify_all();
}

void PoolExecutor::Recorded() {
  const std::lock_guard lock(mutex_);
  if (recorded_ >= taken_) return;
  recorded_ = taken_;
  recordedChanged_.notify_all();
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
  // The last rename this thread made, by its place among all finished: the
  // next is made only once it is on record.
  std::uint64_t last = 0;
  for (;;) {
    readyChanged_.wait(lock, [this] { return finished_ || !ready_.empty(); });
    if (ready_.empty()) return;
    // The directory whose next step came first: the directories are worked
    // off about in record order, the order the protocol ends up in.
    DirTree::Node* node = ready_.begin()->second;
    ready_.erase(ready_.begin());
    Unit& unit = units_[node];
    std::unique_ptr<Op> op = std::move(unit.queue.front());
    unit.queue.pop_front();
    recordedChanged_.wait(lock, [&] { return cancelled_ || recorded_ >= last; });
    const bool cancel = cancelled_;
    lock.unlock();
    if (cancel) {
      op->outcome.cancelled = true;
    } else {
      op->outcome = target_.RenameIn(node, op->step);
    }
    lock.lock();
    Finished(*op);
    ++finishedCount_;
    if (!cancel) last = finishedCount_;
    done_.push_back(Done{std::move(op->step), std::move(op->outcome)});
    doneChanged_.notify_all();
    if (unit.queue.empty()) {
      unit.scheduled = false;
      units_.erase(node);
    } else {
      Schedule(node, unit);
    }
    lock.unlock();
    // Let go of the nodes outside the lock: the tree has its own.
    op.reset();
    lock.lock();
  }
}

}  // namespace tallwick
