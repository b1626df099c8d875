#include "app/log_file_edit.h"

#include <filesystem>
#include <system_error>

#include "table/qt_text.h"

namespace tallwick {

void StartProgram(DialogServices& services, std::string_view fileName) {
  if (fileName.empty()) return;
  std::string path;
  if (fileName.front() != '/') {
    std::error_code error;
    path = std::filesystem::current_path(error).native();
    if (error || path.empty()) return;
    if (path.back() != '/') path += '/';
  }
  path += fileName;
  services.OpenWithDefaultApplication(path);
}

LogFileEdit::LogFileEdit(DialogServices& services, QWidget* parent)
    : QLineEdit(parent), services_(services), nameBytes_(&EncodeName) {}

void LogFileEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  StartProgram(services_, nameBytes_(text()));
  QLineEdit::mouseDoubleClickEvent(event);
}

}  // namespace tallwick
