// The settings file "Rur.ini" as the system's profile functions see it. Its
// text is code page 936, whatever the system's code page is: the system's
// profile functions, which read and write a file without a byte-order mark
// in the system's code page, work on a copy in the temporary folder in
// UTF-16 with its mark instead, and the result goes back into the file in
// code page 936. So the file gets the bytes the system writes on a code
// page 936 system, the same section and key rules, whatever this one's
// code page. A file that names its own Unicode form with a byte-order mark
// is the system's to read as it is and is copied unchanged both ways.
#pragma once

#include <windows.h>

#include <cstdint>

namespace setupkit {

class ProfileCopy {
 public:
  ProfileCopy() = default;
  ~ProfileCopy();
  ProfileCopy(const ProfileCopy&) = delete;
  ProfileCopy& operator=(const ProfileCopy&) = delete;

  // Makes the copy of the file's bytes. False, with *error set, when they
  // are no code page 936 text or the copy cannot be made.
  bool Make(const uint8_t* bytes, uint32_t size, DWORD* error);
  // Where the system's profile functions find the copy.
  const wchar_t* Path() const { return path_; }
  // The copy as the system left it, back in the file's form: new[] bytes
  // (*size of them), or nullptr with *error set.
  uint8_t* Result(uint32_t* size, DWORD* error);

 private:
  wchar_t path_[MAX_PATH + 1] = {};
  bool marked_ = false;  // the file had a byte-order mark: copied as it is
};

// The whole of an open file from its start, at most limit bytes: new[]
// bytes (*size of them), or nullptr with *error set.
uint8_t* ReadOpenFile(HANDLE h, uint32_t limit, uint32_t* size, DWORD* error);

// Error code of a settings file whose bytes are no code page 936 text (the
// customer bit set: no system code).
constexpr DWORD kSettingsNot936Error = 0x20000004u;

}  // namespace setupkit
