#include "table/rule_editor.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>

#include "common/rule_text.h"
#include "common/text.h"
#include "res/strings.h"
#include "table/dialog_services.h"
#include "table/dialog_units.h"
#include "table/qt_text.h"
#include "table/rule_text_message.h"

namespace tallwick {
namespace {

// Controls inside a group box are laid out in the dialog's units, then
// moved into the box's own coordinates, so that edges stay where the
// template puts them.
QRect Inside(const QRect& child, const QRect& group) { return child.translated(-group.topLeft()); }

// The template's widths were measured for a narrower font than most Linux
// desktops use; a check box label gets the room it needs, up to maxRight.
void WidenToText(QWidget& widget, int maxRight) {
  const int wanted = widget.sizeHint().width();
  if (wanted > widget.width()) widget.resize(std::min(wanted, maxRight - widget.x()), widget.height());
}

}  // namespace

RuleEditor::RuleEditor(DialogServices& services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      services_(services) {
  setWindowTitle(QStringLiteral("Zeile der Ersetzungstabelle"));
  const DialogUnits du(font());

  // Created in the template's order, which is also the tab order.
  checkActive_ = new QCheckBox(QStringLiteral("Aktiv"), this);
  checkActive_->setObjectName(QStringLiteral("checkActive"));
  checkActive_->setGeometry(du.Rect(7, 7, 32, 10));
  WidenToText(*checkActive_, du.X(227));

  const QRect oldGroupRect = du.Rect(7, 21, 220, 50);
  auto* oldGroup = new QGroupBox(QStringLiteral("Alte Zeichen"), this);
  oldGroup->setGeometry(oldGroupRect);

  editOld_ = new QLineEdit(oldGroup);
  editOld_->setObjectName(QStringLiteral("editOld"));
  editOld_->setGeometry(Inside(du.Rect(13, 34, 207, 12), oldGroupRect));

  buttonSpaceOld_ = new QPushButton(QStringLiteral("Leerzeichen"), oldGroup);
  buttonSpaceOld_->setObjectName(QStringLiteral("buttonSpaceOld"));
  buttonSpaceOld_->setGeometry(Inside(du.Rect(13, 51, 50, 14), oldGroupRect));

  // Case sensitivity concerns how the old characters are found, so it
  // stands in their group.
  checkMatchCase_ = new QCheckBox(QStringLiteral("Groß- / Kleinschreibung beachten"), oldGroup);
  checkMatchCase_->setObjectName(QStringLiteral("checkMatchCase"));
  checkMatchCase_->setGeometry(Inside(du.Rect(89, 53, 123, 10), oldGroupRect));
  WidenToText(*checkMatchCase_, du.X(220) - oldGroupRect.left());

  const QRect newGroupRect = du.Rect(7, 79, 220, 50);
  auto* newGroup = new QGroupBox(QStringLiteral("Neue Zeichen"), this);
  newGroup->setGeometry(newGroupRect);

  editNew_ = new QLineEdit(newGroup);
  editNew_->setObjectName(QStringLiteral("editNew"));
  editNew_->setGeometry(Inside(du.Rect(13, 91, 207, 12), newGroupRect));

  buttonSpaceNew_ = new QPushButton(QStringLiteral("Leerzeichen"), newGroup);
  buttonSpaceNew_->setObjectName(QStringLiteral("buttonSpaceNew"));
  buttonSpaceNew_->setGeometry(Inside(du.Rect(13, 108, 50, 14), newGroupRect));

  buttonOk_ = new QPushButton(QStringLiteral("OK"), this);
  buttonOk_->setObjectName(QStringLiteral("buttonOk"));
  buttonOk_->setGeometry(du.Rect(7, 137, 50, 14));
  buttonOk_->setDefault(true);

  buttonCancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
  buttonCancel_->setObjectName(QStringLiteral("buttonCancel"));
  buttonCancel_->setGeometry(du.Rect(177, 137, 50, 14));

  // The fields stand in frames, not behind labels: screen readers get
  // their names from here, and the two "Leerzeichen" buttons say which
  // field they fill.
  editOld_->setAccessibleName(QStringLiteral("Alte Zeichen"));
  editNew_->setAccessibleName(QStringLiteral("Neue Zeichen"));
  buttonSpaceOld_->setAccessibleName(QStringLiteral("Leerzeichen an alte Zeichen anfügen"));
  buttonSpaceNew_->setAccessibleName(QStringLiteral("Leerzeichen an neue Zeichen anfügen"));

  setTabOrder(checkActive_, editOld_);
  setTabOrder(editOld_, buttonSpaceOld_);
  setTabOrder(buttonSpaceOld_, checkMatchCase_);
  setTabOrder(checkMatchCase_, editNew_);
  setTabOrder(editNew_, buttonSpaceNew_);
  setTabOrder(buttonSpaceNew_, buttonOk_);
  setTabOrder(buttonOk_, buttonCancel_);

  setFixedSize(du.Size(234, 158));

  connect(buttonSpaceOld_, &QPushButton::clicked, this, &RuleEditor::OnSpaceOld);
  connect(buttonSpaceNew_, &QPushButton::clicked, this, &RuleEditor::OnSpaceNew);
  connect(buttonOk_, &QPushButton::clicked, this, &RuleEditor::OnOK);
  connect(buttonCancel_, &QPushButton::clicked, this, &RuleEditor::reject);
}

void RuleEditor::UpdateData(bool fromControls) {
  if (fromControls) {
    active_ = checkActive_->isChecked();
    matchCase_ = checkMatchCase_->isChecked();
    if (editOld_->text() != shownOld_) oldText_ = editOld_->text().toStdString();
    if (editNew_->text() != shownNew_) newText_ = editNew_->text().toStdString();
    return;
  }
  checkActive_->setChecked(active_);
  checkMatchCase_->setChecked(matchCase_);
  shownOld_ = FromUtf8(oldText_);
  shownNew_ = FromUtf8(newText_);
  editOld_->setText(shownOld_);
  editNew_->setText(shownNew_);
}

void RuleEditor::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  UpdateData(false);
  checkActive_->setFocus(Qt::OtherFocusReason);
}

void RuleEditor::AppendSpace(std::string& text) {
  UpdateData(true);
  text += LoadString(ids::kSpaceMarker);
  UpdateData(false);
}

void RuleEditor::OnSpaceOld() { AppendSpace(oldText_); }
void RuleEditor::OnSpaceNew() { AppendSpace(newText_); }

void RuleEditor::Refuse(int stringId) { services_.ShowMessage(this, Text(stringId)); }

void RuleEditor::accept() { OnOK(); }

void RuleEditor::OnOK() {
  UpdateData(true);

  if (const int refusal = RuleTextMessage(CheckRuleTexts(oldText_, newText_)); refusal != 0) {
    Refuse(refusal);
    return;
  }

  oldText_ = std::string(TrimAscii(oldText_));
  newText_ = std::string(TrimAscii(newText_));
  QDialog::accept();
}

}  // namespace tallwick
