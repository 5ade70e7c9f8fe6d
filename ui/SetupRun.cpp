#include "ui/SetupRun.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "engine/win32/Win32Platform.h"
#include "package/OwnUninstaller.h"
#include "package/ProductId.h"
#include "package/Solid.h"
#include "res/role.h"
#include "package/Stream.h"
#include "ui/DirCheck.h"
#include "ui/SetupLog.h"
#include "ui/SetupText.h"
#include "sys/win32/Text936.h"

using namespace setupkit;

const char* InstallDirRefusal(const char* dir, const SetupPackage& pkg) {
  const DirProblem problem = CheckInstallDir(dir, LongestInstalledPath(pkg));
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

namespace {

// The setup file of the run: opened once, never closed before the end.
struct SetupFile {
  wchar_t path[1024] = {};  // as the system names it
  bool opened = false;
  FileInputStream stream;
  IntegrityCheck check;
};

SetupFile& TheSetupFile() {
  static SetupFile file;
  return file;
}

// The setup program's own uninstaller, decoded from its resource, when it
// is the one the package records: new[] bytes of its size, else nullptr.
uint8_t* OwnUninstallerBytes(const SetupPackage& pkg) {
  HRSRC res = ::FindResourceW(nullptr, MAKEINTRESOURCEW(SETUPKIT_OWN_UNINSTALLER_ID), MAKEINTRESOURCEW(10));
  HGLOBAL loaded = res ? ::LoadResource(nullptr, res) : nullptr;
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data || pkg.uninstallerSize < 0) return nullptr;
  const uint32_t size = static_cast<uint32_t>(pkg.uninstallerSize);
  uint8_t* bytes = UnpackOwnUninstaller(static_cast<const uint8_t*>(data), ::SizeofResource(nullptr, res), size);
  if (bytes && !IsRecordedUninstaller(pkg, bytes, size)) {
    delete[] bytes;
    bytes = nullptr;
  }
  return bytes;
}

}  // namespace

const wchar_t* SetupFilePath() { return TheSetupFile().path; }

void ReadSetupProductId(char* id) {
  uint8_t record[kProductIdRecordSize];
  FileInputStream& package = TheSetupFile().stream;
  id[0] = 0;
  if (package.Seek(kProductIdRecordOffset) && package.Read(record, sizeof record)) DecodeProductIdRecord(record, id);
}

int UnnamableShellFolder(const SetupPackage& pkg, wchar_t* path) {
  for (int csidl : {CSIDL_DESKTOP_CODE, CSIDL_PROGRAMS_CODE}) {
    char cp936[kPathCapacity];
    bool unwritable = false;
    if (NamesShellFolder(pkg, csidl) && !GetSpecialFolderPath(cp936, csidl, &unwritable) && unwritable &&
        ShellFolderPath(csidl, path))
      return csidl;
  }
  return -1;
}

void OpenSetupFile(SetupPackage& pkg, LoadVerdict& verdict) {
  SetupFile& file = TheSetupFile();
  file.opened = OpenSelf(file.stream, file.path, 1024);
  LoadPackageFromStream(pkg, file.stream, "", &verdict, PageImages::kKeep, PackageForms::kClassicOrSolid);
  if (!file.opened) {
    // The stream never opened: the loader said it could not be read. The
    // file's name goes with the reason where it is shown (SetupFilePath).
    verdict.ok = false;
    verdict.fault = LoadFault::kCannotOpen;
    std::snprintf(verdict.reason, sizeof verdict.reason, "the setup file could not be opened");
    return;
  }
  if (!verdict.ok) return;
  // A hash takes a moment on a large package; the wait cursor says so.
  HCURSOR cursor = ::SetCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));  // IDC_WAIT
  file.check = CheckIntegrity(file.stream, PackageEnd(pkg));
  ::SetCursor(cursor);
  if (IntegrityRefused(file.check.status)) {
    verdict.ok = false;
    verdict.fault = file.check.status == IntegrityStatus::kIncomplete ? LoadFault::kIncomplete : LoadFault::kDamaged;
    std::snprintf(verdict.reason, sizeof verdict.reason, "%s", IntegrityStatusText(file.check.status));
    return;
  }
  // A package that names the setup program's own uninstaller installs only
  // with the setup program that carries it: checked now, before any page,
  // and decoded again when the installation needs it.
  if (pkg.solid.features & kSolidFeatureOwnUninstaller) {
    uint8_t* own = OwnUninstallerBytes(pkg);
    if (!own) {
      verdict.ok = false;
      verdict.fault = LoadFault::kOtherSetup;
      std::snprintf(verdict.reason, sizeof verdict.reason, "%s", kOtherSetupProgram);
    }
    delete[] own;
  }
}

bool SetupRun::PackageChecked() {
  const SetupFile& file = TheSetupFile();
  if (!file.opened || IntegrityRefused(file.check.status)) {
    // Not reached by a run that started as it should: the start-up refuses
    // such a package before any page.
    TheLog.Line("package", "REFUSED", file.path, "the setup file was not opened and checked");
    char path[kPathCapacity];
    report_.Add(To936(file.path, path, sizeof path) ? path : "", "无法打开安装程序文件", FailureKind::kRefused);
    notOpened_ = true;
    return false;
  }
  // A package without an integrity record (older, or another writer's) is
  // not checked.
  TheLog.Line("package", "ok", file.path, IntegrityStatusText(file.check.status));
  checked_ = file.check.status == IntegrityStatus::kIntact;
  return true;
}

bool SetupRun::FoldersRefused() {
  wchar_t folder[kHeldChars];
  const int csidl = UnnamableShellFolder(*pkg_, folder);
  if (csidl < 0) return false;
  TheLog.Line(ShellFolderWord(csidl), "REFUSED", folder, kUnnamableFolder);
  // For the wizard's page, which says what failed: nothing was installed.
  report_.Add(csidl == CSIDL_DESKTOP_CODE ? "桌面文件夹" : "“开始”菜单的“程序”文件夹",
              "路径中有代码页 936 无法表示的字符，卸载信息无法记下它：没有安装任何文件", FailureKind::kRefused);
  foldersRefused_ = true;
  return true;
}

bool SetupRun::DirectoryRefused() {
  if (!checkDirectory_) return false;
  if (const char* why = InstallDirRefusal(installDir_, *pkg_)) {
    TheLog.Line("directory", "REFUSED", installDir_, why);
    dirRefused_ = true;
    return true;
  }
  if (FolderHoldsAnything(installDir_))
    TheLog.Line("directory", "note", installDir_, "not empty: files of the same names are replaced");
  return false;
}

void SetupRun::Install(const View& view) {
  if (!PackageChecked() || FoldersRefused() || DirectoryRefused()) return;

  InstallRequest request;
  request.package = pkg_;
  request.stream = &TheSetupFile().stream;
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
  ReadSetupProductId(platform.productId);
  // The setup program's own uninstaller, for the run only.
  uint8_t* own = pkg_->solid.features & kSolidFeatureOwnUninstaller ? OwnUninstallerBytes(*pkg_) : nullptr;
  request.ownUninstaller = own;
  request.ownUninstallerSize = own ? static_cast<size_t>(pkg_->uninstallerSize) : 0;
  RunInstall(request, platform, &report_);  // with the entry among the installed programs
  delete[] own;
  if (report_.stopped && report_.Worst() == FailureKind::kDamaged)
    TheLog.Line("package", "REFUSED", TheSetupFile().path, report_.first[0].what);
  installed_ = !report_.stopped;
}

bool SetupRun::Installed() const { return installed_; }

bool SetupRun::Damaged() const {
  return report_.stopped && report_.Worst() == FailureKind::kDamaged;
}

const char* SetupRun::DamageText() const {
  return report_.failedCount > 0 ? report_.first[0].what : "";
}

bool SetupRun::Begin() {
  begun_ = true;
  done_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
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
  request.recordLevel = report_.recordLevel;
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
  if (foldersRefused_) return SetupEnd::kFoldersUnnamable;
  if (dirRefused_) return SetupEnd::kBadArguments;
  // Stopped before anything was written: a refused name is the package's
  // fault, anything else (a directory that cannot be made) the request's.
  if (report_.stopped)
    return report_.Worst() == FailureKind::kRefused ? SetupEnd::kPackageRefused : SetupEnd::kBadArguments;
  return report_.ok() && !settingsFailed_ ? SetupEnd::kInstalled : SetupEnd::kFailedSteps;
}
