// install_driver: runs one installation with the Windows backend, without the
// wizard, and prints what happened. The Wine tests use it to check the
// engine from outside.
//
//   install_driver [--force] PACKAGE INSTALLDIR
//
// PACKAGE is a setup executable or a bare package file. INSTALLDIR replaces
// the package's default directory; it must have a code page 936 form, the
// engine's. Both are read from the wide command line, whatever the system's
// code page. --force installs even when the loader or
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
#include "engine/win32/Win32Platform.h"
#include "package/Integrity.h"
#include "package/Stream.h"
#include "sys/win32/Text936.h"

namespace {

using setupkit::FailureKind;

// A real progress bar (never shown) so PBM_SETPOS goes where it would in the
// setup program; every position it took, as the bar itself reports it.
struct ProgressBar {
  HWND bar = nullptr;
  std::vector<int> positions;
  static void Set(void* context, int32_t percent) {
    ProgressBar& self = *static_cast<ProgressBar*>(context);
    if (!self.bar) return self.positions.push_back(percent);
    SendMessageW(self.bar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    self.positions.push_back(static_cast<int>(SendMessageW(self.bar, PBM_GETPOS, 0, 0)));
  }
};

// The exit code for how the run ended: refused before the installation (the
// loader or the integrity record), or the kind that decided the report.
int ExitFor(bool packageRefused, FailureKind kind) {
  if (packageRefused) return 3;
  static const struct {
    FailureKind kind;
    int code;
  } kExits[] = {
      {FailureKind::kNone, 0},
      {FailureKind::kSystem, 1},
      {FailureKind::kRefused, 1},
      {FailureKind::kDamaged, 1},
  };
  for (const auto& e : kExits)
    if (e.kind == kind) return e.code;
  return 1;
}

// Installs pkg from the file at packagePath into installDir and prints what
// happened; returns the exit code.
int Install(const setupkit::SetupPackage& pkg, const char* packagePath, const char* installDir) {
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  ProgressBar progress;
  progress.bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_POPUP, 0, 0, 200, 16, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);

  setupkit::FileInputStream in(packagePath);
  setupkit::InstallRequest request;
  request.package = &pkg;
  request.stream = &in;
  request.installDir = installDir;
  request.progress = ProgressBar::Set;
  request.progressContext = &progress;
  setupkit::InstallReport report;
  setupkit::Win32Platform platform;
  const int32_t result = setupkit::RunInstall(request, platform, &report);
  in.Close();

  std::printf("result: %d\n", static_cast<int>(result));
  std::printf("progress:");
  for (int p : progress.positions) std::printf(" %d", p);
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

  if (progress.bar) DestroyWindow(progress.bar);
  return ExitFor(false, report.Worst());
}

int Usage() {
  std::fprintf(stderr, "usage: install_driver [--force] PACKAGE INSTALLDIR\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool force = false;
  const wchar_t* args[2] = {};
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (!lstrcmpW(argv[i], L"--force")) {
      force = true;
    } else if (n < 2) {
      args[n++] = argv[i];
    } else {
      return Usage();
    }
  }
  if (n != 2) return Usage();
  // The package's path as the package library takes it (UTF-8), the
  // directory as the engine does (code page 936).
  static char packagePath[4 * MAX_PATH], installDir[4 * MAX_PATH];
  if (WideCharToMultiByte(CP_UTF8, 0, args[0], -1, packagePath, sizeof packagePath, nullptr, nullptr) <= 0) {
    std::fprintf(stderr, "install_driver: the package's path is too long\n");
    return 2;
  }
  if (!setupkit::To936(args[1], installDir, sizeof installDir)) {
    std::fprintf(stderr, "install_driver: the installation directory has characters that code page 936 cannot write\n");
    return 2;
  }

  setupkit::SetupPackage* pkg = setupkit::NewSetupPackage();
  if (!pkg) {
    std::fprintf(stderr, "install_driver: not enough memory\n");
    return 1;
  }
  setupkit::LoadVerdict verdict;
  setupkit::LoadPackageAny(*pkg, packagePath, &verdict, setupkit::PageImages::kKeep,
                          setupkit::PackageForms::kClassicOrSolid);
  if (verdict.ok) {
    std::printf("verdict: ok\n");
  } else {
    std::printf("verdict: refused: %s\n", verdict.reason);
    if (!force) {
      std::fflush(stdout);
      return ExitFor(true, FailureKind::kRefused);
    }
  }
  {
    // As the setup program does before it writes anything.
    setupkit::FileInputStream in(packagePath);
    const setupkit::IntegrityCheck check = setupkit::CheckIntegrity(in, setupkit::PackageEnd(*pkg));
    std::printf("integrity: %s\n", setupkit::IntegrityStatusText(check.status));
    if (setupkit::IntegrityRefused(check.status) && !force) {
      std::fflush(stdout);
      return ExitFor(true, FailureKind::kRefused);
    }
  }
  if (std::strlen(installDir) >= sizeof pkg->installDir) {
    std::fprintf(stderr, "install_driver: installation directory longer than %u bytes\n",
                 static_cast<unsigned>(sizeof pkg->installDir - 1));
    return 2;
  }

  const int code = Install(*pkg, packagePath, installDir);
  setupkit::DeleteSetupPackage(pkg);
  return code;
}
