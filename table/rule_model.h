#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <string_view>
#include <vector>

#include "common/rule_row.h"

namespace tallwick {

// The replacement table: the one store of the rule rows. Cells are kept as
// the UTF-8 bytes the engine and the settings read; only the display
// converts them. Rows stay in insertion order; nothing sorts them.
class RuleModel final : public QAbstractTableModel, public RuleRows {
  Q_OBJECT

 public:
  explicit RuleModel(QObject* parent = nullptr);

  // RuleRows, for the engine and the settings.
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  std::string_view Cell(int row, int cell) const override { return rows_[row][cell]; }

  // Replaces the column headings and removes every row.
  void SetHeadings(const QStringList& headings);
  const QStringList& Headings() const { return headings_; }

  // Row operations; indexes must lie in range, except that InsertRow takes
  // -1 (or the row count) for "behind the last row", and returns the index
  // of the row it added.
  int InsertRow(int index, const RuleRow& row);
  void SetRow(int index, const RuleRow& row);
  void RemoveRow(int index);
  // Removes the rows at the given indexes (ascending, each in range): a few
  // blocks of adjacent rows one block at a time, a scattered many at once.
  void RemoveRows(const std::vector<int>& ascending);
  // Appends the rows behind the last one in one step.
  void AppendRows(std::vector<RuleRow> rows);
  void Clear();
  const RuleRow& Row(int index) const { return rows_[index]; }

  // QAbstractTableModel
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  QStringList headings_;
  std::vector<RuleRow> rows_;
};

}  // namespace tallwick
