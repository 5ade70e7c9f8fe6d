// Unattended installation (setup.exe /S): no window at all; what happens
// goes to the log and the exit code.
#pragma once

#include "package/Format.h"
#include "ui/CommandLine.h"
#include "ui/SetupExit.h"

// Checks the package, then installs it into dir (/D= in code page 936; empty:
// the package's directory) with the settings given (else the wizard's
// defaults). Returns the exit code.
int RunSilentInstall(const setupkit::SetupArgs& args, const char* dir, const setupkit::SetupPackage& pkg,
                     const setupkit::LoadVerdict& verdict);
