// The desktop's message box with texts that hold very long paths.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "support/qt_app.h"
#include "table/dialog_services.h"

namespace tallwick {
namespace {

struct Shown {
  QSize size;
  QSize available;
  QRect ok;  // in the box's coordinates
  bool okVisible = false;
  QString text;
  bool selectable = false;
  QString title;
  int textHeight = 0;   // of the text laid out in its field
  int fieldHeight = 0;  // of the field
  int spare = 0;        // of the box, beyond the field and the button
};

// Shows text and looks at the box while it is open, then presses "OK".
Shown ShowAndLook(const QString& text) {
  Shown shown;
  bool looked = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    looked = true;
    shown.size = box->frameGeometry().size();
    shown.available = box->screen()->availableGeometry().size();
    auto* edit = box->findChild<QTextEdit*>();
    QPushButton* ok = box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    shown.title = box->windowTitle();
    if (edit != nullptr) {
      shown.text = edit->toPlainText();
      shown.selectable = (edit->textInteractionFlags() & Qt::TextSelectableByMouse) != 0;
      shown.textHeight = static_cast<int>(edit->document()->size().height());
      shown.fieldHeight = edit->height();
      shown.spare = box->height() - edit->height() - ok->height();
    }
    shown.ok = QRect(ok->mapTo(box, QPoint(0, 0)), ok->size());
    shown.okVisible = ok->isVisible() && box->rect().contains(shown.ok);
    QTest::keyClick(ok, Qt::Key_Space);
  });
  DesktopDialogServices services;
  services.ShowMessage(nullptr, text);
  EXPECT_TRUE(looked);
  return shown;
}

TEST(MessageBox, ALongPathWrapsAnywhereAndTheBoxStaysOnTheScreen) {
  testing::TestApplication();
  // A start directory of 6 KB without a blank, twice, as a refusal shows it.
  QString path = QStringLiteral("/daten");
  while (path.size() < 6000) path += QStringLiteral("/verzeichnis_mit_langem_namen_ohne_leerzeichen");
  const QString text = QStringLiteral("Das Verzeichnis ") + path + QStringLiteral(" kann nicht verwendet werden:\n") +
                       path + QStringLiteral(" wurde nicht gefunden.");
  const Shown shown = ShowAndLook(text);
  EXPECT_LE(shown.size.height(), shown.available.height());
  EXPECT_LE(shown.size.width(), shown.available.width());
  EXPECT_TRUE(shown.okVisible);
  EXPECT_EQ(shown.text, text);
  EXPECT_TRUE(shown.selectable);

  EXPECT_EQ(shown.title, QStringLiteral("Tallwick"));

  // A short message keeps a box as small as its text: a field as tall as
  // the lines, and little more than the field and "OK".
  for (const QString& message :
       {QStringLiteral("Verzeichnis ist leer"),
        QStringLiteral(
            "Es gibt nichts zu ändern.\nVerzeichnisnamen oder/und Dateinamen ändern müssen angekreuzt werden.\n")}) {
    const Shown brief = ShowAndLook(message);
    EXPECT_EQ(brief.text, message);
    EXPECT_TRUE(brief.okVisible);
    EXPECT_LE(brief.fieldHeight, brief.textHeight + 2) << message.toStdString();
    EXPECT_LT(brief.spare, 3 * brief.ok.height()) << message.toStdString();
    EXPECT_LT(brief.size.height(), shown.available.height() / 3);
  }
}

}  // namespace
}  // namespace tallwick
