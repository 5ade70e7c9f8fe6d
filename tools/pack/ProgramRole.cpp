/*
 * Looks up a program's role marker among its resources and turns it into a role or a phrase for
 * messages. FindProgramRole compares the start of the resource found with each known marker, and
 * DescribeRole words the result.
 */
#include "tools/pack/ProgramRole.h"

#include <cstring>
#include <vector>

#include "package/PeImage.h"
#include "package/Stream.h"
#include "res/role.h"

namespace setupkit {

namespace {

bool StartsWith(const Bytes& b, uint32_t offset, uint32_t size, const char* text) {
  // The size test comes first, so a resource shorter than the marker is never compared; bytes
  // after the marker are ignored.
  const size_t n = std::strlen(text);
  return size >= n && std::memcmp(&b[offset], text, n) == 0;
}

}  // namespace

ProgramRole FindProgramRole(const Bytes& bytes) {
  uint32_t offset = 0, size = 0;
  if (!FindPeResource(bytes.data(), bytes.size(), kPeRcData, IDR_SETUPKIT_ROLE, offset, size))
    return ProgramRole::kNone;
  if (StartsWith(bytes, offset, size, SETUPKIT_ROLE_SETUP)) return ProgramRole::kSetup;
  if (StartsWith(bytes, offset, size, SETUPKIT_ROLE_UNINSTALLER)) return ProgramRole::kUninstaller;
  return ProgramRole::kNone;
}

std::string DescribeRole(ProgramRole role) {
  switch (role) {
    case ProgramRole::kSetup:
      return "the setup program";
    case ProgramRole::kUninstaller:
      return "the uninstaller";
    case ProgramRole::kNone:
      break;
  }
  return "a Windows program without the role marker of this project's programs";
}

}  // namespace setupkit
