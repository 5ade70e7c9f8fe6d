#include "ui/Prop3.h"

#include <cstdio>
#include <cstring>

#include "engine/win32/Win32Platform.h"
#include "package/Integrity.h"
#include "package/Stream.h"
#include "ui/PagePaint.h"
#include "ui/PropSheet.h"
#include "ui/SetupApp.h"
#include "ui/SetupLog.h"
#include "ui/Silent.h"

using namespace setupkit;

HANDLE InstallEvent = nullptr;

namespace {

constexpr UINT_PTR kStartTimer = 1;
// The sheet's Finish button.
constexpr int kFinishButton = 0x3025;

// Offers Finish: the button code, then the focus on the button (while the
// worker ran no button was enabled, so the focus was nowhere and Enter did
// nothing). Both are posted, so they apply in this order.
void OfferFinish(HWND sheet) {
  ::PostMessageA(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_FINISH);
  ::PostMessageA(sheet, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(sheet, kFinishButton)), TRUE);
}

// What the worker's installation reported. Written by the worker before it
// signals InstallEvent and posts WM_INSTALL_DONE; read by the page after.
InstallReport g_report;

// Set by the worker when the package failed its integrity check: nothing
// was written, and Finish writes no settings either.
IntegrityStatus g_damage = IntegrityStatus::kNoRecord;

// Finish could not write the settings file.
bool g_settingsFailed = false;

bool NothingInstalled() { return IntegrityRefused(g_damage) || g_report.stopped; }

void ShowCheckProgress(void*, int32_t percent) {
  ::SendMessageA(InstallProgressBar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

// The status label widened to the text area, so a longer text fits.
void ShowWideStatus(HWND page, const char* text) {
  HWND label = ::GetDlgItem(page, IDC_STATUS);
  RECT wide = {0, 0, 260, 8};
  ::MapDialogRect(page, &wide);
  RECT at;
  ::GetWindowRect(label, &at);
  ::MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&at), 2);
  ::SetWindowPos(label, nullptr, 0, 0, wide.right, at.bottom - at.top, SWP_NOMOVE | SWP_NOZORDER);
  ::SetWindowTextA(label, text);
}

void NoteFailure(InstallReport& report, const char* path, const char* what) {
  constexpr int kept = static_cast<int>(sizeof report.first / sizeof report.first[0]);
  if (report.failedCount >= 0 && report.failedCount < kept) {
    InstallFailure& f = report.first[report.failedCount];
    std::snprintf(f.path, sizeof f.path, "%s", path);
    std::snprintf(f.what, sizeof f.what, "%s", what);
  }
  ++report.failedCount;
}

}  // namespace

int InstallOutcome() {
  if (!InstallEvent) return -1;
  if (InstallRunning()) return kExitCancelled;  // the wizard was closed meanwhile
  if (IntegrityRefused(g_damage) || (g_report.stopped && g_report.refusedCount > 0)) return kExitRefused;
  return g_report.ok() && !g_settingsFailed ? kExitInstalled : kExitFailedSteps;
}

bool InstallRunning() { return InstallEvent && ::WaitForSingleObject(InstallEvent, 0) == WAIT_TIMEOUT; }

// Message map: WM_PAINT and control colours (dispatched by the base),
// WM_INSTALL_DONE, WM_CREATE and WM_TIMER.
BOOL CProp3::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_INSTALL_DONE) {
    *result = OnInstallDone(wParam, lParam);
    return TRUE;
  }
  return ui::CPropertyPage::OnWndMsg(message, wParam, lParam, result);
}

int CProp3::OnCreate(LPCREATESTRUCTA create) {
  if (ui::CPropertyPage::OnCreate(create) == -1) return -1;
  // The installation starts by itself shortly after the page appears.
  SetTimer(kStartTimer, 100);
  return 0;
}

BOOL CProp3::OnInitDialog() {
  ui::CPropertyPage::OnInitDialog();
  InstallProgressBar = GetDlgItem(IDC_PROGRESS);
  return TRUE;
}

BOOL CProp3::OnSetActive() {
  ::PostMessageA(GetParentHwnd(), PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
  // Back on this page before anything started (the timer found another page
  // showing): start again shortly, as on the first visit.
  if (!InstallEvent) SetTimer(kStartTimer, 100);
  return ui::CPropertyPage::OnSetActive();
}

void CProp3::OnTimer(UINT_PTR) {
  KillTimer(kStartTimer);
  // Only from this page: had the user gone back meanwhile, the directory
  // page may be in the middle of an edit that was never checked. And only
  // before an installation started: a late timer would otherwise take the
  // buttons away again, Finish included, after a quick installation.
  const HWND current = reinterpret_cast<HWND>(::SendMessageA(GetParentHwnd(), PSM_GETCURRENTPAGEHWND, 0, 0));
  if (!InstallEvent && current == m_hWnd) OnWizardNext();
  Default();
}

LRESULT CProp3::OnWizardNext() {
  ::PostMessageA(GetParentHwnd(), PSM_SETWIZBUTTONS, 0, 0);
  if (InstallEvent) return -1;  // one installation per run

  SetupPackage& pkg = ThePackage();
  CPropSheet* sheet = static_cast<CPropSheet*>(GetSheet());
  ::GetDlgItemTextA(sheet->m_prop2.m_hWnd, IDC_EDIT_DIR, pkg.installDir, sizeof pkg.installDir);

  InstallEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  InstallTarget = &pkg;
  HANDLE thread = ::CreateThread(nullptr, 0, InstallThreadProc, this, 0, nullptr);
  if (thread) {
    ::CloseHandle(thread);
  } else {
    // Without a worker the page would wait for ever: report it as a failed
    // installation instead.
    NoteFailure(g_report, "", "无法启动安装线程");
    ::SetEvent(InstallEvent);
    PostMessage(WM_INSTALL_DONE, 0, 0);
  }
  return -1;
}

DWORD WINAPI CProp3::InstallThreadProc(LPVOID param) {
  CProp3* page = static_cast<CProp3*>(param);
  ::ShowWindow(InstallProgressBar, SW_SHOW);

  char self[1024] = {};
  const DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
  FileInputStream package;
  if (n > 0 && n < sizeof self) package.Open(self);
  if (package.IsOpen()) {
    // Nothing is written before the package matches its integrity record;
    // a package without one (older, or another writer's) is not checked.
    ::SetDlgItemTextA(page->m_hWnd, IDC_STATUS, "正在校验");
    const IntegrityCheck check = CheckIntegrity(package, PackageEnd(*InstallTarget), ShowCheckProgress, nullptr);
    TheLog.Line("package", IntegrityRefused(check.status) ? "REFUSED" : "ok", self, IntegrityStatusText(check.status));
    if (IntegrityRefused(check.status)) {
      g_damage = check.status;
      NoteFailure(g_report, self, IntegrityStatusText(check.status));
    } else {
      TheLog.Observe(g_report);
      ::SendMessageA(InstallProgressBar, PBM_SETPOS, 0, 0);
      ::SetDlgItemTextA(page->m_hWnd, IDC_STATUS, "正在安装");
      RunInstall(package, &g_report);
    }
  } else {
    // Unpacking from a file that is not there would only truncate whatever
    // the installation directory already holds.
    NoteFailure(g_report, self, "无法打开安装程序文件");
  }
  package.Close();

  ::Sleep(100);
  ::ShowWindow(InstallProgressBar, SW_HIDE);
  ::SetEvent(InstallEvent);
  ::PostMessageA(page->m_hWnd, WM_INSTALL_DONE, 0, 0);
  return 0;
}

LRESULT CProp3::OnInstallDone(WPARAM, LPARAM) {
  HWND sheet = GetParentHwnd();
  if (g_report.ok()) {
    ::SetDlgItemTextA(m_hWnd, IDC_STATUS, "安装完成");
    OfferFinish(sheet);
    return 0;
  }

  if (IntegrityRefused(g_damage)) {
    // A damaged setup file: say so plainly, with the checker's reason for
    // whoever reports it. Finish then closes without writing anything.
    ShowWideStatus(m_hWnd, "安装包已损坏，没有安装任何文件");
    OfferFinish(sheet);
    char text[512];
    std::snprintf(text, sizeof text,
                  "安装程序文件已损坏，无法安装。\n\n没有写入任何文件。请重新下载或复制安装程序，然后再运行。\n\n(%s)",
                  IntegrityStatusText(g_damage));
    ::MessageBoxA(sheet, text, "安装失败", MB_OK | MB_ICONERROR);
    return 0;
  }

  // A failed installation must not look like a finished one: the label says
  // so (widened to the text area, so the count fits) and a message names the
  // first failures. Finish still closes the wizard.
  char status[96];
  std::snprintf(status, sizeof status, "安装失败：%d 个文件或步骤出错", static_cast<int>(g_report.failedCount));
  ShowWideStatus(m_hWnd, status);
  OfferFinish(sheet);

  char text[3072];
  size_t used = static_cast<size_t>(std::snprintf(text, sizeof text, "安装没有完成：%d 个文件或步骤出错。\n\n",
                                                  static_cast<int>(g_report.failedCount)));
  constexpr int kept = static_cast<int>(sizeof g_report.first / sizeof g_report.first[0]);
  const int shown = g_report.failedCount < kept ? g_report.failedCount : kept;
  for (int i = 0; i < shown && used < sizeof text; ++i) {
    const InstallFailure& f = g_report.first[i];
    used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "%s\n    %s\n", f.path, f.what));
  }
  if (g_report.failedCount > shown && used < sizeof text)
    used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "……\n"));
  if (used < sizeof text)
    std::snprintf(text + used, sizeof text - used,
                  "\n请检查安装路径是否可以写入、磁盘空间是否足够，然后重新运行安装程序。");
  ::MessageBoxA(sheet, text, "安装失败", MB_OK | MB_ICONERROR);
  return 0;
}

BOOL CProp3::OnWizardFinish() {
  // Nothing was installed: no settings file appears on its own.
  if (NothingInstalled()) return TRUE;
  CPropSheet* sheet = static_cast<CPropSheet*>(GetSheet());
  const int board = sheet->m_propSel1.m_combo.GetCurSel();
  const int font = sheet->m_propSel2.m_combo.GetCurSel();
  const SetupPackage& pkg = ThePackage();
  if (!WriteSettings(pkg.installDir, board, font)) {
    g_settingsFailed = true;
    char path[sizeof pkg.installDir + 16];
    std::snprintf(path, sizeof path, "%s\\Rur.ini", pkg.installDir);
    char text[512];
    std::snprintf(text, sizeof text, "无法写入设置文件：\n%s\n\n下单界面和报价字体的选择没有保存。", path);
    ::MessageBoxA(GetParentHwnd(), text, "安装程序", MB_OK | MB_ICONWARNING);
  }
  return TRUE;
}

void CProp3::OnPaint() { setupkit::PaintPage(m_hWnd, 4, nullptr); }

HBRUSH CProp3::OnCtlColor(HDC dc, HWND control, UINT ctlColor) {
  HBRUSH brush = ui::CPropertyPage::OnCtlColor(dc, control, ctlColor);
  if (control != m_hWnd && ::GetDlgCtrlID(control) == IDC_STATUS) {
    // The label's rectangle is not filled; its text stands on white.
    ::SetBkColor(dc, RGB(255, 255, 255));
    return static_cast<HBRUSH>(::GetStockObject(HOLLOW_BRUSH));
  }
  return brush;
}
