// What a publisher's setup file shows of itself before it runs: its icon
// and its version block ([setup] in the manifest), written into the setup
// program's resources by the packer. Without [setup] the setup program goes
// in as it was built, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/Writer.h"
#include "tools/pack/IconFile.h"

namespace setupkit {

struct SetupFileProperties {
  bool given = false;            // the manifest has a [setup] table
  std::vector<IconImage> icon;   // empty: the setup program's own icon stays
  // The version block's texts (UTF-8); an empty one is left out.
  std::string productName, productVersion, fileVersion, company, description, copyright;
  uint16_t fileNumbers[4] = {}, productNumbers[4] = {};
};

// The setup program `stub` with the properties in its resources. Without
// keepOwnUninstaller its copy of the uninstaller (RCDATA 4202), which only a
// solid package that records it uses, is left out: that room is the icon's.
// False, with why, when the program's layout cannot be rebuilt.
bool ApplySetupFileProperties(const Bytes& stub, const SetupFileProperties& properties, bool keepOwnUninstaller,
                              Bytes& out, std::string& why);

// The icon group's bytes (GRPICONDIR): the images' directory, each by its RT_ICON number.
Bytes IconGroup(const std::vector<IconImage>& images, const std::vector<uint16_t>& ids);

}  // namespace setupkit
