#include "ui/DirectoryPage.h"

#include <shlobj.h>

#include <cstring>

#include "engine/Engine.h"
#include "ui/DirCheck.h"
#include "ui/PagePaint.h"
#include "ui/SetupSession.h"
#include "ui/SetupText.h"
#include "sys/win32/Text936.h"

BOOL CProp2::OnInitDialog() {
  ui::CPropertyPage::OnInitDialog();
  wchar_t dir[setupkit::kMaxInstallDir + 1];
  setupkit::Show936(DefaultInstallDir(), -1, dir, setupkit::kMaxInstallDir + 1);
  ::SetDlgItemTextW(m_hWnd, IDC_EDIT_DIR, dir);
  return TRUE;
}

BOOL CProp2::OnSetActive() {
  ::PostMessageW(GetParentHwnd(), PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
  return ui::CPropertyPage::OnSetActive();
}

LRESULT CProp2::OnWizardNext() {
  // The installation writes where this text says, so it has to be a whole
  // path that fits the package's 255-byte field in code page 936, the form
  // the install record and the uninstaller's trailer name it in; otherwise
  // say why and stay.
  HWND edit = GetDlgItem(IDC_EDIT_DIR);
  char dir[setupkit::kMaxInstallDir + 2] = {};
  setupkit::DirProblem problem = ReadDirectory(edit, dir);
  if (problem == setupkit::DirProblem::kNone)
    problem = setupkit::CheckInstallDir(dir, setupkit::LongestInstalledPath(ThePackage()));
  if (problem == setupkit::DirProblem::kNone) {
    if (ConfirmInstallDir(GetParentHwnd(), dir)) return 0;
    ::SetFocus(edit);
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
    return -1;
  }
  setupkit::WideText text;
  text.Add(setupkit::DirProblemText(problem));
  ::MessageBoxW(GetParentHwnd(), text.c_str(), L"安装路径", MB_OK | MB_ICONWARNING);
  ::SetFocus(edit);
  ::SendMessageW(edit, EM_SETSEL, 0, -1);
  return -1;
}

setupkit::DirProblem ReadDirectory(HWND edit, char* dir) {
  constexpr int kUnits = 1024;
  wchar_t text[kUnits];
  const int units = ::GetWindowTextLengthW(edit);
  if (units >= kUnits) return setupkit::DirProblem::kTooLong;
  ::GetWindowTextW(edit, text, kUnits);
  // Nothing is ever installed under another name than the one typed: what
  // code page 936 cannot write is refused here.
  char bytes[3 * kUnits];
  if (!setupkit::To936(text, bytes, sizeof bytes)) return setupkit::DirProblem::kNotInCodePage;
  if (std::strlen(bytes) > setupkit::kMaxInstallDir) return setupkit::DirProblem::kTooLong;
  std::memcpy(dir, bytes, std::strlen(bytes) + 1);
  return setupkit::DirProblem::kNone;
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
  BROWSEINFOW info = {};
  info.hwndOwner = nullptr;  // the wizard stays usable while the browser is open
  info.pidlRoot = nullptr;
  info.lpszTitle = L"请选择目录：";
  info.ulFlags = 0;
  LPITEMIDLIST item = ::SHBrowseForFolderW(&info);
  if (item) {
    wchar_t chosen[MAX_PATH] = {};
    const BOOL isPath = ::SHGetPathFromIDListW(item, chosen);
    ::CoTaskMemFree(item);
    char chosen936[2 * MAX_PATH];
    if (!isPath || !chosen[0]) {
      // A virtual folder (the computer, the network, ...) has no place on a
      // disk to install into; the edit box keeps its text.
      ::MessageBoxW(GetParentHwnd(), L"所选的位置不是磁盘上的文件夹，请选择其他文件夹。", L"安装路径",
                    MB_OK | MB_ICONWARNING);
    } else if (!setupkit::To936(chosen, chosen936, sizeof chosen936)) {
      // A folder of a name code page 936 cannot write (a user folder named
      // in Korean): the installation could not be named in its record.
      setupkit::WideText text;
      text.Add(L"所选文件夹的路径中有简体中文代码页（936）无法表示的字符，安装程序不能安装到这里：\n")
          .Add(chosen)
          .Add(L"\n\n请选择其他文件夹。");
      ::MessageBoxW(GetParentHwnd(), text.c_str(), L"安装路径", MB_OK | MB_ICONWARNING);
    } else {
      char composed[2 * MAX_PATH + setupkit::kMaxInstallDir + 2];
      wchar_t wide[MAX_PATH + setupkit::kMaxInstallDir + 2];
      if (setupkit::ComposeBrowsedDir(chosen936, DefaultInstallDir(), composed, sizeof composed) &&
          setupkit::From936(composed, wide, MAX_PATH + setupkit::kMaxInstallDir + 2))
        ::SetDlgItemTextW(m_hWnd, IDC_EDIT_DIR, wide);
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

void CProp2::OnPaint() { setupkit::PaintPage(m_hWnd, 3, L"选择安装路径"); }
