#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "table/dialog_services.h"

namespace tallwick::testing {

// Answers every question a window asks from the test's script and records
// what was shown, so that no dialog is ever left waiting for a person.
// A modal dialog is shown (not run in a loop), handed to the script, and its
// result returned; a dialog the script does not close counts as cancelled.
class ScriptedDialogServices final : public DialogServices {
 public:
  std::vector<QString> messages;
  std::vector<QString> questions;
  bool answerYes = false;
  std::function<void(QDialog&)> onExec;  // none: the dialog is cancelled
  int execCount = 0;

  void ShowMessage(QWidget*, const QString& text) override { messages.push_back(text); }
  bool AskYesNo(QWidget*, const QString& text) override {
    questions.push_back(text);
    return answerYes;
  }
  std::optional<std::string> ChooseDirectory(QWidget*, const QString&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseSaveFile(QWidget*, const SaveFileRequest&) override { return std::nullopt; }
  bool OpenWithDefaultApplication(const std::string&) override { return false; }
  int Exec(QDialog& dialog) override {
    ++execCount;
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    if (onExec) onExec(dialog);
    if (dialog.isVisible()) dialog.reject();
    return dialog.result();
  }
};

}  // namespace tallwick::testing
