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

namespace {

// The kind and the result, then the fields of at most 600 bytes of code page
// 936 or 600 units of UTF-16 (a path, a reason), tab-separated.
void AddField(setupkit::WideText& text, const char* s) {
  wchar_t wide[601];
  const size_t n = std::strlen(s);
  setupkit::Show936(s, static_cast<int>(n < 600 ? n : 600), wide, 601);
  text.Add(wide);
}

void AddField(setupkit::WideText& text, const wchar_t* s) {
  wchar_t wide[601];
  ::lstrcpynW(wide, s, 601);
  text.Add(wide);
}

template <typename PathChar, typename ReasonChar>
void Fields(setupkit::WideText& line, const char* kind, const char* result, const PathChar* path,
            const ReasonChar* reason) {
  line.Add(kind).Add(L"\t").Add(result).Add(L"\t");
  if (path) AddField(line, path);
  if (reason) AddField(line.Add(L"\t"), reason);
}

}  // namespace

void SetupLog::Count(const char* result) {
  if (!std::strcmp(result, "ok")) ++okCount;
  if (!std::strcmp(result, "FAILED") || !std::strcmp(result, "REFUSED")) ++failedCount;
}

void SetupLog::Line(const char* kind, const char* result, const char* path, const char* reason) {
  Count(result);
  if (!IsOpen()) return;
  setupkit::WideText line;
  Fields(line, kind, result, path, reason);
  Write(line, false);
}

void SetupLog::Line(const char* kind, const char* result, const wchar_t* path, const wchar_t* reason) {
  Count(result);
  if (!IsOpen()) return;
  setupkit::WideText line;
  Fields(line, kind, result, path, reason);
  Write(line, false);
}

void SetupLog::Line(const char* kind, const char* result, const wchar_t* path, const char* reason) {
  Count(result);
  if (!IsOpen()) return;
  setupkit::WideText line;
  Fields(line, kind, result, path, reason);
  Write(line, false);
}

void SetupLog::Finish(int exitCode) {
  char text[160];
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
  request.observerContext = this;
}
