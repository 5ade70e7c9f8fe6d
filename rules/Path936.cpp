/*
 * Splits and searches paths in one forward pass, since only a scan from the start can tell a trail
 * byte from a separator.
 */
#include "rules/Path936.h"

namespace setupkit {

bool IsLeadByte936(uint8_t b) { return b >= 0x81 && b <= 0xFE; }
bool NoLeadBytes(uint8_t) { return false; }

bool PathComponents::Next(const char** start, size_t* n) {
  if (done_) return false;
  const char* s = p_;
  size_t i = 0;
  for (;;) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    // A lead byte just before the terminator counts alone, or i would jump past the end.
    if (b && isLead_(b) && s[i + 1]) {
      i += 2;
      continue;
    }
    if (b == 0 || b == '\\' || (b == '/' && !backslashOnly_)) break;
    ++i;
  }
  *start = s;
  *n = i;
  if (s[i] == 0) {
    done_ = true;
  } else {
    // After "a\" the next call gives an empty last component.
    p_ = s + i + 1;
  }
  return true;
}

long LastBackslash(const char* s, LeadByteTest isLead) {
  long last = -1;
  for (long i = 0; s[i];) {
    if (isLead(static_cast<uint8_t>(s[i])) && s[i + 1]) {
      i += 2;
      continue;
    }
    if (s[i] == '\\') last = i;
    ++i;
  }
  return last;
}

}  // namespace setupkit
