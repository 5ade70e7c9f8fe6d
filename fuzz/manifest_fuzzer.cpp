// Feeds arbitrary text to the manifest reader as the manifest of a small
// fixture product (written once into a private folder). A manifest it
// accepts must give a package that the setup program's loader accepts.
//
// The reader follows paths to files and folders, so inputs that could name
// anything outside the fixture ('/', '..', or the escapes that spell them)
// are skipped.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "package/Format.h"
#include "package/Stream.h"
#include "package/Writer.h"
#include "tools/pack/Manifest.h"

using namespace setupkit;
namespace fs = std::filesystem;

namespace {

void Put(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
void Put(const fs::path& p, const std::string& s) { Put(p, Bytes(s.begin(), s.end())); }

// The fixture product: pictures, texts and a few files.
std::string MakeFixture() {
  const fs::path dir = fs::temp_directory_path() / ("setupkit-manifest-fuzz-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Only single names reach them: paths with '/' are skipped.
  Put(dir / "w.bmp", NewBitmap(2, 2));
  Put(dir / "w.txt", std::string("欢迎\r\n"));
  Put(dir / "files" / "a.txt", std::string("alpha"));
  Put(dir / "files" / "sub" / "b.dat", Bytes(300, 7));
  Put(dir / "files" / "行情.exe", std::string("MZ"));
  static const fs::path made = dir;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(made, ec);
  });
  return (dir / "setup.toml").string();
}

bool MayLeaveTheFixture(const std::string& text) {
  return text.find('/') != std::string::npos || text.find("..") != std::string::npos ||
         text.find("\\u") != std::string::npos || text.find("\\U") != std::string::npos ||
         text.find('\0') != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string manifest = MakeFixture();
  if (size > 8192) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (MayLeaveTheFixture(text)) return 0;

  BuildInput input;
  Diagnostics diag;
  const bool ok = LoadBuildInputText(manifest, text, input, diag);
  if (ok == diag.failed()) __builtin_trap();
  if (!ok && diag.messages().empty()) __builtin_trap();  // a refusal always says why
  if (!ok) return 0;

  static SetupPackage* package = new SetupPackage;
  Bytes exe;
  if (!BuildExecutable({}, WritePackage(input.source, StoreBlock), exe)) __builtin_trap();
  MemoryInputStream in(exe.data(), exe.size());
  in.Seek(PACKAGE_OFFSET);
  LoadVerdict verdict;
  package->ReadPackage(in, &verdict);
  if (!verdict.ok) __builtin_trap();
  return 0;
}
