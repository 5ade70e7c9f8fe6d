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
#include "tools/pack/NameRules.h"

namespace setupkit {

// Errors and warnings found while reading a manifest. Each says where (the
// manifest line and entry, or the file concerned) and what is wrong.
class Diagnostics {
 public:
  struct Message {
    bool error;
    std::string text;
  };
  void Error(const std::string& where, const std::string& what);
  void Warning(const std::string& where, const std::string& what);
  // Strict: every warning counts as an error (setupkit build --strict).
  void SetStrict(bool strict) { strict_ = strict; }
  bool failed() const { return errors_ > 0; }
  size_t errors() const { return errors_; }
  const std::vector<Message>& messages() const { return messages_; }

 private:
  std::vector<Message> messages_;
  size_t errors_ = 0;
  bool strict_ = false;
};

// Everything a build takes from the manifest, checked and converted.
struct BuildInput {
  PackageSource source;         // strings in code page 936, contents read
  std::string uninstallerPath;  // named by the manifest; empty when it names none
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
