#include "table/dialog_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace tallwick {
namespace {

QString Title() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

QString FromBytes(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }
std::string ToBytes(const QString& name) { return QFile::encodeName(name).toStdString(); }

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
  const QString chosen =
      QFileDialog::getExistingDirectory(parent, title, FromBytes(startDirectory), QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return std::nullopt;
  return ToBytes(chosen);
}

std::optional<std::string> DesktopDialogServices::ChooseSaveFile(QWidget* parent, const SaveFileRequest& request) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(request.defaultSuffix);
  dialog.setNameFilters(request.filters);
  if (!request.filters.isEmpty()) dialog.selectNameFilter(request.filters.front());
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
  if (!request.initialFile.empty()) dialog.selectFile(FromBytes(request.initialFile));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return ToBytes(dialog.selectedFiles().front());
}

bool DesktopDialogServices::OpenWithDefaultApplication(const std::string& absolutePath) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(FromBytes(absolutePath)));
}

int DesktopDialogServices::Exec(QDialog& dialog) { return dialog.exec(); }

}  // namespace tallwick
