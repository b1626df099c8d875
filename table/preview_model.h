#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <string_view>
#include <vector>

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
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)), mapped_(std::exchange(other.mapped_, false)) {}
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

// Entries of a planned run, kept compactly: a million of them must fit in
// little memory and sort in well under a second. Both paths of an entry
// share their leading directories (a file keeps its directory), so that part
// is stored once per run of entries that share it, and each entry holds only
// the two tails, end to end.
class PreviewRows {
 public:
  // Paths relative to the start directory; an empty error for a change that
  // would be made.
  void Add(std::string_view oldPath, std::string_view newPath, std::string_view error);
  // Moves other's entries behind these ones.
  void Append(PreviewRows&& other);

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  std::string_view Prefix(std::size_t row) const { return PrefixText(rows_[row].prefix); }
  std::uint32_t PrefixIndex(std::size_t row) const { return rows_[row].prefix; }
  std::string_view OldTail(std::size_t row) const {
    return std::string_view(text_.begin() + rows_[row].Offset(), rows_[row].OldLength());
  }
  std::string_view NewTail(std::size_t row) const {
    const std::uint64_t begin = rows_[row].Offset() + rows_[row].OldLength();
    return std::string_view(text_.begin() + begin, End(row) - begin);
  }
  // Empty when the change would be made.
  std::string_view Error(std::size_t row) const;
  bool HasError(std::size_t row) const;
  std::size_t ErrorCount() const { return errors_.size(); }
  // Bytes held, for the benchmarks.
  std::size_t MemoryUsed() const;

 private:
  // Most entries are changes that would be made: the few errors are kept
  // beside the rows, by row, rather than a field in every row.
  // Twelve bytes: the offset of the old tail in text_ (the new one follows
  // it) has 40 bits, the old tail's length 24.
  struct Row {
    std::uint32_t offsetLow;
    std::uint32_t prefix;  // index into prefixEnds_
    std::uint32_t offsetHighAndLength;
    std::uint64_t Offset() const { return offsetLow | (std::uint64_t{offsetHighAndLength >> 24} << 32); }
    std::uint32_t OldLength() const { return offsetHighAndLength & 0xFFFFFFu; }
  };
  static Row MakeRow(std::uint64_t offset, std::uint32_t prefix, std::size_t oldLength);
  std::uint64_t End(std::size_t row) const { return row + 1 < rows_.size() ? rows_[row + 1].Offset() : text_.size(); }
  std::string_view PrefixText(std::uint32_t index) const {
    const std::uint64_t begin = index == 0 ? 0 : prefixEnds_[index - 1];
    return std::string_view(prefixText_.begin() + begin, prefixEnds_[index] - begin);
  }
  std::uint32_t PrefixFor(std::string_view prefix);

  PodBuffer<char> text_;
  // The shared leading parts, end to end. A directory's entry and those of
  // its files take turns, so the last few are looked up before one is added.
  PodBuffer<char> prefixText_;
  PodBuffer<std::uint64_t> prefixEnds_;
  PodBuffer<std::uint32_t> errorRows_;  // ascending
  std::vector<std::string> errors_;       // one per entry of errorRows_
  PodBuffer<Row> rows_;
};

// The rows of the preview window: "Alt", "Neu", "Ergebnis", in the order the
// run would make them, filtered and sorted without a proxy model.
class PreviewModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column : int { kOld = 0, kNew = 1, kResult = 2, kColumnCount = 3 };

  explicit PreviewModel(QObject* parent = nullptr);

  void Clear();
  void Append(PreviewRows&& rows);
  // Shows only the entries whose old or new path contains text (bytes).
  void SetFilter(std::string text, bool conflictsOnly);
  const PreviewRows& Rows() const { return rows_; }
  // The entry shown at a visible row.
  std::size_t EntryAt(int row) const { return visible_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  bool Matches(std::size_t entry, std::string& scratch) const;
  void SortVisible();
  template <typename Compare>
  void SortBy(Compare compare);

  PreviewRows rows_;
  PodBuffer<std::uint32_t> visible_;
  std::string filter_;
  bool conflictsOnly_ = false;
  int sortColumn_ = -1;  // -1: the run's order
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

}  // namespace tallwick
