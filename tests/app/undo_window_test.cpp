// Undoing a run from the main window's menu, with the question answered by
// a fake.

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "common/text.h"
#include "engine/kept_protocols.h"
#include "support/main_window.h"
#include "support/rows.h"
#include "support/temp_dir.h"
#include "table/qt_text.h"

namespace tallwick {
namespace {

using namespace testing;

// Picks "Lauf rückgängig machen ..." in the window menu.
void Undo(Window& w) {
  QMenu* menu = w.dialog.findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  for (QAction* action : menu->actions()) {
    if (action->text() == Str(ids::kUndoMenuItem)) action->trigger();
  }
}

TEST(UndoFromTheWindow, AsksWithTheCountThenUndoesLikeStartAndCanUndoTheUndo) {
  Window w;
  WriteFile(w.tmp / "tree/Alt Neu/a b", "a");
  WriteFile(w.tmp / "tree/c d", "c");
  WriteFile(w.tmp / "tree/c_d", "taken");
  const std::set<std::string> original = ListTree(w.tmp / "tree");
  w.dialog.directory_ = w.tmp / "tree";
  w.dialog.changeDirs_ = w.dialog.changeFiles_ = w.dialog.subDirs_ = true;
  w.dialog.logFile_ = w.tmp / "run.log";
  w.dialog.UpdateData(false);
  w.dialog.RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
  QTest::mouseClick(w.dialog.GetDlgItem(Dlg::kStart), Qt::LeftButton);
  const std::set<std::string> renamed{"Alt_Neu/", "Alt_Neu/a_b", "c d", "c_d"};
  ASSERT_EQ(ListTree(w.tmp / "tree"), renamed);
  ASSERT_EQ(w.dialog.ErrorCount(), 1);

  // "Nein" (the default) leaves everything as it is.
  Undo(w);
  ASSERT_EQ(w.services.questions.size(), 1u);
  EXPECT_TRUE(w.services.questions[0].startsWith(
      QString::fromStdString("Sollen die Umbenennungen aus dem Protokoll (Anzahl=2) im Ordner " + w.tmp / "tree" +
                             " rückgängig gemacht werden ?")))
      << w.services.questions[0].toStdString();
  EXPECT_EQ(ListTree(w.tmp / "tree"), renamed);
  EXPECT_EQ(Text(w.dialog, Dlg::kResult), "Fertig mit Fehler (Anzahl=1)");

  w.services.yesNoAnswers = {true};
  Undo(w);
  EXPECT_EQ(ListTree(w.tmp / "tree"), original);
  EXPECT_EQ(ReadFile(w.tmp / "tree/c_d"), "taken");
  EXPECT_EQ(Text(w.dialog, Dlg::kStatistics), "Verzeichnisse: 1, Dateien: 1");
  EXPECT_EQ(Text(w.dialog, Dlg::kResult), "Fertig ohne Fehler");
  EXPECT_EQ(Text(w.dialog, Dlg::kChanges), "Geändert: Verzeichnisnamen: 1,  Dateinamen: 1");
  EXPECT_EQ(TextColour(w.dialog, Dlg::kResult), QColor(0, 128, 0));
  EXPECT_EQ(w.dialog.ErrorCount(), 0);
  EXPECT_TRUE(w.dialog.GetDlgItem(Dlg::kStart)->isEnabled());
  EXPECT_FALSE(w.dialog.IsRunning());
  EXPECT_TRUE(w.services.messages.empty());

  // The field now names the undo's protocol, which undoes the undo.
  w.services.yesNoAnswers = {true};
  Undo(w);
  EXPECT_EQ(ListTree(w.tmp / "tree"), renamed);
  EXPECT_EQ(w.services.questions.size(), 3u);

  // A protocol cut short is undone as far as it goes, after a question that
  // warns of it.
  const std::string log = ReadFile(w.tmp / "run.log");
  WriteFile(w.tmp / "run.log", log.substr(0, log.find("\r\nAnzahl der Verzeichnisse")));
  w.services.yesNoAnswers = {true};
  Undo(w);
  ASSERT_EQ(w.services.questions.size(), 4u);
  EXPECT_TRUE(w.services.questions[3].startsWith(Str(ids::kUndoAskCutShort))) << w.services.questions[3].toStdString();
  EXPECT_EQ(ListTree(w.tmp / "tree"), original);
}

// The undo item's list, read as it opens.
QMenu& UndoList(Window& w) {
  QMenu* menu = w.dialog.findChild<QMenu*>();
  for (QAction* action : menu->actions()) {
    if (action->text() == Str(ids::kUndoMenuItem) && action->menu() != nullptr) {
      emit action->menu()->aboutToShow();
      return *action->menu();
    }
  }
  ADD_FAILURE() << "no undo list";
  return *menu;
}

TEST(UndoFromTheWindow, TwoRunsLeaveTheFirstProtocolKeptAndTheListUndoesEitherNewestFirst) {
  Window w;
  WriteFile(w.tmp / "tree/a b", "a");
  WriteFile(w.tmp / "tree/c-d", "c");
  const std::set<std::string> original = ListTree(w.tmp / "tree");
  const std::string log = w.tmp / "run.log";
  w.dialog.directory_ = w.tmp / "tree";
  w.dialog.logFile_ = log;
  w.dialog.UpdateData(false);
  w.dialog.RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
  QTest::mouseClick(w.dialog.GetDlgItem(Dlg::kStart), Qt::LeftButton);
  const std::string first = ReadFile(log);
  // The second run, after the double-click interval, by another rule.
  w.dialog.RuleList().AddRow(Row("Ja", "Nein", "-", "_"));
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  QTest::mouseClick(w.dialog.GetDlgItem(Dlg::kStart), Qt::LeftButton);
  ASSERT_EQ(ListTree(w.tmp / "tree"), (std::set<std::string>{"a_b", "c_d"}));
  EXPECT_EQ(ReadFile(log + ".1"), first);

  // Newest first, each with its date and counts.
  QMenu& list = UndoList(w);
  ASSERT_EQ(list.actions().size(), 2);
  const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
  EXPECT_TRUE(list.actions()[0]->text().startsWith(today)) << list.actions()[0]->text().toStdString();
  EXPECT_TRUE(list.actions()[0]->text().endsWith(": Verzeichnisnamen 0, Dateinamen 1, Fehler 0  (run.log)"))
      << list.actions()[0]->text().toStdString();
  EXPECT_TRUE(list.actions()[1]->text().endsWith("(run.log.1)")) << list.actions()[1]->text().toStdString();

  // The first run picked while the second stands: a warning comes first.
  w.services.yesNoAnswers = {true};
  list.actions()[1]->trigger();
  ASSERT_EQ(w.services.questions.size(), 1u);
  EXPECT_TRUE(w.services.questions[0].startsWith(FromUtf8(FormatNumbers(LoadString(ids::kUndoAskOlder), {1}))))
      << w.services.questions[0].toStdString();
  EXPECT_EQ(ListTree(w.tmp / "tree"), (std::set<std::string>{"a b", "c_d"}));
  EXPECT_EQ(Text(w.dialog, Dlg::kResult), "Fertig ohne Fehler");
  // The undo's protocol is the newest now; the two runs' follow it.
  EXPECT_EQ(ReadFile(log + ".2"), first);
  QMenu& after = UndoList(w);
  ASSERT_EQ(after.actions().size(), 3);

  // The second run undone from its new place: everything is as it was.
  w.services.yesNoAnswers = {true};
  after.actions()[1]->trigger();
  ASSERT_EQ(w.services.questions.size(), 2u);
  EXPECT_TRUE(w.services.questions[1].startsWith(FromUtf8(FormatNumbers(LoadString(ids::kUndoAskOlder), {1}))));
  EXPECT_EQ(ListTree(w.tmp / "tree"), original);
  EXPECT_EQ(ProtocolsAt(log).size(), 4u);
  EXPECT_TRUE(w.services.messages.empty());
}

// With "Testlauf" ticked the undo only counts: its question must not
// promise renames back or a protocol, and nothing on disk changes.
TEST(UndoFromTheWindow, ATestRunAsksAsATestRunAndLeavesTreeAndProtocolAlone) {
  Window w;
  WriteFile(w.tmp / "tree/a b", "a");
  const std::string log = w.tmp / "run.log";
  w.dialog.directory_ = w.tmp / "tree";
  w.dialog.logFile_ = log;
  w.dialog.UpdateData(false);
  w.dialog.RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
  QTest::mouseClick(w.dialog.GetDlgItem(Dlg::kStart), Qt::LeftButton);
  const std::set<std::string> renamed{"a_b"};
  ASSERT_EQ(ListTree(w.tmp / "tree"), renamed);
  const std::string protocol = ReadFile(log);

  w.dialog.testRun_ = true;
  w.dialog.UpdateData(false);
  w.services.yesNoAnswers = {true};
  Undo(w);
  ASSERT_EQ(w.services.questions.size(), 1u);
  EXPECT_EQ(w.services.questions[0].toStdString(), FillIn(LoadString(ids::kUndoAskTestRun), w.tmp / "tree", {}, 1));
  EXPECT_EQ(ListTree(w.tmp / "tree"), renamed);
  EXPECT_EQ(ReadFile(log), protocol);
  EXPECT_EQ(ProtocolsAt(log).size(), 1u);
  EXPECT_EQ(Text(w.dialog, Dlg::kChanges), "Geändert: Verzeichnisnamen: 0,  Dateinamen: 1");
}

TEST(UndoFromTheWindow, SaysWhyWhenTheProtocolCannotBeUndone) {
  Window w;
  WriteFile(w.tmp / "notes.txt", "Einkaufsliste\r\n");
  WriteFile(w.tmp / "relative.log",
            "Anzahl der getesteten Verzeichnisse = 1\r\nAnzahl der getesteten Dateien = 1\r\n\r\n\r\n"
            "Alt: tree/a b\r\nNeu: tree/a_b\r\n\r\n");
  WriteFile(w.tmp / "empty.log",
            "Anzahl der getesteten Verzeichnisse = 0\r\nAnzahl der getesteten Dateien = 0\r\n\r\n\r\n"
            "\r\nAnzahl der Verzeichnisse die umbenannt wurden: 0\r\nAnzahl der Dateien die umbenannt wurden: 0\r\n"
            "\r\nAnzahl Fehler: 0\r\n");
  const struct {
    std::string logFile;
    QString message;
  } cases[] = {
      {"", Str(ids::kUndoNoProtocolPath)},
      {w.tmp / "notes.txt", QString::fromStdString(w.tmp / "notes.txt") + " ist kein Protokoll eines Laufs"},
      {w.tmp / "missing.log", "Das Protokoll kann nicht gelesen werden"},
      {w.tmp / "relative.log",
       QString::fromStdString(w.tmp / "relative.log") + " ist kein Protokoll, wie Tallwick es schreibt: Zeile 5 "},
      {w.tmp / "empty.log", Str(ids::kUndoNothing)},
  };
  for (const auto& c : cases) {
    w.services.messages.clear();
    w.dialog.logFile_ = c.logFile;
    w.dialog.UpdateData(false);
    Undo(w);
    ASSERT_EQ(w.services.messages.size(), 1u) << c.logFile;
    EXPECT_TRUE(w.services.messages[0].startsWith(c.message)) << w.services.messages[0].toStdString();
    EXPECT_TRUE(w.services.questions.empty());
    EXPECT_TRUE(w.dialog.GetDlgItem(Dlg::kStart)->isEnabled());
  }
  EXPECT_EQ(ReadFile(w.tmp / "notes.txt"), "Einkaufsliste\r\n");
}

// An undo stopped part way ("Abbrechen", Esc, the close box) leaves the
// protocol it undoes in place, so that the rest can still be undone; the
// renames back it did make must still be on record somewhere: in a
// protocol beside it or, as when a protocol fails, on standard error.
TEST(UndoFromTheWindow, AnUndoStoppedPartWayKeepsARecordOfEveryNameItRestored) {
  Window w;
  constexpr int kFiles = 20000;
  std::filesystem::create_directories(w.tmp / "tree");
  for (int i = 0; i < kFiles; ++i) std::ofstream(w.tmp / ("tree/f " + std::to_string(i)));
  w.dialog.directory_ = w.tmp / "tree";
  w.dialog.logFile_ = w.tmp / "run.log";
  w.dialog.UpdateData(false);
  w.dialog.RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
  QTest::mouseClick(w.dialog.GetDlgItem(Dlg::kStart), Qt::LeftButton);
  ASSERT_EQ(Text(w.dialog, Dlg::kChanges), "Geändert: Verzeichnisnamen: 0,  Dateinamen: 20000");

  // "Abbrechen" once the undo has renamed something back: the newest
  // rename of the run, undone first, is back under its old name.
  const std::string log = ReadFile(w.tmp / "run.log");
  const std::size_t lastOld = log.rfind("Alt: ");
  ASSERT_NE(lastOld, std::string::npos);
  const std::string undoneFirst = log.substr(lastOld + 5, log.find("\r\n", lastOld) - lastOld - 5);
  ASSERT_FALSE(std::filesystem::exists(undoneFirst)) << undoneFirst;
  bool stopped = false;
  QObject::connect(&w.dialog, &Dlg::RunPumped, [&] {
    if (!stopped && std::filesystem::exists(undoneFirst)) {
      stopped = true;
      Button(w.dialog, Dlg::kCancel).click();
    }
  });
  std::ostringstream standardError;
  std::streambuf* const saved = std::cerr.rdbuf(standardError.rdbuf());
  w.services.yesNoAnswers = {true};
  Undo(w);
  std::cerr.rdbuf(saved);
  ASSERT_TRUE(stopped);

  int restored = 0;
  for (const std::string& name : ListTree(w.tmp / "tree")) restored += name.starts_with("f ") ? 1 : 0;
  // The stop came in the middle of the undo.
  ASSERT_GT(restored, 0);
  ASSERT_LT(restored, kFiles);

  // An entry of the undo names an original name as its new one.
  auto undoEntries = [&](const std::string& text) {
    int count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      count += line.starts_with("Neu: ") && line.find("/tree/f ") != std::string::npos ? 1 : 0;
    }
    return count;
  };
  int recorded = undoEntries(standardError.str());
  for (const auto& entry : std::filesystem::directory_iterator(w.tmp / ".")) {
    if (entry.is_regular_file() && entry.path().filename().string().find("run.log") != std::string::npos) {
      recorded += undoEntries(ReadFile(entry.path().string()));
    }
  }
  EXPECT_EQ(recorded, restored) << "names restored by the stopped undo without an entry anywhere";
}

}  // namespace
}  // namespace tallwick
