#pragma once

#include <QApplication>

namespace tallwick::testing {

// The one QApplication of a GUI test executable, made by its main
// (support/qt_test_main.cpp).
inline QApplication& TestApplication() { return *qobject_cast<QApplication*>(QCoreApplication::instance()); }

}  // namespace tallwick::testing
