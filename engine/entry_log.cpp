#include "engine/entry_log.h"

#include <algorithm>

#include "engine/file_error.h"

namespace tallwick {

EntryLog::EntryLog(ProtocolFile& protocol, RunHost& host, bool keepPlaces, long long& errors)
    : protocol_(protocol), host_(host), keepPlaces_(keepPlaces && protocol.IsOpen()), errors_(errors) {
  if (keepPlaces_ && protocol_.Position() == ProtocolFile::kUnknownPosition) keepPlaces_ = false;
}

void EntryLog::Write(const Entry* entries, std::size_t count, Key key) {
  std::size_t handled = 0;
  if (!failure_) {
    const std::size_t start = keepPlaces_ ? protocol_.Position() : 0;
    try {
      for (; handled < count; ++handled) {
        protocol_.WriteEntry(entries[handled]);
        host_.EntryMade(entries[handled]);
      }
      if (keepPlaces_) places_.push_back(Place{key, ProtocolFile::Extent{start, protocol_.Position() - start}});
      return;
    } catch (const FileException&) {
      // The entry that failed is among the protocol's own unwritten ones.
      ++handled;
      failure_ = std::current_exception();
      // Whatever the file holds stays in the order the renames were made.
      keepPlaces_ = false;
      places_.clear();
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
  ++errors_;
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

std::vector<ProtocolFile::Extent> EntryLog::InRecordOrder(std::size_t entriesStart) {
  std::stable_sort(places_.begin(), places_.end(), [](const Place& a, const Place& b) {
    return a.key.record != b.key.record ? a.key.record < b.key.record : a.key.slot < b.key.slot;
  });
  std::vector<ProtocolFile::Extent> pieces;
  pieces.reserve(places_.size() + 1);
  pieces.push_back(ProtocolFile::Extent{0, entriesStart});
  for (const Place& place : places_) pieces.push_back(place.extent);
  places_ = {};
  return pieces;
}

}  // namespace tallwick
