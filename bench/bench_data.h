// Contents the benchmarks share: text, executable code and a 24-bit bitmap,
// the three kinds of bytes a setup package mostly holds.
#pragma once

#include <string>

#include "package/Writer.h"

namespace setupkit::bench {

Bytes TextContent();    // prose from the machine's licence texts (about 1 MiB)
Bytes CodeContent();    // machine code from a system binary (about 2 MiB)
Bytes BitmapContent();  // a 492 x 308 24-bit bitmap with noise in every pixel, several times over
Bytes ArtworkContent(); // the sample product's five page pictures
Bytes ContentByName(const std::string& name);

}  // namespace setupkit::bench
