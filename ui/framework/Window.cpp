// Windows as objects: the creation hook, the shared window procedure and the
// default handling of every message.
#include <cstring>

#include "ui/framework/Framework.h"

#include "sys/win32/Text936.h"

namespace ui {

namespace {

// The object of each window, kept as a window property so that no slot the
// system or a control class uses (GWLP_USERDATA, DWLP_USER) is taken.
const wchar_t kObjectProp[] = L"setupkit.CWnd";

// The pending attachment of the creation hook. Only the user-interface
// thread creates windows, so a plain static is enough.
struct CreationHook {
  HHOOK hook = nullptr;
  CWnd* pending = nullptr;
} g_creation;

LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && g_creation.pending) {
    HWND hwnd = reinterpret_cast<HWND>(wParam);
    // Dialogs, property sheets and their pages are all of the dialog class;
    // the controls created inside them are not, and are left alone.
    wchar_t cls[16] = {};
    ::GetClassNameW(hwnd, cls, 16);
    if (::lstrcmpW(cls, L"#32770") == 0) {
      CWnd* wnd = g_creation.pending;
      g_creation.pending = nullptr;
      // Subclassed before WM_NCCREATE: the object sees every message.
      wnd->Subclass(hwnd);
    }
  }
  return ::CallNextHookEx(g_creation.hook, code, wParam, lParam);
}

}  // namespace

void CWnd::HookWindowCreate(CWnd* wnd) {
  if (!g_creation.hook) g_creation.hook = ::SetWindowsHookExW(WH_CBT, CbtProc, nullptr, ::GetCurrentThreadId());
  g_creation.pending = wnd;
}

void CWnd::UnhookWindowCreate() {
  g_creation.pending = nullptr;
  if (g_creation.hook) ::UnhookWindowsHookEx(g_creation.hook);
  g_creation.hook = nullptr;
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  return hwnd ? static_cast<CWnd*>(::GetPropW(hwnd, kObjectProp)) : nullptr;
}

CWnd::~CWnd() {
  // A window that outlives its object must not call into freed memory.
  if (m_hWnd && m_pfnSuper && FromHandlePermanent(m_hWnd) == this) {
    ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    ::RemovePropW(m_hWnd, kObjectProp);
  }
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  m_hWnd = nullptr;
  return h;
}

void CWnd::Subclass(HWND hwnd) {
  ::SetPropW(hwnd, kObjectProp, this);
  m_hWnd = hwnd;
  m_pfnSuper = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&StdWndProc)));
}

void CWnd::SetWindowText(const char* cp936) {
  wchar_t text[512];
  setupkit::Show936(cp936, -1, text, 512);
  ::SetWindowTextW(m_hWnd, text);
}

LRESULT CALLBACK StdWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
  if (!wnd) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  const CWnd::CurrentMessage saved = wnd->m_current;
  wnd->m_current = {message, wParam, lParam};
  LRESULT result = wnd->WindowProc(message, wParam, lParam);
  wnd->m_current = saved;
  if (message == WM_NCDESTROY) {
    // The window is gone: give its procedure back and let the object know.
    if (wnd->m_pfnSuper) ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(wnd->m_pfnSuper));
    ::RemovePropW(hwnd, kObjectProp);
    wnd->m_hWnd = nullptr;
    wnd->m_pfnSuper = nullptr;
    wnd->PostNcDestroy();
  }
  return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (OnWndMsg(message, wParam, lParam, &result)) return result;
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

int CWnd::OnCreate(LPCREATESTRUCTW) { return static_cast<int>(Default()); }

HBRUSH CWnd::OnCtlColor(HDC, HWND, UINT) { return reinterpret_cast<HBRUSH>(Default()); }

// The handlers every window has, in this order; a derived class handles its
// own messages first and hands the rest to its base.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_CREATE:
      *result = OnCreate(reinterpret_cast<LPCREATESTRUCTW>(lParam));
      return TRUE;
    case WM_PAINT:
      OnPaint();
      *result = 0;
      return TRUE;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      *result = reinterpret_cast<LRESULT>(
          OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), message - WM_CTLCOLORMSGBOX));
      return TRUE;
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wParam));
      *result = 0;
      return TRUE;
    case WM_CLOSE:
      OnClose();
      *result = 0;
      return TRUE;
    case WM_SYSCOMMAND:
      OnSysCommand(static_cast<UINT>(wParam), lParam);
      *result = 0;
      return TRUE;
    case WM_COMMAND:
      if (OnCommand(wParam, lParam)) {
        *result = 0;
        return TRUE;
      }
      return FALSE;
    case WM_NOTIFY:
      return OnNotify(wParam, lParam, result);
    default:
      return FALSE;
  }
}

void CWnd::CenterWindow() {
  RECT wr;
  GetWindowRect(&wr);
  RECT area;
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
    ::GetWindowRect(owner, &area);
  } else {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int w = wr.right - wr.left;
  const int h = wr.bottom - wr.top;
  int x = area.left + (area.right - area.left - w) / 2;
  int y = area.top + (area.bottom - area.top - h) / 2;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---------------------------------------------------------------------------

BOOL CFont::CreatePointFont(int pointSize, const wchar_t* faceName, HDC dc) {
  DeleteObject();
  HDC screen = dc ? dc : ::GetDC(nullptr);
  LOGFONTW lf;
  std::memset(&lf, 0, sizeof lf);
  lf.lfHeight = -(::GetDeviceCaps(screen, LOGPIXELSY) * pointSize / 720);
  lf.lfCharSet = GB2312_CHARSET;
  ::lstrcpynW(lf.lfFaceName, faceName, LF_FACESIZE);
  if (!dc) ::ReleaseDC(nullptr, screen);
  m_handle = ::CreateFontIndirectW(&lf);
  return m_handle != nullptr;
}

}  // namespace ui
