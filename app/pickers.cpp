// The folder picker, the Save dialog for the protocol file and the window's
// own menu.
#include "app/tallwick_dlg.h"

namespace tallwick {

void CTallwickDlg::OnBrowseDirectory() {}

void CTallwickDlg::OnBrowseLogFile() {}

void CTallwickDlg::OnSysCommand(int /*command*/) {}

}  // namespace tallwick
