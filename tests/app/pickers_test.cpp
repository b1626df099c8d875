// The pickers, the protocol viewer and the window menu of the main window,
// with every desktop dialog answered by a fake.

#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/about_box.h"
#include "app/log_file_edit.h"
#include "app/pickers.h"
#include "res/strings.h"
#include "support/fake_dialog_services.h"
#include "support/main_window.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace tallwick {
namespace {

using namespace testing;

QString Shown(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

// Types into a field as the user would, replacing what it held.
void Type(QLineEdit& edit, const QString& text) {
  edit.selectAll();
  edit.del();
  QTest::keyClicks(&edit, text);
}

TEST(StartProgram, PassesTheExactNameMadeAbsolute) {
  const std::string cwd = std::filesystem::current_path().native();
  struct Case {
    std::string text;
    std::string opened;
  };
  const Case cases[] = {
      {"/tmp/protokoll.txt", "/tmp/protokoll.txt"},
      {"/tmp/mit blank \"und\" 'quotes'.txt", "/tmp/mit blank \"und\" 'quotes'.txt"},
      {"-rf", cwd + "/-rf"},
      {"a b; touch pwned", cwd + "/a b; touch pwned"},
      {"unter/\xff.txt", cwd + "/unter/\xff.txt"},
  };
  for (const Case& c : cases) {
    FakeDialogServices services;
    StartProgram(services, c.text);
    EXPECT_EQ(services.opened, std::vector<std::string>{c.opened});
  }
  FakeDialogServices services;
  StartProgram(services, "");
  EXPECT_TRUE(services.opened.empty());
}

TEST(ProtocolEdit, DoubleClickOpensTheShownTextAndSelectsTheWord) {
  testing::TestApplication();
  FakeDialogServices services;
  services.openSucceeds = false;  // a failed start is not reported
  LogFileEdit edit(services);
  edit.resize(400, 30);
  edit.setText(QStringLiteral("/tmp/alt neu.txt"));
  edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  edit.setCursorPosition(11);  // inside "neu"
  const QPoint inNeu = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
  edit.setCursorPosition(0);
  QTest::mouseDClick(&edit, Qt::LeftButton, Qt::NoModifier, inNeu);
  EXPECT_EQ(services.opened, std::vector<std::string>{"/tmp/alt neu.txt"});
  EXPECT_EQ(edit.selectedText(), QStringLiteral("neu"));
  EXPECT_TRUE(services.messages.empty());

  edit.clear();
  QTest::mouseDClick(&edit, Qt::LeftButton, Qt::NoModifier, inNeu);
  EXPECT_EQ(services.opened.size(), 1u);
}

TEST(BrowseDirectory, OpensAtTheTypedFolderAndWritesBackOnlyAChange) {
  struct Case {
    const char* what;
    std::string typed;
    std::optional<std::string> answer;
    std::string start;  // where the picker is asked to open
    std::string result;
  };
  const Case cases[] = {
      {"cancelled, trailing / kept", "/daten/", std::nullopt, "/daten", "/daten/"},
      {"root stays root", "/", std::nullopt, "/", "/"},
      {"empty opens the default", "", std::nullopt, "", ""},
      {"the same folder", "/daten", "/daten", "/daten", "/daten"},
      {"other letter case", "/daten", "/Daten", "/daten", "/Daten"},
      {"same folder without the trailing /", "/daten/", "/daten", "/daten", "/daten"},
      {"a name that is not UTF-8", "/daten", "/tmp/a\xff\xfe b", "/daten", "/tmp/a\xff\xfe b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window w;
    w.dialog.directory_ = "/vorher";
    w.dialog.UpdateData(false);
    QLineEdit& edit = Edit(w.dialog, MainWindow::kDirectory);
    Type(edit, Shown(c.typed));
    w.services.directoryAnswers.push_back(c.answer);

    w.dialog.OnBrowseDirectory();

    EXPECT_EQ(w.services.directoryTitles, std::vector<QString>{Str(ids::kChooseDirectory)});
    EXPECT_EQ(w.services.directoryStarts, std::vector<std::string>{c.start});
    EXPECT_EQ(w.dialog.directory_, c.result);
    EXPECT_EQ(edit.text(), Shown(c.result));
    // Writing back resets the field, which drops its undo history.
    EXPECT_EQ(edit.isUndoAvailable(), c.typed == c.result) << "written back although unchanged, or not at all";
    // The field keeps the exact bytes while it is not edited.
    w.dialog.UpdateData(true);
    EXPECT_EQ(w.dialog.directory_, c.result);
  }
}

TEST(BrowseLogFile, AsksTheSaveDialogAndTakesOnlyAConfirmedFile) {
  Window w;
  w.dialog.logFile_ = "/tmp/alt.txt";
  w.dialog.UpdateData(false);
  Type(Edit(w.dialog, MainWindow::kLogFile), QStringLiteral("/tmp/getippt.txt"));

  w.dialog.OnBrowseLogFile();  // cancelled
  ASSERT_EQ(w.services.saveRequests.size(), 1u);
  const SaveFileRequest& request = w.services.saveRequests.front();
  EXPECT_EQ(request.initialFile, "/tmp/getippt.txt");
  EXPECT_EQ(request.defaultSuffix, QStringLiteral("txt"));
  EXPECT_EQ(request.filters, (QStringList{QStringLiteral("Textdatei (*.txt)"), QStringLiteral("Alle Dateien (*)")}));
  EXPECT_TRUE(request.confirmOverwrite);
  EXPECT_EQ(w.dialog.logFile_, "/tmp/getippt.txt");
  EXPECT_EQ(Edit(w.dialog, MainWindow::kLogFile).text(), QStringLiteral("/tmp/getippt.txt"));

  const std::string chosen = w.tmp / "neu\xff.txt";
  w.services.saveAnswers.push_back(chosen);
  w.dialog.OnBrowseLogFile();
  EXPECT_EQ(w.dialog.logFile_, chosen);
  EXPECT_EQ(Edit(w.dialog, MainWindow::kLogFile).text(), Shown(chosen));
  EXPECT_FALSE(QFile::exists(Shown(chosen)));  // chosen, not created
}

TEST(ProtocolEdit, DoubleClickInTheWindowOpensTheStoredBytesUntilEdited) {
  Window w;
  w.dialog.logFile_ = w.tmp / "prot\xff koll.txt";
  w.dialog.UpdateData(false);
  QLineEdit& edit = Edit(w.dialog, MainWindow::kLogFile);
  QTest::mouseDClick(&edit, Qt::LeftButton);
  Type(edit, QStringLiteral("/tmp/neu.txt"));
  QTest::mouseDClick(&edit, Qt::LeftButton);
  EXPECT_EQ(w.services.opened, (std::vector<std::string>{w.tmp / "prot\xff koll.txt", "/tmp/neu.txt"}));
}

TEST(WindowMenu, OnlyTheAboutCommandOpensTheAboutBox) {
  Window w;
  QString shownVersion;
  w.services.onExec = [&](QDialog& dialog) {
    auto* box = dynamic_cast<AboutBox*>(&dialog);
    EXPECT_NE(box, nullptr);
    if (box) shownVersion = qobject_cast<QLabel*>(box->GetDlgItem(AboutBox::kVersion))->text();
    return QDialog::Accepted;
  };
  for (const int command : {0, 1, 15, 32, 0xF010 /* move */, 0xF060 /* close */}) {
    w.dialog.OnSysCommand(command);
  }
  EXPECT_EQ(w.services.execCount, 0);
  EXPECT_TRUE(w.dialog.isVisible());
  w.dialog.OnSysCommand(kAboutBoxCommand);
  w.dialog.OnSysCommand(kAboutBoxCommand | 0xF);  // the low four bits do not count
  EXPECT_EQ(w.services.execCount, 2);
  EXPECT_EQ(shownVersion, QStringLiteral("2.0.1.1"));
}

TEST(WindowMenu, OpensOnAFreeAreaOrByKeyAndItsItemShowsTheAboutBox) {
  Window w;
  QMenu* menu = w.dialog.findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), Str(ids::kUndoMenuItem));
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), Str(ids::kAboutMenuItem));

  const auto context = [&](QContextMenuEvent::Reason reason, QWidget* target, QPoint pos) {
    QContextMenuEvent event(reason, pos, target->mapToGlobal(pos));
    QApplication::sendEvent(target, &event);
    const bool shown = menu->isVisible();
    menu->hide();
    return shown;
  };
  QWidget* start = w.dialog.GetDlgItem(MainWindow::kStart);
  QWidget* preview = w.dialog.GetDlgItem(MainWindow::kPreview);
  // Left of "Abbrechen", right of "Vorschau ...": nothing there.
  const QPoint free(preview->geometry().right() + 20, start->geometry().center().y());
  ASSERT_EQ(w.dialog.childAt(free), nullptr);
  EXPECT_TRUE(context(QContextMenuEvent::Mouse, &w.dialog, free));
  EXPECT_TRUE(context(QContextMenuEvent::Mouse, w.dialog.GetDlgItem(MainWindow::kStatistics), QPoint(2, 2)));
  EXPECT_FALSE(context(QContextMenuEvent::Mouse, start, QPoint(2, 2)));
  EXPECT_TRUE(context(QContextMenuEvent::Keyboard, start, QPoint(2, 2)));
  // Shift+F10 for keyboards without a Menu key, from any control.
  for (const int id : {MainWindow::kDirectory, MainWindow::kRuleList, MainWindow::kStart}) {
    SCOPED_TRACE(id);
    QWidget* control = w.dialog.GetDlgItem(id);
    control->setFocus();
    QTest::keyClick(control, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
  }

  actions[2]->trigger();
  EXPECT_EQ(w.services.execCount, 1);
}

TEST(Pickers, CannotBeReachedDuringARun) {
  Window w;
  testing::WriteFile(w.tmp / "daten/a.txt");
  w.dialog.directory_ = w.tmp / "daten";
  w.dialog.changeFiles_ = true;
  w.dialog.UpdateData(false);
  int pumps = 0;
  QObject::connect(&w.dialog, &MainWindow::RunPumped, [&] {
    ++pumps;
    for (const int button : {MainWindow::kBrowseDirectory, MainWindow::kBrowseLogFile}) {
      QTest::mouseClick(w.dialog.GetDlgItem(button), Qt::LeftButton);
    }
    w.dialog.OnBrowseDirectory();
    w.dialog.OnBrowseLogFile();
  });
  w.dialog.OnStart();
  ASSERT_GT(pumps, 0);
  EXPECT_TRUE(w.services.directoryStarts.empty());
  EXPECT_TRUE(w.services.saveRequests.empty());
}

}  // namespace
}  // namespace tallwick
