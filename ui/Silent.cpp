#include "ui/Silent.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>

#include "engine/Engine.h"
#include "engine/win32/Win32Platform.h"
#include "package/Integrity.h"
#include "package/Stream.h"
#include "ui/SetupLog.h"
#include "ui/SetupText.h"
#include "uninstall/SystemFolders.h"

using namespace setupkit;

namespace {

bool HasEntries(const char* dir) {
  char pattern[kPathCapacity + 4];
  std::snprintf(pattern, sizeof pattern, "%s\\*", dir);
  WIN32_FIND_DATAA found;
  HANDLE h = ::FindFirstFileA(pattern, &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool any = false;
  do {
    any = std::strcmp(found.cFileName, ".") && std::strcmp(found.cFileName, "..");
  } while (!any && ::FindNextFileA(h, &found));
  ::FindClose(h);
  return any;
}

int ExitFor(const InstallReport& report, bool settingsWritten) {
  if (report.stopped) return report.refusedCount > 0 ? kExitRefused : kExitBadArguments;
  return report.ok() && settingsWritten ? kExitInstalled : kExitFailedSteps;
}

}  // namespace

const char* InstallDirRefusal(const char* dir) {
  const DirProblem problem = CheckInstallDir(dir);
  if (problem != DirProblem::kNone) return DirProblemText(problem);

  // The rules of the directory page and the uninstaller, from one place.
  wchar_t wide[kSystemFolderChars], canonical[kSystemFolderChars];
  if (!::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, dir, -1, wide, kSystemFolderChars) ||
      !Canonical(wide, canonical))
    return "安装路径不是有效的路径：其中含有 Windows 不允许的字符或名称。";
  switch (FolderVerdict(canonical)) {
    case PathVerdict::kOk:
      break;
    case PathVerdict::kRoot:
      return "不能直接安装到驱动器或共享文件夹的根目录，请在其中指定一个文件夹。";
    case PathVerdict::kSystem:
      return "不能安装到 Windows 系统文件夹。";
    default:
      return "不能安装到系统或用户的专用文件夹（如 Program Files、用户文件夹、桌面、文档），请指定其中的一个子文件夹。";
  }

  // The nearest part of the path that exists must be a folder: below a
  // file, or on a drive that is not there, nothing can be made.
  char part[kPathCapacity];
  std::snprintf(part, sizeof part, "%s", dir);
  for (;;) {
    const DWORD attributes = ::GetFileAttributesA(part);
    if (attributes != INVALID_FILE_ATTRIBUTES)
      return attributes & FILE_ATTRIBUTE_DIRECTORY ? nullptr : "安装路径中有一部分是文件而不是文件夹，无法在那里安装。";
    if (std::strlen(part) <= 3 && part[1] == ':') return "安装路径所在的驱动器不存在。";
    char* cut = nullptr;
    for (char* p = part; *p; ++p) {
      if (IsDBCSLeadByteEx(936, static_cast<BYTE>(*p)) && p[1]) {
        ++p;
        continue;
      }
      if (*p == '\\') cut = p;
    }
    if (!cut || cut == part || (cut > part && cut[-1] == '\\')) return "安装路径所在的驱动器或网络位置不存在。";
    *cut = 0;
    // "C:" alone names the current directory there: ask for the root.
    if (cut - part == 2 && part[1] == ':') cut[0] = '\\', cut[1] = 0;
  }
}

bool WriteSettings(const char* dir, int orderBoard, int font) {
  char path[kPathCapacity + 16];
  std::snprintf(path, sizeof path, "%s\\Rur.ini", dir);
  char value[16];
  std::snprintf(value, sizeof value, "%d", orderBoard);
  const BOOL wroteBoard = ::WritePrivateProfileStringA("GENERALTRADE", "ORDERBOARDTYPE", value, path);
  std::snprintf(value, sizeof value, "%d", font);
  const BOOL wroteFont = ::WritePrivateProfileStringA("QUOTFONT", "STYLE", value, path);
  char what[64];
  std::snprintf(what, sizeof what, "ORDERBOARDTYPE=%d STYLE=%d", orderBoard, font);
  const bool ok = wroteBoard && wroteFont;
  TheLog.Line("settings", ok ? "ok" : "FAILED", path, ok ? what : "could not be written");
  return ok;
}

int RunSilentInstall(const SetupArgs& args, SetupPackage& pkg, const LoadVerdict& verdict) {
  char self[1024] = {};
  const DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
  if (!verdict.ok) {
    TheLog.Line("package", "REFUSED", self, verdict.reason);
    return kExitRefused;
  }
  FileInputStream package;
  if (n > 0 && n < sizeof self) package.Open(self);
  if (!package.IsOpen()) {
    TheLog.Line("package", "REFUSED", self, "the setup file could not be opened");
    return kExitRefused;
  }
  // Nothing is written before the package matches its integrity record.
  const IntegrityCheck check = CheckIntegrity(package, PackageEnd(pkg));
  if (IntegrityRefused(check.status)) {
    TheLog.Line("package", "REFUSED", self, IntegrityStatusText(check.status));
    return kExitRefused;
  }
  TheLog.Line("package", "ok", self, IntegrityStatusText(check.status));

  const char* dir = args.dir[0] ? args.dir : pkg.installDir;
  if (const char* why = InstallDirRefusal(dir)) {
    TheLog.Line("directory", "REFUSED", dir, why);
    return kExitBadArguments;
  }
  if (HasEntries(dir)) TheLog.Line("directory", "note", dir, "not empty: files of the same names are replaced");
  std::snprintf(pkg.installDir, sizeof pkg.installDir, "%s", dir);

  InstallTarget = &pkg;
  InstallReport report;
  TheLog.Observe(report);
  RunInstall(package, &report);  // with the entry among the installed programs
  package.Close();
  bool settings = true;
  if (!report.stopped)
    settings = WriteSettings(pkg.installDir, args.orderBoard >= 0 ? args.orderBoard : kDefaultOrderBoard,
                             args.font >= 0 ? args.font : kDefaultFont);
  return ExitFor(report, settings);
}
