// The progress page: it takes over the installation directory, runs the
// installation on a worker thread, and writes the settings file at Finish.
#pragma once

#include "ui/framework/Framework.h"
#include "ui/resource.h"

// Posted by the worker to the progress page when the installation is over.
constexpr UINT WM_INSTALL_DONE = WM_USER + 2;

// Set just before the worker starts; signalled when it has finished. Null
// until an installation has been started, so it also tells whether one was.
extern HANDLE InstallEvent;

// How the wizard's installation ended, as the setup program's exit code
// (ui/Silent.h); -1 when none was started.
int InstallOutcome();

// True while the worker runs: an installation was started and has not ended.
bool InstallRunning();

class CProp3 : public ui::CPropertyPage {
 public:
  CProp3() : ui::CPropertyPage(IDD) {}
  enum { IDD = IDD_PROP3 };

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
  int OnCreate(LPCREATESTRUCTA create) override;
  void OnTimer(UINT_PTR id) override;

  static DWORD WINAPI InstallThreadProc(LPVOID param);
};
