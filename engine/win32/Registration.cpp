#include "engine/win32/Registration.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "engine/Paths.h"
#include "rules/RecordFormat.h"

namespace setupkit {
namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Bytes of the files below dir; links are not followed.
uint64_t SizeOnDisk(const char* dir, int depth) {
  if (depth > 64) return 0;
  char pattern[MAX_PATH + 4];
  if (std::snprintf(pattern, sizeof pattern, "%s\\*", dir) >= static_cast<int>(sizeof pattern)) return 0;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  uint64_t total = 0;
  do {
    const char* n = found.cFileName;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      char child[MAX_PATH];
      if (std::snprintf(child, sizeof child, "%s\\%s", dir, n) < static_cast<int>(sizeof child))
        total += SizeOnDisk(child, depth + 1);
    } else {
      total += (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return total;
}

bool SetString(HKEY key, const char* name, const char* value) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                        static_cast<DWORD>(std::strlen(value) + 1)) == ERROR_SUCCESS;
}

bool SetNumber(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
         ERROR_SUCCESS;
}

}  // namespace

void RegistrationKeyName(const SetupPackage& pkg, const char* installDir, const char* productId, char* out,
                         bool bare) {
  const char* name = pkg.productName[0] ? pkg.productName : "setupkit product";
  char derived[9];
  InstallationId(installDir, derived);
  const char* id = productId && productId[0] ? productId : derived;
  if (bare || std::snprintf(out, kPathCapacity, "%s_%s", name, id) >= static_cast<int>(kPathCapacity))
    CopyPath(out, kPathCapacity, name);
  // A registry key name may hold no backslash: each one becomes '_'.
  PathComponents parts(out, IsLeadByte936, /*backslashOnly=*/true);
  const char* part;
  size_t n;
  while (parts.Next(&part, &n) && !parts.Last()) out[part + n - out] = '_';
}

namespace {

// The value of a string entry, or an empty string.
void ReadString(HKEY key, const char* name, char* out, DWORD capacity) {
  DWORD type = 0, bytes = capacity - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    bytes = 0;
  out[bytes < capacity ? bytes : capacity - 1] = 0;
}

// Two spellings of one folder: without case, a final backslash aside.
bool SameFolder(const char* a, const char* b) {
  char x[kPathCapacity + 2], y[kPathCapacity + 2];
  if (!CopyPath(x, kPathCapacity, a) || !CopyPath(y, kPathCapacity, b)) return false;
  for (char* s : {x, y}) {
    size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == '\\') s[--n] = 0;
  }
  return lstrcmpiA(x, y) == 0;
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
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY list;
    if (RegOpenKeyExA(root, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, KEY_READ | KEY_WRITE,
                      &list) != ERROR_SUCCESS)
      continue;
    HKEY entry;
    if (RegOpenKeyExA(list, bare, 0, KEY_READ, &entry) == ERROR_SUCCESS) {
      char location[kPathCapacity + 2], command[2 * kPathCapacity + 8];
      ReadString(entry, "InstallLocation", location, sizeof location);
      ReadString(entry, "UninstallString", command, sizeof command);
      RegCloseKey(entry);
      if (location[0] && SameFolder(location, installDir) && lstrcmpiA(command, uninstaller) == 0)
        RegDeleteKeyA(list, bare);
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
  // For every user when this process may write there (administrator
  // rights), else for the current user.
  HKEY key = nullptr;
  const char* root = "HKEY_LOCAL_MACHINE";
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    root = "HKEY_CURRENT_USER";
    if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      *why = "not registered in the installed-programs list";
      return false;
    }
  }
  TakeOverEarlierEntry(pkg, installDir);
  // The entry as the install record names it: root and key.
  std::snprintf(entry, capacity, "%s\\%s", root, keyPath);
  *made = true;
  char text[2 * kPathCapacity + 8];
  bool ok = SetString(key, "DisplayName", pkg.productName[0] ? pkg.productName : keyName);
  ok = SetString(key, "DisplayVersion", pkg.version) && ok;
  if (pkg.publisher[0]) ok = SetString(key, "Publisher", pkg.publisher) && ok;
  ok = SetString(key, "InstallLocation", installDir) && ok;
  std::snprintf(text, sizeof text, "\"%s\\%s\"", installDir, pkg.uninstallerName);
  ok = SetString(key, "UninstallString", text) && ok;
  if (pkg.mainProgram[0]) {
    std::snprintf(text, sizeof text, "%s\\%s", installDir, pkg.mainProgram);
    ok = SetString(key, "DisplayIcon", text) && ok;
  }
  const uint64_t kb = (SizeOnDisk(installDir, 0) + 1023) / 1024;
  ok = SetNumber(key, "EstimatedSize", kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(kb)) && ok;
  ok = SetNumber(key, "NoModify", 1) && ok;
  ok = SetNumber(key, "NoRepair", 1) && ok;
  RegCloseKey(key);
  if (!ok) *why = "registration incomplete";
  return ok;
}

}  // namespace setupkit
