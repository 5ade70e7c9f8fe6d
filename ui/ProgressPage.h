// The progress page: it takes over the installation directory, runs the
// wizard's installation (ui/SetupRun.h) on a worker thread, and writes the
// settings file at Finish.
#pragma once

#include "ui/framework/Framework.h"
#include "ui/resource.h"

// Posted by the worker to the progress page when the installation is over.
constexpr UINT WM_INSTALL_DONE = WM_USER + 2;

class CProp_Sel_1;
class CProp_Sel_2;
class CProp2;

class CProp3 : public ui::CPropertyPage {
 public:
  CProp3() : ui::CPropertyPage(IDD) {}
  enum { IDD = IDD_PROP3 };

  // The pages whose directory and choices this page installs with.
  void Connect(CProp_Sel_1* board, CProp_Sel_2* font, CProp2* directory) {
    m_board = board;
    m_font = font;
    m_directory = directory;
  }

 protected:
  void DoDataExchange(ui::CDataExchange* dx) override { (void)dx; }
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  LRESULT OnWizardNext() override;
  BOOL OnWizardFinish() override;

  // Handlers: OnPaint, OnCtlColor, OnInstallDone, OnCreate, OnTimer.
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnPaint() override;
  HBRUSH OnCtlColor(HDC dc, HWND control, UINT ctlColor) override;
  LRESULT OnInstallDone(WPARAM wParam, LPARAM lParam);
  int OnCreate(LPCREATESTRUCTW create) override;
  void OnTimer(UINT_PTR id) override;

  static DWORD WINAPI InstallThreadProc(LPVOID param);

 private:
  void ShowFailures(HWND sheet);
  CProp_Sel_1* m_board = nullptr;
  CProp_Sel_2* m_font = nullptr;
  CProp2* m_directory = nullptr;
};
