// The replacement table: its model as the rows' one store and the list
// that shows it.

#include <gtest/gtest.h>

#include "support/qt_app.h"
#include "support/rows.h"
#include "table/neu_list_ctrl.h"
#include "table/rule_model.h"

namespace tallwick {
namespace {

using testing::Row;

TEST(RuleModel, StoresRowsAsBytes) {
  RuleModel model;
  model.SetHeadings({"a", "b", "c", "d"});
  EXPECT_EQ(model.AppendRow(Row("Ja", "Nein", "ä", "ae")), 0);
  EXPECT_EQ(model.Cell(0, kCellOld), "ä");
}

}  // namespace
}  // namespace tallwick
