/*
 * Checks an icon file held in memory and splits it into its images. ReadIconFile reads the
 * directory header and walks the entries; for each one it copies out the image's bytes and has
 * CheckImage hold them against the entry's width and height. Results come back as text: an empty
 * string means success, and otherwise the first problem found ends the reading. Numbers in the
 * directory and in bitmaps are read low byte first, those in PNG images high byte first through
 * LoadBigU32.
 */
#include "tools/pack/IconFile.h"

#include <cstring>

#include "package/Stream.h"

namespace setupkit {

namespace {

constexpr uint32_t kDirectoryHeader = 6, kDirectoryEntry = 16;
// More images than any icon editor writes (sizes times colour depths).
constexpr uint32_t kMostImages = 64;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG stores its numbers with the highest byte first, so the bytes 00 00 01 00 give 256.
uint32_t LoadBigU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::string Dimensions(uint32_t w, uint32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// What a file that is no icon file is instead, when it is something common.
std::string NotAnIcon(const Bytes& b) {
  // The size is tested before memcmp runs, so a file shorter than a signature is not read past its
  // end.
  const auto starts = [&](const void* sig, size_t n) { return b.size() >= n && std::memcmp(b.data(), sig, n) == 0; };
  std::string what;
  if (starts(kPngSignature, sizeof kPngSignature))
    what = "is a PNG picture, not an icon file (.ico)";
  else if (starts("BM", 2))
    what = "is a bitmap (.bmp), not an icon file (.ico)";
  else if (starts("\xFF\xD8\xFF", 3))
    what = "is a JPEG picture, not an icon file (.ico)";
  else if (starts("GIF8", 4))
    what = "is a GIF picture, not an icon file (.ico)";
  else if (starts("MZ", 2))
    what = "is a Windows program, not an icon file (.ico)";
  else
    return "is not an icon file (.ico): it does not start with an icon file's header (00 00 01 00)";
  return what + "; save or convert it as an icon (.ico) with the usual sizes, 16, 32, 48 and 256 pixels square";
}

// One image of the directory: its bytes checked against what the directory
// says of it. Empty when sound.
std::string CheckImage(uint32_t index, uint32_t dirWidth, uint32_t dirHeight, IconImage& image) {
  const Bytes& d = image.data;
  const std::string which = "image " + std::to_string(index + 1) + " (" + Dimensions(dirWidth, dirHeight) + ")";
  if (d.size() >= sizeof kPngSignature && std::memcmp(d.data(), kPngSignature, sizeof kPngSignature) == 0) {
    // The signature, then the IHDR chunk: length, type, width, height, depth, colour type.
    if (d.size() < 8 + 8 + 13 || std::memcmp(&d[12], "IHDR", 4) != 0)
      return which + " is a PNG image without its header chunk";
    // Eight signature bytes and the 4-byte chunk length put the chunk type at offset 12, the width
    // at 16 and the height at 20; the size test above covers these reads.
    image.png = true;
    image.width = LoadBigU32(&d[16]);
    image.height = LoadBigU32(&d[20]);
    if (image.width != dirWidth || image.height != dirHeight)
      return which + " is a PNG image of " + Dimensions(image.width, image.height) +
             " pixels; the icon's directory says " + Dimensions(dirWidth, dirHeight);
    // A directory may leave both numbers at zero for a PNG image; the resource then gets 1 plane
    // and 32 bits.
    if (image.planes == 0) image.planes = 1;
    if (image.bitCount == 0) image.bitCount = 32;
    return {};
  }
  // A bitmap without its file header: the information header, the colour
  // table, the colour pixels and the transparency mask, the height counting both.
  if (d.size() < 40) return which + " is " + std::to_string(d.size()) + " bytes long, too short for an image";
  const uint32_t header = LoadU32(&d[0]);
  const int32_t width = static_cast<int32_t>(LoadU32(&d[4])), height = static_cast<int32_t>(LoadU32(&d[8]));
  const uint16_t planes = LoadU16(&d[12]), bits = LoadU16(&d[14]);
  const uint32_t compression = LoadU32(&d[16]), used = LoadU32(&d[32]);
  if (header < 40 || header > d.size()) return which + " is neither a bitmap nor a PNG image";
  // The stored height counts the colour rows and the mask rows, so a 32 x 32 image must say 64. A
  // negative height fails here as well.
  if (width != static_cast<int32_t>(dirWidth) || height != static_cast<int32_t>(2 * dirHeight))
    return which + " holds a bitmap of " + std::to_string(width) + " x " + std::to_string(height / 2) +
           " pixels; the icon's directory says " + Dimensions(dirWidth, dirHeight);
  if (planes != 1) return which + " has " + std::to_string(planes) + " colour planes; an icon's bitmap has 1";
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return which + " has " + std::to_string(bits) + " bits per pixel; icons have 1, 4, 8, 16, 24 or 32";
  if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32)))
    return which + " is compressed (compression " + std::to_string(compression) + "); icon bitmaps are not";
  // A zero count of used colours means the full palette, 16 entries at 4 bits; above 8 bits no
  // palette is counted.
  const uint64_t colours = bits <= 8 ? (used ? used : 1u << bits) : 0;
  // Rows are padded to whole 4-byte units: 16 pixels at 24 bits are 384 bits, 48 bytes, and their
  // mask row of 16 bits takes 4 bytes.
  const uint64_t colourRow = (static_cast<uint64_t>(dirWidth) * bits + 31) / 32 * 4;
  const uint64_t maskRow = (static_cast<uint64_t>(dirWidth) + 31) / 32 * 4;
  // For 32 x 32 pixels at 8 bits this is 40 + 256 * 4 + (32 + 4) * 32 = 2216 bytes. The sum is
  // kept in 64 bits because the colour count comes straight from the file.
  const uint64_t need = header + (compression == 3 ? 12 : 0) + colours * 4 + (colourRow + maskRow) * dirHeight;
  if (d.size() < need)
    return which + " is cut short: its bitmap needs " + std::to_string(need) + " bytes, the icon file holds " +
           std::to_string(d.size());
  image.width = dirWidth;
  image.height = dirHeight;
  image.planes = planes;
  image.bitCount = bits;
  return {};
}

}  // namespace

// When a later image fails, the images before it are already in the vector, so the returned text
// alone tells whether the result can be used.
std::string ReadIconFile(const Bytes& b, std::vector<IconImage>& images) {
  images.clear();
  if (b.size() < kDirectoryHeader || LoadU16(&b[0]) != 0 || (LoadU16(&b[2]) != 1 && LoadU16(&b[2]) != 2))
    return NotAnIcon(b);
  if (LoadU16(&b[2]) == 2) return "is a cursor file (.cur), not an icon file (.ico)";
  const uint32_t count = LoadU16(&b[4]);
  if (count == 0) return "holds no image";
  if (count > kMostImages)
    return "holds " + std::to_string(count) + " images; an icon file for a program holds at most " +
           std::to_string(kMostImages);
  if (b.size() < kDirectoryHeader + count * kDirectoryEntry)
    return "is cut short: its directory of " + std::to_string(count) + " images runs past the end of the file";
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &b[kDirectoryHeader + i * kDirectoryEntry];
    // One byte cannot hold 256, so the directory writes that size as 0.
    const uint32_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    const uint32_t size = LoadU32(e + 8), offset = LoadU32(e + 12);
    // The offset is tested first so that the subtraction cannot wrap. Adding instead could: offset
    // 22 and size 0xFFFFFFF0 make 6 in 32 bits.
    if (offset > b.size() || size > b.size() - offset)
      return "is cut short: image " + std::to_string(i + 1) + " (" + Dimensions(w, h) + ") runs past the end of the file";
    IconImage image;
    // A PNG image keeps this count. For a bitmap it is worked out again below from the bit depth:
    // 4 bits give 16, and 8 bits or more give 0.
    image.colourCount = e[2];
    image.planes = LoadU16(e + 4);
    image.bitCount = LoadU16(e + 6);
    image.data.assign(b.begin() + offset, b.begin() + offset + size);
    const std::string problem = CheckImage(i, w, h, image);
    if (!problem.empty()) return problem;
    // The directory's counts are what Windows picks an image by; a bitmap's
    // own header is the truth about it.
    if (!image.png) image.colourCount = image.bitCount < 8 ? static_cast<uint8_t>(1u << image.bitCount) : 0;
    images.push_back(std::move(image));
  }
  return {};
}

}  // namespace setupkit
