// main of the test executables that build widgets: one QApplication for
// all their tests, offscreen unless told otherwise, gone before the
// program's static objects are.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
