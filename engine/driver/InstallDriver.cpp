// install_driver: runs one installation with the Windows backend, without the
// wizard, and prints what happened. The Wine tests use it to check the
// engine from outside.
//
//   install_driver [--force] PACKAGE INSTALLDIR
//
// PACKAGE is a setup executable or a bare package file. INSTALLDIR replaces
// the package's default directory. --force installs even when the loader or
// the integrity record refuses the package (to see how the engine takes a
// damaged one).
//
// Output (one item a line): the loader's verdict, the positions the
// progress bar took (read back from a real progress-bar control), the
// counts of the report and each failure kept in it.
// Exit codes: 0 installed without failures, 1 failures reported, 2 usage,
// 3 package refused (nothing installed).
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/Engine.h"
#include "engine/PackageFile.h"
#include "engine/win32/Registration.h"
#include "engine/win32/Win32Platform.h"
#include "package/Integrity.h"
#include "package/Stream.h"

namespace {

// Records every position the bar was set to, as the bar itself reports it.
class RecordingPlatform final : public setupkit::Win32Platform {
 public:
  void SetProgress(int32_t percent) override {
    Win32Platform::SetProgress(percent);
    positions.push_back(InstallProgressBar ? static_cast<int>(SendMessageA(InstallProgressBar, PBM_GETPOS, 0, 0))
                                           : percent);
  }
  std::vector<int> positions;
};

int Usage() {
  std::fprintf(stderr, "usage: install_driver [--force] PACKAGE INSTALLDIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool force = false;
  const char* args[2] = {};
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--force")) {
      force = true;
    } else if (n < 2) {
      args[n++] = argv[i];
    } else {
      return Usage();
    }
  }
  if (n != 2) return Usage();
  const char* packagePath = args[0];
  const char* installDir = args[1];

  setupkit::SetupPackage* pkg = setupkit::NewSetupPackage();
  if (!pkg) {
    std::fprintf(stderr, "install_driver: not enough memory\n");
    return 1;
  }
  setupkit::LoadVerdict verdict;
  setupkit::LoadPackageAny(*pkg, packagePath, &verdict);
  if (verdict.ok) {
    std::printf("verdict: ok\n");
  } else {
    std::printf("verdict: refused: %s\n", verdict.reason);
    if (!force) {
      std::fflush(stdout);
      return 3;
    }
  }
  {
    // As the setup program does before it writes anything.
    setupkit::FileInputStream in(packagePath);
    const setupkit::IntegrityCheck check = setupkit::CheckIntegrity(in, setupkit::PackageEnd(*pkg));
    std::printf("integrity: %s\n", setupkit::IntegrityStatusText(check.status));
    if (setupkit::IntegrityRefused(check.status) && !force) {
      std::fflush(stdout);
      return 3;
    }
  }
  if (std::strlen(installDir) >= sizeof pkg->installDir) {
    std::fprintf(stderr, "install_driver: installation directory longer than %u bytes\n",
                 static_cast<unsigned>(sizeof pkg->installDir - 1));
    return 2;
  }
  std::memcpy(pkg->installDir, installDir, std::strlen(installDir) + 1);

  // A real progress bar (never shown) so PBM_SETPOS goes where it would in
  // the setup program.
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  InstallProgressBar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_POPUP, 0, 0, 200, 16, nullptr, nullptr,
                                       GetModuleHandleA(nullptr), nullptr);

  setupkit::FileInputStream in(packagePath);
  setupkit::InstallTarget = pkg;
  setupkit::InstallReport report;
  RecordingPlatform platform;
  const int32_t result = setupkit::RunInstall(in, platform, &report);
  if (!report.stopped) setupkit::RegisterInstallation(*pkg, &report);
  in.Close();

  std::printf("result: %d\n", static_cast<int>(result));
  std::printf("progress:");
  for (int p : platform.positions) std::printf(" %d", p);
  std::printf("\n");
  std::printf("files written: %d\n", static_cast<int>(report.filesWritten));
  std::printf("failed: %d\n", static_cast<int>(report.failedCount));
  std::printf("refused: %d\n", static_cast<int>(report.refusedCount));
  std::printf("damaged: %d\n", static_cast<int>(report.damagedCount));
  std::printf("stopped: %s\n", report.stopped ? "yes" : "no");
  const int kept = report.failedCount < setupkit::InstallReport::kKept ? report.failedCount
                                                                       : setupkit::InstallReport::kKept;
  for (int i = 0; i < kept; ++i) std::printf("failure: %s: %s\n", report.first[i].path, report.first[i].what);
  std::fflush(stdout);

  if (InstallProgressBar) DestroyWindow(InstallProgressBar);
  setupkit::DeleteSetupPackage(pkg);
  return report.ok() ? 0 : 1;
}
