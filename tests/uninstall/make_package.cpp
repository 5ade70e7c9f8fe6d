// Writes a bare package that carries the real uninstaller, for the Wine test
// that installs it with the engine's driver and uninstalls it again.
//
//   make_package UNINSTALLER OUT [VERSION]
// With VERSION the product is that version: its desktop link and one file
// carry the version in their names, so two versions leave different things.
#include <cstdio>
#include <string>

#include "package/Writer.h"
#include "tests/support/PackageBuilder.h"

using setupkit::Bytes;
using setupkit::testing::AsBytes;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: make_package UNINSTALLER OUT [VERSION]\n");
    return 2;
  }
  // Code page 936: "示例产品" (the product), "行情" (a data file).
  const std::string product = "\xCA\xBE\xC0\xFD\xB2\xFA\xC6\xB7";
  setupkit::PackageSource s;
  s.productName = product;
  const std::string version = argc == 4 ? argv[3] : "";
  s.version = argc == 4 ? version : "1.0";
  s.installDir = "C:\\Program Files\\Vendor\\" + product;
  s.mainProgram = "main.exe";
  const setupkit::StoredTime t{2020, 5, 2, 14, 10, 30, 0, 0};
  s.groups.push_back({"", {{"main.exe", t, t, t, AsBytes("MZ not really a program")},
                           {"Rur.ini", t, t, t, AsBytes("[GENERALTRADE]\r\n")}}});
  s.groups.push_back({"data", {{"\xD0\xD0\xC7\xE9.dat", t, t, t, Bytes(70000, 7)}}});
  s.groups.push_back({"data\\sub", {{"b.dat", t, t, t, AsBytes("b")}}});
  s.groups.push_back({"empty", {}});
  if (!version.empty()) s.groups.push_back({"v" + version, {{"v" + version + ".txt", t, t, t, AsBytes(version)}}});
  s.shortcutGroupName = product;
  s.shortcuts = {
      {product + version + ".lnk", "main.exe", "", 0},
      {product + ".lnk", "main.exe", "", 1},
      {"skipped.lnk", "main.exe", "", 5},
      {"\xD0\xB6\xD4\xD8" + product + ".lnk", "", "", 1},  // "卸载示例产品", the uninstaller
  };
  if (!setupkit::testing::ReadBytes(argv[1], s.uninstaller)) {
    std::fprintf(stderr, "make_package: cannot read %s\n", argv[1]);
    return 1;
  }
  const Bytes package = setupkit::WritePackage(s);
  if (!setupkit::testing::WriteBytes(argv[2], package)) {
    std::fprintf(stderr, "make_package: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
