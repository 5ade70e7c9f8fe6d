// The trailer written (an installation's side; the uninstaller only reads,
// in Trailer.cpp, and links none of this).
#include <cstring>

#include "package/Stream.h"
#include "rules/Trailer.h"

namespace setupkit {

void WriteCountedString(const char* s, OutputStream& out) {
  const uint32_t n = static_cast<uint32_t>(std::strlen(s));
  uint8_t count[4];
  StoreU32(count, n);
  out.Write(count, 4);
  // An empty string is just its four zero count bytes.
  if (n) out.Write(s, n);
}

// Field order must match what the trailer parser reads. Nothing is checked here, while the parser
// refuses strings of 256 bytes or more and more than eight links.
void UninstallTrailer::Write(OutputStream& out) const {
  WriteCountedString(productName, out);
  WriteCountedString(version, out);
  uint8_t count[4];
  StoreU32(count, static_cast<uint32_t>(linkCount));
  out.Write(count, 4);
  for (int32_t i = 0; i < linkCount; ++i) WriteCountedString(linkPaths[i], out);
  WriteCountedString(programGroup, out);
}

// Must add up exactly what Write emits: "App", "1.0", no links and an empty group take 7 + 7 + 4 +
// 4 = 22 bytes.
uint32_t UninstallTrailer::Size() const {
  uint32_t n = 4 + static_cast<uint32_t>(std::strlen(productName)) + 4 + static_cast<uint32_t>(std::strlen(version)) + 4;
  for (int32_t i = 0; i < linkCount; ++i) n += 4 + static_cast<uint32_t>(std::strlen(linkPaths[i]));
  return n + 4 + static_cast<uint32_t>(std::strlen(programGroup));
}

}  // namespace setupkit
