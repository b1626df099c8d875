#pragma once

// A scan that goes on in a thread of its own while the records it makes are
// worked on in the caller's: the scan spends its time waiting for the disk,
// the rules and the prediction theirs on the processor, and the first
// entries come long before the scan ends.
//
// The outcome is exactly that of scanning first. A record is ready only once
// every directory whose names it may need (its own and those above it) is
// known whole: its listing has been read to the end, or the walk has left
// it, and every record begun before that has arrived.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/name_prediction.h"
#include "engine/scan.h"

namespace tallwick {

struct ScanEvent;
struct ScanBatch;

class ConcurrentScan final {
 public:
  // Walks the tree below startFd (named path) with context's choices,
  // filing the records into records and the names into prediction. A file
  // the run will create after its scan (createdDir, a path as the walk
  // reports it, ending in "/", and createdName) counts as a taken name.
  ConcurrentScan(int startFd, const std::string& path, const ScanContext& context, std::vector<DirEntry>& records,
                 NamePrediction& prediction, std::string createdDir, std::string createdName);
  ConcurrentScan(const ConcurrentScan&) = delete;
  ConcurrentScan& operator=(const ConcurrentScan&) = delete;
  ~ConcurrentScan();

  // Takes what the scan handed over, waiting up to timeout when nothing
  // came yet; arrived is told about every record filed. Rethrows what
  // ended the scan. True once the scan is over and everything taken.
  bool Take(std::uint32_t timeoutMs, const std::function<void(std::size_t)>& arrived);
  // How many records, from the first, may be worked on.
  std::size_t Ready();
  bool Done() const { return scanDone_; }
  // Ends the scan at its next directory.
  void Stop();
  // The directories it could not list, in the order met.
  const std::vector<ScanFailure>& Failures() const { return failures_; }

 private:
  struct Shared;
  using Dir = NamePrediction::Dir;
  struct Level {
    Dir dir;
    std::uint32_t id;
    std::size_t pathLength;
  };
  void Apply(const ScanEvent& event, ScanBatch& batch, const std::function<void(std::size_t)>& arrived);
  void Deliver(const std::function<void(std::size_t)>& arrived);
  bool IsReady(std::size_t index);

  std::unique_ptr<Shared> shared_;
  std::vector<DirEntry>& records_;
  NamePrediction& prediction_;
  std::string createdDir_;
  std::string createdName_;
  // The walk as it goes: the directories it is in, with what the
  // prediction calls them and since when they are known whole (in records
  // begun, kNever while they are not).
  std::string scanPath_;
  std::vector<Level> stack_;
  std::vector<std::uint32_t> knownAt_;
  // The records waiting for a directory to be known whole, and the
  // directory, in record order.
  std::deque<std::pair<std::size_t, std::uint32_t>> waits_;
  // Listings no longer needed once that many records have arrived.
  std::deque<std::pair<Dir, std::size_t>> forget_;
  // The record the scan is still filing.
  DirEntry open_;
  Dir openDir_ = 0;
  bool opened_ = false;
  std::vector<ScanFailure> failures_;
  std::size_t begun_ = 0;
  Dir found_ = NamePrediction::kUnknown;
  std::string foundName_;
  bool scanDone_ = false;
  std::size_t ready_ = 0;
};

}  // namespace tallwick
