// The About box and the version the build puts into the program.

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/about_box.h"
#include "common/version_text.h"
#include "support/qt_app.h"

namespace tallwick {
namespace {

TEST(Version, TheProgramCarriesTheBuildVersion) { EXPECT_EQ(GetVersionText(TALLWICK_EXECUTABLE), "2.0.1.1"); }

TEST(AboutBox, ShowsNameVersionAndClosesWithEnter) {
  testing::TestApplication();
  AboutBox box{QIcon()};
  EXPECT_EQ(box.windowTitle(), QStringLiteral("Info über Tallwick"));
  EXPECT_EQ(box.version_, QStringLiteral("2.0.1.1"));
  auto* version = qobject_cast<QLabel*>(box.GetDlgItem(AboutBox::kVersion));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text(), QStringLiteral("2.0.1.1"));
  auto* ok = qobject_cast<QPushButton*>(box.GetDlgItem(AboutBox::kOk));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), QStringLiteral("OK"));
  EXPECT_TRUE(ok->isDefault());

  // The name label sits to the left of the version on the same line.
  const QList<QLabel*> labels = box.findChildren<QLabel*>();
  const auto name = std::find_if(labels.begin(), labels.end(),
                                 [](QLabel* label) { return label->text() == QStringLiteral("Tallwick Version"); });
  ASSERT_NE(name, labels.end());
  EXPECT_LE((*name)->geometry().right(), version->geometry().left());
  EXPECT_EQ((*name)->geometry().top(), version->geometry().top());

  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  QTest::keyClick(&box, Qt::Key_Return);
  EXPECT_EQ(box.result(), QDialog::Accepted);
  EXPECT_FALSE(box.isVisible());
}

}  // namespace
}  // namespace tallwick
