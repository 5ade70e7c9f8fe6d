// What the windows of the setup program share in one run: the package read
// at start-up, the command-line switches and the wizard's installation. The
// application object owns them (ui/SetupApp.cpp); windows reach them here,
// so that none of them depends on the application.
#pragma once

#include <cstddef>

#include "package/Format.h"

namespace setupkit {
struct SetupArgs;
}
class SetupRun;

// The package, read once at start-up. The installation directory chosen on
// the directory page goes into the wizard's run, never into the package.
setupkit::SetupPackage& ThePackage();

// The command-line switches of this run (ui/CommandLine.h).
const setupkit::SetupArgs& TheArgs();

// The directory the directory page and /S start with: /D= when given, else
// the folder of this product's installation there already
// (ui/EarlierInstall.h), else the package's.
const char* DefaultInstallDir();

// The wizard's installation (ui/SetupRun.h).
SetupRun& TheRun();

// Window title of the welcome dialog and the wizard, built from the package.
void BuildSetupTitle(char* out, size_t capacity);
