// Which of the project's programs a Windows executable is, from the role
// marker each carries as a resource (res/role.h).
#pragma once

#include <cstdint>
#include <string>

#include "package/Writer.h"

namespace setupkit {

enum class ProgramRole { kNone, kSetup, kUninstaller };

// The role marked in the image's resources; kNone when there is no marker
// (or no resource section, or headers that cannot be read).
ProgramRole FindProgramRole(const Bytes& image);

// "the setup program", "the uninstaller", "a Windows program without a role marker".
std::string DescribeRole(ProgramRole role);

}  // namespace setupkit
