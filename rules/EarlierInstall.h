// An installation of this product that is there already, as the list of
// installed programs names it (the entries RegisterInstallation writes):
// the setup program offers its folder in place of the package's directory,
// so that an upgrade goes where the product is instead of beside it.
//
// An entry is this product's when its key is the name this product gives
// an installation in the entry's own folder (InstallLocation): the product's
// name and the package's identifier, or, for a package without one, the
// digits derived from that folder (or the bare name of earlier versions);
// and its uninstall command is that folder's uninstaller. A product of the
// same name with another identifier never matches. Of several, the entry
// written last is taken. The registry is outside input: the caller reads the
// values strictly and puts the folder through the directory page's rules
// before it offers it. Pure code, tested natively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rules/InstallDir.h"

namespace setupkit {

// Room for an entry's key name, its terminator included.
constexpr size_t kEntryKeyCapacity = 256;

// The key name under ...\Uninstall: the product's name (an empty one as
// "setupkit product"), '_' and id, every backslash made '_' (a key name
// holds none); bare: the name alone, as earlier versions named the entry.
void EntryKeyName(const char* productName, const char* id, char* out, bool bare = false);

class EarlierInstallation {
 public:
  // productId: the package's own identifier, empty or null for none.
  EarlierInstallation(const char* productName, const char* productId, const char* uninstallerName)
      : name_(productName), id_(productId), uninstaller_(uninstallerName) {}

  // One entry of the list: its key's name and its values, code page 936.
  // location null: its InstallLocation cannot be used, locationWhy says why
  // (missing, not a string, too long, no code page 936 form). command null:
  // no usable UninstallString. written: when the key was written last (a
  // later one is larger).
  void Consider(const char* key, const char* location, const char* locationWhy, const char* command,
                uint64_t written);

  bool found() const { return found_; }
  // The newest entry of this product: its key's name, its folder (empty
  // when it names none) and why that folder cannot be used (null: it names
  // one; the directory rules are still to be applied).
  const char* key() const { return key_; }
  const char* location() const { return location_; }
  const char* problem() const { return problem_; }

 private:
  const char* name_;
  const char* id_;
  const char* uninstaller_;
  bool found_ = false;
  uint64_t written_ = 0;
  char key_[kEntryKeyCapacity] = {};
  char location_[kMaxInstallDir + 1] = {};
  const char* problem_ = nullptr;
};

}  // namespace setupkit
