// The whole-package check that runs before an installation writes anything:
// every name the package gives the engine is held to the rules that keep it
// inside its folder. The extractor uses the same check, so a package is
// refused by both for the same first reason.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/Engine.h"
#include "engine/InstallRun.h"
#include "engine/Paths.h"
#include "rules/NameRules.h"
#include "rules/RecordFormat.h"

namespace setupkit {

namespace {

// Returns true with or without a problem to fill, so a check can end in "return Found(...)".
// snprintf cuts a subject too long for its buffer, and a format with a single %s ignores b.
bool Found(NameProblem* problem, const char* reason, const char* fmt, const char* a, const char* b = nullptr) {
  if (problem) {
    std::snprintf(problem->subject, sizeof problem->subject, fmt, a, b);
    problem->reason = reason;
  }
  return true;
}

}  // namespace

// Stops at the first bad name, in the order groups with their files, shortcuts, copy rules,
// removals; reordering the loops changes which reason is reported. When the result is false,
// problem is left untouched.
bool FindNameProblem(const SetupPackage& pkg, LeadByteTest isLead, NameProblem* problem) {
  const PathRules rules = PathRules::kPortableName;
  const int32_t groups = Bounded(pkg.groupCount, kMaxGroups);
  for (int32_t g = 0; g < groups; ++g) {
    const FileGroup& group = pkg.groups[g];
    if (const char* why = CheckRelativePath(group.dirName, rules, isLead))
      return Found(problem, why, "directory '%s'", group.dirName);
    const int32_t files = Bounded(group.fileCount, kMaxFilesPerGroup);
    for (int32_t f = 0; f < files; ++f) {
      const char* name = group.files[f].name;
      // An empty directory name passes CheckRelativePath and means the installation directory, but
      // a file needs a name of its own, so an empty one is refused here.
      const char* why = name[0] ? CheckSingleName(name, isLead) : "empty file name";
      // A group folder "." or ".\" is the installation directory itself.
      if (!why && IsFolderItself936(group.dirName, std::strlen(group.dirName)))
        why = ReservedRootName936(name, std::strlen(name));
      if (why) {
        if (group.dirName[0]) return Found(problem, why, "file '%s\\%s'", group.dirName, name);
        return Found(problem, why, "file '%s'", name);
      }
    }
  }
  const ShortcutTable& sc = pkg.shortcuts;
  if (const char* why = CheckRelativePath(sc.groupName, rules, isLead))
    return Found(problem, why, "program group '%s'", sc.groupName);
  // A link name must be a single component, unlike the program group above, which may be empty or
  // nested.
  for (int32_t i = 0; i < Bounded(sc.count, kMaxShortcuts); ++i) {
    const char* name = sc.entries[i].linkName;
    if (const char* why = CheckSingleName(name, isLead)) return Found(problem, why, "shortcut '%s'", name);
    if (!IsLinkFileName(name, std::strlen(name)))
      return Found(problem, "a link's name must end in '.lnk'", "shortcut '%s'", name);
  }
  for (int32_t i = 0; i < Bounded(pkg.copyRuleCount, kMaxCopyRules); ++i) {
    const CopyRule& rule = pkg.copyRules[i];
    if (const char* why = CheckRelativePath(rule.from, rules, isLead))
      return Found(problem, why, "copy source '%s'", rule.from);
    // Only the destination is held against the reserved names: reading a source changes nothing,
    // while a copy onto one would replace a file the installation keeps for itself.
    const char* why = CheckRelativePath(rule.to, rules, isLead);
    if (!why) why = ReservedRootPath936(rule.to, std::strlen(rule.to));
    if (why) return Found(problem, why, "copy destination '%s'", rule.to);
  }
  for (int32_t i = 0; i < Bounded(pkg.removeCount, kMaxRemovePaths); ++i)
    if (const char* why = CheckRemovalEntry(pkg.removePaths[i], isLead))
      return Found(problem, why, "removal '%s'", pkg.removePaths[i]);
  return false;
}

// The result is a length in bytes relative to the installation directory, without the separator
// that joins the two or the terminating null.
size_t LongestInstalledPath(const SetupPackage& pkg) {
  size_t longest = std::max({std::strlen(pkg.uninstallerName), std::strlen(kInstallRecordName), sizeof "Rur.ini" - 1});
  const int32_t groups = Bounded(pkg.groupCount, kMaxGroups);
  for (int32_t g = 0; g < groups; ++g) {
    const FileGroup& group = pkg.groups[g];
    const size_t dir = std::strlen(group.dirName);
    // Counted by itself for a group without files, where the loop below adds nothing.
    longest = std::max(longest, dir);
    const int32_t files = Bounded(group.fileCount, kMaxFilesPerGroup);
    // File "map.bin" in "data" counts 4 + 1 + 7 = 12; with an empty directory name no separator is
    // added and it counts 7.
    for (int32_t f = 0; f < files; ++f)
      longest = std::max(longest, (dir ? dir + 1 : 0) + std::strlen(group.files[f].name));
  }
  for (int32_t i = 0; i < Bounded(pkg.copyRuleCount, kMaxCopyRules); ++i)
    if (!pkg.copyRules[i].variant[0]) longest = std::max(longest, std::strlen(pkg.copyRules[i].to));
  for (int32_t i = 0; i < Bounded(pkg.removeCount, kMaxRemovePaths); ++i)
    longest = std::max(longest, std::strlen(pkg.removePaths[i]));
  return longest;
}

}  // namespace setupkit
