#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/dir_tree.h"
#include "engine/steps.h"
#include "engine/targets.h"

namespace tallwick {

// Carries out each step at once, on the planner's thread: the run with one
// thread, and every test run.
class InlineExecutor final : public Executor {
 public:
  explicit InlineExecutor(RenameTarget& target) : target_(target) {}

  bool Synchronous() const override { return true; }
  void Submit(RenameStep step) override;
  void Take(std::vector<Done>& done, std::uint32_t timeoutMs) override;
  std::size_t Outstanding() const override { return done_.size(); }
  void CancelAll() override { cancelled_ = true; }

 private:
  RenameTarget& target_;
  std::vector<Done> done_;
  bool cancelled_ = false;
};

// Threads that carry out steps on the disk, one directory a unit: the steps
// of one directory in the order they came, by one thread at a time. A step
// that renames a directory waits until every step that came before it below
// that directory is done, so that every step meets the names it would meet
// with one thread, and names the paths as they are when it is made. A thread
// writes the entries of each rename it made (RecordOnThreads, before the
// first step) before it makes its next; without a recorder, whoever takes
// the step writes them.
class PoolExecutor final : public Executor {
 public:
  // As many threads as jobs asks for, and as the descriptors allow: each
  // holds a directory's descriptor while it renames in it.
  PoolExecutor(int jobs, DiskTarget& target);
  PoolExecutor(const PoolExecutor&) = delete;
  PoolExecutor& operator=(const PoolExecutor&) = delete;
  ~PoolExecutor() override;

  bool Synchronous() const override { return false; }
  void RecordOnThreads(StepRecorder* recorder) override { recorder_ = recorder; }
  void Submit(RenameStep step) override;
  void Take(std::vector<Done>& done, std::uint32_t timeoutMs) override;
  std::size_t Outstanding() const override;
  void CancelAll() override;

 private:
  struct Op;
  struct Unit {
    std::deque<std::unique_ptr<Op>> queue;
    bool scheduled = false;  // ready, parked or being worked on
  };

  void Work();
  // Puts the unit with its next step among the ready ones, or parks it
  // while that step must wait for the directory it renames to be quiet.
  void Schedule(DirTree::Node* node, Unit& unit);
  // The unit's next step renames a directory below which steps are still
  // outstanding.
  bool MustWait(const Unit& unit) const;
  void Finished(Op& op);

  DiskTarget& target_;
  DirTree& tree_;
  StepRecorder* recorder_ = nullptr;
  // The directory of the last step submitted, held.
  std::string lastDirPath_;
  HeldNode lastDir_;
  mutable std::mutex mutex_;
  std::condition_variable readyChanged_;
  std::condition_variable doneChanged_;
  std::unordered_map<DirTree::Node*, Unit> units_;
  std::map<std::uint64_t, DirTree::Node*> ready_;                   // by the sequence of their next step
  std::unordered_multimap<DirTree::Node*, DirTree::Node*> parked_;  // directory renamed → its parent's unit
  std::uint64_t sequence_ = 0;
  std::vector<Done> done_;
  std::size_t outstanding_ = 0;  // submitted and not taken
  bool cancelled_ = false;
  bool finished_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace tallwick
