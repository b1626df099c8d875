#include "table/rule_editor.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "support/fake_dialog_services.h"
#include "support/qt_app.h"

namespace tallwick {
namespace {

const QString kSpace = QStringLiteral("<LEERZEICHEN>");
const QString kMsgEmpty = QStringLiteral("Das Feld \"alte Zeichen\" darf nicht leer sein.");
const QString kMsgControl =
    QStringLiteral("Zeilenumbrüche, Tabulatoren und andere Steuerzeichen sind in einem Dateinamen nicht erlaubt.");
const QString kMsgSlash =
    QStringLiteral("Das Zeichen / kann in keinem Dateinamen vorkommen und darum nicht ersetzt werden.");
const QString kMsgForbidden =
    QStringLiteral("Die folgenden Zeichen sind in einem Dateinamen nicht erlaubt:\n\\/:*?\"<>|");

class EditorTest : public ::testing::Test {
 protected:
  template <typename T>
  T& Child(const char* name) {
    T* child = dialog.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) throw std::runtime_error(name);
    return *child;
  }
  QLineEdit& Old() { return Child<QLineEdit>("editOld"); }
  QLineEdit& New() { return Child<QLineEdit>("editNew"); }
  QCheckBox& Active() { return Child<QCheckBox>("checkActive"); }
  QCheckBox& MatchCase() { return Child<QCheckBox>("checkMatchCase"); }
  QPushButton& Button(const char* name) { return Child<QPushButton>(name); }

  bool Accepted() const { return !dialog.isVisible() && dialog.result() == QDialog::Accepted; }

  QApplication& app = testing::TestApplication();
  testing::FakeDialogServices services;
  RuleEditor dialog{services, nullptr};
};

struct OkCase {
  const char* what;
  std::string oldChars;
  std::string newChars;
  QString message;  // empty: accepted
  std::string acceptedOld;
  std::string acceptedNew;
};

TEST(Editor, OkChecksTheTextsInOrderAndHandsBackTrimmedTexts) {
  const OkCase cases[] = {
      {"only blanks", "  \t ", "x", kMsgEmpty, "", ""},
      {"placeholder alone", "<LEERZEICHEN>", "_", {}, "<LEERZEICHEN>", "_"},
      {"blanks around an umlaut", " ä ", "ae", {}, "ä", "ae"},
      {"all ASCII whitespace trimmed", "\t\n\v\f\r x \r\n", " y\t", {}, "x", "y"},
      {"a no-break space is no whitespace", "\u00a0x", "", {}, "\u00a0x", ""},
      {"blank inside", "a b", "a_b", {}, "a b", "a_b"},
      {"what Windows refuses may be replaced", " a<b ", "", {}, "a<b", ""},
      {"every one of them", "\\:*?\"<>|", "-", {}, "\\:*?\"<>|", "-"},
      {"placeholder in other case", "<leerzeichen>", "", {}, "<leerzeichen>", ""},
      {"slash in old", "a/b", "", kMsgSlash, "", ""},
      {"slash in old, forbidden in new: one message", "a/b", "c|d", kMsgSlash, "", ""},
      {"free in old, refused in new", "a:b", "c|d", kMsgForbidden, "", ""},
      {"forbidden in new", "a", "x/y", kMsgForbidden, "", ""},
      {"line break in old", "a\nb", "", kMsgControl, "", ""},
      {"tab in new", "a", "a\tb", kMsgControl, "", ""},
      {"other control character",
       "a\x01"
       "b",
       "", kMsgControl, "", ""},
      {"delete character", "a",
       "\x7f"
       "b",
       kMsgControl, "", ""},
      {"forbidden before control", "a\tb", "c|d", kMsgForbidden, "", ""},
      {"empty new", "a", "", {}, "a", ""},
      {"blank new", "a", "   ", {}, "a", ""},
  };
  testing::TestApplication();
  for (const OkCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeDialogServices services;
    RuleEditor dialog(services, nullptr);
    dialog.show();
    auto* editOld = dialog.findChild<QLineEdit*>(QStringLiteral("editOld"));
    auto* editNew = dialog.findChild<QLineEdit*>(QStringLiteral("editNew"));
    const QString typedOld = QString::fromStdString(c.oldChars);
    const QString typedNew = QString::fromStdString(c.newChars);
    editOld->setText(typedOld);
    editNew->setText(typedNew);
    dialog.findChild<QPushButton*>(QStringLiteral("buttonOk"))->click();

    if (c.message.isEmpty()) {
      EXPECT_TRUE(services.messages.empty());
      EXPECT_FALSE(dialog.isVisible());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.oldText_, c.acceptedOld);
      EXPECT_EQ(dialog.newText_, c.acceptedNew);
    } else {
      ASSERT_EQ(services.messages.size(), 1u);
      EXPECT_EQ(services.messages[0], c.message);
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_EQ(editOld->text(), typedOld);
      EXPECT_EQ(editNew->text(), typedNew);
    }
  }
}

TEST_F(EditorTest, ShowsTheMembersAndReturnsTheChoices) {
  dialog.active_ = true;
  dialog.matchCase_ = false;
  dialog.oldText_ = "ä";
  dialog.newText_ = "ae";
  dialog.show();
  EXPECT_TRUE(Active().isChecked());
  EXPECT_FALSE(MatchCase().isChecked());
  EXPECT_EQ(Old().text(), QStringLiteral("ä"));
  EXPECT_EQ(New().text(), QStringLiteral("ae"));
  EXPECT_EQ(dialog.focusWidget(), &Active());

  Active().setChecked(false);
  MatchCase().setChecked(true);
  Button("buttonOk").click();
  ASSERT_TRUE(Accepted());
  EXPECT_FALSE(dialog.active_);
  EXPECT_TRUE(dialog.matchCase_);
}

TEST_F(EditorTest, SpaceButtonsAppendToTheEndAndKeepWhatWasTyped) {
  dialog.oldText_ = "a";
  dialog.show();
  Old().setText(QStringLiteral("ax"));
  New().setText(QStringLiteral("y"));
  Button("buttonSpaceNew").click();
  EXPECT_EQ(Old().text(), QStringLiteral("ax"));
  EXPECT_EQ(New().text(), QStringLiteral("y") + kSpace);

  Old().setCursorPosition(0);
  Button("buttonSpaceOld").click();
  EXPECT_EQ(Old().text(), QStringLiteral("ax") + kSpace);
  EXPECT_EQ(New().text(), QStringLiteral("y") + kSpace);
  EXPECT_TRUE(services.messages.empty());
  EXPECT_TRUE(dialog.isVisible());
}

TEST(Editor, EnterIsOkAndEveryWayOutOfCancelChangesNothing) {
  testing::TestApplication();
  {
    testing::FakeDialogServices services;
    RuleEditor dialog(services, nullptr);
    dialog.show();
    auto* editOld = dialog.findChild<QLineEdit*>(QStringLiteral("editOld"));
    editOld->setText(QStringLiteral(" x "));
    QTest::keyClick(editOld, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.oldText_, "x");
  }
  // Esc, the cancel button and the close box; none of them validates.
  const std::function<void(RuleEditor&)> cancels[] = {
      [](RuleEditor& d) { QTest::keyClick(d.findChild<QLineEdit*>(QStringLiteral("editNew")), Qt::Key_Escape); },
      [](RuleEditor& d) { d.findChild<QPushButton*>(QStringLiteral("buttonCancel"))->click(); },
      [](RuleEditor& d) { d.close(); },
  };
  for (const auto& cancel : cancels) {
    testing::FakeDialogServices services;
    RuleEditor dialog(services, nullptr);
    dialog.active_ = true;
    dialog.oldText_ = "alt";
    dialog.newText_ = "neu";
    dialog.show();
    dialog.findChild<QCheckBox*>(QStringLiteral("checkActive"))->setChecked(false);
    dialog.findChild<QLineEdit*>(QStringLiteral("editOld"))->setText(QString());
    dialog.findChild<QLineEdit*>(QStringLiteral("editNew"))->setText(QStringLiteral("a|b"));
    cancel(dialog);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(services.messages.empty());
    EXPECT_TRUE(dialog.active_);
    EXPECT_EQ(dialog.oldText_, "alt");
    EXPECT_EQ(dialog.newText_, "neu");
  }
}

TEST_F(EditorTest, UntouchedTextsKeepTheirBytes) {
  // Bytes that are not UTF-8 (a hand-edited profile) have no faithful
  // QString form; a field the user leaves alone must not be rewritten.
  dialog.oldText_ = " a\xff ";
  dialog.newText_ = "b\xfe";
  dialog.show();
  Button("buttonSpaceNew").click();
  EXPECT_EQ(dialog.oldText_, " a\xff ");
  Button("buttonOk").click();
  ASSERT_TRUE(Accepted());
  EXPECT_EQ(dialog.oldText_, "a\xff");
  EXPECT_EQ(dialog.newText_, "b\xfe<LEERZEICHEN>");
}

TEST_F(EditorTest, ControlsFollowTheTemplate) {
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Zeile der Ersetzungstabelle"));
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  EXPECT_TRUE(Button("buttonOk").isDefault());
  EXPECT_EQ(Button("buttonCancel").text(), QStringLiteral("Abbrechen"));
  EXPECT_EQ(MatchCase().text(), QStringLiteral("Groß- / Kleinschreibung beachten"));
  EXPECT_EQ(Old().parentWidget(), MatchCase().parentWidget());
  EXPECT_EQ(qobject_cast<QGroupBox*>(MatchCase().parentWidget())->title(), QStringLiteral("Alte Zeichen"));
  EXPECT_EQ(qobject_cast<QGroupBox*>(New().parentWidget())->title(), QStringLiteral("Neue Zeichen"));

  const char* tabOrder[] = {"checkActive", "editOld",        "buttonSpaceOld", "checkMatchCase",
                            "editNew",     "buttonSpaceNew", "buttonOk",       "buttonCancel"};
  QWidget* widget = &Active();
  for (const char* name : tabOrder) {
    while (widget->focusPolicy() == Qt::NoFocus) widget = widget->nextInFocusChain();
    EXPECT_EQ(widget->objectName(), QString::fromLatin1(name));
    widget = widget->nextInFocusChain();
  }
}

}  // namespace
}  // namespace tallwick
