// tallwick_screenshots [FOLDER]
//
// Lays the main window out offscreen, makes a small run in a temporary tree
// and grabs the window to FOLDER/main_window.png and its About box to
// FOLDER/about_box.png (default: docs), and the window as a 1366 x 768
// screen at 125 % shows it to FOLDER/main_window_1366x768_125.png. Run by
// hand when the window changes; QT_SCALE_FACTOR=2 shows it at double size.
#include <stdlib.h>

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QString>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/about_dlg.h"
#include "app/tallwick_dlg.h"
#include "table/dialog_services.h"

namespace {

using namespace tallwick;

// A few names the standard table changes, and one it leaves alone.
void MakeTree(const std::filesystem::path& root) {
  for (const char* name : {"Übersicht März.txt", "Fotos Sommer/Strand Öland.jpg", "Fotos Sommer/Grüße.txt",
                           "Rechnungen/Straße 12.pdf", "Rechnungen/notes.txt"}) {
    const std::filesystem::path path = root / std::filesystem::u8path(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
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
    CTallwickDlg dialog((tmp / "tallwick.ini").string(), services);
    // The standard table, put in as the user would: with "Standard".
    static_cast<QPushButton*>(dialog.GetDlgItem(CTallwickDlg::kStandard))->click();
    dialog.m_strDirectory = tree.string();
    dialog.m_strLogFile = (tmp / "protokoll.txt").string();
    dialog.m_bLowerCase = true;
    dialog.UpdateData(false);
    dialog.show();
    // The designed size, whatever room the offscreen screen offers.
    dialog.FitInto(dialog.DesignedSize());
    static_cast<QPushButton*>(dialog.GetDlgItem(CTallwickDlg::kStart))->click();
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
    constexpr qreal kScale = 1.25;
    QPixmap small(dialog.size() * kScale);
    small.setDevicePixelRatio(kScale);
    dialog.render(&small);
    const QString smallFile = folder + QStringLiteral("/main_window_1366x768_125.png");
    if (!small.save(smallFile)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(smallFile));
      status = 1;
    }
    dialog.FitInto(dialog.DesignedSize());

    CAboutDlg about(dialog.windowIcon(), &dialog);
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
  std::error_code ignored;
  std::filesystem::remove_all(tmp, ignored);
  return status;
}
