// The preview window over the real main window, offscreen.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "app/command_line.h"
#include "app/preview_window.h"
#include "engine/protocol_reader.h"
#include "support/main_window.h"
#include "support/rows.h"

namespace tallwick {
namespace {

using namespace testing;

using Shown = std::tuple<std::string, std::string, std::string, std::string>;  // Ordner, Alt, Neu, Ergebnis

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
      rows.emplace_back(cell(PreviewModel::kFolder), cell(PreviewModel::kOld), cell(PreviewModel::kNew),
                        cell(PreviewModel::kResult));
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
  // Below the renamed directory, the folder as it is on disk.
  EXPECT_EQ(std::set<Shown>(rows.begin(), rows.end()),
            (std::set<Shown>{{"", "a b.txt", "a_b.txt", "Name schon vergeben: a_b.txt"},
                             {"", "x y/", "x_y/", ""},
                             {"x y/", "f g", "f_g", ""}}));
  // The scan's statistics line, as "Start" shows it.
  EXPECT_TRUE(preview->Statistics().text().startsWith("Verzeichnisse: ")) << preview->Statistics().text().toStdString();
  EXPECT_TRUE(preview->Statistics().text().endsWith(", Dateien: 3"));
  EXPECT_EQ(preview->Counts().text(), "Änderungen: 3 von 3, Konflikte: 1 von 1");
  const PreviewModel& model = preview->Model();
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex result = model.index(row, PreviewModel::kResult);
    const bool conflict = !result.data().toString().isEmpty();
    EXPECT_EQ(model.index(row, PreviewModel::kOld).data(Qt::ForegroundRole).value<QColor>() == QColor(200, 0, 0),
              conflict);
    // The protocol's line in full.
    EXPECT_EQ(result.data(Qt::ToolTipRole).toString().toStdString(),
              conflict ? "*FEHLER: Zugriff auf " + tree + "/a b.txt wurde verweigert.   (5)" : "");
  }
  // A click on a header sorts by that column, a second one the other way.
  QHeaderView& header = *preview->View().horizontalHeader();
  QTest::mouseClick(header.viewport(), Qt::LeftButton, {},
                    QPoint(header.sectionViewportPosition(PreviewModel::kNew) + 5, header.height() / 2));
  std::vector<std::string> sorted;
  for (const Shown& row : Rows()) sorted.push_back(std::get<2>(row));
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

// Closed before the main window ever saved, the preview leaves a profile
// holding only its size, which must still take the options and the table.
TEST_F(Preview, ItsSizeAloneMakesAProfileTheWindowSavesInto) {
  const std::string profile = window.tmp / "tallwick.ini";
  ASSERT_FALSE(std::filesystem::exists(profile));
  QTest::keyClick(&preview->View(), Qt::Key_Escape);
  ASSERT_NE(ReadFile(profile).find("[Vorschau]"), std::string::npos);
  window.dialog.SaveSettings();
  EXPECT_NE(ReadFile(profile).find("1=Ja|Nein|<LEERZEICHEN>|_\r\n"), std::string::npos) << ReadFile(profile);
}

// A size kept on a larger screen would leave "Umbenennen" and "Schließen"
// beyond the edge of a smaller one.
TEST_F(Preview, OpensNoLargerThanItsScreenWhateverSizeWasKept) {
  const std::string profile = window.tmp / "tallwick.ini";
  WriteFile(profile, "[Vorschau]\r\nBreite=20000\r\nHoehe=15000\r\n");
  PreviewWindow big(window.dialog, profile);
  big.Open();
  ASSERT_NE(big.screen(), nullptr);
  const QSize available = big.screen()->availableGeometry().size();
  EXPECT_LE(big.frameGeometry().width(), available.width());
  EXPECT_LE(big.frameGeometry().height(), available.height());
  big.close();
}

// Reached through a link, or by a path with "." in it, the start directory
// is the one the run resolves: the folders below it relative to it, and in
// full as on disk.
TEST_F(Preview, AStartDirectoryThroughALinkListsItsFoldersRelativeToIt) {
  ASSERT_TRUE(WaitComplete());
  const std::string link = window.tmp / "verweis";
  std::filesystem::create_directory_symlink(tree, link);
  Edit(window.dialog, Dlg::kDirectory).setText(QString::fromStdString(link + "/."));
  EXPECT_FALSE(preview->IsUpToDate());
  ASSERT_TRUE(WaitComplete());
  const std::vector<Shown> rows = Rows();
  EXPECT_EQ(std::set<Shown>(rows.begin(), rows.end()),
            (std::set<Shown>{{"", "a b.txt", "a_b.txt", "Name schon vergeben: a_b.txt"},
                             {"", "x y/", "x_y/", ""},
                             {"x y/", "f g", "f_g", ""}}));
  const PreviewModel& model = preview->Model();
  for (int row = 0; row < model.rowCount(); ++row) {
    EXPECT_EQ(model.index(row, PreviewModel::kFolder).data(Qt::ToolTipRole).toString().toStdString(),
              tree + "/" + std::get<0>(rows[row]));
  }
}

TEST_F(Preview, FilterAndOnlyConflictsNarrowTheRows) {
  ASSERT_TRUE(WaitComplete());
  // Whatever the letter case.
  QTest::keyClicks(&preview->Filter(), "F_G");
  EXPECT_EQ(Rows(), (std::vector<Shown>{{"x y/", "f g", "f_g", ""}}));
  EXPECT_EQ(preview->Counts().text(), "Änderungen: 1 von 3, Konflikte: 0 von 1");
  preview->Filter().clear();
  preview->ConflictsOnly().setChecked(true);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(std::get<1>(Rows()[0]), "a b.txt");
  EXPECT_EQ(preview->Counts().text(), "Änderungen: 1 von 3, Konflikte: 1 von 1");
  QTest::keyClicks(&preview->Filter(), "x y");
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
  for (const Shown& row : Rows()) renamed.insert(std::get<2>(row));
  EXPECT_EQ(renamed, (std::set<std::string>{"a_b.TXT", "x_y/", "f_g"}));
  EXPECT_EQ(preview->Counts().text(), "Änderungen: 4 von 4, Konflikte: 1 von 1");

  qobject_cast<QCheckBox*>(window.dialog.GetDlgItem(Dlg::kChangeDirs))->setChecked(false);
  ASSERT_TRUE(WaitComplete());
  renamed.clear();
  for (const Shown& row : Rows()) renamed.insert(std::get<2>(row));
  EXPECT_EQ(renamed, (std::set<std::string>{"a_b.TXT", "f_g"}));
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
  EXPECT_EQ(Rows(), (std::vector<Shown>{{"", "a b.txt", "a_b.txt", "Name schon vergeben: a_b.txt"}}));
}

TEST_F(Preview, ARunStartedInTheMainWindowMakesItComputeTheNewTreeAfterwards) {
  ASSERT_TRUE(WaitComplete());
  QTest::mouseClick(&Button(window.dialog, Dlg::kStart), Qt::LeftButton);
  EXPECT_EQ(ListTree(tree), (std::set<std::string>{"a b.txt", "a_b.txt", "x_y/", "x_y/f_g"}));
  EXPECT_FALSE(preview->IsUpToDate());
  EXPECT_FALSE(preview->RenameButton().isEnabled());
  ASSERT_TRUE(WaitComplete());
  EXPECT_EQ(Rows(), (std::vector<Shown>{{"", "a b.txt", "a_b.txt", "Name schon vergeben: a_b.txt"}}));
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
  for (const Shown& row : Rows()) byOld[std::get<1>(row)] = row;
  EXPECT_EQ(byOld["was?.txt"], (Shown{"", "was?.txt", "was_.txt", ""}));
  EXPECT_EQ(std::get<3>(byOld["a b.txt"]), "Name schon vergeben: a_b.txt");
  // One of the pair is reported, naming the other.
  const bool upperFirst = byOld.contains("Bericht.pdf");
  const std::string first = upperFirst ? "Bericht.pdf" : "bericht.pdf";
  const std::string other = upperFirst ? "bericht.pdf" : "Bericht.pdf";
  EXPECT_EQ(byOld[first], (Shown{"", first, other, "Name schon vergeben: " + other}));
  EXPECT_FALSE(byOld.contains(other));
  EXPECT_EQ(preview->Counts().text(), "Änderungen: 5 von 5, Konflikte: 2 von 2");

  Button(window.dialog, Dlg::kNumberConflicts).click();
  EXPECT_FALSE(preview->IsUpToDate());
  ASSERT_TRUE(WaitComplete());
  byOld.clear();
  for (const Shown& row : Rows()) byOld[std::get<1>(row)] = row;
  EXPECT_EQ(byOld["a b.txt"], (Shown{"", "a b.txt", "a_b (2).txt", ""}));
  EXPECT_EQ(byOld[first], (Shown{"", first, first.substr(0, 7) + " (2).pdf", ""}));
  EXPECT_EQ(preview->Counts().text(), "Änderungen: 5 von 5, Konflikte: 0 von 0");
}

TEST_F(Preview, EveryRowNamesWhatIsOnDiskNowBelowRenamedFoldersToo) {
  WriteFile(tree + "/x y/s t/u v/w x");
  WriteFile(tree + "/x y/s t/y z");
  WriteFile(tree + "/k l/m n");
  preview->Recompute();
  ASSERT_TRUE(WaitComplete());
  const PreviewRows& rows = preview->Model().Rows();
  ASSERT_EQ(rows.size(), 9u);
  for (std::size_t entry = 0; entry < rows.size(); ++entry) {
    const std::string path = tree + "/" + rows.Folder(entry) + std::string(rows.OldName(entry));
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    // The name the run will give is free or is the one conflict.
    const std::string renamed = tree + "/" + rows.Folder(entry) + rows.NewName(entry);
    EXPECT_EQ(std::filesystem::exists(renamed), rows.HasError(entry)) << renamed;
  }
}

TEST_F(Preview, TabLeavesTheListAndGoesThroughTheControlsWhichHaveNamesAndKeys) {
  ASSERT_TRUE(WaitComplete());
  QWidget* const order[] = {&preview->Filter(), &preview->ConflictsOnly(), &preview->View(), &preview->RenameButton(),
                            &preview->CloseButton()};
  preview->Filter().setFocus();
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), order[i]) << i;
  }
  for (std::size_t i = std::size(order) - 1; i-- > 0;) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), order[i]) << i;
  }
  // The filter's clear button is named for screen readers.
  QToolButton* clear = preview->Filter().findChild<QToolButton*>();
  ASSERT_NE(clear, nullptr);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(clear);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Filter leeren");
  // Alt+S closes.
  EXPECT_EQ(preview->CloseButton().text(), "&Schließen");
  preview->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(preview));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);
  // The button shows itself pressed for a moment first.
  EXPECT_TRUE(QTest::qWaitFor([this] { return !preview->isVisible(); }, 2000));
}

TEST_F(Preview, TheColumnsShareTheWidthAndFollowTheWindow) {
  ASSERT_TRUE(WaitComplete());
  QTableView& view = preview->View();
  for (const int width : {820, 1880, 600}) {
    preview->resize(width, 480);
    QApplication::processEvents();
    int total = 0;
    for (int column = 0; column < PreviewModel::kColumnCount; ++column) {
      SCOPED_TRACE(std::to_string(width) + " " + std::to_string(column));
      // No column takes all that is left, none is squeezed.
      EXPECT_GE(view.columnWidth(column), view.viewport()->width() / 6);
      EXPECT_LE(view.columnWidth(column), view.viewport()->width() / 3);
      total += view.columnWidth(column);
    }
    EXPECT_EQ(total, view.viewport()->width()) << width;
  }
  // A column dragged wider stays so when the window grows.
  QHeaderView& header = *view.horizontalHeader();
  header.resizeSection(PreviewModel::kFolder, view.viewport()->width() / 2);
  const double share = double(view.columnWidth(PreviewModel::kFolder)) / view.viewport()->width();
  preview->resize(1200, 480);
  QApplication::processEvents();
  EXPECT_NEAR(double(view.columnWidth(PreviewModel::kFolder)) / view.viewport()->width(), share, 0.01);
}

TEST_F(Preview, PredictsWhatTheRunMeetsWithItsProtocolInTheTreeAsTheCommandLineTestRunDoes) {
  ASSERT_TRUE(WaitComplete());
  const std::string inner = window.tmp / "innen";
  WriteFile(inner + "/p q/log x", "");
  WriteFile(inner + "/r s", "r");
  const std::string profile = window.tmp / "cli.ini";
  WriteFile(profile, "");
  const struct {
    const char* what;
    std::string log;
    std::set<int> causes;  // that must be among the rows
  } cases[] = {
      // Its folder keeps its name; a rename onto its name finds it taken.
      {"to be created", inner + "/p q/log_x", {11, 5}},
      // It keeps its name, and its folder too.
      {"there already", inner + "/p q/log x", {11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Edit(window.dialog, Dlg::kDirectory).setText(QString::fromStdString(inner));
    window.dialog.findChild<LogFileEdit*>()->setText(QString::fromStdString(c.log));
    ASSERT_TRUE(WaitComplete());
    // Old path, new path and cause, below the start directory.
    using Change = std::tuple<std::string, std::string, int>;
    std::set<Change> shown;
    std::set<int> causes;
    const PreviewRows& rows = preview->Model().Rows();
    for (std::size_t row = 0; row < rows.size(); ++row) {
      const std::optional<PreviewRows::Failure> failure = rows.FailureOf(row);
      shown.emplace(rows.OldPath(row), rows.NewPath(row), failure ? failure->cause : 0);
      if (failure) causes.insert(failure->cause);
    }
    for (const int cause : c.causes) EXPECT_TRUE(causes.contains(cause)) << cause;

    std::ostringstream out, err;
    EXPECT_EQ(ExecuteCommandLine(ParseCommandLine({"--run", "--test-run", "--no-profile-table", "--rule", " =_",
                                                   "--profile", profile, "--log", c.log, inner}),
                                 out, err, false),
              1)
        << err.str();
    ProtocolDocument protocol;
    ASSERT_EQ(protocol.Load(c.log), ProtocolStatus::kTestRun);
    std::set<Change> logged;
    const std::string start = inner + "/";
    for (const ProtocolEntry& entry : protocol.entries()) {
      logged.emplace(entry.oldPath.substr(start.size()), entry.newPath.substr(start.size()),
                     entry.failed ? entry.errorCause : 0);
    }
    EXPECT_EQ(shown, logged);
    if (std::string(c.what) == "to be created") std::filesystem::remove(c.log);
  }
}

// A protocol in the tree that holds renames made is kept as NAME.1 by the
// next run, after its scan, an older one moving up to NAME.2: the name the
// run makes there is taken, and the kept protocols, named as the scan found
// them, are not renamed. What the preview shows, the run does.
TEST_F(Preview, TheProtocolsTheRunKeepsInTheTreeAreNamesTakenAndAreNotRenamed) {
  const std::string inTree = tree + "/log";
  window.dialog.findChild<LogFileEdit*>()->setText(QString::fromStdString(inTree));
  ASSERT_TRUE(WaitComplete());
  QTest::mouseClick(&preview->RenameButton(), Qt::LeftButton);
  const std::string first = ReadFile(inTree);
  ASSERT_NE(first.find("Neu: " + tree + "/x_y/f_g"), std::string::npos);

  using Change = std::tuple<std::string, std::string, int>;  // old path, new path, cause
  // Renames what the preview shows, as the protocol then tells.
  const auto renameAsShown = [&](const RuleRow& rule, const Change& expected) {
    window.dialog.RuleList().AddRow(rule);
    ASSERT_TRUE(WaitComplete());
    std::set<Change> shown;
    const PreviewRows& rows = preview->Model().Rows();
    for (std::size_t row = 0; row < rows.size(); ++row) {
      const std::optional<PreviewRows::Failure> failure = rows.FailureOf(row);
      shown.emplace(rows.OldPath(row), rows.NewPath(row), failure ? failure->cause : 0);
    }
    EXPECT_TRUE(shown.contains(expected));
    const std::string before = ReadFile(inTree);
    // Not taken for the second click of a double click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(&preview->RenameButton(), Qt::LeftButton);
    ProtocolDocument protocol;
    ASSERT_EQ(protocol.Load(inTree), ProtocolStatus::kOk);
    std::set<Change> logged;
    for (const ProtocolEntry& entry : protocol.entries()) {
      logged.emplace(entry.oldPath.substr(tree.size() + 1), entry.newPath.substr(tree.size() + 1),
                     entry.failed ? entry.errorCause : 0);
    }
    EXPECT_EQ(shown, logged);
    EXPECT_EQ(ReadFile(inTree + ".1"), before);
    window.dialog.Rules().RemoveRow(window.dialog.Rules().RowCount() - 1);
  };
  WriteFile(tree + "/logq1", "mine");
  WriteFile(tree + "/mq");
  renameAsShown(Row("Ja", "Nein", "q", "."), {"logq1", "log.1", 5});
  EXPECT_EQ(ReadFile(tree + "/logq1"), "mine");
  renameAsShown(Row("Ja", "Nein", ".", "-"), {"log.1", "log-1", 11});
  EXPECT_EQ(ReadFile(inTree + ".2"), first);
}

TEST_F(Preview, AfterARunFromHereRenameWaitsForAChangeOrF5) {
  ASSERT_TRUE(WaitComplete());
  QTest::mouseClick(&preview->RenameButton(), Qt::LeftButton);
  ASSERT_EQ(ListTree(tree), (std::set<std::string>{"a b.txt", "a_b.txt", "x_y/", "x_y/f_g"}));
  // The tree as the run left it, with the conflict that is left: a second
  // press would only rewrite the protocol.
  ASSERT_TRUE(WaitComplete());
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_FALSE(preview->RenameButton().isEnabled());
  QTest::keyClick(&preview->View(), Qt::Key_F5);
  ASSERT_TRUE(WaitComplete());
  EXPECT_TRUE(preview->RenameButton().isEnabled());

  QTest::mouseClick(&preview->RenameButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitComplete());
  EXPECT_FALSE(preview->RenameButton().isEnabled());
  // An option changed, and back: the user asked for it anew.
  QAbstractButton& lower = Button(window.dialog, Dlg::kLowerCase);
  lower.click();
  lower.click();
  ASSERT_TRUE(WaitComplete());
  EXPECT_TRUE(preview->RenameButton().isEnabled());
}

// "Start" refuses a protocol that is the profile, which the engine would
// write over: the preview says so in the same words, and "Umbenennen"
// waits.
TEST_F(Preview, SaysSoWhenTheProtocolIsTheProfile) {
  ASSERT_TRUE(WaitComplete());
  const std::string profile = window.tmp / "tallwick.ini";
  const std::string before = ReadFile(profile);
  window.dialog.findChild<LogFileEdit*>()->setText(QString::fromStdString(profile));
  ASSERT_TRUE(WaitComplete());
  EXPECT_EQ(preview->Model().rowCount(), 0);
  EXPECT_FALSE(preview->RenameButton().isEnabled());
  QTest::mouseClick(&Button(window.dialog, Dlg::kStart), Qt::LeftButton);
  ASSERT_EQ(window.services.messages.size(), 1u);
  EXPECT_EQ(preview->Statistics().text(), window.services.messages[0]);
  EXPECT_TRUE(ListTree(tree).contains("a b.txt"));
}

TEST_F(Preview, SaysSoWhenTestRunIsTicked) {
  ASSERT_TRUE(WaitComplete());
  EXPECT_FALSE(preview->TestRunNote().isVisible());
  Button(window.dialog, Dlg::kTestRun).click();
  ASSERT_TRUE(WaitComplete());
  EXPECT_TRUE(preview->TestRunNote().isVisible());
  EXPECT_TRUE(preview->TestRunNote().text().contains("Umbenennen")) << preview->TestRunNote().text().toStdString();
  Button(window.dialog, Dlg::kTestRun).click();
  ASSERT_TRUE(WaitComplete());
  EXPECT_FALSE(preview->TestRunNote().isVisible());
}

}  // namespace
}  // namespace tallwick
