// The main window, built for real offscreen, with message boxes answered by
// a fake.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/about_box.h"
#include "app/pickers.h"
#include "app/run_window.h"
#include "app/termination_signals.h"
#include "common/text.h"
#include "res/strings.h"
#include "settings/settings.h"
#include "support/fake_dialog_services.h"
#include "support/main_window.h"
#include "support/qt_app.h"
#include "support/rows.h"
#include "support/temp_dir.h"
#include "table/dialog_services.h"
#include "table/rule_editor.h"

namespace tallwick {
namespace {

using namespace testing;

// Every control that feeds a run; all of them are disabled while it lasts.
const std::vector<int> kRunInputs{
    Dlg::kStart,      Dlg::kDirectory,   Dlg::kBrowseDirectory, Dlg::kSubDirs,        Dlg::kLowerCase, Dlg::kTestRun,
    Dlg::kChangeDirs, Dlg::kChangeFiles, Dlg::kLogFile,         Dlg::kBrowseLogFile,  Dlg::kNew,       Dlg::kChange,
    Dlg::kDelete,     Dlg::kStandard,    Dlg::kTarget,          Dlg::kNumberConflicts};

// Fixture for the window tests. Each test gets its own temporary directory, a profile path inside
// it and a fake that records the messages a window would have shown. The window reports into this
// same `services` object, which is why tests can count messages after a click. Windows are locals
// of the test bodies, so they are destroyed before the fixture members they were built with.
class MainWindow : public ::testing::Test {
 protected:
  // Builds a new window from whatever the profile holds at that moment, so closing one window and
  // calling this again stands for a restart of the program. The window has to be made active
  // because Qt reports no focus widget without an active window, and the keyboard tests send their
  // keys to the focus widget.
  std::unique_ptr<Dlg> Open() {
    auto dialog = std::make_unique<Dlg>(profile, services);
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    return dialog;
  }

  // Goes through key events, so the field sees an edit by the user and not a text set by the
  // program. Other tests set the members and call `UpdateData(false)` instead. The text is decoded
  // as UTF-8, so a name with other bytes cannot be entered this way.
  static void Type(Dlg& dialog, int id, const std::string& text) {
    QLineEdit& edit = Edit(dialog, id);
    edit.clear();
    QTest::keyClicks(&edit, QString::fromStdString(text));
  }
  // A press of "Start" as a user makes it after the previous one: later
  // than a double click would be.
  static void PressStartAgain(Dlg& dialog) {
    // Events are still processed during this wait. With an interval of 400 ms it lasts 450 ms, so
    // the press falls just outside the time in which a second one counts as part of a double
    // click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    Button(dialog, Dlg::kStart).click();
  }
  // Processes events instead of sleeping, so that whatever is to close the window can be
  // delivered. It gives up silently after five seconds, so callers have to check the visibility
  // themselves.
  static void WaitUntilHidden(Dlg& dialog) {
    QElapsedTimer timer;
    timer.start();
    while (dialog.isVisible() && timer.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  }

  // Stands first because members are initialised in order of declaration and Qt needs its
  // application object before the first widget is built.
  QApplication& app = testing::TestApplication();
  TempDir tmp;
  FakeDialogServices services;
  // Built from `tmp`, so it has to be declared after it. This is just a path: the file does not
  // exist until a window or a test saves to it.
  std::string profile = tmp / "tallwick.ini";
};

// Nothing has written the profile here, so the values checked are those the window starts with by
// itself.
TEST_F(MainWindow, StartsWithoutProfileShowingTheHelpAndEmptyResults) {
  auto dialog = Open();
  const std::map<int, bool> expected{{Dlg::kSubDirs, true},
                                     {Dlg::kChangeDirs, true},
                                     {Dlg::kChangeFiles, true},
                                     {Dlg::kLowerCase, false},
                                     {Dlg::kTestRun, false}};
  for (const auto& [id, checked] : expected) EXPECT_EQ(Button(*dialog, id).isChecked(), checked) << id;
  EXPECT_EQ(dialog->Rules().RowCount(), 0);
  EXPECT_TRUE(Text(*dialog, Dlg::kTitle).startsWith("Umbenennen von Dateinamen und / oder Verzeichnisnamen\n\n"));
  EXPECT_TRUE(Text(*dialog, Dlg::kTitle).endsWith("wird diese im Texteditor angezeigt.\n"));
  for (const int id : {Dlg::kStatistics, Dlg::kResult, Dlg::kChanges}) EXPECT_EQ(Text(*dialog, id), "") << id;
  EXPECT_EQ(Edit(*dialog, Dlg::kDirectory).text(), "");
  // Without a selected row just the first table button is enabled;
  // `TableButtonsFollowTheSelectionByMouseAndKeyboard` covers the other selections.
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
  // Where the screen has room, the window has its designed size.
  EXPECT_EQ(dialog->size(), dialog->DesignedSize());
}

TEST_F(MainWindow, OnASmallScreenEveryControlStaysInsideAndALargerWindowGrowsTheListAndFields) {
  auto dialog = Open();
  const QSize designed = dialog->DesignedSize();
  // Collects the controls anew on each call. Direct children are enough, as the inner parts of the
  // list would overlap it by design. Group boxes are left out because they surround other
  // controls, and widgets without a focus policy because they take no keyboard input.
  auto controls = [&] {
    std::vector<QWidget*> found;
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->isVisible() && qobject_cast<QGroupBox*>(child) == nullptr && child->focusPolicy() != Qt::NoFocus) {
        found.push_back(child);
      }
    }
    return found;
  };
  // The `auto` return type makes this return a copy, so a rectangle stored before a resize keeps
  // its old values for the comparison afterwards.
  auto rectOf = [&](int id) { return dialog->GetDlgItem(id)->geometry(); };

  // 1366 x 768 at 125 %: 1093 x 614 logical pixels, less panels and the
  // title bar.
  dialog->FitInto(QSize(1093, 560));
  // Only the height is short on this screen: the designed width fits into 1093 and must stay,
  // while the height has to come down to 560 or less.
  EXPECT_EQ(dialog->width(), designed.width());
  EXPECT_LE(dialog->height(), 560);
  const std::vector<QWidget*> inputs = controls();
  // Guards the loops below, which would pass without checking anything if the filter found no
  // controls.
  ASSERT_GE(inputs.size(), 16u);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]->accessibleName().toStdString());
    EXPECT_TRUE(dialog->rect().contains(inputs[i]->geometry()));
    EXPECT_GE(inputs[i]->height(), 8);
    // Starting at `i + 1` compares each pair once and no control with itself; 16 controls make 120
    // pairs.
    for (std::size_t j = i + 1; j < inputs.size(); ++j)
      EXPECT_FALSE(inputs[i]->geometry().intersects(inputs[j]->geometry()));
  }
  // The list still shows a few rows; the help text gave up its height first.
  EXPECT_GE(rectOf(Dlg::kRuleList).height(), 4 * dialog->fontMetrics().lineSpacing());
  EXPECT_LT(rectOf(Dlg::kTitle).height(), designed.height() / 8);

  // Narrower still: the fields give up width, the buttons stay in reach.
  dialog->FitInto(QSize(1, 1));
  // A size no layout could meet is cut off at the minimum size, so the window may be larger than
  // the space it was given.
  EXPECT_EQ(dialog->size(), dialog->minimumSize());
  for (QWidget* control : controls()) EXPECT_TRUE(dialog->rect().contains(control->geometry()));

  // Larger than designed: the list and the fields grow, the buttons keep to
  // the right edge.
  dialog->FitInto(QSize(5000, 5000));
  // With this much room `FitInto` goes back to the designed size and not beyond it. The three
  // rectangles are therefore the baseline from which the growth by 200 and 150 is measured.
  const QRect list = rectOf(Dlg::kRuleList);
  const QRect directory = rectOf(Dlg::kDirectory);
  const QRect cancel = rectOf(Dlg::kCancel);
  dialog->resize(designed + QSize(200, 150));
  // The extra space is shared out by kind: the list takes both directions, the directory field
  // just the width, and "Abbrechen" keeps its size and distance while its corner moves by (200,
  // 150).
  EXPECT_EQ(rectOf(Dlg::kRuleList).size(), list.size() + QSize(200, 150));
  EXPECT_EQ(rectOf(Dlg::kDirectory).width(), directory.width() + 200);
  EXPECT_EQ(rectOf(Dlg::kCancel).topLeft(), cancel.topLeft() + QPoint(200, 150));

  // That size is kept for the next start; the designed one is never written.
  dialog->close();
  // The profile gets the width the user chose, the designed width plus 200, and closing is what
  // writes it.
  EXPECT_NE(ReadFile(profile).find("Fensterbreite=" + std::to_string(designed.width() + 200)), std::string::npos);
  auto again = Open();
  again->FitInto(QSize(5000, 5000));
  // The stored size takes the place of the designed one as the size wanted when there is room.
  EXPECT_EQ(again->size(), designed + QSize(200, 150));
  again->FitInto(QSize(1093, 560));
  // The stored size is still limited by the screen: its width fits into 1093 and is kept, its
  // height is cut to 560.
  EXPECT_EQ(again->size(), QSize(designed.width() + 200, 560));
  again->hide();
}

// Made as small as it goes, the window still shows every control whole:
// the buttons beside the list stay inside its frame and none lies under
// another control, where a click would reach that one instead.
TEST_F(MainWindow, AtItsSmallestNoControlCoversAnother) {
  auto dialog = Open();
  dialog->FitInto(QSize(1, 1));
  // Stops here if the window is not at its minimum, since the overlap checks would then say
  // nothing about the tightest layout.
  ASSERT_EQ(dialog->size(), dialog->minimumSize());
  std::vector<QWidget*> inputs;
  for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isVisible() && qobject_cast<QGroupBox*>(child) == nullptr && child->focusPolicy() != Qt::NoFocus) {
      inputs.push_back(child);
    }
  }
  ASSERT_GE(inputs.size(), 16u);
  // Used in failure messages. Buttons without an accessible name of their own are given by their
  // caption, so that the message tells which two controls collided.
  auto name = [](const QWidget* control) {
    const auto* button = qobject_cast<const QAbstractButton*>(control);
    return (control->accessibleName().isEmpty() && button != nullptr ? button->text() : control->accessibleName())
        .toStdString();
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (std::size_t j = i + 1; j < inputs.size(); ++j) {
      EXPECT_FALSE(inputs[i]->geometry().intersects(inputs[j]->geometry()))
          << name(inputs[i]) << " / " << name(inputs[j]);
    }
  }
  // The frame is looked up by its title, and the assertion after the loop keeps a changed title
  // from becoming a null dereference.
  QGroupBox* table = nullptr;
  for (QGroupBox* box : dialog->findChildren<QGroupBox*>()) {
    if (box->title() == "Ersetzungstabelle") table = box;
  }
  ASSERT_NE(table, nullptr);
  for (const int id : {Dlg::kNew, Dlg::kChange, Dlg::kDelete, Dlg::kStandard}) {
    // `geometry()` is relative to the parent widget, so this comparison holds as long as the frame
    // and the buttons share one parent.
    EXPECT_TRUE(table->geometry().contains(dialog->GetDlgItem(id)->geometry()))
        << Button(*dialog, id).text().toStdString();
  }
  dialog->hide();
}

TEST_F(MainWindow, EveryWayOutSavesTheSettingsAndTheNextStartReadsThem) {
  // Lambdas without captures convert to plain function pointers, which keeps the table simple. Esc
  // is sent to the control that has the focus, so it must also get from there to the window.
  const std::vector<std::pair<const char*, void (*)(Dlg&)>> waysOut{
      {"Esc", [](Dlg&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
      {"Abbrechen", [](Dlg& d) { Button(d, Dlg::kCancel).click(); }},
      {"close box", [](Dlg& d) { d.close(); }},
  };
  int round = 0;
  for (const auto& [name, close] : waysOut) {
    SCOPED_TRACE(name);
    // The rounds share one profile, so each starts from what the one before it saved; a new
    // directory name per round shows that the value is not left over.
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
    // The box starts unchecked and is clicked once per round on top of the saved state: checked
    // after round 0, unchecked after round 1, checked after round 2.
    EXPECT_EQ(Button(*again, Dlg::kLowerCase).isChecked(), round % 2 == 0);
    // Rows add up in the same way. Round 0 leaves one row and round 2 leaves three, with the
    // newest at index `round`.
    ASSERT_EQ(again->Rules().RowCount(), round + 1);
    EXPECT_EQ(again->Rules().Cell(round, kCellOld), "ä" + std::to_string(round));
    again->hide();
    ++round;
  }
}

// Where the names are going and whether a taken name gets a number:
// reached by the keyboard, named for screen readers, what "Start" runs
// with, and kept in the profile.
TEST_F(MainWindow, TheTargetAndTheNumberingGoIntoTheRunAndTheProfile) {
  // For the Windows target the colon becomes an underscore, so "a:b.txt" wants the name that
  // "a_b.txt" already has. The contents "1" and "2" tell the two files apart after the run.
  WriteFile(tmp / "tree/a:b.txt", "1");
  WriteFile(tmp / "tree/a_b.txt", "2");
  {
    auto dialog = Open();
    auto& target = *qobject_cast<QComboBox*>(dialog->GetDlgItem(Dlg::kTarget));
    QAbstractButton& number = Button(*dialog, Dlg::kNumberConflicts);
    EXPECT_EQ(target.currentText(), "Linux");
    EXPECT_FALSE(number.isChecked());
    EXPECT_EQ(number.text(), "Namenskonflikte durch Nummern lösen");
    // A screen reader names the list by its label (on Linux a combo box's
    // name is its current text).
    EXPECT_EQ(target.accessibleName(), "Namen für");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&target);
    ASSERT_NE(accessible, nullptr);
    const auto labels = accessible->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front().first->text(QAccessible::Name), "Namen für");

    // Alt+F, the label's key, leads to it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), &target);
    // Moves from "Linux" to the next entry by keyboard alone. The Tab after it also checks that
    // the numbering box directly follows the list.
    QTest::keyClick(&target, Qt::Key_Down);
    EXPECT_EQ(target.currentText(), "Windows / exFAT / FAT / SMB");
    QTest::keyClick(&target, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), &number);
    QTest::keyClick(&number, Qt::Key_Space);
    EXPECT_TRUE(number.isChecked());

    Type(*dialog, Dlg::kDirectory, tmp / "tree");
    Button(*dialog, Dlg::kStart).click();
    // The renamed file evades the taken name with " (2)" before its extension, and the file that
    // was there first keeps both its name and its contents.
    EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"a_b (2).txt", "a_b.txt"}));
    EXPECT_EQ(ReadFile(tmp / "tree/a_b (2).txt"), "1");
    EXPECT_EQ(Text(*dialog, Dlg::kResult), "Fertig ohne Fehler");
    dialog->close();
  }
  // Read straight from the file, so a window that merely kept the values in memory would not pass.
  const Options stored = LoadSettings(profile);
  EXPECT_EQ(stored.target, NameTarget::kWindows);
  EXPECT_EQ(stored.onConflict, OnConflict::kNumber);
  auto again = Open();
  EXPECT_EQ(qobject_cast<QComboBox*>(again->GetDlgItem(Dlg::kTarget))->currentText(), "Windows / exFAT / FAT / SMB");
  EXPECT_TRUE(Button(*again, Dlg::kNumberConflicts).isChecked());
  again->hide();
}

// A `QDialog` by default turns Return and Enter into a click on its default button, which could
// start a run or close the window while someone is still typing. Both keys are tried, as the main
// block and the keypad send different codes.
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
  // The byte 0xff cannot occur in UTF-8, so the field can show just a replacement character for
  // it. A profile written from the shown text alone would name another directory.
  stored.directory = tmp / "dir\xff";
  stored.logFile = tmp / "log\xfe.txt";
  const std::vector<RuleRow> noRows;
  ASSERT_TRUE(SaveSettings(profile, stored, VectorRuleRows(noRows)));
  {
    // Opened and closed without an edit: the stored bytes have to come back unchanged although the
    // fields could not show them.
    auto dialog = Open();
    dialog->close();
  }
  EXPECT_EQ(LoadSettings(profile).directory, stored.directory);
  EXPECT_EQ(LoadSettings(profile).logFile, stored.logFile);
  {
    auto dialog = Open();
    Edit(*dialog, Dlg::kLogFile).setFocus();
    // End puts the cursor behind the text, so the "x" is appended and the result does not depend
    // on where focusing leaves the cursor.
    QTest::keyClick(&Edit(*dialog, Dlg::kLogFile), Qt::Key_End);
    QTest::keyClick(&Edit(*dialog, Dlg::kLogFile), Qt::Key_X);
    dialog->close();
  }
  EXPECT_EQ(LoadSettings(profile).directory, stored.directory);
  // The edited field is taken as the text it shows.
  EXPECT_EQ(LoadSettings(profile).logFile, tmp / "log\xef\xbf\xbd.txtx");
}

// A folder whose name is not UTF-8 shows a replacement character; edited
// below it, the field still names that folder, as the picker would.
TEST_F(MainWindow, AnEditedNameKeepsTheFolderItShowsWhoseNameIsNotUtf8) {
  const std::string folder = tmp / "dir\xff";
  // This folder exists on disk, whereas the names in the test before were never created. There the
  // odd byte was in the edited name itself and was given up; here it is in a folder above the
  // edited part and must survive.
  std::filesystem::create_directories(folder + "/sub");
  Options stored;
  stored.directory = folder;
  stored.logFile = folder + "/log.txt";
  const std::vector<RuleRow> noRows;
  ASSERT_TRUE(SaveSettings(profile, stored, VectorRuleRows(noRows)));
  auto dialog = Open();
  for (const int id : {Dlg::kDirectory, Dlg::kLogFile}) {
    Edit(*dialog, id).setFocus();
    QTest::keyClick(&Edit(*dialog, id), Qt::Key_End);
  }
  // The field now shows the replacement character followed by "/sub", yet the directory expected
  // below still has the byte 0xff.
  QTest::keyClicks(&Edit(*dialog, Dlg::kDirectory), QStringLiteral("/sub"));
  QTest::keyClick(&Edit(*dialog, Dlg::kLogFile), Qt::Key_X);
  // Copies the controls into the members, so `directory_` can be read before anything is saved;
  // `UpdateData(false)` goes the other way.
  dialog->UpdateData(true);
  EXPECT_EQ(dialog->directory_, folder + "/sub");
  dialog->close();
  EXPECT_EQ(LoadSettings(profile).directory, folder + "/sub");
  EXPECT_EQ(LoadSettings(profile).logFile, folder + "/log.txtx");
}

TEST_F(MainWindow, StartRunsWithTheControlsDisabledAndShowsTheResult) {
  WriteFile(tmp / "tree/Ärger dir/a b.txt");
  WriteFile(tmp / "tree/c d.txt");
  WriteFile(tmp / "tree/keep.txt");
  auto dialog = Open();
  // "<LEERZEICHEN>" stands for a space in the table. Both rules apply to the one directory name:
  // "Ärger dir" becomes "Ärger_dir" by the first and "Aerger_dir" by the second.
  dialog->RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
  dialog->RuleList().AddRow(Row("Ja", "Ja", "Ä", "Ae"));
  Type(*dialog, Dlg::kDirectory, tmp / "tree");
  Type(*dialog, Dlg::kLogFile, tmp / "protokoll.txt");

  int pumps = 0;
  // Collects the offending ids in a set, so that a control left enabled is reported once after the
  // run and not at every pump.
  std::set<int> enabledDuringRun;
  // `click()` returns after the run is over, so this signal, sent while the run lasts, is the
  // place to see the window in its running state. The lambda refers to locals of the test and
  // stays connected for the second run below.
  QObject::connect(dialog.get(), &Dlg::RunPumped, [&] {
    ++pumps;
    for (const int id : kRunInputs) {
      if (dialog->GetDlgItem(id)->isEnabled()) enabledDuringRun.insert(id);
    }
    EXPECT_TRUE(dialog->IsRunning());
    // The list stays enabled during a run, which is why it is missing from `kRunInputs`.
    EXPECT_TRUE(dialog->GetDlgItem(Dlg::kRuleList)->isEnabled());
    // Disabled, the test-run label is still drawn in dark red.
    const QImage label = dialog->GetDlgItem(Dlg::kTestRun)->grab().toImage();
    bool red = false;
    for (int y = 0; y < label.height() && !red; ++y) {
      for (int x = 0; x < label.width() && !red; ++x) {
        const QColor pixel = label.pixelColor(x, y);
        // One clearly red pixel is enough. The limits are loose because smoothed edges of the
        // letters blend the text colour (192, 0, 0) with the background.
        red = pixel.red() > 150 && pixel.green() < 80 && pixel.blue() < 80;
      }
    }
    EXPECT_TRUE(red);
    // In a lambda the assertion leaves just the lambda, but that is enough to keep the next line
    // from dereferencing null.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  });
  Button(*dialog, Dlg::kStart).click();

  // Without this check the test would pass even if the signal never came and none of the checks
  // above had run.
  EXPECT_GT(pumps, 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The streamed part is evaluated only when the check fails, so `begin()` is not dereferenced on
  // an empty set.
  EXPECT_TRUE(enabledDuringRun.empty()) << *enabledDuringRun.begin();
  EXPECT_FALSE(dialog->IsRunning());
  for (const int id : kRunInputs) {
    // The controls return to the state the selection calls for, not simply to enabled: no row is
    // selected, so the buttons for changing and deleting one stay disabled.
    EXPECT_EQ(dialog->GetDlgItem(id)->isEnabled(), id != Dlg::kChange && id != Dlg::kDelete) << id;
  }
  EXPECT_EQ(ListTree(tmp / "tree"),
            (std::set<std::string>{"Aerger_dir/", "Aerger_dir/a_b.txt", "c_d.txt", "keep.txt"}));
  // The start directory itself is counted: "tree" and "Ärger dir" make two directories. Its own
  // name is not changed, so one directory name is reported as changed below.
  EXPECT_EQ(Text(*dialog, Dlg::kStatistics), "Verzeichnisse: 2, Dateien: 3");
  EXPECT_EQ(Text(*dialog, Dlg::kResult), "Fertig ohne Fehler");
  EXPECT_EQ(TextColour(*dialog, Dlg::kResult), QColor(0, 128, 0));
  EXPECT_EQ(Text(*dialog, Dlg::kChanges), "Geändert: Verzeichnisnamen: 1,  Dateinamen: 2");
  const auto& progress = *qobject_cast<QProgressBar*>(dialog->GetDlgItem(Dlg::kProgress));
  // Two records and three names.
  EXPECT_EQ(progress.maximum(), 5);
  EXPECT_EQ(progress.value(), 5);
  EXPECT_NE(ReadFile(tmp / "protokoll.txt").find("a_b.txt"), std::string::npos);
  // The settings were saved when the run started.
  EXPECT_EQ(LoadSettings(profile).directory, tmp / "tree");
  EXPECT_TRUE(services.messages.empty());

  // An existing target: the rename fails, is counted, and the text turns red.
  WriteFile(tmp / "tree/e f.txt", "mine");
  // Everything from the first run already has its new name, so "e f.txt" is the one file left to
  // rename and the error count is exactly one. The different contents would show an overwritten
  // target.
  WriteFile(tmp / "tree/e_f.txt", "theirs");
  PressStartAgain(*dialog);
  EXPECT_EQ(Text(*dialog, Dlg::kResult), "Fertig mit Fehler (Anzahl=1)");
  EXPECT_EQ(TextColour(*dialog, Dlg::kResult), QColor(200, 0, 0));
  EXPECT_EQ(dialog->ErrorCount(), 1);
  EXPECT_EQ(ReadFile(tmp / "tree/e_f.txt"), "theirs");
  EXPECT_EQ(ReadFile(tmp / "tree/e f.txt"), "mine");
  dialog->hide();
}

TEST_F(MainWindow, RefusalsAreShownAndLeaveStartUsable) {
  // One refused start: the four settings that lead to it and the message expected for them.
  struct Case {
    std::string directory;
    bool changeDirs, changeFiles;
    std::string logFile;
    QString message;  // the whole text, or its start
  };
  WriteFile(tmp / "tree/a b");
  // The second case is wrong in two ways, with no directory and nothing to change, and expects the
  // message about the directory. This pins the order of the checks.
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
    // All four values are set in each round, so nothing carries over from the case before.
    // `UpdateData(false)` then puts them into the controls, from which the start has to take them.
    dialog->directory_ = c.directory;
    dialog->changeDirs_ = c.changeDirs;
    dialog->changeFiles_ = c.changeFiles;
    dialog->logFile_ = c.logFile;
    dialog->UpdateData(false);
    PressStartAgain(*dialog);
    // Exactly one message per press: a refusal must neither be silent nor be followed by a second
    // complaint.
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_TRUE(services.messages[0].startsWith(c.message)) << services.messages[0].toStdString();
    EXPECT_TRUE(dialog->GetDlgItem(Dlg::kStart)->isEnabled());
    EXPECT_FALSE(dialog->IsRunning());
  }
  dialog->hide();
}

// A test run refuses a protocol it cannot create once its scan has begun;
// the window must not go on saying that it determines the files.
TEST_F(MainWindow, ARefusalAfterTheScanBeganLeavesNoScanningTextBehind) {
  WriteFile(tmp / "tree/a b");
  auto dialog = Open();
  dialog->directory_ = tmp / "tree";
  dialog->testRun_ = true;
  dialog->logFile_ = tmp / "no/log";
  dialog->UpdateData(false);
  QTest::mouseClick(dialog->GetDlgItem(Dlg::kStart), Qt::LeftButton);
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_TRUE(services.messages[0].startsWith(QString::fromStdString("Die Protokolldatei " + tmp / "no/log")));
  // Both texts have to be empty again, not merely different, as there is no result to show.
  EXPECT_EQ(Text(*dialog, Dlg::kStatistics).toStdString(), "");
  EXPECT_EQ(Text(*dialog, Dlg::kResult).toStdString(), "");
}

// The protocol written over the profile would lose the options and the
// table, and the next save would write them into the protocol, which no
// undo could read then: neither a run nor an undo writes its protocol there.
TEST_F(MainWindow, NeitherARunNorAnUndoWritesItsProtocolOverTheProfile) {
  WriteFile(tmp / "tree/a b");
  // The link is made before the profile exists and dangles until the first save. Its path differs
  // from the profile's, so comparing the two names as text would not notice that they are one
  // file.
  std::filesystem::create_symlink(profile, tmp / "link.ini");
  auto dialog = Open();
  dialog->directory_ = tmp / "tree";
  dialog->RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
  for (const std::string& log : {profile, tmp / "link.ini"}) {
    SCOPED_TRACE(log);
    services.messages.clear();
    dialog->logFile_ = log;
    dialog->UpdateData(false);
    PressStartAgain(*dialog);
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(services.messages[0].toStdString(), FillIn(LoadString(ids::kProtocolIsProfile), log, {}));
    EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"a b"}));
    // The refused start has still saved the settings, and the profile can be read as a table
    // afterwards, so no protocol was written over it.
    EXPECT_EQ(LoadTable(profile, 1), (std::vector<RuleRow>{Row("Ja", "Nein", "<LEERZEICHEN>", "_")}));

    services.messages.clear();
    dialog->OnUndoRun();
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(services.messages[0].toStdString(), FillIn(LoadString(ids::kProtocolIsProfile), log, {}));
    // The undo is refused before it asks for confirmation, so nobody agrees to something that is
    // then not done.
    EXPECT_TRUE(services.questions.empty());
  }
  dialog->close();
  // The refused path remains the user's setting and is saved on closing; just its use as a
  // protocol is refused.
  EXPECT_EQ(LoadSettings(profile).logFile, tmp / "link.ini");
}

TEST_F(MainWindow, EntriesTheProtocolCouldNotTakeAreShownAndGoToStandardError) {
  for (const char* file : {"tree/a b", "tree/c d", "tree/e f"}) WriteFile(tmp / file);
  auto dialog = Open();
  dialog->RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
  dialog->directory_ = tmp / "tree";
  dialog->logFile_ = tmp / "log";
  dialog->UpdateData(false);
  // Room for the protocol's header only; the renames are made, their
  // entries cannot be written.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  // The default action of this signal would end the test process. When it is ignored, a write
  // beyond the limit fails with an error, which is the case to be tested.
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Lowers the soft limit alone. The hard limit stays as it was, so the old value can be restored
  // without special rights.
  small.rlim_cur = 150;
  setrlimit(RLIMIT_FSIZE, &small);
  // Standard error into a pipe, which the file size limit does not touch.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int savedErr = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  // The copy on standard error is now the sole write end. Once that is replaced again after the
  // run, the read below meets the end of the data instead of waiting forever if nothing was
  // written.
  close(fds[1]);
  Button(*dialog, Dlg::kStart).click();
  dup2(savedErr, STDERR_FILENO);
  close(savedErr);
  setrlimit(RLIMIT_FSIZE, &saved);
  // Nobody reads the pipe until the run is over, so the output has to fit into the pipe's buffer;
  // a run that wrote more would block.
  std::string err(65536, '\0');
  const ssize_t got = read(fds[0], err.data(), err.size());
  close(fds[0]);
  // A failed read returns -1 and leaves an empty text, so the checks below fail with a message and
  // not on a huge size.
  err.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  signal(SIGXFSZ, oldHandler);

  // Each entry goes to the file at once: the run stops after the rename
  // whose entry found no room.
  const std::set<std::string> tree = ListTree(tmp / "tree");
  // The names are three characters long, so the second one tells "a b" from "a_b". Counting avoids
  // any assumption about which of the three files the run takes first.
  const auto renamed = std::count_if(tree.begin(), tree.end(), [](const std::string& n) { return n[1] == '_'; });
  EXPECT_EQ(renamed, 1);
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_TRUE(services.messages[0].contains("(Anzahl=1):\nSie wurden auf der Standardfehlerausgabe ausgegeben."))
      << services.messages[0].toStdString();
  for (const std::string& name : tree) {
    if (name[1] == '_') {
      // The entry of the file that was renamed must be on standard error, since the protocol had
      // no room for it.
      EXPECT_NE(err.find("Neu: " + tmp / "tree/" + name), std::string::npos) << err;
    }
  }
  EXPECT_TRUE(dialog->GetDlgItem(Dlg::kStart)->isEnabled());
  dialog->hide();
}

TEST_F(MainWindow, TableButtonsFollowTheSelectionByMouseAndKeyboard) {
  auto dialog = Open();
  RuleListView& list = dialog->RuleList();
  for (const char* old : {"a", "b", "c"}) list.AddRow(Row("Ja", "Nein", old, "x"));

  // Pairs of selected rows and expected button states: none, one and two rows. The middle button
  // needs exactly one row, the last one at least one.
  const std::vector<std::pair<std::vector<int>, std::vector<bool>>> bySelection{
      {{}, {true, false, false}}, {{1}, {true, true, true}}, {{0, 2}, {true, false, true}}};
  for (const auto& [rows, buttons] : bySelection) {
    list.ClearSelection();
    for (const int row : rows) list.SelectRow(row);
    EXPECT_EQ(TableButtons(*dialog), buttons) << rows.size();
  }

  list.ClearSelection();
  // Item views receive mouse events on their viewport, and `visualRect` gives coordinates relative
  // to it, so the click must go there and not to the list itself.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(1, 0)).center());
  EXPECT_EQ(list.SelectedRows(), std::vector<int>{1});
  EXPECT_EQ(TableButtons(*dialog), (std::vector<bool>{true, true, true}));

  // Extends the selection from the clicked row 1 to row 2, so a change made by keyboard must
  // update the buttons as well.
  QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(list.SelectedRows(), (std::vector<int>{1, 2}));
  EXPECT_EQ(TableButtons(*dialog), (std::vector<bool>{true, false, true}));
  dialog->hide();
}

TEST_F(MainWindow, TabVisitsTheControlsInTheTemplateOrder) {
  auto dialog = Open();
  dialog->RuleList().AddRow(Row("Ja", "Nein", "a", "b"));
  // Tab skips disabled controls. With one row selected the buttons for changing and deleting are
  // enabled and take part in the order.
  dialog->RuleList().SelectRow(0);
  // The directory field stands at both ends, so the test also checks where the focus starts and
  // that Tab comes round to it again.
  const std::vector<int> order{Dlg::kDirectory,       Dlg::kBrowseDirectory, Dlg::kSubDirs,     Dlg::kLowerCase,
                               Dlg::kTestRun,         Dlg::kChangeDirs,      Dlg::kChangeFiles, Dlg::kTarget,
                               Dlg::kNumberConflicts, Dlg::kRuleList,        Dlg::kNew,         Dlg::kChange,
                               Dlg::kDelete,          Dlg::kStandard,        Dlg::kLogFile,     Dlg::kBrowseLogFile,
                               Dlg::kStart,           Dlg::kPreview,         Dlg::kCancel,      Dlg::kDirectory};
  std::vector<int> visited;
  for (std::size_t i = 0; i < order.size(); ++i) {
    QWidget* focus = QApplication::focusWidget();
    // Stays 0 if the focus is on a control that is not in the list, which then shows up as a
    // mismatch at that position.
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

TEST_F(MainWindow, StartPressedTwiceRunsOnceAndKeepsTheProtocol) {
  for (const char* file : {"tree/a b", "tree/c d", "tree/e f"}) WriteFile(tmp / file);
  auto dialog = Open();
  dialog->RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
  dialog->directory_ = tmp / "tree";
  dialog->logFile_ = tmp / "log";
  dialog->UpdateData(false);
  QWidget* start = dialog->GetDlgItem(Dlg::kStart);
  QTest::mouseClick(start, Qt::LeftButton);
  // The last argument is a delay in milliseconds before the click. Half the double click interval
  // puts this press inside the time in which it belongs to the first one.
  QTest::mouseClick(start, Qt::LeftButton, {}, QPoint(), QApplication::doubleClickInterval() / 2);
  QTest::keyClick(start, Qt::Key_Space);
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"a_b", "c_d", "e_f"}));
  // A second run would have found the three names already changed, reported 0 here and put its own
  // count into the protocol.
  EXPECT_EQ(Text(*dialog, Dlg::kChanges), "Geändert: Verzeichnisnamen: 0,  Dateinamen: 3");
  EXPECT_NE(ReadFile(tmp / "log").find("Anzahl der Dateien die umbenannt wurden: 3"), std::string::npos);
  dialog->hide();
}

TEST_F(MainWindow, ClosingDuringARunStopsItThenSaves) {
  // Created once for all rounds: each run is stopped before its first rename, so the next round
  // finds the same tree.
  WriteFile(tmp / "tree/a b/c d");
  const std::vector<std::pair<const char*, void (*)(Dlg&)>> requests{
      {"Abbrechen", [](Dlg& d) { Button(d, Dlg::kCancel).click(); }},
      {"Esc", [](Dlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"close box", [](Dlg& d) { d.close(); }},
      {"SIGTERM", [](Dlg&) { raise(SIGTERM); }},
  };
  for (const auto& [name, request] : requests) {
    SCOPED_TRACE(name);
    // Has to exist before the signal is raised; with the default action SIGTERM would end the test
    // process. It is made anew for each round.
    const TerminationSignals terminations;
    auto dialog = Open();
    QObject::connect(&terminations, &TerminationSignals::Received, dialog.get(), &Dlg::RequestStop);
    dialog->RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
    Type(*dialog, Dlg::kDirectory, tmp / "tree");
    Type(*dialog, Dlg::kLogFile, tmp / "log");
    bool requested = false;
    QObject::connect(dialog.get(), &Dlg::RunPumped, [&] {
      // The signal can come several times in a run, and `std::exchange` lets just the first one
      // make the request. The window must stay visible until the run has ended, as the run still
      // works with it.
      if (!std::exchange(requested, true)) request(*dialog);
      EXPECT_TRUE(dialog->isVisible());
    });
    Button(*dialog, Dlg::kStart).click();
    WaitUntilHidden(*dialog);
    EXPECT_TRUE(requested);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(LoadSettings(profile).directory, tmp / "tree");
    // Asked for before the first rename: the run renamed nothing, and its
    // protocol is complete.
    EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"a b/", "a b/c d"}));
    // The closing line of the protocol is there, so the stopped run finished its protocol instead
    // of breaking off in the middle.
    EXPECT_TRUE(ReadFile(tmp / "log").ends_with("Anzahl Fehler: 0\r\n"));
  }
}

TEST_F(MainWindow, ASignalCancelsEveryDialogOverTheWindowSavesAndEndsWithItsStatus) {
  // One kind of dialog: how to open it over the main window, which signal to raise while it is
  // open, and which class proves that it was really there.
  struct Case {
    const char* what;
    int signal;
    std::function<void(Dlg&)> open;
    const char* kind;  // the class of the dialog that must have been open
  };
  const Case cases[] = {
      {"rule editor", SIGTERM, [](Dlg& d) { Button(d, Dlg::kNew).click(); }, "tallwick::RuleEditor"},
      {"message box", SIGINT,
       [](Dlg& d) {
         // With neither directories nor files to change, the start is refused, and the refusal is
         // the message box this case needs.
         d.changeDirs_ = d.changeFiles_ = false;
         d.UpdateData(false);
         Button(d, Dlg::kStart).click();
       },
       "QDialog"},
      {"delete question", SIGHUP,
       [](Dlg& d) {
         d.RuleList().SelectRow(0);
         Button(d, Dlg::kDelete).click();
       },
       "QMessageBox"},
      {"About box", SIGTERM, [](Dlg& d) { d.OnSysCommand(kAboutBoxCommand); }, "tallwick::AboutBox"},
      {"folder picker", SIGINT, [](Dlg& d) { Button(d, Dlg::kBrowseDirectory).click(); }, "QFileDialog"},
      {"Save dialog", SIGHUP, [](Dlg& d) { Button(d, Dlg::kBrowseLogFile).click(); }, "QFileDialog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TerminationSignals terminations;
    // The real dialogs are used here instead of the fake, since the point is to end modal dialogs
    // that are waiting for an answer.
    DesktopDialogServices desktop;
    const std::string own = tmp / (std::string(c.what) + ".ini");
    auto dialog = std::make_unique<Dlg>(own, desktop);
    // Confirmed before the signal.
    dialog->RuleList().AddRow(Row("Ja", "Nein", c.what, "x"));
    dialog->directory_ = tmp / c.what;
    dialog->UpdateData(false);

    // `ExecMainWindow` blocks until the window is closed, so the opening is queued beforehand and
    // runs once the event loop has started.
    QTimer::singleShot(0, dialog.get(), [&] { c.open(*dialog); });
    bool seen = false;
    QTimer poll;
    // The timer goes on firing while a modal dialog runs its own event loop. It waits until a
    // visible modal window other than the main window is there, notes whether it has the expected
    // class, and stops itself so that the signal is raised once.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || modal == dialog.get() || !modal->isVisible()) return;
      seen = modal->inherits(c.kind);
      poll.stop();
      raise(c.signal);
    });
    poll.start(10);
    // Should a dialog stay open, the test fails instead of hanging.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      ADD_FAILURE() << "still open";
      // Rejecting each open dialog lets the nested event loops return one after the other, so the
      // test can end and report the failure.
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* open = qobject_cast<QDialog*>(widget); open != nullptr && open->isVisible()) open->reject();
      }
    });
    watchdog.start(10000);

    // The shell's convention for a process ended by a signal: 130 for SIGINT (2), 129 for SIGHUP
    // (1) and 143 for SIGTERM (15).
    EXPECT_EQ(ExecMainWindow(*dialog, terminations), 128 + c.signal);
    EXPECT_TRUE(seen);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      EXPECT_FALSE(widget->isVisible()) << widget->metaObject()->className();
    }
    // Cancelling the dialogs must not cancel the saving: the directory and the row set before the
    // signal are both in this case's own profile.
    EXPECT_EQ(LoadSettings(own).directory, tmp / c.what);
    EXPECT_EQ(LoadTable(own, 1), (std::vector<RuleRow>{Row("Ja", "Nein", c.what, "x")}));
  }
}

TEST_F(MainWindow, EveryInputControlOfTheThreeWindowsHasANameForScreenReaders) {
  auto dialog = Open();
  // The editor and the About box are examined without being shown, as their controls exist once
  // they are constructed.
  RuleEditor editor(services, dialog.get());
  AboutBox about(dialog->windowIcon(), dialog.get());
  const std::pair<const char*, QWidget*> windows[] = {
      {"main window", dialog.get()}, {"rule editor", &editor}, {"About box", &about}};
  for (const auto& [what, window] : windows) {
    SCOPED_TRACE(what);
    std::set<QString> seen;
    int inputs = 0;
    for (QWidget* control : window->findChildren<QWidget*>()) {
      const bool input =
          qobject_cast<QAbstractButton*>(control) != nullptr || qobject_cast<QLineEdit*>(control) != nullptr ||
          qobject_cast<QAbstractItemView*>(control) != nullptr || qobject_cast<QProgressBar*>(control) != nullptr;
      // The editor and the About box are the main window's children too;
      // the scroll bars and headers of the list belong to it.
      if (!input || control->window() != window || qobject_cast<QAbstractItemView*>(control->parentWidget())) {
        continue;
      }
      ++inputs;
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
      ASSERT_NE(accessible, nullptr);
      const QString name = accessible->text(QAccessible::Name);
      SCOPED_TRACE(control->metaObject()->className());
      EXPECT_FALSE(name.trimmed().isEmpty());
      // A caption of three dots says nothing when read aloud, so such a button needs a name of its
      // own.
      EXPECT_NE(name, "...");
      // Two controls of one name and description could not be told apart.
      EXPECT_TRUE(seen.insert(name + '|' + accessible->text(QAccessible::Description)).second) << name.toStdString();
    }
    EXPECT_GT(inputs, 0);
  }
  // The labels lead to their fields.
  for (const auto& [text, id] :
       {std::pair{"Verzeichnis", Dlg::kDirectory}, std::pair{"Protokolldatei", Dlg::kLogFile}}) {
    bool linked = false;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      // The buddy of a label is the control its shortcut leads to, and also the one Qt names after
      // it for screen readers.
      linked = linked || (label->text() == text && label->buddy() == dialog->GetDlgItem(id));
    }
    EXPECT_TRUE(linked) << text;
  }
  EXPECT_EQ(dialog->GetDlgItem(Dlg::kBrowseDirectory)->accessibleDescription(), "Verzeichnis auswählen");
  EXPECT_EQ(dialog->GetDlgItem(Dlg::kBrowseLogFile)->accessibleDescription(), "Protokolldatei auswählen");
  dialog->hide();
}

TEST_F(MainWindow, ScreenReadersReadTheResultsAndTheHelpAsTheyStand) {
  WriteFile(tmp / "tree/e f.txt", "mine");
  WriteFile(tmp / "tree/e_f.txt", "theirs");
  auto dialog = Open();
  dialog->RuleList().AddRow(Row("Ja", "Nein", "<LEERZEICHEN>", "_"));
  Type(*dialog, Dlg::kDirectory, tmp / "tree");
  Button(*dialog, Dlg::kStart).click();
  // Waits for the last of the result texts instead of assuming that they are there at once, and
  // fails after ten seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Text(*dialog, Dlg::kChanges).isEmpty(); }, 10000));
  const std::pair<int, const char*> labels[] = {{Dlg::kTitle, "Hilfe"},
                                                {Dlg::kStatistics, "Statistik"},
                                                {Dlg::kResult, "Ergebnis"},
                                                {Dlg::kChanges, "Geänderte Namen"}};
  for (const auto& [id, what] : labels) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(dialog->GetDlgItem(id));
    ASSERT_NE(accessible, nullptr);
    // The name is the text as displayed, so a screen reader reads the result itself; the fixed
    // word for what kind of text it is goes into the description.
    EXPECT_EQ(accessible->text(QAccessible::Name), Text(*dialog, id)) << what;
    EXPECT_EQ(accessible->text(QAccessible::Description), QString::fromUtf8(what));
  }
  EXPECT_EQ(Text(*dialog, Dlg::kResult), "Fertig mit Fehler (Anzahl=1)");
  EXPECT_TRUE(
      Text(*dialog, Dlg::kTitle).contains("\nDer in Verzeichnis angegebene Verzeichnisname wird nicht geändert.\n"));
  dialog->hide();
}

TEST_F(MainWindow, TerminationSignalWhileIdleSavesAndCloses) {
  const TerminationSignals terminations;
  auto dialog = Open();
  QObject::connect(&terminations, &TerminationSignals::Received, dialog.get(), &Dlg::RequestStop);
  // The directory exists just as text in the field: neither a start nor a save has picked it up
  // before the signal comes, so closing has to fetch it from the control.
  Type(*dialog, Dlg::kDirectory, "/typed/but/not/started");
  raise(SIGINT);
  WaitUntilHidden(*dialog);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(LoadSettings(profile).directory, "/typed/but/not/started");
}

}  // namespace
}  // namespace tallwick
