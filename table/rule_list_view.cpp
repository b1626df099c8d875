#include "table/rule_list_view.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPalette>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "table/qt_text.h"

namespace tallwick {

RuleListView::RuleListView(RuleModel& model, QWidget* parent) : QTableView(parent), model_(model) {
  setModel(&model_);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &RuleListView::SelectionChanged);
  // Removing or resetting rows can drop selected rows without a selection
  // signal of its own.
  connect(&model_, &QAbstractItemModel::rowsRemoved, this, &RuleListView::SelectionChanged);
  connect(&model_, &QAbstractItemModel::modelReset, this, &RuleListView::SelectionChanged);
  // A reset of the rows (many deleted at once, the standard table) would
  // give the columns their default widths and order back; they only ever
  // widen. New headings set their widths themselves.
  connect(&model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    headerState_ = horizontalHeader()->saveState();
    headerColumns_ = model_.columnCount();
  });
  connect(&model_, &QAbstractItemModel::modelReset, this, [this] {
    if (headerColumns_ == model_.columnCount()) horizontalHeader()->restoreState(headerState_);
    headerColumns_ = -1;
  });
}

void RuleListView::InitStyle() {
  setShowGrid(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  // One Tab press enters the list, the next leaves it.
  setTabKeyNavigation(false);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  QHeaderView* header = horizontalHeader();
  header->setSectionsMovable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setMinimumSectionSize(1);
  // The selection stays visible, in the same colours, when the list has
  // no focus.
  QPalette colours = palette();
  for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
    colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
  }
  setPalette(colours);
}

void RuleListView::SetColumns(const QStringList& headings) {
  model_.SetHeadings(headings);
  for (int column = 0; column < headings.size(); ++column) {
    setColumnWidth(column, TextColumnWidth(headings[column]));
  }
}

int RuleListView::AddRow(const RuleRow& cells) { return InsertRow(-1, cells); }

int RuleListView::InsertRow(int index, const RuleRow& cells) {
  const int row = model_.InsertRow(index, cells);
  WidenColumns(cells);
  return row;
}

void RuleListView::SetRow(int index, const RuleRow& cells) {
  model_.SetRow(index, cells);
  WidenColumns(cells);
}

void RuleListView::DeleteRow(int index) { model_.RemoveRow(index); }

void RuleListView::DeleteRows(const std::vector<int>& ascending) { model_.RemoveRows(ascending); }

void RuleListView::AddRows(std::vector<RuleRow> rows) {
  // Measuring each text through the font's shaping costs microseconds, too
  // much for a table of 200,000 rows. A text of ASCII letters is as wide as
  // its letters' advances together (kerning only narrows it), so those are
  // added up from a table; other texts are measured, each distinct one once.
  const QFontMetricsF metrics(font());
  std::array<qreal, 128> advance{};
  for (int c = 0x20; c < 0x7F; ++c) advance[c] = metrics.horizontalAdvance(QLatin1Char(static_cast<char>(c)));
  const int columns = std::min(model_.columnCount(), static_cast<int>(kCellCount));
  for (int column = 0; column < columns; ++column) {
    std::unordered_set<std::string_view> measured;
    int widest = columnWidth(column);
    for (const RuleRow& row : rows) {
      const std::string_view text = row[column];
      qreal width = 0;
      bool printableAscii = true;
      for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
          printableAscii = false;
          break;
        }
        width += advance[byte];
      }
      if (printableAscii) {
        // Rounded up, and a pixel for the rounding of the shaped text.
        widest = std::max(widest, static_cast<int>(std::ceil(width)) + 1 + 12);
      } else if (measured.insert(text).second) {
        widest = std::max(widest, TextColumnWidth(FromUtf8(text)));
      }
    }
    if (widest > columnWidth(column)) setColumnWidth(column, widest);
  }
  model_.AppendRows(std::move(rows));
}

void RuleListView::DeleteAllRows() { model_.Clear(); }

int RuleListView::TextColumnWidth(const QString& text) const { return fontMetrics().horizontalAdvance(text) + 12; }

void RuleListView::WidenColumns(const RuleRow& cells) {
  const int columns = std::min(model_.columnCount(), static_cast<int>(kCellCount));
  for (int column = 0; column < columns; ++column) {
    const int width = TextColumnWidth(FromUtf8(cells[column]));
    if (columnWidth(column) < width) setColumnWidth(column, width);
  }
}

std::vector<int> RuleListView::SelectedRows() const {
  // Whole rows are selected, so the ranges tell the rows. Asking the
  // selection row by row would compare every row with every range: far too
  // slow for thousands of rows selected one by one.
  std::vector<int> rows;
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    if (!range.isValid() || range.parent().isValid()) continue;
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

int RuleListView::SelectedCount() const { return static_cast<int>(SelectedRows().size()); }

void RuleListView::SelectRow(int row) {
  selectionModel()->select(model_.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void RuleListView::ClearSelection() { selectionModel()->clearSelection(); }

void RuleListView::EnsureVisible(int row) {
  const QModelIndex index = model_.index(row, 0);
  if (!index.isValid()) return;
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  scrollTo(index);
}

void RuleListView::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Delete) {
    emit DeleteKeyPressed();
  } else if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Insert) {
    emit InsertKeyPressed();
  } else {
    QTableView::keyPressEvent(event);
    return;
  }
  event->accept();
}

}  // namespace tallwick
