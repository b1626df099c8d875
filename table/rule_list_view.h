#pragma once

#include <QStringList>
#include <QTableView>

#include <string_view>
#include <vector>

#include "common/rule_row.h"
#include "table/rule_model.h"

namespace tallwick {

// The view of the replacement table: a report list with grid lines, whole
// rows selected, several at once, the selection kept visible without the
// focus, column headers movable by drag (cells keep their indexes), nothing
// editable in place. The rows themselves live in the model.
class RuleListView final : public QTableView {
  Q_OBJECT

 public:
  explicit RuleListView(RuleModel& model, QWidget* parent = nullptr);

  void InitStyle();
  // Replaces the columns, each as wide as its heading needs, and removes
  // every row.
  void SetColumns(const QStringList& headings);
  // Row operations through the model that widen a column whose new text
  // does not fit; columns are never narrowed by them. InsertRow takes -1
  // for "behind the last row"; both return the index of the new row.
  int AddRow(const RuleRow& cells);
  int InsertRow(int index, const RuleRow& cells);
  void SetRow(int index, const RuleRow& cells);
  void DeleteRow(int index);
  // The rows at the given indexes, ascending; the columns keep their widths
  // and their order.
  void DeleteRows(const std::vector<int>& ascending);
  // Appends the rows in one step, widening the columns as AddRow would.
  void AddRows(std::vector<RuleRow> rows);
  void DeleteAllRows();
  // The width a column needs for text: its advance in the list's font + 12.
  int TextColumnWidth(const QString& text) const;

  RuleModel& Model() { return model_; }
  const RuleModel& Model() const { return model_; }
  int RowCount() const { return model_.RowCount(); }

  // The selected rows in ascending order.
  std::vector<int> SelectedRows() const;
  int SelectedCount() const;
  // Selects row in addition to the rows already selected.
  void SelectRow(int row);
  void ClearSelection();
  // Scrolls row into view and makes it the row the arrow keys move from,
  // leaving the selection as it is.
  void EnsureVisible(int row);

 signals:
  // The set of selected rows may have changed, by mouse, keyboard or a
  // change of the rows.
  void SelectionChanged();
  // The Delete and Insert keys, pressed while the list has the focus.
  void DeleteKeyPressed();
  void InsertKeyPressed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void WidenColumns(const RuleRow& cells);

  // The header's widths and order, kept across a reset of the rows.
  QByteArray headerState_;
  int headerColumns_ = -1;

  RuleModel& model_;
};

}  // namespace tallwick
