#include "ui/PageImage.h"

#include "package/PagePicture.h"

namespace setupkit {

static_assert(kPageImageArea == kPictureRowArea, "the painter's working area is the one the checks assume");

bool ReadPageImageLayout(const uint8_t* image, int32_t size, PageImageLayout* layout) {
  *layout = PageImageLayout{};
  if (!image || size <= 0) return false;
  // The same checks the packer makes, so a picture it would refuse is not
  // drawn here either.
  PictureHeader h;
  if (CheckPictureHeader(image, static_cast<uint64_t>(size), &h) != PictureFault::kNone) return false;

  const uint64_t rows = h.rowBytes;
  uint64_t copy = h.imageSize;
  if (copy > rows) copy = rows;
  const uint32_t total = static_cast<uint32_t>(size);
  if (h.pixelOffset >= total) {
    copy = 0;
  } else if (copy > total - h.pixelOffset) {
    copy = total - h.pixelOffset;
  }
  layout->width = h.width;
  layout->height = h.height;
  layout->pixelOffset = copy ? h.pixelOffset : 0;  // nothing to copy: point at nothing outside
  layout->copyBytes = static_cast<uint32_t>(copy);
  layout->rowBytes = static_cast<uint32_t>(rows);
  return true;
}

}  // namespace setupkit
