#include "ui/SetupApp.h"

#include <cstdio>

#include "ui/CommandLine.h"
#include "ui/SetupDlg.h"
#include "ui/SetupLog.h"
#include "ui/SetupText.h"
#include "ui/Silent.h"

// The one application object; the package lives in static storage with it.
static CSetupApp theApp;

namespace {

// The switches of this run (none when started without arguments).
setupkit::SetupArgs g_args;

}  // namespace

const setupkit::SetupArgs& TheArgs() { return g_args; }

setupkit::SetupPackage& ThePackage() { return static_cast<CSetupApp*>(ui::AfxGetApp())->m_package; }

const char* DefaultInstallDir() { return g_args.dir[0] ? g_args.dir : ThePackage().installDir; }

SetupRun& TheRun() { return static_cast<CSetupApp*>(ui::AfxGetApp())->m_run; }

// theApp is static, so its package is already all zero: clearing the 92 MiB
// again would touch every page of the file table and make it resident.
CSetupApp::CSetupApp() : ui::CWinApp(nullptr), m_package(setupkit::SetupPackage::ZeroedStorage{}) {}

BOOL CSetupApp::InitInstance() {
  ui::AfxEnableControlContainer();

  // The arguments are read first: how a fault is reported (log, message box
  // or neither) depends on them.
  const char* line = setupkit::SkipProgramName(::GetCommandLineA());
  char why[300];
  const bool parsed = setupkit::ParseSetupArgs(line, g_args, why, sizeof why);
  const bool silent = g_args.silent || setupkit::HasSilentSwitch(line);
  const bool logged = g_args.logPath[0] && TheLog.Open(g_args.logPath);
  if (!parsed || (g_args.logPath[0] && !logged)) {
    if (parsed) std::snprintf(why, sizeof why, "无法创建日志文件：%s", g_args.logPath);
    TheLog.Line("arguments", "REFUSED", line, why);
    if (!silent && !logged) ::MessageBoxA(nullptr, why, "安装程序", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    m_exitCode = ExitCodeFor(SetupEnd::kBadArguments);
    TheLog.Finish(m_exitCode);
    return FALSE;
  }

  setupkit::LoadVerdict verdict;
  setupkit::LoadPackage(m_package, &verdict, setupkit::PackageForms::kClassicOrSolid);
  if (silent) {
    TheLog.Line("setup", "start", m_package.productName, m_package.version);
    m_exitCode = RunSilentInstall(g_args, m_package, verdict);
    TheLog.Finish(m_exitCode);
    return FALSE;
  }
  if (!verdict.ok) {
    // Nothing can be installed from a package the loader refused: say what
    // is wrong and end before any window of the wizard appears.
    char text[1024];
    setupkit::DescribeRefusal(verdict, text, sizeof text);
    TheLog.Line("package", "REFUSED", "", verdict.reason);
    ::MessageBoxA(nullptr, text, "安装程序", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    m_exitCode = ExitCodeFor(SetupEnd::kPackageRefused);
    TheLog.Finish(m_exitCode);
    return FALSE;
  }
  ui::Enable3dControlsStatic();

  CSetupDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  // Closed before the installation began or while it ran: cancelled.
  const bool ended = m_run.Begun() && !m_run.Running();
  m_exitCode = ExitCodeFor(ended ? m_run.End() : SetupEnd::kCancelled);
  TheLog.Finish(m_exitCode);
  return FALSE;
}

int CSetupApp::ExitInstance() { return m_exitCode; }

void BuildSetupTitle(char* out, size_t capacity) {
  const setupkit::SetupPackage& pkg = ThePackage();
  setupkit::BuildWelcomeTitle(pkg.productName, pkg.version, out, capacity);
}
