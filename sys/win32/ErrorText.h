// The system's words for an error code, as every program shows them: without
// the line end the system adds (and without its final dot, where the words
// are followed by more). No C runtime.
#pragma once

#include <windows.h>

#include <cstddef>

namespace setupkit {

// Writes the text into out (always terminated) and returns its length; 0,
// with out empty, when the system has no words for the code. The char form
// is code page 936 (in English where the system's words have no form there).
size_t SystemErrorText(DWORD code, char* out, size_t capacity, bool dropFinalDot);
size_t SystemErrorText(DWORD code, wchar_t* out, size_t capacity, bool dropFinalDot);

}  // namespace setupkit
