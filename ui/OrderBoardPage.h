// The first preference page: the order-board layout of the installed client.
// It keeps the choice only as the current selection of its drop-down list.
#pragma once

#include "ui/framework/Framework.h"
#include "ui/resource.h"

class CProp_Sel_1 : public ui::CPropertyPage {
 public:
  CProp_Sel_1() : ui::CPropertyPage(IDD) {}
  enum { IDD = IDD_PROP_SEL_1 };

  ui::CComboBox m_combo;  // control 1002: 0 vertical classic, 1 horizontal one-click

 protected:
  void DoDataExchange(ui::CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  void OnPaint() override;
};
