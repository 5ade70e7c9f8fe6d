#include "uninstall/RemoveByRecord.h"

#include "rules/ProtectedFolders.h"
#include "sys/win32/HeldPath.h"
#include "sys/win32/SystemFolders.h"
#include "uninstall/Common.h"
#include "uninstall/Delete.h"
#include "uninstall/Links.h"
#include "uninstall/Log.h"
#include "uninstall/Registration.h"

namespace setupkit::uninstaller {

const wchar_t* g_leaveForCopy;

namespace {

// A record line as a terminated code page 936 string; false when it does not fit.
bool RecordText(const char* p, size_t n, char* out) {
  if (n >= static_cast<size_t>(kPathChars)) return false;
  for (size_t i = 0; i < n; ++i) out[i] = p[i];
  out[n] = 0;
  return true;
}

// What the whole record says, gathered before anything goes: what the
// installation made (F, and the L lines its trailer agrees with) and what it
// found (l, i), and the sections it added to a settings file that was there
// (S). A line an earlier installation wrote counts as much as a later one.
struct RecordFacts {
  static constexpr int kMax = 32;
  struct List {
    wchar_t paths[kMax][kPathChars];
    int count;
    void Add(const wchar_t* p) {
      if (count < kMax && !Has(p)) lstrcpynW(paths[count++], p, kPathChars);
    }
    bool Has(const wchar_t* p) const {
      for (int i = 0; i < count; ++i)
        if (Same(paths[i], p)) return true;
      return false;
    }
  };
  List madeLinks, madeFiles, foundSettings;
  // S lines: the settings file (an index into foundSettings) and the section.
  struct Section {
    int file;
    char name[64];
  } sections[kMax];
  int sectionCount;
};
RecordFacts g_facts;

// A record line's path, canonical; false when it is none.
bool CanonicalOf(const char* p, size_t n, wchar_t* out) {
  char cp936[kPathChars];
  wchar_t raw[kPathChars];
  return RecordText(p, n, cp936) && From936(cp936, raw) && setupkit::Canonical(raw, out);
}

void GatherFacts(void* context, RecordTag tag, const char* p, size_t n) {
  RecordFacts& facts = *static_cast<RecordFacts*>(context);
  wchar_t path[kPathChars];
  if (tag == RecordTag::kSettingsSection) {
    size_t pathLength, sectionLength;
    const char* section;
    if (!SplitSettingsSection(p, n, &pathLength, &section, &sectionLength) || !CanonicalOf(p, pathLength, path) ||
        sectionLength >= sizeof facts.sections[0].name || facts.sectionCount >= RecordFacts::kMax)
      return;
    facts.foundSettings.Add(path);
    int file = 0;
    while (file < facts.foundSettings.count && !Same(facts.foundSettings.paths[file], path)) ++file;
    if (file >= facts.foundSettings.count) return;
    RecordFacts::Section& s = facts.sections[facts.sectionCount++];
    s.file = file;
    for (size_t i = 0; i < sectionLength; ++i) s.name[i] = section[i];
    s.name[sectionLength] = 0;
    return;
  }
  if (!CanonicalOf(p, n, path)) return;
  switch (tag) {
    case RecordTag::kLink:
      if (IsOwnLink(path)) facts.madeLinks.Add(path);
      break;
    case RecordTag::kFile:
      facts.madeFiles.Add(path);
      break;
    case RecordTag::kSettingsExisted:
      facts.foundSettings.Add(path);
      break;
    default:
      break;
  }
}

// An L line counts only for a link the trailer makes the installation's:
// anyone can add lines to the record, and a desktop or Start menu link of
// another program must not go because a line names it.
void RemoveRecordedLinkChecked(const char* cp936) {
  wchar_t raw[kPathChars], link[kPathChars];
  if (!From936(cp936, raw)) raw[0] = 0;
  if (!setupkit::Canonical(raw, link)) {
    Refused(L"link", raw, L"not a valid path");
    return;
  }
  if (!IsOwnLink(link)) {
    Refused(L"link", link, L"not a link of this installation: its uninstaller does not name it, and it is not in its program group");
    return;
  }
  RemoveLink(cp936);
}

// A G line counts only for a program group the trailer makes the
// installation's (uninstall/Links.h, IsOwnGroup).
void RemoveRecordedGroup(const char* cp936) {
  wchar_t raw[kPathChars], group[kPathChars];
  if (!From936(cp936, raw)) raw[0] = 0;
  if (!setupkit::Canonical(raw, group) || !IsOwnGroup(group)) {
    Refused(L"group", raw, L"not the program group of this installation");
    return;
  }
  RemoveProgramGroup(cp936);
}

// A settings file that was there before the installation: it stays, without
// the sections the installation added. Read, written beside it and renamed
// over it through sys/win32/HeldPath, the folders from the installation
// directory down held meanwhile, so that a failure leaves the file as it
// was and nothing is read or written through a link.
void RemoveAddedSections(const wchar_t* dir, int file) {
  const wchar_t* path = g_facts.foundSettings.paths[file];
  const char* names[RecordFacts::kMax];
  size_t lengths[RecordFacts::kMax];
  int count = 0;
  for (int i = 0; i < g_facts.sectionCount; ++i)
    if (g_facts.sections[i].file == file) {
      names[count] = g_facts.sections[i].name;
      size_t n = 0;
      while (names[count][n]) ++n;
      lengths[count++] = n;
    }
  if (!Inside(path, dir)) {
    Refused(L"settings", path, L"not inside the installation directory");
    return;
  }
  setupkit::HeldPath held;
  HeldStatus s = held.HoldRoot(dir, /*asSpelled=*/false);
  if (s == HeldStatus::kOk) s = held.HoldParents(path, /*create=*/false);
  bool isFolder = false, isLink = false;
  if (s == HeldStatus::kOk) s = held.Look(&isFolder, &isLink);
  if (s == HeldStatus::kMissing) {
    LogStep(L"settings", L"note", path, L"not there");
    return;
  }
  if (s == HeldStatus::kRedirected || isFolder) {
    Refused(L"settings", path, L"not the settings file: a folder or a link");
    return;
  }
  if (s != HeldStatus::kOk) {
    Failed(L"settings", path, SystemReason(GetLastError()));
    return;
  }
  if (count == 0) {
    LogStep(L"settings", L"note", path, L"kept: it was there before the installation");
    return;
  }
  // Read through the checked handle.
  HANDLE in = held.OpenForReading(&s);
  if (s == HeldStatus::kRedirected) {
    Refused(L"settings", path, L"not the settings file: a folder or a link");
    return;
  }
  LARGE_INTEGER length = {};
  const bool sized = s == HeldStatus::kOk && GetFileSizeEx(in, &length) && length.QuadPart < (64 << 20);
  const DWORD size = sized ? static_cast<DWORD>(length.QuadPart) : 0;
  HANDLE heap = GetProcessHeap();
  uint8_t* data = sized ? static_cast<uint8_t*>(HeapAlloc(heap, 0, size + 1)) : nullptr;
  uint8_t* out = data ? static_cast<uint8_t*>(HeapAlloc(heap, 0, size + 1)) : nullptr;
  DWORD got = 0;
  bool ok = out && ReadFile(in, data, size, &got, nullptr) && got == size;
  DWORD error = ok ? ERROR_SUCCESS : sized && !out ? ERROR_NOT_ENOUGH_MEMORY : GetLastError();
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  const size_t kept = ok ? RemoveIniSections(data, size, names, lengths, count, out) : 0;
  if (ok && kept != size) {
    // Beside it in the same held folder, then renamed over it.
    wchar_t name[kPathChars];
    const wchar_t* leaf = path + lstrlenW(path);
    while (leaf > path && leaf[-1] != L'\\') --leaf;
    wsprintfW(name, L"%s.new", leaf);
    wchar_t temporary[kPathChars + 8];
    wsprintfW(temporary, L"%s.new", path);
    s = held.HoldParents(temporary, /*create=*/false);
    HANDLE h = s == HeldStatus::kOk ? held.OpenForWriting(HeldWrite::kReplace, &s) : INVALID_HANDLE_VALUE;
    DWORD written = 0;
    ok = h != INVALID_HANDLE_VALUE && WriteFile(h, out, static_cast<DWORD>(kept), &written, nullptr) &&
         written == kept && FlushFileBuffers(h);
    if (!ok) error = s == HeldStatus::kRedirected ? kRedirectedError : GetLastError();
    const bool made = h != INVALID_HANDLE_VALUE;
    if (made) CloseHandle(h);
    if (ok) {
      s = held.HoldParents(path, /*create=*/false);
      if (s == HeldStatus::kOk) s = held.ReplaceWith(name);
      ok = s == HeldStatus::kOk;
      if (!ok) error = s == HeldStatus::kRedirected ? kRedirectedError : GetLastError();
    }
    if (!ok && made && held.HoldParents(temporary, /*create=*/false) == HeldStatus::kOk) held.Delete(/*folder=*/false);
  }
  if (ok)
    LogStep(L"settings", L"ok", path, L"kept: it was there before the installation; the installation's sections removed");
  else if (error == kRedirectedError)
    Refused(L"settings", path, kRedirectedReason);
  else
    Failed(L"settings", path, SystemReason(error));
  if (out) HeapFree(heap, 0, out);
  if (data) HeapFree(heap, 0, data);
}

// The folders (D and G lines) wait until the files are gone.
struct RecordRun {
  const wchar_t* dir;  // the installation directory, canonical
  const char** folders;
  size_t* folderLengths;
  RecordTag* folderTags;
  int folderCount;
  int folderCapacity;
};

// A file the installation made: only inside the installation directory,
// never through a link, and only when it still is a file (or a link, which
// is removed itself).
void RemoveRecordedFile(const wchar_t* kind, const wchar_t* dir, const char* cp936) {
  wchar_t raw[kPathChars], path[kPathChars], parent[kPathChars];
  if (!From936(cp936, raw)) return;
  if (!setupkit::Canonical(raw, path) || !Inside(path, dir)) {
    Refused(kind, raw, L"not inside the installation directory");
    return;
  }
  if (g_leaveForCopy && Same(path, g_leaveForCopy)) return;  // the copy's report tells (uninstall/Runs.cpp)
  if (RemovedBefore(path)) return;  // the copy's own removal of the uninstaller said so
  ParentOf(path, parent);
  if (LeadsElsewhere(dir, parent)) {
    Refused(kind, path, L"its folder leads elsewhere through a link");
    return;
  }
  RemoveExpected({kind, path, false, L"kept: a folder now, not the file the installation made", false, false});
}

// A folder the installation made goes when it is empty; one that holds
// something is named with what it holds (ListKept).
void RemoveRecordedFolder(const wchar_t* dir, const char* cp936) {
  wchar_t raw[kPathChars], path[kPathChars];
  if (!From936(cp936, raw)) return;
  if (!setupkit::Canonical(raw, path)) {
    Refused(L"folder", raw, L"not a valid path");
    return;
  }
  const bool isDir = Same(path, dir);
  if (!isDir && !Inside(path, dir)) {
    // A parent of the installation directory may hold other things; any
    // other folder outside it is none of this installation's business.
    if (Inside(dir, path))
      LogStep(L"folder", L"note", path, L"kept: it holds the installation directory");
    else
      Refused(L"folder", path, L"not inside the installation directory");
    return;
  }
  if (LeadsElsewhere(dir, path)) {
    Refused(L"folder", path, L"it leads elsewhere through a link");
    return;
  }
  const Removal folder = {L"folder", path, true, L"kept: not the folder the installation made", false, false};
  DWORD attributes;
  if (!FoundAsExpected(folder, &attributes)) return;
  if (isDir && g_leaveForCopy) return;  // it holds the running uninstaller: the copy's report tells
  RemoveFound(folder, attributes);
}

// The settings file is named as such in the log.
bool IsSettingsFile(const wchar_t* dir, const char* cp936) {
  wchar_t raw[kPathChars], path[kPathChars], settings[kPathChars];
  if (!From936(cp936, raw) || !setupkit::Canonical(raw, path)) return false;
  wsprintfW(settings, L"%s\\Rur.ini", dir);
  return Same(path, settings);
}

void VisitRecord(void* context, RecordTag tag, const char* p, size_t n) {
  RecordRun& run = *static_cast<RecordRun*>(context);
  char cp936[kPathChars];
  if (!RecordText(p, n, cp936)) return;
  switch (tag) {
    case RecordTag::kFile:
      RemoveRecordedFile(IsSettingsFile(run.dir, cp936) ? L"settings" : L"file", run.dir, cp936);
      break;
    case RecordTag::kRegistration:
      NoteRecordedRegistration(cp936);
      break;
    case RecordTag::kCopy:
      RemoveRecordedFile(L"copy", run.dir, cp936);
      break;
    case RecordTag::kLink:
      RemoveRecordedLinkChecked(cp936);
      break;
    case RecordTag::kLinkExisted: {
      wchar_t raw[kPathChars], link[kPathChars];
      // Made by the installation whose L line names it: that line removes it.
      if (From936(cp936, raw) && setupkit::Canonical(raw, link) && !g_facts.madeLinks.Has(link))
        LogStep(L"link", L"note", link, L"kept: it was there before the installation");
      break;
    }
    case RecordTag::kProgramGroupFolder:
    case RecordTag::kSettingsExisted:
    case RecordTag::kSettingsSection:
      break;  // gathered beforehand
    case RecordTag::kFolder:
    case RecordTag::kProgramGroup: {
      if (run.folderCount >= run.folderCapacity) break;  // kept: the list names it
      run.folders[run.folderCount] = p;
      run.folderLengths[run.folderCount] = n;
      run.folderTags[run.folderCount] = tag;
      ++run.folderCount;
      break;
    }
    default: {
      // What was there before stays.
      wchar_t raw[kPathChars];
      if (HasLog() && From936(cp936, raw))
        LogStep(tag == RecordTag::kFolderExisted ? L"folder" : tag == RecordTag::kCopyExisted ? L"copy" : L"file",
                L"note", raw, L"kept: it was there before the installation");
      break;
    }
  }
}

// What the silent first run leaves for its copy: its own file and the record.
bool LeftForCopy(const wchar_t* path) {
  if (!g_leaveForCopy) return false;
  if (Same(path, g_leaveForCopy)) return true;
  wchar_t record[kPathChars];
  wchar_t dir[kPathChars];
  ParentOf(g_leaveForCopy, dir);
  RecordPathIn(dir, record);
  return Same(path, record);
}

void NoteKept(const wchar_t* path) {
  g_kept.Add(path, false);
  LogStep(L"kept", L"note", path, L"not made by the installation");
}

// Names what is left in the folder g_long[0, length): files and links, and
// folders that hold nothing else. Links are named, never entered.
void ListKept(int length, int depth) {
  if (depth > kMaxDepth || length + 3 >= kLongChars) return;
  bool any = false;
  ForEachChild(length, [&](int childLength, DWORD a) {
    if (childLength < 0) return;
    any = true;
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ListKept(childLength, depth + 1);
    } else if (!LeftForCopy(g_long + 4) && !FailedBefore(g_long + 4)) {
      NoteKept(g_long);
    }
  });
  if (!any && depth > 0 && !FailedBefore(g_long + 4)) NoteKept(g_long);
}

// The record itself, last of what it lists but the folders (it was read
// above, so only a run without a record finds none).
void RemoveRecordFile(const wchar_t* dir) {
  wchar_t path[kPathChars];
  RecordPathIn(dir, path);
  const DWORD a = GetFileAttributesW(path);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return;
  if (g_leaveForCopy) return;  // the copy's report tells
  RemoveFound({L"record", path, false, nullptr, false, false}, a);
}

// Deepest first: a folder's path is longer than its parent's.
void SortDeepestFirst(RecordRun& run) {
  for (int i = 1; i < run.folderCount; ++i) {
    for (int j = i; j > 0 && run.folderLengths[j] > run.folderLengths[j - 1]; --j) {
      const char* p = run.folders[j];
      run.folders[j] = run.folders[j - 1];
      run.folders[j - 1] = p;
      const size_t n = run.folderLengths[j];
      run.folderLengths[j] = run.folderLengths[j - 1];
      run.folderLengths[j - 1] = n;
      const RecordTag t = run.folderTags[j];
      run.folderTags[j] = run.folderTags[j - 1];
      run.folderTags[j - 1] = t;
    }
  }
}

void RemoveRecordedFolders(RecordRun& run) {
  SortDeepestFirst(run);
  for (int i = 0; i < run.folderCount; ++i) {
    char cp936[kPathChars];
    if (!RecordText(run.folders[i], run.folderLengths[i], cp936)) continue;
    if (run.folderTags[i] == RecordTag::kProgramGroup) {
      RemoveRecordedGroup(cp936);
    } else {
      // The installation directory among them only when the installation
      // made it: a folder that was there before stays, even empty.
      RemoveRecordedFolder(run.dir, cp936);
    }
  }
}

}  // namespace

void ReadOwnership(const TrailerFields& trailer, const uint8_t* record, DWORD size) {
  ReadOwnLinks(trailer);
  if (!record) return;
  setupkit::ParseInstallRecord(
      record, size,
      [](void*, RecordTag tag, const char* p, size_t n) {
        wchar_t path[kPathChars];
        if (tag == RecordTag::kProgramGroup && CanonicalOf(p, n, path)) NoteRecordedGroup(path);
      },
      nullptr);
}

bool RecordMadeFolder(const uint8_t* record, DWORD size, const wchar_t* dir) {
  struct Search {
    const wchar_t* dir;
    bool found;
  } search = {dir, false};
  if (record)
    setupkit::ParseInstallRecord(
        record, size,
        [](void* context, RecordTag tag, const char* p, size_t n) {
          Search& s = *static_cast<Search*>(context);
          wchar_t path[kPathChars];
          if (tag == RecordTag::kFolder && !s.found && CanonicalOf(p, n, path)) s.found = Same(path, s.dir);
        },
        &search);
  return search.found;
}

uint8_t* ReadRecord(const wchar_t* dir, DWORD* size) {
  wchar_t path[kPathChars];
  RecordPathIn(dir, path);
  return ReadWholeFile(path, *size);
}

void RemoveRecorded(const wchar_t* dir, const uint8_t* record, DWORD size, const TrailerFields& trailer,
                    RecordStatus* status) {
  RecordRun run = {};
  run.dir = dir;
  run.folderCapacity = 8192;
  HANDLE heap = GetProcessHeap();
  run.folders = static_cast<const char**>(HeapAlloc(heap, 0, run.folderCapacity * sizeof(char*)));
  run.folderLengths = static_cast<size_t*>(HeapAlloc(heap, 0, run.folderCapacity * sizeof(size_t)));
  run.folderTags = static_cast<RecordTag*>(HeapAlloc(heap, 0, run.folderCapacity * sizeof(RecordTag)));
  if (!run.folders || !run.folderLengths || !run.folderTags) run.folderCapacity = 0;
  ReadOwnership(trailer, record, size);
  g_facts.madeLinks.count = g_facts.madeFiles.count = g_facts.foundSettings.count = 0;
  g_facts.sectionCount = 0;
  if (record) setupkit::ParseInstallRecord(record, size, GatherFacts, &g_facts);
  *status = record ? setupkit::ParseInstallRecord(record, size, VisitRecord, &run) : RecordStatus::kEmpty;
  // A settings file the installation made went whole with its F line.
  for (int i = 0; i < g_facts.foundSettings.count; ++i)
    if (!g_facts.madeFiles.Has(g_facts.foundSettings.paths[i])) RemoveAddedSections(dir, i);

  RemoveRecordFile(dir);
  RemoveRecordedFolders(run);
  if (GetFileAttributesW(dir) != INVALID_FILE_ATTRIBUTES) ListKept(ToLong(dir), 0);
  if (run.folders) HeapFree(heap, 0, run.folders);
  if (run.folderLengths) HeapFree(heap, 0, run.folderLengths);
  if (run.folderTags) HeapFree(heap, 0, run.folderTags);
}

}  // namespace setupkit::uninstaller
