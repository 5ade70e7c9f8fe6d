// Builds a setup executable from a package described line by line, so that a
// test can give a package any names at all, also ones the packer refuses
// ("..", drive and device names, control bytes, separators inside a name):
//
//   make_hex_setup --stub SETUP.exe --uninstaller FILE -o OUT.exe [--no-record] < DESCRIPTION
//
// Each line of the description is a keyword and tab-separated fields; every
// string field is the hex of the exact bytes the package stores (code page
// 936), empty for an empty string:
//
//   product NAME / version V / publisher P / installdir DIR / main NAME
//   group DIRNAME                  a file group; the files below go into it
//   file NAME CONTENT
//   linkgroup NAME                 the program group's name
//   link LOCATION NAME TARGET ICON LOCATION is a decimal number
//   copy FROM TO VARIANT
//   remove PATH
//
// The package writer checks nothing, so the package holds exactly these.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "package/Writer.h"
#include "tests/support/PackageBuilder.h"

namespace {

using setupkit::Bytes;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "make_hex_setup: %s\n", why.c_str());
  std::exit(2);
}

std::string Unhex(const std::string& hex, size_t line) {
  if (hex.size() % 2) Fail("line " + std::to_string(line) + ": odd number of hex digits");
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (*end) Fail("line " + std::to_string(line) + ": not hex: " + pair);
    out.push_back(static_cast<char>(v));
  }
  return out;
}

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (!text.empty() && text.back() == '\t') fields.emplace_back();
  return fields;
}

}  // namespace

int main(int argc, char** argv) {
  std::string stubPath, uninstallerPath, out;
  bool withRecord = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-record") {
      withRecord = false;
    } else if (i + 1 < argc && (a == "--stub" || a == "--uninstaller" || a == "-o")) {
      (a == "--stub" ? stubPath : a == "-o" ? out : uninstallerPath) = argv[++i];
    } else {
      Fail("usage: make_hex_setup --stub SETUP.exe --uninstaller FILE -o OUT.exe [--no-record] < DESCRIPTION");
    }
  }
  if (stubPath.empty() || uninstallerPath.empty() || out.empty()) Fail("--stub, --uninstaller and -o are needed");

  setupkit::PackageSource s;
  if (!setupkit::testing::ReadBytes(uninstallerPath, s.uninstaller) || s.uninstaller.empty())
    Fail("cannot read the uninstaller " + uninstallerPath);
  const setupkit::StoredTime when = setupkit::testing::Time(2024, 5, 6, 7, 8, 9);
  std::string text;
  size_t lineNo = 0;
  while (std::getline(std::cin, text)) {
    ++lineNo;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    const std::vector<std::string> f = Fields(text);
    auto field = [&](size_t k) { return k < f.size() ? Unhex(f[k], lineNo) : std::string(); };
    const std::string& key = f[0];
    if (key == "product") s.productName = field(1);
    else if (key == "version") s.version = field(1);
    else if (key == "publisher") s.publisher = field(1);
    else if (key == "installdir") s.installDir = field(1);
    else if (key == "main") s.mainProgram = field(1);
    else if (key == "group") s.groups.push_back({field(1), {}});
    else if (key == "file") {
      if (s.groups.empty()) s.groups.push_back({});
      setupkit::SourceFile file;
      file.name = field(1);
      const std::string content = field(2);
      file.content.assign(content.begin(), content.end());
      file.created = file.accessed = file.written = when;
      s.groups.back().files.push_back(file);
    } else if (key == "linkgroup") s.shortcutGroupName = field(1);
    else if (key == "link") s.shortcuts.push_back({field(2), field(3), field(4), std::atoi(f.size() > 1 ? f[1].c_str() : "0")});
    else if (key == "copy") s.copyRules.push_back({field(1), field(2), field(3)});
    else if (key == "remove") s.removePaths.push_back(field(1));
    else Fail("line " + std::to_string(lineNo) + ": unknown keyword " + key);
  }

  Bytes stub;
  if (!setupkit::testing::ReadBytes(stubPath, stub) || stub.empty()) Fail("cannot read the stub " + stubPath);
  if (!setupkit::testing::WriteSetupExecutable(out, stub, setupkit::WritePackage(s), withRecord))
    Fail("cannot write " + out + " (or the stub is larger than the package offset)");
  return 0;
}
