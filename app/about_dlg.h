#pragma once

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace tallwick {

// The About box: program icon, name and version, a rights notice, "OK".
// Built for one showing: the version is read from the executable each time
// a box is made.
class CAboutDlg final : public QDialog {
  Q_OBJECT

 public:
  enum Control : int {
    kOk = 1,
    kVersion = 1023,
  };

  explicit CAboutDlg(const QIcon& icon, QWidget* parent = nullptr);

  // The control with the given number, or null.
  QWidget* GetDlgItem(int id) const;

  // The version text shown beside the program name.
  QString m_strVersion;

 private:
  void BuildControls(const QIcon& icon);
  void OnInitDialog();
  // Only the direction into the controls is needed: nothing here is edited.
  void UpdateData();

  QLabel m_labelIcon;
  QLabel m_labelName;
  QLabel m_labelRights;
  QPushButton m_btnOk;
  QLabel m_labelVersion;
};

}  // namespace tallwick
