// Feeds arbitrary bytes to the uninstaller's trailer reader, both as a bare
// trailer and as a whole uninstaller file. A trailer it accepts must be
// exactly what the installer's writer makes of the fields it read.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/Engine.h"
#include "package/Stream.h"
#include "rules/Trailer.h"

using namespace setupkit;

namespace {

void CheckFields(const TrailerFields& t) {
  if (t.linkCount < 0 || t.linkCount > kTrailerMaxLinks) __builtin_trap();
  const char* strings[] = {t.productName, t.version, t.programGroup};
  for (const char* s : strings)
    if (strnlen(s, kTrailerField) >= kTrailerField) __builtin_trap();
  for (int i = 0; i < kTrailerMaxLinks; ++i)
    if (strnlen(t.links[i], kTrailerField) >= kTrailerField) __builtin_trap();
}

bool AllZero(const TrailerFields& t) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&t);
  for (size_t i = 0; i < sizeof t; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TrailerFields t;
  const TrailerStatus s = ParseUninstallTrailer(data, size, t);
  if (s != TrailerStatus::kOk) {
    if (!AllZero(t)) __builtin_trap();  // nothing half-read is left behind
  } else {
    CheckFields(t);
    // Written again by the installer's own writer, the fields give back the
    // input byte for byte (a negative link count reads as none).
    const int32_t stored = static_cast<int32_t>(LoadU32(data + 8 + std::strlen(t.productName) +
                                                        std::strlen(t.version)));
    const char* links[kTrailerMaxLinks];
    for (int i = 0; i < kTrailerMaxLinks; ++i) links[i] = t.links[i];
    UninstallTrailer w;
    w.productName = t.productName;
    w.version = t.version;
    w.linkCount = stored < 0 ? stored : t.linkCount;
    w.linkPaths = links;
    w.programGroup = t.programGroup;
    std::vector<uint8_t> again(size + 1);
    BufferOutputStream out(again.data(), again.size());
    w.Write(out);
    if (w.Size() != size || static_cast<uint64_t>(out.Written()) != size) __builtin_trap();
    if (std::memcmp(again.data(), data, size) != 0) __builtin_trap();
  }

  uint64_t start = 0;
  const bool found = FindTrailerStart(data, size, start);
  if (found && start > size) __builtin_trap();
  const TrailerStatus whole = ReadUninstallTrailer(data, size, t);
  if (!found && whole != TrailerStatus::kNotExecutable) __builtin_trap();
  if (whole == TrailerStatus::kOk) CheckFields(t);
  return 0;
}
