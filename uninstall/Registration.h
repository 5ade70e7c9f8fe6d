// The entry among the installed programs (the system's list of what can be
// uninstalled) that the setup program made for this installation.
#pragma once

namespace setupkit::uninstaller {

// Removes the entries of the installed-programs list (for all users and for
// this user) whose installation location is this installation directory
// (canonical).
void RemoveRegistration(const wchar_t* dir);

}  // namespace setupkit::uninstaller
