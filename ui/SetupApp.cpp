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
  // The module's name in the code page the command line is converted with,
  // so the two compare byte for byte.
  wchar_t selfWide[MAX_PATH + 1];
  char self[3 * MAX_PATH + 1] = "";
  const DWORD selfLength = ::GetModuleFileNameW(nullptr, selfWide, MAX_PATH + 1);
  if (selfLength > 0 && selfLength <= MAX_PATH &&
      ::WideCharToMultiByte(CP_ACP, 0, selfWide, static_cast<int>(selfLength), self, sizeof self - 1, nullptr,
                            nullptr) <= 0)
    self[0] = 0;
  const char* line = setupkit::SkipProgramName(::GetCommandLineA(), self);
  char why[300];
  const bool parsed = setupkit::ParseSetupArgs(line, g_args, why, sizeof why);
  const bool silent = g_args.silent || setupkit::HasSilentSwitch(line);
  bool ownFile = false;
  const bool logged = g_args.logPath[0] && TheLog.Open(g_args.logPath, &ownFile);
  if (!parsed || (g_args.logPath[0] && !logged)) {
    if (parsed && ownFile)
      std::snprintf(why, sizeof why, "日志文件不能是安装自己的文件（Install.rec、卸载.exe 或 Rur.ini）：%s",
                    g_args.logPath);
    else if (parsed)
      std::snprintf(why, sizeof why, "无法创建日志文件：%s", g_args.logPath);
    TheLog.Line("arguments", "REFUSED", line, why);
    if (!silent && !logged) ::MessageBoxA(nullptr, why, "安装程序", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    m_exitCode = ExitCodeFor(SetupEnd::kBadArguments);
    TheLog.Finish(m_exitCode);
    return FALSE;
  }

  // The package is loaded and checked before any page: the directory page
  // already makes a trial folder, so nothing may come before the check.
  setupkit::LoadVerdict verdict;
  OpenSetupFile(m_package, verdict);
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
