/*
 * Carries a settings file through the system's profile functions by way of a temporary copy. Make
 * turns the bytes into UTF-16 behind a mark, or copies marked bytes unchanged, and writes them to
 * a temporary file; the caller edits that file through Path(), then Result reads it back and
 * converts it to code page 936. The form chosen in Make is kept in marked_ and decides how Result
 * reads the copy, so Make must succeed first.
 */
#include "engine/win32/ProfileCopy.h"

#include <new>

#include "rules/RecordFormat.h"
#include "sys/win32/Text936.h"

namespace setupkit {

namespace {

constexpr uint8_t kUtf16Mark[] = {0xFF, 0xFE};
// Far above any settings file; the copy is read back whole.
constexpr DWORD kCopyLimit = 64u << 20;

// Loops because one WriteFile call may take fewer bytes than asked; a write of zero bytes counts
// as failure, or the loop would never end. Size 0 succeeds without touching data, so null is fine
// there.
bool WriteAll(HANDLE h, const void* data, DWORD size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    DWORD put = 0;
    if (!WriteFile(h, p, size, &put, nullptr) || put == 0) return false;
    p += put;
    size -= put;
  }
  return true;
}

}  // namespace

ProfileCopy::~ProfileCopy() {
  // An empty path means no temporary file was made. After a later failure in Make the path stays
  // set, so a partly written copy is deleted too.
  if (!path_[0]) return;
  // The system may keep a file's text in a cache of its own: let it go.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, path_);
  DeleteFileW(path_);
}

bool ProfileCopy::Make(const uint8_t* bytes, uint32_t size, DWORD* error) {
  marked_ = SettingsFileHasByteOrderMark(bytes, size);
  wchar_t* text = nullptr;
  int units = 0;
  // An empty file skips conversion: text stays null, units stays 0, and the copy holds just the
  // two mark bytes.
  if (!marked_ && size > 0) {
    text = new (std::nothrow) wchar_t[size + 1];  // a byte gives at most one unit
    if (!text) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
    units = From936(reinterpret_cast<const char*>(bytes), static_cast<int>(size), text, static_cast<int>(size) + 1);
    if (units < 0) {
      delete[] text;
      *error = kSettingsNot936Error;
      return false;
    }
  }
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  bool ok = n > 0 && n <= MAX_PATH && GetTempFileNameW(dir, L"ini", 0, path_) != 0;
  if (!ok) path_[0] = 0;
  // GetTempFileNameW has already created the file to reserve its name, so CREATE_ALWAYS reopens
  // it.
  HANDLE h = ok ? CreateFileW(path_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr)
                : INVALID_HANDLE_VALUE;
  ok = h != INVALID_HANDLE_VALUE;
  if (ok) {
    ok = marked_ ? WriteAll(h, bytes, size)
                 : WriteAll(h, kUtf16Mark, sizeof kUtf16Mark) &&
                       WriteAll(h, text, static_cast<DWORD>(units) * sizeof(wchar_t));
    if (!CloseHandle(h)) ok = false;
  }
  if (!ok) *error = GetLastError();
  delete[] text;
  return ok;
}

uint8_t* ReadOpenFile(HANDLE h, uint32_t limit, uint32_t* size, DWORD* error) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(h, &length)) {
    *error = GetLastError();
    return nullptr;
  }
  // Compared in 64 bits before the length is narrowed to a DWORD, which would cut off the high
  // part.
  if (length.QuadPart > limit) {
    *error = ERROR_FILE_TOO_LARGE;
    return nullptr;
  }
  const DWORD n = static_cast<DWORD>(length.QuadPart);
  uint8_t* data = new (std::nothrow) uint8_t[n + 1];
  DWORD got = 0;
  if (!data) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
  } else if (!::ReadFile(h, data, n, &got, nullptr) || got != n) {
    *error = GetLastError();
    delete[] data;
    data = nullptr;
  }
  *size = n;
  return data;
}

uint8_t* ProfileCopy::Result(uint32_t* size, DWORD* error) {
  HANDLE h = CreateFileW(path_, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return nullptr;
  }
  uint32_t n = 0;
  uint8_t* raw = ReadOpenFile(h, kCopyLimit, &n, error);
  CloseHandle(h);
  if (!raw || marked_) {
    *size = n;
    return raw;
  }
  // The system keeps the form it found: the mark, then UTF-16 units.
  if (n < sizeof kUtf16Mark || raw[0] != kUtf16Mark[0] || raw[1] != kUtf16Mark[1] || n % 2) {
    delete[] raw;
    *error = ERROR_INVALID_DATA;
    return nullptr;
  }
  // A copy of 10 bytes holds 4 units after the mark, so the output buffer gets 9 bytes: two per
  // unit and one spare.
  const int units = static_cast<int>((n - sizeof kUtf16Mark) / 2);
  uint8_t* out = new (std::nothrow) uint8_t[2 * units + 1];  // a unit gives at most two bytes
  const int bytes = out ? To936(reinterpret_cast<const wchar_t*>(raw + 2), units, reinterpret_cast<char*>(out),
                                2 * units + 1)
                        : -1;
  delete[] raw;
  if (bytes < 0) {
    *error = out ? kSettingsNot936Error : ERROR_NOT_ENOUGH_MEMORY;
    delete[] out;
    return nullptr;
  }
  *size = static_cast<uint32_t>(bytes);
  return out;
}

}  // namespace setupkit
