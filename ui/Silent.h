// Unattended installation (setup.exe /S): no window at all; what happens
// goes to the log and the exit code.
#pragma once

#include "package/Format.h"
#include "ui/CommandLine.h"

// Exit codes of the setup program, with or without the wizard.
enum SetupExit {
  kExitInstalled = 0,
  kExitCancelled = 1,
  kExitFailedSteps = 2,
  kExitRefused = 3,  // package refused or damaged; nothing installed
  kExitBadArguments = 4,
};

// Checks the package, then installs it into args.dir (else the package's
// directory) with the settings given (else the wizard's defaults).
int RunSilentInstall(const setupkit::SetupArgs& args, setupkit::SetupPackage& pkg,
                     const setupkit::LoadVerdict& verdict);

// Why the installation may not go into dir (a code page 936 sentence), or
// null: the directory page's rules (a whole path that fits, not a system or
// profile folder, not a file, and a folder that can be made).
const char* InstallDirRefusal(const char* dir);

// Writes the two choices into "Rur.ini" in dir as the wizard's Finish does,
// with a log line; false when either value could not be written.
bool WriteSettings(const char* dir, int orderBoard, int font);
