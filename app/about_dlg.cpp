#include "app/about_dlg.h"

#include <algorithm>

#include "common/version_text.h"
#include "table/dialog_units.h"

namespace tallwick {

CAboutDlg::CAboutDlg(const QIcon& icon, QWidget* parent)
    : QDialog(parent),
      m_labelIcon(this),
      m_labelName(this),
      m_labelRights(this),
      m_btnOk(this),
      m_labelVersion(this) {
  BuildControls(icon);
  OnInitDialog();
}

void CAboutDlg::BuildControls(const QIcon& icon) {
  setWindowTitle(QStringLiteral("Info über Tallwick"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  const DialogUnits units(font());
  setFixedSize(units.Size(264, 55));

  const QRect iconRect = units.Rect(11, 17, 20, 20);
  m_labelIcon.setGeometry(iconRect);
  m_labelIcon.setAlignment(Qt::AlignCenter);
  const int side = std::min(iconRect.width(), iconRect.height());
  m_labelIcon.setPixmap(icon.pixmap(QSize(side, side), devicePixelRatioF()));

  // Static texts: shown as written, no "&" shortcut processing.
  const auto text = [&](QLabel& label, const QString& value, QRect rect) {
    label.setTextFormat(Qt::PlainText);
    label.setText(value);
    label.setGeometry(rect);
  };
  text(m_labelName, QStringLiteral("Tallwick Version"), units.Rect(40, 10, 81, 8));
  text(m_labelRights, QStringLiteral("Copyright © Die Tallwick-Entwickler"), units.Rect(40, 25, 212, 8));
  text(m_labelVersion, QString(), units.Rect(124, 10, 73, 8));

  m_btnOk.setText(QStringLiteral("OK"));
  m_btnOk.setGeometry(units.Rect(207, 7, 50, 14));
  m_btnOk.setDefault(true);
  connect(&m_btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

void CAboutDlg::OnInitDialog() {
  m_strVersion = QString::fromStdString(GetVersionText());
  UpdateData();
  m_btnOk.setFocus();
}

void CAboutDlg::UpdateData() { m_labelVersion.setText(m_strVersion); }

QWidget* CAboutDlg::GetDlgItem(int id) const {
  switch (id) {
    case kOk:
      return const_cast<QPushButton*>(&m_btnOk);
    case kVersion:
      return const_cast<QLabel*>(&m_labelVersion);
    default:
      return nullptr;
  }
}

}  // namespace tallwick
