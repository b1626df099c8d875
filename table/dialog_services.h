#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class QDialog;
class QUrl;
class QWidget;

namespace tallwick {

// What the Save dialog for the protocol file is opened with.
struct SaveFileRequest {
  std::string initialFile;  // bytes, as the field holds them
  QString defaultSuffix;    // without the dot
  QStringList filters;      // the first one is selected
  bool confirmOverwrite = true;
};

// Everything the windows ask of the desktop, behind one interface so tests
// can answer message boxes, questions, pickers and modal dialogs without a
// person in front of the screen. File names cross it as raw bytes.
class DialogServices {
 public:
  virtual ~DialogServices() = default;

  // A message box with "OK", titled "Tallwick".
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
  // A question with "Ja" and "Nein", "Nein" the default; true for "Ja".
  virtual bool AskYesNo(QWidget* parent, const QString& text) = 0;
  // The folder picker; nothing when cancelled.
  virtual std::optional<std::string> ChooseDirectory(QWidget* parent, const QString& title,
                                                     const std::string& startDirectory) = 0;
  // The Save dialog; nothing when cancelled.
  virtual std::optional<std::string> ChooseSaveFile(QWidget* parent, const SaveFileRequest& request) = 0;
  // Opens the file in the desktop's default application, detached, without
  // a shell, as one file URL; false when it could not be started.
  virtual bool OpenWithDefaultApplication(const std::string& absolutePath) = 0;
  // Runs a modal dialog created on the caller's stack and returns its result.
  virtual int Exec(QDialog& dialog) = 0;
};

// The real desktop: Qt's message boxes, file dialogs and desktop services.
class DesktopDialogServices final : public DialogServices {
 public:
  void ShowMessage(QWidget* parent, const QString& text) override;
  bool AskYesNo(QWidget* parent, const QString& text) override;
  std::optional<std::string> ChooseDirectory(QWidget* parent, const QString& title,
                                             const std::string& startDirectory) override;
  std::optional<std::string> ChooseSaveFile(QWidget* parent, const SaveFileRequest& request) override;
  bool OpenWithDefaultApplication(const std::string& absolutePath) override;
  int Exec(QDialog& dialog) override;
};

// The file URL the desktop is asked to open: one token whatever the name
// holds, and decoded it gives the path's bytes back exactly.
QUrl FileUrl(const std::string& absolutePath);

}  // namespace tallwick
