#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/case_map.h"

namespace tallwick {

// A growing array of plain values. A large one lives in pages of its own
// that grow by remapping, never by copying, so adding to a million entries
// costs no more than adding to a few. (realloc would do so only while the
// C library maps blocks of that size, which it stops doing after the first
// large block is freed.)
template <typename T>
class PodBuffer final {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodBuffer() = default;
  PodBuffer(const PodBuffer& other) { append(other.begin(), other.size()); }
  PodBuffer& operator=(const PodBuffer& other) {
    if (this != &other) {
      clear();
      append(other.begin(), other.size());
    }
    return *this;
  }
  PodBuffer(PodBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        mapped_(std::exchange(other.mapped_, false)) {}
  PodBuffer& operator=(PodBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
  }
  ~PodBuffer() { Release(); }

  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  void push_back(const T& value) {
    if (size_ == capacity_) Grow(size_ + 1);
    data_[size_++] = value;
  }
  void append(const T* values, std::size_t count) {
    if (count == 0) return;
    if (size_ + count > capacity_) Grow(size_ + count);
    std::memcpy(data_ + size_, values, count * sizeof(T));
    size_ += count;
  }
  void clear() { size_ = 0; }
  // Gives back the room beyond size(); a large block shrinks in place.
  void shrink_to_fit() {
    if (size_ == 0) {
      Release();
      data_ = nullptr;
      capacity_ = 0;
      mapped_ = false;
    } else if (size_ < capacity_) {
      Reallocate(size_);
    }
  }

 private:
  // From here on a block has pages of its own. Higher, a worker's batch of
  // rows (a megabyte or two, made and freed many times per second) would
  // reuse the C library's memory instead of faulting in fresh pages, but
  // the window's own rows would be copied while they grow: at 8 MiB the
  // longest stall of a live update at a million files rose from 8 to 24-29
  // ms. The window comes first.
  static constexpr std::size_t kMappedBytes = std::size_t{1} << 20;
  static std::size_t PageBytes(std::size_t bytes) {
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
  }
  std::size_t MappedLength() const { return PageBytes(capacity_ * sizeof(T)); }

  void Grow(std::size_t needed) { Reallocate(std::max({needed, capacity_ * 2, std::size_t{64}})); }

  // To room for capacity values (a mapped block: as many as its pages hold).
  void Reallocate(std::size_t capacity) {
    const std::size_t bytes = capacity * sizeof(T);
    if (bytes >= kMappedBytes) {
      const std::size_t length = PageBytes(bytes);
      void* block = mapped_ ? mremap(data_, MappedLength(), length, MREMAP_MAYMOVE)
                            : mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) throw std::bad_alloc();
      if (!mapped_) {
        if (size_ != 0) std::memcpy(block, data_, size_ * sizeof(T));
        std::free(data_);
      }
      data_ = static_cast<T*>(block);
      capacity_ = length / sizeof(T);
      mapped_ = true;
      return;
    }
    void* block = mapped_ ? std::malloc(bytes) : std::realloc(data_, bytes);
    if (block == nullptr) throw std::bad_alloc();
    if (mapped_) {
      std::memcpy(block, data_, size_ * sizeof(T));
      munmap(data_, MappedLength());
    }
    data_ = static_cast<T*>(block);
    capacity_ = capacity;
    mapped_ = false;
  }

  void Release() {
    if (mapped_) {
      munmap(data_, MappedLength());
    } else {
      std::free(data_);
    }
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // pages of its own, else a block of the C library
};

// A text held as up to four consecutive parts (a path's directories, a
// name's unchanged front, its changed middle, its unchanged end), compared
// and searched without joining them. Empty parts are left out.
class TextParts {
 public:
  static constexpr std::size_t kMax = 4;
  TextParts() = default;
  TextParts(std::initializer_list<std::string_view> parts) {
    for (const std::string_view part : parts) Add(part);
  }
  void Add(std::string_view part) {
    if (!part.empty()) parts_[count_++] = part;
  }
  void AppendTo(std::string& out) const {
    for (std::size_t i = 0; i < count_; ++i) out.append(parts_[i]);
  }
  const std::string_view* begin() const { return parts_.data(); }
  const std::string_view* end() const { return parts_.data() + count_; }

 private:
  std::array<std::string_view, kMax> parts_{};
  std::size_t count_ = 0;
};

// Entries of a planned run, kept compactly: a million of them must fit in
// little memory and sort in well under a second.
//
// An entry is shown as the folder it lies in, as that folder is on disk
// before the run, and the old and the new name there. The folders are kept
// once, as a tree of directory names: an entry names its folder, the folder
// its parent. The old name is stored whole; the new one as the lengths of
// the front and the end it shares with the old one and the bytes between,
// since most rules change a few bytes of a name. All of an entry's bytes lie
// in one record of one block.
//
// Most entries are changes that would be made; the few that would fail keep
// why beside the rows: the engine's error and cause, and the path its error
// line names, unless that is the entry's own folder and old name.
class PreviewRows {
 public:
  // Why a change would not be made.
  struct Failure {
    int error = 0;  // an errno or a reason (engine/entry.h)
    int cause = 0;  // the protocol's cause code
    // The path the error line names: relative to the start directory when
    // it lies below it, else absolute (beginning with "/").
    std::string path;
  };

  // folder: relative to the start directory, ending in "/" (empty: the
  // start directory itself); the names of a directory end in "/", and an
  // empty new name is a directory that could not be listed.
  void Add(std::string_view folder, std::string_view oldName, std::string_view newName);
  // The same for a change that would fail; failedPath as in Failure.
  void Add(std::string_view folder, std::string_view oldName, std::string_view newName, int error, int cause,
           std::string_view failedPath);
  // Moves other's entries behind these ones.
  void Append(PreviewRows&& other);
  // Gives back the room that growing left unused; more entries may follow.
  void ShrinkToFit();

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }

  // The folder of a row: a directory of the tree, 0 for the start.
  std::uint32_t FolderIndex(std::size_t row) const { return rows_[row].folder; }
  // Appends the text of a directory of the tree, ending in "/".
  void AppendFolder(std::uint32_t directory, std::string& out) const;
  std::string Folder(std::size_t row) const;
  // The texts of all directories of the tree, by index.
  struct FolderTexts {
    std::vector<char> text;
    std::vector<std::size_t> ends;  // ends[d]; directory 0 is empty
    std::string_view operator[](std::size_t d) const {
      const std::size_t begin = d == 0 ? 0 : ends[d - 1];
      return std::string_view(text.data() + begin, ends[d] - begin);
    }
    std::size_t size() const { return ends.size(); }
  };
  FolderTexts AllFolders() const;

  std::string_view OldName(std::size_t row) const { return Decode(row).old; }
  TextParts NewNameParts(std::size_t row) const;
  std::string NewName(std::size_t row) const;
  // The folder and the name.
  std::string OldPath(std::size_t row) const;
  std::string NewPath(std::size_t row) const;

  bool HasError(std::size_t row) const { return FindError(row) != nullptr; }
  // Nothing when the change would be made.
  std::optional<Failure> FailureOf(std::size_t row) const;
  std::size_t ErrorCount() const { return errors_.size(); }
  // The rows with an error, ascending.
  std::uint32_t ErrorRow(std::size_t i) const { return errors_[i].row; }

  // Bytes held by every block of the entries, with the room reserved for
  // growing.
  std::size_t MemoryUsed() const;

 private:
  // The record of a row in text_: the old name's length, the lengths of the
  // front and the end that the new name shares with it (variable-length
  // integers), the old name, the new name's middle.
  struct Row {
    std::uint32_t offset;
    std::uint32_t folder;
  };
  struct Record {
    std::string_view old;
    std::size_t front;
    std::size_t back;
    std::string_view middle;
  };
  // A row's failure; its path is errorPaths_ from pathBegin on, or, with
  // pathLength kOwnPath, the row's folder and old name.
  struct ErrorRecord {
    std::uint32_t row;
    std::int32_t error;
    std::int32_t cause;
    std::uint32_t pathBegin;
    std::uint32_t pathLength;
  };
  static constexpr std::uint32_t kOwnPath = UINT32_MAX;

  Record Decode(std::size_t row) const;
  std::size_t End(std::size_t row) const { return row + 1 < rows_.size() ? rows_[row + 1].offset : text_.size(); }
  const ErrorRecord* FindError(std::size_t row) const;
  std::uint32_t FolderFor(std::string_view folder);
  std::uint32_t AddDirectory(std::uint32_t parent, std::string_view name);
  std::string_view DirectoryName(std::uint32_t directory) const {
    const std::uint32_t begin = directory == 1 ? 0 : nameEnds_[directory - 2];
    return std::string_view(names_.begin() + begin, nameEnds_[directory - 1] - begin);
  }

  PodBuffer<Row> rows_;
  PodBuffer<char> text_;
  // The tree of folders: directory d (from 1) is names_ up to
  // nameEnds_[d - 1], below parents_[d - 1] (0: the start).
  PodBuffer<char> names_;
  PodBuffer<std::uint32_t> nameEnds_;
  PodBuffer<std::uint32_t> parents_;
  // Only while entries are added: the directories of the last entry, each
  // with the length of its text, so that its neighbours find theirs.
  std::string lastFolder_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lastChain_;
  PodBuffer<ErrorRecord> errors_;  // by row, ascending
  PodBuffer<char> errorPaths_;
};

// The rows of the preview window: "Ordner", "Alt", "Neu", "Ergebnis", in the
// order the run would make them, filtered and sorted without a proxy model.
class PreviewModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column : int { kFolder = 0, kOld = 1, kNew = 2, kResult = 3, kColumnCount = 4 };
  // "Alt" and "Neu": the characters that go and that come, as a list of
  // positions and lengths in the shown text (QList<int>: start, length, ...).
  static constexpr int kChangedRole = Qt::UserRole + 1;

  explicit PreviewModel(QObject* parent = nullptr);

  // Empties the list; start is the start directory of the rows to come,
  // ending in "/" (the error lines name absolute paths).
  void Clear(std::string start = {});
  // The start directory, ending in "/", that the rows' folders lie below.
  void SetStart(std::string start) { start_ = std::move(start); }
  void Append(PreviewRows&& rows);
  // After the last rows of a computation: gives back the room that growing
  // left unused.
  void Compact();
  // Shows only the entries whose folder and old or new name hold text
  // (UTF-8), whatever the letter case.
  void SetFilter(std::string text, bool conflictsOnly);
  const PreviewRows& Rows() const { return rows_; }
  // The entry shown at a visible row.
  std::size_t EntryAt(int row) const { return visible_[static_cast<std::size_t>(row)]; }
  // How many of the shown rows would fail.
  std::size_t VisibleErrorCount() const { return visibleErrors_; }
  // Bytes held by the rows, the index of the shown ones and the filter.
  std::size_t MemoryUsed() const;

  // "Ergebnis" of an entry: why the change would not be made, in a few
  // words (UTF-8); empty when it would be made.
  std::string ResultText(std::size_t entry) const;
  // The error line the protocol would show for the entry, without its line
  // end; empty when the change would be made.
  std::string ErrorLine(std::size_t entry) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  struct MatchScratch;
  bool Matches(std::size_t entry, MatchScratch& scratch) const;
  void SortVisible();
  void SortByFolder();
  template <bool kNewColumn>
  void SortByName();
  void SortByResult();

  PreviewRows rows_;
  std::string start_;
  PodBuffer<std::uint32_t> visible_;
  std::size_t visibleErrors_ = 0;
  std::string filter_;
  std::unique_ptr<FoldedFinder> finder_;  // none without a filter
  std::size_t filterLength_ = 0;          // in characters
  bool filterAscii_ = true;
  std::string firstCases_;  // the filter's first character in either case, where ASCII
  bool conflictsOnly_ = false;
  int sortColumn_ = -1;  // -1: the run's order
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

// The characters that differ between two names as shown: those of from that
// go (removed) and those of to that come (added), as positions and lengths
// in ascending order. A character is a UTF-16 unit, a surrogate pair never
// split.
struct ChangedSpans {
  QList<int> removed;
  QList<int> added;
};
ChangedSpans FindChangedSpans(const QString& from, const QString& to);

}  // namespace tallwick
