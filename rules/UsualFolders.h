// The folders the setup program protects on a usual machine, by their usual
// spellings, for a check made where that machine is not at hand: the
// packer's check of a manifest's default directory. Windows in C:\Windows,
// Program Files and ProgramData on C:, the profiles in C:\Users and the
// user's own folders in a profile. The user is not known: a directory in
// C:\Users\NAME is checked as in NAME's profile, the only user it can be
// meant for.
//
// What it cannot know: a machine whose Windows, Program Files or profiles
// are elsewhere, folders a user has moved, short names other than PROGRA~1
// and PROGRA~2, links and junctions on the way, drives, and what is on
// them. The setup program checks those on the machine itself.
#pragma once

#include <cstddef>

#include "rules/ProtectedFolders.h"

namespace setupkit {

class UsualFolders {
 public:
  // dir: the directory to be checked (any spelling; the profile it lies in,
  // if any, is taken from its canonical form).
  explicit UsualFolders(const char16_t* dir);
  UsualFolders(const UsualFolders&) = delete;
  UsualFolders& operator=(const UsualFolders&) = delete;

  const KnownFolders& known() const { return known_; }

 private:
  static constexpr int kSlots = 48;
  static constexpr size_t kChars = 320;
  // Keeps a + b (b may be null); null when it does not fit.
  const char16_t* Keep(const char16_t* a, const char16_t* b = nullptr);

  char16_t paths_[kSlots][kChars] = {};
  int used_ = 0;
  KnownFolders known_;
};

}  // namespace setupkit
