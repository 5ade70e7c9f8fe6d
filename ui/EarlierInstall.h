// The folder of this product's installation that is there already, for the
// directory page and /S without /D= (rules/EarlierInstall.h).
#pragma once

#include "package/Format.h"

// Looks among this user's and the machine's installed programs for the
// newest entry of this product (its name, and productId: the package's
// identifier, empty for none). True, its folder in out (kPathField bytes),
// when that is still there and passes the directory page's rules; false
// when there is none or it is not used, and then the package's directory
// is. The log says which, and why an entry was not used.
bool EarlierInstallDir(const setupkit::SetupPackage& pkg, const char* productId, char* out);
