// Builds the setup program's test products for the tests under Wine, and a
// JSON file that says what an installation of one must leave on disk:
//
//   make_test_setup --stub setup.exe -o out.exe [options]
//       a setup executable: the stub followed by a package made with the
//       project's package writer;
//   make_test_setup --project DIR [options]
//       the same product as a folder for the packer: DIR/setup.toml, its
//       page texts and pictures, and the files with their times.
//   --solid: the package in the solid form (one LZMA2 stream for every
//       file and the uninstaller, with a message catalog among the files;
//       the uninstaller left out when the stub carries it as its own, as
//       the packer does).
//
// Options: [--expect out.json] [--scenario main|many] [--picture WxH]
//          [--uninstaller FILE] [--install-dir DIR] [--empty-pages] [--solid]
//
// Texts are given here in UTF-8 and stored in code page 936, as packages are.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "package/Stream.h"
#include "package/Writer.h"
#include "tests/support/MessageCatalog.h"
#include "tests/support/PackageBuilder.h"
#include "tools/pack/SolidEncoder.h"

namespace {

using setupkit::Bytes;
using setupkit::testing::AsBytes;
using setupkit::testing::Json;
using setupkit::testing::Time;

// A 24-bit bottom-up bitmap of one colour per slot, with a red square at its
// top-left corner and a blue one at its bottom-right corner, so a check of a
// screenshot can tell where the picture lies and which way up it is.
Bytes Picture(int width, int height, int slot) {
  static const uint8_t kColours[5][3] = {
      {200, 225, 245}, {210, 240, 200}, {245, 225, 200}, {235, 210, 240}, {245, 245, 190}};
  const uint32_t stride = setupkit::BitmapStride(width, 24);
  Bytes b = setupkit::NewBitmap(width, height);
  for (int y = 0; y < height; ++y) {     // y counts from the top
    uint8_t* row = &b[54 + stride * static_cast<uint32_t>(height - 1 - y)];
    for (int x = 0; x < width; ++x) {
      uint8_t r = kColours[slot][0], g = kColours[slot][1], bl = kColours[slot][2];
      if (x < 20 && y < 20) r = 220, g = 40, bl = 40;
      if (x >= width - 20 && y >= height - 20) r = 40, g = 40, bl = 220;
      row[x * 3] = bl;
      row[x * 3 + 1] = g;
      row[x * 3 + 2] = r;
    }
  }
  return b;
}

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

struct Planned {
  std::string path;  // relative, UTF-8, backslashes
  Bytes content;
  setupkit::StoredTime written;
};

namespace fs = std::filesystem;

// A file of the project folder, its folders made first; with `written`, the
// stored last-write time the packer will take from it.
bool WriteFile(const fs::path& path, const Bytes& content, const setupkit::StoredTime* written = nullptr) {
  fs::create_directories(path.parent_path());
  return setupkit::testing::WriteBytes(path.string(), content, written);
}

fs::path Native(const std::string& windowsPath) {
  std::string p = windowsPath;
  for (char& c : p)
    if (c == '\\') c = '/';
  return fs::path(p);
}

// What the command line asks for.
struct Options {
  std::string stub, out, expect, scenario = "main", uninstaller, project;
  std::string installDir = "C:\\演示软件\\Demo";
  int width = 640, height = 540;
  bool emptyPages = false;  // no pictures and no texts at all
  bool solid = false;       // the solid form: one LZMA2 stream for the content
};

// The options, or the exit code of a bad command line (2) in `status`.
bool ParseOptions(int argc, char** argv, Options& o, int& status) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--stub") o.stub = next();
    else if (a == "-o") o.out = next();
    else if (a == "--expect") o.expect = next();
    else if (a == "--scenario") o.scenario = next();
    else if (a == "--uninstaller") o.uninstaller = next();
    else if (a == "--install-dir") o.installDir = next();
    else if (a == "--empty-pages") o.emptyPages = true;
    else if (a == "--solid") o.solid = true;
    else if (a == "--project") o.project = next();
    else if (a == "--picture") {
      if (std::sscanf(next().c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0) {
        std::fprintf(stderr, "--picture wants WIDTHxHEIGHT\n");
        status = 2;
        return false;
      }
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      status = 2;
      return false;
    }
  }
  const bool project = !o.project.empty();
  if ((project ? false : o.stub.empty() || o.out.empty()) || (o.scenario != "main" && o.scenario != "many")) {
    std::fprintf(stderr,
                 "usage: make_test_setup (--stub STUB -o OUT | --project DIR) [--expect JSON] [--scenario main|many]\n");
    status = 2;
    return false;
  }
  return true;
}

// The product as UTF-8 texts, the package of it, and what an installation of
// it leaves.
const char* const kTexts[5] = {
    "欢迎使用演示产品。\n这是第二行。\n第三行：安装向导将引导您完成安装。",
    "请选择默认的下单界面。\r\n安装以后也可以在程序的设置中更改。",
    "请选择报价显示使用的字体大小。",
    "请选择安装路径。安装程序会自动创建不存在的文件夹。\r\n所需磁盘空间：约 1 MB。",
    "正在安装演示产品，请稍候。"};

struct Product {
  setupkit::PackageSource s;
  std::vector<Planned> planned;
  std::vector<std::string> groupDirs;  // UTF-8, for the packer's folder
  Bytes uninstaller;
};

const std::string kProduct = "演示产品", kVersion = "2.5", kGroup = "演示产品";

Bytes Uninstaller(const Options& o) {
  Bytes uninstaller = Pattern(6000, 7);
  uninstaller[0] = 'M';
  uninstaller[1] = 'Z';
  if (!o.uninstaller.empty()) {
    uninstaller.clear();
    setupkit::testing::ReadBytes(o.uninstaller, uninstaller);
  }
  return uninstaller;
}

void BuildProduct(const Options& o, Product& product) {
  setupkit::PackageSource& s = product.s;
  std::vector<Planned>& planned = product.planned;
  s.productName = setupkit::testing::Cp936(kProduct);
  s.version = kVersion;
  s.publisher = setupkit::testing::Cp936("示例公司");
  s.installDir = setupkit::testing::Cp936(o.installDir);
  s.mainProgram = "demo.exe";
  s.sourceDir = "D:\\build\\demo";
  for (int i = 0; i < 5 && !o.emptyPages; ++i) {
    s.pageTexts[i] = AsBytes(setupkit::testing::Cp936(kTexts[i]));
    s.pageImages[i] = Picture(o.width, o.height, i);
  }

  auto add = [&](setupkit::SourceGroup& g, const std::string& name, Bytes content, setupkit::StoredTime t) {
    setupkit::SourceFile f;
    f.name = setupkit::testing::Cp936(name);
    f.created = Time(2019, 1, 2, 3, 4, 5);
    f.accessed = Time(2020, 6, 7, 8, 9, 10);
    f.written = t;
    f.content = content;
    g.files.push_back(f);
    planned.push_back({g.dirName.empty() ? name : g.dirName + "\\" + name, content, t});
  };
  const std::string ini =
      "[GENERAL]\r\nNAME=demo\r\n\r\n[GENERALTRADE]\r\nOTHER=keep\r\nORDERBOARDTYPE=9\r\n\r\n[QUOTFONT]\r\nCOLOR=red\r\n";
  setupkit::SourceGroup root;
  add(root, "demo.exe", Pattern(3000, 1), Time(2021, 3, 4, 5, 6, 8));
  add(root, "说明.txt", AsBytes(setupkit::testing::Cp936("演示产品说明。\r\n")), Time(2021, 3, 4, 5, 6, 10));
  add(root, "Rur.ini", AsBytes(ini), Time(2021, 3, 4, 5, 6, 12));
  add(root, "data.bin", Pattern(300000, 3), Time(2022, 12, 31, 23, 59, 58));
  add(root, "empty.txt", Bytes(), Time(2020, 2, 29, 12, 0, 0));
  s.groups.push_back(root);
  setupkit::SourceGroup nested;
  nested.dirName = "数据\\字体";
  add(nested, "a.ttf", Pattern(5000, 4), Time(2018, 8, 8, 8, 8, 8));
  // The solid form filters message catalogs: one for the setup program to
  // undo before it writes it.
  if (o.solid)
    add(nested, "zh_CN.mo", setupkit::catalog::Write(setupkit::catalog::Sample(300, 5)), Time(2018, 8, 8, 8, 8, 10));
  s.groups.push_back(nested);
  setupkit::SourceGroup none;
  none.dirName = "empty-group";
  s.groups.push_back(none);
  if (o.scenario == "many") {
    // Enough small files that the installation takes several seconds under
    // Wine (it writes about 3500 files a second here): 48000 take some 13 s.
    for (int g = 0; g < 400; ++g) {
      setupkit::SourceGroup more;
      char dir[32];
      std::snprintf(dir, sizeof dir, "more\\g%03d", g);
      more.dirName = dir;
      for (int f = 0; f < 120; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.dat", f);
        add(more, name, Pattern(64, static_cast<uint32_t>(g * 1000 + f)), Time(2020, 1, 1, 0, 0, 0));
      }
      s.groups.push_back(more);
    }
  }
  for (auto& g : s.groups) {
    product.groupDirs.push_back(g.dirName);
    g.dirName = setupkit::testing::Cp936(g.dirName);
  }

  s.shortcutGroupName = setupkit::testing::Cp936(kGroup);
  s.shortcuts = {{setupkit::testing::Cp936("演示产品.lnk"), "demo.exe", "", 0},
                 {setupkit::testing::Cp936("演示产品.lnk"), "demo.exe", "", 1},
                 {setupkit::testing::Cp936("卸载演示产品.lnk"), "", "", 1}};
  s.copyRules = {{setupkit::testing::Cp936("说明.txt"), setupkit::testing::Cp936("说明副本.txt"), ""}, {"demo.exe", "never.exe", "pro"}};
  s.removePaths = {"old"};
  s.uninstaller = product.uninstaller;
}

// The same product as the packer's input: a manifest, the page texts (UTF-8)
// and pictures, and the files with their last-write times.
int WriteProject(const Options& o, const Product& product) {
  const setupkit::PackageSource& s = product.s;
  const fs::path dir = o.project;
  fs::remove_all(dir);
  static const char* const kSlots[5] = {"welcome", "order_board", "font", "directory", "progress"};
  std::ostringstream m;
  m << "[product]\nname = " << Json(kProduct) << "\nversion = " << Json(kVersion)
    << "\npublisher = \"示例公司\"\ninstall_dir = '" << o.installDir
    << "'\nmain_program = \"demo.exe\"\nsource_dir = 'D:\\build\\demo'\n\n[pages]\n";
  for (int i = 0; i < 5 && !o.emptyPages; ++i) {
    const std::string base = "pages/" + std::to_string(i);
    if (!WriteFile(dir / (base + ".txt"), AsBytes(kTexts[i])) || !WriteFile(dir / (base + ".bmp"), s.pageImages[i])) {
      std::fprintf(stderr, "cannot write the pages of %s\n", o.project.c_str());
      return 1;
    }
    m << kSlots[i] << " = { text = \"" << base << ".txt\", picture = \"" << base << ".bmp\" }\n";
  }
  m << "\n[files]\nsource = \"files\"\n";
  for (const std::string& g : product.groupDirs) fs::create_directories(dir / "files" / Native(g));
  for (const Planned& p : product.planned) {
    const fs::path f = dir / "files" / Native(p.path);
    if (!WriteFile(f, p.content, &p.written)) {
      std::fprintf(stderr, "cannot write %s\n", f.c_str());
      return 1;
    }
  }
  m << "\n[shortcuts]\ngroup = " << Json(kGroup) << "\n"
    << "\n[[shortcuts.link]]\nname = \"演示产品.lnk\"\ntarget = \"demo.exe\"\nlocation = \"desktop\"\n"
    << "\n[[shortcuts.link]]\nname = \"演示产品.lnk\"\ntarget = \"demo.exe\"\nlocation = \"programs\"\n"
    << "\n[[shortcuts.link]]\nname = \"卸载演示产品.lnk\"\ntarget = \"\"\nlocation = \"programs\"\n"
    << "\n[[copy_rules]]\nfrom = \"说明.txt\"\nto = \"说明副本.txt\"\n"
    << "\n[[copy_rules]]\nfrom = \"demo.exe\"\nto = \"never.exe\"\nvariant = \"pro\"\n"
    << "\n[removal]\npaths = ['old']\n"
    << "\n[uninstaller]\npath = \"uninstaller.exe\"\n";
  if (!WriteFile(dir / "uninstaller.exe", product.uninstaller)) {
    std::fprintf(stderr, "cannot write the uninstaller into %s\n", o.project.c_str());
    return 1;
  }
  std::ofstream manifest(dir / "setup.toml");
  manifest << m.str();
  if (!manifest) {
    std::fprintf(stderr, "cannot write %s/setup.toml\n", o.project.c_str());
    return 1;
  }
  return 0;
}

int WriteSetup(const Options& o, const Product& product) {
  Bytes stub;
  if (!setupkit::testing::ReadBytes(o.stub, stub) || stub.empty()) {
    std::fprintf(stderr, "cannot read the stub %s\n", o.stub.c_str());
    return 1;
  }
  Bytes package;
  if (o.solid) {
    std::string error;
    const setupkit::StreamPacker pages = [](const Bytes& content) {
      return setupkit::PackStream(content, setupkit::GreedyPackBlock);
    };
    // As the packer does: the stub's own uninstaller stays out of the package.
    setupkit::SolidSettings settings;
    settings.ownUninstaller = setupkit::StubCarriesUninstaller(stub, product.s.uninstaller);
    if (!setupkit::WriteSolidPackage(product.s, pages, settings, package, nullptr, &error)) {
      std::fprintf(stderr, "cannot encode the solid stream: %s\n", error.c_str());
      return 1;
    }
  } else {
    package = setupkit::WritePackage(product.s);
  }
  Bytes exe;
  if (!setupkit::BuildExecutable(stub, package, exe)) {
    std::fprintf(stderr, "the stub is larger than the package offset\n");
    return 1;
  }
  if (!setupkit::testing::WriteBytes(o.out, exe)) {
    std::fprintf(stderr, "cannot write %s\n", o.out.c_str());
    return 1;
  }
  return 0;
}

void WriteExpect(const Options& o, const Product& product) {
  const Bytes& uninstaller = product.uninstaller;
  std::ostringstream j;
  j << "{\n  \"product\": " << Json(kProduct) << ",\n  \"version\": " << Json(kVersion)
    << ",\n  \"installDir\": " << Json(o.installDir) << ",\n  \"groupName\": " << Json(kGroup)
    << ",\n  \"uninstallerSize\": " << uninstaller.size() << ",\n  \"uninstallerDigest\": " << Json(setupkit::testing::Digest(uninstaller))
    << ",\n  \"links\": [[" << Json("演示产品.lnk") << ", 0, \"demo.exe\"], [" << Json("演示产品.lnk")
    << ", 1, \"demo.exe\"], [" << Json("卸载演示产品.lnk") << ", 1, \"\"]],\n  \"copies\": [["
    << Json("说明.txt") << ", " << Json("说明副本.txt") << "]],\n  \"notCopied\": [\"never.exe\"],\n  \"folders\": [\"empty-group\"],\n  \"files\": [";
  for (size_t i = 0; i < product.planned.size(); ++i) {
    const Planned& p = product.planned[i];
    char when[64];
    std::snprintf(when, sizeof when, "[%u, %u, %u, %u, %u, %u]", p.written.year, p.written.month, p.written.day,
                  p.written.hour, p.written.minute, p.written.second);
    j << (i ? ",\n    " : "\n    ") << "{\"path\": " << Json(p.path) << ", \"size\": " << p.content.size()
      << ", \"digest\": " << Json(setupkit::testing::Digest(p.content)) << ", \"written\": " << when << "}";
  }
  j << "\n  ]\n}\n";
  std::ofstream e(o.expect);
  e << j.str();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int status = 0;
  if (!ParseOptions(argc, argv, o, status)) return status;
  Product product;
  product.uninstaller = Uninstaller(o);
  BuildProduct(o, product);
  status = o.project.empty() ? WriteSetup(o, product) : WriteProject(o, product);
  if (status) return status;
  if (!o.expect.empty()) WriteExpect(o, product);
  return 0;
}
