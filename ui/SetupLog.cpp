/*
 * Turns the steps of an installation into tab-separated log lines. Open creates the file and
 * Observe hooks the log into a request, so the run's steps come back through the callbacks as Line
 * calls. The Line overloads convert what is not yet UTF-16 and end in the all-wide one, which
 * counts the result and passes the text to Write. Finish belongs after the last step, since it
 * closes the handle.
 */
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
  // A failure in the kNames step concerns the package itself, so it is logged as REFUSED; in other
  // steps it is FAILED. Both raise failedCount.
  const bool refused = step == setupkit::InstallStep::kNames;
  static_cast<SetupLog*>(context)->Line(StepName(step), failure ? (refused ? "REFUSED" : "FAILED") : "ok", path,
                                        failure);
}

}  // namespace

bool SetupLog::Open(const wchar_t* path, bool* own) {
  bool ownFile = false;
  file_ = setupkit::OpenLogFile(path, &ownFile);
  if (own) *own = ownFile;
  if (file_ == INVALID_HANDLE_VALUE) return false;
  static const unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
  DWORD written = 0;
  ::WriteFile(file_, kBom, sizeof kBom, &written, nullptr);
  return true;
}

void SetupLog::Write(const setupkit::WideText& line, bool last) {
  if (!IsOpen()) return;
  // UTF-8; a line never gets longer than this.
  static char utf8[3 * setupkit::WideText::kCapacity + 8];
  // A UTF-16 unit needs at most three UTF-8 bytes, so a full WideText fits; the two bytes held
  // back are for the line end. On failure the call returns 0 and a blank line is written.
  int bytes = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), line.size(), utf8, sizeof utf8 - 2, nullptr, nullptr);
  if (bytes < 0) bytes = 0;
  utf8[bytes++] = '\r';
  utf8[bytes++] = '\n';
  DWORD written = 0;
  ::WriteFile(file_, utf8, static_cast<DWORD>(bytes), &written, nullptr);
  if (last) {
    ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
}

void SetupLog::Count(const char* result) {
  if (!std::strcmp(result, "ok")) ++okCount;
  if (!std::strcmp(result, "FAILED") || !std::strcmp(result, "REFUSED")) ++failedCount;
}

void SetupLog::Line(const char* kind, const char* result, const char* path, const char* reason) {
  // Fields of at most 600 bytes of code page 936 (a path, a reason).
  wchar_t widePath[601], wideReason[601];
  const size_t p = std::strlen(path ? path : ""), r = reason ? std::strlen(reason) : 0;
  setupkit::Show936(path ? path : "", static_cast<int>(p < 600 ? p : 600), widePath, 601);
  if (reason) setupkit::Show936(reason, static_cast<int>(r < 600 ? r : 600), wideReason, 601);
  // The conditional has type wchar_t*, which selects the all-wide overload; a null reason stays
  // null and adds no fourth field.
  Line(kind, result, widePath, reason ? wideReason : nullptr);
}

void SetupLog::Line(const char* kind, const char* result, const wchar_t* path, const char* reason) {
  wchar_t wideReason[601];
  if (reason) setupkit::Show936(reason, -1, wideReason, 601);
  Line(kind, result, path, reason ? wideReason : nullptr);
}

void SetupLog::Line(const char* kind, const char* result, const wchar_t* path, const wchar_t* reason) {
  // Counted before the open check, so the totals also grow when no log was asked for. A "note"
  // changes neither total.
  Count(result);
  if (!IsOpen()) return;
  // Tab-separated; a path or a reason of at most 600 units.
  wchar_t field[601];
  setupkit::WideText line;
  line.Add(kind).Add(L"\t").Add(result).Add(L"\t");
  ::lstrcpynW(field, path ? path : L"", 601);
  line.Add(field);
  if (reason) {
    ::lstrcpynW(field, reason, 601);
    line.Add(L"\t").Add(field);
  }
  Write(line, false);
}

void SetupLog::Finish(int exitCode) {
  char text[160];
  // With three ok lines and one failed, and exit code 2, this gives "total", "3 ok, 1 failed" and
  // "exit code 2" between tabs.
  std::snprintf(text, sizeof text, "total\t%d ok, %d failed\texit code %d", okCount, failedCount, exitCode);
  setupkit::WideText line;
  line.Add(text);
  Write(line, true);
}

void SetupLog::Observe(setupkit::InstallRequest& request) {
  if (!IsOpen()) return;
  request.note = [](void* context, setupkit::InstallStep step, const char* path, const char* what) {
    static_cast<SetupLog*>(context)->Line(StepName(step), "note", path, what);
  };
  request.observer = OnStep;
  // Both callbacks cast their context back to SetupLog, so it has to be this object, and the log
  // must outlive the run.
  request.observerContext = this;
}
