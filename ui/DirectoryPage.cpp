#include "ui/DirectoryPage.h"

#include <shlobj.h>

#include "engine/Engine.h"
#include "ui/DirCheck.h"
#include "ui/PagePaint.h"
#include "ui/SetupSession.h"
#include "ui/SetupText.h"

BOOL CProp2::OnInitDialog() {
  ui::CPropertyPage::OnInitDialog();
  ::SetDlgItemTextA(m_hWnd, IDC_EDIT_DIR, DefaultInstallDir());
  return TRUE;
}

BOOL CProp2::OnSetActive() {
  ::PostMessageA(GetParentHwnd(), PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
  return ui::CPropertyPage::OnSetActive();
}

LRESULT CProp2::OnWizardNext() {
  // The installation writes where this text says, so it has to be a whole
  // path that fits the package's 255-byte field; otherwise say why and stay.
  HWND edit = GetDlgItem(IDC_EDIT_DIR);
  char dir[setupkit::kMaxInstallDir + 2] = {};
  setupkit::DirProblem problem;
  if (::GetWindowTextLengthA(edit) > static_cast<int>(setupkit::kMaxInstallDir)) {
    problem = setupkit::DirProblem::kTooLong;
  } else {
    ::GetWindowTextA(edit, dir, sizeof dir);
    problem = setupkit::CheckInstallDir(dir, setupkit::LongestInstalledPath(ThePackage()));
  }
  if (problem == setupkit::DirProblem::kNone) {
    if (ConfirmInstallDir(GetParentHwnd(), dir)) return 0;
    ::SetFocus(edit);
    ::SendMessageA(edit, EM_SETSEL, 0, -1);
    return -1;
  }
  ::MessageBoxA(GetParentHwnd(), setupkit::DirProblemText(problem), "安装路径", MB_OK | MB_ICONWARNING);
  ::SetFocus(edit);
  ::SendMessageA(edit, EM_SETSEL, 0, -1);
  return -1;
}

BOOL CProp2::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == IDC_BROWSE && HIWORD(wParam) == BN_CLICKED) {
    OnBrowse();
    return TRUE;
  }
  return ui::CPropertyPage::OnCommand(wParam, lParam);
}

void CProp2::OnBrowse() {
  // The shell's browser needs the component object model on this thread.
  const HRESULT com = ::CoInitialize(nullptr);
  BROWSEINFOA info = {};
  info.hwndOwner = nullptr;  // the wizard stays usable while the browser is open
  info.pidlRoot = nullptr;
  info.lpszTitle = "请选择目录：";
  info.ulFlags = 0;
  LPITEMIDLIST item = ::SHBrowseForFolderA(&info);
  if (item) {
    char chosen[MAX_PATH] = {};
    const BOOL isPath = ::SHGetPathFromIDListA(item, chosen);
    ::CoTaskMemFree(item);
    if (!isPath || !chosen[0]) {
      // A virtual folder (the computer, the network, ...) has no place on a
      // disk to install into; the edit box keeps its text.
      ::MessageBoxA(GetParentHwnd(), "所选的位置不是磁盘上的文件夹，请选择其他文件夹。", "安装路径",
                    MB_OK | MB_ICONWARNING);
    } else {
      char composed[MAX_PATH + setupkit::kMaxInstallDir + 2];
      if (setupkit::ComposeBrowsedDir(chosen, DefaultInstallDir(), composed, sizeof composed))
        ::SetDlgItemTextA(m_hWnd, IDC_EDIT_DIR, composed);
    }
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
}

HBRUSH CProp2::OnCtlColor(HDC dc, HWND control, UINT ctlColor) {
  HBRUSH brush = ui::CPropertyPage::OnCtlColor(dc, control, ctlColor);
  // An edit box clears behind its text with this brush; left hollow, every
  // character typed over or deleted would stay on the screen.
  if (ctlColor == CTLCOLOR_EDIT) return brush;
  // Nothing else is filled behind the page or its controls: the picture shows.
  return static_cast<HBRUSH>(::GetStockObject(HOLLOW_BRUSH));
}

void CProp2::OnPaint() { setupkit::PaintPage(m_hWnd, 3, "选择安装路径"); }
