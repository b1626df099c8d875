#include "app/run_window.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "app/main_window.h"
#include "app/profile_option.h"
#include "app/termination_signals.h"
#include "table/dialog_services.h"
#include "table/qt_text.h"

namespace tallwick {
namespace {

constexpr const char* kNoDisplay =
    "tallwick: Keine grafische Anzeige gefunden, das Hauptfenster kann nicht geöffnet werden.\n"
    "Ohne Fenster umbenennen: tallwick --run (siehe tallwick --help).\n";

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The toolkit aborts when it cannot reach the display it was given; say
// what happened instead, and leave with the status of an unusable call.
void FatalDuringStart(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    std::cerr << message.toLocal8Bit().constData() << '\n';
    return;
  }
  std::cerr << kNoDisplay << std::flush;
  _exit(2);
}

// The window whose options a sudden exit must still save. Qt ends the
// process with exit(1) when the connection to the X server breaks, from
// inside whatever event loop is running; only a handler registered with
// atexit runs then, and it can reach nothing but a global.
MainWindow* g_saveAtExit = nullptr;

void SaveAtExit() {
  if (g_saveAtExit == nullptr) return;
  MainWindow& dialog = *std::exchange(g_saveAtExit, nullptr);
  // Reading the fields and writing the profile needs no display; telling of
  // a failed save in a message box would.
  if (dialog.FailedSavesReport() != MainWindow::FailedSaves::kQuiet) {
    dialog.ReportFailedSaves(MainWindow::FailedSaves::kStandardError);
  }
  dialog.UpdateData(true);
  dialog.SaveSettings();
}

// Cancels every dialog and closes the menu open over the main window (if
// any); each nested event loop then returns to its caller as if the user had
// cancelled.
void CloseEverythingOver(const QWidget* mainWindow) {
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog != nullptr && dialog != mainWindow && dialog->isVisible()) dialog->reject();
  }
}

}  // namespace

int ExecMainWindow(MainWindow& dialog, const TerminationSignals& terminations) {
  int received = 0;
  // Whatever opens after the signal (a message the stopped run shows, say)
  // is cancelled too, until the window has gone.
  QTimer closer;
  closer.setInterval(20);
  QObject::connect(&closer, &QTimer::timeout, &dialog, [&dialog] { CloseEverythingOver(&dialog); });
  const QMetaObject::Connection connection =
      QObject::connect(&terminations, &TerminationSignals::Received, &dialog, [&](int signal) {
        if (received == 0) received = signal;
        CloseEverythingOver(&dialog);
        closer.start();
        dialog.RequestStop();
      });
  static const bool registered = std::atexit(&SaveAtExit) == 0;
  if (registered) g_saveAtExit = &dialog;
  dialog.exec();
  g_saveAtExit = nullptr;
  QObject::disconnect(connection);
  // Like the command line, tell whoever sent the signal that it was obeyed.
  return received != 0 ? 128 + received : 0;
}

int RunWindow(int argc, char** argv, const std::optional<std::string>& namedProfile) {
  if (!IsSet("QT_QPA_PLATFORM") && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
    std::cerr << kNoDisplay;
    return 2;
  }
  const QtMessageHandler previous = qInstallMessageHandler(&FatalDuringStart);
  QApplication app(argc, argv);
  qInstallMessageHandler(previous);

  // German throughout, whatever the user's locale: the standard buttons and
  // dialogs read "Ja", "Nein", "Abbrechen".
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  QTranslator translator;
  if (translator.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&translator);
  }

  const TerminationSignals terminations;
  DesktopDialogServices services;
  // A profile the user named is checked before the window opens: one that
  // cannot be read or saved would otherwise lose what is changed in it.
  if (namedProfile) {
    if (const std::optional<std::string> refusal = ProfileRefusal(*namedProfile, true)) {
      std::cerr << "tallwick: " << *refusal << '\n';
      // The signals are caught from here on; without this, one sent while
      // the message waits for a click would be swallowed and the program
      // would wait for ever.
      int received = 0;
      QTimer closer;
      closer.setInterval(20);
      QObject::connect(&closer, &QTimer::timeout, [] { CloseEverythingOver(nullptr); });
      const QMetaObject::Connection connection =
          QObject::connect(&terminations, &TerminationSignals::Received, [&](int signal) {
            if (received == 0) received = signal;
            CloseEverythingOver(nullptr);
            closer.start();
          });
      services.ShowMessage(nullptr, FromUtf8(*refusal));
      QObject::disconnect(connection);
      return received != 0 ? 128 + received : 2;
    }
  }
  const std::string profile = UseProfile(namedProfile);
  MainWindow dialog(profile, services);
  if (namedProfile) dialog.ReportFailedSaves(MainWindow::FailedSaves::kMessageBox);
  return ExecMainWindow(dialog, terminations);
}

}  // namespace tallwick
