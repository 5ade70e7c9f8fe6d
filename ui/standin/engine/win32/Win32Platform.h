// Stand-in for the installation engine's Win32 interface, used only while
// the engine is not part of the build (see ui/CMakeLists.txt). The real
// header replaces this one without changes to the setup program.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/Engine.h"

namespace setupkit {

// The progress page's bar; the engine moves it with PBM_SETPOS in percent.
extern HWND InstallProgressBar;

// Runs one installation of *InstallTarget from the setup executable opened
// for binary reading, sending progress to InstallProgressBar. Returns 1;
// failures are listed in report.
int32_t RunInstall(InputStream& package, InstallReport* report);

}  // namespace setupkit
