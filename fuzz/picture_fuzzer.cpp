// Feeds arbitrary bytes to the page-picture checks: the header check the
// packer and the painter share, the painter's layout and the packer's own
// verdict. Whatever the painter accepts it can copy without leaving the
// picture or its working area; whatever the packer accepts the painter draws
// whole.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "package/PagePicture.h"
#include "tools/pack/Bitmap.h"
#include "ui/PageImage.h"

using namespace setupkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t* area = new uint8_t[kPageImageArea];
  if (size > (2u << 20)) return 0;
  // An exact-size copy, so a read past the picture is caught.
  std::vector<uint8_t> picture(data, data + size);
  const int32_t n = static_cast<int32_t>(size);

  PictureHeader h;
  const PictureFault fault = CheckPictureHeader(picture.data(), size, &h);
  PageImageLayout l;
  const bool drawn = ReadPageImageLayout(picture.data(), n, &l);
  if (drawn != (fault == PictureFault::kNone && size > 0)) __builtin_trap();
  if (drawn) {
    if (h.coloursUsed != 0 || h.rowBytes > kPageImageArea) __builtin_trap();
    if (l.rowBytes != h.rowBytes || l.copyBytes > l.rowBytes) __builtin_trap();
    if (static_cast<uint64_t>(l.pixelOffset) + l.copyBytes > size) __builtin_trap();
    // What the painter does with the layout.
    std::memcpy(area, picture.data() + l.pixelOffset, l.copyBytes);
    std::memset(area + l.copyBytes, 0, l.rowBytes - l.copyBytes);
  }

  // The packer is the stricter of the two: what it lets through is drawn
  // whole, from where the header says.
  const std::string problem = CheckPagePicture(picture);
  if (problem.empty() && (!drawn || l.copyBytes != l.rowBytes || l.pixelOffset != h.pixelOffset)) __builtin_trap();
  return 0;
}
