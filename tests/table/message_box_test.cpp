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
    if (edit != nullptr) {
      shown.text = edit->toPlainText();
      shown.selectable = (edit->textInteractionFlags() & Qt::TextSelectableByMouse) != 0;
    }
    QPushButton* ok = box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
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

  // A short message keeps a small box.
  const Shown brief = ShowAndLook(QStringLiteral("Verzeichnis ist leer"));
  EXPECT_EQ(brief.text, QStringLiteral("Verzeichnis ist leer"));
  EXPECT_LT(brief.size.height(), shown.available.height() / 3);
  EXPECT_TRUE(brief.okVisible);
}

}  // namespace
}  // namespace tallwick
