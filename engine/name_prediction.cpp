#include "engine/name_prediction.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

namespace tallwick {
namespace {

std::string RealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace

NamePrediction::NamePrediction(std::string startPath, std::size_t nameMax)
    : startPath_(std::move(startPath)), nameMax_(nameMax), slots_(1024) {
  scanPaths_.emplace(startPath_, 0);
}

std::uint32_t NamePrediction::Hash(Dir dir, std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull ^ dir;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

const NamePrediction::Slot* NamePrediction::Lookup(Dir dir, std::string_view name) const {
  const std::uint32_t hash = Hash(dir, name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.dir == kEmpty) return nullptr;
    if (slot.dir == dir && slot.hash == hash && NameOf(slot) == name) return &slot;
  }
}

void NamePrediction::Grow() {
  // Renames leave removed slots behind; when they are many, the table is
  // rebuilt at its size.
  const std::size_t size = used_ * 2 >= slots_.size() ? slots_.size() * 2 : slots_.size();
  std::vector<Slot> old(size);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.dir == kEmpty || slot.dir == kRemoved) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].dir != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
  }
  removed_ = 0;
}

void NamePrediction::Insert(Dir dir, std::string_view name, Dir child) {
  if (Lookup(dir, name) != nullptr) return;
  if ((used_ + removed_ + 1) * 10 > slots_.size() * 7) Grow();
  if (names_.size() + name.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  Slot slot;
  slot.dir = dir;
  slot.hash = Hash(dir, name);
  slot.offset = static_cast<std::uint32_t>(names_.size());
  slot.length = static_cast<std::uint32_t>(name.size());
  slot.child = child;
  names_.append(name);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot.hash & mask;
  while (slots_[i].dir != kEmpty && slots_[i].dir != kRemoved) i = (i + 1) & mask;
  if (slots_[i].dir == kRemoved) --removed_;
  slots_[i] = slot;
  ++used_;
}

void NamePrediction::Remove(Dir dir, std::string_view name) {
  if (const Slot* slot = Lookup(dir, name)) {
    const_cast<Slot*>(slot)->dir = kRemoved;
    --used_;
    ++removed_;
  }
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
  if (Lookup(parent, name) != nullptr) return;
  const Dir child = dirCount_++;
  std::string path(dir);
  path.append(name).push_back('/');
  scanPaths_.emplace(std::move(path), child);
  Insert(parent, name, child);
}

void NamePrediction::AddRecords(const std::vector<CDirEntry>& records) {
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
  if (dir != kUnknown) Insert(dir, name, kUnknown);
}

NamePrediction::Dir NamePrediction::Find(std::string_view relative) const {
  Dir dir = 0;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const Slot* slot = Lookup(dir, relative.substr(0, slash));
    if (slot == nullptr || slot->child == kUnknown) return kUnknown;
    dir = slot->child;
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  }
  return dir;
}

int NamePrediction::Rename(Dir dir, std::string_view from, std::string_view to) {
  if (to.size() > nameMax_) return ENAMETOOLONG;
  if (dir == kUnknown) return 0;
  if (Lookup(dir, to) != nullptr) return EEXIST;
  const Slot* slot = Lookup(dir, from);
  const Dir child = slot != nullptr ? slot->child : kUnknown;
  Remove(dir, from);
  Insert(dir, to, child);
  return 0;
}

}  // namespace tallwick
