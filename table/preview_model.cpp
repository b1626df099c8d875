#include "table/preview_model.h"

#include <QColor>

#include <algorithm>
#include <cstring>
#include <new>

#include "table/qt_text.h"

namespace tallwick {
namespace {

// a1 + a2 against b1 + b2, byte by byte (unsigned), without joining them.
int CompareJoined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
  std::string_view a = a1;
  std::string_view b = b1;
  bool aLast = false;
  bool bLast = false;
  for (;;) {
    if (a.empty() && !aLast) {
      a = a2;
      aLast = true;
      continue;
    }
    if (b.empty() && !bLast) {
      b = b2;
      bLast = true;
      continue;
    }
    if (a.empty() || b.empty()) return a.empty() ? (b.empty() ? 0 : -1) : 1;
    const std::size_t n = std::min(a.size(), b.size());
    if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) return c < 0 ? -1 : 1;
    a.remove_prefix(n);
    b.remove_prefix(n);
  }
}

}  // namespace

void PreviewRows::Add(std::string_view oldPath, std::string_view newPath, std::string_view error) {
  // The shared leading directories: up to the last "/" before the first
  // difference, and never the whole of either path.
  std::size_t same = 0;
  const std::size_t limit = std::min(oldPath.size(), newPath.size());
  while (same < limit && oldPath[same] == newPath[same]) ++same;
  std::size_t cut = oldPath.substr(0, same).rfind('/');
  cut = cut == std::string_view::npos ? 0 : cut + 1;
  if (cut == oldPath.size() || cut == newPath.size()) cut = 0;
  const std::uint32_t prefix = PrefixFor(oldPath.substr(0, cut));
  if (!error.empty()) {
    errorRows_.push_back(static_cast<std::uint32_t>(rows_.size()));
    errors_.emplace_back(error);
  }
  rows_.push_back(MakeRow(text_.size(), prefix, oldPath.size() - cut));
  text_.append(oldPath.data() + cut, oldPath.size() - cut);
  text_.append(newPath.data() + cut, newPath.size() - cut);
}

PreviewRows::Row PreviewRows::MakeRow(std::uint64_t offset, std::uint32_t prefix, std::size_t oldLength) {
  // Beyond these limits (a terabyte of paths, a tail of 16 MiB) there is no
  // memory for the rows anyway.
  if (offset >> 40 != 0 || oldLength >> 24 != 0) throw std::bad_alloc();
  return Row{static_cast<std::uint32_t>(offset), prefix,
             static_cast<std::uint32_t>((offset >> 32) << 24 | oldLength)};
}

std::uint32_t PreviewRows::PrefixFor(std::string_view prefix) {
  constexpr std::size_t kRecent = 4;
  const std::size_t count = prefixEnds_.size();
  for (std::size_t back = 1; back <= std::min(kRecent, count); ++back) {
    const auto index = static_cast<std::uint32_t>(count - back);
    if (PrefixText(index) == prefix) return index;
  }
  prefixText_.append(prefix.data(), prefix.size());
  prefixEnds_.push_back(prefixText_.size());
  return static_cast<std::uint32_t>(count);
}

void PreviewRows::Append(PreviewRows&& other) {
  const std::uint64_t textBase = text_.size();
  const auto prefixBase = static_cast<std::uint32_t>(prefixEnds_.size());
  const std::uint64_t prefixTextBase = prefixText_.size();
  const auto rowBase = static_cast<std::uint32_t>(rows_.size());
  text_.append(other.text_.begin(), other.text_.size());
  prefixText_.append(other.prefixText_.begin(), other.prefixText_.size());
  for (const std::uint64_t end : other.prefixEnds_) prefixEnds_.push_back(end + prefixTextBase);
  for (const std::uint32_t row : other.errorRows_) errorRows_.push_back(row + rowBase);
  for (std::string& error : other.errors_) errors_.push_back(std::move(error));
  for (const Row& row : other.rows_) {
    rows_.push_back(MakeRow(row.Offset() + textBase, row.prefix + prefixBase, row.OldLength()));
  }
  other = PreviewRows();
}

bool PreviewRows::HasError(std::size_t row) const {
  return std::binary_search(errorRows_.begin(), errorRows_.end(), static_cast<std::uint32_t>(row));
}

std::string_view PreviewRows::Error(std::size_t row) const {
  const auto found = std::lower_bound(errorRows_.begin(), errorRows_.end(), static_cast<std::uint32_t>(row));
  if (found == errorRows_.end() || *found != row) return {};
  return errors_[static_cast<std::size_t>(found - errorRows_.begin())];
}

std::size_t PreviewRows::MemoryUsed() const {
  // What is written: a large block's unused end is address space that no
  // page backs until it is used.
  std::size_t bytes = text_.size() + rows_.size() * sizeof(Row) + errorRows_.size() * sizeof(std::uint32_t);
  bytes += prefixText_.size() + prefixEnds_.size() * sizeof(std::uint64_t);
  bytes += errors_.capacity() * sizeof(std::string);
  // A short text lives inside its std::string; a longer one has a block of
  // its own.
  for (const std::string& error : errors_) bytes += error.capacity() > 15 ? error.capacity() + 1 : 0;
  return bytes;
}

PreviewModel::PreviewModel(QObject* parent) : QAbstractTableModel(parent) {}

void PreviewModel::Clear() {
  beginResetModel();
  rows_ = PreviewRows();
  visible_ = PodBuffer<std::uint32_t>();
  endResetModel();
}

bool PreviewModel::Matches(std::size_t entry, std::string& scratch) const {
  if (conflictsOnly_ && !rows_.HasError(entry)) return false;
  if (filter_.empty()) return true;
  const std::string_view prefix = rows_.Prefix(entry);
  scratch.assign(prefix).append(rows_.OldTail(entry));
  if (scratch.find(filter_) != std::string::npos) return true;
  scratch.assign(prefix).append(rows_.NewTail(entry));
  return scratch.find(filter_) != std::string::npos;
}

void PreviewModel::Append(PreviewRows&& rows) {
  if (rows.empty()) return;
  const std::size_t first = rows_.size();
  rows_.Append(std::move(rows));
  std::vector<std::uint32_t> added;
  std::string scratch;
  for (std::size_t entry = first; entry < rows_.size(); ++entry) {
    if (Matches(entry, scratch)) added.push_back(static_cast<std::uint32_t>(entry));
  }
  if (added.empty()) return;
  // New entries go below the others, even in a sorted view: rows must not
  // jump under the user's eyes while they arrive. Sorting again orders them.
  const int begin = static_cast<int>(visible_.size());
  beginInsertRows(QModelIndex(), begin, begin + static_cast<int>(added.size()) - 1);
  visible_.append(added.data(), added.size());
  endInsertRows();
}

void PreviewModel::SetFilter(std::string text, bool conflictsOnly) {
  beginResetModel();
  filter_ = std::move(text);
  conflictsOnly_ = conflictsOnly;
  visible_.clear();
  std::string scratch;
  for (std::size_t entry = 0; entry < rows_.size(); ++entry) {
    if (Matches(entry, scratch)) visible_.push_back(static_cast<std::uint32_t>(entry));
  }
  SortVisible();
  endResetModel();
}

void PreviewModel::sort(int column, Qt::SortOrder order) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  sortColumn_ = column;
  sortOrder_ = order;
  SortVisible();
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Sorts the shown rows by their key, keeping the run's order among equal
// keys in either direction. The first eight bytes of each key sit beside the
// row in one array, so that most comparisons touch no text at all.
template <typename Compare>
void PreviewModel::SortBy(Compare compare) {
  struct Item {
    std::uint64_t head;
    std::uint32_t entry;
  };
  std::vector<Item> items;
  items.reserve(visible_.size());
  for (const std::uint32_t entry : visible_) items.push_back(Item{compare.Head(entry), entry});
  const bool descending = sortOrder_ == Qt::DescendingOrder;
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    int c = a.head < b.head ? -1 : a.head > b.head ? 1 : 0;
    if (c == 0) c = compare(a.entry, b.entry);
    if (c != 0) return descending ? c > 0 : c < 0;
    return a.entry < b.entry;
  });
  for (std::size_t i = 0; i < items.size(); ++i) visible_[i] = items[i].entry;
}

namespace {

// The first eight bytes of a + b, big-endian, so that integers order as the
// bytes do; shorter texts are filled with zero bytes.
std::uint64_t HeadOf(std::string_view a, std::string_view b) {
  std::uint64_t head = 0;
  int taken = 0;
  for (const std::string_view part : {a, b}) {
    for (std::size_t i = 0; i < part.size() && taken < 8; ++i, ++taken) {
      head = (head << 8) | static_cast<unsigned char>(part[i]);
    }
  }
  return head << (8 * (8 - taken));
}

// A path column: prefix and tail. Entries with the same prefix compare by
// their tails alone.
template <bool kNewColumn>
struct PathKey {
  const PreviewRows& rows;
  std::string_view Tail(std::uint32_t entry) const { return kNewColumn ? rows.NewTail(entry) : rows.OldTail(entry); }
  std::uint64_t Head(std::uint32_t entry) const { return HeadOf(rows.Prefix(entry), Tail(entry)); }
  int operator()(std::uint32_t a, std::uint32_t b) const {
    if (rows.PrefixIndex(a) == rows.PrefixIndex(b)) {
      const int c = Tail(a).compare(Tail(b));
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return CompareJoined(rows.Prefix(a), Tail(a), rows.Prefix(b), Tail(b));
  }
};

struct ErrorKey {
  const PreviewRows& rows;
  std::uint64_t Head(std::uint32_t entry) const { return HeadOf(rows.Error(entry), {}); }
  int operator()(std::uint32_t a, std::uint32_t b) const {
    const int c = rows.Error(a).compare(rows.Error(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
};

}  // namespace

void PreviewModel::SortVisible() {
  switch (sortColumn_) {
    case kOld:
      SortBy(PathKey<false>{rows_});
      break;
    case kNew:
      SortBy(PathKey<true>{rows_});
      break;
    case kResult:
      SortBy(ErrorKey{rows_});
      break;
    default:
      std::sort(visible_.begin(), visible_.end());
      break;
  }
}

int PreviewModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int PreviewModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant PreviewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const std::size_t entry = EntryAt(index.row());
  if (role == Qt::ForegroundRole) {
    return rows_.HasError(entry) ? QVariant(QColor(200, 0, 0)) : QVariant();
  }
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (index.column()) {
    case kOld:
      return DecodeName(std::string(rows_.Prefix(entry)).append(rows_.OldTail(entry)));
    case kNew:
      return DecodeName(std::string(rows_.Prefix(entry)).append(rows_.NewTail(entry)));
    case kResult:
      return FromUtf8(rows_.Error(entry));
    default:
      return {};
  }
}

QVariant PreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  switch (section) {
    case kOld: return QStringLiteral("Alt");
    case kNew: return QStringLiteral("Neu");
    case kResult: return QStringLiteral("Ergebnis");
    default: return {};
  }
}

}  // namespace tallwick
