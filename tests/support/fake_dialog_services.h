#pragma once

#include <QDialog>
#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "table/dialog_services.h"

namespace tallwick::testing {

// Answers what the windows ask of the desktop without ever blocking: every
// message is recorded, questions and pickers take queued answers (or the
// defaults: "Nein", cancelled), and a modal dialog is handed to a callback
// that fills it in and returns its result (or it is rejected).
class FakeDialogServices final : public DialogServices {
 public:
  void ShowMessage(QWidget*, const QString& text) override { messages.push_back(text); }
  bool AskYesNo(QWidget*, const QString& text) override {
    questions.push_back(text);
    if (yesNoAnswers.empty()) return false;
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return answer;
  }
  std::optional<std::string> ChooseDirectory(QWidget*, const QString& title, const std::string& start) override {
    directoryTitles.push_back(title);
    directoryStarts.push_back(start);
    return Next(directoryAnswers);
  }
  std::optional<std::string> ChooseSaveFile(QWidget*, const SaveFileRequest& request) override {
    saveRequests.push_back(request);
    return Next(saveAnswers);
  }
  bool OpenWithDefaultApplication(const std::string& path) override {
    opened.push_back(path);
    return openSucceeds;
  }
  int Exec(QDialog& dialog) override {
    ++execCount;
    if (onExec) return onExec(dialog);
    return QDialog::Rejected;
  }

  std::vector<QString> messages;
  std::vector<QString> questions;
  std::deque<bool> yesNoAnswers;
  std::vector<QString> directoryTitles;
  std::vector<std::string> directoryStarts;
  std::deque<std::optional<std::string>> directoryAnswers;
  std::vector<SaveFileRequest> saveRequests;
  std::deque<std::optional<std::string>> saveAnswers;
  std::vector<std::string> opened;
  bool openSucceeds = true;
  int execCount = 0;
  std::function<int(QDialog&)> onExec;

 private:
  static std::optional<std::string> Next(std::deque<std::optional<std::string>>& answers) {
    if (answers.empty()) return std::nullopt;
    std::optional<std::string> answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

}  // namespace tallwick::testing
