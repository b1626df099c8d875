#include "table/rule_model.h"

#include "table/qt_text.h"

#include <iterator>
#include <utility>

namespace tallwick {

RuleModel::RuleModel(QObject* parent) : QAbstractTableModel(parent) {}

void RuleModel::SetHeadings(const QStringList& headings) {
  beginResetModel();
  headings_ = headings;
  rows_.clear();
  endResetModel();
}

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

void RuleModel::RemoveRows(const std::vector<int>& ascending) {
  // Blocks of adjacent rows, as [first, last].
  std::vector<std::pair<int, int>> blocks;
  for (const int row : ascending) {
    if (!blocks.empty() && blocks.back().second + 1 == row) {
      blocks.back().second = row;
    } else {
      blocks.emplace_back(row, row);
    }
  }
  // Each removal makes the views and the selection catch up; past a few
  // blocks, one reset is far cheaper than one removal per block.
  constexpr std::size_t kMaxBlocks = 16;
  if (blocks.size() <= kMaxBlocks) {
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
      beginRemoveRows(QModelIndex(), block->first, block->second);
      rows_.erase(rows_.begin() + block->first, rows_.begin() + block->second + 1);
      endRemoveRows();
    }
    return;
  }
  beginResetModel();
  std::vector<RuleRow> kept;
  kept.reserve(rows_.size() - ascending.size());
  auto next = ascending.begin();
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (next != ascending.end() && static_cast<std::size_t>(*next) == row) {
      ++next;
    } else {
      kept.push_back(std::move(rows_[row]));
    }
  }
  rows_ = std::move(kept);
  endResetModel();
}

void RuleModel::AppendRows(std::vector<RuleRow> rows) {
  if (rows.empty()) return;
  const int first = RowCount();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  endInsertRows();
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
