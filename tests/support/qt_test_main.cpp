// Entry point of the test executables that need widgets: one QApplication
// for the whole run, always on the offscreen platform so that no test needs
// a display (test discovery runs the executable at build time too).
#include <stdlib.h>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
