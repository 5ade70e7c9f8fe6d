#include "ui/PagePaint.h"

#include <cstdlib>
#include <cstring>

#include "rules/TextLayout.h"
#include "sys/win32/Text936.h"
#include "ui/PageImage.h"
#include "ui/SetupSession.h"
#include "ui/framework/Framework.h"
#include "ui/resource.h"

namespace setupkit {

void PaintWindowBackground(HWND window, HDC dc) {
  RECT rect;
  ::GetWindowRect(window, &rect);
  const RECT fill = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
  ui::CBrush brush(RGB(235, 235, 235));
  ::FillRect(dc, &fill, brush);
}

void DrawPageImage(HDC dc, const uint8_t* image, int32_t size) {
  PageImageLayout layout;
  if (!ReadPageImageLayout(image, size, &layout)) return;
  // The rows go into a zeroed working area of exactly the size the drawing
  // call reads, so it can never read past the picture or the area.
  uint8_t* bits = static_cast<uint8_t*>(std::calloc(layout.rowBytes, 1));
  if (!bits) return;
  std::memcpy(bits, image + layout.pixelOffset, layout.copyBytes);
  BITMAPINFOHEADER header;
  std::memcpy(&header, image + 14, sizeof header);
  header.biSize = sizeof header;  // a larger header's first 40 bytes are all the call gets
  ::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(layout.width), static_cast<DWORD>(layout.height), 0, 0, 0,
                      static_cast<UINT>(layout.height), bits, reinterpret_cast<const BITMAPINFO*>(&header),
                      DIB_RGB_COLORS);
  std::free(bits);
}

namespace {

struct TextTarget {
  HDC dc;
  const char* text;
};

// A line is cut by bytes of code page 936 (rules/TextLayout.h) and drawn as
// the characters those bytes are there.
void DrawLine(void* context, const TextLine& line) {
  const TextTarget* t = static_cast<const TextTarget*>(context);
  wchar_t wide[1024];
  const int units = Show936(t->text + line.offset, line.length < 1023 ? line.length : 1023, wide, 1024);
  ::TextOutW(t->dc, 0, line.y, wide, units);
}

}  // namespace

void DrawWrappedText(HDC dc, const RECT& area, const char* text, float lineSpacing) {
  TEXTMETRICW tm;
  if (!::GetTextMetricsW(dc, &tm)) return;
  const LineMetrics metrics = ComputeLineMetrics(area.right - area.left, area.bottom - area.top,
                                                 tm.tmAveCharWidth, tm.tmHeight, lineSpacing);
  TextTarget target{dc, text};
  LayoutWrappedText(text, metrics, DrawLine, &target);
}

PageTextStyle::PageTextStyle(HDC dc) : dc_(dc) {
  ui::CFont font;
  font.CreatePointFont(90, L"宋体", nullptr);
  font_ = font.m_handle;
  font.m_handle = nullptr;  // owned here until the paint ends
  old_ = ::SelectObject(dc, font_);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(0, 0, 0));
}

PageTextStyle::~PageTextStyle() {
  ::SelectObject(dc_, old_);
  if (font_) ::DeleteObject(font_);
}

namespace {

RECT OuterSize(HWND hwnd) {
  RECT r;
  ::GetWindowRect(hwnd, &r);
  return RECT{0, 0, r.right - r.left, r.bottom - r.top};
}

}  // namespace

void PaintPageText(HWND control, const char* text) {
  if (!control) return;
  ui::CPaintDC dc(control);
  const RECT area = OuterSize(control);
  PageTextStyle style(dc);
  DrawWrappedText(dc, area, text, 1.5f);
}

void PaintPageLabel(HWND control, const wchar_t* label) {
  if (!control) return;
  ui::CPaintDC dc(control);
  RECT area = OuterSize(control);
  PageTextStyle style(dc);
  ::DrawTextW(dc, label, ::lstrlenW(label), &area, 0);
}

void PaintPage(HWND page, int slot, const wchar_t* label) {
  const SetupPackage& pkg = ThePackage();
  ui::CPaintDC dc(page);
  DrawPageImage(dc, pkg.pageImages[slot], pkg.pageImageSizes[slot]);
  if (label) PaintPageLabel(::GetDlgItem(page, IDC_LABEL), label);
  PaintPageText(::GetDlgItem(page, IDC_TEXT), pkg.pageTexts[slot].c_str());
}

}  // namespace setupkit
