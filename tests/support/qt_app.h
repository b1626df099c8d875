#pragma once

#include <QApplication>
#include <QInputDevice>

namespace tallwick::testing {

// The one QApplication of a GUI test executable, made on first use.
inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "tallwick";
  static char* argv[] = {name, nullptr};
  // Qt's list of input devices must outlive the application, which owns
  // the devices that QTest's mouse and key events create: statics are
  // destroyed in reverse order, so the list is made first.
  [[maybe_unused]] static const auto devices = QInputDevice::devices();
  static QApplication app(argc, argv);
  return app;
}

}  // namespace tallwick::testing
