// Entry point of the test executables that build widgets. The one
// QApplication lives on main's stack, so it is gone before the library's
// own globals are torn down at exit (a function-local static outlives some
// of them and crashes on its way out). Always offscreen: tests never need a
// display, and test discovery runs the executable at build time too.
#include <stdlib.h>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
