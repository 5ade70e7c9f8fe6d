#include "uninstall/Runs.h"

#include "rules/Trailer.h"
#include "sys/win32/HeldPath.h"
#include "sys/win32/SystemFolders.h"
#include "uninstall/Common.h"
#include "uninstall/Delete.h"
#include "uninstall/HandOver.h"
#include "uninstall/Links.h"
#include "uninstall/Log.h"
#include "uninstall/Registration.h"
#include "uninstall/RemoveByRecord.h"

namespace setupkit::uninstaller {

namespace {

// Reads and checks the trailer of the file at path; the file stays in memory.
bool LoadTrailer(const wchar_t* path, TrailerFields& trailer, uint8_t** data, DWORD* size) {
  *data = ReadWholeFile(path, *size);
  if (!*data) {
    LogStep(L"uninstaller", L"FAILED", path, SystemReason(GetLastError()));
    Text text;
    text.Add(kCannotRead).Add(path).Add(kNothingDeleted);
    ShowError(text);
    return false;
  }
  if (setupkit::ReadUninstallTrailer(*data, *size, trailer) != TrailerStatus::kOk) {
    LogStep(L"uninstaller", L"REFUSED", path, L"its uninstall information is missing or damaged: nothing removed");
    Text text;
    text.Add(kDamaged).Add(kNothingDeleted);
    ShowError(text);
    return false;
  }
  return true;
}

// The folder of the uninstaller at exe, canonical, when it may be removed.
bool CheckedInstallDir(const wchar_t* exe, wchar_t* dir) {
  wchar_t parent[kPathChars];
  ParentOf(exe, parent);
  if (setupkit::Canonical(parent, dir) && setupkit::FolderVerdict(dir) == PathVerdict::kOk) return true;
  LogStep(L"folder", L"REFUSED", parent, L"a drive root, a system folder or a user folder: nothing removed");
  Text text;
  text.Add(kUnsafeDir).Add(parent).Add(kNothingDeleted);
  ShowError(text);
  return false;
}

// The user's yes. Without a record (an installation by an older setup
// program) only the whole folder can go, and the question says so.
bool Confirmed(const TrailerFields& trailer, const wchar_t* dir, bool whole) {
  Text title, text;
  title.Add(kTitleConfirmPrefix).Add(trailer.productName);
  text.Add(whole ? kConfirmWhole1 : kConfirm1).Add(trailer.productName).Add(L" ").Add(trailer.version);
  if (whole)
    text.Add(kConfirmWhole2).Add(dir);
  else
    text.Add(kConfirmRecord2).Add(dir).Add(kConfirmRecord3);
  return Show(title, text, MB_YESNO | (whole ? MB_ICONWARNING : MB_ICONQUESTION)) == IDYES;
}

// The silent first run: everything but its own file goes now, so that the
// exit code tells how it went; the copy removes the file and the folders.
void RemoveAllButSelf(const wchar_t* self, const wchar_t* dir, const uint8_t* record, DWORD recordSize,
                      const TrailerFields& trailer) {
  wchar_t exe[kPathChars];
  if (setupkit::Canonical(self, exe)) g_leaveForCopy = exe;
  // The record first: it names the links and the group too, so that the
  // trailer's own list below only finds what a damaged record missed.
  RecordStatus status = RecordStatus::kOk;
  RemoveRecorded(dir, record, recordSize, trailer, &status);
  if (status != RecordStatus::kOk) {
    wchar_t path[kPathChars];
    RecordPathIn(dir, path);
    Failed(L"record", path, L"partly damaged: what could not be read stays");
  }
  RemoveTrailerLinks(trailer);
  RemoveRegistration(dir, trailer.productName);
  g_leaveForCopy = nullptr;
}

// What the silent first run says of the entries left to its copy, from the
// copy's report: each goes, stays for a reason that is no failure, or has
// failed (and the exit code says so).
void LogLeftToCopy(const wchar_t* self, const wchar_t* dir, const CopyReport* report) {
  wchar_t exe[kPathChars], record[kPathChars];
  if (!setupkit::Canonical(self, exe)) lstrcpynW(exe, self, kPathChars);
  RecordPathIn(dir, record);
  if (!report) {
    Failed(L"uninstaller", exe,
           L"its copy in the temporary folder did not report back: this file, the record and the folder may stay");
    return;
  }
  auto told = [](const wchar_t* kind, const wchar_t* path, DWORD error, const wchar_t* goes) {
    if (error == ERROR_SUCCESS)
      LogStep(kind, L"note", path, goes);
    else if (error == kRedirectedError)
      Refused(kind, path, kRedirectedReason);
    else
      Failed(kind, path, SystemReason(error));
  };
  told(L"uninstaller", exe, report->uninstaller,
       L"removed by its copy in the temporary folder once this program has ended");
  if (report->record != ERROR_FILE_NOT_FOUND)
    told(L"record", record, report->record, L"removed by the uninstaller's copy once this program has ended");
  if (report->folder == kFolderKept)
    LogStep(L"folder", L"note", dir, L"kept: not empty");
  else if (report->folder != kFolderNotMine)
    told(L"folder", dir, report->folder, L"removed by the uninstaller's copy once this program has ended");
}

int HandOver(const wchar_t* self, const wchar_t* dir, HandOverMode mode) {
  LeaveCurrentFolder();
  CopyTalk talk;
  const HandOverResult started = StartCopy(self, mode, LogHandle(), g_silent ? &talk : nullptr);
  if (started == HandOverResult::kStarted) {
    if (g_silent) {
      // The copy waits for this process to end; what it will remove it has
      // looked at already, so the exit code can say how it goes.
      CopyReport report;
      const bool told = AwaitCopyReport(talk, &report);
      LogLeftToCopy(self, dir, told ? &report : nullptr);
      return g_report.count() == 0 ? 0 : 2;
    }
    LogStep(L"uninstall", L"note", dir,
            L"the removal goes on in a copy in the temporary folder once this program has ended: its closing "
            L"message tells the outcome, and so do its lines after these in this log");
    return 0;
  }
  Text error;
  error.Add(kCannotStart);
  ShowError(error);
  Failed(L"uninstaller", self,
         started == HandOverResult::kNotStarted ? L"its copy in the temporary folder could not be started"
                                                : L"it could not be copied into the temporary folder");
  return g_silent ? 2 : 1;
}

// The last component of a path.
const wchar_t* NameOf(const wchar_t* path) {
  const wchar_t* name = path + lstrlenW(path);
  while (name > path && name[-1] != L'\\') --name;
  return name;
}

// Whether the folder dir holds nothing but the uninstaller exe and the
// record: then it goes once they have.
bool HoldsOnlyThoseTwo(const wchar_t* dir, const wchar_t* exe, const wchar_t* record) {
  bool others = false;
  ForEachChild(ToLong(dir), [&](int childLength, DWORD) {
    const wchar_t* name = childLength < 0 ? nullptr : NameOf(g_long);
    if (!name || (lstrcmpiW(name, NameOf(exe)) != 0 && lstrcmpiW(name, NameOf(record)) != 0)) others = true;
  });
  return !others;
}

// The silent copy, before the first run ends: what of its three entries
// will go, looked at with the same holds and checks as their removal.
CopyReport Examine(const wchar_t* exe, const wchar_t* dir, bool folderMine) {
  CopyReport r = {kCopyReportMagic, CanRemoveHeld(exe, false), 0, 0};
  wchar_t record[kPathChars];
  RecordPathIn(dir, record);
  r.record = CanRemoveHeld(record, false);
  if (!folderMine)
    r.folder = kFolderNotMine;
  else if (!HoldsOnlyThoseTwo(dir, exe, record) || r.uninstaller != ERROR_SUCCESS ||
           (r.record != ERROR_SUCCESS && r.record != ERROR_FILE_NOT_FOUND))
    r.folder = kFolderKept;
  else
    r.folder = CanRemoveHeld(dir, true);
  return r;
}

// The silent copy removes what the first run left to it: its file, the
// record and the folder (when the installation made it). The first run has
// logged the report; what then does not go although the report said it
// would is added to its log (after its totals), and nothing else. An entry
// the report said would stay is still tried, quietly.
int FinishSilently(const wchar_t* exe, const wchar_t* dir, const UninstallArgs& args) {
  DWORD recordSize = 0;
  uint8_t* record = ReadRecord(dir, &recordSize);
  const bool folderMine = RecordMadeFolder(record, recordSize, dir);
  FreeWholeFile(record);
  wchar_t recordPath[kPathChars];
  RecordPathIn(dir, recordPath);
  const CopyReport report = Examine(exe, dir, folderMine);
  SendCopyReport(args.reportHandle, report);

  WaitForFirstRun(args.firstRun);
  struct Entry {
    const wchar_t* kind;
    const wchar_t* path;
    bool folder;
    DWORD told;
  } entries[] = {{L"uninstaller", exe, false, report.uninstaller},
                 {L"record", recordPath, false, report.record},
                 {L"folder", dir, true, report.folder}};
  for (const Entry& e : entries) {
    if (e.folder && !folderMine) continue;
    const bool removed = e.path == exe ? DeleteOriginal(exe) : RemoveHeld(e.path, e.folder) || Gone();
    if (removed || e.told != ERROR_SUCCESS) continue;
    const DWORD error = GetLastError();
    if (error == kRedirectedError)
      Refused(e.kind, e.path, kRedirectedReason);
    else
      Failed(e.kind, e.path, SystemReason(error));
  }
  return g_report.count() == 0 ? 0 : 2;
}

// The record decides; the whole folder goes only when the user agreed to
// that because there was no record, and there still is none.
RecordStatus RemoveInstallation(const wchar_t* dir, bool whole, const TrailerFields& trailer) {
  DWORD recordSize = 0;
  uint8_t* record = ReadRecord(dir, &recordSize);
  RecordStatus status = RecordStatus::kOk;
  if (whole && !record)
    DeleteTree(ToLong(dir), 0);
  else
    RemoveRecorded(dir, record, recordSize, trailer, &status);
  FreeWholeFile(record);
  return status;
}

// The closing message: removed, or what could not be removed; what stays
// because the installation did not make it; a damaged record.
void ShowOutcome(const TrailerFields& trailer, RecordStatus status) {
  Text title, text;
  text.Add(trailer.productName).Add(L" ").Add(trailer.version);
  if (g_report.count() == 0) {
    title.Add(kTitleDone);
    text.Add(kDone);
  } else {
    title.Add(kTitlePartial);
    text.Add(kPartial);
    g_report.List(text);
  }
  if (g_kept.count() > 0) {
    text.Add(kKept);
    g_kept.List(text);
  }
  if (g_atRestart.count() > 0) {
    text.Add(kAtRestart);
    g_atRestart.List(text);
  }
  if (status != RecordStatus::kOk) text.Add(kRecordDamaged);
  Show(title, text, MB_OK | (g_report.count() == 0 ? MB_ICONINFORMATION : MB_ICONWARNING));
}

}  // namespace

int RunFirst(const wchar_t* self) {
  static TrailerFields trailer;
  uint8_t* data;
  DWORD size;
  wchar_t dir[kPathChars];
  if (!LoadTrailer(self, trailer, &data, &size) || !CheckedInstallDir(self, dir)) return g_silent ? 3 : 1;
  g_heldRoot = dir;

  DWORD recordSize = 0;
  uint8_t* record = ReadRecord(dir, &recordSize);
  const bool whole = record == nullptr;
  if (g_silent) {
    // Nothing is asked. Without a record nothing is removed: the user's own
    // files could not be told from the installation's.
    if (whole) {
      wchar_t path[kPathChars];
      RecordPathIn(dir, path);
      LogStep(L"record", L"REFUSED", path, L"no install record: nothing removed");
      return 3;
    }
    RemoveAllButSelf(self, dir, record, recordSize, trailer);
  }
  FreeWholeFile(record);
  if (!g_silent && !Confirmed(trailer, dir, whole)) return 0;
  return HandOver(self, dir, g_silent ? HandOverMode::kSilent : whole ? HandOverMode::kWhole : HandOverMode::kConfirmed);
}

int RunCopy(const wchar_t* self, const UninstallArgs& args) {
  // The first run's log goes on here: silently only with what goes wrong.
  if (args.logHandle) ContinueLog(args.logHandle, args.silent);
  static TrailerFields trailer;
  uint8_t* mine;
  DWORD mySize;
  if (!LoadTrailer(self, trailer, &mine, &mySize)) return 1;
  wchar_t exe[kPathChars], dir[kPathChars];
  if (!IsSameProgram(mine, mySize, W(args.original)) || !setupkit::Canonical(W(args.original), exe)) {
    Text text;
    text.Add(kBadCall).Add(kNothingDeleted);
    ShowError(text);
    return 1;
  }
  if (!CheckedInstallDir(exe, dir)) return 1;
  g_heldRoot = dir;
  int result;
  if (args.silent) {
    result = FinishSilently(exe, dir, args);
  } else {
    // The first run's file can go once it has ended.
    WaitForFirstRun(args.firstRun);
    // The record's earlier groups count for the trailer's links too.
    DWORD recordSize = 0;
    uint8_t* record = ReadRecord(dir, &recordSize);
    ReadOwnership(trailer, record, recordSize);
    FreeWholeFile(record);
    RemoveTrailerLinks(trailer);
    // What stays, the record's line for it below names.
    if (DeleteOriginal(exe)) {
      LogStep(L"uninstaller", L"ok", exe);
      NoteRemoved(exe);
    }
    const RecordStatus status = RemoveInstallation(dir, args.whole, trailer);
    RemoveRegistration(dir, trailer.productName);
    ShowOutcome(trailer, status);
    result = g_report.count() == 0 ? 0 : 2;
  }
  MoveFileExW(self, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return result;
}

}  // namespace setupkit::uninstaller
