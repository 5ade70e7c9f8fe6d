/*
 * Offers two order-board layouts; the progress page takes the selected index from m_combo, so the
 * order of the AddString calls fixes what each value means.
 */
#include "ui/OrderBoardPage.h"

#include "ui/CommandLine.h"
#include "ui/PagePaint.h"
#include "ui/SetupSession.h"

void CProp_Sel_1::DoDataExchange(ui::CDataExchange* dx) {
  ui::CPropertyPage::DoDataExchange(dx);
  ui::DDX_Control(dx, IDC_COMBO, m_combo);
}

BOOL CProp_Sel_1::OnInitDialog() {
  ui::CPropertyPage::OnInitDialog();
  m_combo.AddString(L"竖版类的vov的传统下单界面");
  m_combo.AddString(L"横版的一键炒单界面");
  // Zero is a real choice, the first entry, so only a negative argument falls back to the default.
  m_combo.SetCurSel(TheArgs().orderBoard >= 0 ? TheArgs().orderBoard : setupkit::kDefaultOrderBoard);
  return TRUE;
}

BOOL CProp_Sel_1::OnSetActive() {
  // The first page: Back stays disabled.
  ::PostMessageW(GetParentHwnd(), PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
  return ui::CPropertyPage::OnSetActive();
}

void CProp_Sel_1::OnPaint() { setupkit::PaintPage(m_hWnd, 1, L"默认的下单界面"); }
