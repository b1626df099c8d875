// The replacement table: its model as the rows' one store and the list
// that shows it.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QSignalSpy>

#include <algorithm>
#include <string>
#include <vector>

#include "support/qt_app.h"
#include "support/rows.h"
#include "table/qt_text.h"
#include "table/rule_list_view.h"
#include "table/rule_model.h"

namespace tallwick {
namespace {

using testing::Row;

const QStringList kHeadings{"aktiv", "Groß- / Kleinschreibung", "alte Zeichen", "neue Zeichen"};

std::vector<std::string> OldChars(const RuleRows& rows) {
  std::vector<std::string> cells;
  for (int row = 0; row < rows.RowCount(); ++row) cells.emplace_back(rows.Cell(row, kCellOld));
  return cells;
}

class RuleList : public ::testing::Test {
 protected:
  RuleList() : list(model) {
    list.InitStyle();
    list.SetColumns(kHeadings);
  }

  void AddThree() {
    for (const char* old : {"a", "b", "c"}) list.AddRow(Row("Ja", "Nein", old, "x"));
  }

  QApplication& app = testing::TestApplication();
  RuleModel model;
  RuleListView list;
};

TEST_F(RuleList, RowOperationsKeepInsertionOrderAndReturnTheIndexUsed) {
  EXPECT_EQ(list.AddRow(Row("Ja", "Nein", "a", "x")), 0);
  list.AddRow(Row("Ja", "Nein", "b", "x"));
  list.AddRow(Row("Ja", "Nein", "c", "x"));
  EXPECT_EQ(list.InsertRow(0, Row("Ja", "Nein", "first", "x")), 0);
  EXPECT_EQ(list.InsertRow(-1, Row("Ja", "Nein", "last", "x")), 4);
  EXPECT_EQ(list.InsertRow(2, Row("Ja", "Nein", "middle", "x")), 2);
  EXPECT_EQ(OldChars(model), (std::vector<std::string>{"first", "a", "middle", "b", "c", "last"}));

  list.SetRow(3, Row("Nein", "Ja", "B", "y"));
  EXPECT_EQ(model.Row(3), Row("Nein", "Ja", "B", "y"));
  EXPECT_EQ(OldChars(model), (std::vector<std::string>{"first", "a", "middle", "B", "c", "last"}));

  list.DeleteRow(0);
  EXPECT_EQ(OldChars(model), (std::vector<std::string>{"a", "middle", "B", "c", "last"}));
  list.SetColumns(kHeadings);
  EXPECT_EQ(model.RowCount(), 0);
}

TEST_F(RuleList, CellsKeepTheirBytesAndOnlyTheDisplayConverts) {
  const std::string broken =
      "a\xff"
      "b";
  list.AddRow(Row("Ja", "Nein", "ä", broken));
  EXPECT_EQ(model.Cell(0, kCellOld), "ä");
  EXPECT_EQ(model.Cell(0, kCellNew), broken);
  EXPECT_EQ(model.data(model.index(0, kCellOld)).toString(), QStringLiteral("ä"));
  EXPECT_FALSE(model.flags(model.index(0, kCellOld)).testFlag(Qt::ItemIsEditable));
}

TEST_F(RuleList, ColumnsFitTheirHeadingsAndAreOnlyWidenedByRows) {
  for (int column = 0; column < kHeadings.size(); ++column) {
    EXPECT_EQ(list.columnWidth(column), list.fontMetrics().horizontalAdvance(kHeadings[column]) + 12) << column;
  }
  const QString wide = QStringLiteral("eine recht lange Zeichenfolge für die Spalte");
  list.AddRow(Row("Ja", "Nein", wide.toStdString(), "x"));
  const int widened = list.fontMetrics().horizontalAdvance(wide) + 12;
  EXPECT_EQ(list.columnWidth(kCellOld), widened);
  list.AddRow(Row("Ja", "Nein", "kurz", "x"));
  list.SetRow(0, Row("Ja", "Nein", "k", "x"));
  EXPECT_EQ(list.columnWidth(kCellOld), widened);
}

TEST_F(RuleList, RowsAddedInOneStepWidenEachColumnToItsWidestText) {
  const std::vector<RuleRow> rows{
      Row("Ja", "Nein", "kurz", "x"),
      Row("Ja", "Nein", "WWWW MMMM eine lange Zeile ohne Umlaut", "y"),
      Row("Ja", "Ja", "Ärger", "eine lange Zeile mit Ümlaut und ß"),
      Row("Ja", "Ja", "\xff\xfe kein UTF-8", "z"),
  };
  list.AddRows(rows);
  EXPECT_EQ(model.RowCount(), 4);
  EXPECT_EQ(model.Row(3), rows[3]);
  for (int column = 0; column < kCellCount; ++column) {
    int widest = list.TextColumnWidth(kHeadings[column]);
    for (const RuleRow& row : rows) widest = std::max(widest, list.TextColumnWidth(FromUtf8(row[column])));
    // Never narrower than the widest text; ASCII letters added up may come
    // out a pixel or two wider than shaped with kerning.
    EXPECT_GE(list.columnWidth(column), widest) << column;
    EXPECT_LE(list.columnWidth(column), widest + 2) << column;
  }
}

TEST_F(RuleList, AColumnDraggedToTheFrontKeepsTheCellIndexes) {
  AddThree();
  list.horizontalHeader()->moveSection(kCellOld, 0);
  ASSERT_EQ(list.horizontalHeader()->logicalIndex(0), kCellOld);
  EXPECT_EQ(model.Cell(1, kCellOld), "b");
  EXPECT_EQ(model.Cell(1, kCellActive), "Ja");
  EXPECT_EQ(model.data(model.index(1, kCellOld)).toString(), QStringLiteral("b"));
}

TEST_F(RuleList, SelectionIsReportedInAscendingOrderAndFollowsRowChanges) {
  AddThree();
  QSignalSpy changes(&list, &RuleListView::SelectionChanged);
  list.SelectRow(2);
  list.SelectRow(0);
  EXPECT_EQ(list.SelectedRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(list.SelectedCount(), 2);
  const qsizetype before = changes.count();
  EXPECT_GT(before, 0);
  // Removing a selected row changes the selection and says so.
  list.DeleteRow(2);
  EXPECT_EQ(list.SelectedRows(), (std::vector<int>{0}));
  EXPECT_GT(changes.count(), before);
}

}  // namespace
}  // namespace tallwick
