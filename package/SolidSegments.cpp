/*
 * Splits an LZMA2 stream into segments by hopping from chunk header to chunk header, decoding
 * nothing. A segment is reported through found only when the next one starts or the end marker is
 * reached.
 */
#include "package/SolidSegments.h"

namespace setupkit {

bool WalkSolidSegments(SolidHeaderRead read, void* readContext, uint64_t size, uint64_t minContent,
                       SolidSegmentFound found, void* foundContext) {
  SolidSegment open;
  bool any = false;
  uint64_t content = 0;
  auto close = [&](uint64_t at) {
    open.packedSize = at - open.packedAt;
    open.contentSize = content - open.contentAt;
    return found(foundContext, open);
  };
  uint8_t h[6];
  for (uint64_t p = 0; p < size;) {
    if (!read(readContext, p, h, 1)) return false;
    const uint8_t control = h[0];
    if (control == 0) return p + 1 == size && any && close(size);
    const bool reset = control == 1 || control >= 0xE0;
    if (!any && !reset) return false;
    // A reset that comes too early is passed over, and its chunk joins the open segment.
    if (reset && (!any || content - open.contentAt >= minContent)) {
      if (any && !close(p)) return false;
      open = SolidSegment{p, 0, content, 0};
      any = true;
    }
    uint64_t head, code, bytes;
    if (control < 0x80) {
      if (control > 2 || size - p < 3 || !read(readContext, p, h, 3)) return false;
      head = 3;
      code = bytes = (uint64_t{h[1]} << 8 | h[2]) + 1;
    } else {
      head = control >= 0xC0 ? 6 : 5;
      if (size - p < head || !read(readContext, p, h, 5)) return false;
      // Sizes are stored less one: control 0xE1 with bytes 00 0F gives 0x1000F + 1 = 65552.
      bytes = ((uint64_t{control} & 0x1F) << 16 | uint64_t{h[1]} << 8 | h[2]) + 1;
      code = (uint64_t{h[3]} << 8 | h[4]) + 1;
    }
    // Checked by subtraction before p moves, so p never passes size.
    if (size - p - head < code) return false;
    p += head + code;
    content += bytes;
  }
  return false;
}

}  // namespace setupkit
