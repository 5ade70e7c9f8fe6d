#include "uninstall/Registration.h"

#include <windows.h>

#include "sys/win32/SystemFolders.h"
#include "uninstall/Common.h"
#include "uninstall/Log.h"

namespace setupkit::uninstaller {

void RemoveRegistration(const wchar_t* dir) {
  static const wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  const wchar_t* const rootNames[] = {L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE"};
  int entries = 0;
  for (int r = 0; r < 2; ++r) {
    const HKEY root = roots[r];
    HKEY list;
    if (RegOpenKeyExW(root, kKey, 0, KEY_READ, &list) != ERROR_SUCCESS) continue;
    static wchar_t names[16][256];
    int found = 0;
    wchar_t name[256];
    for (DWORD i = 0; found < 16; ++i) {
      DWORD length = 256;
      const LONG r = RegEnumKeyExW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r != ERROR_SUCCESS) continue;
      HKEY entry;
      if (RegOpenKeyExW(list, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
      wchar_t location[kPathChars] = {}, canonical[kPathChars];
      DWORD type = 0, bytes = sizeof location - sizeof(wchar_t);
      if (RegQueryValueExW(entry, L"InstallLocation", nullptr, &type, reinterpret_cast<BYTE*>(location), &bytes) ==
              ERROR_SUCCESS &&
          (type == REG_SZ || type == REG_EXPAND_SZ) && setupkit::Canonical(location, canonical) &&
          Same(canonical, dir)) {
        lstrcpynW(names[found++], name, 256);
      }
      RegCloseKey(entry);
    }
    RegCloseKey(list);
    if (found == 0) continue;
    entries += found;
    HKEY writable;
    const LONG opened = RegOpenKeyExW(root, kKey, 0, KEY_READ | KEY_WRITE | DELETE, &writable);
    for (int i = 0; i < found; ++i) {
      Text key;
      key.Add(rootNames[r]).Add(L"\\").Add(kKey).Add(L"\\").Add(names[i]);
      const LONG deleted = opened == ERROR_SUCCESS ? RegDeleteKeyW(writable, names[i]) : opened;
      if (deleted == ERROR_SUCCESS)
        LogStep(L"registration", L"ok", key.c_str());
      else
        Failed(L"registration", key.c_str(), SystemReason(static_cast<DWORD>(deleted)));
    }
    if (opened == ERROR_SUCCESS) RegCloseKey(writable);
  }
  if (entries == 0) LogStep(L"registration", L"note", dir, L"no entry among the installed programs names this folder");
}

}  // namespace setupkit::uninstaller
