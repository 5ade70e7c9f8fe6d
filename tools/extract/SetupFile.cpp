#include "tools/extract/SetupFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "package/Format.h"
#include "package/PeImage.h"
#include "package/Stream.h"
#include "tools/Commands.h"

namespace setupkit::cli {

namespace {

// The fewest bytes a package can have: six empty header strings, ten empty
// page streams, and the zero counts and sizes that close it.
constexpr uint32_t kSmallestPackage = 6 * 4 + 10 * 4 + 4 + 4 + 4 + 4 + 4 + 4;

SetupFileCheck Refuse(int status, std::string reason) { return {false, status, std::move(reason)}; }

SetupFileCheck NotSetup(const std::string& why) {
  return Refuse(kExitBadInput, "not a setup executable: " + why);
}

}  // namespace

SetupFileCheck CheckSetupFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return Refuse(kExitFailure, std::string("cannot open it: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Refuse(kExitBadInput, "is a folder, not a setup executable or package");
  if (!S_ISREG(st.st_mode))
    return Refuse(kExitBadInput, "is not a regular file (a device, pipe or socket), not a setup executable or package");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Refuse(kExitFailure, std::string("cannot open it: ") + std::strerror(errno));
  uint8_t head[4096];
  ssize_t got;
  do got = ::pread(fd, head, sizeof head, 0);
  while (got < 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  if (got < 0) return Refuse(kExitFailure, std::string("cannot read it: ") + std::strerror(err));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t offset = PACKAGE_OFFSET;

  if (got >= 2 && head[0] == 'M' && head[1] == 'Z') {
    if (size < offset)
      return NotSetup("it has " + std::to_string(size) + " bytes, fewer than the " + std::to_string(offset) +
                      " that come before the package");
    // Without program headers (a bare "MZ" in front of a package) the loader
    // has the last word.
    PeLayout pe;
    if (!ParsePeLayout(head, static_cast<uint64_t>(got), pe)) pe = PeLayout{};
    if (pe.imageEnd > offset)
      return NotSetup("its program image runs to byte " + std::to_string(pe.imageEnd) + ", past byte " +
                      std::to_string(offset) + " where the package would start");
    // A signature's certificate table at the end is not part of the package.
    uint64_t end = size;
    if (pe.certSize > 0 && pe.certOffset >= offset && static_cast<uint64_t>(pe.certOffset) + pe.certSize == size)
      end = pe.certOffset;
    if (end - offset < kSmallestPackage)
      return NotSetup("no package there: " + std::to_string(end - offset) + " bytes follow byte " +
                      std::to_string(offset) + ", and the smallest package has " + std::to_string(kSmallestPackage));
    return {};
  }
  // Not an executable: perhaps a bare package, which starts with the length
  // of the product name.
  // A bare solid package starts with its marker instead.
  if (static_cast<size_t>(got) >= sizeof kSolidMarker && std::memcmp(head, kSolidMarker, sizeof kSolidMarker) == 0)
    return {};
  const uint32_t nameLength = size >= 4 ? LoadU32(head) : 0;
  if (nameLength > kNameField - 1)
    return NotSetup("it does not start with 'MZ', and as a package it would begin with a product name of " +
                    std::to_string(nameLength) + " bytes (at most " + std::to_string(kNameField - 1) + ")");
  if (size < kSmallestPackage)
    return NotSetup("it does not start with 'MZ', and at " + std::to_string(size) +
                    (size == 1 ? " byte" : " bytes") + " it is too short for a package (at least " +
                    std::to_string(kSmallestPackage) + ")");
  return {};
}

}  // namespace setupkit::cli
