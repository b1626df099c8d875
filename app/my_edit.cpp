#include "app/my_edit.h"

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

CMyEdit::CMyEdit(DialogServices& services, QWidget* parent)
    : QLineEdit(parent),
      m_services(services),
      m_nameBytes(&EncodeName) {}

void CMyEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  StartProgram(m_services, m_nameBytes(text()));
  QLineEdit::mouseDoubleClickEvent(event);
}

}  // namespace tallwick
