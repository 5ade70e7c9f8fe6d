// setupkit-readback FILE: reads a setup executable back with the setup
// program's own loader and unpacks every stream, as a quick check of a
// build. Prints the package in brief; exit 0 when everything reads back.
#include <cstdio>
#include <memory>

#include "package/BlockDecoder.h"
#include "package/Format.h"
#include "package/Stream.h"

using namespace setupkit;

namespace {

// Unpacks one stream and reports its size, or why it failed.
bool Unpack(const char* path, int32_t offset, int32_t length, const char* what, int64_t& size) {
  // Each call opens the file anew and seeks to its own stream, so nothing depends on where the
  // previous stream ended.
  FileInputStream in(path);
  NullOutputStream out;
  // One decoder serves all calls, which run one after another; its status therefore has to be read
  // before the next stream is unpacked.
  static BlockDecoder decoder;
  in.Seek(offset);
  // The unpacked bytes go to a null stream, since only the size and the status matter here. The
  // size is set on failure too, and the caller still prints it.
  size = decoder.UnpackToFile(in, out, static_cast<uint32_t>(length));
  if (decoder.status() != DecodeStatus::kOk) {
    std::fprintf(stderr, "readback: %s: %s\n", what, DecodeStatusText(decoder.status()));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: setupkit-readback SETUP.EXE\n");
    return 2;
  }
  const char* path = argv[1];
  auto pkg = std::make_unique<SetupPackage>();
  LoadVerdict verdict;
  // The outcome is taken from the verdict, and the package's fields are read only once it says ok.
  LoadPackageFromFile(*pkg, path, &verdict);
  if (!verdict.ok) {
    std::fprintf(stderr, "readback: %s: %s\n", path, verdict.reason);
    return 1;
  }
  std::printf("product      %s %s (%s)\n", pkg->productName, pkg->version, pkg->publisher);
  std::printf("install dir  %s\n", pkg->installDir);
  std::printf("main program %s\n", pkg->mainProgram);
  std::printf("source dir   %s\n", pkg->sourceDir);
  for (int s = 0; s < kPageSlots; ++s)
    std::printf("page %d       text %zu bytes, picture %d bytes\n", s, pkg->pageTexts[s].size(),
                pkg->pageImageSizes[s]);
  bool ok = true;
  int files = 0;
  int64_t bytes = 0;
  for (int g = 0; g < pkg->groupCount; ++g) {
    const FileGroup& group = pkg->groups[g];
    for (int f = 0; f < group.fileCount; ++f) {
      const FileEntry& e = group.files[f];
      int64_t size = 0;
      char what[300];
      // This label is for error messages only; snprintf cuts a longer path to fit the buffer.
      std::snprintf(what, sizeof what, "%s\\%s", group.dirName, e.name);
      // Unpack stands before ok, so a stream that failed earlier does not stop the later ones from
      // being tried, and each failure gets its own message.
      ok = Unpack(path, e.dataOffset, e.packedSize, what, size) && ok;
      std::printf("file         %s%s%s  %lld bytes  %04u-%02u-%02u %02u:%02u:%02u\n", group.dirName,
                  group.dirName[0] ? "\\" : "", e.name, static_cast<long long>(size), e.written.year, e.written.month,
                  e.written.day, e.written.hour, e.written.minute, e.written.second);
      ++files;
      // Adds up unpacked sizes, not the packed ones stored in the entries.
      bytes += size;
    }
  }
  std::printf("files        %d in %d groups, %lld bytes\n", files, pkg->groupCount, static_cast<long long>(bytes));
  std::printf("shortcuts    group '%s'\n", pkg->shortcuts.groupName);
  for (int i = 0; i < pkg->shortcuts.count; ++i) {
    const ShortcutEntry& e = pkg->shortcuts.entries[i];
    std::printf("shortcut     %s -> '%s' icon '%s' location %d\n", e.linkName, e.target, e.icon, e.location);
  }
  for (int i = 0; i < pkg->copyRuleCount; ++i)
    std::printf("copy         %s -> %s ['%s']\n", pkg->copyRules[i].from, pkg->copyRules[i].to,
                pkg->copyRules[i].variant);
  for (int i = 0; i < pkg->removeCount; ++i) std::printf("remove       %s\n", pkg->removePaths[i]);
  int64_t size = 0;
  // The uninstaller is a stream of its own outside the groups, so it is checked separately and
  // left out of the file count and byte total above.
  ok = Unpack(path, pkg->uninstallerOffset, pkg->uninstallerSize, "uninstaller", size) && ok;
  std::printf("uninstaller  %lld bytes\n", static_cast<long long>(size));
  return ok ? 0 : 1;
}
