#include "table/dialog_services.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

#include "table/display_path.h"
#include "table/qt_text.h"

namespace tallwick {
namespace {

// The program's name as the user knows it, whatever the executable is
// called.
QString Title() { return QStringLiteral("Tallwick"); }

}  // namespace

void DesktopDialogServices::ShowMessage(QWidget* parent, const QString& text) {
  // A message box's label wraps only between words, so a long path would
  // make it taller or wider than the screen, "OK" out of reach. The text
  // goes into a read-only text field instead: it wraps anywhere, scrolls
  // when even that is too tall, and can be selected and copied whole.
  QDialog box(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  box.setWindowTitle(Title());
  auto* message = new QTextEdit(&box);
  message->setObjectName(QStringLiteral("message"));
  message->setPlainText(text);
  message->setReadOnly(true);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  message->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  message->setLineWrapMode(QTextEdit::WidgetWidth);
  message->setFrameShape(QFrame::NoFrame);
  message->viewport()->setAutoFillBackground(false);
  message->setAccessibleName(QStringLiteral("Meldung"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  auto* layout = new QVBoxLayout(&box);
  layout->addWidget(message);
  layout->addWidget(buttons);

  const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
  const QSize available = screen != nullptr ? screen->availableGeometry().size() : QSize(800, 600);
  // What the box adds around the text, with room for a title bar.
  const QMargins margins = layout->contentsMargins();
  const int aroundWidth = margins.left() + margins.right() + message->verticalScrollBar()->sizeHint().width();
  const int aroundHeight = margins.top() + margins.bottom() + layout->spacing() + buttons->sizeHint().height() +
                           2 * box.style()->pixelMetric(QStyle::PM_TitleBarHeight);
  const QFontMetrics metrics(message->font());
  // Measured on a copy: the field lays its own document out at its own
  // width, whatever it was told.
  const std::unique_ptr<QTextDocument> document(message->document()->clone());
  document->setDefaultFont(message->font());
  document->setTextWidth(-1);
  const int widest = std::min(available.width() - aroundWidth, 60 * metrics.averageCharWidth());
  const int textWidth = std::clamp(static_cast<int>(std::ceil(document->idealWidth())), 20 * metrics.averageCharWidth(),
                                   std::max(widest, 1));
  document->setTextWidth(textWidth);
  const int textHeight = static_cast<int>(std::ceil(document->size().height()));
  message->setMinimumSize(textWidth + message->verticalScrollBar()->sizeHint().width(),
                          std::min(textHeight, std::max(metrics.lineSpacing(), available.height() - aroundHeight)));
  box.setMaximumSize(available);
  // As large as the text needs, not as a text field would like to be.
  box.resize(box.minimumSizeHint());
  buttons->button(QDialogButtonBox::Ok)->setFocus();
  box.exec();
}

bool DesktopDialogServices::AskYesNo(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Question, Title(), text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> DesktopDialogServices::ChooseDirectory(QWidget* parent, const QString& title,
                                                                  const std::string& startDirectory) {
  QFileDialog dialog(parent, title);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (!startDirectory.empty()) dialog.setDirectory(ShowablePath(startDirectory));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = dialog.selectedFiles().front();
  if (chosen.isEmpty()) return std::nullopt;
  return DisplayedPathToBytes(chosen);
}

std::optional<std::string> DesktopDialogServices::ChooseSaveFile(QWidget* parent, const SaveFileRequest& request) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(request.defaultSuffix);
  dialog.setNameFilters(request.filters);
  if (!request.filters.isEmpty()) dialog.selectNameFilter(request.filters.front());
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
  if (!request.initialFile.empty()) {
    const std::string& initial = request.initialFile;
    const std::size_t slash = initial.find_last_of('/');
    if (slash != std::string::npos) dialog.setDirectory(ShowablePath(initial.substr(0, slash == 0 ? 1 : slash)));
    dialog.selectFile(DecodeName(initial.substr(slash == std::string::npos ? 0 : slash + 1)));
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = dialog.selectedFiles().front();
  if (chosen.isEmpty()) return std::nullopt;
  return DisplayedPathToBytes(chosen);
}

QUrl FileUrl(const std::string& absolutePath) {
  // Percent-encoded from the bytes, so a name that is not valid UTF-8 keeps
  // its bytes, and blanks, quotes or ";" cannot split or end the argument
  // the launcher receives.
  return QUrl::fromEncoded("file://" + QByteArray::fromStdString(absolutePath).toPercentEncoding("/"),
                           QUrl::StrictMode);
}

bool DesktopDialogServices::OpenWithDefaultApplication(const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath.front() != '/') return false;
  const QUrl url = FileUrl(absolutePath);
  return url.isValid() && QDesktopServices::openUrl(url);
}

int DesktopDialogServices::Exec(QDialog& dialog) { return dialog.exec(); }

}  // namespace tallwick
