// Walking a path in code page 936 (or another double-byte ANSI code page) by
// its separators. A double-byte character is a lead byte (0x81 to 0xFE in
// code page 936) and a trail byte that may have any value from 0x40 up,
// 0x5C ('\') and 0x7C ('|') included; that trail byte is part of its
// character and never a separator. Windows' own ANSI path functions read a
// path this way: a byte search would cut such a character in half and name
// a folder that was never asked for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupkit {

using LeadByteTest = bool (*)(uint8_t);

// Code page 936 (GBK): lead bytes 0x81 to 0xFE.
bool IsLeadByte936(uint8_t b);
// A code page without double-byte characters.
bool NoLeadBytes(uint8_t b);

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The components of a path, split at '\' and '/' (at '\' alone with
// backslashOnly): "a\\b" gives "a", "" and "b"; an empty path gives one
// empty component. The separator after a component is at start + n (the
// terminator after the last one).
class PathComponents {
 public:
  explicit PathComponents(const char* path, LeadByteTest isLead = IsLeadByte936, bool backslashOnly = false)
      : p_(path), isLead_(isLead), backslashOnly_(backslashOnly) {}

  // The next component as start and length; false when the path is done.
  bool Next(const char** start, size_t* n);
  // Whether the component Next gave last is the path's last one.
  bool Last() const { return done_; }

 private:
  const char* p_;
  LeadByteTest isLead_;
  bool backslashOnly_;
  bool done_ = false;
};

// Offset of the last backslash of s, or -1; trail bytes are not taken for one.
long LastBackslash(const char* s, LeadByteTest isLead = IsLeadByte936);

}  // namespace setupkit
