// The marker by which the packer knows each program for what it is: an
// RCDATA resource of this number whose bytes start with one of these texts.
// The setup program and the uninstaller are both Windows programs of about
// the same size; without it one passed for the other builds a broken setup.
#pragma once

#define IDR_SETUPKIT_ROLE 4201
#define SETUPKIT_ROLE_SETUP "setupkit role: setup program"
#define SETUPKIT_ROLE_UNINSTALLER "setupkit role: uninstaller"
// Follows the uninstaller's marker with the install record's level it reads
// (rules/RecordFormat.h); an uninstaller without it reads level 1.
#define SETUPKIT_RECORD_LEVEL "; record level "
#define SETUPKIT_ROLE_UNINSTALLER_LEVEL2 "setupkit role: uninstaller; record level 2"

// The setup program's own uninstaller: an RCDATA resource of this number
// holding the uninstaller of the same build as a raw LZMA2 stream behind the
// x86 branch-call filter (package/OwnUninstaller.h).
#define SETUPKIT_OWN_UNINSTALLER_ID 4202
