#include "engine/name_prediction.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/file_system.h"
#include "engine/portable_name.h"
#include "engine/run_paths.h"

namespace tallwick {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t kMinSlots = 1024;

}  // namespace

NamePrediction::NamePrediction(std::string startPath, std::size_t nameMax, NamePolicy policy)
    : startPath_(std::move(startPath)),
      nameMax_(nameMax),
      policy_(policy),
      slots_(kMinSlots),
      firstRecord_(1, kNone),
      firstChild_(1, kUnknown),
      nextSibling_(1, kUnknown),
      dirName_(1),
      sets_(1) {}

std::uint32_t NamePrediction::Hash(Dir dir, std::string_view name) {
  // Eight bytes a step: a byte-wise hash waits for a multiplication at
  // every byte, and every name of a directory is hashed when its set is
  // built.
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash = (std::uint64_t{dir} << 32 | name.size()) * kMultiplier;
  const char* bytes = name.data();
  std::size_t left = name.size();
  const auto mix = [&](std::uint64_t word) {
    word *= 0xBF58476D1CE4E5B9ull;
    hash = (hash ^ (word ^ (word >> 31))) * kMultiplier;
  };
  for (; left >= 8; bytes += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    mix(word);
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, left);
    mix(word);
  }
  hash ^= hash >> 29;
  hash *= 0x94D049BB133111EBull;
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

std::uint32_t NamePrediction::NameHash(std::string_view name) {
  if (!policy_.foldCase) return Hash(0, name);
  FoldCase(name, key_);
  return Hash(0, key_);
}

bool NamePrediction::Fits(std::string_view name) const {
  // Made where it stays, the name need not pass through a Linux file
  // system: only its UTF-16 units count.
  if (policy_.utf16Names) return FitsTarget(name, NameTarget::kWindows);
  return name.size() <= nameMax_ && (policy_.target == NameTarget::kLinux || FitsTarget(name, policy_.target));
}

NamePrediction::Probe NamePrediction::Locate(Dir dir, std::string_view name, std::uint32_t hash) const {
  const std::size_t size = slots_.size();
  for (std::size_t i = Home(hash);; i = i + 1 == size ? 0 : i + 1) {
    const Slot& slot = slots_[i];
    if (slot.dir == kEmpty) return Probe{i, false};
    if (slot.hash == hash && slot.dir == dir && slot.length == name.size() &&
        std::memcmp(slot.name, name.data(), name.size()) == 0) {
      return Probe{i, true};
    }
  }
}

void NamePrediction::Put(std::size_t index, Dir dir, std::string_view name, std::uint32_t hash, Dir child) {
  slots_[index] = Slot{name.data(), static_cast<std::uint32_t>(name.size()), dir, hash, child};
  ++used_;
}

void NamePrediction::Erase(std::size_t index) {
  const std::size_t size = slots_.size();
  std::size_t hole = index;
  for (std::size_t i = hole + 1 == size ? 0 : hole + 1; slots_[i].dir != kEmpty; i = i + 1 == size ? 0 : i + 1) {
    // A name stays where it is if its home lies after the hole, up to it.
    const std::size_t home = Home(slots_[i].hash);
    const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (!stays) {
      slots_[hole] = slots_[i];
      hole = i;
    }
  }
  slots_[hole] = Slot{};
  --used_;
}

void NamePrediction::Reserve(std::size_t count) {
  // At most three quarters full.
  if (count * 4 <= slots_.size() * 3) return;
  std::vector<Slot> old(std::max(kMinSlots, count * 2));
  old.swap(slots_);
  used_ = 0;
  for (const Slot& slot : old) {
    if (slot.dir == kEmpty) continue;
    const std::string_view name(slot.name, slot.length);
    Put(Locate(slot.dir, name, slot.hash).index, slot.dir, name, slot.hash, slot.child);
  }
}

std::string_view NamePrediction::Keep(std::string_view name) {
  if (name.size() > blockFree_) {
    blocks_.push_back(std::make_unique<char[]>(std::max(kBlockSize, name.size())));
    blockNext_ = blocks_.back().get();
    blockFree_ = std::max(kBlockSize, name.size());
  }
  std::memcpy(blockNext_, name.data(), name.size());
  const std::string_view kept(blockNext_, name.size());
  blockNext_ += name.size();
  blockFree_ -= name.size();
  return kept;
}

NamePrediction::Dir NamePrediction::DirAtScanPath(std::string_view path) {
  // A path that does not lie below the start (a record a caller made up)
  // names no directory Find could reach.
  if (path.compare(0, startPath_.size(), startPath_) != 0) return kUnknown;
  return Find(path.substr(startPath_.size()));
}

void NamePrediction::AddDirectory(std::string_view dir, std::string_view name) {
  const Dir parent = DirAtScanPath(dir);
  if (parent != kUnknown) AddDirectoryIn(parent, name);
}

NamePrediction::Dir NamePrediction::AddDirectoryIn(Dir parent, std::string_view name) {
  Reserve(used_ + 1);
  const std::uint32_t hash = Hash(parent, name);
  const Probe probe = Locate(parent, name, hash);
  if (probe.found) return slots_[probe.index].child;
  const Dir child = static_cast<Dir>(firstRecord_.size());
  if (child == kUnknown) throw std::bad_alloc();
  const std::string_view kept = Keep(name);
  Put(probe.index, parent, kept, hash, child);
  firstRecord_.push_back(kNone);
  firstChild_.push_back(kUnknown);
  nextSibling_.push_back(firstChild_[parent]);
  firstChild_[parent] = child;
  dirName_.push_back(kept);
  sets_.emplace_back();
  return child;
}

void NamePrediction::AddRecordIn(Dir dir, std::size_t index) {
  if (index >= kNone) throw std::bad_alloc();
  if (nextRecord_.size() <= index) nextRecord_.resize(index + 1, kNone);
  if (dir >= sets_.size() || sets_[dir]) return;
  nextRecord_[index] = firstRecord_[dir];
  firstRecord_[dir] = static_cast<std::uint32_t>(index);
}

void NamePrediction::AddListing(Dir dir, NameList names) {
  if (dir >= sets_.size() || sets_[dir]) return;
  listings_.insert_or_assign(dir, std::move(names));
}

void NamePrediction::ForgetListing(Dir dir) { listings_.erase(dir); }

void NamePrediction::AddTakenName(Dir dir, std::string_view name) {
  if (dir >= sets_.size()) return;
  const std::string_view kept = Keep(name);
  if (sets_[dir]) {
    SetInsert(dir, *sets_[dir], kept);
  } else {
    taken_[dir].push_back(kept);
  }
}

void NamePrediction::AddRecords(const std::vector<DirEntry>& records) {
  if (records.size() >= kNone) throw std::bad_alloc();
  records_ = &records;
  nextRecord_.assign(records.size(), kNone);
  for (std::size_t index = 0; index < records.size(); ++index) {
    const Dir dir = DirAtScanPath(records[index].path);
    if (dir == kUnknown) continue;
    nextRecord_[index] = firstRecord_[dir];
    firstRecord_[dir] = static_cast<std::uint32_t>(index);
  }
}

void NamePrediction::AddCreatedFile(const std::string& startDirectory, const std::string& path) {
  const std::string name(BaseName(path));
  const std::string parent = ListedSpelling(RealPath(FolderOf(path)));
  std::string start = ListedSpelling(RealPath(startDirectory.empty() ? std::string("/") : startDirectory));
  if (parent.empty() || start.empty() || name.empty()) return;
  if (start.back() != '/') start.push_back('/');
  const std::string within = parent + "/";
  if (within.compare(0, start.size(), start) != 0) return;
  const Dir dir = Find(std::string_view(within).substr(start.size()));
  if (dir != kUnknown) AddTakenName(dir, name);
}

std::string_view NamePrediction::NameAt(Dir dir, const NameSet& set, std::uint32_t ref) const {
  if (ref >= set.recordNames) return set.extras[ref - set.recordNames];
  for (std::uint32_t record = firstRecord_[dir];; record = nextRecord_[record]) {
    const NameList& names = (*records_)[record].names;
    if (ref < names.size()) return names[ref];
    ref -= static_cast<std::uint32_t>(names.size());
  }
}

NamePrediction::Probe NamePrediction::SetLocate(Dir dir, const NameSet& set, std::string_view name,
                                                std::uint32_t hash) const {
  const std::size_t mask = set.table.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = set.table[i];
    if (slot == 0) return Probe{i, false};
    if (static_cast<std::uint32_t>(slot >> 32) == hash &&
        NameAt(dir, set, static_cast<std::uint32_t>(slot) - 1) == name) {
      return Probe{i, true};
    }
  }
}

void NamePrediction::SetPut(NameSet& set, std::uint32_t hash, std::uint32_t ref) {
  if ((set.used + 1) * 4 > set.table.size() * 3) {
    std::vector<std::uint64_t> old(std::max<std::size_t>(8, set.table.size() * 2));
    old.swap(set.table);
    const std::size_t mask = set.table.size() - 1;
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
      std::size_t i = static_cast<std::uint32_t>(slot >> 32) & mask;
      while (set.table[i] != 0) i = (i + 1) & mask;
      set.table[i] = slot;
    }
  }
  const std::size_t mask = set.table.size() - 1;
  std::size_t i = hash & mask;
  while (set.table[i] != 0) i = (i + 1) & mask;
  set.table[i] = (std::uint64_t{hash} << 32) | (std::uint64_t{ref} + 1);
  ++set.used;
}

void NamePrediction::SetErase(NameSet& set, std::size_t index) {
  const std::size_t mask = set.table.size() - 1;
  std::size_t hole = index;
  for (std::size_t i = (hole + 1) & mask; set.table[i] != 0; i = (i + 1) & mask) {
    // A name stays where it is if its home lies after the hole, up to it.
    const std::size_t home = static_cast<std::uint32_t>(set.table[i] >> 32) & mask;
    const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (!stays) {
      set.table[hole] = set.table[i];
      hole = i;
    }
  }
  set.table[hole] = 0;
  --set.used;
}

void NamePrediction::SetInsert(Dir dir, NameSet& set, std::string_view name) {
  const std::uint32_t hash = NameHash(name);
  if (SetLocate(dir, set, name, hash).found) return;
  set.extras.push_back(name);
  SetPut(set, hash, static_cast<std::uint32_t>(set.recordNames + set.extras.size() - 1));
}

NamePrediction::NameSet& NamePrediction::SetOf(Dir dir) {
  if (sets_[dir] != nullptr) return *sets_[dir];
  NameSet set;
  std::size_t count = 0;
  if (records_ != nullptr) {
    for (std::uint32_t record = firstRecord_[dir]; record != kNone; record = nextRecord_[record]) {
      count += (*records_)[record].names.size();
    }
  }
  std::size_t children = 0;
  for (Dir child = firstChild_[dir]; child != kUnknown; child = nextSibling_[child]) ++children;
  const auto listing = listings_.find(dir);
  if (listing != listings_.end()) children += listing->second.size();
  if (count + children >= kNone / 2) throw std::bad_alloc();
  std::size_t size = 8;
  while (size * 3 < (count + children + 1) * 4) size *= 2;
  set.table.assign(size, 0);
  set.recordNames = static_cast<std::uint32_t>(count);
  std::uint32_t ref = 0;
  if (records_ != nullptr) {
    for (std::uint32_t record = firstRecord_[dir]; record != kNone; record = nextRecord_[record]) {
      for (const std::string_view name : (*records_)[record].names) {
        const std::uint32_t hash = NameHash(name);
        // A name listed twice (by a caller) is entered once.
        if (!SetLocate(dir, set, name, hash).found) SetPut(set, hash, ref);
        ++ref;
      }
    }
  }
  for (Dir child = firstChild_[dir]; child != kUnknown; child = nextSibling_[child]) {
    SetInsert(dir, set, dirName_[child]);
  }
  // Names the scan had not reported yet: the records that will hold them
  // are not linked to a directory whose names are built, so they are kept
  // here (those already reported are entered once).
  if (listing != listings_.end()) {
    for (const std::string_view name : listing->second) {
      const std::uint32_t hash = NameHash(name);
      if (SetLocate(dir, set, name, hash).found) continue;
      set.extras.push_back(Keep(name));
      SetPut(set, hash, static_cast<std::uint32_t>(set.recordNames + set.extras.size() - 1));
    }
    listings_.erase(listing);
  }
  if (const auto taken = taken_.find(dir); taken != taken_.end()) {
    for (const std::string_view name : taken->second) SetInsert(dir, set, name);
    taken_.erase(taken);
  }
  sets_[dir] = &built_.emplace_back(std::move(set));
  return *sets_[dir];
}

NamePrediction::Dir NamePrediction::Find(std::string_view relative) {
  relative = TrimSlashes(relative);
  // The files of one directory come one after the other.
  if (lastDir_ != kUnknown && relative == lastRelative_) return lastDir_;
  Dir dir = 0;
  for (std::string_view rest = relative; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view level = rest.substr(0, slash);
    const Probe probe = Locate(dir, level, Hash(dir, level));
    if (!probe.found || slots_[probe.index].child == kUnknown) return kUnknown;
    dir = slots_[probe.index].child;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  lastRelative_.assign(relative);
  lastDir_ = dir;
  return dir;
}

bool NamePrediction::Taken(Dir dir, const NameSet& set, std::string_view name, std::string_view except, bool kept,
                           std::string_view* by) {
  if (!policy_.foldCase) {
    const Probe probe = SetLocate(dir, set, name, Hash(0, name));
    if (!probe.found || name == except) return false;
    if (by != nullptr) *by = name;
    return true;
  }
  // Names that fold alike hash alike: all of them lie on the probe sequence
  // of the key, before its first free slot.
  FoldCase(name, key_);
  const std::uint32_t hash = Hash(0, key_);
  const std::size_t mask = set.table.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = set.table[i];
    if (slot == 0) return false;
    if (static_cast<std::uint32_t>(slot >> 32) != hash) continue;
    const auto ref = static_cast<std::uint32_t>(slot) - 1;
    if (kept && !refused_.empty() && refused_.contains(std::uint64_t{dir} << 32 | ref)) continue;
    const std::string_view other = NameAt(dir, set, ref);
    if (other == except) continue;
    FoldCase(other, otherKey_);
    if (otherKey_ != key_) continue;
    if (by != nullptr) *by = other;
    return true;
  }
}

NamePrediction::Decision NamePrediction::Decide(Dir dir, std::string_view from, std::string_view to, bool isDirectory) {
  Decision decision;
  if (!Fits(to)) {
    decision.error = ENAMETOOLONG;
    return decision;
  }
  // Kept in UTF-16 there, a name of other bytes is refused or, by some
  // drivers, written into the directory in a form that spoils it.
  if (policy_.utf16Names && to != from && !IsUtf8(to)) {
    decision.error = EILSEQ;
    return decision;
  }
  if (dir == kUnknown) return decision;
  NameSet& set = SetOf(dir);
  const bool kept = to == from;
  std::string_view by;
  if (!Taken(dir, set, to, from, kept, &by)) return decision;
  if (!policy_.number) {
    decision.error = EEXIST;
  } else {
    // A directory holds fewer names than numbers tried, so one is free.
    for (int n = 2;; ++n) {
      decision.numbered = NumberedName(to, n, isDirectory);
      if (!Fits(decision.numbered)) {
        decision.error = ENAMETOOLONG;
        break;
      }
      if (!Taken(dir, set, decision.numbered, from, false, nullptr)) return decision;
    }
  }
  if (kept) {
    decision.sharedBy = by;
    // Reported once: its partner, met later, keeps its name.
    if (const Probe self = SetLocate(dir, set, from, NameHash(from)); self.found) {
      refused_.insert(std::uint64_t{dir} << 32 | (static_cast<std::uint32_t>(set.table[self.index]) - 1));
    }
  }
  return decision;
}

void NamePrediction::Renamed(Dir dir, std::string_view from, std::string_view to, bool mayBeDirectory) {
  if (dir == kUnknown) return;
  NameSet& set = SetOf(dir);
  const std::string_view kept = Keep(to);
  if (const Probe source = SetLocate(dir, set, from, NameHash(from)); source.found) {
    SetErase(set, source.index);
    // A subdirectory keeps its contents under the new name.
    if (const Probe sub = mayBeDirectory ? Locate(dir, from, Hash(dir, from)) : Probe{}; sub.found) {
      const Dir child = slots_[sub.index].child;
      Erase(sub.index);
      Reserve(used_ + 1);
      const std::uint32_t hash = Hash(dir, to);
      Put(Locate(dir, to, hash).index, dir, kept, hash, child);
      dirName_[child] = kept;
      lastDir_ = kUnknown;
    }
  }
  set.extras.push_back(kept);
  SetPut(set, NameHash(to), static_cast<std::uint32_t>(set.recordNames + set.extras.size() - 1));
}

int NamePrediction::Rename(Dir dir, std::string_view from, std::string_view to) {
  const Decision decision = Decide(dir, from, to, false);
  if (decision.error == 0) Renamed(dir, from, decision.numbered.empty() ? to : std::string_view(decision.numbered));
  return decision.error;
}

}  // namespace tallwick
