// The table commands of the main window, with the rule editor and the
// delete question answered from the test.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelection>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/standard_table.h"
#include "support/fake_dialog_services.h"
#include "support/main_window.h"
#include "support/qt_app.h"
#include "support/rows.h"
#include "support/temp_dir.h"
#include "table/rule_editor.h"

namespace tallwick {
namespace {

using namespace testing;

// What the editor showed when it opened.
struct Opened {
  bool active;
  bool matchCase;
  QString oldChars;
  QString newChars;
};

class TableCommands : public ::testing::Test {
 protected:
  TableCommands() {
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
  }
  ~TableCommands() override { dialog->hide(); }

  QAbstractButton& Button(int id) { return testing::Button(*dialog, id); }
  RuleListView& List() { return dialog->RuleList(); }

  // Rows whose old characters are r0, r1, ...
  void Fill(int count) {
    for (int i = 0; i < count; ++i) {
      std::string oldChars = "r";
      oldChars += std::to_string(i);
      List().AddRow(Row("Ja", "Nein", oldChars, "x"));
    }
  }
  std::vector<std::string> OldChars() const {
    std::vector<std::string> cells;
    for (int row = 0; row < dialog->Rules().RowCount(); ++row) cells.emplace_back(dialog->Rules().Cell(row, kCellOld));
    return cells;
  }
  void Select(std::initializer_list<int> rows) {
    List().ClearSelection();
    for (const int row : rows) List().SelectRow(row);
  }

  // The editor is answered through its own controls: the script records
  // what it showed, edits it and presses a button (or none: cancelled).
  void AnswerEditor(std::function<void(RuleEditor&)> script) {
    services.onExec = [this, script](QDialog& shown) {
      auto& editor = dynamic_cast<RuleEditor&>(shown);
      editor.show();
      opened.push_back({Child<QCheckBox>(editor, "checkActive").isChecked(),
                        Child<QCheckBox>(editor, "checkMatchCase").isChecked(),
                        Child<QLineEdit>(editor, "editOld").text(), Child<QLineEdit>(editor, "editNew").text()});
      script(editor);
      if (editor.isVisible()) editor.reject();
      return editor.result();
    };
  }
  template <typename T>
  static T& Child(QDialog& dialog, const char* name) {
    return *dialog.findChild<T*>(QString::fromLatin1(name));
  }
  static void Type(QDialog& editor, const char* field, const char* text) {
    Child<QLineEdit>(editor, field).setText(QString::fromUtf8(text));
  }
  static void Click(QDialog& editor, const char* button) { Child<QPushButton>(editor, button).click(); }
  // As the desktop delivers one: press, release, double click, release.
  void DoubleClick(int row, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    const QPoint point = List().visualRect(dialog->Rules().index(row, kCellOld)).center();
    QTest::mouseClick(List().viewport(), Qt::LeftButton, keys, point);
    QTest::mouseDClick(List().viewport(), Qt::LeftButton, keys, point);
    QTest::mouseRelease(List().viewport(), Qt::LeftButton, keys, point);
  }

  QApplication& app = testing::TestApplication();
  TempDir tmp;
  FakeDialogServices services;
  std::vector<Opened> opened;
  std::unique_ptr<Dlg> dialog = std::make_unique<Dlg>(tmp / "tallwick.ini", services);
};

TEST_F(TableCommands, NewInsertsInFrontOfTheFirstSelectedRowAndAddsItToTheSelection) {
  Fill(7);
  Select({2, 5});
  AnswerEditor([](RuleEditor& editor) {
    Type(editor, "editOld", " x ");
    Type(editor, "editNew", "y");
    Click(editor, "buttonOk");
  });
  Button(Dlg::kNew).click();

  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].active);
  EXPECT_FALSE(opened[0].matchCase);
  EXPECT_TRUE(opened[0].oldChars.isEmpty() && opened[0].newChars.isEmpty());
  EXPECT_EQ(OldChars(), (std::vector<std::string>{"r0", "r1", "x", "r2", "r3", "r4", "r5", "r6"}));
  EXPECT_EQ(dialog->Rules().Row(2), Row("Ja", "Nein", "x", "y"));
  EXPECT_EQ(List().SelectedRows(), (std::vector<int>{2, 3, 6}));
  EXPECT_EQ(TableButtons(*dialog), (std::vector<bool>{true, false, true}));

  // Nothing selected: behind the last row, and the only one selected.
  List().ClearSelection();
  AnswerEditor([](RuleEditor& editor) {
    Child<QCheckBox>(editor, "checkActive").setChecked(false);
    Child<QCheckBox>(editor, "checkMatchCase").setChecked(true);
    Type(editor, "editOld", "z");
    Click(editor, "buttonOk");
  });
  Button(Dlg::kNew).click();
  EXPECT_EQ(dialog->Rules().RowCount(), 9);
  EXPECT_EQ(dialog->Rules().Row(8), Row("Nein", "Ja", "z", ""));
  EXPECT_EQ(List().SelectedRows(), (std::vector<int>{8}));
  EXPECT_EQ(TableButtons(*dialog), (std::vector<bool>{true, true, true}));

  // Cancelled, even after typing: nothing changes.
  AnswerEditor([](RuleEditor& editor) {
    Type(editor, "editOld", "w");
    Click(editor, "buttonCancel");
  });
  Button(Dlg::kNew).click();
  EXPECT_EQ(dialog->Rules().RowCount(), 9);
  EXPECT_EQ(List().SelectedRows(), (std::vector<int>{8}));
}

TEST_F(TableCommands, ANewRowBehindALongTableIsScrolledIntoSightAndBecomesCurrent) {
  Fill(40);
  AnswerEditor([](RuleEditor& editor) {
    Type(editor, "editOld", "new");
    Click(editor, "buttonOk");
  });
  Button(Dlg::kNew).click();

  ASSERT_EQ(dialog->Rules().RowCount(), 41);
  const QRect shown = List().visualRect(dialog->Rules().index(40, kCellOld));
  EXPECT_TRUE(List().viewport()->rect().contains(shown)) << shown.y() << " of " << List().viewport()->height();
  // The arrow keys go on from the new row, not from the top of the list.
  List().setFocus();
  QTest::keyClick(&List(), Qt::Key_Up);
  EXPECT_EQ(List().SelectedRows(), (std::vector<int>{39}));
}

TEST_F(TableCommands, ChangeEditsTheOneSelectedRowAndReadsOnlyAnExactJa) {
  List().AddRow(Row("ja", "Ja", "a", "b"));
  List().AddRow(Row("Ja", "JA", "c", "<LEERZEICHEN>"));
  AnswerEditor([](RuleEditor& editor) { Click(editor, "buttonOk"); });

  // None or two selected: the editor does not open.
  for (const auto& selection : {std::initializer_list<int>{}, std::initializer_list<int>{0, 1}}) {
    Select(selection);
    dialog->OnChange();
  }
  EXPECT_EQ(services.execCount, 0);

  Select({0});
  Button(Dlg::kChange).click();
  Select({1});
  Button(Dlg::kChange).click();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_FALSE(opened[0].active);
  EXPECT_TRUE(opened[0].matchCase);
  EXPECT_EQ(opened[0].oldChars, "a");
  EXPECT_EQ(opened[0].newChars, "b");
  EXPECT_TRUE(opened[1].active);
  EXPECT_FALSE(opened[1].matchCase);
  EXPECT_EQ(opened[1].newChars, "<LEERZEICHEN>");
  // Confirming rewrites the yes/no cells as the editor showed them.
  EXPECT_EQ(dialog->Rules().Row(0), Row("Nein", "Ja", "a", "b"));
  EXPECT_EQ(dialog->Rules().Row(1), Row("Ja", "Nein", "c", "<LEERZEICHEN>"));
  EXPECT_EQ(List().SelectedRows(), (std::vector<int>{1}));

  AnswerEditor([](RuleEditor& editor) {
    Type(editor, "editOld", "d");
    Click(editor, "buttonCancel");
  });
  Button(Dlg::kChange).click();
  EXPECT_EQ(dialog->Rules().Row(1), Row("Ja", "Nein", "c", "<LEERZEICHEN>"));
}

TEST_F(TableCommands, DeleteAsksWithTheCountAndRemovesExactlyTheSelectedRows) {
  Fill(6);
  Select({1, 3, 4});
  Button(Dlg::kDelete).click();  // the fake answers "Nein"
  ASSERT_EQ(services.questions.size(), 1u);
  EXPECT_EQ(services.questions[0], "Sollen die markierten Zeilen (Anzahl=3) entfernt werden ?");
  EXPECT_EQ(OldChars().size(), 6u);
  EXPECT_EQ(List().SelectedRows(), (std::vector<int>{1, 3, 4}));

  services.yesNoAnswers = {true};
  Button(Dlg::kDelete).click();
  EXPECT_EQ(OldChars(), (std::vector<std::string>{"r0", "r2", "r5"}));
  EXPECT_TRUE(List().SelectedRows().empty());
  EXPECT_EQ(TableButtons(*dialog), (std::vector<bool>{true, false, false}));

  dialog->OnDelete();  // nothing selected: no question
  EXPECT_EQ(services.questions.size(), 2u);
}

TEST_F(TableCommands, DeletingHalfOfTwentyThousandRowsKeepsTheRestAndTheColumns) {
  constexpr int kRows = 20000;
  struct Case {
    const char* what;
    std::function<bool(int)> selected;
  };
  const Case cases[] = {
      {"one block", [](int row) { return row >= 5000 && row < 15000; }},
      {"a few blocks", [](int row) { return (row / 2000) % 2 == 1; }},
      {"every other row", [](int row) { return row % 2 == 0; }},
  };
  const auto name = [](int row) {
    std::string text = "r";
    text += std::to_string(row);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RuleRow> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back(Row("Ja", "Nein", name(i), "x"));
    List().DeleteAllRows();
    List().AddRows(rows);
    // The user has moved "alte Zeichen" to the front and widened it.
    QHeaderView& header = *List().horizontalHeader();
    header.moveSection(header.visualIndex(kCellOld), 0);
    List().setColumnWidth(kCellOld, 333);
    QItemSelection selection;
    std::vector<std::string> kept;
    for (int row = 0; row < kRows; ++row) {
      if (c.selected(row)) {
        selection.select(dialog->Rules().index(row, 0), dialog->Rules().index(row, kCellCount - 1));
      } else {
        kept.push_back(name(row));
      }
    }
    List().selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    ASSERT_EQ(List().SelectedCount(), kRows / 2);
    services.yesNoAnswers = {true};
    Button(Dlg::kDelete).click();
    EXPECT_EQ(services.questions.back(), "Sollen die markierten Zeilen (Anzahl=10000) entfernt werden ?");
    EXPECT_EQ(OldChars(), kept);
    EXPECT_TRUE(List().SelectedRows().empty());
    EXPECT_EQ(TableButtons(*dialog), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(header.visualIndex(kCellOld), 0);
    EXPECT_EQ(List().columnWidth(kCellOld), 333);
    header.moveSection(0, kCellOld);
  }
}

TEST_F(TableCommands, StandardReplacesAnyTableByTheEightStandardRows) {
  Fill(3);
  Select({1});
  for (int press = 0; press < 2; ++press) {
    Button(Dlg::kStandard).click();
    ASSERT_EQ(dialog->Rules().RowCount(), 8);
    for (int row = 0; row < 8; ++row) EXPECT_EQ(dialog->Rules().Row(row), StandardTable()[row]);
    EXPECT_TRUE(List().SelectedRows().empty());
    EXPECT_EQ(TableButtons(*dialog), (std::vector<bool>{true, false, false}));
  }
  EXPECT_TRUE(services.questions.empty());
}

TEST_F(TableCommands, KeysAndDoubleClickGoThroughTheSameCommands) {
  Fill(4);
  Select({0, 1});
  QTest::keyClick(&List(), Qt::Key_Delete);
  ASSERT_EQ(services.questions.size(), 1u);
  EXPECT_EQ(services.questions[0], "Sollen die markierten Zeilen (Anzahl=2) entfernt werden ?");

  AnswerEditor([](RuleEditor& editor) {
    Type(editor, "editOld", "k");
    Click(editor, "buttonOk");
  });
  QTest::keyClick(&List(), Qt::Key_Insert);
  EXPECT_EQ(OldChars(), (std::vector<std::string>{"k", "r0", "r1", "r2", "r3"}));
  EXPECT_EQ(List().SelectedRows(), (std::vector<int>{0, 1, 2}));

  // A double click changes the row under the mouse, whatever was selected.
  AnswerEditor([](RuleEditor& editor) {
    Type(editor, "editNew", "dbl");
    Click(editor, "buttonOk");
  });
  DoubleClick(3);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].oldChars, "r2");
  EXPECT_EQ(dialog->Rules().Row(3), Row("Ja", "Nein", "r2", "dbl"));
  EXPECT_EQ(List().SelectedRows(), (std::vector<int>{3}));
  // With Ctrl held the click adds the row to the selection; the double
  // click still means that one row.
  Select({1, 2});
  DoubleClick(0, Qt::ControlModifier);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[2].oldChars, "k");
  EXPECT_EQ(List().SelectedRows(), (std::vector<int>{0}));
  EXPECT_EQ(services.execCount, 3);
}

TEST_F(TableCommands, NothingChangesTheTableWhileARunIsInProgress) {
  WriteFile(tmp / "tree/a.txt");
  WriteFile(tmp / "tree/sub/b.txt");
  Fill(3);
  Select({1});
  dialog->directory_ = tmp / "tree";
  dialog->subDirs_ = true;
  dialog->changeFiles_ = true;
  dialog->UpdateData(false);
  AnswerEditor([](RuleEditor& editor) {
    Type(editor, "editOld", "q");
    Click(editor, "buttonOk");
  });
  services.yesNoAnswers = {true, true};

  int pumps = 0;
  QObject::connect(dialog.get(), &Dlg::RunPumped, [&] {
    ++pumps;
    QTest::keyClick(&List(), Qt::Key_Delete);
    QTest::keyClick(&List(), Qt::Key_Insert);
    DoubleClick(1);
    dialog->OnNew();
    dialog->OnChange();
    dialog->OnDelete();
    dialog->OnStandard();
  });
  Button(Dlg::kStart).click();

  EXPECT_GT(pumps, 0);
  EXPECT_EQ(services.execCount, 0);
  EXPECT_TRUE(services.questions.empty());
  EXPECT_EQ(OldChars(), (std::vector<std::string>{"r0", "r1", "r2"}));
}

TEST(TableCommandsEndToEnd, ARowAddedInTheWindowIsSavedOnCloseLoadedAtStartAndApplied) {
  testing::TestApplication();
  TempDir tmp;
  const std::string profile = tmp / "tallwick.ini";
  WriteFile(tmp / "tree/Grüße an alle.txt");
  WriteFile(tmp / "tree/keep.txt");
  FakeDialogServices services;
  services.onExec = [](QDialog& shown) {
    shown.show();
    // A blank to replace, entered with the placeholder button.
    shown.findChild<QPushButton*>(QStringLiteral("buttonSpaceOld"))->click();
    shown.findChild<QLineEdit*>(QStringLiteral("editNew"))->setText(QStringLiteral("-"));
    shown.findChild<QPushButton*>(QStringLiteral("buttonOk"))->click();
    return shown.result();
  };

  {
    Dlg first(profile, services);
    first.show();
    const std::string before = ReadFile(profile);
    qobject_cast<QAbstractButton*>(first.GetDlgItem(Dlg::kNew))->click();
    ASSERT_EQ(first.Rules().RowCount(), 1);
    EXPECT_EQ(ReadFile(profile), before) << "the command itself must not write the profile";
    qobject_cast<QAbstractButton*>(first.GetDlgItem(Dlg::kCancel))->click();
    EXPECT_FALSE(first.isVisible());
  }

  Dlg second(profile, services);
  second.show();
  ASSERT_EQ(second.Rules().RowCount(), 1);
  EXPECT_EQ(second.Rules().Row(0), Row("Ja", "Nein", "<LEERZEICHEN>", "-"));
  qobject_cast<QLineEdit*>(second.GetDlgItem(Dlg::kDirectory))->setText(QString::fromStdString(tmp / "tree"));
  qobject_cast<QCheckBox*>(second.GetDlgItem(Dlg::kChangeFiles))->setChecked(true);
  qobject_cast<QAbstractButton*>(second.GetDlgItem(Dlg::kStart))->click();
  EXPECT_TRUE(services.messages.empty());
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"Grüße-an-alle.txt", "keep.txt"}));
  second.hide();
}

}  // namespace
}  // namespace tallwick
