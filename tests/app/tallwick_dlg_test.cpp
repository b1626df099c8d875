// The main window, built for real offscreen, with message boxes answered by
// a fake.

#include <gtest/gtest.h>

#include "app/tallwick_dlg.h"
#include "support/fake_dialog_services.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace tallwick {
namespace {

using testing::FakeDialogServices;
using testing::TempDir;

TEST(MainWindow, StartsWithoutProfile) {
  testing::TestApplication();
  TempDir tmp;
  FakeDialogServices services;
  CTallwickDlg dialog(tmp / "tallwick.ini", services);
  EXPECT_EQ(dialog.Rules().RowCount(), 0);
}

}  // namespace
}  // namespace tallwick
