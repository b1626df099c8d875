#include "table/preview_model.h"

#include <QColor>

#include <algorithm>
#include <cstring>
#include <functional>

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
  const std::string_view prefix = oldPath.substr(0, cut);
  if (prefixes_.empty() || prefixes_.back() != prefix) prefixes_.emplace_back(prefix);
  Row row{text_.size(), static_cast<std::uint32_t>(prefixes_.size() - 1),
          static_cast<std::uint32_t>(oldPath.size() - cut), kNoError};
  if (!error.empty()) {
    row.error = static_cast<std::uint32_t>(errors_.size());
    errors_.emplace_back(error);
  }
  text_.append(oldPath.substr(cut)).append(newPath.substr(cut));
  rows_.push_back(row);
}

void PreviewRows::Append(PreviewRows&& other) {
  const std::uint64_t textBase = text_.size();
  const auto prefixBase = static_cast<std::uint32_t>(prefixes_.size());
  const auto errorBase = static_cast<std::uint32_t>(errors_.size());
  text_.append(other.text_);
  for (std::string& prefix : other.prefixes_) prefixes_.push_back(std::move(prefix));
  for (std::string& error : other.errors_) errors_.push_back(std::move(error));
  rows_.reserve(rows_.size() + other.rows_.size());
  for (Row row : other.rows_) {
    row.offset += textBase;
    row.prefix += prefixBase;
    if (row.error != kNoError) row.error += errorBase;
    rows_.push_back(row);
  }
  other = PreviewRows();
}

std::string_view PreviewRows::OldTail(std::size_t row) const {
  return std::string_view(text_).substr(rows_[row].offset, rows_[row].oldLength);
}

std::string_view PreviewRows::NewTail(std::size_t row) const {
  const std::uint64_t begin = rows_[row].offset + rows_[row].oldLength;
  return std::string_view(text_).substr(begin, End(row) - begin);
}

std::string_view PreviewRows::Error(std::size_t row) const {
  return rows_[row].error == kNoError ? std::string_view() : std::string_view(errors_[rows_[row].error]);
}

std::size_t PreviewRows::MemoryUsed() const {
  std::size_t bytes = text_.capacity() + rows_.capacity() * sizeof(Row);
  for (const std::string& prefix : prefixes_) bytes += sizeof(std::string) + prefix.capacity();
  for (const std::string& error : errors_) bytes += sizeof(std::string) + error.capacity();
  return bytes;
}

PreviewModel::PreviewModel(QObject* parent) : QAbstractTableModel(parent) {}

void PreviewModel::Clear() {
  beginResetModel();
  rows_ = PreviewRows();
  visible_ = {};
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
  visible_.insert(visible_.end(), added.begin(), added.end());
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

void PreviewModel::SortVisible() {
  if (sortColumn_ < 0 || sortColumn_ >= kColumnCount) {
    std::sort(visible_.begin(), visible_.end());
    return;
  }
  const PreviewRows& rows = rows_;
  std::function<int(std::uint32_t, std::uint32_t)> compare;
  if (sortColumn_ == kOld) {
    compare = [&rows](std::uint32_t a, std::uint32_t b) {
      return CompareJoined(rows.Prefix(a), rows.OldTail(a), rows.Prefix(b), rows.OldTail(b));
    };
  } else if (sortColumn_ == kNew) {
    compare = [&rows](std::uint32_t a, std::uint32_t b) {
      return CompareJoined(rows.Prefix(a), rows.NewTail(a), rows.Prefix(b), rows.NewTail(b));
    };
  } else {
    compare = [&rows](std::uint32_t a, std::uint32_t b) { return rows.Error(a).compare(rows.Error(b)); };
  }
  // Equal keys keep the run's order, in either direction.
  const bool descending = sortOrder_ == Qt::DescendingOrder;
  std::sort(visible_.begin(), visible_.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = compare(a, b);
    if (c != 0) return descending ? c > 0 : c < 0;
    return a < b;
  });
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
