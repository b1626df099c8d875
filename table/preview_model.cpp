#include "table/preview_model.h"

#include <QColor>

#include <algorithm>
#include <cstring>
#include <new>

#include "table/qt_text.h"

namespace tallwick {
namespace {

// a against b, byte by byte (unsigned), each joined from its parts: -1, 0
// or 1.
int CompareParts(const TextParts& a, const TextParts& b) {
  const std::string_view* ap = a.begin();
  const std::string_view* bp = b.begin();
  std::string_view x = ap != a.end() ? *ap++ : std::string_view();
  std::string_view y = bp != b.end() ? *bp++ : std::string_view();
  for (;;) {
    if (x.empty() && ap != a.end()) {
      x = *ap++;
      continue;
    }
    if (y.empty() && bp != b.end()) {
      y = *bp++;
      continue;
    }
    if (x.empty() || y.empty()) return x.empty() ? (y.empty() ? 0 : -1) : 1;
    const std::size_t n = std::min(x.size(), y.size());
    if (const int c = std::memcmp(x.data(), y.data(), n); c != 0) return c < 0 ? -1 : 1;
    x.remove_prefix(n);
    y.remove_prefix(n);
  }
}

// The eight bytes of a text after its first skip bytes, big-endian, so
// that integers order as the bytes do; a shorter text is filled with zero
// bytes.
std::uint64_t HeadOf(const TextParts& text, std::size_t skip = 0) {
  std::uint64_t head = 0;
  int taken = 0;
  for (std::string_view part : text) {
    const std::size_t skipped = std::min(skip, part.size());
    part.remove_prefix(skipped);
    skip -= skipped;
    for (std::size_t i = 0; i < part.size() && taken < 8; ++i, ++taken) {
      head = (head << 8) | static_cast<unsigned char>(part[i]);
    }
  }
  return taken == 0 ? 0 : head << (8 * (8 - taken));
}

void PutNumber(PodBuffer<char>& out, std::size_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::size_t GetNumber(const char*& in) {
  std::size_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    value |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

std::uint32_t Checked32(std::size_t value) {
  // Four gigabytes of names: there is no memory for the rows anyway.
  if (value > UINT32_MAX) throw std::bad_alloc();
  return static_cast<std::uint32_t>(value);
}

// Where path stands in an error line, preferably right after a "/" (the
// start directory's), so that the lines of one kind share their form.
std::size_t FindPath(std::string_view line, std::string_view path) {
  if (path.empty()) return std::string_view::npos;
  const std::size_t last = line.rfind(path);
  std::size_t at = last;
  while (at != std::string_view::npos && at != 0 && line[at - 1] != '/') at = line.rfind(path, at - 1);
  return at == std::string_view::npos ? last : at;
}

template <typename T>
std::size_t Held(const PodBuffer<T>& buffer) {
  return buffer.capacity() * sizeof(T);
}

std::size_t Held(const std::string& text) {
  // A short text lives inside its std::string.
  return text.capacity() > 15 ? text.capacity() + 1 : 0;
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
    std::string_view path = oldPath;
    std::uint32_t which = 1;
    std::size_t at = FindPath(error, path);
    if (at == std::string_view::npos) {
      path = newPath;
      which = 2;
      at = FindPath(error, path);
    }
    std::string form(error);
    std::uint32_t split = 0;
    if (at < (std::size_t{1} << 30)) {
      form.erase(at, path.size());
      split = static_cast<std::uint32_t>(at) << 2 | which;
    }
    errorRows_.push_back(Checked32(rows_.size()));
    errorForms_.push_back(FormFor(form, split));
  }

  const std::string_view oldTail = oldPath.substr(cut);
  const std::string_view newTail = newPath.substr(cut);
  const std::size_t shorter = std::min(oldTail.size(), newTail.size());
  std::size_t front = 0;
  while (front < shorter && oldTail[front] == newTail[front]) ++front;
  std::size_t back = 0;
  while (back < shorter - front && oldTail[oldTail.size() - 1 - back] == newTail[newTail.size() - 1 - back]) ++back;
  rows_.push_back(Row{Checked32(text_.size()), prefix});
  PutNumber(text_, oldTail.size());
  PutNumber(text_, front);
  PutNumber(text_, back);
  text_.append(oldTail.data(), oldTail.size());
  text_.append(newTail.data() + front, newTail.size() - front - back);
}

std::uint32_t PreviewRows::PrefixFor(std::string_view prefix) {
  // Entries come directory by directory: the last entry's directories,
  // as far as they are this one's, are this one's.
  if (prefix == lastPrefix_) return lastChain_.empty() ? 0 : lastChain_.back().first;
  const auto [mismatch, ignored] = std::ranges::mismatch(prefix, lastPrefix_);
  const auto same = static_cast<std::size_t>(mismatch - prefix.begin());
  std::size_t kept = 0;
  while (kept < lastChain_.size() && lastChain_[kept].second <= same) ++kept;
  lastChain_.resize(kept);
  std::uint32_t directory = kept == 0 ? 0 : lastChain_.back().first;
  std::size_t begin = kept == 0 ? 0 : lastChain_.back().second;
  while (begin < prefix.size()) {
    const std::size_t slash = prefix.find('/', begin);
    const std::size_t end = slash == std::string_view::npos ? prefix.size() : slash + 1;
    directory = AddDirectory(directory, prefix.substr(begin, end - begin));
    lastChain_.emplace_back(directory, Checked32(end));
    begin = end;
  }
  lastPrefix_.assign(prefix);
  return directory;
}

std::uint32_t PreviewRows::AddDirectory(std::uint32_t parent, std::string_view name) {
  names_.append(name.data(), name.size());
  nameEnds_.push_back(Checked32(names_.size()));
  parents_.push_back(parent);
  return Checked32(nameEnds_.size());
}

std::uint32_t PreviewRows::FormFor(std::string_view form, std::uint32_t split) {
  // The lines of one kind come together: the last few forms are looked up
  // before one is added.
  constexpr std::size_t kRecent = 8;
  const std::size_t count = formEnds_.size();
  for (std::size_t back = 1; back <= std::min(kRecent, count); ++back) {
    const auto index = static_cast<std::uint32_t>(count - back);
    if (formSplits_[index] == split && FormText(index) == form) return index;
  }
  formText_.append(form.data(), form.size());
  formEnds_.push_back(Checked32(formText_.size()));
  formSplits_.push_back(split);
  return static_cast<std::uint32_t>(count);
}

void PreviewRows::Append(PreviewRows&& other) {
  if (rows_.empty() && nameEnds_.empty() && formEnds_.empty()) {
    *this = std::move(other);
    other = PreviewRows();
    return;
  }
  const std::size_t textBase = text_.size();
  const auto directoryBase = static_cast<std::uint32_t>(nameEnds_.size());
  const std::size_t nameBase = names_.size();
  const auto rowBase = static_cast<std::uint32_t>(rows_.size());
  const auto formBase = static_cast<std::uint32_t>(formEnds_.size());
  const std::size_t formTextBase = formText_.size();
  text_.append(other.text_.begin(), other.text_.size());
  names_.append(other.names_.begin(), other.names_.size());
  for (const std::uint32_t end : other.nameEnds_) nameEnds_.push_back(Checked32(end + nameBase));
  for (const std::uint32_t parent : other.parents_) parents_.push_back(parent == 0 ? 0 : parent + directoryBase);
  for (const Row& row : other.rows_) {
    rows_.push_back(Row{Checked32(row.offset + textBase), row.prefix == 0 ? 0 : row.prefix + directoryBase});
  }
  for (const std::uint32_t row : other.errorRows_) errorRows_.push_back(Checked32(std::size_t{row} + rowBase));
  for (const std::uint32_t form : other.errorForms_) errorForms_.push_back(form + formBase);
  formText_.append(other.formText_.begin(), other.formText_.size());
  for (const std::uint32_t end : other.formEnds_) formEnds_.push_back(Checked32(end + formTextBase));
  formSplits_.append(other.formSplits_.begin(), other.formSplits_.size());
  other = PreviewRows();
}

void PreviewRows::ShrinkToFit() {
  rows_.shrink_to_fit();
  text_.shrink_to_fit();
  names_.shrink_to_fit();
  nameEnds_.shrink_to_fit();
  parents_.shrink_to_fit();
  errorRows_.shrink_to_fit();
  errorForms_.shrink_to_fit();
  formText_.shrink_to_fit();
  formEnds_.shrink_to_fit();
  formSplits_.shrink_to_fit();
  // Entries added later start their directories afresh.
  std::string().swap(lastPrefix_);
  decltype(lastChain_)().swap(lastChain_);
}

PreviewRows::Record PreviewRows::Decode(std::size_t row) const {
  const char* in = text_.begin() + rows_[row].offset;
  const char* const end = text_.begin() + End(row);
  const std::size_t oldLength = GetNumber(in);
  const std::size_t front = GetNumber(in);
  const std::size_t back = GetNumber(in);
  return Record{std::string_view(in, oldLength), front, back,
                std::string_view(in + oldLength, static_cast<std::size_t>(end - in) - oldLength)};
}

TextParts PreviewRows::NewTail(std::size_t row) const {
  const Record r = Decode(row);
  return TextParts{r.old.substr(0, r.front), r.middle, r.old.substr(r.old.size() - r.back)};
}

void PreviewRows::AppendPrefix(std::uint32_t directory, std::string& out) const {
  // Filled from its end, walking up the tree.
  std::size_t length = 0;
  for (std::uint32_t d = directory; d != 0; d = parents_[d - 1]) length += DirectoryName(d).size();
  std::size_t at = out.size() + length;
  out.resize(at);
  for (std::uint32_t d = directory; d != 0; d = parents_[d - 1]) {
    const std::string_view name = DirectoryName(d);
    at -= name.size();
    std::memcpy(out.data() + at, name.data(), name.size());
  }
}

PreviewRows::PrefixTexts PreviewRows::AllPrefixes() const {
  // A directory is added after its parent: one pass from the first on.
  PrefixTexts texts;
  const std::size_t count = nameEnds_.size() + 1;
  texts.ends.resize(count);
  std::vector<std::size_t> lengths(count, 0);
  std::size_t total = 0;
  for (std::uint32_t d = 1; d < count; ++d) {
    lengths[d] = lengths[parents_[d - 1]] + DirectoryName(d).size();
    total += lengths[d];
  }
  texts.text.resize(total);
  std::size_t at = 0;
  for (std::uint32_t d = 1; d < count; ++d) {
    const std::string_view parent = texts[parents_[d - 1]];
    const std::string_view name = DirectoryName(d);
    std::memcpy(texts.text.data() + at, parent.data(), parent.size());
    std::memcpy(texts.text.data() + at + parent.size(), name.data(), name.size());
    at += lengths[d];
    texts.ends[d] = at;
  }
  return texts;
}

std::string PreviewRows::OldPath(std::size_t row) const {
  std::string path;
  AppendPrefix(PrefixIndex(row), path);
  path.append(OldTail(row));
  return path;
}

std::string PreviewRows::NewPath(std::size_t row) const {
  std::string path;
  AppendPrefix(PrefixIndex(row), path);
  NewTail(row).AppendTo(path);
  return path;
}

std::string PreviewRows::ErrorOf(std::uint32_t row, std::uint32_t form) const {
  const std::string_view text = FormText(form);
  const std::uint32_t split = formSplits_[form];
  if ((split & 3) == 0) return std::string(text);
  const std::size_t at = split >> 2;
  std::string line(text.substr(0, at));
  line.append((split & 3) == 1 ? OldPath(row) : NewPath(row));
  line.append(text.substr(at));
  return line;
}

std::string PreviewRows::Error(std::size_t row) const {
  const auto found = std::lower_bound(errorRows_.begin(), errorRows_.end(), static_cast<std::uint32_t>(row));
  if (found == errorRows_.end() || *found != row) return {};
  return ErrorOf(*found, errorForms_[static_cast<std::size_t>(found - errorRows_.begin())]);
}

std::string PreviewRows::ErrorLine(std::size_t i) const { return ErrorOf(errorRows_[i], errorForms_[i]); }

std::size_t PreviewRows::MemoryUsed() const {
  return Held(rows_) + Held(text_) + Held(names_) + Held(nameEnds_) + Held(parents_) + Held(errorRows_) +
         Held(errorForms_) + Held(formText_) + Held(formEnds_) + Held(formSplits_) + Held(lastPrefix_) +
         lastChain_.capacity() * sizeof(lastChain_[0]);
}

PreviewModel::PreviewModel(QObject* parent) : QAbstractTableModel(parent) {}

void PreviewModel::Clear() {
  beginResetModel();
  rows_ = PreviewRows();
  visible_ = PodBuffer<std::uint32_t>();
  endResetModel();
}

// The text of the last directory met, which its neighbours share.
struct PreviewModel::MatchScratch {
  std::uint32_t directory = UINT32_MAX;
  std::string prefix;
  std::string path;
};

bool PreviewModel::Matches(std::size_t entry, MatchScratch& scratch) const {
  if (conflictsOnly_ && !rows_.HasError(entry)) return false;
  if (filter_.empty()) return true;
  if (const std::uint32_t directory = rows_.PrefixIndex(entry); directory != scratch.directory) {
    scratch.prefix.clear();
    rows_.AppendPrefix(directory, scratch.prefix);
    scratch.directory = directory;
  }
  scratch.path.assign(scratch.prefix).append(rows_.OldTail(entry));
  if (scratch.path.find(filter_) != std::string::npos) return true;
  scratch.path.assign(scratch.prefix);
  rows_.NewTail(entry).AppendTo(scratch.path);
  return scratch.path.find(filter_) != std::string::npos;
}

void PreviewModel::Append(PreviewRows&& rows) {
  if (rows.empty()) return;
  const std::size_t first = rows_.size();
  rows_.Append(std::move(rows));
  std::vector<std::uint32_t> added;
  MatchScratch scratch;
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

void PreviewModel::Compact() {
  rows_.ShrinkToFit();
  visible_.shrink_to_fit();
}

std::size_t PreviewModel::MemoryUsed() const { return rows_.MemoryUsed() + Held(visible_) + Held(filter_); }

void PreviewModel::SetFilter(std::string text, bool conflictsOnly) {
  beginResetModel();
  filter_ = std::move(text);
  conflictsOnly_ = conflictsOnly;
  visible_.clear();
  MatchScratch scratch;
  for (std::size_t entry = 0; entry < rows_.size(); ++entry) {
    if (Matches(entry, scratch)) visible_.push_back(static_cast<std::uint32_t>(entry));
  }
  visible_.shrink_to_fit();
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

namespace {

// A shown row for sorting: the first eight bytes of its key, a number that
// orders it further or tells where to look, and the entry.
struct SortItem {
  std::uint64_t head;
  std::uint32_t group;
  std::uint32_t entry;
};

// Sorts by compare (-1, 0, 1), keeping the run's order among equal keys in
// either direction, and shows the rows in that order.
template <typename Compare>
void SortShown(std::vector<SortItem>& items, bool descending, PodBuffer<std::uint32_t>& visible, Compare compare) {
  std::sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
    const int c = compare(a, b);
    if (c != 0) return descending ? c > 0 : c < 0;
    return a.entry < b.entry;
  });
  for (std::size_t i = 0; i < items.size(); ++i) visible[i] = items[i].entry;
}

int CompareHeads(const SortItem& a, const SortItem& b) { return a.head < b.head ? -1 : a.head > b.head ? 1 : 0; }

}  // namespace

// A path is its directory's text and its tail. The directories' texts are
// sorted once; a path then belongs to the gap between two of them where it
// would stand, found among its own directory's subdirectories only. Paths in
// different gaps order as the gaps do, and every path in a gap begins with
// what the gap's two ends share, so eight bytes after that, kept beside the
// row, order most of the others.
template <bool kNewColumn>
void PreviewModel::SortByPath() {
  const PreviewRows::PrefixTexts prefixes = rows_.AllPrefixes();
  const std::size_t count = prefixes.size();
  std::vector<std::uint32_t> order(count);
  for (std::uint32_t d = 0; d < count; ++d) order[d] = d;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return prefixes[a] < prefixes[b]; });
  // By directory: the position of the first one with the same text. By
  // position: the end of the directories whose texts begin with the one
  // there (they follow it, and those of its subdirectories follow theirs:
  // the ones still enclosing the current one are a stack), and how many bytes it shares with the
  // one before.
  std::vector<std::uint32_t> rank(count);
  std::vector<std::uint32_t> reach(count);
  std::vector<std::uint32_t> shared(count + 1, 0);
  std::vector<std::uint32_t> enclosing;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view text = prefixes[order[i]];
    if (i > 0) {
      const std::string_view before = prefixes[order[i - 1]];
      const auto [end, ignored] = std::ranges::mismatch(text, before);
      shared[i] = static_cast<std::uint32_t>(end - text.begin());
      if (text == before) {
        rank[order[i]] = rank[order[i - 1]];
        continue;
      }
    }
    while (!enclosing.empty() && !text.starts_with(prefixes[order[enclosing.back()]])) {
      reach[enclosing.back()] = static_cast<std::uint32_t>(i);
      enclosing.pop_back();
    }
    rank[order[i]] = static_cast<std::uint32_t>(i);
    enclosing.push_back(static_cast<std::uint32_t>(i));
  }
  for (const std::uint32_t i : enclosing) reach[i] = static_cast<std::uint32_t>(count);
  const auto tail = [this](std::uint32_t entry) {
    if constexpr (kNewColumn) {
      return rows_.NewTail(entry);
    } else {
      return TextParts{rows_.OldTail(entry)};
    }
  };
  const auto path = [&](std::uint32_t entry) {
    TextParts parts{prefixes[rows_.PrefixIndex(entry)]};
    for (const std::string_view part : tail(entry)) parts.Add(part);
    return parts;
  };
  std::vector<SortItem> items;
  items.reserve(visible_.size());
  for (const std::uint32_t entry : visible_) {
    const std::uint32_t directory = rows_.PrefixIndex(entry);
    const std::uint32_t first = rank[directory];
    const TextParts name = tail(entry);
    std::uint32_t gap = first;
    if (name.begin() != name.end()) {
      // Past the directory itself (and its twins), before the first of its
      // subdirectories that does not sort before the path.
      const std::size_t skip = prefixes[directory].size();
      const auto before = [&](std::uint32_t d) { return CompareParts(TextParts{prefixes[d].substr(skip)}, name) < 0; };
      gap = static_cast<std::uint32_t>(
          std::partition_point(order.begin() + first + 1, order.begin() + reach[first], before) - order.begin());
    }
    items.push_back(SortItem{HeadOf(path(entry), gap < count ? shared[gap] : 0), gap, entry});
  }
  SortShown(items, sortOrder_ == Qt::DescendingOrder, visible_, [&](const SortItem& a, const SortItem& b) {
    if (a.group != b.group) return a.group < b.group ? -1 : 1;
    const int c = CompareHeads(a, b);
    if (c != 0) return c;
    if (rank[rows_.PrefixIndex(a.entry)] == rank[rows_.PrefixIndex(b.entry)]) {
      return CompareParts(tail(a.entry), tail(b.entry));
    }
    return CompareParts(path(a.entry), path(b.entry));
  });
}

// The error lines, few in most runs, written out once; a change that would
// be made has none and sorts as an empty text.
void PreviewModel::SortByError() {
  std::string lines;
  std::vector<std::size_t> ends;
  ends.reserve(rows_.ErrorCount());
  for (std::size_t i = 0; i < rows_.ErrorCount(); ++i) {
    lines.append(rows_.ErrorLine(i));
    ends.push_back(lines.size());
  }
  const auto line = [&](std::uint32_t slot) {
    if (slot == UINT32_MAX) return std::string_view();
    const std::size_t begin = slot == 0 ? 0 : ends[slot - 1];
    return std::string_view(lines).substr(begin, ends[slot] - begin);
  };
  std::vector<SortItem> items;
  items.reserve(visible_.size());
  std::vector<std::uint32_t> errorRows(rows_.ErrorCount());
  for (std::size_t i = 0; i < errorRows.size(); ++i) errorRows[i] = rows_.ErrorRow(i);
  for (const std::uint32_t entry : visible_) {
    const auto found = std::lower_bound(errorRows.begin(), errorRows.end(), entry);
    const bool error = found != errorRows.end() && *found == entry;
    const std::uint32_t slot = error ? static_cast<std::uint32_t>(found - errorRows.begin()) : UINT32_MAX;
    items.push_back(SortItem{HeadOf(TextParts{line(slot)}), slot, entry});
  }
  SortShown(items, sortOrder_ == Qt::DescendingOrder, visible_, [&](const SortItem& a, const SortItem& b) {
    const int c = CompareHeads(a, b);
    return c != 0 ? c : CompareParts(TextParts{line(a.group)}, TextParts{line(b.group)});
  });
}

void PreviewModel::SortVisible() {
  switch (sortColumn_) {
    case kOld:
      SortByPath<false>();
      break;
    case kNew:
      SortByPath<true>();
      break;
    case kResult:
      SortByError();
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
      return DecodeName(rows_.OldPath(entry));
    case kNew:
      return DecodeName(rows_.NewPath(entry));
    case kResult:
      return FromUtf8(rows_.Error(entry));
    default:
      return {};
  }
}

QVariant PreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(section, orientation, role);
  switch (section) {
    case kOld:
      return QStringLiteral("Alt");
    case kNew:
      return QStringLiteral("Neu");
    case kResult:
      return QStringLiteral("Ergebnis");
    default:
      return {};
  }
}

}  // namespace tallwick
