// Painting of the screens' pictures, labels and texts from the package.
#pragma once

#include <windows.h>

#include <cstdint>

namespace setupkit {

// Draws a page picture (a bitmap file in memory, `size` bytes) at the
// drawing context's origin, at its natural size. A picture the painter
// cannot draw safely (see ReadPageImageLayout) leaves the surface as it was.
void DrawPageImage(HDC dc, const uint8_t* image, int32_t size);

// Draws a NUL-terminated page text (code page 936) into the width and height
// of `area`, wrapped by byte count with lines lineSpacing times the font's
// height apart.
// The page-text style must be selected into dc.
void DrawWrappedText(HDC dc, const RECT& area, const char* text, float lineSpacing);

// The page-text style: font "宋体" 9 pt, transparent background, black text.
// Selected on construction; the previous font comes back on destruction.
class PageTextStyle {
 public:
  explicit PageTextStyle(HDC dc);
  ~PageTextStyle();
  PageTextStyle(const PageTextStyle&) = delete;
  PageTextStyle& operator=(const PageTextStyle&) = delete;

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ old_;
};

// Fills the whole of a window's area on dc (a paint begun on it) with the
// screens' grey, the background of the welcome dialog and the wizard.
void PaintWindowBackground(HWND window, HDC dc);

// Paints a text into a control (1027): a paint begun on the control, in the
// rectangle of its outer size, with line spacing 1.5.
void PaintPageText(HWND control, const char* text);
// Paints a page's fixed label into control 1008 in one call, no wrapping.
void PaintPageLabel(HWND control, const wchar_t* label);
// Paints a page: its picture at the page's top-left, its label (if any) and
// its text, from slot `slot` of the package.
void PaintPage(HWND page, int slot, const wchar_t* label);

}  // namespace setupkit
