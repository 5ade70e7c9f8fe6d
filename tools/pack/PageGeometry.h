// How much of a page text the setup program can show: the size of each
// screen's text area (control 1027 of its dialog template in res/setup.rc)
// at the default 96 DPI, and the lines of the page-text font that fit, with
// the setup program's own line breaking (rules/TextLayout).
#pragma once

#include <cstdint>
#include <string>

namespace setupkit {

struct TextArea {
  const char* screen;      // for messages: "the welcome dialog"
  int32_t dialogFontPoints; // the template's FONT size ("宋体")
  int32_t widthDlu, heightDlu;  // the control's size in dialog units
};

// The text areas of the five page slots, as in res/setup.rc.
extern const TextArea kTextAreas[5];

struct TextFit {
  int32_t widthPx = 0, heightPx = 0;  // the area at 96 DPI
  int32_t charsPerLine = 0, lineHeight = 0, linesShown = 0;
  int32_t linesNeeded = 0;
};

// Lays out `text` (code page 936 bytes) as the setup program draws it into
// the text area of `slot`.
TextFit FitPageText(int slot, const std::string& text);

// Where each screen draws its picture, unscaled from the top-left corner and
// cut off at the edges: control 1026 of the welcome dialog, and each wizard
// page whole (its dialog template).
extern const TextArea kPictureAreas[5];

struct PixelSize {
  int32_t width = 0, height = 0;
};

// The picture area of `slot` in pixels at 96 DPI: the size a page picture
// should have.
PixelSize PagePictureSize(int slot);

}  // namespace setupkit
