#include "ui/SetupRun.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "engine/win32/Win32Platform.h"
#include "package/Stream.h"
#include "ui/DirCheck.h"
#include "ui/SetupLog.h"
#include "ui/SetupText.h"

using namespace setupkit;

const char* InstallDirRefusal(const char* dir) {
  const DirProblem problem = CheckInstallDir(dir);
  if (problem != DirProblem::kNone) return DirProblemText(problem);

  // The rules of the directory page and the uninstaller, from one place.
  static char why[400];
  return InstallDirRefused(dir, why, sizeof why) ? why : nullptr;
}

void SetupRun::Prepare(const SetupPackage& pkg, const char* dir, InstallChoices choices, bool checkDirectory) {
  pkg_ = &pkg;
  std::snprintf(installDir_, sizeof installDir_, "%s", dir);
  choices_ = choices;
  checkDirectory_ = checkDirectory;
}

bool SetupRun::OpenAndCheck(FileInputStream& package, const char* self, const View& view) {
  if (self[0]) package.Open(self);
  if (!package.IsOpen()) {
    // Unpacking from a file that is not there would only truncate whatever
    // the installation directory already holds.
    TheLog.Line("package", "REFUSED", self, "the setup file could not be opened");
    report_.Add(self, "无法打开安装程序文件", FailureKind::kRefused);
    notOpened_ = true;
    return false;
  }
  // A package without an integrity record (older, or another writer's) is
  // not checked.
  if (view.status) view.status(view.context, "正在校验");
  const IntegrityCheck check = CheckIntegrity(package, PackageEnd(*pkg_), view.progress, view.context);
  const bool refused = IntegrityRefused(check.status);
  TheLog.Line("package", refused ? "REFUSED" : "ok", self, IntegrityStatusText(check.status));
  checked_ = check.status == IntegrityStatus::kIntact;
  if (refused) {
    damage_ = check.status;
    report_.Add(self, IntegrityStatusText(check.status), FailureKind::kDamaged);
  }
  return !refused;
}

bool SetupRun::DirectoryRefused() {
  if (!checkDirectory_) return false;
  if (const char* why = InstallDirRefusal(installDir_)) {
    TheLog.Line("directory", "REFUSED", installDir_, why);
    dirRefused_ = true;
    return true;
  }
  if (FolderHoldsAnything(installDir_))
    TheLog.Line("directory", "note", installDir_, "not empty: files of the same names are replaced");
  return false;
}

void SetupRun::Install(const View& view) {
  char self[1024] = {};
  const DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) self[0] = 0;
  FileInputStream package;
  if (!OpenAndCheck(package, self, view) || DirectoryRefused()) return;

  InstallRequest request;
  request.package = pkg_;
  request.stream = &package;
  request.installDir = installDir_;
  request.choices = choices_;
  request.progress = view.progress;
  request.progressContext = view.context;
  // Unchecked bytes of a solid package are decoded once before anything is
  // written: damage found half-way would leave half an installation.
  request.options.checkSolidFirst = !checked_;
  struct Checking {
    const View* view;
    static void Show(void* context, bool on) {
      const View& v = *static_cast<Checking*>(context)->view;
      if (v.status) v.status(v.context, on ? "正在校验" : "正在安装");
      if (v.progress) v.progress(v.context, 0);
    }
  } checking{&view};
  request.checking = Checking::Show;
  request.checkingContext = &checking;
  TheLog.Observe(request);
  if (view.progress) view.progress(view.context, 0);
  if (view.status) view.status(view.context, "正在安装");
  Win32Platform platform;
  RunInstall(request, platform, &report_);  // with the entry among the installed programs
  package.Close();
  if (report_.stopped && report_.Worst() == FailureKind::kDamaged)
    TheLog.Line("package", "REFUSED", self, report_.first[0].what);
  installed_ = !report_.stopped;
}

bool SetupRun::Installed() const { return installed_; }

bool SetupRun::Damaged() const {
  return IntegrityRefused(damage_) || (report_.stopped && report_.Worst() == FailureKind::kDamaged);
}

const char* SetupRun::DamageText() const {
  if (IntegrityRefused(damage_)) return IntegrityStatusText(damage_);
  return report_.failedCount > 0 ? report_.first[0].what : "";
}

bool SetupRun::Begin() {
  begun_ = true;
  done_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return done_ != nullptr;
}

void SetupRun::Done() {
  if (done_) ::SetEvent(done_);
}

bool SetupRun::Running() const { return done_ && ::WaitForSingleObject(done_, 0) == WAIT_TIMEOUT; }

bool SetupRun::WriteSettings() {
  InstallRequest request;
  request.package = pkg_;
  request.installDir = installDir_;
  request.choices = choices_;
  Win32Platform platform;
  char path[kPathCapacity + 16];
  const bool ok = WriteSettingsFile(request, platform, path, sizeof path);
  char what[64];
  std::snprintf(what, sizeof what, "ORDERBOARDTYPE=%d STYLE=%d", static_cast<int>(choices_.orderBoard),
                static_cast<int>(choices_.font));
  TheLog.Line("settings", ok ? "ok" : "FAILED", path, ok ? what : "could not be written");
  settingsFailed_ = !ok;
  return ok;
}

SetupEnd SetupRun::End() const {
  if (notOpened_ || Damaged()) return SetupEnd::kPackageRefused;
  // The run's memory could not be had: nothing was written, and nothing
  // about the package or the request was wrong.
  if (report_.noMemory) return SetupEnd::kFailedSteps;
  if (dirRefused_) return SetupEnd::kBadArguments;
  // Stopped before anything was written: a refused name is the package's
  // fault, anything else (a directory that cannot be made) the request's.
  if (report_.stopped)
    return report_.Worst() == FailureKind::kRefused ? SetupEnd::kPackageRefused : SetupEnd::kBadArguments;
  return report_.ok() && !settingsFailed_ ? SetupEnd::kInstalled : SetupEnd::kFailedSteps;
}
