/*
 * Decides whether a bitmap file can serve as a page picture and words the first reason it cannot.
 * CheckPagePicture tests the length and signature, has CheckPictureHeader decode the header, turns
 * its fault into a message, and then compares the header's sizes and offsets with the real file.
 * The order matters: later checks rely on what earlier ones ruled out.
 */
#include "tools/pack/Bitmap.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "package/Format.h"
#include "package/PagePicture.h"

namespace setupkit {

namespace {

constexpr uint32_t kInfoHeader = 40;

// The format attribute has the compiler check arguments against the format string. Results over
// 255 characters are cut off.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

}  // namespace

std::string CheckPagePicture(const Bytes& b, PictureInfo* info) {
  const uint64_t size = b.size();
  // Comes first, because the signature test below indexes the bytes directly.
  if (size < kPictureHeaders)
    return Format("is %" PRIu64 " bytes long; a bitmap file needs at least its 54 header bytes", size);
  if (b[0] != 'B' || b[1] != 'M') return "is not a bitmap file (it does not start with \"BM\")";
  if (size > kImageArea)
    return Format("is %" PRIu64 " bytes long; a page picture may have at most %u", size, kImageArea);
  PictureHeader h;
  const PictureFault fault = CheckPictureHeader(b.data(), size, &h);
  // Filled before the fault is looked at, so a caller may get dimensions along with a refusal; the
  // early returns above leave it untouched.
  if (info) *info = {h.width, h.height, h.bitsPerPixel};

  // The setup program passes only the 40-byte kind on to the drawing call;
  // a larger header would be drawn by its first 40 bytes alone.
  if (fault == PictureFault::kHeaderSize || (fault == PictureFault::kNone && h.headerSize != kInfoHeader))
    return Format(
        "has a %u-byte information header; the pages draw only the 40-byte kind (save it as a "
        "Windows 3 bitmap, e.g. ImageMagick's BMP3:)",
        h.headerSize);
  switch (fault) {
    case PictureFault::kNone:
    case PictureFault::kShort:
    // A wrong header size has already returned above; the case is listed to keep the switch
    // complete.
    case PictureFault::kHeaderSize:
      break;
    case PictureFault::kBitsPerPixel:
      return Format("has %u bits per pixel; the pages draw only 16, 24 or 32 bits per pixel (no colour table)",
                    h.bitsPerPixel);
    case PictureFault::kCompressed:
      return Format("is compressed (compression %u); the pages draw only uncompressed pixels", h.compression);
    case PictureFault::kPlanes:
      return Format("has %u colour planes; a bitmap has 1", h.planes);
    case PictureFault::kColourTable:
      return Format("declares a colour table of %u entries; the pages draw the pixels without it", h.coloursUsed);
    case PictureFault::kWidth:
      return Format("has width %d; it must be positive", h.width);
    case PictureFault::kHeight:
      return Format(
          "has height %d: its rows are stored top-down; the pages draw only bottom-up rows "
          "(positive height)",
          h.height);
    case PictureFault::kRowsTooLarge:
      return Format("has %" PRIu64 " bytes of pixel rows; the pages draw at most %u", h.rowBytes, kPictureRowArea);
  }
  const uint64_t rows = h.rowBytes;
  // Zero gets its own message, so the mismatch below always quotes a size the file really states.
  if (h.imageSize == 0)
    return Format(
        "leaves its image-size field 0; the pages copy exactly that many pixel bytes, so it must "
        "hold %" PRIu64,
        rows);
  if (h.imageSize != rows)
    return Format("says its pixel rows are %u bytes, but %d x %d pixels at %u bits take %" PRIu64, h.imageSize,
                  h.width, h.height, h.bitsPerPixel, rows);
  if (h.pixelOffset < kPictureHeaders)
    return Format("puts its pixel rows at byte %u, inside its own headers", h.pixelOffset);
  // Testing the offset first keeps the unsigned subtraction from wrapping. A 1000-byte file with
  // rows at 54 has 946 bytes left; 960 bytes of rows would run to byte 1014 and are refused.
  if (h.pixelOffset > size || size - h.pixelOffset < rows)
    return Format("is cut short: its pixel rows would run from byte %u to %" PRIu64 ", but the file has %" PRIu64
                  " bytes",
                  h.pixelOffset, h.pixelOffset + rows, size);
  // Extra bytes after the rows pass only if the header's file size counts them.
  if (h.fileSize != size)
    return Format("says in its header that it is %u bytes long, but the file has %" PRIu64, h.fileSize, size);
  return {};
}

}  // namespace setupkit
