#pragma once

#include <QLineEdit>
#include <QString>

#include <functional>
#include <string>
#include <string_view>

#include "table/dialog_services.h"

namespace tallwick {

// Opens the named file in the desktop's default application, started
// detached and never waited for. A relative name is taken from the current
// directory. An empty name starts nothing; a failed start is not reported.
void StartProgram(DialogServices& services, std::string_view fileName);

// The protocol path field: a double click opens the file it names, then
// selects the word under the pointer as any field does.
class LogFileEdit final : public QLineEdit {
  Q_OBJECT

 public:
  // Turns the shown text into the file name's bytes.
  using NameBytes = std::function<std::string(const QString&)>;

  explicit LogFileEdit(DialogServices& services, QWidget* parent = nullptr);

  // By default the text is encoded as a file name; the window hands in a
  // function that keeps the stored bytes of a path it showed unedited.
  void SetNameBytes(NameBytes nameBytes) { nameBytes_ = std::move(nameBytes); }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  DialogServices& services_;
  NameBytes nameBytes_;
};

}  // namespace tallwick
