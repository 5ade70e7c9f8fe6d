// The uninstaller "卸载.exe". An installation writes it into the installation
// directory followed by a trailer (rules/Trailer.h) naming the product,
// the links on the desktop and in the Start menu, and the program group;
// the install record beside it (rules/RecordFormat.h) lists what the
// installation made. Where to look:
//
//   Arguments       the command line (pure, tested natively)
//   Runs            the first run and its copy, and the exit codes
//   HandOver        the copy in the temporary folder
//   RemoveByRecord  what the install record lists, and what stays
//   Links           desktop and Start-menu links, the program group
//   Registration    the entry among the installed programs
//   Delete          files, links themselves, folder trees
//   Log, Messages   the log (/LOG=) and what the user reads
//
// The program has no C runtime: its own entry point below, no global
// constructors, and nothing from the C library.
#include <windows.h>

#include "uninstall/Arguments.h"
#include "uninstall/Common.h"
#include "uninstall/HandOver.h"
#include "uninstall/Log.h"
#include "uninstall/Messages.h"
#include "uninstall/Runs.h"

namespace setupkit::uninstaller {
namespace {

int Run() {
  // First of all: a copy runs from the temporary folder.
  RestrictDllSearch();
  static wchar_t self[kPathChars];
  const DWORD n = GetModuleFileNameW(nullptr, self, kPathChars);
  if (n == 0 || n >= static_cast<DWORD>(kPathChars)) {
    Text text;
    text.Add(kCannotRead).Add(kNothingDeleted);
    ShowError(text);
    return 1;
  }
  DeleteLeftoverCopies(self);
  const wchar_t* line = GetCommandLineW();
  const int units = lstrlenW(line) + 1;
  auto* storage = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), 0, units * sizeof(char16_t)));
  const UninstallArgs args = ParseUninstallCommandLine(U(line), U(self), storage, storage ? units : 0);
  g_silent = args.silent;
  if (args.finish) {
    const int result = RunCopy(self, args);
    CloseLog(result);  // the first run's log, when it handed it on
    return result;
  }

  // /S: remove without a question; /LOG=FILE: what happened, UTF-8.
  const bool logged = !args.log || OpenLog(W(args.log));
  int result;
  if (!args.ok || !logged) {
    if (!g_silent) {
      Text text;
      text.Add(kBadCall).Add(kNothingDeleted);
      ShowError(text);
    }
    LogLine(L"arguments\tREFUSED\tunknown or repeated argument, or the log could not be created");
    result = 4;
  } else {
    result = RunFirst(self);
  }
  CloseLog(result);
  return result;
}

}  // namespace
}  // namespace setupkit::uninstaller

// The entry point itself: the program needs none of the C runtime's start-up
// (no arguments in C form, no global constructors), so it is left out.
extern "C" __attribute__((force_align_arg_pointer)) void WinMainCRTStartup() {
  ExitProcess(static_cast<UINT>(setupkit::uninstaller::Run()));
}
