#include "sys/win32/SystemFolders.h"

#include <shlobj.h>

#include <new>

namespace setupkit {
namespace {

constexpr int kPathChars = kSystemFolderChars;

const char16_t* U(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }
char16_t* U(wchar_t* s) { return reinterpret_cast<char16_t*>(s); }

char16_t FoldUpper(char16_t c) {
  return static_cast<char16_t>(
      reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(c)))));
}

using GetFinalPathFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// One spelling per path: normalised, with the long names of what exists (a
// short "PROGRA~1" must not slip past the comparisons).
}  // namespace

bool Canonical(const wchar_t* raw, wchar_t* out) {
  wchar_t tmp[kPathChars];
  if (!NormalizePath(U(raw), U(tmp), kPathChars)) return false;
  wchar_t longName[kPathChars];
  const DWORD n = GetLongPathNameW(tmp, longName, kPathChars);
  if (n > 0 && n < static_cast<DWORD>(kPathChars) &&
      NormalizePath(U(longName), U(out), kPathChars)) {
    return true;
  }
  lstrcpyW(out, tmp);
  return true;
}

// Where an existing path really leads once every junction and link on the
// way is followed (Windows Vista and later); false when unknown.
bool Resolved(const wchar_t* path, wchar_t* out) {
  static GetFinalPathFn getFinalPath = reinterpret_cast<GetFinalPathFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
  if (!getFinalPath) return false;
  HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  wchar_t final[kPathChars];
  const DWORD n = getFinalPath(h, final, kPathChars, 0);
  CloseHandle(h);
  if (n == 0 || n >= static_cast<DWORD>(kPathChars)) return false;
  wchar_t plain[kPathChars];
  if (final[0] == L'\\' && final[1] == L'\\' && final[2] == L'?' && final[3] == L'\\') {
    if ((final[4] == L'U' || final[4] == L'u') && (final[5] == L'N' || final[5] == L'n') &&
        (final[6] == L'C' || final[6] == L'c') && final[7] == L'\\') {
      plain[0] = L'\\';
      lstrcpynW(plain + 1, final + 7, kPathChars - 1);
    } else {
      lstrcpynW(plain, final + 4, kPathChars);
    }
  } else {
    lstrcpynW(plain, final, kPathChars);
  }
  return NormalizePath(U(plain), U(out), kPathChars);
}

namespace {

// The folders of this machine and user that must survive, in canonical form,
// each also as the path it really leads to.
class Folders {
 public:
  Folders() {
    known_.fold = FoldUpper;
    static const int kProtected[] = {
        CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_SYSTEMX86, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86,
        CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_PROFILE,
        CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_PROGRAMS,
        CSIDL_COMMON_PROGRAMS, CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU, CSIDL_STARTUP,
        CSIDL_COMMON_STARTUP, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_COMMON_APPDATA,
        CSIDL_PERSONAL, CSIDL_COMMON_DOCUMENTS, CSIDL_MYPICTURES, CSIDL_MYMUSIC, CSIDL_MYVIDEO,
        CSIDL_FAVORITES, CSIDL_FONTS, CSIDL_TEMPLATES, CSIDL_SENDTO, CSIDL_RECENT,
        CSIDL_NETHOOD, CSIDL_PRINTHOOD, CSIDL_INTERNET_CACHE, CSIDL_COOKIES, CSIDL_HISTORY,
        CSIDL_ADMINTOOLS, CSIDL_COMMON_ADMINTOOLS, CSIDL_COMMON_TEMPLATES,
    };
    wchar_t raw[kPathChars];
    for (int csidl : kProtected) {
      raw[0] = 0;
      if (SHGetSpecialFolderPathW(nullptr, raw, csidl, FALSE)) AddProtected(raw);
    }
    // The 64-bit Program Files folders, which a 32-bit process is not told
    // about, and the usual variables; more names only make the checks stricter.
    static const wchar_t* const kVariables[] = {
        L"ProgramW6432", L"CommonProgramW6432", L"ProgramFiles", L"ProgramFiles(x86)",
        L"CommonProgramFiles", L"SystemRoot", L"windir", L"USERPROFILE", L"PUBLIC",
        L"ALLUSERSPROFILE", L"ProgramData", L"APPDATA", L"LOCALAPPDATA",
    };
    for (const wchar_t* name : kVariables) {
      const DWORD n = GetEnvironmentVariableW(name, raw, kPathChars);
      if (n > 0 && n < static_cast<DWORD>(kPathChars)) AddProtected(raw);
    }
    AddKnownFolders();
    if (GetTempPathW(kPathChars, raw)) AddProtected(raw);
    if (GetWindowsDirectoryW(raw, kPathChars)) AddSystem(raw);
    if (GetSystemWindowsDirectoryW(raw, kPathChars)) AddSystem(raw);
    if (SHGetSpecialFolderPathW(nullptr, raw, CSIDL_DESKTOPDIRECTORY, FALSE)) {
      known_.desktop = U(Store(raw));
    }
    if (SHGetSpecialFolderPathW(nullptr, raw, CSIDL_PROGRAMS, FALSE)) {
      known_.programs = U(Store(raw));
    }
    if (SHGetSpecialFolderPathW(nullptr, raw, CSIDL_PROFILE, FALSE)) {
      known_.profile = U(Store(raw));
    }
  }

  const KnownFolders& known() const { return known_; }

 private:
  static constexpr int kSlots = kMaxKnownFolders + 16;

  // Folders that have no CSIDL (Windows Vista and later), wherever the user
  // has moved them: Downloads, Saved Games, Contacts, Links, Searches,
  // AppData\LocalLow, the profiles folder, Public, OneDrive, the 64-bit
  // Program Files.
  void AddKnownFolders() {
    using GetKnownFn = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
    HMODULE shell = GetModuleHandleW(L"shell32.dll");
    GetKnownFn get = shell ? reinterpret_cast<GetKnownFn>(reinterpret_cast<void*>(
                                 GetProcAddress(shell, "SHGetKnownFolderPath")))
                           : nullptr;
    if (!get) return;
    static const GUID kIds[] = {
        {0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}},  // Downloads
        {0x4C5C32FF, 0xBB9D, 0x43B0, {0xB5, 0xB4, 0x2D, 0x72, 0xE5, 0x4E, 0xAA, 0xA4}},  // Saved Games
        {0x56784854, 0xC6CB, 0x462B, {0x81, 0x69, 0x88, 0xE3, 0x50, 0xAC, 0xB8, 0x82}},  // Contacts
        {0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}},  // LocalLow
        {0xBFB9D5E0, 0xC6A9, 0x404C, {0xB2, 0xB2, 0xAE, 0x6D, 0xB6, 0xAF, 0x49, 0x68}},  // Links
        {0x7D1D3A04, 0xDEBB, 0x4115, {0x95, 0xCF, 0x2F, 0x29, 0xDA, 0x29, 0x20, 0xDA}},  // Searches
        {0x0762D272, 0xC50A, 0x4BB0, {0xA3, 0x82, 0x69, 0x7D, 0xCD, 0x72, 0x9B, 0x80}},  // profiles
        {0xDFDF76A2, 0xC82A, 0x4D63, {0x90, 0x6A, 0x56, 0x44, 0xAC, 0x45, 0x73, 0x85}},  // Public
        {0xA52BBA46, 0xE9E1, 0x435F, {0xB3, 0xD9, 0x28, 0xDA, 0xA6, 0x48, 0xC0, 0xF6}},  // OneDrive
        {0x6D809377, 0x6AF0, 0x444B, {0x89, 0x57, 0xA3, 0x77, 0x3F, 0x02, 0x20, 0x0E}},  // Program Files x64
    };
    for (const GUID& id : kIds) {
      PWSTR path = nullptr;
      if (SUCCEEDED(get(id, 0, nullptr, &path)) && path) AddProtected(path);
      if (path) CoTaskMemFree(path);
    }
  }

  // Keeps the canonical form of a folder; null when it has none.
  const wchar_t* Store(const wchar_t* raw) {
    if (used_ >= kSlots || !Canonical(raw, slots_[used_])) return nullptr;
    return slots_[used_++];
  }
  const wchar_t* StoreResolved(const wchar_t* canonical) {
    if (used_ >= kSlots || !Resolved(canonical, slots_[used_])) return nullptr;
    if (SamePath(U(slots_[used_]), U(canonical), FoldUpper)) return nullptr;
    return slots_[used_++];
  }
  void AddProtected(const wchar_t* raw) {
    if (const wchar_t* p = Store(raw)) {
      known_.AddProtected(U(p));
      known_.AddProtected(U(StoreResolved(p)));
    }
  }
  void AddSystem(const wchar_t* raw) {
    if (const wchar_t* p = Store(raw)) {
      known_.AddSystem(U(p));
      known_.AddSystem(U(StoreResolved(p)));
    }
  }

  KnownFolders known_;
  wchar_t slots_[kSlots][kPathChars];
  int used_ = 0;
};

// Looked up once, when first needed, by the user-interface thread. No local
// static: neither program has the runtime support that would guard it.
alignas(Folders) unsigned char g_storage[sizeof(Folders)];
Folders* g_folders = nullptr;

Folders* TheFolders() {
  if (!g_folders) g_folders = new (g_storage) Folders;
  return g_folders;
}

}  // namespace

const KnownFolders& SystemFolders() { return TheFolders()->known(); }

PathVerdict FolderVerdict(const wchar_t* dir) {
  const KnownFolders& known = SystemFolders();
  const PathVerdict own = InstallDirVerdict(U(dir), known);
  if (own != PathVerdict::kOk) return own;
  wchar_t real[kPathChars];
  return Resolved(dir, real) ? InstallDirVerdict(U(real), known) : PathVerdict::kOk;
}
}  // namespace setupkit
