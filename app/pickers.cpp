// The folder picker, the Save dialog for the protocol file and the window's
// own menu.
#include "app/pickers.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGroupBox>

#include <optional>
#include <string_view>

#include "app/about_dlg.h"
#include "app/tallwick_dlg.h"
#include "res/strings.h"
#include "table/qt_text.h"

namespace tallwick {

void BrowseForFolder(DialogServices& services, QWidget* parent, const QString& title, std::string& path) {
  std::string initial = path;
  if (initial.size() > 1 && initial.back() == '/') initial.pop_back();
  const std::optional<std::string> chosen = services.ChooseDirectory(parent, title, initial);
  if (chosen && !chosen->empty()) path = *chosen;
}

void CTallwickDlg::SetUpPickers() {
  // A double click opens the shown path; while the field shows what was
  // last put into it, that is the stored name with its exact bytes.
  m_editLogFile.SetNameBytes([this](const QString& text) {
    return text == m_shownLogFile ? m_strLogFile : EncodeName(text);
  });

  // Linux window managers offer no way to add to the window menu, so the
  // About item lives in a menu of the window's own. Items are added above
  // the About item, which stays last.
  m_menuWindow.setParent(this, m_menuWindow.windowFlags());
  const QString aboutText = Text(ids::kAboutMenuItem);
  if (!aboutText.isEmpty()) {
    m_menuWindow.addSeparator();
    m_menuWindow.addAction(aboutText)->setData(kAboutBoxCommand);
  }
  connect(&m_menuWindow, &QMenu::triggered, this, [this](QAction* action) { OnSysCommand(action->data().toInt()); });
}

void CTallwickDlg::contextMenuEvent(QContextMenuEvent* event) {
  // By mouse only on a free area of the window: frames, labels, the window
  // itself. The Menu key reaches the window only from controls without a
  // menu of their own.
  const QWidget* under = childAt(event->pos());
  const bool freeArea = under == nullptr || qobject_cast<const QGroupBox*>(under) != nullptr ||
                        qobject_cast<const QLabel*>(under) != nullptr;
  if ((event->reason() != QContextMenuEvent::Mouse || freeArea) && !m_menuWindow.isEmpty()) {
    m_menuWindow.popup(event->globalPos());
    event->accept();
    return;
  }
  QDialog::contextMenuEvent(event);
}

void CTallwickDlg::OnBrowseDirectory() {
  if (m_bRunning || !UpdateData(true)) return;
  std::string folder = m_strDirectory;
  BrowseForFolder(m_services, this, Text(ids::kChooseDirectory), folder);
  // Back to the control that had the focus before the picker.
  activateWindow();
  if (QWidget* last = focusWidget()) {
    last->setFocus();
  } else {
    setFocus();
  }
  if (folder != m_strDirectory) {
    m_strDirectory = folder;
    UpdateData(false);
  }
}

void CTallwickDlg::OnBrowseLogFile() {
  if (m_bRunning || !UpdateData(true)) return;
  SaveFileRequest request;
  request.initialFile = m_strLogFile;
  request.defaultSuffix = QStringLiteral("txt");
  request.filters = {QStringLiteral("Textdatei (*.txt)"), QStringLiteral("Alle Dateien (*)")};
  request.confirmOverwrite = true;
  // Only chosen here; the run creates and writes the file.
  const std::optional<std::string> chosen = m_services.ChooseSaveFile(this, request);
  if (!chosen || chosen->empty()) return;
  m_strLogFile = *chosen;
  UpdateData(false);
}

void CTallwickDlg::OnSysCommand(int command) {
  if ((command & 0xFFF0) == kAboutBoxCommand) {
    CAboutDlg box(m_hIcon, this);
    m_services.Exec(box);
  }
  // Qt has no window commands of its own to pass others on to.
}

}  // namespace tallwick
