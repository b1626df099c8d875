#pragma once

#include <QDialog>
#include <QString>

#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace tallwick {

class DialogServices;

// The small modal dialog in which one row of the replacement table is
// entered or edited. It knows nothing of the table: the caller fills the
// members, runs it, and reads them back only after it was accepted. It
// refuses to close with texts CheckRuleTexts refuses: empty old characters,
// a "/" in them, a character Windows refuses in the new ones, a control
// character in either.
class RuleEditor final : public QDialog {
  Q_OBJECT

 public:
  RuleEditor(DialogServices& services, QWidget* parent);

  bool active_ = false;
  std::string oldText_;  // UTF-8; a blank may be written as "<LEERZEICHEN>"
  std::string newText_;
  bool matchCase_ = false;

  // Moves the controls into the members (true) or the members into the
  // controls (false). A text the user has not touched keeps its bytes.
  void UpdateData(bool fromControls);

  // The "Leerzeichen" buttons: the placeholder goes to the end of the text.
  void OnSpaceOld();
  void OnSpaceNew();
  // Validates and, when the texts pass, closes with Accepted.
  void OnOK();

  // Every way of accepting (OK, Enter) goes through the checks.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void AppendSpace(std::string& text);
  // Shows one of the two refusal messages.
  void Refuse(int stringId);

  DialogServices& services_;
  QCheckBox* checkActive_;
  QLineEdit* editOld_;
  QPushButton* buttonSpaceOld_;
  QCheckBox* checkMatchCase_;
  QLineEdit* editNew_;
  QPushButton* buttonSpaceNew_;
  QPushButton* buttonOk_;
  QPushButton* buttonCancel_;
  // What the edits were last given, so that an untouched text keeps bytes
  // that have no faithful QString form.
  QString shownOld_;
  QString shownNew_;
};

}  // namespace tallwick
