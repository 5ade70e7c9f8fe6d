#include "ui/ProgressPage.h"

#include <cstdio>
#include <cstring>

#include "ui/DirectoryPage.h"
#include "ui/FontPage.h"
#include "ui/OrderBoardPage.h"
#include "ui/PagePaint.h"
#include "ui/SetupRun.h"
#include "ui/SetupSession.h"
#include "sys/win32/Text936.h"

using namespace setupkit;

namespace {

constexpr UINT_PTR kStartTimer = 1;
// The sheet's Finish button.
constexpr int kFinishButton = 0x3025;

// Offers Finish: the button code, then the focus on the button (while the
// worker ran no button was enabled, so the focus was nowhere and Enter did
// nothing). Both are posted, so they apply in this order.
void OfferFinish(HWND sheet) {
  ::PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_FINISH);
  ::PostMessageW(sheet, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(::GetDlgItem(sheet, kFinishButton)), TRUE);
}

// The status label widened to the text area, so a longer text fits.
void ShowWideStatus(HWND page, const char* cp936) {
  HWND label = ::GetDlgItem(page, IDC_STATUS);
  RECT wide = {0, 0, 260, 8};
  ::MapDialogRect(page, &wide);
  RECT at;
  ::GetWindowRect(label, &at);
  ::MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&at), 2);
  ::SetWindowPos(label, nullptr, 0, 0, wide.right, at.bottom - at.top, SWP_NOMOVE | SWP_NOZORDER);
  WideText text;
  ::SetWindowTextW(label, text.Add(cp936).c_str());
}

// The worker's view of the run: the status label and the progress bar.
struct Controls {
  HWND page;
  HWND bar;
};

void ShowStatus(void* controls, const char* cp936) {
  wchar_t text[128];
  Show936(cp936, -1, text, 128);
  ::SetDlgItemTextW(static_cast<Controls*>(controls)->page, IDC_STATUS, text);
}

// Returns once the bar's thread has handled it.
void ShowProgress(void* controls, int32_t percent) {
  ::SendMessageW(static_cast<Controls*>(controls)->bar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

}  // namespace

// Message map: WM_PAINT and control colours (dispatched by the base),
// WM_INSTALL_DONE, WM_CREATE and WM_TIMER.
BOOL CProp3::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_INSTALL_DONE) {
    *result = OnInstallDone(wParam, lParam);
    return TRUE;
  }
  return ui::CPropertyPage::OnWndMsg(message, wParam, lParam, result);
}

int CProp3::OnCreate(LPCREATESTRUCTW create) {
  if (ui::CPropertyPage::OnCreate(create) == -1) return -1;
  // The installation starts by itself shortly after the page appears.
  SetTimer(kStartTimer, 100);
  return 0;
}

BOOL CProp3::OnInitDialog() {
  ui::CPropertyPage::OnInitDialog();
  return TRUE;
}

BOOL CProp3::OnSetActive() {
  ::PostMessageW(GetParentHwnd(), PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
  // Back on this page before anything started (the timer found another page
  // showing): start again shortly, as on the first visit.
  if (!TheRun().Begun()) SetTimer(kStartTimer, 100);
  return ui::CPropertyPage::OnSetActive();
}

void CProp3::OnTimer(UINT_PTR) {
  KillTimer(kStartTimer);
  // Only from this page: had the user gone back meanwhile, the directory
  // page may be in the middle of an edit that was never checked. And only
  // before an installation started: a late timer would otherwise take the
  // buttons away again, Finish included, after a quick installation.
  const HWND current = reinterpret_cast<HWND>(::SendMessageW(GetParentHwnd(), PSM_GETCURRENTPAGEHWND, 0, 0));
  if (!TheRun().Begun() && current == m_hWnd) OnWizardNext();
  Default();
}

LRESULT CProp3::OnWizardNext() {
  ::PostMessageW(GetParentHwnd(), PSM_SETWIZBUTTONS, 0, 0);
  SetupRun& run = TheRun();
  if (run.Begun()) return -1;  // one installation per run

  // The text the directory page checked and took (the page is only reached
  // through its Next).
  char dir[kPathField + 1] = {};
  ReadDirectory(::GetDlgItem(m_directory->m_hWnd, IDC_EDIT_DIR), dir);
  InstallChoices choices;
  choices.orderBoard = m_board->m_combo.GetCurSel();
  choices.font = m_font->m_combo.GetCurSel();
  run.Prepare(ThePackage(), dir, choices, false);
  run.Begin();
  HANDLE thread = ::CreateThread(nullptr, 0, InstallThreadProc, this, 0, nullptr);
  if (thread) {
    ::CloseHandle(thread);
  } else {
    // Without a worker the page would wait for ever: report it as a failed
    // installation instead.
    run.NoteFailure("", "无法启动安装线程");
    run.Done();
    PostMessage(WM_INSTALL_DONE, 0, 0);
  }
  return -1;
}

DWORD WINAPI CProp3::InstallThreadProc(LPVOID param) {
  CProp3* page = static_cast<CProp3*>(param);
  Controls controls = {page->m_hWnd, page->GetDlgItem(IDC_PROGRESS)};
  ::ShowWindow(controls.bar, SW_SHOW);
  SetupRun::View view;
  view.status = ShowStatus;
  view.progress = ShowProgress;
  view.context = &controls;
  TheRun().Install(view);
  ::Sleep(100);
  ::ShowWindow(controls.bar, SW_HIDE);
  TheRun().Done();
  ::PostMessageW(page->m_hWnd, WM_INSTALL_DONE, 0, 0);
  return 0;
}

LRESULT CProp3::OnInstallDone(WPARAM, LPARAM) {
  HWND sheet = GetParentHwnd();
  const SetupRun& run = TheRun();
  if (run.report().ok()) {
    ::SetDlgItemTextW(m_hWnd, IDC_STATUS, L"安装完成");
    OfferFinish(sheet);
    return 0;
  }

  if (run.Damaged()) {
    // A solid stream found damaged by the pass before writing (a damaged
    // integrity record never gets here: the start-up refuses it). Say so
    // plainly, with the reason; Finish then closes without writing anything.
    ShowWideStatus(m_hWnd, "安装包已损坏，没有安装任何文件");
    OfferFinish(sheet);
    char text[512];
    std::snprintf(text, sizeof text,
                  "安装程序文件已损坏，无法安装。\n\n没有写入任何文件。请重新下载或复制安装程序，然后再运行。\n\n(%s)",
                  run.DamageText());
    ::MessageBoxW(sheet, WideText().Add(text).c_str(), L"安装失败", MB_OK | MB_ICONERROR);
    return 0;
  }
  ShowFailures(sheet);
  return 0;
}

// A failed installation must not look like a finished one: the label says so
// (widened to the text area, so the count fits) and a message names the
// first failures. Finish still closes the wizard.
void CProp3::ShowFailures(HWND sheet) {
  const InstallReport& report = TheRun().report();
  char status[96];
  std::snprintf(status, sizeof status, "安装失败：%d 个文件或步骤出错", static_cast<int>(report.failedCount));
  ShowWideStatus(m_hWnd, status);
  OfferFinish(sheet);

  char text[3072];
  size_t used = static_cast<size_t>(std::snprintf(text, sizeof text, "安装没有完成：%d 个文件或步骤出错。\n\n",
                                                  static_cast<int>(report.failedCount)));
  const int shown = report.failedCount < InstallReport::kKept ? report.failedCount : InstallReport::kKept;
  for (int i = 0; i < shown && used < sizeof text; ++i) {
    const InstallFailure& f = report.first[i];
    used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "%s\n    %s\n", f.path, f.what));
  }
  if (report.failedCount > shown && used < sizeof text)
    used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "……\n"));
  if (used < sizeof text)
    std::snprintf(text + used, sizeof text - used,
                  "\n请检查安装路径是否可以写入、磁盘空间是否足够，然后重新运行安装程序。");
  ::MessageBoxW(sheet, WideText().Add(text).c_str(), L"安装失败", MB_OK | MB_ICONERROR);
}

BOOL CProp3::OnWizardFinish() {
  SetupRun& run = TheRun();
  // Nothing was installed: no settings file appears on its own.
  if (!run.Installed()) return TRUE;
  InstallChoices choices;
  choices.orderBoard = m_board->m_combo.GetCurSel();
  choices.font = m_font->m_combo.GetCurSel();
  run.SetChoices(choices);
  if (!run.WriteSettings()) {
    char path[kPathField + 16];
    std::snprintf(path, sizeof path, "%s\\Rur.ini", run.installDir());
    char text[512];
    std::snprintf(text, sizeof text, "无法写入设置文件：\n%s\n\n下单界面和报价字体的选择没有保存。", path);
    ::MessageBoxW(GetParentHwnd(), WideText().Add(text).c_str(), L"安装程序", MB_OK | MB_ICONWARNING);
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
