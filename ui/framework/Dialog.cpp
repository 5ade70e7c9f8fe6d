// Modal dialogs, data exchange, property sheets and pages, the application.
#include <cstring>

#include "ui/framework/Framework.h"

namespace ui {

namespace {

// The dialog procedure of every dialog and page: the object, which
// subclassed the window at its creation, has handled the message already by
// the time the dialog manager asks; TRUE for WM_INITDIALOG keeps the
// system's choice of the first focus.
INT_PTR CALLBACK PassiveDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

CWinApp* g_app = nullptr;

// The dialog font in the Chinese character set. The system makes a
// template's font with the default character set, the system's own: on a
// Western system "宋体" may then come out as a Latin font with no Chinese
// characters, every text of the controls empty boxes. Such a font is
// replaced in the controls by the same face and size in the character set
// of the texts (on a code page 936 system the font is that already, and
// nothing changes). Kept for the program's life, one per size.
HFONT ChineseDialogFont(HWND dialog) {
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0));
  if (!font) return nullptr;
  HDC dc = ::GetDC(dialog);
  const HGDIOBJ old = ::SelectObject(dc, font);
  const int charset = ::GetTextCharset(dc);
  ::SelectObject(dc, old);
  ::ReleaseDC(dialog, dc);
  LOGFONTW lf;
  if (charset == GB2312_CHARSET || !::GetObjectW(font, sizeof lf, &lf)) return nullptr;
  static struct {
    LONG height;
    HFONT font;
  } made[4];
  for (auto& m : made) {
    if (m.font && m.height == lf.lfHeight) return m.font;
    if (!m.font) {
      lf.lfCharSet = GB2312_CHARSET;
      m.height = lf.lfHeight;
      return m.font = ::CreateFontIndirectW(&lf);
    }
  }
  return nullptr;
}

HWND OwnerFor(CWnd* parent, CWnd* self) {
  if (parent) return parent->m_hWnd;
  // A dialog without a parent belongs to the main window, as long as that is
  // another window that still exists.
  CWinApp* app = AfxGetApp();
  if (app && app->m_pMainWnd && app->m_pMainWnd != self && ::IsWindow(app->m_pMainWnd->m_hWnd))
    return app->m_pMainWnd->m_hWnd;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// CDialog

INT_PTR CDialog::DoModal() {
  HookWindowCreate(this);
  const INT_PTR result = ::DialogBoxParamW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(m_nIDTemplate),
                                           OwnerFor(m_pParentWnd, this), PassiveDialogProc, 0);
  UnhookWindowCreate();
  return result;
}

BOOL CDialog::OnInitDialog() {
  Default();
  if (HFONT chinese = ChineseDialogFont(m_hWnd))
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
      ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(chinese), FALSE);
  UpdateData(FALSE);
  // Templates are placed at 0,0; the dialog appears centred instead.
  if (!(::GetWindowLongW(m_hWnd, GWL_STYLE) & WS_CHILD)) CenterWindow();
  return TRUE;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

void CDialog::OnOK() {
  if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_INITDIALOG) {
    *result = OnInitDialog();
    return TRUE;
  }
  return CWnd::OnWndMsg(message, wParam, lParam, result);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      OnOK();
      return TRUE;
    case IDCANCEL:
      OnCancel();
      return TRUE;
    default:
      return FALSE;
  }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (!control.m_hWnd) control.Attach(dx->m_pDlgWnd->GetDlgItem(id));
}

// ---------------------------------------------------------------------------
// CPropertyPage

CPropertyPage::CPropertyPage(UINT templateId) : CDialog(templateId) {
  std::memset(&m_psp, 0, sizeof m_psp);
  m_psp.dwSize = sizeof m_psp;
  m_psp.dwFlags = PSP_USECALLBACK;
  m_psp.pszTemplate = MAKEINTRESOURCEW(templateId);
  m_psp.pfnDlgProc = PassiveDialogProc;
  m_psp.lParam = reinterpret_cast<LPARAM>(this);
  m_psp.pfnCallback = PageCallback;
}

UINT CALLBACK CPropertyPage::PageCallback(HWND, UINT message, LPPROPSHEETPAGEW page) {
  // The sheet is about to create the page's window: attach it to its object.
  if (message == PSPCB_CREATE && page) HookWindowCreate(reinterpret_cast<CPropertyPage*>(page->lParam));
  return TRUE;
}

BOOL CPropertyPage::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
  const NMHDR* nm = reinterpret_cast<const NMHDR*>(lParam);
  switch (nm->code) {
    case PSN_SETACTIVE:
      *result = OnSetActive() ? 0 : -1;
      break;
    case PSN_KILLACTIVE:
      *result = OnKillActive() ? FALSE : TRUE;
      break;
    case PSN_WIZNEXT:
      *result = OnWizardNext();
      break;
    case PSN_WIZBACK:
      *result = OnWizardBack();
      break;
    case PSN_WIZFINISH: {
      const BOOL finish = OnWizardFinish();
      if (finish && m_pSheet) m_pSheet->m_nModalResult = ID_WIZFINISH;
      *result = finish ? FALSE : TRUE;
      break;
    }
    case PSN_APPLY:
      if (m_pSheet) m_pSheet->m_nModalResult = IDOK;
      *result = PSNRET_NOERROR;
      break;
    case PSN_QUERYCANCEL:
      *result = OnQueryCancel() ? FALSE : TRUE;
      break;
    case PSN_RESET:
      OnReset();
      *result = 0;
      break;
    default:
      return FALSE;
  }
  // The sheet reads the answer from the send; the dialog's result slot gets
  // it too, for callers that look there.
  ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, *result);
  return TRUE;
}

BOOL CPropertyPage::OnCommand(WPARAM, LPARAM) {
  // OK and Cancel belong to the sheet; a page never ends a dialog itself.
  return FALSE;
}

// ---------------------------------------------------------------------------
// CPropertySheet

CPropertySheet::CPropertySheet(const wchar_t* caption, CWnd* parent, UINT selectPage) : m_pParentWnd(parent) {
  std::memset(&m_psh, 0, sizeof m_psh);
  m_psh.dwSize = sizeof m_psh;
  m_psh.dwFlags = PSH_PROPSHEETPAGE;
  m_psh.nStartPage = selectPage;
  m_caption[0] = 0;
  if (caption) ::lstrcpynW(m_caption, caption, 256);
  m_psh.pszCaption = m_caption;
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  if (m_nPages >= kMaxPages) return;
  page->m_pSheet = this;
  m_pages[m_nPages++] = page;
}

INT_PTR CPropertySheet::DoModal() {
  PROPSHEETPAGEW pages[kMaxPages];
  for (int i = 0; i < m_nPages; ++i) {
    m_pages[i]->m_psp.hInstance = AfxGetInstanceHandle();
    pages[i] = m_pages[i]->m_psp;
  }
  m_psh.hwndParent = OwnerFor(m_pParentWnd, this);
  m_psh.hInstance = AfxGetInstanceHandle();
  m_psh.nPages = static_cast<UINT>(m_nPages);
  m_psh.ppsp = pages;
  m_psh.dwFlags |= PSH_PROPSHEETPAGE;
  m_nModalResult = IDCANCEL;
  bool created = false;
  m_created = &created;
  HookWindowCreate(this);
  ::PropertySheetW(&m_psh);
  UnhookWindowCreate();
  m_created = nullptr;
  return created ? m_nModalResult : 0;
}

BOOL CPropertySheet::OnInitDialog() { return static_cast<BOOL>(Default()); }

BOOL CPropertySheet::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_INITDIALOG) {
    if (m_created) *m_created = true;
    *result = OnInitDialog();
    return TRUE;
  }
  return CWnd::OnWndMsg(message, wParam, lParam, result);
}

// ---------------------------------------------------------------------------
// The application

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName) { g_app = this; }

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

int CWinApp::Run() {
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return ExitInstance();
}

CWinApp* AfxGetApp() { return g_app; }

HINSTANCE AfxGetInstanceHandle() { return g_app ? g_app->m_hInstance : ::GetModuleHandleW(nullptr); }

int AfxWinMain(HINSTANCE instance) {
  CWinApp* app = g_app;
  if (!app) return 1;
  app->m_hInstance = instance;
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&icc);
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}

}  // namespace ui

// The wide entry point: the C runtime's start-up then reads no command line
// in the system's code page (the program reads its own, GetCommandLineW).
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) { return ui::AfxWinMain(instance); }
