#include "table/dialog_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include "table/display_path.h"
#include "table/qt_text.h"

namespace tallwick {
namespace {

QString Title() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

}  // namespace

void DesktopDialogServices::ShowMessage(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, Title(), text, QMessageBox::Ok, parent);
  box.exec();
}

bool DesktopDialogServices::AskYesNo(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Question, Title(), text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> DesktopDialogServices::ChooseDirectory(QWidget* parent, const QString& title,
                                                                  const std::string& startDirectory) {
  QFileDialog dialog(parent, title);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (!startDirectory.empty()) dialog.setDirectory(ShowablePath(startDirectory));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = dialog.selectedFiles().front();
  if (chosen.isEmpty()) return std::nullopt;
  return DisplayedPathToBytes(chosen);
}

std::optional<std::string> DesktopDialogServices::ChooseSaveFile(QWidget* parent, const SaveFileRequest& request) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(request.defaultSuffix);
  dialog.setNameFilters(request.filters);
  if (!request.filters.isEmpty()) dialog.selectNameFilter(request.filters.front());
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
  if (!request.initialFile.empty()) {
    const std::string& initial = request.initialFile;
    const std::size_t slash = initial.find_last_of('/');
    if (slash != std::string::npos) dialog.setDirectory(ShowablePath(initial.substr(0, slash == 0 ? 1 : slash)));
    dialog.selectFile(DecodeName(initial.substr(slash == std::string::npos ? 0 : slash + 1)));
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = dialog.selectedFiles().front();
  if (chosen.isEmpty()) return std::nullopt;
  return DisplayedPathToBytes(chosen);
}

QUrl FileUrl(const std::string& absolutePath) {
  // Percent-encoded from the bytes, so a name that is not valid UTF-8 keeps
  // its bytes, and blanks, quotes or ";" cannot split or end the argument
  // the launcher receives.
  return QUrl::fromEncoded("file://" + QByteArray::fromStdString(absolutePath).toPercentEncoding("/"),
                           QUrl::StrictMode);
}

bool DesktopDialogServices::OpenWithDefaultApplication(const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath.front() != '/') return false;
  const QUrl url = FileUrl(absolutePath);
  return url.isValid() && QDesktopServices::openUrl(url);
}

int DesktopDialogServices::Exec(QDialog& dialog) { return dialog.exec(); }

}  // namespace tallwick
