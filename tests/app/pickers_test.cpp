// The protocol viewer: what a double click on the protocol path asks the
// desktop to open.

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/my_edit.h"
#include "support/fake_dialog_services.h"
#include "support/qt_app.h"

namespace tallwick {
namespace {

using testing::FakeDialogServices;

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
  CMyEdit edit(services);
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

}  // namespace
}  // namespace tallwick
