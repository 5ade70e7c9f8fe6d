// The one text boundary of the Windows programs. The package's strings
// (names, paths, page texts), the install record, the uninstaller's trailer
// and "Rur.ini" are code page 936 bytes, whatever the system's own ANSI code
// page is (1252, 950, 932, 65001 ...). What the programs hand to Windows or
// get from it is UTF-16, through the wide functions only; the two meet here,
// with the code page named. An ANSI function would read the bytes in the
// system's code page: another program on every locale.
//
// No C runtime (the uninstaller has none).
#pragma once

#include <windows.h>

namespace setupkit {

// The package's code page (GBK), never the system's.
constexpr UINT kPackageCodePage = 936;

// n bytes of code page 936 (n < 0: up to their terminator) as UTF-16, always
// terminated. For everything that names a file, a folder, a link, a registry
// key or value: -1, out empty, when a byte is no whole character of the code
// page (a lead byte without its trail byte, 0xFF) or the text does not fit
// in capacity units with its terminator, so that no name is ever read as
// another one. Else the units written, the terminator not counted.
int From936(const char* s, int n, wchar_t* out, int capacity);
inline bool From936(const char* s, wchar_t* out, int capacity) { return From936(s, -1, out, capacity) >= 0; }

// The same for what people read (messages, the log, page texts): bytes that
// are no code page 936 text (another writer's package) are shown as the code
// page's replacement character instead of failing the whole text. The units
// written; a text cut at capacity - 1 units.
int Show936(const char* s, int n, wchar_t* out, int capacity);

// UTF-16 (n < 0: up to its terminator) as code page 936, always terminated:
// -1, out empty, when a character has no form in the code page (it would
// become '?' or a look-alike, naming another file than the one meant) or the
// bytes do not fit in capacity with their terminator. Else the bytes written.
int To936(const wchar_t* s, int n, char* out, int capacity);
inline bool To936(const wchar_t* s, char* out, int capacity) { return To936(s, -1, out, capacity) >= 0; }

// A text being put together for a message box, a window or the log: code page
// 936 pieces (Show936) and UTF-16 ones (a path from the system), cut at its
// capacity.
class WideText {
 public:
  static constexpr int kCapacity = 4096;

  WideText& Add(const wchar_t* s);
  WideText& Add(const char* cp936);
  WideText& AddNumber(int v);
  const wchar_t* c_str() const { return buf_; }
  int size() const { return n_; }

 private:
  wchar_t buf_[kCapacity] = {};
  int n_ = 0;
};

}  // namespace setupkit
