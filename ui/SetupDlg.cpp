#include "ui/SetupDlg.h"

#include "ui/PagePaint.h"
#include "ui/PropSheet.h"
#include "ui/SetupSession.h"

CSetupDlg::CSetupDlg(ui::CWnd* parent) : ui::CDialog(IDD, parent) {
  m_hIcon = ::LoadIconW(ui::AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
}

// Handlers: OnSysCommand and OnPaint (dispatched by the base), then the two
// messages only this dialog knows.
BOOL CSetupDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_QUERYDRAGICON:
      *result = reinterpret_cast<LRESULT>(OnQueryDragIcon());
      return TRUE;
    case WM_SETUP_FINISHED:
      *result = OnSetupFinished(wParam, lParam);
      return TRUE;
    default:
      return ui::CDialog::OnWndMsg(message, wParam, lParam, result);
  }
}

BOOL CSetupDlg::OnInitDialog() {
  ui::CDialog::OnInitDialog();

  HMENU sysMenu = GetSystemMenu(FALSE);
  if (sysMenu) {
    // The string table is UTF-16 as compiled.
    wchar_t about[128] = {};
    ::LoadStringW(ui::AfxGetInstanceHandle(), IDS_ABOUTBOX, about, 128);
    if (about[0]) {
      ::AppendMenuW(sysMenu, MF_SEPARATOR, 0, nullptr);
      ::AppendMenuW(sysMenu, MF_STRING, IDM_ABOUTBOX, about);
    }
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  char title[300];
  BuildSetupTitle(title, sizeof title);
  SetWindowText(title);
  return TRUE;
}

void CSetupDlg::OnSysCommand(UINT id, LPARAM lParam) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    ui::CDialog::OnSysCommand(id, lParam);
  }
}

void CSetupDlg::OnPaint() {
  if (IsIconic()) {
    ui::CPaintDC dc(m_hWnd);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.m_hDC), 0);
    const int cxIcon = ::GetSystemMetrics(SM_CXICON);
    const int cyIcon = ::GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    return;
  }

  const setupkit::SetupPackage& pkg = ThePackage();
  ui::CPaintDC dc(m_hWnd);
  setupkit::PaintWindowBackground(m_hWnd, dc);

  {
    ui::CPaintDC picture(GetDlgItem(IDC_PICTURE));
    setupkit::DrawPageImage(picture, pkg.pageImages[0], pkg.pageImageSizes[0]);
  }
  // Drawn after the picture with a transparent background, so the text
  // stands on the picture where the text area lies inside it.
  setupkit::PaintPageText(GetDlgItem(IDC_TEXT), pkg.pageTexts[0].c_str());
}

HCURSOR CSetupDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CSetupDlg::OnOK() {
  CPropSheet sheet(L"Setup", this, 0);
  sheet.m_psh.dwFlags |= PSH_WIZARD | PSH_NOAPPLYNOW;
  // The welcome dialog is not shown again: the setup program ends with the
  // wizard, whatever way the wizard ends.
  ShowWindow(SW_HIDE);
  sheet.DoModal();
  PostMessage(WM_SETUP_FINISHED, 0, 0);
}

void CSetupDlg::OnCancel() { ui::CDialog::OnCancel(); }

LRESULT CSetupDlg::OnSetupFinished(WPARAM, LPARAM) {
  OnCancel();
  return 0;
}
