#include "app/run_controller.h"

#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "app/termination_signals.h"

namespace tallwick {

// The engine's side: told on the worker thread, it leaves what it is told
// in a mailbox and wakes the controller's thread once for all that is
// waiting there. The mailbox's lock hands every text and batch over.
class RunController::WorkerHost final : public RunHost {
 public:
  explicit WorkerHost(RunController& controller) : controller_(controller) {}

  // Before the worker starts, which sees all of it.
  void Prepare(unsigned generation, std::unique_ptr<EntryBatcher> batcher) {
    generation_ = generation;
    batcher_ = std::move(batcher);
    stop_.store(false, std::memory_order_relaxed);
    signals_ = TerminationSignals::Count();
    refusal_.clear();
    failure_.clear();
    delivered_ = false;
  }
  void Stop() { stop_.store(true, std::memory_order_relaxed); }

  // A termination signal stops the work at once, whether or not the window
  // gets to its events.
  bool StopRequested() const override {
    return stop_.load(std::memory_order_relaxed) || TerminationSignals::Count() != signals_;
  }
  void ScanStarted(std::string_view start) override {
    if (batcher_) batcher_->Start(start);
    Post([start = std::string(start)](RunController& c) { emit c.ScanStarted(start); });
  }
  // Only the latest waits for the window.
  void Scanning(long long records) override {
    Post([records](RunController& c) { emit c.Scanning(records); }, Kind::kScanning);
  }
  void Counted(long long dirCount, long long fileCount) override {
    Post([dirCount, fileCount](RunController& c) { emit c.Counted(dirCount, fileCount); });
  }
  void Progress(long long done, long long total) override {
    Post([done, total](RunController& c) { emit c.Progress(done, total); }, Kind::kProgress);
  }
  void EntryMade(const Entry& entry) override {
    if (!batcher_) return;
    batcher_->Add(entry);
    // The first entry at once, then a batch a few times per second: often
    // enough to look live, seldom enough to leave the window idle.
    const Clock::time_point now = Clock::now();
    if (!delivered_ || now - lastDelivery_ >= kBatchInterval) Deliver(now);
  }
  void Refused(std::string_view message) override { refusal_ = std::string(message); }
  void Failed(std::string_view message) override { failure_ = std::string(message); }

  // On the worker, once the work is over: the last batch, then the end.
  void Finish(RunResult result) {
    if (batcher_) Deliver(Clock::now());
    RunOutcome outcome{std::move(result), std::move(refusal_), std::move(failure_)};
    Post([outcome = std::move(outcome)](RunController& c) { c.Finish(outcome); });
  }

  // On the controller's thread: what the work left.
  void Drain() {
    std::vector<Call> calls;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      calls.swap(mailbox_);
    }
    for (Call& call : calls) {
      // Older work's, or anything once the work is cancelled, goes.
      if (call.generation == controller_.generation_) call.what(controller_);
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kBatchInterval = std::chrono::milliseconds(40);
  // A report that only the latest of its kind matters of: one waiting
  // takes the place of the one before it.
  enum class Kind { kOther, kScanning, kProgress };
  struct Call {
    unsigned generation;
    Kind kind;
    std::function<void(RunController&)> what;
  };

  void Deliver(Clock::time_point now) {
    delivered_ = true;
    lastDelivery_ = now;
    if (std::function<void()> hand = batcher_->Take()) {
      Post([hand = std::move(hand)](RunController&) { hand(); });
    }
  }

  void Post(std::function<void(RunController&)> what, Kind kind = Kind::kOther) {
    bool wake = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      wake = mailbox_.empty();
      if (kind != Kind::kOther && !wake && mailbox_.back().kind == kind) {
        mailbox_.back().what = std::move(what);
        return;
      }
      mailbox_.push_back(Call{generation_, kind, std::move(what)});
    }
    if (!wake) return;
    // Dropped by Qt if the controller is gone by then.
    QMetaObject::invokeMethod(&controller_, "DrainMailbox", Qt::QueuedConnection);
  }

  RunController& controller_;
  // Set before the worker starts, read by it.
  unsigned generation_ = 0;
  std::unique_ptr<EntryBatcher> batcher_;
  unsigned signals_ = 0;
  // The worker's own.
  std::string refusal_;
  std::string failure_;
  bool delivered_ = false;
  Clock::time_point lastDelivery_{};

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Call> mailbox_;
};

void RunController::DrainMailbox() { host_->Drain(); }

RunController::RunController(QObject* parent) : QObject(parent), host_(std::make_unique<WorkerHost>(*this)) {}

RunController::~RunController() { Cancel(); }

RunHost& RunController::Host() { return *host_; }

bool RunController::Start(Work work, std::unique_ptr<EntryBatcher> batcher) {
  if (running_) return false;
  const unsigned generation = ++generation_;
  host_->Prepare(generation, std::move(batcher));
  running_ = true;
  emit Started();
  // Cancelled (or cancelled and started anew) by whoever heard Started.
  if (!running_ || generation != generation_) return false;
  worker_ = std::thread([this, work = std::move(work)] {
    RunResult result;
    try {
      result = work();
    } catch (const std::exception& e) {
      // What the engine does not catch ends the work, not the program.
      result.failed = true;
      host_->Failed(e.what());
    }
    host_->Finish(std::move(result));
  });
  return true;
}

void RunController::Stop() {
  if (running_) host_->Stop();
}

void RunController::Cancel() {
  if (!running_) return;
  host_->Stop();
  // The engine asks before every rename and every directory it lists, so
  // the worker ends within moments.
  ++generation_;
  if (worker_.joinable()) worker_.join();
  running_ = false;
}

void RunController::Finish(const RunOutcome& outcome) {
  // The worker has nothing left to do but end.
  if (worker_.joinable()) worker_.join();
  running_ = false;
  emit Finished(outcome);
}

}  // namespace tallwick
