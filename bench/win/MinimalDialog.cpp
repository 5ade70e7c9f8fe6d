// The smallest program of the setup program's window framework: one modal
// dialog on the welcome dialog's template, with no package and no painting.
// The start-up benchmark (bench/startup_bench.sh) measures the setup program
// against it.
#include "ui/framework/Framework.h"
#include "ui/resource.h"

namespace {

class CMinimalDlg : public ui::CDialog {
 public:
  CMinimalDlg() : ui::CDialog(IDD_SETUP_DIALOG) {}
  BOOL OnInitDialog() override {
    ui::CDialog::OnInitDialog();
    SetWindowText("Minimal dialog");
    return TRUE;
  }
};

class CMinimalApp : public ui::CWinApp {
 public:
  BOOL InitInstance() override {
    CMinimalDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
  }
};

CMinimalApp theApp;

}  // namespace
