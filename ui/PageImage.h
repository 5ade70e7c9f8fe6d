// What the page painter takes from a page picture: a bitmap file held in
// memory. Pure, so the checks can be tested without a screen.
#pragma once

#include <cstdint>

namespace setupkit {

// The drawing call receives a 40-byte information header and nothing behind
// it, so only uncompressed 16, 24 and 32-bit pictures with bottom-up rows can
// be drawn. Their rows go into a working area of this size.
constexpr uint32_t kPageImageArea = 1048576;

struct PageImageLayout {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t pixelOffset = 0;  // where the rows start in the picture (0 when none are copied)
  uint32_t copyBytes = 0;    // bytes of rows to copy from the picture
  uint32_t rowBytes = 0;     // bytes the drawing call reads: stride x height
};

// Checks a picture of `size` bytes against what the painter can draw. True
// with the layout filled when it can be drawn without reading outside the
// picture or the working area; false for anything else (an empty slot, a
// short or damaged header, a colour table or masks, a non-zero "colours used"
// field, top-down rows, rows too large for the working area). Rows that the image-size field does not cover,
// or that lie past the end of the picture, are drawn as zeros.
bool ReadPageImageLayout(const uint8_t* image, int32_t size, PageImageLayout* layout);

}  // namespace setupkit
