#include "app/about_box.h"

#include <algorithm>

#include "common/version_text.h"
#include "table/dialog_units.h"

namespace tallwick {

AboutBox::AboutBox(const QIcon& icon, QWidget* parent)
    : QDialog(parent), iconLabel_(this), nameLabel_(this), rightsLabel_(this), okButton_(this), versionLabel_(this) {
  BuildControls(icon);
  OnInitDialog();
}

void AboutBox::BuildControls(const QIcon& icon) {
  setWindowTitle(QStringLiteral("Info über Tallwick"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  const DialogUnits units(font());
  setFixedSize(units.Size(264, 55));

  const QRect iconRect = units.Rect(11, 17, 20, 20);
  iconLabel_.setGeometry(iconRect);
  iconLabel_.setAlignment(Qt::AlignCenter);
  const int side = std::min(iconRect.width(), iconRect.height());
  iconLabel_.setPixmap(icon.pixmap(QSize(side, side), devicePixelRatioF()));

  // Static texts: shown as written, no "&" shortcut processing.
  const auto text = [&](QLabel& label, const QString& value, QRect rect) {
    label.setTextFormat(Qt::PlainText);
    label.setText(value);
    label.setGeometry(rect);
  };
  text(nameLabel_, QStringLiteral("Tallwick Version"), units.Rect(40, 10, 81, 8));
  text(rightsLabel_, QStringLiteral("Copyright © Die Tallwick-Entwickler"), units.Rect(40, 25, 212, 8));
  text(versionLabel_, QString(), units.Rect(124, 10, 73, 8));

  okButton_.setText(QStringLiteral("OK"));
  okButton_.setGeometry(units.Rect(207, 7, 50, 14));
  okButton_.setDefault(true);
  connect(&okButton_, &QPushButton::clicked, this, &QDialog::accept);
}

void AboutBox::OnInitDialog() {
  version_ = QString::fromStdString(GetVersionText());
  UpdateData();
  okButton_.setFocus();
}

void AboutBox::UpdateData() { versionLabel_.setText(version_); }

QWidget* AboutBox::GetDlgItem(int id) const {
  switch (id) {
    case kOk:
      return const_cast<QPushButton*>(&okButton_);
    case kVersion:
      return const_cast<QLabel*>(&versionLabel_);
    default:
      return nullptr;
  }
}

}  // namespace tallwick
