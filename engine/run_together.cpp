// A test run on one thread, working through the records while the scan goes
// on in a second: the scan spends its time waiting for the disk, the rules
// and the prediction theirs on the processor, and the first entries come
// long before the scan ends.
//
// The outcome is exactly that of scanning first. A record is worked on only
// once every directory whose names it may need (its own and those above it)
// is known whole: its listing has been read to the end, or the walk has
// left it, and every record begun before that has arrived.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "common/text.h"
#include "engine/run.h"
#include "res/strings.h"

namespace tallwick {
namespace {

// Records handed over at once: often enough that the other side never waits
// long, rarely enough that the lock costs nothing.
constexpr std::size_t kRecordsPerBatch = 64;
// Batches waiting at most: the scan waits when the other side is behind,
// rather than hold a copy of every name that side has not taken yet.
constexpr std::size_t kMaxBatches = 8;
constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();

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

void RenameRun::ScanAndProcessTogether(ScanContext& context) {
  using Dir = NamePrediction::Dir;
  Handover handover;
  Scanner scanner(handover);
  ScanContext scanContext;
  scanContext.recurse = context.recurse;
  scanContext.emptyDirs = context.emptyDirs;
  scanContext.ignoredDir = context.ignoredDir;
  scanContext.ignoredName = context.ignoredName;
  const ScanThread thread(handover, [&, scanContext] { scanner.Run(startFd_.get(), options_.directory, scanContext); });

  prediction_->UseRecords(Records());
  // The walk as it goes: the directories it is in, with what the
  // prediction calls them and since when they are known whole (in records
  // begun, kNever while they are not).
  struct Level {
    Dir dir;
    std::uint32_t id;
    std::size_t pathLength;
  };
  std::string scanPath = options_.directory + '/';
  std::vector<Level> stack{{0, 0, scanPath.size()}};
  std::vector<std::uint32_t> knownAt{kNever};
  // The protocol the scan passes over is taken in its folder all the same:
  // the real run creates it before its first rename.
  const auto noteProtocolFolder = [&](Dir dir) {
    if (!context.ignoredName.empty() && context.ignoredDir == scanPath) {
      prediction_->AddTakenName(dir, context.ignoredName);
    }
  };
  noteProtocolFolder(0);
  // The records waiting for a directory to be known whole, and the
  // directory, in record order.
  std::deque<std::pair<std::size_t, std::uint32_t>> waits;
  // Listings no longer needed once that many records have arrived.
  std::deque<std::pair<Dir, std::size_t>> forget;
  // The record the scan is still filing.
  DirEntry open;
  Dir openDir = 0;
  bool opened = false;
  std::vector<ScanFailure> failures;
  std::size_t begun = 0;
  Dir found = NamePrediction::kUnknown;
  std::string foundName;
  bool scanDone = false;
  std::size_t next = 0;
  long long unitsDone = 0;

  const auto deliver = [&] {
    const std::size_t index = Records().size();
    open.names.shrink_to_fit();
    Records().push_back(std::move(open));
    opened = false;
    prediction_->AddRecordIn(openDir, index);
    if (protocol_.IsOpen()) NoteProtocolPlace(index);
    RemapDelivered(index);
    while (!forget.empty() && forget.front().second <= Records().size()) {
      prediction_->ForgetListing(forget.front().first);
      forget.pop_front();
    }
    scanProgress_.SetProgressPos(0);
  };
  const auto apply = [&](const ScanEvent& event, ScanBatch& batch) {
    switch (event.kind) {
      case ScanEvent::Kind::kFound:
        foundName.assign(batch.texts[event.index]);
        found = prediction_->AddDirectoryIn(stack.back().dir, foundName);
        break;
      case ScanEvent::Kind::kEntered:
        scanPath.append(foundName).push_back('/');
        stack.push_back({found, static_cast<std::uint32_t>(knownAt.size()), scanPath.size()});
        knownAt.push_back(kNever);
        noteProtocolFolder(found);
        break;
      case ScanEvent::Kind::kLeft: {
        const Level left = stack.back();
        if (knownAt[left.id] == kNever) knownAt[left.id] = Counted(begun);
        forget.emplace_back(left.dir, begun);
        stack.pop_back();
        scanPath.resize(stack.back().pathLength);
        break;
      }
      case ScanEvent::Kind::kListing:
        prediction_->AddListing(stack.back().dir, std::move(batch.listings[event.index]));
        if (knownAt[stack.back().id] == kNever) knownAt[stack.back().id] = Counted(begun);
        break;
      case ScanEvent::Kind::kRecord: {
        const std::size_t index = begun++;
        for (const Level& level : stack) {
          if (knownAt[level.id] == kNever) waits.emplace_back(index, level.id);
        }
        // A record is complete when the next one begins.
        if (opened) deliver();
        open = DirEntry{scanPath, {}, 0};
        openDir = stack.back().dir;
        opened = true;
        break;
      }
      case ScanEvent::Kind::kNames:
        for (std::uint32_t i = 0; i < event.count; ++i) open.names.push_back(batch.texts[event.index + i]);
        break;
    }
  };
  const auto ready = [&](std::size_t index) {
    if (index >= Records().size()) return false;
    if (scanDone) return true;
    while (!waits.empty() && waits.front().first < index) waits.pop_front();
    for (auto wait = waits.begin(); wait != waits.end() && wait->first == index; ++wait) {
      if (knownAt[wait->second] > Records().size()) return false;
    }
    return true;
  };

  for (;;) {
    std::vector<ScanBatch> taken;
    bool finished = false;
    std::exception_ptr error;
    {
      std::unique_lock lock(handover.mutex);
      if (handover.batches.empty() && !handover.done) handover.ready.wait_for(lock, PumpTimer::kInterval);
      taken.swap(handover.batches);
      finished = handover.done;
      error = handover.error;
    }
    if (!taken.empty()) handover.room.notify_one();
    for (ScanBatch& batch : taken) {
      for (ScanFailure& failure : batch.failures) failures.push_back(std::move(failure));
      for (const ScanEvent& event : batch.events) apply(event, batch);
      batch.Clear();
    }
    if (!taken.empty()) {
      const std::lock_guard lock(handover.mutex);
      for (ScanBatch& batch : taken) handover.spare.push_back(std::move(batch));
    }
    if (finished && !scanDone) {
      if (error) std::rethrow_exception(error);
      if (opened) deliver();
      scanDone = true;
      result_.dirCount = static_cast<long long>(Records().size());
      for (const DirEntry& record : Records()) result_.fileCount += static_cast<long long>(record.names.size());
      host_.Counted(result_.dirCount, result_.fileCount);
      pump_.SetTotal(result_.dirCount + (options_.changeFiles ? result_.fileCount : 0));
      pump_.Advance(unitsDone);
    }
    while (!Stop() && ready(next)) {
      ProcessRecord(next);
      pump_.Advance();
      unitsDone += 1 + (options_.changeFiles ? static_cast<long long>(Records()[next].names.size()) : 0);
      ++next;
    }
    if (Stop()) handover.Stop();
    if (scanDone && (stopped_ || next == Records().size())) break;
    pump_.Tick();
  }

  // The header's counts are known only now: it goes in front of the
  // entries, with the directories that could not be listed.
  std::string front;
  if (protocol_.IsOpen()) front = ProtocolFile::Header(true, result_.dirCount, result_.fileCount);
  for (const ScanFailure& failure : failures) AppendEntry(front, ScanFailureEntry(failure));
  protocol_.PutInFront(front);
  Finish();
}

}  // namespace tallwick
