#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace tallwick {

// File names kept end to end in one buffer: a tree holds far more names than
// directories, and one allocation per name would dominate the scan.
class NameList final {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(const NameList* list, std::size_t index) : list_(list), index_(index) {}
    std::string_view operator*() const { return (*list_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const NameList* list_ = nullptr;
    std::size_t index_ = 0;
  };

  NameList() = default;
  NameList(std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) push_back(name);
  }

  void push_back(std::string_view name) {
    // No listing holds gigabytes of names; should one, it is as if memory
    // had run out.
    if (bytes_.size() + name.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    bytes_.append(name);
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  }
  // count names of other from first on, in one piece.
  void append(const NameList& other, std::size_t first, std::size_t count) {
    if (count == 0) return;
    const std::uint32_t begin = first == 0 ? 0 : other.ends_[first - 1];
    const std::uint32_t end = other.ends_[first + count - 1];
    if (bytes_.size() + (end - begin) > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    reserve(count, end - begin);
    const auto shift = static_cast<std::uint32_t>(bytes_.size()) - begin;
    bytes_.append(other.bytes_, begin, end - begin);
    for (std::size_t i = first; i < first + count; ++i) ends_.push_back(other.ends_[i] + shift);
  }
  // Makes room for names more names of bytes bytes in all. Should memory
  // run out, the list stays as it was.
  void reserve(std::size_t names, std::size_t bytes) {
    ends_.reserve(ends_.size() + names);
    bytes_.reserve(bytes_.size() + bytes);
  }
  // Empties the list and keeps its room, to be filled again.
  void clear() {
    bytes_.clear();
    ends_.clear();
  }
  // Gives back what growing left unused, once the list is complete.
  void shrink_to_fit() {
    bytes_.shrink_to_fit();
    ends_.shrink_to_fit();
  }
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(bytes_).substr(begin, ends_[index] - begin);
  }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> ends_;  // where each name ends in bytes_
};

// The files found directly in one directory, in the order the listing gave
// them. A directory whose listing is interrupted by a subdirectory with files
// gets a second record after that subdirectory's records.
struct DirEntry {
  std::string path;  // the directory path as the walk built it, ending in one "/"
  NameList names;
  // How many leading levels below the start directory already carry their
  // final names in this run, so the rules are not applied to them again.
  int finalLevels = 0;
};

// Where the scan reports its progress: once per new record.
class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  virtual void SetProgressRange(int lower, int upper) = 0;
  virtual void SetProgressPos(int pos) = 0;
};

// A directory the scan could not open or list.
struct ScanFailure {
  std::string path;  // without a trailing "/"
  int error = 0;     // errno
};

// The records of one run and the progress bar the scan moves.
struct DirEntries {
  std::vector<DirEntry> records;
  std::size_t lastSerial = 0;       // the dirSerial of the last record's reports
  ProgressBar* progress = nullptr;  // may be null
  int progressUpper = 100;
  int progressPos = 0;
  std::vector<ScanFailure> failures;
};

struct ScanContext;
using FileFoundCallback = void (*)(std::string_view dir, ScanContext& context);
using ScanErrorCallback = void (*)(std::string_view dir, int error, ScanContext& context);

struct ScanContext {
  bool recurse = false;
  FileFoundCallback fileFound = nullptr;  // may be null
  DirEntries* owner = nullptr;
  std::string_view fileName;  // the file being reported; valid only during the callback
  // Changes whenever the walk reports from another directory than before, so
  // that a callback can tell a new directory without comparing paths; 0
  // where the caller keeps no count.
  std::size_t dirSerial = 0;
  // Also report each directory below the start that has nothing reported
  // anywhere below it, as a call of fileFound with an empty fileName, so
  // that a directory without files gets a record of its own.
  bool emptyDirs = false;
  // Told about each directory that could not be opened or listed, with its
  // path (no trailing "/") and the errno; may be null.
  ScanErrorCallback scanError = nullptr;
  // Asked before each directory is entered; true ends the walk. May be empty.
  std::function<bool()> stopRequested;
  // Told about every subdirectory in a listing (dir ending in "/", and its
  // name), whether or not the walk enters it. May be empty.
  std::function<void(std::string_view dir, std::string_view name)> dirFound;
  // Told when the walk enters a subdirectory (after dirFound for its name)
  // and when it leaves it again. May be empty.
  std::function<void(std::string_view name)> dirEntered;
  std::function<void()> dirLeft;
  // Told once per directory, as soon as its whole listing has been read,
  // about the names of it not yet reported (files and subdirectories, in
  // listing order): from then on everything the directory holds is known,
  // long before the walk has been through its subdirectories. Not told
  // where no subdirectory is among them: those names are all reported
  // before the walk does anything else. May be empty.
  std::function<void(const std::vector<std::string_view>& unreported)> listingRead;
  // A file the walk passes over as if it were not there: a protocol that a
  // test run created before its scan, where the real run creates it only
  // after its scan. Its name, in the directory at ignoredDir (a path as the
  // walk reports it, ending in "/"); an empty name ignores nothing.
  std::string ignoredDir;
  std::string ignoredName;

  // What every walk does to report: name in dir to fileFound, and the error
  // of the directory at path (a trailing "/" dropped) to scanError, each only
  // if set.
  void Found(std::string_view dir, std::string_view name);
  void Failed(std::string_view path, int error);
};

// The listing of a directory as the walks read it: into one buffer, as many
// records at a time as fit, so that a small directory is known complete
// after one read.
class ListingBuffer final {
 public:
  static constexpr std::size_t kSize = 32 * 1024;
  ListingBuffer() : data_(std::make_unique<char[]>(kSize)) {}
  char* data() const { return data_.get(); }

 private:
  std::unique_ptr<char[]> data_;
};

struct ListingRead {
  std::size_t filled = 0;  // bytes of dirent64 records in the buffer
  bool complete = false;   // nothing more is to be read
  int error = 0;           // the read failed (complete then); what was read is still there
};

// Reads the next part of the listing of fd into buffer.
ListingRead ReadListing(int fd, ListingBuffer& buffer);

// Walks path depth-first in pre-order, in the order the listings yield the
// entries, and reports every entry that is not a directory to the callback.
// Symbolic links are reported as files and never followed. The walk keeps no
// recursion and little memory per level, and closes and reopens the
// directories of deep levels when descriptors run short, so any depth works.
// A directory that cannot be opened or listed contributes what was read of
// it and is reported to scanError. Returns false when stopRequested ended it.
bool ScanDirectory(std::string_view path, ScanContext& context);
// The same on a start directory the caller has opened; path is the name the
// reports use for it.
bool ScanDirectory(int startFd, std::string_view path, ScanContext& context);

// Files the reported name into the owner's records: appended to the last
// record when it is of the same directory, else into a new record, which
// moves the progress bar one step (cycling back to 0 past its upper end).
// An empty name gives the directory a record without names.
void OnFileFound(std::string_view dir, ScanContext& context);

// Files a directory that could not be listed into the owner's failures.
void OnScanError(std::string_view dir, int error, ScanContext& context);

}  // namespace tallwick
