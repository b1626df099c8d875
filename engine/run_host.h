#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/entry.h"

namespace tallwick {

struct RunResult {
  long long dirCount = 0;   // records of the scan (an undo: directory entries to undo)
  long long fileCount = 0;  // names in them (an undo: file entries to undo)
  long long dirsRenamed = 0;
  long long filesRenamed = 0;
  long long errors = 0;
  bool completed = false;  // false when the run ended early
  bool refused = false;    // nothing was touched; Refused said why
  bool stopped = false;    // StopRequested ended the run early
  // The run ended early on a failure, before its totals; Failed said why.
  bool failed = false;
  // Protocol entries of renames already made that could not be written when
  // the protocol failed, as the text that should have been in the file.
  std::string unwrittenProtocol;
  long long unwrittenEntries = 0;
};

// What a run or an undo tells whoever drives it, in this order: the scan
// starts and goes on, its counts, progress and every entry as it is made,
// and the end. Called on the thread that carries out the work; a front end
// that shows it elsewhere hands it over. StopRequested is asked from that
// thread too, often, and must be cheap. In a real run with several threads,
// EntryMade comes from the thread that made the rename, and StopRequested
// from any of them, one call at a time.
class RunHost {
 public:
  virtual ~RunHost() = default;

  // True ends the work after the renames in progress, with the protocol and
  // its summary written up to that point.
  virtual bool StopRequested() const { return false; }

  // The scan has begun below start, the start directory as the run
  // resolved it (absolute, without links, without a final "/"; "" for the
  // root): every entry's paths begin with it. Records are the directories
  // recorded so far, told a few times per second (a scan cannot know how
  // many there will be).
  virtual void ScanStarted(std::string_view /*start*/) {}
  virtual void Scanning(long long /*records*/) {}
  // The scan is over: what the header of the protocol counts.
  virtual void Counted(long long /*dirCount*/, long long /*fileCount*/) {}
  // Units of work done out of total (a record and each of its names are a
  // unit each), told a few times per second and at the end.
  virtual void Progress(long long /*done*/, long long /*total*/) {}
  // Every entry, whether or not a protocol is written.
  virtual void EntryMade(const Entry& /*entry*/) {}
  // The work was refused before anything on disk was touched (the start
  // directory or the protocol file cannot be used), or ended early on a
  // failure (renames done before stay done); message says why, for display.
  virtual void Refused(std::string_view /*message*/) {}
  virtual void Failed(std::string_view /*message*/) {}
  // The end, also after a refusal or a failure.
  virtual void Finished(const RunResult& /*result*/) {}
};

// Whether to stop, asked of a host from any thread of a run or an undo one
// call at a time, as the host wants it; once the host said yes, it is not
// asked again.
class StopQuestion final {
 public:
  explicit StopQuestion(const RunHost& host) : host_(host) {}

  bool Ask() {
    if (stopped_.load(std::memory_order_relaxed)) return true;
    const std::lock_guard lock(mutex_);
    if (!stopped_ && host_.StopRequested()) stopped_ = true;
    return stopped_;
  }
  // Whether the host said yes, without asking it.
  bool Heard() const { return stopped_.load(std::memory_order_relaxed); }
  void Forget() { stopped_ = false; }

 private:
  const RunHost& host_;
  std::atomic<bool> stopped_ = false;
  std::mutex mutex_;
};

// The texts the window and the command line show for a run.
std::string ScanningText();
std::string ScanCountsText(long long dirCount, long long fileCount);
// "Fertig ohne Fehler" or "Fertig mit Fehler (Anzahl=n)".
std::string ResultText(const RunResult& result);
std::string ChangesText(const RunResult& result);

}  // namespace tallwick
