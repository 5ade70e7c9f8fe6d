// The installed-programs list of Windows: an installation registers itself
// under ...\CurrentVersion\Uninstall (for all users when it may write there,
// otherwise for the current user), and the uninstaller removes the entry.
#pragma once

#include "engine/Engine.h"

namespace setupkit {

// The key name under Uninstall: the product name (backslashes replaced), '_'
// and the installation's identifier (rules/RecordFormat.h InstallationId), so
// that two installations of one product in two folders keep two entries.
// productId: the identifier the package chose, used in place of the derived
// one when not empty. bare: without any identifier, the key of earlier
// versions. out holds kPathCapacity bytes.
void RegistrationKeyName(const SetupPackage& pkg, const char* installDir, const char* productId, char* out,
                         bool bare = false);

// Registers the installation of pkg in installDir: display name, version,
// publisher, location, the quoted uninstaller command, the main program's
// icon, the size on disk, no modify or repair. entry receives the key with
// its root ("HKEY_LOCAL_MACHINE\\Software\\...\\Uninstall\\<name>") once made,
// *made whether it was; false with *why set when the entry could not be
// made or is incomplete. The engine calls it (through Win32Platform) once
// the uninstaller is written.
bool RegisterInstallation(const SetupPackage& pkg, const char* installDir, const char* productId, char* entry,
                          size_t capacity, bool* made, const char** why);

}  // namespace setupkit
