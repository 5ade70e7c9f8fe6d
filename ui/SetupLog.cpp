#include "ui/SetupLog.h"

#include <cstdio>
#include <cstring>

#include "sys/win32/LogFile.h"

SetupLog TheLog;

namespace {

const char* StepName(setupkit::InstallStep step) {
  switch (step) {
    case setupkit::InstallStep::kDirectory: return "directory";
    case setupkit::InstallStep::kFile: return "file";
    case setupkit::InstallStep::kProgramGroup: return "group";
    case setupkit::InstallStep::kLink: return "link";
    case setupkit::InstallStep::kCopy: return "copy";
    case setupkit::InstallStep::kRemoval: return "removal";
    case setupkit::InstallStep::kUninstaller: return "uninstaller";
    case setupkit::InstallStep::kRecord: return "record";
    case setupkit::InstallStep::kNames: return "package";
    case setupkit::InstallStep::kRegistration: return "registration";
  }
  return "step";
}

void OnStep(void* context, setupkit::InstallStep step, const char* path, const char* failure) {
  const bool refused = step == setupkit::InstallStep::kNames;
  static_cast<SetupLog*>(context)->Line(StepName(step), failure ? (refused ? "REFUSED" : "FAILED") : "ok", path,
                                        failure);
}

}  // namespace

bool SetupLog::Open(const char* path, bool* own) {
  bool ownFile = false;
  wchar_t wide[1024];
  if (::MultiByteToWideChar(CP_ACP, 0, path, -1, wide, 1024) > 0) file_ = setupkit::OpenLogFile(wide, &ownFile);
  if (own) *own = ownFile;
  if (file_ == INVALID_HANDLE_VALUE) return false;
  static const unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
  DWORD written = 0;
  ::WriteFile(file_, kBom, sizeof kBom, &written, nullptr);
  return true;
}

void SetupLog::Write(const char* cp936, bool last) {
  if (!IsOpen()) return;
  // Code page 936 to UTF-16 to UTF-8; a line never gets longer than this.
  static wchar_t wide[2048];
  static char utf8[6144];
  int n = ::MultiByteToWideChar(936, 0, cp936, -1, wide, 2048 - 2);
  if (n <= 0) n = 1, wide[0] = 0;
  wide[n - 1] = L'\r';
  wide[n] = L'\n';
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, n + 1, utf8, sizeof utf8, nullptr, nullptr);
  DWORD written = 0;
  if (bytes > 0) ::WriteFile(file_, utf8, static_cast<DWORD>(bytes), &written, nullptr);
  if (last) {
    ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
}

void SetupLog::Line(const char* kind, const char* result, const char* path, const char* reason) {
  if (!std::strcmp(result, "ok")) ++okCount;
  if (!std::strcmp(result, "FAILED") || !std::strcmp(result, "REFUSED")) ++failedCount;
  char line[1536];
  std::snprintf(line, sizeof line, "%s\t%s\t%.600s%s%.600s", kind, result, path ? path : "", reason ? "\t" : "",
                reason ? reason : "");
  Write(line, false);
}

void SetupLog::Finish(int exitCode) {
  char line[160];
  std::snprintf(line, sizeof line, "total\t%d ok, %d failed\texit code %d", okCount, failedCount, exitCode);
  Write(line, true);
}

void SetupLog::Observe(setupkit::InstallRequest& request) {
  if (!IsOpen()) return;
  request.note = [](void* context, setupkit::InstallStep step, const char* path, const char* what) {
    static_cast<SetupLog*>(context)->Line(StepName(step), "note", path, what);
  };
  request.observer = OnStep;
  request.observerContext = this;
}
