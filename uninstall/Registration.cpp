/*
 * Deletes this installation's keys from the Uninstall list in the registry, under the user's root
 * and the machine's. NoteRecordedRegistration collects names while the install record is read;
 * RemoveRegistration, which must come after it, deletes them through RemoveRecordedEntry. If none
 * was collected, RemoveEntriesNamingDir searches both roots by product name instead. On either
 * path a key goes only if its InstallLocation is still the directory being removed.
 */
#include "uninstall/Registration.h"

#include <windows.h>

#include "sys/win32/SystemFolders.h"
#include "uninstall/Common.h"
#include "uninstall/Log.h"

namespace setupkit::uninstaller {
namespace {

const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The entries the record names, removed after the files.
struct RecordedEntries {
  static constexpr int kMax = 16;
  wchar_t keys[kMax][kPathChars];
  int count;
};
// Static storage starts zeroed, so count is 0 without a constructor.
RecordedEntries g_registrations;

// The entry's InstallLocation names this installation directory.
bool NamesDir(HKEY entry, const wchar_t* dir) {
  wchar_t location[kPathChars] = {}, canonical[kPathChars];
  // The size offered is one unit short of the zeroed buffer, so the text stays terminated even if
  // the registry value has no terminator. A longer value makes the query fail, and the entry
  // counts as not ours.
  DWORD type = 0, bytes = sizeof location - sizeof(wchar_t);
  return RegQueryValueExW(entry, L"InstallLocation", nullptr, &type, reinterpret_cast<BYTE*>(location), &bytes) ==
             ERROR_SUCCESS &&
         (type == REG_SZ || type == REG_EXPAND_SZ) && setupkit::Canonical(location, canonical) &&
         Same(canonical, dir);
}

// s starts with prefix, letters compared without case; the rest, or null.
const wchar_t* AfterPrefix(const wchar_t* s, const wchar_t* prefix) {
  // CharUpperW converts a single character when the pointer's high part is zero, hence the casts.
  // If s ends before prefix does, the answer is null.
  for (; *prefix; ++s, ++prefix)
    if (!*s || CharUpperW(reinterpret_cast<wchar_t*>(static_cast<ULONG_PTR>(*s))) !=
                   CharUpperW(reinterpret_cast<wchar_t*>(static_cast<ULONG_PTR>(*prefix))))
      return nullptr;
  return s;
}

// One entry the record names: only a key right below the Uninstall key of
// either root, and only while it still names this installation directory
// (a later installation of the product elsewhere may have taken it over).
void RemoveRecordedEntry(const wchar_t* dir, const wchar_t* recorded) {
  const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  const wchar_t* const rootNames[] = {L"HKEY_CURRENT_USER\\", L"HKEY_LOCAL_MACHINE\\"};
  int r = -1;
  const wchar_t* name = nullptr;
  for (int i = 0; i < 2 && !name; ++i) {
    // For HKEY_LOCAL_MACHINE\Software\...\Uninstall\Foo the two prefixes leave \Foo, so name
    // becomes Foo and r 1. Requiring the backslash rejects a longer key name that merely begins
    // with Uninstall, and rest[1] rejects an empty name.
    const wchar_t* rest = AfterPrefix(recorded, rootNames[i]);
    rest = rest ? AfterPrefix(rest, kUninstallKey) : nullptr;
    if (rest && *rest == L'\\' && rest[1]) name = rest + 1, r = i;
  }
  // A further backslash would mean a key deeper than one level below Uninstall, so it is refused.
  for (const wchar_t* c = name; c && *c; ++c)
    if (*c == L'\\') name = nullptr;
  if (!name) {
    Refused(L"registration", recorded, L"not an entry among the installed programs");
    return;
  }
  HKEY list;
  const LONG opened = RegOpenKeyExW(roots[r], kUninstallKey, 0, KEY_READ | KEY_WRITE | DELETE, &list);
  if (opened != ERROR_SUCCESS) {
    if (opened == ERROR_FILE_NOT_FOUND)
      LogStep(L"registration", L"note", recorded, L"not there");
    else
      Failed(L"registration", recorded, SystemReason(static_cast<DWORD>(opened)));
    return;
  }
  HKEY entry;
  if (RegOpenKeyExW(list, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) {
    LogStep(L"registration", L"note", recorded, L"not there");
  } else {
    const bool ours = NamesDir(entry, dir);
    RegCloseKey(entry);
    // RegDeleteKeyW does not delete a key that has subkeys; such an entry stays and is reported as
    // failed.
    const LONG deleted = ours ? RegDeleteKeyW(list, name) : ERROR_SUCCESS;
    if (!ours)
      LogStep(L"registration", L"note", recorded, L"kept: it names another folder now");
    else if (deleted == ERROR_SUCCESS)
      LogStep(L"registration", L"ok", recorded);
    else
      Failed(L"registration", recorded, SystemReason(static_cast<DWORD>(deleted)));
  }
  RegCloseKey(list);
}

// The key is the product's name, or that name, '_' and 8 hex digits.
bool ProductKey(const wchar_t* key, const wchar_t* product) {
  const int n = lstrlenW(product);
  const int k = lstrlenW(key);
  // An empty product must match nothing: RemoveRegistration passes one when the name cannot be
  // converted.
  if (n == 0 || k < n || CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, key, n, product, n) != CSTR_EQUAL)
    return false;
  if (k == n) return true;
  // For product Foo, Foo_1A2B3C4D has 3 + 9 = 12 units and passes; lowercase hex digits do not.
  if (k != n + 9 || key[n] != L'_') return false;
  for (int i = n + 1; i < k; ++i)
    if (!((key[i] >= L'0' && key[i] <= L'9') || (key[i] >= L'A' && key[i] <= L'F'))) return false;
  return true;
}

// The entry's uninstall command is the uninstaller in dir, quoted or not.
bool UninstallsFromDir(HKEY entry, const wchar_t* dir) {
  wchar_t command[kPathChars] = {}, path[kPathChars], canonical[kPathChars], parent[kPathChars];
  DWORD type = 0, bytes = sizeof command - sizeof(wchar_t);
  if (RegQueryValueExW(entry, L"UninstallString", nullptr, &type, reinterpret_cast<BYTE*>(command), &bytes) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  const wchar_t* from = command;
  int n = lstrlenW(command);
  // Quotes are dropped only as a pair around the whole command. A command with arguments after the
  // path fails the name comparison below.
  if (n >= 2 && command[0] == L'"' && command[n - 1] == L'"') ++from, n -= 2;
  lstrcpynW(path, from, n + 1);
  if (!setupkit::Canonical(path, canonical)) return false;
  ParentOf(canonical, parent);
  // Starts at the backslash before the file name: with parent C:\A it is the rest of C:\A\卸载.exe,
  // which is why the literal begins with a backslash. Its escapes spell 卸载.
  const wchar_t* name = canonical + lstrlenW(parent);
  return Same(parent, dir) && lstrcmpiW(name, L"\\\x5378\x8F7D.exe") == 0;
}

// A record without R lines: the product's entry for this folder, if it is
// this installation's in every respect.
void RemoveEntriesNamingDir(const wchar_t* dir, const wchar_t* product) {
  const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  const wchar_t* const rootNames[] = {L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE"};
  int entries = 0;
  for (int r = 0; r < 2; ++r) {
    const HKEY root = roots[r];
    HKEY list;
    if (RegOpenKeyExW(root, kUninstallKey, 0, KEY_READ, &list) != ERROR_SUCCESS) continue;
    static wchar_t names[16][256];
    int found = 0;
    // A key name has at most 255 characters, so 256 units hold it with its terminator.
    wchar_t name[256];
    // Names are only gathered here and deleted after the loop, because deleting a key during the
    // enumeration would shift the indexes of the others.
    for (DWORD i = 0; found < 16; ++i) {
      // Set anew each time, since RegEnumKeyExW overwrites it with the length of the name it
      // returned.
      DWORD length = 256;
      // This r hides the root index r inside the loop; rootNames[r] further down uses the outer
      // one.
      const LONG r = RegEnumKeyExW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r != ERROR_SUCCESS) continue;
      HKEY entry;
      if (RegOpenKeyExW(list, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
      if (ProductKey(name, product) && NamesDir(entry, dir) && UninstallsFromDir(entry, dir))
        lstrcpynW(names[found++], name, 256);
      RegCloseKey(entry);
    }
    RegCloseKey(list);
    if (found == 0) continue;
    entries += found;
    HKEY writable;
    // Write access is asked for only once a match exists, so a root without one needs no rights to
    // change it. If opening fails, its error is reported for each name found.
    const LONG opened = RegOpenKeyExW(root, kUninstallKey, 0, KEY_READ | KEY_WRITE | DELETE, &writable);
    for (int i = 0; i < found; ++i) {
      Text key;
      key.Add(rootNames[r]).Add(L"\\").Add(kUninstallKey).Add(L"\\").Add(names[i]);
      const LONG deleted = opened == ERROR_SUCCESS ? RegDeleteKeyW(writable, names[i]) : opened;
      if (deleted == ERROR_SUCCESS)
        LogStep(L"registration", L"ok", key.c_str());
      else
        Failed(L"registration", key.c_str(), SystemReason(static_cast<DWORD>(deleted)));
    }
    if (opened == ERROR_SUCCESS) RegCloseKey(writable);
  }
  // Entries that matched but could not be deleted count too, so the note appears only when no
  // match was found under either root.
  if (entries == 0)
    LogStep(L"registration", L"note", dir, L"no entry of this product among the installed programs names this folder");
}

}  // namespace

void NoteRecordedRegistration(const char* cp936) {
  // The count grows only after a successful conversion, so a failed line's slot is used again.
  // Lines beyond 16 are dropped.
  if (g_registrations.count < RecordedEntries::kMax && From936(cp936, g_registrations.keys[g_registrations.count]))
    ++g_registrations.count;
}

void RemoveRegistration(const wchar_t* dir, const char* product936) {
  if (g_registrations.count == 0) {
    // The key as the setup program makes it: backslashes become '_'.
    wchar_t product[kPathChars];
    // With an empty name ProductKey matches nothing, and no entry is removed.
    if (!From936(product936, product)) product[0] = 0;
    for (wchar_t* c = product; *c; ++c)
      if (*c == L'\\') *c = L'_';
    RemoveEntriesNamingDir(dir, product);
    return;
  }
  for (int i = 0; i < g_registrations.count; ++i) {
    // An installation over an earlier one names the same entry again.
    bool seen = false;
    // Without this check the second pass would log an entry as not there right after the first had
    // removed it.
    for (int j = 0; j < i && !seen; ++j) seen = lstrcmpiW(g_registrations.keys[j], g_registrations.keys[i]) == 0;
    if (!seen) RemoveRecordedEntry(dir, g_registrations.keys[i]);
  }
}

}  // namespace setupkit::uninstaller
