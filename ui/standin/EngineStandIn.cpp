// A small installation engine for building and testing the setup program
// before the real engine is part of the build. It does what an installation
// does, in the same order and with the same results on disk (files with
// their stored times, program group and links, copy rules, removals, the
// uninstaller and its trailer), with none of the real engine's guards.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>

#include "engine/win32/Win32Platform.h"
#include "package/BlockDecoder.h"
#include "package/Stream.h"

namespace setupkit {

// Carries out the installation described by the package InstallTarget points to, which must be set
// before RunInstall is called; InstallProgressBar may stay null. RunInstall reads the packed data
// through one stream and one decoder, seeking to each file's offset. A file or shortcut that fails
// is entered in the InstallReport and the run goes on with the next. The link paths built for the
// shortcuts are kept to the end, because the uninstaller's trailer lists them.
const SetupPackage* InstallTarget = nullptr;
HWND InstallProgressBar = nullptr;

// Only the first kKept failures keep their text, but failedCount goes on counting, so it can
// exceed the number of filled entries. Whoever reads the list must stop at the smaller of the two.
void InstallReport::Add(const char* path, const char* what) {
  if (failedCount >= 0 && failedCount < kKept) {
    std::snprintf(first[failedCount].path, sizeof first[failedCount].path, "%s", path);
    std::snprintf(first[failedCount].what, sizeof first[failedCount].what, "%s", what);
  }
  ++failedCount;
}

namespace {

constexpr size_t kPath = 272;

// The two interfaces of the shell link, named here rather than taken from
// the system's GUID library, which would bring every GUID it knows along.
const CLSID kShellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID kShellLinkA = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID kPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Joins two parts with a backslash; out must hold kPath characters. snprintf returns the length
// the whole text would have had, so a cut-off path is refused as well. A left part of 200
// characters takes a right part of up to 54: 200 + 1 + 54 = 255.
bool Join(char* out, const char* left, const char* right) {
  const int n = std::snprintf(out, kPath, "%s\\%s", left, right);
  return n > 0 && n < 256;
}

// Creates every level by ending the copy at each backslash in turn: "C:\A\B" tries "C:", "C:\A"
// and then the whole path. Results are ignored, since levels that already exist fail too; a folder
// that is really absent shows up when a file in it cannot be created.
void MakeDirectoryPath(const char* path) {
  char copy[kPath];
  std::snprintf(copy, sizeof copy, "%s", path);
  for (char* p = copy; *p; ++p) {
    if (*p != '\\') continue;
    *p = 0;
    ::CreateDirectoryA(copy, nullptr);
    *p = '\\';
  }
  ::CreateDirectoryA(copy, nullptr);
}

// On failure out is left untouched, so callers clear it first. The shell allocates the item list,
// and the caller has to free it.
void SpecialFolder(char* out, int csidl) {
  LPITEMIDLIST item = nullptr;
  if (SUCCEEDED(::SHGetSpecialFolderLocation(nullptr, csidl, &item)) && item) {
    ::SHGetPathFromIDListA(item, out);
    ::CoTaskMemFree(item);
  }
}

bool CreateShortcut(const char* link, const char* target, const char* icon) {
  ::CoInitialize(nullptr);
  IShellLinkA* shell = nullptr;
  if (FAILED(::CoCreateInstance(kShellLink, nullptr, CLSCTX_INPROC_SERVER, kShellLinkA,
                                reinterpret_cast<void**>(&shell))))
    return false;
  IPersistFile* file = nullptr;
  if (FAILED(shell->QueryInterface(kPersistFile, reinterpret_cast<void**>(&file)))) {
    shell->Release();
    return false;
  }
  shell->SetPath(target);
  char dir[kPath] = {};
  std::snprintf(dir, sizeof dir, "%s", target);
  // The program starts in its own folder: "C:\App\run.exe" gives "C:\App".
  if (char* slash = std::strrchr(dir, '\\')) *slash = 0;
  shell->SetWorkingDirectory(dir);
  shell->SetIconLocation(icon, 0);
  wchar_t wide[MAX_PATH];
  // IPersistFile takes a UTF-16 name. A link path that does not fit in MAX_PATH makes the
  // conversion return 0, and the shortcut counts as failed.
  bool ok = ::MultiByteToWideChar(CP_ACP, 0, link, -1, wide, MAX_PATH) > 0 && SUCCEEDED(file->Save(wide, TRUE));
  file->Release();
  shell->Release();
  return ok;
}

// Empties the folder depth first, because RemoveDirectoryA only takes an empty one. An entry whose
// joined path is too long is skipped, and the folders above it then stay as well.
void DeleteTree(const char* path) {
  char pattern[kPath];
  std::snprintf(pattern, sizeof pattern, "%s\\*.*", path);
  WIN32_FIND_DATAA found;
  HANDLE find = ::FindFirstFileA(pattern, &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!std::strcmp(found.cFileName, ".") || !std::strcmp(found.cFileName, "..")) continue;
      char child[kPath];
      if (!Join(child, path, found.cFileName)) continue;
      // A folder that is a reparse point (a junction, say) is not entered: RemoveDirectoryA
      // removes the link and leaves its target's contents alone.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        DeleteTree(child);
      else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        ::RemoveDirectoryA(child);
      else
        ::DeleteFileA(child);
    } while (::FindNextFileA(find, &found));
    ::FindClose(find);
  }
  ::RemoveDirectoryA(path);
}

// Four bytes of length, then the characters without a terminator: "1.0" takes 7 bytes.
void WriteCountedString(FileOutputStream& out, const char* s) {
  uint8_t n[4];
  StoreU32(n, static_cast<uint32_t>(std::strlen(s)));
  out.Write(n, 4);
  out.Write(s, static_cast<uint32_t>(std::strlen(s)));
}

}  // namespace

int32_t RunInstall(InputStream& package, InstallReport* report) {
  InstallReport none;
  InstallReport& r = report ? *report : none;
  const SetupPackage& pkg = *InstallTarget;
  BlockDecoder* decoder = new BlockDecoder;

  // Progress is measured in packed bytes, in 64 bits so that the multiplication by 100 below has
  // room. With 400 bytes in total, the bar stands at 25 after the first 100.
  int64_t total = 0, done = 0;
  for (int32_t g = 0; g < pkg.groupCount; ++g)
    for (int32_t f = 0; f < pkg.groups[g].fileCount; ++f) total += pkg.groups[g].files[f].packedSize;

  for (int32_t g = 0; g < pkg.groupCount; ++g) {
    const FileGroup& group = pkg.groups[g];
    char dir[kPath];
    std::snprintf(dir, sizeof dir, "%s", pkg.installDir);
    if (group.dirName[0] && !Join(dir, pkg.installDir, group.dirName)) {
      r.Add(group.dirName, "路径太长");
      continue;
    }
    MakeDirectoryPath(dir);
    for (int32_t i = 0; i < group.fileCount; ++i) {
      const FileEntry& file = group.files[i];
      done += file.packedSize;
      char path[kPath];
      if (!Join(path, dir, file.name)) {
        r.Add(file.name, "路径太长");
        continue;
      }
      {
        // The inner block ends the stream's life before the file is opened again below to set its
        // times.
        FileOutputStream out(path);
        if (!out.IsOpen()) {
          r.Add(path, "无法创建文件");
        } else {
          package.Seek(file.dataOffset);
          decoder->UnpackToFile(package, out, static_cast<uint32_t>(file.packedSize));
          // Close is part of the test: a file counts as written only if both the decoding and the
          // closing succeed.
          if (decoder->status() != DecodeStatus::kOk || !out.Close()) r.Add(path, "无法写入文件");
          else ++r.filesWritten;
        }
      }
      if (InstallProgressBar && total > 0)
        ::SendMessageA(InstallProgressBar, PBM_SETPOS, static_cast<WPARAM>(done * 100 / total), 0);
      // The times are set after the contents, since writing would change them again. The casts
      // require the stored times to have the layout of SYSTEMTIME.
      FILETIME created, accessed, written;
      ::SystemTimeToFileTime(reinterpret_cast<const SYSTEMTIME*>(&file.created), &created);
      ::SystemTimeToFileTime(reinterpret_cast<const SYSTEMTIME*>(&file.accessed), &accessed);
      ::SystemTimeToFileTime(reinterpret_cast<const SYSTEMTIME*>(&file.written), &written);
      HANDLE h = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        ::SetFileTime(h, &created, &accessed, &written);
        ::CloseHandle(h);
      }
    }
  }

  char programs[kPath] = {};
  SpecialFolder(programs, CSIDL_PROGRAMS);
  char group[kPath];
  std::snprintf(group, sizeof group, "%s\\%s", programs, pkg.shortcuts.groupName);
  MakeDirectoryPath(group);
  // Entries with another location are passed over and leave an empty string here, which still goes
  // into the trailer, so positions there match those in the package.
  char links[kMaxShortcuts][kPath] = {};
  for (int32_t i = 0; i < pkg.shortcuts.count && i < kMaxShortcuts; ++i) {
    const ShortcutEntry& e = pkg.shortcuts.entries[i];
    char folder[kPath] = {};
    if (e.location == kDesktop) SpecialFolder(folder, CSIDL_DESKTOP);
    else if (e.location == kProgramGroup) std::snprintf(folder, sizeof folder, "%s", group);
    else continue;
    char target[kPath], icon[kPath];
    Join(links[i], folder, e.linkName);
    // An entry without a target links to the uninstaller; one without an icon shows its target's
    // own.
    Join(target, pkg.installDir, e.target[0] ? e.target : pkg.uninstallerName);
    if (e.icon[0]) Join(icon, pkg.installDir, e.icon);
    else std::snprintf(icon, sizeof icon, "%s", target);
    if (!CreateShortcut(links[i], target, icon)) r.Add(links[i], "无法创建快捷方式");
  }

  for (int32_t i = 0; i < pkg.copyRuleCount && i < kMaxCopyRules; ++i) {
    const CopyRule& rule = pkg.copyRules[i];
    if (std::strcmp(rule.variant, pkg.selectedVariant) != 0) continue;
    char from[kPath], to[kPath];
    // Both paths lie below the installation directory, so the rules must run after unpacking.
    // FALSE lets the copy replace an existing file.
    if (Join(from, pkg.installDir, rule.from) && Join(to, pkg.installDir, rule.to)) ::CopyFileA(from, to, FALSE);
  }

  for (int32_t i = 0; i < pkg.removeCount && i < kMaxRemovePaths; ++i) {
    const char* entry = pkg.removePaths[i];
    // An empty entry would join to the installation directory itself, and DeleteTree would take
    // all of it. The test for ".." also passes over a name such as "a..b".
    if (!entry[0] || std::strstr(entry, "..") || std::strchr(entry, ':') || entry[0] == '\\') continue;
    char path[kPath];
    if (Join(path, pkg.installDir, entry)) DeleteTree(path);
  }

  // Written after the removals, so none of them can delete it. The trailer follows the unpacked
  // program directly: product name, version, shortcut count, link paths, program group folder.
  char uninstaller[kPath];
  if (Join(uninstaller, pkg.installDir, pkg.uninstallerName)) {
    FileOutputStream out(uninstaller);
    if (out.IsOpen()) {
      package.Seek(pkg.uninstallerOffset);
      decoder->UnpackToFile(package, out, static_cast<uint32_t>(pkg.uninstallerSize));
      WriteCountedString(out, pkg.productName);
      WriteCountedString(out, pkg.version);
      uint8_t n[4];
      StoreU32(n, static_cast<uint32_t>(pkg.shortcuts.count));
      out.Write(n, 4);
      for (int32_t i = 0; i < pkg.shortcuts.count && i < kMaxShortcuts; ++i) WriteCountedString(out, links[i]);
      WriteCountedString(out, group);
      if (!out.Close()) r.Add(uninstaller, "无法写入卸载程序");
    } else {
      r.Add(uninstaller, "无法创建卸载程序");
    }
  }
  delete decoder;
  return 1;
}

}  // namespace setupkit
