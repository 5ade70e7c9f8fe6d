#include "engine/win32/Registration.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "engine/Paths.h"
#include "rules/EarlierInstall.h"
#include "rules/RecordFormat.h"
#include "sys/win32/Text936.h"

namespace setupkit {
namespace {

static_assert(kEntryKeyCapacity == kPathCapacity, "an entry's name fills the engine's path buffers");

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kUninstallList[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Keys, value names and values are code page 936 text: what a code page 936
// system stores for them, whatever this one's code page.
constexpr int kTextChars = 2 * kPathCapacity + 16;

// Bytes of the files below dir; links are not followed. Paths within the
// system's ANSI limit (MAX_PATH bytes in code page 936), as they always were.
uint64_t SizeOnDisk(const char* dir, int depth) {
  if (depth > 64) return 0;
  char pattern[MAX_PATH + 4];
  wchar_t widePattern[MAX_PATH + 4];
  if (std::snprintf(pattern, sizeof pattern, "%s\\*", dir) >= static_cast<int>(sizeof pattern) ||
      !From936(pattern, widePattern, MAX_PATH + 4))
    return 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(widePattern, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  uint64_t total = 0;
  do {
    const wchar_t* n = found.cFileName;
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      char name[MAX_PATH], child[MAX_PATH];
      if (To936(n, name, sizeof name) &&
          std::snprintf(child, sizeof child, "%s\\%s", dir, name) < static_cast<int>(sizeof child))
        total += SizeOnDisk(child, depth + 1);
    } else {
      total += (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return total;
}

bool SetString(HKEY key, const wchar_t* name, const char* value) {
  wchar_t wide[kTextChars];
  if (!From936(value, wide, kTextChars)) return false;
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide),
                        static_cast<DWORD>((lstrlenW(wide) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool SetNumber(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
         ERROR_SUCCESS;
}

}  // namespace

void RegistrationKeyName(const SetupPackage& pkg, const char* installDir, const char* productId, char* out,
                         bool bare) {
  char derived[9];
  InstallationId(installDir, derived);
  // One rule for the name, the one the setup program looks for an earlier
  // installation by (rules/EarlierInstall.h).
  EntryKeyName(pkg.productName, productId && productId[0] ? productId : derived, out, bare);
}

namespace {

// The value of a string entry, or an empty string.
void ReadString(HKEY key, const wchar_t* name, wchar_t* out, DWORD capacity) {
  DWORD type = 0, bytes = (capacity - 1) * sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    bytes = 0;
  const DWORD units = bytes / sizeof(wchar_t);
  out[units < capacity ? units : capacity - 1] = 0;
}

// Two spellings of one folder: without case, a final backslash aside.
bool SameFolder(const wchar_t* a, const wchar_t* b) {
  wchar_t x[kTextChars], y[kTextChars];
  lstrcpynW(x, a, kTextChars);
  lstrcpynW(y, b, kTextChars);
  for (wchar_t* s : {x, y}) {
    int n = lstrlenW(s);
    while (n > 0 && s[n - 1] == L'\\') s[--n] = 0;
  }
  return lstrcmpiW(x, y) == 0;
}

// An entry of an earlier version under the bare product name for this very
// installation (its location this folder, its uninstaller ours) is replaced
// by the upgrade's entry: one installation, one entry. Entries of other
// folders or other programs stay.
void TakeOverEarlierEntry(const SetupPackage& pkg, const char* installDir) {
  char bare[kPathCapacity];
  RegistrationKeyName(pkg, installDir, nullptr, bare, true);
  char uninstaller[2 * kPathCapacity + 8];
  std::snprintf(uninstaller, sizeof uninstaller, "\"%s\\%s\"", installDir, pkg.uninstallerName);
  wchar_t wideBare[kTextChars], wideDir[kTextChars], wideUninstaller[kTextChars];
  if (!From936(bare, wideBare, kTextChars) || !From936(installDir, wideDir, kTextChars) ||
      !From936(uninstaller, wideUninstaller, kTextChars))
    return;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY list;
    if (RegOpenKeyExW(root, kUninstallList, 0, KEY_READ | KEY_WRITE, &list) != ERROR_SUCCESS) continue;
    HKEY entry;
    if (RegOpenKeyExW(list, wideBare, 0, KEY_READ, &entry) == ERROR_SUCCESS) {
      wchar_t location[kTextChars], command[kTextChars];
      ReadString(entry, L"InstallLocation", location, kTextChars);
      ReadString(entry, L"UninstallString", command, kTextChars);
      RegCloseKey(entry);
      if (location[0] && SameFolder(location, wideDir) && lstrcmpiW(command, wideUninstaller) == 0)
        RegDeleteKeyW(list, wideBare);
    }
    RegCloseKey(list);
  }
}

}  // namespace

bool RegisterInstallation(const SetupPackage& pkg, const char* installDir, const char* productId, char* entry,
                          size_t capacity, bool* made, const char** why) {
  char keyName[kPathCapacity];
  RegistrationKeyName(pkg, installDir, productId, keyName);
  char keyPath[sizeof kUninstallKey + kPathCapacity];
  std::snprintf(keyPath, sizeof keyPath, "%s%s", kUninstallKey, keyName);
  std::snprintf(entry, capacity, "%s", keyPath);
  *made = false;
  wchar_t wideKey[kTextChars];
  if (!From936(keyPath, wideKey, kTextChars)) {
    *why = "not registered in the installed-programs list: a name that is no code page 936 text";
    return false;
  }
  // For every user when this process may write there (administrator
  // rights), else for the current user.
  HKEY key = nullptr;
  const char* root = "HKEY_LOCAL_MACHINE";
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, wideKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    root = "HKEY_CURRENT_USER";
    if (RegCreateKeyExW(HKEY_CURRENT_USER, wideKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      *why = "not registered in the installed-programs list";
      return false;
    }
  }
  TakeOverEarlierEntry(pkg, installDir);
  // The entry as the install record names it: root and key.
  std::snprintf(entry, capacity, "%s\\%s", root, keyPath);
  *made = true;
  char text[2 * kPathCapacity + 8];
  bool ok = SetString(key, L"DisplayName", pkg.productName[0] ? pkg.productName : keyName);
  ok = SetString(key, L"DisplayVersion", pkg.version) && ok;
  if (pkg.publisher[0]) ok = SetString(key, L"Publisher", pkg.publisher) && ok;
  ok = SetString(key, L"InstallLocation", installDir) && ok;
  std::snprintf(text, sizeof text, "\"%s\\%s\"", installDir, pkg.uninstallerName);
  ok = SetString(key, L"UninstallString", text) && ok;
  if (pkg.mainProgram[0]) {
    std::snprintf(text, sizeof text, "%s\\%s", installDir, pkg.mainProgram);
    ok = SetString(key, L"DisplayIcon", text) && ok;
  }
  const uint64_t kb = (SizeOnDisk(installDir, 0) + 1023) / 1024;
  ok = SetNumber(key, L"EstimatedSize", kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(kb)) && ok;
  ok = SetNumber(key, L"NoModify", 1) && ok;
  ok = SetNumber(key, L"NoRepair", 1) && ok;
  RegCloseKey(key);
  if (!ok) *why = "registration incomplete";
  return ok;
}

}  // namespace setupkit
