// Feeds arbitrary bytes to the package loader as the package of a setup
// executable.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/FuzzStreams.h"
#include "package/Format.h"

using namespace setupkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The record is large; one for the whole run. ReadPackage replaces what it
  // reads, which is all the checks below look at.
  static SetupPackage* package = new SetupPackage;
  PackageAtOffsetStream in(data, size);
  in.Seek(PACKAGE_OFFSET);
  LoadVerdict verdict;
  package->ReadPackage(in, &verdict);
  if (!verdict.ok && verdict.reason[0] == 0) __builtin_trap();
  if (verdict.ok) {
    // A package that was accepted holds only what fits and ends at the end.
    if (package->groupCount < 0 || package->groupCount > kMaxGroups) __builtin_trap();
    if (package->shortcuts.count > kMaxShortcuts || package->copyRuleCount > kMaxCopyRules ||
        package->removeCount > kMaxRemovePaths)
      __builtin_trap();
    if (static_cast<int64_t>(package->uninstallerOffset) + package->uninstallerSize != in.Size()) __builtin_trap();
    for (int s = 0; s < kPageSlots; ++s)
      if (package->pageTexts[s].size() > kMaxPageText) __builtin_trap();
  }
  // Hands back what this input allocated, so that libFuzzer's leak check
  // (which runs whenever an input leaves more allocations than it freed) stays
  // for real leaks.
  for (int s = 0; s < kPageSlots; ++s) std::string().swap(package->pageTexts[s]);
  package->ReleasePictures();
  return 0;
}
