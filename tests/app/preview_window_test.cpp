// The preview window over the real main window, offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QTest>

#include <map>
#include <set>
#include <string>
#include <tuple>

#include "app/preview_window.h"
#include "support/main_window.h"
#include "support/rows.h"

namespace tallwick {
namespace {

using namespace testing;

using Shown = std::tuple<std::string, std::string, std::string>;  // Alt, Neu, Ergebnis

class Preview : public ::testing::Test {
 protected:
  Preview() {
    WriteFile(tree + "/a b.txt", "mine");
    WriteFile(tree + "/a_b.txt", "theirs");
    WriteFile(tree + "/x y/f g");
    Edit(window.dialog, Dlg::kDirectory).setText(QString::fromStdString(tree));
    for (const int id : {Dlg::kSubDirs, Dlg::kChangeDirs, Dlg::kChangeFiles}) {
      qobject_cast<QCheckBox*>(window.dialog.GetDlgItem(id))->setChecked(true);
    }
    window.dialog.RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
    window.dialog.findChild<LogFileEdit*>()->setText(QString::fromStdString(log));
    QTest::mouseClick(&Button(window.dialog, Dlg::kPreview), Qt::LeftButton);
    preview = window.dialog.Preview();
    preview->SetDelay(0);
  }

  bool WaitComplete() {
    return QTest::qWaitFor([this] { return preview->IsComplete() && preview->IsUpToDate(); }, 10000);
  }

  std::vector<Shown> Rows() const {
    std::vector<Shown> rows;
    const PreviewModel& model = preview->Model();
    for (int row = 0; row < model.rowCount(); ++row) {
      auto cell = [&](int column) { return model.index(row, column).data().toString().toStdString(); };
      rows.emplace_back(cell(PreviewModel::kOld), cell(PreviewModel::kNew), cell(PreviewModel::kResult));
    }
    return rows;
  }

  Window window;
  std::string tree = window.tmp / "baum";
  std::string log = window.tmp / "log.txt";
  PreviewWindow* preview = nullptr;
};

TEST_F(Preview, ListsEveryPlannedChangeAndPredictedConflictRelativeToTheStart) {
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(WaitComplete());
  EXPECT_TRUE(preview->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), &preview->View());
  const std::vector<Shown> rows = Rows();
  EXPECT_EQ(std::set<Shown>(rows.begin(), rows.end()),
            (std::set<Shown>{{"a b.txt", "a_b.txt", "Zugriff auf " + tree + "/a b.txt wurde verweigert.   (5)"},
                             {"x y/", "x_y/", ""},
                             {"x_y/f g", "x_y/f_g", ""}}));
  // The scan's statistics line, as "Start" shows it.
  EXPECT_TRUE(preview->Statistics().text().startsWith("Verzeichnisse: ")) << preview->Statistics().text().toStdString();
  EXPECT_TRUE(preview->Statistics().text().endsWith(", Dateien: 3"));
  EXPECT_EQ(preview->Counts().text(), "Änderungen: 3, Konflikte: 1");
  const PreviewModel& model = preview->Model();
  for (int row = 0; row < model.rowCount(); ++row) {
    const bool conflict = !model.index(row, PreviewModel::kResult).data().toString().isEmpty();
    EXPECT_EQ(model.index(row, PreviewModel::kOld).data(Qt::ForegroundRole).value<QColor>() == QColor(200, 0, 0),
              conflict);
  }
  // A click on a header sorts by that column, a second one the other way.
  QHeaderView& header = *preview->View().horizontalHeader();
  QTest::mouseClick(header.viewport(), Qt::LeftButton, {},
                    QPoint(header.sectionViewportPosition(PreviewModel::kNew) + 5, header.height() / 2));
  std::vector<std::string> sorted;
  for (const Shown& row : Rows()) sorted.push_back(std::get<1>(row));
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()) || std::is_sorted(sorted.rbegin(), sorted.rend()));
  EXPECT_EQ(sorted.size(), 3u);
  // The protocol is not touched; Esc closes, and the size is kept for the
  // next time.
  EXPECT_FALSE(std::filesystem::exists(log));
  preview->resize(700, 380);
  QTest::keyClick(&preview->View(), Qt::Key_Escape);
  EXPECT_FALSE(preview->isVisible());
  const std::string profile = ReadFile(window.tmp / "tallwick.ini");
  EXPECT_NE(profile.find("[Vorschau]\r\nBreite=700\r\nHoehe=380\r\n"), std::string::npos) << profile;
  PreviewWindow again(window.dialog, window.tmp / "tallwick.ini");
  EXPECT_EQ(again.size(), QSize(700, 380));
}

TEST_F(Preview, FilterAndOnlyConflictsNarrowTheRows) {
  ASSERT_TRUE(WaitComplete());
  QTest::keyClicks(&preview->Filter(), "f_g");
  EXPECT_EQ(Rows(), (std::vector<Shown>{{"x_y/f g", "x_y/f_g", ""}}));
  preview->Filter().clear();
  preview->ConflictsOnly().setChecked(true);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(std::get<0>(Rows()[0]), "a b.txt");
  QTest::keyClicks(&preview->Filter(), "x_y");
  EXPECT_TRUE(Rows().empty());
  preview->ConflictsOnly().setChecked(false);
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(Preview, ATableEditOrAnOptionRecomputesItAndRenameWaitsForIt) {
  ASSERT_TRUE(WaitComplete());
  EXPECT_TRUE(preview->RenameButton().isEnabled());
  window.dialog.RuleList().AddRow(Row("Ja", "Ja", ".txt", ".TXT"));
  EXPECT_FALSE(preview->IsUpToDate());
  EXPECT_FALSE(preview->RenameButton().isEnabled());
  ASSERT_TRUE(WaitComplete());
  EXPECT_TRUE(preview->RenameButton().isEnabled());
  std::set<std::string> renamed;
  for (const Shown& row : Rows()) renamed.insert(std::get<1>(row));
  EXPECT_EQ(renamed, (std::set<std::string>{"a_b.TXT", "a_b.TXT", "x_y/", "x_y/f_g"}));
  EXPECT_EQ(preview->Counts().text(), "Änderungen: 4, Konflikte: 1");

  qobject_cast<QCheckBox*>(window.dialog.GetDlgItem(Dlg::kChangeDirs))->setChecked(false);
  ASSERT_TRUE(WaitComplete());
  renamed.clear();
  for (const Shown& row : Rows()) renamed.insert(std::get<1>(row));
  EXPECT_EQ(renamed, (std::set<std::string>{"a_b.TXT", "x y/f_g"}));
}

TEST_F(Preview, RenameStartsWhatStartStarts) {
  ASSERT_TRUE(WaitComplete());
  QTest::mouseClick(&preview->RenameButton(), Qt::LeftButton);
  // The real run, with its protocol and the result in the main window.
  EXPECT_EQ(ListTree(tree), (std::set<std::string>{"a b.txt", "a_b.txt", "x_y/", "x_y/f_g"}));
  EXPECT_EQ(ReadFile(tree + "/a_b.txt"), "theirs");
  const std::string protocol = ReadFile(log);
  EXPECT_NE(protocol.find("*FEHLER: Zugriff auf " + tree + "/a b.txt wurde verweigert.   (5)"), std::string::npos);
  EXPECT_EQ(protocol.find("Testlauf"), std::string::npos);
  EXPECT_EQ(Text(window.dialog, Dlg::kResult), "Fertig mit Fehler (Anzahl=1)");
  // Start saved the settings; the preview shows the tree as it is now.
  EXPECT_NE(ReadFile(window.tmp / "tallwick.ini").find(tree), std::string::npos);
  ASSERT_TRUE(WaitComplete());
  EXPECT_EQ(Rows(),
            (std::vector<Shown>{{"a b.txt", "a_b.txt", "Zugriff auf " + tree + "/a b.txt wurde verweigert.   (5)"}}));
}

TEST_F(Preview, ARunStartedInTheMainWindowMakesItComputeTheNewTreeAfterwards) {
  ASSERT_TRUE(WaitComplete());
  QTest::mouseClick(&Button(window.dialog, Dlg::kStart), Qt::LeftButton);
  EXPECT_EQ(ListTree(tree), (std::set<std::string>{"a b.txt", "a_b.txt", "x_y/", "x_y/f_g"}));
  EXPECT_FALSE(preview->IsUpToDate());
  EXPECT_FALSE(preview->RenameButton().isEnabled());
  ASSERT_TRUE(WaitComplete());
  EXPECT_EQ(Rows(),
            (std::vector<Shown>{{"a b.txt", "a_b.txt", "Zugriff auf " + tree + "/a b.txt wurde verweigert.   (5)"}}));
  EXPECT_TRUE(preview->RenameButton().isEnabled());
}

// For Windows the preview shows the names made portable and, red with
// their cause, the names that would be one there; with numbers, the
// numbered names instead. Each choice recomputes it.
TEST_F(Preview, ForWindowsItShowsWhatCollidesThereAndTheNumbersThatResolveIt) {
  ASSERT_TRUE(WaitComplete());
  WriteFile(tree + "/Bericht.pdf");
  WriteFile(tree + "/bericht.pdf");
  WriteFile(tree + "/was?.txt");
  qobject_cast<QComboBox*>(window.dialog.GetDlgItem(Dlg::kTarget))->setCurrentIndex(1);
  EXPECT_FALSE(preview->IsUpToDate());
  ASSERT_TRUE(WaitComplete());
  std::map<std::string, Shown> byOld;
  for (const Shown& row : Rows()) byOld[std::get<0>(row)] = row;
  EXPECT_EQ(byOld["was?.txt"], (Shown{"was?.txt", "was_.txt", ""}));
  EXPECT_EQ(std::get<2>(byOld["a b.txt"]), "Zugriff auf " + tree + "/a b.txt wurde verweigert.   (5)");
  // One of the pair is reported, naming the other.
  const bool upperFirst = byOld.contains("Bericht.pdf");
  const std::string first = upperFirst ? "Bericht.pdf" : "bericht.pdf";
  const std::string other = upperFirst ? "bericht.pdf" : "Bericht.pdf";
  EXPECT_EQ(byOld[first], (Shown{first, other, "Zugriff auf " + tree + "/" + first + " wurde verweigert.   (5)"}));
  EXPECT_FALSE(byOld.contains(other));
  EXPECT_EQ(preview->Counts().text(), "Änderungen: 5, Konflikte: 2");

  Button(window.dialog, Dlg::kNumberConflicts).click();
  EXPECT_FALSE(preview->IsUpToDate());
  ASSERT_TRUE(WaitComplete());
  byOld.clear();
  for (const Shown& row : Rows()) byOld[std::get<0>(row)] = row;
  EXPECT_EQ(byOld["a b.txt"], (Shown{"a b.txt", "a_b (2).txt", ""}));
  EXPECT_EQ(byOld[first], (Shown{first, first.substr(0, 7) + " (2).pdf", ""}));
  EXPECT_EQ(preview->Counts().text(), "Änderungen: 5, Konflikte: 0");
}

}  // namespace
}  // namespace tallwick
