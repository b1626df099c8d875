#include "engine/name_prediction.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tallwick {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t kMinSlots = 1024;

std::string RealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

std::string_view TrimSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

NamePrediction::NamePrediction(std::string startPath, std::size_t nameMax)
    : startPath_(std::move(startPath)), nameMax_(nameMax), slots_(kMinSlots) {
  scanPaths_.emplace(startPath_, 0);
}

std::uint32_t NamePrediction::Hash(Dir dir, std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull ^ dir;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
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

void NamePrediction::Reserve(std::size_t count, bool exact) {
  // At most three quarters full.
  if (count * 4 <= slots_.size() * 3) return;
  std::vector<Slot> old(std::max(kMinSlots, exact ? count * 4 / 3 + 1 : count * 2));
  old.swap(slots_);
  used_ = 0;
  for (const Slot& slot : old) {
    if (slot.dir == kEmpty) continue;
    const std::string_view name(slot.name, slot.length);
    Put(Locate(slot.dir, name, slot.hash).index, slot.dir, name, slot.hash, slot.child);
  }
}

void NamePrediction::Insert(Dir dir, std::string_view name, Dir child) {
  Reserve(used_ + 1);
  const std::uint32_t hash = Hash(dir, name);
  const Probe probe = Locate(dir, name, hash);
  if (!probe.found) Put(probe.index, dir, name, hash, child);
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
  const auto found = scanPaths_.find(std::string(path));
  if (found != scanPaths_.end()) return found->second;
  // A path the scan built must lie below the start; one that does not
  // (a record a caller made up) gets a directory of its own.
  const Dir dir = dirCount_++;
  scanPaths_.emplace(std::string(path), dir);
  return dir;
}

void NamePrediction::AddDirectory(std::string_view dir, std::string_view name) {
  const Dir parent = DirAtScanPath(dir);
  const Dir child = dirCount_++;
  std::string path(dir);
  path.append(name).push_back('/');
  scanPaths_.emplace(std::move(path), child);
  Insert(parent, Keep(name), child);
}

void NamePrediction::AddRecords(const std::vector<CDirEntry>& records) {
  std::size_t count = used_;
  for (const CDirEntry& record : records) count += record.m_names.size();
  Reserve(count, true);
  for (const CDirEntry& record : records) {
    const Dir dir = DirAtScanPath(record.m_strPath);
    for (const std::string_view name : record.m_names) Insert(dir, name, kUnknown);
  }
  scanPaths_ = {};
}

void NamePrediction::AddCreatedFile(const std::string& startDirectory, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string parent = RealPath(slash == std::string::npos ? std::string(".")
                                      : slash == 0                ? std::string("/")
                                                                  : path.substr(0, slash));
  std::string start = RealPath(startDirectory.empty() ? std::string("/") : startDirectory);
  if (parent.empty() || start.empty() || name.empty()) return;
  if (start.back() != '/') start.push_back('/');
  const std::string within = parent + "/";
  if (within.compare(0, start.size(), start) != 0) return;
  const Dir dir = Find(std::string_view(within).substr(start.size()));
  if (dir != kUnknown) Insert(dir, Keep(name), kUnknown);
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

int NamePrediction::Rename(Dir dir, std::string_view from, std::string_view to) {
  if (to.size() > nameMax_) return ENAMETOOLONG;
  if (dir == kUnknown) return 0;
  const std::uint32_t toHash = Hash(dir, to);
  if (Locate(dir, to, toHash).found) return EEXIST;
  Dir child = kUnknown;
  if (const Probe source = Locate(dir, from, Hash(dir, from)); source.found) {
    child = slots_[source.index].child;
    Erase(source.index);
  }
  Reserve(used_ + 1);
  // Looked up again: the names moved back by Erase may have freed a slot
  // nearer the new name's home.
  Put(Locate(dir, to, toHash).index, dir, Keep(to), toHash, child);
  if (child != kUnknown) lastDir_ = kUnknown;
  return 0;
}

}  // namespace tallwick
