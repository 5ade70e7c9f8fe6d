/*
 * Records the outcome of each removal step as a log line, in the totals and in bounded lists for
 * the closing message and later lookups. OpenLog or ContinueLog supplies the handle, Failed and
 * Refused add to g_report and go through LogStep to LogLine, and CloseLog writes the totals last.
 * Without a log the counts and lists are still kept, and only the writing is skipped.
 */
#include "uninstall/Log.h"

#include "sys/win32/HeldPath.h"
#include "sys/win32/LogFile.h"
#include "uninstall/Delete.h"

#include <type_traits>

#include "sys/win32/ErrorText.h"

namespace setupkit::uninstaller {

bool g_silent;

namespace {

HANDLE g_log = INVALID_HANDLE_VALUE;
// The silent copy adds only what went wrong to the first run's log, and a
// totals line only when it added anything.
bool g_failuresOnly;
bool g_added;

// The log's totals: steps that went as intended, and those that did not.
int g_okSteps;
int g_failedSteps;

const wchar_t* g_failedPaths[4096];
int g_failedPathCount;

wchar_t g_removed[16][kPathChars];
int g_removedCount;

// Keeps a heap copy, so the caller may reuse its buffer; the copies last until the process ends.
// With the list full or no memory the path is not remembered, and FailedBefore then answers false
// for it, though report and log still name it.
void NoteFailedPath(const wchar_t* path) {
  if (g_failedPathCount >= 4096) return;
  const int n = lstrlenW(path) + 1;
  wchar_t* copy = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, n * sizeof(wchar_t)));
  if (!copy) return;
  lstrcpyW(copy, path);
  g_failedPaths[g_failedPathCount++] = copy;
}

}  // namespace

bool OpenLog(const wchar_t* path) {
  // Never over the record or this program itself: read before anything else.
  bool own = false;
  g_log = OpenLogFile(path, &own);
  if (g_log == INVALID_HANDLE_VALUE) return false;
  DWORD written;
  // The UTF-8 byte order mark goes out directly, since LogLine would add a line break. ContinueLog
  // writes none, as its file was already begun.
  WriteFile(g_log, "\xEF\xBB\xBF", 3, &written, nullptr);
  return true;
}

bool ContinueLog(uint64_t handle, bool failuresOnly) {
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(handle));
  // Anything but a file on disk is no log this program was given.
  if (!h || GetFileType(h) != FILE_TYPE_DISK) return false;
  g_log = h;
  g_failuresOnly = failuresOnly;
  return true;
}

HANDLE LogHandle() { return g_log; }

void CloseLog(int exitCode) {
  if (g_log == INVALID_HANDLE_VALUE) return;
  if (g_failuresOnly && !g_added) {
    CloseHandle(g_log);
    g_log = INVALID_HANDLE_VALUE;
    return;
  }
  // Three numbers of at most 11 characters and 29 characters of fixed text make 62, so 96 is
  // enough.
  wchar_t line[96];
  wsprintfW(line, L"total\t%d ok, %d failed\texit code %d", g_okSteps, g_failedSteps, exitCode);
  LogLine(line);
  CloseHandle(g_log);
  g_log = INVALID_HANDLE_VALUE;
}

bool HasLog() { return g_log != INVALID_HANDLE_VALUE; }

void LogLine(const wchar_t* line) {
  if (g_log == INVALID_HANDLE_VALUE) return;
  static char utf8[3 * 4096 + 8];
  // The length -1 makes n include the terminator: "abc" gives 4, cut to 3, then 5 with the line
  // break. The 3 bytes held back leave room for that. A line that does not fit gives 0 and is left
  // out whole.
  int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8 - 3, nullptr, nullptr);
  if (n <= 0) return;
  --n;  // without the terminator
  utf8[n++] = '\r';
  utf8[n++] = '\n';
  DWORD written;
  WriteFile(g_log, utf8, static_cast<DWORD>(n), &written, nullptr);
  g_added = true;
}

// Only the first letter of result is tested, so a new result word must not begin with o, F or R by
// accident. Counting comes before the log test: a failures-only copy with three ok steps and one
// failure writes one step line, yet its total says 3 ok, 1 failed.
void LogStep(const wchar_t* kind, const wchar_t* result, const wchar_t* path, const wchar_t* reason) {
  if (result[0] == L'o') ++g_okSteps;
  if (result[0] == L'F' || result[0] == L'R') ++g_failedSteps;
  if (g_log == INVALID_HANDLE_VALUE || (g_failuresOnly && result[0] != L'F' && result[0] != L'R')) return;
  Text line;
  line.Add(kind).Add(L"\t").Add(result).Add(L"\t").Add(AsUserKnowsIt(path));
  if (reason) line.Add(L"\t").Add(reason);
  LogLine(line.c_str());
}

const wchar_t* SystemReason(DWORD code) {
  static wchar_t text[320];
  if (code == kStillThere) return L"the system said it was deleted, but it is still there";
  if (code == setupkit::kRedirectedError) return kRedirectedReason;
  if (code == setupkit::kOutsideRootError) return L"outside the folder it should be in: left alone";
  // The system's text gets 256 of the 320 characters, leaving ample room for the error number. The
  // buffer is static, so a result holds only until the next call.
  const size_t n = SystemErrorText(code, text, 256, /*dropFinalDot=*/true);
  wsprintfW(text + n, n ? L" (error %lu)" : L"error %lu", static_cast<unsigned long>(code));
  return text;
}

// count_ goes on rising past kListed while nothing more is stored: after 10 paths, List names 8
// and says 2 more.
void Report::Add(const wchar_t* path, bool refused) {
  if (count_ < kListed) {
    lstrcpynW(paths_[count_], AsUserKnowsIt(path), kPathChars);
    refused_[count_] = refused;
  }
  ++count_;
}

void Report::List(Text& text) const {
  for (int i = 0; i < count_ && i < kListed; ++i) {
    text.Add(L"\n").Add(paths_[i]);
    if (refused_[i]) text.Add(kRefused);
  }
  if (count_ > kListed) text.Add(kMore1).AddNumber(count_ - kListed).Add(kMore2);
}

// Trivial, so they start zeroed in static storage: there is no C runtime
// start-up to run constructors.
Report g_report;
Report g_kept;
Report g_atRestart;
static_assert(std::is_trivially_default_constructible<Report>::value, "no constructor may be needed");

void Failed(const wchar_t* kind, const wchar_t* path, const wchar_t* reason) {
  NoteFailedPath(path);
  g_report.Add(path, false);
  LogStep(kind, L"FAILED", path, reason);
}

// Unlike Failed, this does not remember the path for FailedBefore.
void Refused(const wchar_t* kind, const wchar_t* path, const wchar_t* reason) {
  g_report.Add(path, true);
  LogStep(kind, L"REFUSED", path, reason);
}

bool FailedBefore(const wchar_t* path) {
  for (int i = 0; i < g_failedPathCount; ++i)
    if (Same(g_failedPaths[i], path)) return true;
  return false;
}

void NoteRemoved(const wchar_t* path) {
  // Only 16 paths are remembered; for a later one RemovedBefore answers false.
  if (g_removedCount < 16) lstrcpynW(g_removed[g_removedCount++], path, kPathChars);
}

bool RemovedBefore(const wchar_t* path) {
  for (int i = 0; i < g_removedCount; ++i)
    if (Same(g_removed[i], path)) return true;
  return false;
}

}  // namespace setupkit::uninstaller
