#include "ui/SetupApp.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ui/CommandLine.h"
#include "package/ProductId.h"
#include "rules/CommandLine.h"
#include "ui/EarlierInstall.h"
#include "ui/SetupDlg.h"
#include "ui/SetupLog.h"
#include "ui/SetupText.h"
#include "ui/Silent.h"
#include "sys/win32/HeldPath.h"
#include "sys/win32/Text936.h"

// The one application object; the package lives in static storage with it.
static CSetupApp theApp;

namespace {

// The switches of this run (none when started without arguments), made in
// zeroed storage at start-up: an object with its -1 defaults would take a
// kilobyte of the program file.
alignas(setupkit::SetupArgs) unsigned char g_argsStorage[sizeof(setupkit::SetupArgs)];
setupkit::SetupArgs& g_args = *reinterpret_cast<setupkit::SetupArgs*>(g_argsStorage);
// /D= as the installation takes it: code page 936, at most 255 bytes.
char g_dir[setupkit::kPathField] = {};
// Without /D=: the folder of this product's installation there already.
char g_earlier[setupkit::kPathField] = {};

const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
const char16_t* U(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }

// /D= in code page 936; false, with the reason in why, when it has no form
// there (nothing is ever installed under another name than the one asked
// for) or is longer than 255 bytes there.
bool TakeDirectory(const char16_t* dir, setupkit::WideText& why) {
  char bytes[4 * setupkit::kMaxDirArgument + 1];
  if (!setupkit::To936(W(dir), bytes, sizeof bytes)) {
    why.Add("安装路径中有简体中文代码页（936）无法表示的字符：").Add(W(dir));
    return false;
  }
  if (std::strlen(bytes) >= sizeof g_dir) {
    why.Add("安装路径太长（最多 255 个字节）：").Add(W(dir));
    return false;
  }
  std::memcpy(g_dir, bytes, std::strlen(bytes) + 1);
  return true;
}

// An upgrade goes where the product is: the folder its entry among the
// installed programs names, unless /D= says otherwise (then it is not
// looked for at all).
void LookForEarlierInstallation(const setupkit::SetupPackage& pkg) {
  if (g_dir[0]) return;
  char id[setupkit::kProductIdMax + 1];
  ReadSetupProductId(id);
  EarlierInstallDir(pkg, id, g_earlier);
}

void ShowError(const wchar_t* text) {
  ::MessageBoxW(nullptr, text, L"安装程序", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

const setupkit::SetupArgs& TheArgs() { return g_args; }

setupkit::SetupPackage& ThePackage() { return static_cast<CSetupApp*>(ui::AfxGetApp())->m_package; }

const char* DefaultInstallDir() { return g_dir[0] ? g_dir : g_earlier[0] ? g_earlier : ThePackage().installDir; }

SetupRun& TheRun() { return static_cast<CSetupApp*>(ui::AfxGetApp())->m_run; }

// theApp is static, so its package is already all zero: clearing the 92 MiB
// again would touch every page of the file table and make it resident.
CSetupApp::CSetupApp() : ui::CWinApp(nullptr), m_package(setupkit::SetupPackage::ZeroedStorage{}) {}

BOOL CSetupApp::InitInstance() {
  ui::AfxEnableControlContainer();
  new (g_argsStorage) setupkit::SetupArgs;

  // The arguments are read first: how a fault is reported (log, message box
  // or neither) depends on them. The line and the module's name as the
  // system has them, in UTF-16, so that the two compare unit for unit.
  static wchar_t self[MAX_PATH + 1];
  const DWORD selfLength = ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  if (selfLength == 0 || selfLength > MAX_PATH) self[0] = 0;
  const char16_t* line = setupkit::SkipProgramName(U(::GetCommandLineW()), U(self));
  char16_t parseWhy[300];
  setupkit::WideText why;
  bool parsed = setupkit::ParseSetupArgs(line, g_args, parseWhy, 300);
  if (!parsed) why.Add(W(parseWhy));
  if (parsed && g_args.dir[0]) parsed = TakeDirectory(g_args.dir, why);
  const bool silent = g_args.silent || setupkit::HasSilentSwitch(line);
  bool ownFile = false;
  const bool logged = g_args.logPath[0] && TheLog.Open(W(g_args.logPath), &ownFile);
  if (!parsed || (g_args.logPath[0] && !logged)) {
    if (parsed && ownFile)
      why.Add("日志文件不能是安装自己的文件（Install.rec、卸载.exe 或 Rur.ini）：").Add(W(g_args.logPath));
    else if (parsed)
      why.Add("无法创建日志文件：").Add(W(g_args.logPath));
    TheLog.Line("arguments", "REFUSED", W(line), why.c_str());
    if (!silent && !logged) ShowError(why.c_str());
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
    if (verdict.ok) LookForEarlierInstallation(m_package);
    m_exitCode = RunSilentInstall(g_args, DefaultInstallDir(), m_package, verdict);
    TheLog.Finish(m_exitCode);
    return FALSE;
  }
  if (!verdict.ok) {
    // Nothing can be installed from a package the loader refused: say what
    // is wrong and end before any window of the wizard appears.
    char text[1024];
    setupkit::DescribeRefusal(verdict, text, sizeof text);
    setupkit::WideText shown, reason;
    shown.Add(text);
    reason.Add(verdict.reason);
    if (verdict.fault == setupkit::LoadFault::kCannotOpen) {
      shown.Add(L": ").Add(SetupFilePath());
      reason.Add(L": ").Add(SetupFilePath());
    }
    TheLog.Line("package", "REFUSED", L"", reason.c_str());
    ShowError(shown.c_str());
    m_exitCode = ExitCodeFor(SetupEnd::kPackageRefused);
    TheLog.Finish(m_exitCode);
    return FALSE;
  }
  // A desktop or Programs folder whose path code page 936 cannot write:
  // the links could be made, but never named for their removal. Said before
  // any page, as nothing can be installed for this user.
  static wchar_t folder[setupkit::kHeldChars];
  const int csidl = UnnamableShellFolder(m_package, folder);
  if (csidl >= 0) {
    TheLog.Line(ShellFolderWord(csidl), "REFUSED", folder, kUnnamableFolder);
    setupkit::WideText text;
    text.Add("无法在这个用户帐户下安装：")
        .Add(csidl == setupkit::CSIDL_DESKTOP_CODE ? "桌面文件夹" : "“开始”菜单的“程序”文件夹")
        .Add("的路径中有简体中文代码页（936）无法表示的字符：\n")
        .Add(folder)
        .Add("\n\n安装程序用这个代码页记下快捷方式和程序组的位置，卸载时才能找到并删除它们。\n\n没有安装任何文件。");
    ShowError(text.c_str());
    m_exitCode = ExitCodeFor(SetupEnd::kFoldersUnnamable);
    TheLog.Finish(m_exitCode);
    return FALSE;
  }
  LookForEarlierInstallation(m_package);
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
