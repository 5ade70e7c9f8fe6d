#include "ui/SetupApp.h"

#include "ui/SetupDlg.h"
#include "ui/SetupText.h"

// The one application object; the package lives in static storage with it.
static CSetupApp theApp;

// theApp is static, so its package is already all zero: clearing the 92 MiB
// again would touch every page of the file table and make it resident.
CSetupApp::CSetupApp() : ui::CWinApp(nullptr), m_package(setupkit::SetupPackage::ZeroedStorage{}) {}

BOOL CSetupApp::InitInstance() {
  ui::AfxEnableControlContainer();

  setupkit::LoadVerdict verdict;
  setupkit::LoadPackage(m_package, &verdict);
  if (!verdict.ok) {
    // Nothing can be installed from a package the loader refused: say what
    // is wrong and end before any window of the wizard appears.
    char text[1024];
    setupkit::DescribeRefusal(verdict, text, sizeof text);
    ::MessageBoxA(nullptr, text, "安装程序", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    m_exitCode = 1;
    return FALSE;
  }

  ui::Enable3dControlsStatic();

  CSetupDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}

int CSetupApp::ExitInstance() { return m_exitCode; }

void BuildSetupTitle(char* out, size_t capacity) {
  const setupkit::SetupPackage& pkg = ThePackage();
  setupkit::BuildWelcomeTitle(pkg.productName, pkg.version, out, capacity);
}
