#pragma once

#include <QApplication>

namespace tallwick::testing {

// The one QApplication of a GUI test executable, made on first use.
inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "tallwick";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

}  // namespace tallwick::testing
