// "Lauf rückgängig machen ..." in the window menu: the protocol the field
// names and those kept beside it, newest first, each with its date and
// counts; the one picked is undone after a question.
#include <QAction>
#include <QDateTime>
#include <QMenu>

#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "common/text.h"
#include "engine/kept_protocols.h"
#include "engine/run_paths.h"
#include "engine/undo_run.h"
#include "res/strings.h"
#include "table/qt_text.h"

namespace tallwick {
namespace {

// A menu item's text shows "&" only doubled.
QString MenuText(const std::string& text) { return FromUtf8(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

std::string ItemText(const ProtocolOnDisk& protocol) {
  const std::string date =
      QDateTime::fromSecsSinceEpoch(protocol.modified).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")).toStdString();
  const ProtocolTotals& totals = protocol.totals;
  const int id = totals.status == ProtocolStatus::kTestRun ? ids::kUndoItemTestRun
                 : totals.cutShort                         ? ids::kUndoItemCutShort
                                                           : ids::kUndoItem;
  const std::string counts = FormatNumbers(LoadString(id), {totals.dirsRenamed, totals.filesRenamed, totals.errors});
  return FillIn(counts, date, BaseName(protocol.path));
}

}  // namespace

void MainWindow::SetUpUndo() {
  undoMenu_.setParent(&windowMenu_, undoMenu_.windowFlags());
  undoMenu_.setTitle(Text(ids::kUndoMenuItem));
  const QList<QAction*> items = windowMenu_.actions();
  windowMenu_.insertMenu(items.isEmpty() ? nullptr : items.front(), &undoMenu_);
  // Its entries are read when it opens. Triggered as an item of its own, it
  // undoes the protocol the field names.
  connect(&undoMenu_, &QMenu::aboutToShow, this, &MainWindow::FillUndoMenu);
  connect(undoMenu_.menuAction(), &QAction::triggered, this, &MainWindow::OnUndoRun);
}

void MainWindow::FillUndoMenu() {
  undoMenu_.clear();
  UpdateData(true);
  std::vector<ProtocolOnDisk> protocols;
  if (!logFile_.empty()) protocols = ProtocolsAt(logFile_);
  // The field's protocol comes first even where it is none: picked, it
  // says why it cannot be undone.
  if (protocols.empty() || protocols.front().kept != 0) {
    const QString name = logFile_.empty() ? Text(ids::kUndoMenuItem) : MenuText(std::string(BaseName(logFile_)));
    connect(undoMenu_.addAction(name), &QAction::triggered, this, &MainWindow::OnUndoRun);
  }
  int newer = 0;
  for (const ProtocolOnDisk& protocol : protocols) {
    QAction* item = undoMenu_.addAction(MenuText(ItemText(protocol)));
    item->setEnabled(!IsRunning());
    connect(item, &QAction::triggered, this, [this, path = protocol.path, newer] { UndoProtocol(path, newer); });
    if (protocol.totals.HoldsRenames()) ++newer;
  }
}

void MainWindow::OnUndoRun() {
  if (IsRunning() || !UpdateData(true)) return;
  UndoProtocol(logFile_, 0);
}

void MainWindow::UndoProtocol(const std::string& path, int newer) {
  if (IsRunning() || !UpdateData(true)) return;
  if (logFile_.empty()) {
    services_.ShowMessage(this, Text(ids::kUndoNoProtocolPath));
    return;
  }
  if (!testRun_ && RefusedAsProfile(logFile_)) return;
  // The undo's protocol goes where the field names, so that the field
  // names what can be undone next; the protocol there is kept beside it. A
  // test run writes none: the protocol of a test run could not be undone.
  UndoOptions options;
  options.protocolFile = path;
  options.testRun = testRun_;
  if (!testRun_) options.logFile = logFile_;
  UndoRun undo(options, controller_.Host());
  if (const std::optional<std::string> refusal = undo.Load()) {
    services_.ShowMessage(this, QString::fromStdString(*refusal));
    return;
  }
  if (undo.PendingRenames() == 0) {
    services_.ShowMessage(this, Text(ids::kUndoNothing));
    return;
  }
  // The question names the folder the undo will act in, and warns of a
  // protocol cut short, and of newer runs that may have changed the names
  // this one gave, before anything is done. A test run promises neither
  // renames back nor a protocol: it makes none.
  std::string question =
      FillIn(LoadString(testRun_ ? ids::kUndoAskTestRun : ids::kUndoAsk), undo.Folder(), {}, undo.PendingRenames());
  if (undo.CutShort()) question = std::string(LoadString(ids::kUndoAskCutShort)) + "\n\n" + question;
  if (newer > 0) question = FormatNumbers(LoadString(ids::kUndoAskOlder), {newer}) + "\n\n" + question;
  if (!services_.AskYesNo(this, FromUtf8(question))) return;

  ClearResults();
  // Loaded here, carried out on the worker: nothing here touches it
  // until it is over.
  Perform([&undo] { return undo.Execute(); });
}

}  // namespace tallwick
