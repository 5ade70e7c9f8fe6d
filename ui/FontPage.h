// The second preference page: the size of the quote display font. It keeps
// the choice only as the current selection of its drop-down list.
#pragma once

#include "ui/framework/Framework.h"
#include "ui/resource.h"

class CProp_Sel_2 : public ui::CPropertyPage {
 public:
  CProp_Sel_2() : ui::CPropertyPage(IDD) {}
  enum { IDD = IDD_PROP_SEL_2 };

  ui::CComboBox m_combo;  // control 1002: 0 small, 1 medium, 2 large

 protected:
  void DoDataExchange(ui::CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  void OnPaint() override;
};
