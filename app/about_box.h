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
class AboutBox final : public QDialog {
  Q_OBJECT

 public:
  enum Control : int {
    kOk = 1,
    kVersion = 1023,
  };

  explicit AboutBox(const QIcon& icon, QWidget* parent = nullptr);

  // The control with the given number, or null.
  QWidget* GetDlgItem(int id) const;

  // The version text shown beside the program name.
  QString version_;

 private:
  void BuildControls(const QIcon& icon);
  void OnInitDialog();
  // Only the direction into the controls is needed: nothing here is edited.
  void UpdateData();

  QLabel iconLabel_;
  QLabel nameLabel_;
  QLabel rightsLabel_;
  QPushButton okButton_;
  QLabel versionLabel_;
};

}  // namespace tallwick
