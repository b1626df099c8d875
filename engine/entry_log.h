#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/entry.h"
#include "engine/protocol.h"
#include "engine/run_host.h"

namespace tallwick {

// Where the entries of a run or an undo go as soon as they are known: the
// protocol, and the host. What a kill leaves is kept here, in one place:
//
// - Every entry is written to the protocol at once, in the order the
//   renames were made (ProtocolFile takes each into the file on its own), so
//   a process killed in any way leaves every rename on record but those in
//   flight, at most one per thread (the executors make a thread's next
//   rename only once its last is on record).
// - Should the protocol fail, the run stops; the entry that failed and
//   every entry after it are handed back (Unwritten), in the order made:
//   after the file's text they undo in the right order too.
// - With keepPlaces, where each entry lies is noted with its key (its place
//   in record order), so that the protocol can be put in record order at
//   the end (ProtocolFile::Rearrange); until then it undoes as it stands.
// - Several threads may write at once (each the entries of the rename it
//   made): one at a time goes into the protocol and to the host.
class EntryLog final {
 public:
  // The place of an entry in record order: its record, and its place among
  // the record's entries.
  struct Key {
    std::uint64_t record = 0;
    std::uint32_t slot = 0;
  };

  // Failures are counted in errors.
  EntryLog(ProtocolFile& protocol, RunHost& host, bool keepPlaces, long long& errors);

  // The paths of one rename's entry: what it renames, what it was to be
  // called, the path its error line names should it fail; and for a case
  // change left under its temporary name, the entry's path under that name
  // and the path the error line names then.
  struct Paths {
    std::string_view oldPath;
    std::string_view newPath;
    std::string_view failedPath;
    std::string_view strandedPath = {};
    std::string_view strandedFailedPath = {};
  };
  // The entries of a rename's outcome (error 0: made), in one place: the
  // change made, or tried and failed and counted; one left under its
  // temporary name is on record there, as a change made and one that
  // failed, so that the undo finds it.
  void WriteOutcome(const Paths& paths, int error, Key key);

  // The entries of one step (two for a case change left under its
  // temporary name), in order.
  void Write(const Entry* entries, std::size_t count, Key key);
  void Write(const Entry& entry, Key key) { Write(&entry, 1, key); }

  // The protocol failed: nothing more may be renamed.
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }
  void RethrowFailure() const;

  // The entries that did not reach the protocol, besides those it keeps
  // itself.
  const std::string& Unwritten() const { return unwritten_; }
  long long UnwrittenEntries() const { return unwrittenEntries_; }

  // Puts the protocol's text in record order (ProtocolFile::Rearrange):
  // what lies before the first entry at entriesStart, then the entries by
  // their keys. False where it stays as it is.
  bool PutInRecordOrder(std::size_t entriesStart);
  bool KeepsPlaces() const { return keepPlaces_; }

 private:
  void NotePlace(Key key, std::size_t start);

  ProtocolFile& protocol_;
  RunHost& host_;
  bool keepPlaces_;
  long long& errors_;
  // Where the entries of one key lie, in the order written, each beginning
  // where the one before ended (placesEnd_): a few bytes each, for runs of
  // millions of entries.
  struct Place {
    std::uint64_t offset;
    std::uint32_t record;
    std::uint32_t slot;
    std::uint32_t length;
  };
  std::mutex mutex_;
  std::deque<Place> places_;
  std::size_t placesEnd_ = 0;
  std::exception_ptr failure_;
  std::atomic<bool> failed_ = false;
  std::string unwritten_;
  long long unwrittenEntries_ = 0;
};

}  // namespace tallwick
