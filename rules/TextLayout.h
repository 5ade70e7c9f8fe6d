// Line breaking and line layout of the page texts, free of any drawing
// service so that the rules can be checked without a screen.
//
// A page text is a NUL-terminated byte string in code page 936. The byte 10
// ends a line; every other byte belongs to its line. Lines are cut by byte
// count, and a cut never separates the two bytes of a character whose bytes
// are both 0x80 or above.
#pragma once

#include <cstdint>

namespace setupkit {

// Finds where the line starting at `text` ends. `length` is the byte length
// of the rest of the text (up to its NUL), `limit` the number of bytes a line
// may hold. Stores the number of bytes to draw in *lineLength and returns the
// first byte of the following line, or null when there is none.
//
// Every call that returns a following line has consumed at least one byte,
// so a caller that loops until null always ends.
const char* FindLineBreak(const char* text, int32_t length, int32_t limit, int32_t* lineLength);

// Line metrics for an area of the given size and a font whose text metrics
// give the average character width and the cell height.
struct LineMetrics {
  int32_t charsPerLine = 0;  // bytes per line
  int32_t lineHeight = 0;    // pixels from one line's top to the next
  int32_t lineCount = 0;     // lines that fit into the area
};
LineMetrics ComputeLineMetrics(int32_t areaWidth, int32_t areaHeight, int32_t aveCharWidth, int32_t charHeight,
                               float lineSpacing);

// One line to draw: `length` bytes from `offset` of the text, top at y.
struct TextLine {
  int32_t offset;
  int32_t length;
  int32_t y;
};

// Breaks `text` into at most metrics.lineCount lines and hands each to
// emit(context, line) in order. Returns the number of lines emitted.
using EmitLine = void (*)(void* context, const TextLine& line);
int32_t LayoutWrappedText(const char* text, const LineMetrics& metrics, EmitLine emit, void* context);

}  // namespace setupkit
