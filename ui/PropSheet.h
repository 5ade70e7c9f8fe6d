// The wizard sheet: the four pages as members, no Help, Apply or Cancel
// button, the welcome title and icon, a light grey background.
#pragma once

#include "ui/DirectoryPage.h"
#include "ui/FontPage.h"
#include "ui/OrderBoardPage.h"
#include "ui/ProgressPage.h"
#include "ui/framework/Framework.h"

class CPropSheet : public ui::CPropertySheet {
 public:
  CPropSheet(const wchar_t* caption, ui::CWnd* parent = nullptr, UINT selectPage = 0);

  // In wizard order; pages reach their siblings' controls through these.
  CProp_Sel_1 m_propSel1;
  CProp_Sel_2 m_propSel2;
  CProp2 m_prop2;
  CProp3 m_prop3;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnInitDialog() override;
  // Handlers: OnPaint, OnClose (dispatched by the base).
  void OnPaint() override;
  void OnClose() override;

 private:
  wchar_t m_title[300];
  // While the worker runs, closing would end the process under it.
  bool RefuseCloseWhileInstalling();
};
