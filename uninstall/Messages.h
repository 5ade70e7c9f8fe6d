// What the user reads: the texts of the message boxes (Simplified Chinese in
// code page 936, defined in Messages.cpp, which is compiled with that
// execution character set) and the boxes themselves. They are shown through
// the wide API, so they read correctly whatever the system's ANSI code page.
// Silently (/S) no box opens: what it would say goes to the log.
#pragma once

#include <windows.h>

namespace setupkit::uninstaller {

extern const char kTitle[];
extern const char kTitleConfirmPrefix[];
extern const char kTitleDone[];
extern const char kTitlePartial[];
extern const char kNothingDeleted[];
extern const char kCannotRead[];
extern const char kDamaged[];
extern const char kUnsafeDir[];
extern const char kConfirm1[];
extern const char kCannotStart[];
extern const char kBadCall[];
extern const char kDone[];
extern const char kPartial[];
extern const char kRefused[];
extern const char kConfirmRecord2[];
extern const char kConfirmRecord3[];
extern const char kConfirmWhole1[];
extern const char kConfirmWhole2[];
extern const char kKept[];
extern const char kAtRestart[];
extern const char kRecordDamaged[];
extern const char kMore1[];
extern const char kMore2[];

// A message being put together, cut at its capacity.
class Text {
 public:
  Text& Add(const wchar_t* s) {
    while (*s && n_ + 1 < kCapacity) buf_[n_++] = *s++;
    buf_[n_] = 0;
    return *this;
  }
  Text& Add(const char* cp936) { return AddMultiByte(cp936, 936); }
  Text& AddAnsi(const char* s) { return AddMultiByte(s, CP_ACP); }
  Text& AddNumber(int v) {
    wchar_t digits[16];
    wsprintfW(digits, L"%d", v);
    return Add(digits);
  }
  const wchar_t* c_str() const { return buf_; }

 private:
  Text& AddMultiByte(const char* s, UINT codePage) {
    if (n_ + 1 < kCapacity) {
      const int got = MultiByteToWideChar(codePage, 0, s, -1, buf_ + n_, kCapacity - n_);
      if (got > 0) n_ += got - 1;
      buf_[n_] = 0;
    }
    return *this;
  }
  static constexpr int kCapacity = 4096;
  wchar_t buf_[kCapacity] = {};
  int n_ = 0;
};

// A message box (MessageBoxW's flags and answer); silently, a log line
// "message<TAB>TITLE<TAB>TEXT" and IDOK.
int Show(const Text& title, const Text& text, UINT flags);
// An error box titled "卸载".
void ShowError(const Text& text);

}  // namespace setupkit::uninstaller
