#include "table/rule_model.h"

#include "table/qt_text.h"

namespace tallwick {

RuleModel::RuleModel(QObject* parent) : QAbstractTableModel(parent) {}

void RuleModel::SetHeadings(const QStringList& headings) {
  beginResetModel();
  headings_ = headings;
  rows_.clear();
  endResetModel();
}

int RuleModel::AppendRow(const RuleRow& row) { return InsertRow(-1, row); }

int RuleModel::InsertRow(int index, const RuleRow& row) {
  const int count = RowCount();
  if (index < 0 || index > count) index = count;
  beginInsertRows(QModelIndex(), index, index);
  rows_.insert(rows_.begin() + index, row);
  endInsertRows();
  return index;
}

void RuleModel::SetRow(int index, const RuleRow& row) {
  rows_[index] = row;
  emit dataChanged(this->index(index, 0), this->index(index, columnCount() - 1));
}

void RuleModel::RemoveRow(int index) {
  beginRemoveRows(QModelIndex(), index, index);
  rows_.erase(rows_.begin() + index);
  endRemoveRows();
}

void RuleModel::Clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

int RuleModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int RuleModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant RuleModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.column() >= kCellCount) return {};
  return FromUtf8(rows_[index.row()][index.column()]);
}

QVariant RuleModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= headings_.size()) {
    return {};
  }
  return headings_[section];
}

Qt::ItemFlags RuleModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace tallwick
