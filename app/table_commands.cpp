// The table commands "Neu ...", "Ändern ...", "Löschen ..." and "Standard".
// They change the rows on display only; the profile is written when the
// settings are saved.
#include <QString>

#include <string>
#include <string_view>
#include <vector>

#include "app/main_window.h"
#include "common/standard_table.h"
#include "common/text.h"
#include "res/strings.h"
#include "table/rule_editor.h"

namespace tallwick {
namespace {

std::string YesNo(bool set) { return std::string(LoadString(set ? ids::kYes : ids::kNo)); }

// Only the exact "Ja" counts as set; a hand-edited "ja" does not.
bool IsYes(std::string_view cell) { return cell == LoadString(ids::kYes); }

RuleRow RowFromEditor(const RuleEditor& editor) {
  return {YesNo(editor.active_), YesNo(editor.matchCase_), editor.oldText_, editor.newText_};
}

}  // namespace

// Every command is refused while a run is in progress: the run works on
// the rows as they were at its start, and the window shows those until it
// is over. The buttons are disabled then; the keys and the double click
// reach these handlers all the same.

void MainWindow::OnNew() {
  if (IsRunning()) return;
  const std::vector<int> selected = ruleList_.SelectedRows();
  const int at = selected.empty() ? -1 : selected.front();

  RuleEditor editor(services_, this);
  editor.active_ = true;
  if (services_.Exec(editor) != QDialog::Accepted) return;

  const int row = ruleList_.InsertRow(at, RowFromEditor(editor));
  ruleList_.SelectRow(row);
  // Added behind the last row of a long table, it would be out of sight.
  ruleList_.EnsureVisible(row);
  UpdateButtons();
}

void MainWindow::OnChange() {
  if (IsRunning()) return;
  const std::vector<int> selected = ruleList_.SelectedRows();
  if (selected.size() != 1) return;
  const int row = selected.front();

  RuleEditor editor(services_, this);
  const RuleRow& cells = rules_.Row(row);
  editor.active_ = IsYes(cells[kCellActive]);
  editor.matchCase_ = IsYes(cells[kCellMatchCase]);
  editor.oldText_ = cells[kCellOld];
  editor.newText_ = cells[kCellNew];
  if (services_.Exec(editor) != QDialog::Accepted) return;

  ruleList_.SetRow(row, RowFromEditor(editor));
  UpdateButtons();
}

void MainWindow::OnDelete() {
  if (IsRunning()) return;
  const std::vector<int> selected = ruleList_.SelectedRows();
  if (selected.empty()) return;

  const std::string question =
      FormatNumbers(LoadString(ids::kAskDeleteRows), {static_cast<long long>(selected.size())});
  if (!services_.AskYesNo(this, QString::fromStdString(question))) return;

  ruleList_.DeleteRows(selected);
  UpdateButtons();
}

void MainWindow::OnStandard() {
  if (IsRunning()) return;
  ruleList_.DeleteAllRows();
  ruleList_.AddRows(StandardTable());
  UpdateButtons();
}

void MainWindow::OnDoubleClickRuleList(const QModelIndex& index) {
  if (IsRunning() || !index.isValid()) return;
  // The row under the mouse is the one to change, whatever else was
  // selected before the click.
  ruleList_.ClearSelection();
  ruleList_.SelectRow(index.row());
  UpdateButtons();
  OnChange();
}

}  // namespace tallwick
