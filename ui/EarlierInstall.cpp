#include "ui/EarlierInstall.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "engine/Engine.h"
#include "rules/EarlierInstall.h"
#include "ui/SetupLog.h"
#include "ui/SetupRun.h"
#include "ui/SetupText.h"
#include "sys/win32/Text936.h"

using namespace setupkit;

namespace {

// One string value of an entry, strictly: REG_SZ, one string (at most a
// terminator at its end) of at most 2 * kPathField characters, with a code
// page 936 form of fewer than `bytes` bytes. Null when it is that, else why
// not.
const char* ReadValue(HKEY entry, const wchar_t* name, char* out, int bytes) {
  constexpr int kUnits = 2 * kPathField;
  wchar_t text[kUnits + 1];
  DWORD type = 0, size = kUnits * sizeof(wchar_t);
  const LONG status = ::RegQueryValueExW(entry, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  if (status == ERROR_FILE_NOT_FOUND) return "missing";
  if (status != ERROR_SUCCESS) return "too long";
  if (type != REG_SZ) return "not a string (REG_SZ)";
  DWORD units = size / sizeof(wchar_t);
  if (units && !text[units - 1]) --units;
  text[units] = 0;
  if (size % sizeof(wchar_t) || static_cast<DWORD>(::lstrlenW(text)) != units) return "not one string";
  char cp936[2 * kUnits + 1];
  if (!To936(text, cp936, sizeof cp936)) return "without a code page 936 form";
  if (std::strlen(cp936) >= static_cast<size_t>(bytes)) return "too long";
  std::memcpy(out, cp936, std::strlen(cp936) + 1);
  return nullptr;
}

void Scan(HKEY root, EarlierInstallation& earlier) {
  HKEY list;
  if (::RegOpenKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, KEY_READ, &list) !=
      ERROR_SUCCESS)
    return;
  for (DWORD i = 0;; ++i) {
    wchar_t name[kEntryKeyCapacity];
    DWORD units = kEntryKeyCapacity;
    FILETIME written;
    const LONG status = ::RegEnumKeyExW(list, i, name, &units, nullptr, nullptr, nullptr, &written);
    if (status == ERROR_MORE_DATA) continue;  // longer than any name of ours
    if (status != ERROR_SUCCESS) break;
    char key[kEntryKeyCapacity], location[kPathField], command[2 * kPathField];
    HKEY entry;
    // A name without a code page 936 form is none of ours: they are made from one.
    if (!To936(name, key, sizeof key) || ::RegOpenKeyExW(list, name, 0, KEY_QUERY_VALUE, &entry) != ERROR_SUCCESS)
      continue;
    const char* why = ReadValue(entry, L"InstallLocation", location, sizeof location);
    const bool commandRead = !ReadValue(entry, L"UninstallString", command, sizeof command);
    ::RegCloseKey(entry);
    earlier.Consider(key, why ? nullptr : location, why, commandRead ? command : nullptr,
                     (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
  }
  ::RegCloseKey(list);
}

}  // namespace

bool EarlierInstallDir(const SetupPackage& pkg, const char* productId, char* out) {
  EarlierInstallation earlier(pkg.productName, productId, pkg.uninstallerName);
  Scan(HKEY_CURRENT_USER, earlier);
  Scan(HKEY_LOCAL_MACHINE, earlier);
  if (!earlier.found()) return false;
  const char* dir = earlier.location();
  const char* why = earlier.problem();
  char text[160];
  if (why) {
    std::snprintf(text, sizeof text, "InstallLocation %s", why);
    why = text;
  }
  // The same rules as a folder typed on the directory page, the text's
  // first, so that nothing is looked up for a path that is no whole one;
  // and the folder must be there: an entry whose folder is gone is stale.
  const DirProblem problem = why ? DirProblem::kNone : CheckInstallDir(dir, LongestInstalledPath(pkg));
  if (problem != DirProblem::kNone) why = DirProblemText(problem);
  wchar_t wide[kPathField];
  const DWORD attributes = why || !From936(dir, wide, kPathField) ? 0 : ::GetFileAttributesW(wide);
  if (!why && (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)))
    why = "the folder is gone";
  if (!why) why = InstallDirRefusal(dir, pkg);
  char reason[800];
  if (why)
    std::snprintf(reason, sizeof reason, "ignored (entry %s): %s; the package's directory is used", earlier.key(), why);
  else
    std::snprintf(reason, sizeof reason, "this product's installation (entry %s): used in place of the package's directory",
                  earlier.key());
  TheLog.Line("earlier", "note", dir, reason);
  if (why) return false;
  std::snprintf(out, kPathField, "%s", dir);
  return true;
}
