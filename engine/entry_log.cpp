#include "engine/entry_log.h"

#include <algorithm>

#include "engine/file_error.h"

namespace tallwick {

EntryLog::EntryLog(ProtocolFile& protocol, RunHost& host, bool keepPlaces, long long& errors)
    : protocol_(protocol), host_(host), keepPlaces_(keepPlaces && protocol.IsOpen()), errors_(errors) {
  if (keepPlaces_ && protocol_.Position() == ProtocolFile::kUnknownPosition) keepPlaces_ = false;
}

void EntryLog::Write(const Entry* entries, std::size_t count, Key key) {
  const std::lock_guard lock(mutex_);
  std::size_t handled = 0;
  if (!failure_) {
    const std::size_t start = keepPlaces_ ? protocol_.Position() : 0;
    try {
      for (; handled < count; ++handled) {
        protocol_.WriteEntry(entries[handled]);
        host_.EntryMade(entries[handled]);
      }
      if (keepPlaces_) NotePlace(key, start);
      return;
    } catch (const FileException&) {
      // The entry that failed is among the protocol's own unwritten ones.
      ++handled;
      failure_ = std::current_exception();
      failed_ = true;
      // Whatever the file holds stays in the order the renames were made.
      keepPlaces_ = false;
      places_ = {};
    }
  }
  for (; handled < count; ++handled) {
    AppendEntry(unwritten_, entries[handled]);
    ++unwrittenEntries_;
  }
}

void EntryLog::WriteOutcome(const Paths& paths, int error, Key key) {
  if (error == 0) {
    Write(Entry(paths.oldPath, paths.newPath), key);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    ++errors_;
  }
  if (paths.strandedPath.empty()) {
    Write(Entry(paths.oldPath, paths.newPath, CauseOf(error), error, paths.failedPath), key);
    return;
  }
  const Entry entries[2] = {Entry(paths.oldPath, paths.strandedPath),
                            Entry(paths.strandedPath, paths.newPath, CauseOf(error), error, paths.strandedFailedPath)};
  Write(entries, 2, key);
}

void EntryLog::RethrowFailure() const {
  if (failure_) std::rethrow_exception(failure_);
}

void EntryLog::NotePlace(Key key, std::size_t start) {
  // Only what the entries themselves make up can be put in another order;
  // should anything else lie between them, the protocol keeps the order it
  // was written in.
  const std::size_t end = protocol_.Position();
  if ((!places_.empty() && start != placesEnd_) || key.record > UINT32_MAX || end - start > UINT32_MAX) {
    keepPlaces_ = false;
    places_ = {};
    return;
  }
  places_.push_back(
      Place{start, static_cast<std::uint32_t>(key.record), key.slot, static_cast<std::uint32_t>(end - start)});
  placesEnd_ = end;
}

bool EntryLog::PutInRecordOrder(std::size_t entriesStart) {
  const std::lock_guard lock(mutex_);
  // Sorted where they are: each key is one place, so no order among equals
  // needs keeping, and no second copy is made.
  std::sort(places_.begin(), places_.end(), [](const Place& a, const Place& b) {
    return a.record != b.record ? a.record < b.record : a.slot < b.slot;
  });
  const bool rearranged = protocol_.Rearrange(places_.size() + 1, [&](std::size_t i) {
    return i == 0 ? ProtocolFile::Extent{0, entriesStart}
                  : ProtocolFile::Extent{places_[i - 1].offset, places_[i - 1].length};
  });
  places_ = {};
  return rearranged;
}

}  // namespace tallwick
