// The installed-programs list of Windows: an installation registers itself
// under ...\CurrentVersion\Uninstall (for all users when it may write there,
// otherwise for the current user), and the uninstaller removes the entry.
#pragma once

#include "engine/Engine.h"

namespace setupkit {

// The key name under Uninstall: the product name, backslashes replaced.
// out holds kPathCapacity bytes.
void RegistrationKeyName(const SetupPackage& pkg, char* out);

// Registers the installation of pkg in pkg.installDir: display name,
// version, publisher, location, the quoted uninstaller command, the main
// program's icon, the size on disk, no modify or repair. Failures go to
// report. Call after RunInstall, only when the uninstaller was written.
void RegisterInstallation(const SetupPackage& pkg, InstallReport* report);

}  // namespace setupkit
