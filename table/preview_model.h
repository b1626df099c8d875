#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallwick {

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
  std::string_view Prefix(std::size_t row) const { return prefixes_[rows_[row].prefix]; }
  std::string_view OldTail(std::size_t row) const;
  std::string_view NewTail(std::size_t row) const;
  // Empty when the change would be made.
  std::string_view Error(std::size_t row) const;
  bool HasError(std::size_t row) const { return rows_[row].error != kNoError; }
  std::size_t ErrorCount() const { return errors_.size(); }
  // Bytes held, for the benchmarks.
  std::size_t MemoryUsed() const;

 private:
  static constexpr std::uint32_t kNoError = 0xFFFFFFFFu;
  struct Row {
    std::uint64_t offset;   // of the old tail in text_; the new one follows it
    std::uint32_t prefix;   // index into prefixes_
    std::uint32_t oldLength;
    std::uint32_t error;    // index into errors_, or kNoError
  };
  std::uint64_t End(std::size_t row) const { return row + 1 < rows_.size() ? rows_[row + 1].offset : text_.size(); }

  std::string text_;
  std::vector<std::string> prefixes_;
  std::vector<std::string> errors_;
  std::vector<Row> rows_;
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

  PreviewRows rows_;
  std::vector<std::uint32_t> visible_;
  std::string filter_;
  bool conflictsOnly_ = false;
  int sortColumn_ = -1;  // -1: the run's order
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

}  // namespace tallwick
