/*
 * Gives the uninstaller's other parts path comparison, path cutting and whole-file reading. The
 * comparisons hand FoldUpper to the shared path rules, which have no system calls of their own for
 * case. Output paths go into buffers of kPathChars supplied by the caller.
 */
#include "uninstall/Common.h"

#include "rules/HeldPathRules.h"
#include "rules/ProtectedFolders.h"
#include "rules/RecordFormat.h"

namespace setupkit::uninstaller {

namespace {

constexpr DWORD kMaxFile = 64u << 20;  // far above any uninstaller with trailer

// CharUpperW converts a single character when the pointer's high part is zero, and returns it the
// same way.
char16_t FoldUpper(char16_t c) {
  return static_cast<char16_t>(
      reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(c)))));
}

}  // namespace

bool Same(const wchar_t* a, const wchar_t* b) { return setupkit::SamePath(U(a), U(b), FoldUpper); }
bool Inside(const wchar_t* path, const wchar_t* folder) { return setupkit::IsInside(U(path), U(folder), FoldUpper); }

// The caller frees the result with FreeWholeFile; size means nothing when the result is null.
uint8_t* ReadWholeFile(const wchar_t* path, DWORD& size) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  DWORD high = 0;
  size = GetFileSize(h, &high);
  uint8_t* data = nullptr;
  if (size != INVALID_FILE_SIZE && high == 0 && size <= kMaxFile) {
    // One byte for an empty file, so that it is not mistaken for a failed read.
    data = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, size ? size : 1));
    DWORD done = 0, got = 0;
    while (data && done < size && ReadFile(h, data + done, size - done, &got, nullptr) && got) {
      done += got;
    }
    // A file that ended early or failed midway is dropped whole, never returned in part.
    if (data && done != size) {
      HeapFree(GetProcessHeap(), 0, data);
      data = nullptr;
    }
  }
  CloseHandle(h);
  return data;
}

void FreeWholeFile(uint8_t* data) {
  if (data) HeapFree(GetProcessHeap(), 0, data);
}

void CutToParent(wchar_t* path) { path[setupkit::ParentLength(U(path))] = 0; }

void ParentOf(const wchar_t* path, wchar_t* out) {
  lstrcpynW(out, path, kPathChars);
  CutToParent(out);
}

void RecordPathIn(const wchar_t* dir, wchar_t* out) {
  // In a wide format, %S takes a narrow string.
  wsprintfW(out, L"%s\\%S", dir, setupkit::kInstallRecordName);
}

// Returns a pointer into path, not a copy.
const wchar_t* AsUserKnowsIt(const wchar_t* path) {
  if (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\') return path + 4;
  return path;
}

}  // namespace setupkit::uninstaller
