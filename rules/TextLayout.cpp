#include "rules/TextLayout.h"

#include <cstring>

namespace setupkit {

const char* FindLineBreak(const char* text, int32_t length, int32_t limit, int32_t* lineLength) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  // A line that can hold nothing cannot make progress; stop here rather than
  // hand back the same position for ever.
  if (limit <= 0 || length <= 0) {
    *lineLength = 0;
    return nullptr;
  }
  int32_t i = 0;
  int32_t high = 0;  // bytes of 0x80 or above seen on this line
  while (i < length && i < limit) {
    const unsigned char c = p[i];
    if (c >= 0x80) ++high;
    if (c == '\n') {
      // The newline is never drawn, and a final newline adds no empty line.
      *lineLength = i;
      return i + 1 < length && p[i + 1] ? text + i + 1 : nullptr;
    }
    ++i;
  }
  int32_t n = i;
  if (high & 1) {
    // An odd count means the last byte scanned starts a two-byte character
    // that did not fit: it begins the next line instead.
    if (i == length && p[i - 1] >= 0x80) {
      // At the end of the text such a byte is half a character with nothing
      // to complete it. Carried on, it would begin every following line and
      // never be drawn; it is dropped and the text ends here.
      *lineLength = i - 1;
      return nullptr;
    }
    n = i - 1;
    if (n == 0) {
      // A line of one byte cannot hold a two-byte character; rather than
      // carry it on for ever, the character is put on the line whole and
      // clipped by the area.
      if (p[1] == '\n') {
        *lineLength = 1;
        return 2 < length && p[2] ? text + 2 : nullptr;
      }
      n = 2;
    }
  }
  *lineLength = n;
  return n < length && p[n] ? text + n : nullptr;
}

LineMetrics ComputeLineMetrics(int32_t areaWidth, int32_t areaHeight, int32_t aveCharWidth, int32_t charHeight,
                               float lineSpacing) {
  LineMetrics m;
  if (areaWidth > 0 && aveCharWidth > 0) m.charsPerLine = areaWidth / aveCharWidth;
  const float height = static_cast<float>(charHeight) * lineSpacing;
  // Truncated towards zero; a font of no height gives no lines at all.
  if (height >= 1.0f && height < 2147483647.0f) m.lineHeight = static_cast<int32_t>(height);
  if (areaHeight > 0 && m.lineHeight > 0) m.lineCount = areaHeight / m.lineHeight;
  return m;
}

int32_t LayoutWrappedText(const char* text, const LineMetrics& metrics, EmitLine emit, void* context) {
  if (metrics.lineCount <= 0) return 0;
  const size_t total = std::strlen(text);
  const int32_t length = total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(total);
  const char* pos = text;
  int32_t k = 0;
  for (;;) {
    const int32_t offset = static_cast<int32_t>(pos - text);
    int32_t lineLength = 0;
    const char* next = FindLineBreak(pos, length - offset, metrics.charsPerLine, &lineLength);
    emit(context, TextLine{offset, lineLength, k * metrics.lineHeight});
    ++k;
    if (!next || k == metrics.lineCount) return k;
    pos = next;
  }
}

}  // namespace setupkit
