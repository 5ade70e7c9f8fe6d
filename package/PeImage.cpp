#include "package/PeImage.h"

#include "package/Stream.h"

namespace setupkit {

bool ParsePeLayout(const uint8_t* data, uint64_t size, PeLayout& layout) {
  layout = PeLayout{};
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  const uint32_t pe = LoadU32(data + 0x3C);
  if (pe > size || size - pe < 24) return false;
  if (data[pe] != 'P' || data[pe + 1] != 'E' || data[pe + 2] || data[pe + 3]) return false;
  const uint8_t* coff = data + pe + 4;
  const uint32_t sections = LoadU16(coff + 2);
  const uint32_t optSize = LoadU16(coff + 16);
  const uint64_t optStart = pe + 24;
  if (optStart + optSize > size || optSize < 2) return false;
  const uint8_t* opt = data + optStart;
  const uint16_t magic = LoadU16(opt);
  uint32_t dirBase;  // offset of the data directories inside the optional header
  if (magic == 0x10B) {
    dirBase = 96;
  } else if (magic == 0x20B) {
    dirBase = 112;
  } else {
    return false;
  }
  if (optSize < dirBase) return false;
  const uint32_t headersSize = optSize >= 64 ? LoadU32(opt + 60) : 0;
  const uint32_t dirCount = LoadU32(opt + dirBase - 4);
  // Directory 4 is the certificate table; its "address" is a file offset.
  if (dirCount > 4 && dirBase + 5 * 8 <= optSize) {
    layout.certOffset = LoadU32(opt + dirBase + 4 * 8);
    layout.certSize = LoadU32(opt + dirBase + 4 * 8 + 4);
  }
  const uint64_t table = optStart + optSize;
  if (table + static_cast<uint64_t>(sections) * 40 > size) return false;
  uint64_t end = headersSize;
  for (uint32_t s = 0; s < sections; ++s) {
    const uint8_t* sec = data + table + s * 40;
    const uint64_t rawSize = LoadU32(sec + 16);
    const uint64_t rawPtr = LoadU32(sec + 20);
    if (rawSize && rawPtr + rawSize > end) end = rawPtr + rawSize;
  }
  if (end > 0xFFFFFFFFu) return false;
  layout.imageEnd = static_cast<uint32_t>(end);
  return true;
}

}  // namespace setupkit
