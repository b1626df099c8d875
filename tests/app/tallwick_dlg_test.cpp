// The main window, built for real offscreen, with message boxes answered by
// a fake.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/termination_signals.h"
#include "res/strings.h"
#include "settings/settings.h"
#include "support/fake_dialog_services.h"
#include "support/main_window.h"
#include "support/qt_app.h"
#include "support/rows.h"
#include "support/temp_dir.h"

namespace tallwick {
namespace {

using namespace testing;

// Every control that feeds a run; all of them are disabled while it lasts.
const std::vector<int> kRunInputs{Dlg::kStart,    Dlg::kDirectory, Dlg::kBrowseDirectory, Dlg::kSubDirs,
                                  Dlg::kLowerCase, Dlg::kTestRun,  Dlg::kChangeDirs,      Dlg::kChangeFiles,
                                  Dlg::kLogFile,  Dlg::kBrowseLogFile, Dlg::kNew,          Dlg::kChange,
                                  Dlg::kDelete,   Dlg::kStandard};

class MainWindow : public ::testing::Test {
 protected:
  std::unique_ptr<Dlg> Open() {
    auto dialog = std::make_unique<Dlg>(profile, services);
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    return dialog;
  }

  static void Type(Dlg& dialog, int id, const std::string& text) {
    QLineEdit& edit = Edit(dialog, id);
    edit.clear();
    QTest::keyClicks(&edit, QString::fromStdString(text));
  }
  static void WaitUntilHidden(Dlg& dialog) {
    QElapsedTimer timer;
    timer.start();
    while (dialog.isVisible() && timer.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  }

  QApplication& app = testing::TestApplication();
  TempDir tmp;
  FakeDialogServices services;
  std::string profile = tmp / "tallwick.ini";
};

TEST_F(MainWindow, StartsWithoutProfileShowingTheHelpAndEmptyResults) {
  auto dialog = Open();
  const std::map<int, bool> expected{{Dlg::kSubDirs, true},     {Dlg::kChangeDirs, true}, {Dlg::kChangeFiles, true},
                                     {Dlg::kLowerCase, false}, {Dlg::kTestRun, false}};
  for (const auto& [id, checked] : expected) EXPECT_EQ(Button(*dialog, id).isChecked(), checked) << id;
  EXPECT_EQ(dialog->Rules().RowCount(), 0);
  EXPECT_TRUE(Text(*dialog, Dlg::kTitle).startsWith("Umbenennen von Dateinamen und / oder Verzeichnisnamen\n\n"));
  EXPECT_TRUE(Text(*dialog, Dlg::kTitle).endsWith("wird diese im Texteditor angezeigt.\n"));
  for (const int id : {Dlg::kStatistics, Dlg::kResult, Dlg::kChanges}) EXPECT_EQ(Text(*dialog, id), "") << id;
  EXPECT_EQ(Edit(*dialog, Dlg::kDirectory).text(), "");
  EXPECT_EQ(TableButtons(*dialog), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(QApplication::focusWidget(), dialog->GetDlgItem(Dlg::kDirectory));

  const QWidget& title = *dialog->GetDlgItem(Dlg::kTitle);
  EXPECT_EQ(title.palette().color(QPalette::Window), QColor(20, 20, 200));
  EXPECT_EQ(title.palette().color(QPalette::WindowText), QColor(250, 250, 250));
  EXPECT_TRUE(title.font().bold());
  EXPECT_TRUE(dialog->GetDlgItem(Dlg::kChanges)->font().bold());
  EXPECT_EQ(TextColour(*dialog, Dlg::kTestRun), QColor(192, 0, 0));
  EXPECT_EQ(TextColour(*dialog, Dlg::kResult), QColor(0, 128, 0));
  EXPECT_EQ(dialog->windowTitle(), "   Tallwick");
  EXPECT_FALSE(dialog->windowIcon().isNull());
  EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
}

TEST_F(MainWindow, EveryWayOutSavesTheSettingsAndTheNextStartReadsThem) {
  const std::vector<std::pair<const char*, void (*)(Dlg&)>> waysOut{
      {"Esc", [](Dlg&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
      {"Abbrechen", [](Dlg& d) { Button(d, Dlg::kCancel).click(); }},
      {"close box", [](Dlg& d) { d.close(); }},
  };
  int round = 0;
  for (const auto& [name, close] : waysOut) {
    SCOPED_TRACE(name);
    const std::string directory = tmp / ("dir" + std::to_string(round));
    {
      auto dialog = Open();
      Type(*dialog, Dlg::kDirectory, directory);
      Button(*dialog, Dlg::kLowerCase).click();
      dialog->RuleList().AddRow(Row("Ja", "Nein", "ä" + std::to_string(round), "ae"));
      close(*dialog);
      EXPECT_FALSE(dialog->isVisible());
    }
    auto again = Open();
    EXPECT_EQ(Edit(*again, Dlg::kDirectory).text().toStdString(), directory);
    EXPECT_EQ(Button(*again, Dlg::kLowerCase).isChecked(), round % 2 == 0);
    ASSERT_EQ(again->Rules().RowCount(), round + 1);
    EXPECT_EQ(again->Rules().Cell(round, kCellOld), "ä" + std::to_string(round));
    again->hide();
    ++round;
  }
}

TEST_F(MainWindow, EnterDoesNothing) {
  auto dialog = Open();
  dialog->RuleList().AddRow(Row("Ja", "Nein", "a", "b"));
  for (const int id : {Dlg::kDirectory, Dlg::kRuleList, Dlg::kStart, Dlg::kSubDirs}) {
    dialog->GetDlgItem(id)->setFocus();
    QTest::keyClick(dialog->GetDlgItem(id), Qt::Key_Return);
    QTest::keyClick(dialog->GetDlgItem(id), Qt::Key_Enter);
    EXPECT_TRUE(dialog->isVisible()) << id;
  }
  // "Start" with an empty directory would have said so.
  EXPECT_TRUE(services.messages.empty());
  EXPECT_EQ(services.execCount, 0);
}

TEST_F(MainWindow, NamesKeepTheirBytesUnlessTheUserEditsThem) {
  Options stored;
  stored.directory = tmp / "dir\xff";
  stored.logFile = tmp / "log\xfe.txt";
  const std::vector<RuleRow> noRows;
  ASSERT_TRUE(SaveSettings(profile, stored, VectorRuleRows(noRows)));
  {
    auto dialog = Open();
    dialog->close();
  }
  EXPECT_EQ(LoadSettings(profile).directory, stored.directory);
  EXPECT_EQ(LoadSettings(profile).logFile, stored.logFile);
  {
    auto dialog = Open();
    Edit(*dialog, Dlg::kLogFile).setFocus();
    QTest::keyClick(&Edit(*dialog, Dlg::kLogFile), Qt::Key_End);
    QTest::keyClick(&Edit(*dialog, Dlg::kLogFile), Qt::Key_X);
    dialog->close();
  }
  EXPECT_EQ(LoadSettings(profile).directory, stored.directory);
  // The edited field is taken as the text it shows.
  EXPECT_EQ(LoadSettings(profile).logFile, tmp / "log\xef\xbf\xbd.txtx");
}

TEST_F(MainWindow, StartRunsWithTheControlsDisabledAndShowsTheResult) {
  WriteFile(tmp / "tree/Ärger dir/a b.txt");
  WriteFile(tmp / "tree/c d.txt");
  WriteFile(tmp / "tree/keep.txt");
  auto dialog = Open();
  dialog->RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
  dialog->RuleList().AddRow(Row("Ja", "Ja", "Ä", "Ae"));
  Type(*dialog, Dlg::kDirectory, tmp / "tree");
  Type(*dialog, Dlg::kLogFile, tmp / "protokoll.txt");

  int pumps = 0;
  std::set<int> enabledDuringRun;
  QObject::connect(dialog.get(), &Dlg::RunPumped, [&] {
    ++pumps;
    for (const int id : kRunInputs) {
      if (dialog->GetDlgItem(id)->isEnabled()) enabledDuringRun.insert(id);
    }
    EXPECT_TRUE(dialog->IsRunning());
    EXPECT_TRUE(dialog->GetDlgItem(Dlg::kRuleList)->isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  });
  Button(*dialog, Dlg::kStart).click();

  EXPECT_GT(pumps, 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(enabledDuringRun.empty()) << *enabledDuringRun.begin();
  EXPECT_FALSE(dialog->IsRunning());
  for (const int id : kRunInputs) {
    EXPECT_EQ(dialog->GetDlgItem(id)->isEnabled(), id != Dlg::kChange && id != Dlg::kDelete) << id;
  }
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"Aerger_dir/", "Aerger_dir/a_b.txt", "c_d.txt", "keep.txt"}));
  EXPECT_EQ(Text(*dialog, Dlg::kStatistics), "Verzeichnisse: 2, Dateien: 3");
  EXPECT_EQ(Text(*dialog, Dlg::kResult), "Fertig ohne Fehler");
  EXPECT_EQ(TextColour(*dialog, Dlg::kResult), QColor(0, 128, 0));
  EXPECT_EQ(Text(*dialog, Dlg::kChanges), "Geändert: Verzeichnisnamen: 1,  Dateinamen: 2");
  const auto& progress = *qobject_cast<QProgressBar*>(dialog->GetDlgItem(Dlg::kProgress));
  EXPECT_EQ(progress.maximum(), 2);
  EXPECT_EQ(progress.value(), 2);
  EXPECT_NE(ReadFile(tmp / "protokoll.txt").find("a_b.txt"), std::string::npos);
  // The settings were saved when the run started.
  EXPECT_EQ(LoadSettings(profile).directory, tmp / "tree");
  EXPECT_TRUE(services.messages.empty());

  // An existing target: the rename fails, is counted, and the text turns red.
  WriteFile(tmp / "tree/e f.txt", "mine");
  WriteFile(tmp / "tree/e_f.txt", "theirs");
  Button(*dialog, Dlg::kStart).click();
  EXPECT_EQ(Text(*dialog, Dlg::kResult), "Fertig mit Fehler (Anzahl=1)");
  EXPECT_EQ(TextColour(*dialog, Dlg::kResult), QColor(200, 0, 0));
  EXPECT_EQ(dialog->ErrorCount(), 1);
  EXPECT_EQ(ReadFile(tmp / "tree/e_f.txt"), "theirs");
  EXPECT_EQ(ReadFile(tmp / "tree/e f.txt"), "mine");
  dialog->hide();
}

TEST_F(MainWindow, RefusalsAreShownAndLeaveStartUsable) {
  struct Case {
    std::string directory;
    bool changeDirs, changeFiles;
    std::string logFile;
    QString message;  // the whole text, or its start
  };
  WriteFile(tmp / "tree/a b");
  const std::vector<Case> cases{
      {"", true, true, "", Str(ids::kDirectoryEmpty)},
      {"", false, false, "", Str(ids::kDirectoryEmpty)},
      {tmp / "tree", false, false, "", Str(ids::kNothingToChange)},
      {tmp / "missing", true, true, "", QString::fromStdString("Das Verzeichnis " + tmp / "missing" + " kann nicht")},
      {tmp / "tree", true, true, tmp / "no/log", QString::fromStdString("Die Protokolldatei " + tmp / "no/log")},
  };
  auto dialog = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    services.messages.clear();
    dialog->m_strDirectory = c.directory;
    dialog->m_bChangeDirs = c.changeDirs;
    dialog->m_bChangeFiles = c.changeFiles;
    dialog->m_strLogFile = c.logFile;
    dialog->UpdateData(false);
    Button(*dialog, Dlg::kStart).click();
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_TRUE(services.messages[0].startsWith(c.message)) << services.messages[0].toStdString();
    EXPECT_TRUE(dialog->GetDlgItem(Dlg::kStart)->isEnabled());
    EXPECT_FALSE(dialog->IsRunning());
  }
  dialog->hide();
}

TEST_F(MainWindow, EntriesTheProtocolCouldNotTakeAreShownAndGoToStandardError) {
  for (const char* file : {"tree/a b", "tree/c d", "tree/e f"}) WriteFile(tmp / file);
  auto dialog = Open();
  dialog->RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
  dialog->m_strDirectory = tmp / "tree";
  dialog->m_strLogFile = tmp / "log";
  dialog->UpdateData(false);
  // Room for the protocol's header only; the renames are made, their
  // entries cannot be written.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 150;
  setrlimit(RLIMIT_FSIZE, &small);
  // Standard error into a pipe, which the file size limit does not touch.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int savedErr = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  close(fds[1]);
  Button(*dialog, Dlg::kStart).click();
  dup2(savedErr, STDERR_FILENO);
  close(savedErr);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::string err(65536, '\0');
  const ssize_t got = read(fds[0], err.data(), err.size());
  close(fds[0]);
  err.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"a_b", "c_d", "e_f"}));
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_TRUE(services.messages[0].contains("(Anzahl=3):\nSie wurden auf der Standardfehlerausgabe ausgegeben."))
      << services.messages[0].toStdString();
  for (const char* name : {"a b", "c d", "e f"}) EXPECT_NE(err.find(tmp / "tree/" + name), std::string::npos) << err;
  EXPECT_TRUE(dialog->GetDlgItem(Dlg::kStart)->isEnabled());
  dialog->hide();
}

TEST_F(MainWindow, TableButtonsFollowTheSelectionByMouseAndKeyboard) {
  auto dialog = Open();
  CNeuListCtrl& list = dialog->RuleList();
  for (const char* old : {"a", "b", "c"}) list.AddRow(Row("Ja", "Nein", old, "x"));

  const std::vector<std::pair<std::vector<int>, std::vector<bool>>> bySelection{
      {{}, {true, false, false}}, {{1}, {true, true, true}}, {{0, 2}, {true, false, true}}};
  for (const auto& [rows, buttons] : bySelection) {
    list.ClearSelection();
    for (const int row : rows) list.SelectRow(row);
    EXPECT_EQ(TableButtons(*dialog), buttons) << rows.size();
  }

  list.ClearSelection();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(1, 0)).center());
  EXPECT_EQ(list.SelectedRows(), std::vector<int>{1});
  EXPECT_EQ(TableButtons(*dialog), (std::vector<bool>{true, true, true}));

  QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(list.SelectedRows(), (std::vector<int>{1, 2}));
  EXPECT_EQ(TableButtons(*dialog), (std::vector<bool>{true, false, true}));
  dialog->hide();
}

TEST_F(MainWindow, TabVisitsTheControlsInTheTemplateOrder) {
  auto dialog = Open();
  dialog->RuleList().AddRow(Row("Ja", "Nein", "a", "b"));
  dialog->RuleList().SelectRow(0);
  const std::vector<int> order{Dlg::kDirectory,  Dlg::kBrowseDirectory, Dlg::kSubDirs, Dlg::kLowerCase,
                               Dlg::kTestRun,    Dlg::kChangeDirs,      Dlg::kChangeFiles, Dlg::kRuleList,
                               Dlg::kNew,        Dlg::kChange,          Dlg::kDelete,  Dlg::kStandard,
                               Dlg::kLogFile,    Dlg::kBrowseLogFile,   Dlg::kStart,   Dlg::kPreview, Dlg::kCancel,
                               Dlg::kDirectory};
  std::vector<int> visited;
  for (std::size_t i = 0; i < order.size(); ++i) {
    QWidget* focus = QApplication::focusWidget();
    int id = 0;
    for (const int candidate : order) {
      if (dialog->GetDlgItem(candidate) == focus) id = candidate;
    }
    visited.push_back(id);
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  EXPECT_EQ(visited, order);
  dialog->hide();
}

TEST_F(MainWindow, ClosingDuringARunEndsItFirstThenSaves) {
  WriteFile(tmp / "tree/a b/c d");
  const std::vector<std::pair<const char*, void (*)(Dlg&)>> requests{
      {"Abbrechen", [](Dlg& d) { Button(d, Dlg::kCancel).click(); }},
      {"SIGTERM", [](Dlg&) { raise(SIGTERM); }},
  };
  for (const auto& [name, request] : requests) {
    SCOPED_TRACE(name);
    const TerminationSignals terminations;
    auto dialog = Open();
    QObject::connect(&terminations, &TerminationSignals::Received, dialog.get(), &Dlg::RequestStop);
    dialog->RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
    Type(*dialog, Dlg::kDirectory, tmp / "tree");
    bool requested = false;
    QObject::connect(dialog.get(), &Dlg::RunPumped, [&] {
      if (!std::exchange(requested, true)) request(*dialog);
      EXPECT_TRUE(dialog->isVisible());
    });
    Button(*dialog, Dlg::kStart).click();
    WaitUntilHidden(*dialog);
    EXPECT_TRUE(requested);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(LoadSettings(profile).directory, tmp / "tree");
    std::rename((tmp / "tree/a_b/c_d").c_str(), (tmp / "tree/a_b/c d").c_str());
    std::rename((tmp / "tree/a_b").c_str(), (tmp / "tree/a b").c_str());
  }
}

TEST_F(MainWindow, TerminationSignalWhileIdleSavesAndCloses) {
  const TerminationSignals terminations;
  auto dialog = Open();
  QObject::connect(&terminations, &TerminationSignals::Received, dialog.get(), &Dlg::RequestStop);
  Type(*dialog, Dlg::kDirectory, "/typed/but/not/started");
  raise(SIGINT);
  WaitUntilHidden(*dialog);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(LoadSettings(profile).directory, "/typed/but/not/started");
}

}  // namespace
}  // namespace tallwick
