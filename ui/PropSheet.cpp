#include "ui/PropSheet.h"

#include "ui/PagePaint.h"
#include "ui/SetupRun.h"
#include "ui/SetupSession.h"
#include "sys/win32/Text936.h"

CPropSheet::CPropSheet(const wchar_t* caption, ui::CWnd* parent, UINT selectPage)
    : ui::CPropertySheet(caption, parent, selectPage) {
  // No Help button, whatever the help settings are.
  m_psh.dwFlags &= ~PSH_HASHELP;
  m_propSel1.m_psp.dwFlags &= ~PSP_HASHELP;
  m_propSel2.m_psp.dwFlags &= ~PSP_HASHELP;
  m_prop2.m_psp.dwFlags &= ~PSP_HASHELP;
  m_prop3.m_psp.dwFlags &= ~PSP_HASHELP;
  // A wizard shows the active page's title in its title bar; every page
  // carries the welcome title so that the sheet keeps it on every page.
  char title[300];
  BuildSetupTitle(title, sizeof title);
  setupkit::Show936(title, -1, m_title, 300);
  ui::CPropertyPage* const pages[] = {&m_propSel1, &m_propSel2, &m_prop2, &m_prop3};
  for (ui::CPropertyPage* page : pages) {
    page->m_psp.dwFlags |= PSP_USETITLE;
    page->m_psp.pszTitle = m_title;
  }
  // The progress page takes the directory and the choices from the others.
  m_prop3.Connect(&m_propSel1, &m_propSel2, &m_prop2);
  AddPage(&m_propSel1);
  AddPage(&m_propSel2);
  AddPage(&m_prop2);
  AddPage(&m_prop3);
}

LRESULT CPropSheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_DESTROY reaches neither the handlers nor the system's sheet.
  if (message == WM_DESTROY) return 0;
  // Every way of closing: the close box and Alt+F4 (system command), Escape
  // (the hidden Cancel button's command) and WM_CLOSE itself.
  const bool closing = (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) ||
                       (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL);
  if (closing && RefuseCloseWhileInstalling()) return 0;
  return ui::CPropertySheet::WindowProc(message, wParam, lParam);
}

BOOL CPropSheet::OnInitDialog() {
  const BOOL result = ui::CPropertySheet::OnInitDialog();
  HICON icon = ::LoadIconW(ui::AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
  SetIcon(icon, TRUE);
  SetIcon(icon, FALSE);
  SetWindowText(m_title);
  ::ShowWindow(GetDlgItem(IDCANCEL), SW_HIDE);
  return result;
}

void CPropSheet::OnPaint() {
  ui::CPaintDC dc(m_hWnd);
  setupkit::PaintWindowBackground(m_hWnd, dc);
}

void CPropSheet::OnClose() {
  if (RefuseCloseWhileInstalling()) return;
  Default();
}

bool CPropSheet::RefuseCloseWhileInstalling() {
  if (!TheRun().Running()) return false;
  ::MessageBoxW(m_hWnd, L"正在安装，请等安装结束后再关闭安装程序。", L"安装程序", MB_OK | MB_ICONINFORMATION);
  return true;
}
