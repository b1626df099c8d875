#include "table/preview_model.h"

#include <QColor>

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/protocol_format.h"
#include "engine/run_paths.h"
#include "table/entry_cause.h"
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

template <typename T>
std::size_t Held(const PodBuffer<T>& buffer) {
  return buffer.capacity() * sizeof(T);
}

std::size_t Held(const std::string& text) {
  // A short text lives inside its std::string.
  return text.capacity() > 15 ? text.capacity() + 1 : 0;
}

// The text in composed form, as the filter compares it.
void Compose(std::string& text) {
  if (!MayNeedComposing(text)) return;
  if (std::optional<std::string> composed = ComposedForm(text)) text = std::move(*composed);
}

}  // namespace

void PreviewRows::Add(std::string_view folder, std::string_view oldName, std::string_view newName) {
  const std::uint32_t directory = FolderFor(folder);
  const std::size_t shorter = std::min(oldName.size(), newName.size());
  std::size_t front = 0;
  while (front < shorter && oldName[front] == newName[front]) ++front;
  std::size_t back = 0;
  while (back < shorter - front && oldName[oldName.size() - 1 - back] == newName[newName.size() - 1 - back]) ++back;
  rows_.push_back(Row{Checked32(text_.size()), directory});
  PutNumber(text_, oldName.size());
  PutNumber(text_, front);
  PutNumber(text_, back);
  text_.append(oldName.data(), oldName.size());
  text_.append(newName.data() + front, newName.size() - front - back);
}

void PreviewRows::Add(std::string_view folder, std::string_view oldName, std::string_view newName, int error, int cause,
                      std::string_view failedPath) {
  ErrorRecord record{Checked32(rows_.size()), error, cause, Checked32(errorPaths_.size()), kOwnPath};
  // Most error lines name the entry itself.
  const bool own = failedPath.size() == folder.size() + WithoutFinalSlash(oldName).size() &&
                   failedPath.starts_with(folder) && failedPath.ends_with(WithoutFinalSlash(oldName));
  if (!own) {
    record.pathLength = Checked32(failedPath.size());
    errorPaths_.append(failedPath.data(), failedPath.size());
  }
  errors_.push_back(record);
  Add(folder, oldName, newName);
}

std::uint32_t PreviewRows::FolderFor(std::string_view folder) {
  // Entries come folder by folder: the last entry's directories, as far as
  // they are this one's, are this one's.
  if (folder == lastFolder_) return lastChain_.empty() ? 0 : lastChain_.back().first;
  const auto [mismatch, ignored] = std::ranges::mismatch(folder, lastFolder_);
  const auto same = static_cast<std::size_t>(mismatch - folder.begin());
  std::size_t kept = 0;
  while (kept < lastChain_.size() && lastChain_[kept].second <= same) ++kept;
  lastChain_.resize(kept);
  std::uint32_t directory = kept == 0 ? 0 : lastChain_.back().first;
  std::size_t begin = kept == 0 ? 0 : lastChain_.back().second;
  while (begin < folder.size()) {
    const std::size_t slash = folder.find('/', begin);
    const std::size_t end = slash == std::string_view::npos ? folder.size() : slash + 1;
    directory = AddDirectory(directory, folder.substr(begin, end - begin));
    lastChain_.emplace_back(directory, Checked32(end));
    begin = end;
  }
  lastFolder_.assign(folder);
  return directory;
}

std::uint32_t PreviewRows::AddDirectory(std::uint32_t parent, std::string_view name) {
  names_.append(name.data(), name.size());
  nameEnds_.push_back(Checked32(names_.size()));
  parents_.push_back(parent);
  return Checked32(nameEnds_.size());
}

void PreviewRows::Append(PreviewRows&& other) {
  if (rows_.empty() && nameEnds_.empty()) {
    *this = std::move(other);
    other = PreviewRows();
    return;
  }
  const std::size_t textBase = text_.size();
  const auto directoryBase = static_cast<std::uint32_t>(nameEnds_.size());
  const std::size_t nameBase = names_.size();
  const auto rowBase = static_cast<std::uint32_t>(rows_.size());
  const std::size_t pathBase = errorPaths_.size();
  text_.append(other.text_.begin(), other.text_.size());
  names_.append(other.names_.begin(), other.names_.size());
  for (const std::uint32_t end : other.nameEnds_) nameEnds_.push_back(Checked32(end + nameBase));
  for (const std::uint32_t parent : other.parents_) parents_.push_back(parent == 0 ? 0 : parent + directoryBase);
  for (const Row& row : other.rows_) {
    rows_.push_back(Row{Checked32(row.offset + textBase), row.folder == 0 ? 0 : row.folder + directoryBase});
  }
  for (ErrorRecord record : other.errors_) {
    record.row = Checked32(std::size_t{record.row} + rowBase);
    record.pathBegin = Checked32(record.pathBegin + pathBase);
    errors_.push_back(record);
  }
  errorPaths_.append(other.errorPaths_.begin(), other.errorPaths_.size());
  other = PreviewRows();
}

void PreviewRows::ShrinkToFit() {
  rows_.shrink_to_fit();
  text_.shrink_to_fit();
  names_.shrink_to_fit();
  nameEnds_.shrink_to_fit();
  parents_.shrink_to_fit();
  errors_.shrink_to_fit();
  errorPaths_.shrink_to_fit();
  // Entries added later start their directories afresh.
  std::string().swap(lastFolder_);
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

TextParts PreviewRows::NewNameParts(std::size_t row) const {
  const Record r = Decode(row);
  return TextParts{r.old.substr(0, r.front), r.middle, r.old.substr(r.old.size() - r.back)};
}

std::string PreviewRows::NewName(std::size_t row) const {
  std::string name;
  NewNameParts(row).AppendTo(name);
  return name;
}

void PreviewRows::AppendFolder(std::uint32_t directory, std::string& out) const {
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

std::string PreviewRows::Folder(std::size_t row) const {
  std::string folder;
  AppendFolder(FolderIndex(row), folder);
  return folder;
}

PreviewRows::FolderTexts PreviewRows::AllFolders() const {
  // A directory is added after its parent: one pass from the first on.
  FolderTexts texts;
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
  std::string path = Folder(row);
  path.append(OldName(row));
  return path;
}

std::string PreviewRows::NewPath(std::size_t row) const {
  std::string path = Folder(row);
  NewNameParts(row).AppendTo(path);
  return path;
}

const PreviewRows::ErrorRecord* PreviewRows::FindError(std::size_t row) const {
  const auto found = std::lower_bound(errors_.begin(), errors_.end(), row,
                                      [](const ErrorRecord& record, std::size_t r) { return record.row < r; });
  return found != errors_.end() && found->row == row ? found : nullptr;
}

std::optional<PreviewRows::Failure> PreviewRows::FailureOf(std::size_t row) const {
  const ErrorRecord* record = FindError(row);
  if (record == nullptr) return std::nullopt;
  Failure failure{record->error, record->cause, {}};
  if (record->pathLength == kOwnPath) {
    failure.path = std::string(WithoutFinalSlash(OldPath(row)));
  } else {
    failure.path.assign(errorPaths_.begin() + record->pathBegin, record->pathLength);
  }
  return failure;
}

std::size_t PreviewRows::MemoryUsed() const {
  return Held(rows_) + Held(text_) + Held(names_) + Held(nameEnds_) + Held(parents_) + Held(errors_) +
         Held(errorPaths_) + Held(lastFolder_) + lastChain_.capacity() * sizeof(lastChain_[0]);
}

PreviewModel::PreviewModel(QObject* parent) : QAbstractTableModel(parent) {}

void PreviewModel::Clear(std::string start) {
  beginResetModel();
  rows_ = PreviewRows();
  start_ = std::move(start);
  visible_ = PodBuffer<std::uint32_t>();
  visibleErrors_ = 0;
  endResetModel();
}

// The folder of the last entry met, which its neighbours share: whether it
// holds the filter's text itself, and its end, as far as a match that goes
// on into the name could reach back.
struct PreviewModel::MatchScratch {
  std::uint32_t directory = UINT32_MAX;
  bool folderMatches = false;
  std::string folderEnd;
  std::string text;
};

bool PreviewModel::Matches(std::size_t entry, MatchScratch& scratch) const {
  if (conflictsOnly_ && !rows_.HasError(entry)) return false;
  if (!finder_) return true;
  if (const std::uint32_t directory = rows_.FolderIndex(entry); directory != scratch.directory) {
    std::string folder;
    rows_.AppendFolder(directory, folder);
    Compose(folder);
    scratch.folderMatches = finder_->FoundIn(folder);
    // A match of n characters covers at most 4n bytes, one of them in the
    // name; the end starts on a character.
    std::size_t from = folder.size() - std::min(folder.size(), 4 * filterLength_);
    while (from > 0 && (static_cast<unsigned char>(folder[from]) & 0xC0) == 0x80) --from;
    scratch.folderEnd.assign(folder, from);
    scratch.directory = directory;
  }
  if (scratch.folderMatches) return true;
  const auto found = [&](const TextParts& name) {
    scratch.text.assign(scratch.folderEnd);
    name.AppendTo(scratch.text);
    // Names are nearly always composed: the text as it is first. A match
    // there is one in the composed text too, unless a mark follows that
    // would combine with its last character; and where there is none, only
    // decomposed characters could make one, never of ASCII characters.
    const FoldedFinder::Match match = finder_->Find(scratch.text);
    if (match.pos != std::string_view::npos) {
      const std::size_t end = match.pos + match.length;
      if (end == scratch.text.size() || static_cast<unsigned char>(scratch.text[end]) < 0xCC) return true;
    } else if (filterAscii_ || !MayNeedComposing(scratch.text)) {
      return false;
    } else if (!firstCases_.empty() && scratch.text.find_first_of(firstCases_) == std::string::npos) {
      // Nor without the first character, where that is one of ASCII.
      return false;
    }
    Compose(scratch.text);
    return finder_->FoundIn(scratch.text);
  };
  return found(TextParts{rows_.OldName(entry)}) || found(rows_.NewNameParts(entry));
}

void PreviewModel::Append(PreviewRows&& rows) {
  if (rows.empty()) return;
  const std::size_t first = rows_.size();
  rows_.Append(std::move(rows));
  std::vector<std::uint32_t> added;
  MatchScratch scratch;
  std::size_t errors = 0;
  for (std::size_t entry = first; entry < rows_.size(); ++entry) {
    if (Matches(entry, scratch)) {
      added.push_back(static_cast<std::uint32_t>(entry));
      if (rows_.HasError(entry)) ++errors;
    }
  }
  if (added.empty()) return;
  // New entries go below the others, even in a sorted view: rows must not
  // jump under the user's eyes while they arrive. Sorting again orders them.
  const int begin = static_cast<int>(visible_.size());
  beginInsertRows(QModelIndex(), begin, begin + static_cast<int>(added.size()) - 1);
  visible_.append(added.data(), added.size());
  visibleErrors_ += errors;
  endInsertRows();
}

void PreviewModel::Compact() {
  rows_.ShrinkToFit();
  visible_.shrink_to_fit();
}

std::size_t PreviewModel::MemoryUsed() const { return rows_.MemoryUsed() + Held(visible_) + Held(filter_); }

void PreviewModel::SetFilter(std::string text, bool conflictsOnly) {
  beginResetModel();
  Compose(text);
  filter_ = std::move(text);
  filterLength_ = 0;
  filterAscii_ = true;
  firstCases_.clear();
  if (!filter_.empty() && static_cast<unsigned char>(filter_[0]) < 0x80) {
    const char first = filter_[0];
    firstCases_.push_back(first);
    if (first >= 'a' && first <= 'z') firstCases_.push_back(static_cast<char>(first - ('a' - 'A')));
    if (first >= 'A' && first <= 'Z') firstCases_.push_back(static_cast<char>(first + ('a' - 'A')));
    // The two letters beyond ASCII that upper-case to ASCII ones.
    if (first == 'i' || first == 'I' || first == 's' || first == 'S') firstCases_.clear();
  }
  for (const char c : filter_) {
    filterLength_ += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    filterAscii_ = filterAscii_ && static_cast<unsigned char>(c) < 0x80;
  }
  finder_ = filter_.empty() ? nullptr : std::make_unique<FoldedFinder>(filter_);
  conflictsOnly_ = conflictsOnly;
  visible_.clear();
  visibleErrors_ = 0;
  MatchScratch scratch;
  for (std::size_t entry = 0; entry < rows_.size(); ++entry) {
    if (Matches(entry, scratch)) {
      visible_.push_back(static_cast<std::uint32_t>(entry));
      if (rows_.HasError(entry)) ++visibleErrors_;
    }
  }
  visible_.shrink_to_fit();
  SortVisible();
  endResetModel();
}

std::string PreviewModel::ResultText(std::size_t entry) const {
  const std::optional<PreviewRows::Failure> failure = rows_.FailureOf(entry);
  if (!failure) return {};
  std::string newName = rows_.NewName(entry);
  const bool unlisted = newName.empty() && rows_.OldName(entry).ends_with('/');
  // A directory whose upper level failed shows the levels below it too:
  // the name meant is that of the level its error names.
  const std::string folder = rows_.Folder(entry);
  if (!unlisted && failure->path.starts_with(folder)) {
    const std::string_view failed = WithoutFinalSlash(std::string_view(failure->path).substr(folder.size()));
    auto levels = static_cast<std::size_t>(std::count(failed.begin(), failed.end(), '/')) + 1;
    std::size_t cut = 0;  // behind the last of those levels in the new name
    for (std::size_t slash = 0; levels > 0 && (slash = newName.find('/', cut)) != std::string::npos; --levels) {
      cut = slash + 1;
    }
    if (levels == 0 && cut < newName.size()) newName.resize(cut);
  }
  return ShortCause(failure->error, newName, unlisted);
}

std::string PreviewModel::ErrorLine(std::size_t entry) const {
  const std::optional<PreviewRows::Failure> failure = rows_.FailureOf(entry);
  if (!failure) return {};
  const std::string path = failure->path.starts_with('/') ? failure->path : start_ + failure->path;
  std::string line = protocol::ErrorLine(protocol::Message(failure->cause, path), failure->cause);
  if (line.ends_with(protocol::kEol)) line.resize(line.size() - protocol::kEol.size());
  return line;
}

void PreviewModel::sort(int column, Qt::SortOrder order) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  sortColumn_ = column;
  sortOrder_ = order;
  SortVisible();
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

namespace {

// A shown row for sorting: the first eight bytes of its key (or a number
// that orders it), where to look further, and the entry.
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

// The folders' texts are sorted once; a row then sorts by its folder's place.
void PreviewModel::SortByFolder() {
  const PreviewRows::FolderTexts folders = rows_.AllFolders();
  std::vector<std::uint32_t> order(folders.size());
  for (std::uint32_t d = 0; d < order.size(); ++d) order[d] = d;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return folders[a] < folders[b]; });
  // Folders of the same text (met again in a later batch) share a place.
  std::vector<std::uint32_t> rank(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const bool same = i > 0 && folders[order[i]] == folders[order[i - 1]];
    rank[order[i]] = same ? rank[order[i - 1]] : static_cast<std::uint32_t>(i);
  }
  std::vector<SortItem> items;
  items.reserve(visible_.size());
  for (const std::uint32_t entry : visible_) items.push_back(SortItem{rank[rows_.FolderIndex(entry)], 0, entry});
  SortShown(items, sortOrder_ == Qt::DescendingOrder, visible_, CompareHeads);
}

// The shown names are written out once, one after the other: compared
// there, they need neither decoding nor joining.
template <bool kNewColumn>
void PreviewModel::SortByName() {
  // Grown in pages of its own: a million names are not copied as they come.
  PodBuffer<char> names;
  std::vector<std::uint32_t> ends;
  ends.reserve(visible_.size());
  for (const std::uint32_t entry : visible_) {
    if constexpr (kNewColumn) {
      for (const std::string_view part : rows_.NewNameParts(entry)) names.append(part.data(), part.size());
    } else {
      const std::string_view name = rows_.OldName(entry);
      names.append(name.data(), name.size());
    }
    ends.push_back(Checked32(names.size()));
  }
  const auto name = [&](std::uint32_t i) {
    const std::uint32_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(names.begin() + begin, ends[i] - begin);
  };
  std::vector<SortItem> items;
  items.reserve(visible_.size());
  for (std::uint32_t i = 0; i < visible_.size(); ++i) {
    items.push_back(SortItem{HeadOf(TextParts{name(i)}), i, visible_[i]});
  }
  SortShown(items, sortOrder_ == Qt::DescendingOrder, visible_, [&](const SortItem& a, const SortItem& b) {
    const int c = CompareHeads(a, b);
    if (c != 0) return c;
    const int d = name(a.group).compare(name(b.group));
    return d < 0 ? -1 : d > 0 ? 1 : 0;
  });
}

// The texts of the rows that would fail, few in most runs, made once; a
// change that would be made has none and sorts as an empty text.
void PreviewModel::SortByResult() {
  std::string texts;
  std::vector<std::size_t> ends;
  std::vector<std::uint32_t> errorRows(rows_.ErrorCount());
  ends.reserve(errorRows.size());
  for (std::size_t i = 0; i < errorRows.size(); ++i) {
    errorRows[i] = rows_.ErrorRow(i);
    texts.append(ResultText(errorRows[i]));
    ends.push_back(texts.size());
  }
  const auto text = [&](std::uint32_t slot) {
    if (slot == UINT32_MAX) return std::string_view();
    const std::size_t begin = slot == 0 ? 0 : ends[slot - 1];
    return std::string_view(texts).substr(begin, ends[slot] - begin);
  };
  std::vector<SortItem> items;
  items.reserve(visible_.size());
  for (const std::uint32_t entry : visible_) {
    const auto found = std::lower_bound(errorRows.begin(), errorRows.end(), entry);
    const bool error = found != errorRows.end() && *found == entry;
    const std::uint32_t slot = error ? static_cast<std::uint32_t>(found - errorRows.begin()) : UINT32_MAX;
    items.push_back(SortItem{HeadOf(TextParts{text(slot)}), slot, entry});
  }
  SortShown(items, sortOrder_ == Qt::DescendingOrder, visible_, [&](const SortItem& a, const SortItem& b) {
    const int c = CompareHeads(a, b);
    return c != 0 ? c : CompareParts(TextParts{text(a.group)}, TextParts{text(b.group)});
  });
}

void PreviewModel::SortVisible() {
  switch (sortColumn_) {
    case kFolder:
      SortByFolder();
      break;
    case kOld:
      SortByName<false>();
      break;
    case kNew:
      SortByName<true>();
      break;
    case kResult:
      SortByResult();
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
  const int column = index.column();
  switch (role) {
    case Qt::ForegroundRole:
      return rows_.HasError(entry) ? QVariant(QColor(200, 0, 0)) : QVariant();
    case kChangedRole: {
      if (column != kOld && column != kNew) return {};
      const std::string newName = rows_.NewName(entry);
      // A folder that could not be listed changes nothing.
      if (newName.empty() && rows_.OldName(entry).ends_with('/')) return QVariant::fromValue(QList<int>());
      const ChangedSpans spans =
          FindChangedSpans(ShowControls(DecodeName(rows_.OldName(entry))), ShowControls(DecodeName(newName)));
      return QVariant::fromValue(column == kOld ? spans.removed : spans.added);
    }
    case Qt::ToolTipRole:
      // The whole of what the column shows in short.
      if (column == kFolder) return ShowControls(DecodeName(start_ + rows_.Folder(entry)));
      if (column == kResult) {
        const std::string line = ErrorLine(entry);
        return line.empty() ? QVariant() : QVariant(DecodeName(line));
      }
      break;
    case Qt::DisplayRole:
      break;
    default:
      return {};
  }
  switch (column) {
    case kFolder:
      return ShowControls(DecodeName(rows_.Folder(entry)));
    case kOld:
      return ShowControls(DecodeName(rows_.OldName(entry)));
    case kNew:
      return ShowControls(DecodeName(rows_.NewName(entry)));
    case kResult:
      // It may name the new name.
      return ShowControls(FromUtf8(ResultText(entry)));
    default:
      return {};
  }
}

QVariant PreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(section, orientation, role);
  switch (section) {
    case kFolder:
      return QStringLiteral("Ordner");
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

namespace {

// Spans of the units not kept, in ascending order, each widened to whole
// surrogate pairs.
QList<int> Spans(QStringView text, const std::vector<bool>& kept, qsizetype offset) {
  QList<int> spans;
  qsizetype i = 0;
  const auto size = static_cast<qsizetype>(kept.size());
  while (i < size) {
    if (kept[static_cast<std::size_t>(i)]) {
      ++i;
      continue;
    }
    qsizetype begin = i;
    while (i < size && !kept[static_cast<std::size_t>(i)]) ++i;
    qsizetype end = i;
    begin += offset;
    end += offset;
    if (begin > 0 && text[begin].isLowSurrogate()) --begin;
    if (end < text.size() && text[end].isLowSurrogate()) ++end;
    if (!spans.isEmpty() && spans[spans.size() - 2] + spans.back() >= begin) {
      spans.back() = static_cast<int>(end - spans[spans.size() - 2]);
    } else {
      spans.append({static_cast<int>(begin), static_cast<int>(end - begin)});
    }
  }
  return spans;
}

}  // namespace

ChangedSpans FindChangedSpans(const QString& from, const QString& to) {
  // The front and the end the names share, then the longest sequence of
  // units common to the middles: every unit of a middle outside it changed.
  const qsizetype shorter = std::min(from.size(), to.size());
  qsizetype front = 0;
  while (front < shorter && from[front] == to[front]) ++front;
  qsizetype back = 0;
  while (back < shorter - front && from[from.size() - 1 - back] == to[to.size() - 1 - back]) ++back;
  const QStringView a = QStringView(from).mid(front, from.size() - front - back);
  const QStringView b = QStringView(to).mid(front, to.size() - front - back);
  const auto n = static_cast<std::size_t>(a.size());
  const auto m = static_cast<std::size_t>(b.size());
  std::vector<bool> keptA(n, false);
  std::vector<bool> keptB(m, false);
  // Names are short; two long middles are marked whole.
  constexpr std::size_t kMaxCells = 1 << 16;
  if (n != 0 && m != 0 && (n + 1) * (m + 1) <= kMaxCells) {
    // common[i * (m + 1) + j]: the length of the longest common sequence
    // of a from i on and b from j on.
    std::vector<std::uint16_t> common((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return common[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = m; j-- > 0;) {
        at(i, j) = a[static_cast<qsizetype>(i)] == b[static_cast<qsizetype>(j)]
                       ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                       : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
      if (a[static_cast<qsizetype>(i)] == b[static_cast<qsizetype>(j)]) {
        keptA[i++] = true;
        keptB[j++] = true;
      } else if (at(i + 1, j) >= at(i, j + 1)) {
        ++i;
      } else {
        ++j;
      }
    }
  }
  return ChangedSpans{Spans(from, keptA, front), Spans(to, keptB, front)};
}

}  // namespace tallwick
