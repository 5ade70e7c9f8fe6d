/*
 * Decides which shortcuts and program groups may be removed and passes the accepted ones to the
 * removal steps of uninstall/Delete.h. ReadOwnLinks fills g_own from the trailer and clears the
 * earlier groups, so NoteRecordedGroup has to come after it, and both before RemoveLink, which
 * picks the group to check against from g_own. Paths to remove arrive in code page 936, are made
 * canonical, and are refused with a report entry when a check fails.
 */
#include "uninstall/Links.h"

#include "sys/win32/SystemFolders.h"
#include "uninstall/Common.h"
#include "uninstall/Delete.h"
#include "uninstall/Log.h"

namespace setupkit::uninstaller {

namespace {

const wchar_t* Programs(const KnownFolders& known) { return W(known.programs); }

// raw: the group as named; group: its canonical form, when canonical.
void RemoveGroup(const wchar_t* raw, const wchar_t* group, bool canonical) {
  if (!*raw) return;
  const KnownFolders& known = setupkit::SystemFolders();
  // An empty group name puts the links straight into the Programs folder,
  // which itself stays.
  if (canonical && known.programs && Same(group, Programs(known))) return;
  // The order matters: group is looked at only when canonical, and LeadsElsewhere runs only on a
  // path already accepted as a program group. The refusal names raw, as group may hold no usable
  // path.
  if (!canonical || setupkit::CheckProgramGroup(U(group), known) != PathVerdict::kOk ||
      LeadsElsewhere(Programs(known), group)) {
    Refused(L"group", raw, L"not a folder below the Start menu's Programs folder");
    return;
  }
  // Only an empty group goes: whatever else it holds is not ours.
  RemoveFound({L"group", group, true, nullptr, false, true}, FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void RemoveLink(const char* cp936) {
  if (!*cp936) return;  // a skipped shortcut
  const KnownFolders& known = setupkit::SystemFolders();
  wchar_t raw[kPathChars], link[kPathChars], folder[kPathChars];
  if (!From936(cp936, raw)) raw[0] = 0;
  if (setupkit::Canonical(raw, link))
    ParentOf(link, folder);
  else
    link[0] = folder[0] = 0;
  // Its folder: the desktop (CheckLink knows it), the trailer's group, or
  // an earlier group.
  const wchar_t* group = g_own.group[0] ? g_own.group : nullptr;
  // The link's own folder decides: with trailer group Programs\New and earlier group Programs\Old,
  // the link Programs\Old\App.lnk is checked against Programs\Old. Against Programs\New it would
  // be refused.
  for (int i = 0; i < g_own.earlierCount; ++i)
    if (Same(folder, g_own.earlier[i])) group = g_own.earlier[i];
  if (!link[0] || setupkit::CheckLink(U(link), U(group), known) != PathVerdict::kOk) {
    Refused(L"link", raw, L"not a .lnk file on the desktop or in the program group");
    return;
  }
  if (known.programs && LeadsElsewhere(Programs(known), folder)) {
    Refused(L"link", link, L"its folder leads elsewhere through a link");
    return;
  }
  RemoveExpected({L"link", link, false, L"a folder, not a link the installation made", true, true});
}

// Canonical fills group while the arguments for RemoveGroup are evaluated; what is passed is the
// buffer's address, so the call sees the finished path.
void RemoveProgramGroup(const char* cp936) {
  wchar_t raw[kPathChars], group[kPathChars];
  if (!From936(cp936, raw)) raw[0] = 0;
  RemoveGroup(raw, group, setupkit::Canonical(raw, group));
}

void RemoveTrailerLinks(const TrailerFields& trailer) {
  wchar_t raw[kPathChars], group[kPathChars];
  if (!From936(trailer.programGroup, raw)) raw[0] = 0;
  const bool canonical = setupkit::Canonical(raw, group);
  // Links first: the group is removed only when empty, so its own links have to be gone by then.
  for (int32_t i = 0; i < trailer.linkCount; ++i) RemoveLink(trailer.links[i]);
  RemoveGroup(raw, group, canonical);
}

OwnLinks g_own;

namespace {

// A trailer string as a canonical path; empty when it is none.
void CanonicalField(const char* cp936, wchar_t* out) {
  wchar_t raw[kPathChars], canonical[kPathChars];
  out[0] = 0;
  // A path of kChars or more characters leaves out empty instead of cut short, as a truncated path
  // could name another entry.
  if (*cp936 && From936(cp936, raw) && setupkit::Canonical(raw, canonical) && lstrlenW(canonical) < OwnLinks::kChars)
    lstrcpynW(out, canonical, OwnLinks::kChars);
}

// folder is p or holds it.
bool Holds(const wchar_t* folder, const wchar_t* p) { return Same(folder, p) || Inside(p, folder); }

}  // namespace

void ReadOwnLinks(const TrailerFields& trailer) {
  OwnLinks& own = g_own;
  CanonicalField(trailer.programGroup, own.group);
  const KnownFolders& known = setupkit::SystemFolders();
  own.groupIsPrograms = own.group[0] && known.programs && Same(own.group, Programs(known));
  own.count = own.earlierCount = 0;
  for (int32_t i = 0; i < trailer.linkCount && i < kTrailerMaxLinks; ++i) {
    // An unusable field leaves its slot empty and count unchanged, so the next link reuses it:
    // good, bad, good ends as links[0] and links[1] with count 2.
    CanonicalField(trailer.links[i], own.links[own.count]);
    if (own.links[own.count][0]) ++own.count;
  }
}

void NoteRecordedGroup(const wchar_t* folder) {
  OwnLinks& own = g_own;
  const KnownFolders& known = setupkit::SystemFolders();
  if (!known.programs || !Inside(folder, Programs(known)) || own.earlierCount >= kTrailerMaxLinks ||
      lstrlenW(folder) >= OwnLinks::kChars)
    return;
  for (int i = 0; i < own.earlierCount; ++i)
    if (Same(own.earlier[i], folder)) return;
  for (int i = 0; i < own.count; ++i) {
    wchar_t linkFolder[kPathChars];
    ParentOf(own.links[i], linkFolder);
    if (Same(linkFolder, folder)) {
      lstrcpynW(own.earlier[own.earlierCount++], folder, OwnLinks::kChars);
      return;
    }
  }
}

bool IsOwnLink(const wchar_t* link) {
  for (int i = 0; i < g_own.count; ++i)
    if (Same(g_own.links[i], link)) return true;
  wchar_t folder[kPathChars];
  ParentOf(link, folder);
  return g_own.group[0] && !g_own.groupIsPrograms && Same(folder, g_own.group);
}

bool IsOwnGroup(const wchar_t* folder) {
  const KnownFolders& known = setupkit::SystemFolders();
  if (!known.programs || !Inside(folder, Programs(known))) return false;
  // Holds also accepts parents: with group Programs\Maker\App, Programs\Maker counts too, while
  // Programs itself was turned away by the Inside test above.
  if (g_own.group[0] && !g_own.groupIsPrograms && Holds(folder, g_own.group)) return true;
  for (int i = 0; i < g_own.earlierCount; ++i)
    if (Holds(folder, g_own.earlier[i])) return true;
  return false;
}

}  // namespace setupkit::uninstaller
