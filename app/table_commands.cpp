// The table commands "Neu ...", "Ändern ...", "Löschen ..." and "Standard".
#include "app/tallwick_dlg.h"

namespace tallwick {

void CTallwickDlg::OnNew() {}

void CTallwickDlg::OnChange() {}

void CTallwickDlg::OnDelete() {}

void CTallwickDlg::OnStandard() {}

}  // namespace tallwick
