// Apart from the record's reader: the uninstaller, which has no C runtime
// and reads records, never needs it (the setup program does).
#include "rules/RecordFormat.h"

namespace setupkit {

void InstallationId(const char* dir, char* out) {
  size_t n = 0;
  while (dir[n]) ++n;
  while (n > 0 && (dir[n - 1] == '\\' || dir[n - 1] == '/')) --n;
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = static_cast<uint8_t>(dir[i]);
    const bool lead = c >= 0x81 && c <= 0xFE && i + 1 < n;
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 0x20);
    h = (h ^ c) * 16777619u;
    if (lead) h = (h ^ static_cast<uint8_t>(dir[++i])) * 16777619u;  // the trail byte as it is
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i, h >>= 4) out[i] = kHex[h & 15];
  out[8] = 0;
}

}  // namespace setupkit
