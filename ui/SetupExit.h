// How a run of the setup program ends, and its exit code. The code is
// chosen from the end in one place (ExitCodeFor), never from a message.
#pragma once

#include <cstdint>

// Exit codes of the setup program, with or without the wizard.
enum SetupExit {
  kExitInstalled = 0,
  kExitCancelled = 1,
  kExitFailedSteps = 2,
  kExitRefused = 3,  // package refused or damaged; nothing installed
  kExitBadArguments = 4,
  kExitFoldersUnnamable = 5,  // the user's desktop or Programs folder has no code page 936 name; nothing installed
};

enum class SetupEnd : uint8_t {
  kInstalled,        // everything done, the settings file written
  kCancelled,        // the wizard was closed before the installation ended
  kFailedSteps,      // installed, but some files or steps failed
  kPackageRefused,   // nothing installed: the package was refused or damaged
  kBadArguments,     // nothing installed: the switches or the directory asked for may not be used
  kFoldersUnnamable, // nothing installed: a shell folder the links need cannot be named in code page 936
};

inline int ExitCodeFor(SetupEnd end) {
  static const struct {
    SetupEnd end;
    SetupExit code;
  } kExits[] = {
      {SetupEnd::kInstalled, kExitInstalled},
      {SetupEnd::kCancelled, kExitCancelled},
      {SetupEnd::kFailedSteps, kExitFailedSteps},
      {SetupEnd::kPackageRefused, kExitRefused},
      {SetupEnd::kBadArguments, kExitBadArguments},
      {SetupEnd::kFoldersUnnamable, kExitFoldersUnnamable},
  };
  for (const auto& e : kExits)
    if (e.end == end) return e.code;
  return kExitFailedSteps;
}
