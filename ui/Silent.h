// Unattended installation (setup.exe /S): no window at all; what happens
// goes to the log and the exit code.
#pragma once

#include "package/Format.h"
#include "ui/CommandLine.h"
#include "ui/SetupExit.h"

// Checks the package, then installs it into dir (code page 936: /D=, else
// the folder of the product's installation there already, else the
// package's directory; empty: the package's) with the settings given (else
// the wizard's defaults). Returns the exit code.
int RunSilentInstall(const setupkit::SetupArgs& args, const char* dir, const setupkit::SetupPackage& pkg,
                     const setupkit::LoadVerdict& verdict);
