// tallwick_screenshots [FOLDER]
//
// Lays the main window out offscreen, makes a small run in a temporary tree
// and grabs the window to FOLDER/main_window.png and its About box to
// FOLDER/about_box.png (default: docs), the window as a 1366 x 768 screen
// at 125 % shows it to FOLDER/main_window_1366x768_125.png, and the preview
// of a tree of 200 names with conflicts, wide, sorted by "Ergebnis", to
// FOLDER/preview.png and filtered on a 1366 x 768 screen at 125 % to
// FOLDER/preview_1366x768_125.png. Run by hand when the window changes;
// QT_SCALE_FACTOR=2 shows it at double size.
#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QTableView>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/about_box.h"
#include "app/main_window.h"
#include "app/preview_window.h"
#include "table/dialog_services.h"

namespace {

using namespace tallwick;

void WriteFile(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// A 1366 x 768 screen at 125 % shows the widget drawn at that scale.
bool SaveAtScreenScale(QWidget& widget, const QString& file) {
  constexpr qreal kScale = 1.25;
  QPixmap pixmap(widget.size() * kScale);
  pixmap.setDevicePixelRatio(kScale);
  widget.render(&pixmap);
  return pixmap.save(file);
}

// A few names the standard table changes, and one it leaves alone.
void MakeTree(const std::filesystem::path& root) {
  for (const char* name : {"Übersicht März.txt", "Fotos Sommer/Strand Öland.jpg", "Fotos Sommer/Grüße.txt",
                           "Rechnungen/Straße 12.pdf", "Rechnungen/notes.txt"}) {
    WriteFile(root / std::filesystem::u8path(name));
  }
}

// 200 names in ten folders that the standard table and lower case change,
// a few of them onto names that are taken, one folder among them.
void MakeConflictTree(const std::filesystem::path& root) {
  const char* const words[] = {"Angebot", "Rechnung", "Bericht", "Übersicht", "Größe",     "Straße",
                               "Müller",  "März",     "Fotos",   "Vertrag",   "Protokoll", "Kunde"};
  const char* const folders[] = {"Fotos Sommer 2024",
                                 "Rechnungen",
                                 "Verträge Müller",
                                 "Projekt Übersicht",
                                 "Archiv/Alte Berichte",
                                 "Archiv/Steuer 2023",
                                 "Kunden/Köln",
                                 "Kunden/München",
                                 "Musik",
                                 "notizen"};
  const char* const extensions[] = {".pdf", ".jpg", ".txt", ".odt"};
  int n = 0;
  for (const char* folder : folders) {
    for (int i = 0; i < 19; ++i, ++n) {
      const int a = (n * 5) % 12;
      const int b = (a + 1 + (n * 7) % 11) % 12;
      char number[8];
      std::snprintf(number, sizeof number, " %02d", i);
      WriteFile(root / std::filesystem::u8path(folder) /
                std::filesystem::u8path(std::string(words[a]) + " " + words[b] + number + extensions[n % 4]));
    }
  }
  for (const char* name :
       {"Rechnungen/Angebot Müller.pdf", "Rechnungen/angebot_mueller.pdf", "Kunden/Köln/Straße 12.pdf",
        "Kunden/Köln/strasse_12.pdf", "Übersicht März.txt", "uebersicht_maerz.txt", "Musik/Bericht Größe.odt",
        "Musik/bericht_groesse.odt", "fotos_sommer_2024/auswahl.jpg"}) {
    WriteFile(root / std::filesystem::u8path(name));
  }
}

// The preview as the desktop would show it, wide with the conflicts first,
// and filtered on a 1366 x 768 screen at 125 %.
bool ShootPreview(const std::filesystem::path& tmp, const QString& wideFile, const QString& smallFile) {
  const std::filesystem::path tree = tmp / "Projekt";
  MakeConflictTree(tree);
  DesktopDialogServices services;
  MainWindow dialog((tmp / "vorschau.ini").string(), services);
  static_cast<QPushButton*>(dialog.GetDlgItem(MainWindow::kStandard))->click();
  dialog.directory_ = tree.string();
  dialog.lowerCase_ = true;
  dialog.UpdateData(false);
  dialog.show();
  dialog.FitInto(dialog.DesignedSize());
  static_cast<QPushButton*>(dialog.GetDlgItem(MainWindow::kPreview))->click();
  PreviewWindow& preview = *dialog.Preview();
  QEventLoop wait;
  QObject::connect(&preview, &PreviewWindow::Completed, &wait, &QEventLoop::quit);
  if (!preview.IsComplete()) wait.exec();
  preview.resize(1400, 620);
  preview.View().sortByColumn(PreviewModel::kResult, Qt::DescendingOrder);
  preview.View().selectRow(2);
  QApplication::processEvents();
  const bool wide = preview.grab().save(wideFile);

  // 1093 x 614 logical pixels, less a panel and the title bar.
  preview.resize(1093, 560);
  preview.View().sortByColumn(PreviewModel::kFolder, Qt::AscendingOrder);
  preview.Filter().setText(QStringLiteral("straße"));
  preview.View().clearSelection();
  QApplication::processEvents();
  const bool filtered = SaveAtScreenScale(preview, smallFile);
  preview.hide();
  dialog.hide();
  return wide && filtered;
}

}  // namespace

int main(int argc, char** argv) {
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");

  std::string pattern = (std::filesystem::temp_directory_path() / "tallwick-shot-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path tmp = pattern;
  const std::filesystem::path tree = tmp / "Dokumente";
  MakeTree(tree);

  int status = 0;
  {
    DesktopDialogServices services;
    MainWindow dialog((tmp / "tallwick.ini").string(), services);
    // The standard table, put in as the user would: with "Standard".
    static_cast<QPushButton*>(dialog.GetDlgItem(MainWindow::kStandard))->click();
    dialog.directory_ = tree.string();
    dialog.logFile_ = (tmp / "protokoll.txt").string();
    dialog.lowerCase_ = true;
    dialog.UpdateData(false);
    dialog.show();
    // The designed size, whatever room the offscreen screen offers.
    dialog.FitInto(dialog.DesignedSize());
    static_cast<QPushButton*>(dialog.GetDlgItem(MainWindow::kStart))->click();
    dialog.RuleList().SelectRow(1);
    QApplication::processEvents();
    const QString file = folder + QStringLiteral("/main_window.png");
    if (!dialog.grab().save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      status = 1;
    }
    // A 1366 x 768 screen at 125 %: 1093 x 614 logical pixels, less a panel
    // and the title bar. Drawn at the screen's scale.
    dialog.FitInto(QSize(1093, 560));
    QApplication::processEvents();
    const QString smallFile = folder + QStringLiteral("/main_window_1366x768_125.png");
    if (!SaveAtScreenScale(dialog, smallFile)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(smallFile));
      status = 1;
    }
    dialog.FitInto(dialog.DesignedSize());

    AboutBox about(dialog.windowIcon(), &dialog);
    about.show();
    QApplication::processEvents();
    const QString aboutFile = folder + QStringLiteral("/about_box.png");
    if (!about.grab().save(aboutFile)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(aboutFile));
      status = 1;
    }
    about.hide();
    dialog.hide();
  }
  if (!ShootPreview(tmp, folder + QStringLiteral("/preview.png"),
                    folder + QStringLiteral("/preview_1366x768_125.png"))) {
    std::fprintf(stderr, "cannot write the preview's screenshots to %s\n", qPrintable(folder));
    status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(tmp, ignored);
  return status;
}
