// The folder picker, the Save dialog for the protocol file and the window's
// own menu.
#include "app/pickers.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGroupBox>

#include <optional>
#include <string_view>

#include "app/about_box.h"
#include "app/main_window.h"
#include "res/strings.h"
#include "table/display_path.h"
#include "table/qt_text.h"

namespace tallwick {

void BrowseForFolder(DialogServices& services, QWidget* parent, const QString& title, std::string& path) {
  std::string initial = path;
  if (initial.size() > 1 && initial.back() == '/') initial.pop_back();
  const std::optional<std::string> chosen = services.ChooseDirectory(parent, title, initial);
  if (chosen && !chosen->empty()) path = *chosen;
}

void MainWindow::SetUpPickers() {
  // A double click opens the shown path; while the field shows what was
  // last put into it, that is the stored name with its exact bytes.
  logFileEdit_.SetNameBytes(
      [this](const QString& text) { return text == shownLogFile_ ? logFile_ : DisplayedPathToBytes(text); });

  // Linux window managers offer no way to add to the window menu, so the
  // About item lives in a menu of the window's own. Items are added above
  // the About item, which stays last.
  windowMenu_.setParent(this, windowMenu_.windowFlags());
  const QString aboutText = Text(ids::kAboutMenuItem);
  if (!aboutText.isEmpty()) {
    windowMenu_.addSeparator();
    windowMenu_.addAction(aboutText)->setData(kAboutBoxCommand);
  }
  connect(&windowMenu_, &QMenu::triggered, this, [this](QAction* action) { OnSysCommand(action->data().toInt()); });
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  // By mouse only on a free area of the window: frames, labels, the window
  // itself. The Menu key reaches the window only from controls without a
  // menu of their own.
  const QWidget* under = childAt(event->pos());
  const bool freeArea = under == nullptr || qobject_cast<const QGroupBox*>(under) != nullptr ||
                        qobject_cast<const QLabel*>(under) != nullptr;
  if ((event->reason() != QContextMenuEvent::Mouse || freeArea) && !windowMenu_.isEmpty()) {
    windowMenu_.popup(event->globalPos());
    event->accept();
    return;
  }
  QDialog::contextMenuEvent(event);
}

void MainWindow::OnBrowseDirectory() {
  if (IsRunning() || !UpdateData(true)) return;
  std::string folder = directory_;
  BrowseForFolder(services_, this, Text(ids::kChooseDirectory), folder);
  // Back to the control that had the focus before the picker.
  activateWindow();
  if (QWidget* last = focusWidget()) {
    last->setFocus();
  } else {
    setFocus();
  }
  if (folder != directory_) {
    directory_ = folder;
    UpdateData(false);
  }
}

void MainWindow::OnBrowseLogFile() {
  if (IsRunning() || !UpdateData(true)) return;
  SaveFileRequest request;
  request.initialFile = logFile_;
  request.defaultSuffix = QStringLiteral("txt");
  request.filters = {QStringLiteral("Textdatei (*.txt)"), QStringLiteral("Alle Dateien (*)")};
  request.confirmOverwrite = true;
  // Only chosen here; the run creates and writes the file.
  const std::optional<std::string> chosen = services_.ChooseSaveFile(this, request);
  if (!chosen || chosen->empty()) return;
  logFile_ = *chosen;
  UpdateData(false);
}

void MainWindow::OnSysCommand(int command) {
  if ((command & 0xFFF0) == kAboutBoxCommand) {
    AboutBox box(icon_, this);
    services_.Exec(box);
  }
  // Qt has no window commands of its own to pass others on to.
}

}  // namespace tallwick
