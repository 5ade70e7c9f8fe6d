// An icon file (.ico) as a publisher hands it in, checked image by image so
// that the setup file's icon is one Windows can show: its images become the
// setup program's RT_ICON resources and its directory the RT_GROUP_ICON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/Writer.h"

namespace setupkit {

struct IconImage {
  uint32_t width = 0, height = 0;  // 1 to 256
  uint8_t colourCount = 0;          // the directory's palette size, 0 for 256 or more
  uint16_t planes = 0, bitCount = 0;
  bool png = false;  // a PNG image (how large icons are usually stored) rather than a bitmap
  Bytes data;        // the image's bytes, as the resource holds them
};

// The images of an icon file, in its order; an empty string when it is one
// Windows can show, else why not, as a sentence fragment ("is a PNG
// picture, not an icon file ...").
std::string ReadIconFile(const Bytes& file, std::vector<IconImage>& images);

}  // namespace setupkit
