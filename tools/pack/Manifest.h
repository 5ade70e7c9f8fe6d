// The build manifest: a TOML file that names the product, its page texts and
// pictures, its files, shortcuts, copy rules and removal list. Reading it
// checks every limit of the package format and converts every string to
// code page 936, so that nothing is written for a product the setup program
// could not install as described.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/Writer.h"
#include "tools/pack/Diagnostics.h"
#include "tools/pack/NameRules.h"
#include "tools/pack/SetupFileProperties.h"

namespace setupkit {

// Everything a build takes from the manifest, checked and converted.
struct BuildInput {
  PackageSource source;         // strings in code page 936, contents read
  std::string uninstallerPath;  // named by the manifest; empty when it names none
  std::string productId;        // [product] id: the installation identifier, empty when unset
  std::string compression;      // [package] compression: "classic", "solid", or empty (classic)
  SetupFileProperties setup;    // [setup]: the setup file's icon and version block
  size_t fileCount = 0;
  uint64_t fileBytes = 0;  // raw size of all installed files
};

// Reads the manifest at `path` (relative paths inside it are relative to its
// folder), checks it and reads every file it names. The uninstaller itself
// is not read here. Returns false when diag holds errors. `readers` threads
// read the files' contents (the result does not depend on their number).
bool LoadBuildInput(const std::string& path, BuildInput& input, Diagnostics& diag, unsigned readers = 1);
// The same with the manifest's text in hand (the fuzz target): `path` names
// it in messages and its folder anchors the relative paths.
bool LoadBuildInputText(const std::string& path, const std::string& text, BuildInput& input, Diagnostics& diag);

// The page slots' names in the manifest, in slot order.
extern const char* const kPageSlotNames[kPageSlots];


// Reads a whole regular file; on failure `why` completes "the file '...' ...".
// followLinks false: a symbolic link is refused. listedSize >= 0: the file
// must still have the size and modification time it was listed with.
struct ReadOptions {
  bool followLinks = true;
  int64_t listedSize = -1;
  timespec listedMtime{};
};
// The file is refused when it changes while it is read.
bool ReadWholeFile(const std::string& path, Bytes& out, std::string& why, const ReadOptions& options = {});

}  // namespace setupkit
