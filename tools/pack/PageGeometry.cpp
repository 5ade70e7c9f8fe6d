#include "tools/pack/PageGeometry.h"

#include <climits>

#include "rules/TextLayout.h"

namespace setupkit {

// Control 1027 of dialogs 102, 173, 172, 108 and 109; a test keeps these in
// step with the templates.
const TextArea kTextAreas[5] = {
    {"the welcome dialog", 9, 270, 95},
    {"the order-board page", 8, 260, 95},
    {"the font-size page", 8, 260, 95},
    {"the installation-directory page", 8, 260, 94},
    {"the progress page", 8, 260, 94},
};

// Control 1026 of dialog 102, and dialogs 173, 172, 108 and 109 whole.
const TextArea kPictureAreas[5] = {
    {"the welcome dialog", 9, 330, 207},
    {"the order-board page", 8, 320, 207},
    {"the font-size page", 8, 320, 207},
    {"the installation-directory page", 8, 320, 207},
    {"the progress page", 8, 320, 207},
};

namespace {

constexpr int32_t kDpi = 96;
// The page-text font: 9 pt "宋体"; its character height in pixels.
constexpr int32_t kTextFontPx = kDpi * 90 / 720;

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  // Rounded to nearest, as the system's MulDiv does.
  const int64_t p = static_cast<int64_t>(a) * b;
  return static_cast<int32_t>((p + c / 2) / c);
}

void Count(void* context, const TextLine&) { ++*static_cast<int32_t*>(context); }

PixelSize InPixels(const TextArea& a) {
  // Dialog base units of a 宋体 dialog font: the font's pixel height tall and
  // half of it wide (its Latin letters are half-width).
  const int32_t fontPx = MulDiv(a.dialogFontPoints, kDpi, 72);
  const int32_t baseX = (fontPx + 1) / 2;
  const int32_t baseY = fontPx;
  return {MulDiv(a.widthDlu, baseX, 4), MulDiv(a.heightDlu, baseY, 8)};
}

}  // namespace

PixelSize PagePictureSize(int slot) { return InPixels(kPictureAreas[slot]); }

TextFit FitPageText(int slot, const std::string& text) {
  const PixelSize area = InPixels(kTextAreas[slot]);
  TextFit fit;
  fit.widthPx = area.width;
  fit.heightPx = area.height;
  // The text font's metrics: average width half its height, cell height its height.
  LineMetrics m = ComputeLineMetrics(fit.widthPx, fit.heightPx, (kTextFontPx + 1) / 2, kTextFontPx, 1.5f);
  fit.charsPerLine = m.charsPerLine;
  fit.lineHeight = m.lineHeight;
  fit.linesShown = m.lineCount;
  // The same breaking with room for every line.
  m.lineCount = INT_MAX;
  const std::string closed = text.substr(0, text.find('\0'));
  if (!closed.empty()) LayoutWrappedText(closed.c_str(), m, Count, &fit.linesNeeded);
  return fit;
}

}  // namespace setupkit
