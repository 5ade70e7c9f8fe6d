#include "ui/Silent.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "engine/Engine.h"
#include "engine/win32/Win32Platform.h"
#include "package/Integrity.h"
#include "package/Stream.h"
#include "ui/DirCheck.h"
#include "ui/SetupLog.h"
#include "ui/SetupText.h"

using namespace setupkit;

namespace {

int ExitFor(const InstallReport& report, bool settingsWritten) {
  if (report.stopped) return report.refusedCount > 0 ? kExitRefused : kExitBadArguments;
  return report.ok() && settingsWritten ? kExitInstalled : kExitFailedSteps;
}

}  // namespace

const char* InstallDirRefusal(const char* dir) {
  const DirProblem problem = CheckInstallDir(dir);
  if (problem != DirProblem::kNone) return DirProblemText(problem);

  // The rules of the directory page and the uninstaller, from one place.
  static char why[400];
  return InstallDirRefused(dir, why, sizeof why) ? why : nullptr;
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
  if (FolderHoldsAnything(dir)) TheLog.Line("directory", "note", dir, "not empty: files of the same names are replaced");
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
