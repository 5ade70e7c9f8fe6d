// A small window framework in the manner the setup program's windows are
// written in: an application object started from WinMain, windows as C++
// objects whose handlers are virtual functions, modal dialogs, a property
// sheet with pages in wizard mode, a combo box, and paint helpers.
//
// Every window object is attached to its window before the window receives
// its first message: a thread-local creation hook subclasses the new window
// with StdWndProc, so WM_CREATE and WM_INITDIALOG already reach the object.
// A handler that wants the system's behaviour calls Default(), which hands the
// message being handled to the window procedure that was there before.
//
// Only the standard library and the Windows API (user32, gdi32, comctl32,
// shell32, kernel32) are used, and of it the wide functions only: every
// window is a Unicode window. Texts given as char are code page 936 (the
// program's literals and the package's strings) and are turned into UTF-16
// by sys/win32/Text936.h on their way to the system.
#pragma once

#include <windows.h>
#include <commctrl.h>

namespace ui {

class CWnd;

// The result of a wizard sheet that ended with its Finish button.
constexpr INT_PTR ID_WIZFINISH = 0x3025;

// ---------------------------------------------------------------------------
// Application

class CWinApp {
 public:
  // The one application object registers itself; AfxGetApp returns it.
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // Called once by WinMain. Returning FALSE ends the program at once.
  virtual BOOL InitInstance() { return TRUE; }
  // The message loop for applications that return TRUE from InitInstance.
  virtual int Run();
  virtual int ExitInstance() { return 0; }

  HINSTANCE m_hInstance = nullptr;
  const char* m_pszAppName = nullptr;
  CWnd* m_pMainWnd = nullptr;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
// The program's start: common controls, then the application object.
int AfxWinMain(HINSTANCE instance);
// Kept for the start-up sequence of the application. This framework hosts no
// embedded controls and the system draws dialog controls three-dimensionally
// by itself, so both have nothing left to do.
inline void AfxEnableControlContainer() {}
inline BOOL Enable3dControlsStatic() { return TRUE; }

// ---------------------------------------------------------------------------
// Windows

// What DoDataExchange is asked to do: attach controls (and, for forms with
// values, move them in or out of the controls).
class CDataExchange {
 public:
  CDataExchange(CWnd* dlg, BOOL saveAndValidate) : m_pDlgWnd(dlg), m_bSaveAndValidate(saveAndValidate) {}
  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
};

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // Thin helpers over the system calls, on this window.
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  HWND GetParentHwnd() const { return ::GetParent(m_hWnd); }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  void SetWindowText(const char* cp936);
  void SetWindowText(const wchar_t* text) { ::SetWindowTextW(m_hWnd, text); }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  void GetWindowRect(RECT* rect) const { ::GetWindowRect(m_hWnd, rect); }
  void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  HICON SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
  }
  HMENU GetSystemMenu(BOOL revert) const { return ::GetSystemMenu(m_hWnd, revert); }
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse) { return ::SetTimer(m_hWnd, id, elapse, nullptr); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  // Centres the window over its owner, or over the work area without one.
  void CenterWindow();

  // Attaches an existing window without taking over its messages (controls
  // a dialog owns, reached through their object).
  void Attach(HWND hwnd) { m_hWnd = hwnd; }
  HWND Detach();

  // Every message goes through WindowProc; the default passes it to
  // OnWndMsg, the window's table of handlers, and to Default() when no
  // handler takes it.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The handlers of a window class, in the order of its message map. Returns
  // TRUE with *result set when a handler took the message.
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // Processing of the current message by the window procedure that was in
  // place before this object subclassed the window.
  LRESULT Default();
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  // Handlers every window knows.
  virtual int OnCreate(LPCREATESTRUCTW create);
  virtual void OnPaint() { Default(); }
  virtual HBRUSH OnCtlColor(HDC dc, HWND control, UINT ctlColor);
  virtual void OnTimer(UINT_PTR id) { (void)id; Default(); }
  virtual void OnClose() { Default(); }
  virtual void OnSysCommand(UINT id, LPARAM lParam) { (void)id; (void)lParam; Default(); }
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam) { (void)wParam; (void)lParam; return FALSE; }
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    (void)wParam; (void)lParam; (void)result; return FALSE;
  }
  // Called after the window has received its last message.
  virtual void PostNcDestroy() {}

  // The creation hook: the next window of dialog class this thread creates
  // (a dialog, a property sheet or a page) is attached to `wnd`.
  static void HookWindowCreate(CWnd* wnd);
  static void UnhookWindowCreate();
  static CWnd* FromHandlePermanent(HWND hwnd);

  // Attaches this object to `hwnd` and routes the window's messages to it.
  void Subclass(HWND hwnd);

  HWND m_hWnd = nullptr;

 protected:
  friend LRESULT CALLBACK StdWndProc(HWND, UINT, WPARAM, LPARAM);

  WNDPROC m_pfnSuper = nullptr;  // window procedure in place before ours
  // The message being handled, for Default().
  struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  } m_current = {0, 0, 0};
};

LRESULT CALLBACK StdWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// ---------------------------------------------------------------------------
// Dialogs

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

  // Runs the dialog modally; returns what EndDialog was given, or -1 when the
  // dialog could not be created.
  virtual INT_PTR DoModal();
  void EndDialog(INT_PTR result) { ::EndDialog(m_hWnd, result); }

  // Runs the system's dialog initialisation and the data exchange that
  // attaches controls; returns TRUE so the focus goes to the first control.
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(CDataExchange* dx) { (void)dx; }
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 protected:
  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
};

// Attaches dialog control `id` to `control` (its handle becomes the object's).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

class CComboBox : public CWnd {
 public:
  int AddString(const wchar_t* text) {
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
  }
  int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
  int GetCurSel() { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
};

// ---------------------------------------------------------------------------
// Property sheets and pages

class CPropertySheet;

class CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(UINT templateId);

  // Wizard and page notifications. The defaults accept the page and let the
  // sheet move on as it would by itself.
  virtual BOOL OnSetActive() { return TRUE; }
  virtual BOOL OnKillActive() { return TRUE; }
  virtual LRESULT OnWizardNext() { return 0; }
  virtual LRESULT OnWizardBack() { return 0; }
  virtual BOOL OnWizardFinish() { return TRUE; }
  virtual BOOL OnQueryCancel() { return TRUE; }
  virtual void OnReset() {}

  // A page belongs to a sheet; its window's parent is the sheet's window.
  CPropertySheet* GetSheet() const { return m_pSheet; }

  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  PROPSHEETPAGEW m_psp;

 private:
  friend class CPropertySheet;
  static UINT CALLBACK PageCallback(HWND hwnd, UINT message, LPPROPSHEETPAGEW page);
  CPropertySheet* m_pSheet = nullptr;
};

class CPropertySheet : public CWnd {
 public:
  CPropertySheet(const wchar_t* caption, CWnd* parent = nullptr, UINT selectPage = 0);

  void AddPage(CPropertyPage* page);
  int GetPageCount() const { return m_nPages; }
  CPropertyPage* GetPage(int index) const { return index >= 0 && index < m_nPages ? m_pages[index] : nullptr; }

  // Runs the sheet modally. Returns ID_WIZFINISH when a wizard ended with
  // Finish, IDOK when a sheet ended with OK, IDCANCEL when it was closed or
  // cancelled, and 0 when the system could not create it.
  virtual INT_PTR DoModal();

  // Called in the sheet's WM_INITDIALOG: runs the system's initialisation.
  virtual BOOL OnInitDialog();
  void SetWizardButtons(DWORD flags) { PostMessage(PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags)); }

  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  PROPSHEETHEADERW m_psh;

 protected:
  friend class CPropertyPage;
  static constexpr int kMaxPages = 8;
  CPropertyPage* m_pages[kMaxPages] = {};
  int m_nPages = 0;
  CWnd* m_pParentWnd;
  wchar_t m_caption[256];
  INT_PTR m_nModalResult = IDCANCEL;
  bool* m_created = nullptr;  // set during DoModal: did the sheet's window exist?
};

// ---------------------------------------------------------------------------
// Painting

// BeginPaint/EndPaint on a window for the life of the object.
class CPaintDC {
 public:
  explicit CPaintDC(HWND hwnd) : m_hWnd(hwnd) { m_hDC = ::BeginPaint(hwnd, &m_ps); }
  ~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  operator HDC() const { return m_hDC; }
  HDC m_hDC;
  PAINTSTRUCT m_ps;

 private:
  HWND m_hWnd;
};

// A GDI object deleted with the C++ object.
template <typename Handle>
class CGdiObject {
 public:
  CGdiObject() = default;
  explicit CGdiObject(Handle h) : m_handle(h) {}
  ~CGdiObject() { DeleteObject(); }
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  void DeleteObject() {
    if (m_handle) ::DeleteObject(m_handle);
    m_handle = nullptr;
  }
  operator Handle() const { return m_handle; }
  Handle m_handle = nullptr;
};

class CBrush : public CGdiObject<HBRUSH> {
 public:
  explicit CBrush(COLORREF colour) : CGdiObject(::CreateSolidBrush(colour)) {}
};

class CFont : public CGdiObject<HFONT> {
 public:
  // A font of `pointSize` tenths of a point for the screen: the character
  // height is -(vertical pixels per inch x pointSize / 720).
  BOOL CreatePointFont(int pointSize, const wchar_t* faceName, HDC dc = nullptr);
};

}  // namespace ui
