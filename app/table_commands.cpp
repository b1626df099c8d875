// The table commands "Neu ...", "Ändern ...", "Löschen ..." and "Standard".
// They change the rows on display only; the profile is written when the
// settings are saved.
#include <QString>

#include <string>
#include <string_view>
#include <vector>

#include "app/tallwick_dlg.h"
#include "common/standard_table.h"
#include "common/text.h"
#include "res/strings.h"
#include "table/dlg_neu_change.h"

namespace tallwick {
namespace {

std::string YesNo(bool set) { return std::string(LoadString(set ? ids::kYes : ids::kNo)); }

// Only the exact "Ja" counts as set; a hand-edited "ja" does not.
bool IsYes(std::string_view cell) { return cell == LoadString(ids::kYes); }

RuleRow RowFromEditor(const CDlgNeuChange& editor) {
  return {YesNo(editor.m_bActive), YesNo(editor.m_bMatchCase), editor.m_strOld, editor.m_strNew};
}

}  // namespace

// Every command is refused while a run is in progress: the run reads the
// rows at every name, so a change in between would rename half the tree by
// one table and half by another. The buttons are disabled then; the keys
// and the double click reach these handlers all the same.

void CTallwickDlg::OnNew() {
  if (IsRunning()) return;
  const std::vector<int> selected = m_listRules.SelectedRows();
  const int at = selected.empty() ? -1 : selected.front();

  CDlgNeuChange editor(m_services, this);
  editor.m_bActive = true;
  if (m_services.Exec(editor) != QDialog::Accepted) return;

  const int row = m_listRules.InsertRow(at, RowFromEditor(editor));
  m_listRules.SelectRow(row);
  // Added behind the last row of a long table, it would be out of sight.
  m_listRules.EnsureVisible(row);
  UpdateButtons();
}

void CTallwickDlg::OnChange() {
  if (IsRunning()) return;
  const std::vector<int> selected = m_listRules.SelectedRows();
  if (selected.size() != 1) return;
  const int row = selected.front();

  CDlgNeuChange editor(m_services, this);
  const RuleRow& cells = m_rules.Row(row);
  editor.m_bActive = IsYes(cells[kCellActive]);
  editor.m_bMatchCase = IsYes(cells[kCellMatchCase]);
  editor.m_strOld = cells[kCellOld];
  editor.m_strNew = cells[kCellNew];
  if (m_services.Exec(editor) != QDialog::Accepted) return;

  m_listRules.SetRow(row, RowFromEditor(editor));
  UpdateButtons();
}

void CTallwickDlg::OnDelete() {
  if (IsRunning()) return;
  const std::vector<int> selected = m_listRules.SelectedRows();
  if (selected.empty()) return;

  const std::string question =
      FormatNumbers(LoadString(ids::kAskDeleteRows), {static_cast<long long>(selected.size())});
  if (!m_services.AskYesNo(this, QString::fromStdString(question))) return;

  m_listRules.DeleteRows(selected);
  UpdateButtons();
}

void CTallwickDlg::OnStandard() {
  if (IsRunning()) return;
  m_listRules.DeleteAllRows();
  m_listRules.AddRows(StandardTable());
  UpdateButtons();
}

void CTallwickDlg::OnDoubleClickRuleList(const QModelIndex& index) {
  if (IsRunning() || !index.isValid()) return;
  // The row under the mouse is the one to change, whatever else was
  // selected before the click.
  m_listRules.ClearSelection();
  m_listRules.SelectRow(index.row());
  UpdateButtons();
  OnChange();
}

}  // namespace tallwick
