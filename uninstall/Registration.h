// The entry among the installed programs (the system's list of what can be
// uninstalled) that the setup program made for this installation.
#pragma once

namespace setupkit::uninstaller {

// An entry the install record names (an R line: root and key, in the
// installer's code page), kept for RemoveRegistration.
void NoteRecordedRegistration(const char* cp936);

// Removes the installation's entries of the installed-programs list: those
// the record names, while they still name this installation directory; for
// a record that names none (written before records named them), only an
// entry (for all users or this user) whose key is the product's name
// (product936, as the trailer gives it) or that name with an installation
// identifier, whose location is this installation directory (canonical) and
// whose uninstall command is this directory's uninstaller: another
// program's entry is never taken for ours.
void RemoveRegistration(const wchar_t* dir, const char* product936);

}  // namespace setupkit::uninstaller
