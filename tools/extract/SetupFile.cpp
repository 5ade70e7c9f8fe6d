#include "tools/extract/SetupFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "package/Format.h"
#include "package/Integrity.h"
#include "package/PeImage.h"
#include "package/ProductId.h"
#include "package/Stream.h"
#include "res/role.h"
#include "tools/Commands.h"

namespace setupkit::cli {

namespace {

// The fewest bytes a package can have: six empty header strings, ten empty
// page streams, and the zero counts and sizes that close it.
constexpr uint32_t kSmallestPackage = 6 * 4 + 10 * 4 + 4 + 4 + 4 + 4 + 4 + 4;

SetupFileCheck Refuse(int status, std::string reason) { return {false, status, std::move(reason)}; }

SetupFileCheck NotSetup(const std::string& why) {
  return Refuse(kExitNotSetup, "not a setup of this format: " + why);
}

// Reads up to n bytes at offset; fewer at the end of the file, -1 on failure.
ssize_t ReadAt(int fd, uint8_t* out, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// The six header strings a package begins with and their largest sizes.
constexpr struct {
  const char* name;
  uint32_t most;
} kHeaderStrings[] = {{"product name", kNameField - 1}, {"version", kNameField - 1},
                      {"publisher", kNameField - 1},    {"installation directory", kPathField - 1},
                      {"main program", kNameField - 1}, {"source directory", kSourceDirField - 1}};

// Why bytes that would begin a package cannot be one: a header string
// longer than any package holds (empty when they can). A string that runs
// past the end of the file is left to the loader, which calls that a
// package cut short.
std::string HeaderProblem(int fd, uint64_t start, uint64_t end) {
  uint64_t at = start;
  for (const auto& field : kHeaderStrings) {
    uint8_t count[4];
    if (end - at < 4 || ReadAt(fd, count, 4, at) != 4) return {};
    const uint32_t n = LoadU32(count);
    if (n > field.most)
      return (at == start ? "it would begin with a " + std::string(field.name) + " of "
                          : "its " + std::string(field.name) + " would have ") +
             std::to_string(n) + " bytes (at most " + std::to_string(field.most) + ")";
    at += 4 + static_cast<uint64_t>(n);
    if (at > end) return {};
  }
  return {};
}

// Whether the program in front of byte PACKAGE_OFFSET marks itself as this
// system's: the setup program's role marker, or one of the records the
// packer puts into the padding. Damage behind such a program is damage, told
// as such, however little of the package can be read.
bool MarkedAsOurs(int fd, uint64_t size) {
  std::vector<uint8_t> stub(PACKAGE_OFFSET);
  if (size < PACKAGE_OFFSET || ReadAt(fd, stub.data(), stub.size(), 0) != static_cast<ssize_t>(stub.size()))
    return false;
  IntegrityRecord record;
  const RecordFound found = DecodeIntegrityRecord(stub.data() + kIntegrityRecordOffset, record);
  if (found == RecordFound::kPresent || found == RecordFound::kUnknownVersion) return true;
  char id[kProductIdMax + 1];
  if (DecodeProductIdRecord(stub.data() + kProductIdRecordOffset, id)) return true;
  uint32_t offset = 0, length = 0;
  const size_t marker = std::strlen(SETUPKIT_ROLE_SETUP);
  return FindPeResource(stub.data(), stub.size(), kPeRcData, IDR_SETUPKIT_ROLE, offset, length) &&
         length >= marker && std::memcmp(stub.data() + offset, SETUPKIT_ROLE_SETUP, marker) == 0;
}

}  // namespace

SetupFileCheck CheckSetupFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return Refuse(kExitFailure, std::string("cannot open it: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return NotSetup("it is a folder, not a setup executable or package");
  if (!S_ISREG(st.st_mode))
    return NotSetup("it is not a regular file (a device, pipe or socket), not a setup executable or package");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Refuse(kExitFailure, std::string("cannot open it: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  uint8_t head[4096];
  const ssize_t got = ReadAt(fd, head, sizeof head, 0);
  if (got < 0) return Refuse(kExitFailure, std::string("cannot read it: ") + std::strerror(errno));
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
    // Another program with data of its own behind it (another installer's
    // setup file) is told so, not read as a package damaged at its first
    // field; a solid package starts with its marker.
    uint8_t marker[sizeof kSolidMarker];
    const bool solid = ReadAt(fd, marker, sizeof marker, offset) == static_cast<ssize_t>(sizeof marker) &&
                       std::memcmp(marker, kSolidMarker, sizeof kSolidMarker) == 0;
    if (!solid && !MarkedAsOurs(fd, size)) {
      const std::string problem = HeaderProblem(fd, offset, end);
      if (!problem.empty())
        return NotSetup("a Windows program, but what follows byte " + std::to_string(offset) +
                        " is no package of this format (" + problem + ")");
    }
    return {};
  }
  // Not an executable: perhaps a bare package, which starts with the length
  // of the product name.
  // A bare solid package starts with its marker instead.
  if (static_cast<size_t>(got) >= sizeof kSolidMarker && std::memcmp(head, kSolidMarker, sizeof kSolidMarker) == 0)
    return {};
  const std::string problem = HeaderProblem(fd, 0, size);
  if (!problem.empty()) return NotSetup("it does not start with 'MZ', and as a package " + problem);
  if (size < kSmallestPackage)
    return NotSetup("it does not start with 'MZ', and at " + std::to_string(size) +
                    (size == 1 ? " byte" : " bytes") + " it is too short for a package (at least " +
                    std::to_string(kSmallestPackage) + ")");
  return {};
}

}  // namespace setupkit::cli
