/*
 * Fills a three-entry size list and preselects one; the progress page later reads the selected
 * index straight from m_combo, before installing and again on Finish.
 */
#include "ui/FontPage.h"

#include "ui/CommandLine.h"
#include "ui/PagePaint.h"
#include "ui/SetupSession.h"

void CProp_Sel_2::DoDataExchange(ui::CDataExchange* dx) {
  ui::CPropertyPage::DoDataExchange(dx);
  ui::DDX_Control(dx, IDC_COMBO, m_combo);
}

BOOL CProp_Sel_2::OnInitDialog() {
  ui::CPropertyPage::OnInitDialog();
  m_combo.AddString(L"小");
  m_combo.AddString(L"中");
  m_combo.AddString(L"大");
  // A negative argument selects the default; 2 selects 大.
  m_combo.SetCurSel(TheArgs().font >= 0 ? TheArgs().font : setupkit::kDefaultFont);
  return TRUE;
}

BOOL CProp_Sel_2::OnSetActive() {
  ::PostMessageW(GetParentHwnd(), PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
  return ui::CPropertyPage::OnSetActive();
}

void CProp_Sel_2::OnPaint() { setupkit::PaintPage(m_hWnd, 2, L"默认的报价显示字体"); }
