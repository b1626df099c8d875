#pragma once

#include <QApplication>

namespace tallwick::testing {

// The QApplication that support/qt_test_main.cpp makes for the whole run.
inline QApplication& TestApplication() { return *qobject_cast<QApplication*>(QCoreApplication::instance()); }

}  // namespace tallwick::testing
