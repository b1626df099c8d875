#include "engine/concurrent_scan.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

namespace tallwick {

// What the walk tells, in the order it happens.
struct ScanEvent {
  enum class Kind : std::uint8_t { kFound, kEntered, kLeft, kListing, kRecord, kNames };
  Kind kind;
  std::uint32_t index = 0;  // kFound, kNames: the first name in the batch's texts; kListing: the listing
  std::uint32_t count = 0;  // kNames: how many names
};

struct ScanBatch {
  std::vector<ScanEvent> events;
  NameList texts;
  std::vector<NameList> listings;
  std::vector<ScanFailure> failures;

  // Emptied and given back, so that the scan fills the same memory again.
  void Clear() {
    events.clear();
    texts.clear();
    listings.clear();
    failures.clear();
  }
};

namespace {

// Records handed over at once: often enough that the other side never waits
// long, rarely enough that the lock costs nothing.
constexpr std::size_t kRecordsPerBatch = 64;
// Batches waiting at most: the scan waits when the other side is behind,
// rather than hold a copy of every name that side has not taken yet. Room
// for the milliseconds that side spends at its start cutting the protocol
// of the run before: the scan, the longer of the two, need not wait then.
constexpr std::size_t kMaxBatches = 64;
constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();

struct Handover {
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable room;  // a batch was taken, or the scan is to stop
  std::vector<ScanBatch> batches;
  std::vector<ScanBatch> spare;  // taken and emptied
  bool done = false;
  std::exception_ptr error;
  std::atomic<bool> stop{false};

  // Ends the scan at its next directory, also where it waits for room.
  void Stop() {
    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    room.notify_all();
  }
};

// The scan's side: only what the walk reports, in batches; the records are
// built on the other side, which has time to spare. (A DirEntries only to
// be the owner the walk's callbacks reach.)
class Scanner final : public DirEntries {
 public:
  explicit Scanner(Handover& handover) : handover_(handover) {}

  void Run(int startFd, const std::string& path, ScanContext context) {
    context.owner = this;
    context.fileFound = &Scanner::FileFound;
    context.scanError = &Scanner::Failed;
    context.stopRequested = [this] { return handover_.stop.load(std::memory_order_relaxed); };
    context.dirFound = [this](std::string_view, std::string_view name) {
      batch_.events.push_back({ScanEvent::Kind::kFound, static_cast<std::uint32_t>(batch_.texts.size())});
      batch_.texts.push_back(name);
    };
    context.dirEntered = [this](std::string_view) { batch_.events.push_back({ScanEvent::Kind::kEntered}); };
    context.dirLeft = [this] { batch_.events.push_back({ScanEvent::Kind::kLeft}); };
    context.listingRead = [this](const std::vector<std::string_view>& names) {
      batch_.events.push_back({ScanEvent::Kind::kListing, static_cast<std::uint32_t>(batch_.listings.size())});
      NameList& listing = batch_.listings.emplace_back();
      std::size_t bytes = 0;
      for (const std::string_view name : names) bytes += name.size();
      listing.reserve(names.size(), bytes);
      for (const std::string_view name : names) listing.push_back(name);
    };
    std::exception_ptr error;
    try {
      ScanDirectory(startFd, path, context);
    } catch (...) {
      error = std::current_exception();
    }
    Publish(error, true);
  }

 private:
  // Files a name as OnFileFound would: a new record for another directory
  // than the last report's, or for a directory without anything (no name).
  static void FileFound(std::string_view, ScanContext& context) {
    auto& self = static_cast<Scanner&>(*context.owner);
    if (context.fileName.empty() || !self.reported_ || context.dirSerial != self.serial_) {
      self.reported_ = true;
      self.serial_ = context.dirSerial;
      // Handed over before a record begins: all but the last are complete.
      if (++self.begun_ > kRecordsPerBatch) self.Publish({}, false);
      self.batch_.events.push_back({ScanEvent::Kind::kRecord});
    }
    if (context.fileName.empty()) return;
    ScanBatch& batch = self.batch_;
    if (batch.events.back().kind != ScanEvent::Kind::kNames) {
      batch.events.push_back({ScanEvent::Kind::kNames, static_cast<std::uint32_t>(batch.texts.size())});
    }
    batch.texts.push_back(context.fileName);
    ++batch.events.back().count;
  }

  static void Failed(std::string_view dir, int error, ScanContext& context) {
    static_cast<Scanner&>(*context.owner).batch_.failures.push_back(ScanFailure{std::string(dir), error});
  }

  void Publish(std::exception_ptr error, bool done) {
    {
      std::unique_lock lock(handover_.mutex);
      if (!done) {
        handover_.room.wait(lock, [this] {
          return handover_.batches.size() < kMaxBatches || handover_.stop.load(std::memory_order_relaxed);
        });
      }
      handover_.batches.push_back(std::move(batch_));
      handover_.done = done;
      handover_.error = std::move(error);
    }
    handover_.ready.notify_one();
    batch_ = ScanBatch{};
    {
      const std::lock_guard lock(handover_.mutex);
      if (!handover_.spare.empty()) {
        batch_ = std::move(handover_.spare.back());
        handover_.spare.pop_back();
      }
    }
    begun_ = 1;
  }

  Handover& handover_;
  ScanBatch batch_;
  bool reported_ = false;
  std::size_t serial_ = 0;
  std::size_t begun_ = 0;  // records begun in this batch
};

// Ends the scan however the work ends.
class ScanThread final {
 public:
  template <typename Work>
  ScanThread(Handover& handover, Work work) : handover_(handover), thread_(std::move(work)) {}
  ScanThread(const ScanThread&) = delete;
  ScanThread& operator=(const ScanThread&) = delete;
  ~ScanThread() {
    handover_.Stop();
    thread_.join();
  }

 private:
  Handover& handover_;
  std::thread thread_;
};

// A count of records as the waits keep it; no run comes near the limit,
// and the prediction refuses more records anyway.
std::uint32_t Counted(std::size_t records) {
  if (records >= kNever) throw std::bad_alloc();
  return static_cast<std::uint32_t>(records);
}

}  // namespace
struct ConcurrentScan::Shared {
  Handover handover;
  Scanner scanner{handover};
  std::unique_ptr<ScanThread> thread;
};

ConcurrentScan::ConcurrentScan(int startFd, const std::string& path, const ScanContext& context,
                               std::vector<DirEntry>& records, NamePrediction& prediction, std::string createdDir,
                               std::string createdName)
    : shared_(std::make_unique<Shared>()),
      records_(records),
      prediction_(prediction),
      createdDir_(std::move(createdDir)),
      createdName_(std::move(createdName)),
      scanPath_(path + '/') {
  ScanContext scanContext;
  scanContext.recurse = context.recurse;
  scanContext.emptyDirs = context.emptyDirs;
  prediction_.UseRecords(records_);
  stack_.push_back(Level{0, 0, scanPath_.size()});
  knownAt_.push_back(kNever);
  if (!createdName_.empty() && createdDir_ == scanPath_) prediction_.AddTakenName(0, createdName_);
  Shared& shared = *shared_;
  shared.thread = std::make_unique<ScanThread>(
      shared.handover, [&shared, startFd, path, scanContext] { shared.scanner.Run(startFd, path, scanContext); });
}

ConcurrentScan::~ConcurrentScan() { shared_->thread.reset(); }

void ConcurrentScan::Stop() { shared_->handover.Stop(); }

void ConcurrentScan::Deliver(const std::function<void(std::size_t)>& arrived) {
  const std::size_t index = records_.size();
  open_.names.shrink_to_fit();
  records_.push_back(std::move(open_));
  opened_ = false;
  prediction_.AddRecordIn(openDir_, index);
  arrived(index);
  while (!forget_.empty() && forget_.front().second <= records_.size()) {
    prediction_.ForgetListing(forget_.front().first);
    forget_.pop_front();
  }
}

void ConcurrentScan::Apply(const ScanEvent& event, ScanBatch& batch, const std::function<void(std::size_t)>& arrived) {
  switch (event.kind) {
    case ScanEvent::Kind::kFound:
      foundName_.assign(batch.texts[event.index]);
      found_ = prediction_.AddDirectoryIn(stack_.back().dir, foundName_);
      break;
    case ScanEvent::Kind::kEntered:
      scanPath_.append(foundName_).push_back('/');
      stack_.push_back(Level{found_, static_cast<std::uint32_t>(knownAt_.size()), scanPath_.size()});
      knownAt_.push_back(kNever);
      if (!createdName_.empty() && createdDir_ == scanPath_) prediction_.AddTakenName(found_, createdName_);
      break;
    case ScanEvent::Kind::kLeft: {
      const Level left = stack_.back();
      if (knownAt_[left.id] == kNever) knownAt_[left.id] = Counted(begun_);
      forget_.emplace_back(left.dir, begun_);
      stack_.pop_back();
      scanPath_.resize(stack_.back().pathLength);
      break;
    }
    case ScanEvent::Kind::kListing:
      prediction_.AddListing(stack_.back().dir, std::move(batch.listings[event.index]));
      if (knownAt_[stack_.back().id] == kNever) knownAt_[stack_.back().id] = Counted(begun_);
      break;
    case ScanEvent::Kind::kRecord: {
      const std::size_t index = begun_++;
      for (const Level& level : stack_) {
        if (knownAt_[level.id] == kNever) waits_.emplace_back(index, level.id);
      }
      // A record is complete when the next one begins.
      if (opened_) Deliver(arrived);
      open_ = DirEntry{scanPath_, {}, 0};
      openDir_ = stack_.back().dir;
      opened_ = true;
      break;
    }
    case ScanEvent::Kind::kNames:
      open_.names.append(batch.texts, event.index, event.count);
      break;
  }
}

bool ConcurrentScan::Take(std::uint32_t timeoutMs, const std::function<void(std::size_t)>& arrived) {
  if (scanDone_) return true;
  Handover& handover = shared_->handover;
  std::vector<ScanBatch> taken;
  bool finished = false;
  std::exception_ptr error;
  {
    std::unique_lock lock(handover.mutex);
    if (handover.batches.empty() && !handover.done) {
      handover.ready.wait_for(lock, std::chrono::milliseconds(timeoutMs));
    }
    taken.swap(handover.batches);
    finished = handover.done;
    error = handover.error;
  }
  if (!taken.empty()) handover.room.notify_one();
  for (ScanBatch& batch : taken) {
    for (ScanFailure& failure : batch.failures) failures_.push_back(std::move(failure));
    for (const ScanEvent& event : batch.events) Apply(event, batch, arrived);
    batch.Clear();
  }
  if (!taken.empty()) {
    const std::lock_guard lock(handover.mutex);
    for (ScanBatch& batch : taken) handover.spare.push_back(std::move(batch));
  }
  if (finished) {
    if (error) std::rethrow_exception(error);
    if (opened_) Deliver(arrived);
    scanDone_ = true;
  }
  return scanDone_;
}

bool ConcurrentScan::IsReady(std::size_t index) {
  if (index >= records_.size()) return false;
  if (scanDone_) return true;
  while (!waits_.empty() && waits_.front().first < index) waits_.pop_front();
  for (auto wait = waits_.begin(); wait != waits_.end() && wait->first == index; ++wait) {
    if (knownAt_[wait->second] > records_.size()) return false;
  }
  return true;
}

std::size_t ConcurrentScan::Ready() {
  while (IsReady(ready_)) ++ready_;
  return ready_;
}

}  // namespace tallwick
