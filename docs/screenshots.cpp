// tallwick_screenshots [FOLDER]
//
// Lays the main window out offscreen, makes a small run in a temporary tree
// and grabs the window to FOLDER/main_window.png and its About box to
// FOLDER/about_box.png (default: docs), the window as a 1366 x 768 screen
// at 125 % shows it to FOLDER/main_window_1366x768_125.png, and the preview
// over the main window on a tree with conflicts to FOLDER/preview.png. Run by
// hand when the window changes; QT_SCALE_FACTOR=2 shows it at double size.
#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QString>

#include <algorithm>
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

// A few names the standard table changes, and one it leaves alone.
void MakeTree(const std::filesystem::path& root) {
  for (const char* name : {"Übersicht März.txt", "Fotos Sommer/Strand Öland.jpg", "Fotos Sommer/Grüße.txt",
                           "Rechnungen/Straße 12.pdf", "Rechnungen/notes.txt"}) {
    const std::filesystem::path path = root / std::filesystem::u8path(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
}

// Names that the standard table and lower case change, some of them onto
// names that are taken.
void MakeConflictTree(const std::filesystem::path& root) {
  for (const char* name : {"Angebot Müller.pdf", "angebot_mueller.pdf", "Fotos 2024/Strand Öland.jpg",
                           "Fotos 2024/Grüße.txt", "fotos_2024/Auswahl.jpg", "Rechnungen/Straße 12.pdf",
                           "Rechnungen/Strasse 12.pdf", "Rechnungen/notes.txt", "Übersicht März.txt"}) {
    const std::filesystem::path path = root / std::filesystem::u8path(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
}

// The preview window over the main window, as the desktop would show them.
bool ShootPreview(const std::filesystem::path& tmp, const QString& file) {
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
  preview.resize(800, 330);
  preview.View().setColumnWidth(PreviewModel::kOld, 230);
  preview.View().setColumnWidth(PreviewModel::kNew, 210);
  QApplication::processEvents();
  const QPixmap main = dialog.grab();
  const QPixmap over = preview.grab();
  const QPoint at(main.width() / 4, main.height() / 3);
  QPixmap canvas(std::max(main.width(), at.x() + over.width() + 2),
                 std::max(main.height(), at.y() + over.height() + 2));
  canvas.fill(QColor(90, 90, 90));
  QPainter painter(&canvas);
  painter.drawPixmap(0, 0, main);
  painter.fillRect(QRect(at + QPoint(4, 4), over.size()), QColor(0, 0, 0, 90));
  painter.drawPixmap(at, over);
  painter.setPen(QColor(60, 60, 60));
  painter.drawRect(QRect(at - QPoint(1, 1), over.size() + QSize(1, 1)));
  painter.end();
  preview.hide();
  dialog.hide();
  return canvas.save(file);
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
  if (!ShootPreview(tmp, folder + QStringLiteral("/preview.png"))) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(folder + QStringLiteral("/preview.png")));
    status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(tmp, ignored);
  return status;
}
