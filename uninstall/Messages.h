// What the user reads: the texts of the message boxes (Simplified Chinese in
// code page 936, defined in Messages.cpp, which is compiled with that
// execution character set) and the boxes themselves. They are shown through
// the wide API, converted from code page 936 (sys/win32/Text936.h), so they
// read correctly whatever the system's ANSI code page.
// Silently (/S) no box opens: what it would say goes to the log.
#pragma once

#include <windows.h>

#include "sys/win32/Text936.h"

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

// A message being put together (code page 936 pieces and UTF-16 ones), cut
// at its capacity.
using Text = setupkit::WideText;

// A message box (MessageBoxW's flags and answer); silently, a log line
// "message<TAB>TITLE<TAB>TEXT" and IDOK.
int Show(const Text& title, const Text& text, UINT flags);
// An error box titled "卸载".
void ShowError(const Text& text);

}  // namespace setupkit::uninstaller
