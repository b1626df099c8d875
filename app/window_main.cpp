#include "app/window_main.h"

#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/profile_option.h"
#include "app/tallwick_dlg.h"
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

}  // namespace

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
      services.ShowMessage(nullptr, FromUtf8(*refusal));
      return 2;
    }
  }
  const std::string profile = UseProfile(namedProfile);
  CTallwickDlg dialog(profile, services);
  dialog.ReportFailedSaves(namedProfile.has_value());
  int received = 0;
  QObject::connect(&terminations, &TerminationSignals::Received, &dialog, [&](int signal) {
    received = signal;
    dialog.RequestStop();
  });
  dialog.exec();
  // Like the command line, tell whoever sent the signal that it was obeyed.
  return received != 0 ? 128 + received : 0;
}

}  // namespace tallwick
