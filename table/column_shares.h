#pragma once

#include <QObject>

#include <vector>

class QTableView;

namespace tallwick {

// Gives the columns of a table the whole width of its view in shares, and
// keeps those shares when the view grows or shrinks; a column the user
// drags wider or narrower keeps its new share, taken from the columns to
// its right.
class ColumnShares final : public QObject {
  Q_OBJECT

 public:
  // shares: one per column, in any unit.
  ColumnShares(QTableView& view, std::vector<double> shares);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Apply();
  void OnSectionResized(int column, int oldWidth, int newWidth);

  QTableView& view_;
  std::vector<double> shares_;
  bool applying_ = false;
};

}  // namespace tallwick
