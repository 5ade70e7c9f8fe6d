// Whether a file can be a setup executable or a bare package at all, decided
// from its type, its size and its program headers before any field of a
// package is read: a file that is neither gets one plain sentence instead of
// a complaint about a "product name" that was never there.
#pragma once

#include <string>

namespace setupkit::cli {

struct SetupFileCheck {
  bool ok = true;
  int status = 0;      // exit code when not ok
  std::string reason;  // completes "setupkit: FILE: ..."
};

SetupFileCheck CheckSetupFile(const std::string& path);

}  // namespace setupkit::cli
