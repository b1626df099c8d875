#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QString>
#include <QTest>

#include <string_view>
#include <vector>

#include "app/main_window.h"
#include "res/strings.h"
#include "support/fake_dialog_services.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace tallwick::testing {

using Dlg = MainWindow;

// A text of the string table as the window shows it.
inline QString Str(int id) {
  const std::string_view text = LoadString(id);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline QAbstractButton& Button(const Dlg& dialog, int id) {
  return *qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id));
}
inline QLineEdit& Edit(const Dlg& dialog, int id) { return *qobject_cast<QLineEdit*>(dialog.GetDlgItem(id)); }
// What a label of the window shows, and in which colour.
inline QString Text(const Dlg& dialog, int id) { return qobject_cast<QLabel*>(dialog.GetDlgItem(id))->text(); }
inline QColor TextColour(const Dlg& dialog, int id) {
  return dialog.GetDlgItem(id)->palette().color(QPalette::WindowText);
}

// Enabled state of "Neu ...", "Ändern ...", "Löschen ...".
inline std::vector<bool> TableButtons(const Dlg& dialog) {
  return {dialog.GetDlgItem(Dlg::kNew)->isEnabled(), dialog.GetDlgItem(Dlg::kChange)->isEnabled(),
          dialog.GetDlgItem(Dlg::kDelete)->isEnabled()};
}

// A main window over a fresh profile, shown offscreen.
struct Window {
  Window() : dialog((TestApplication(), tmp / "tallwick.ini"), services) {
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  }

  TempDir tmp;
  FakeDialogServices services;
  Dlg dialog;
};

}  // namespace tallwick::testing
