// Builds the setup program's test products for the tests under Wine, and a
// JSON file that says what an installation of one must leave on disk:
//
//   make_test_setup --stub setup.exe -o out.exe [options]
//       a setup executable: the stub followed by a package made with the
//       project's package writer;
//   make_test_setup --project DIR [options]
//       the same product as a folder for the packer: DIR/setup.toml, its
//       page texts and pictures, and the files with their times.
//
// Options: [--expect out.json] [--scenario main|many] [--picture WxH]
//          [--uninstaller FILE] [--install-dir DIR] [--empty-pages]
//
// Texts are given here in UTF-8 and stored in code page 936, as packages are.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "package/Stream.h"
#include "package/Writer.h"
#include "sys/posix/TextConverter.h"

namespace {

using setupkit::Bytes;

std::string ToCp936(const std::string& utf8) {
  std::string out;
  if (!setupkit::Utf8ToCp936(utf8, out)) {
    std::fprintf(stderr, "cannot convert to code page 936: %s\n", utf8.c_str());
    std::exit(2);
  }
  return out;
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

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

setupkit::StoredTime Time(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                          uint16_t second) {
  return setupkit::StoredTime{year, month, 0, day, hour, minute, second, 0};
}

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Sha(const Bytes& b) {
  // A small FNV-1a digest: enough to tell contents apart in a test.
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

struct Planned {
  std::string path;  // relative, UTF-8, backslashes
  Bytes content;
  setupkit::StoredTime written;
};

namespace fs = std::filesystem;

bool WriteFile(const fs::path& path, const Bytes& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

// The packer takes each file's stored last-write time from the file itself.
bool SetWritten(const fs::path& path, const setupkit::StoredTime& t) {
  struct tm tm = {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  const struct timespec times[2] = {{timegm(&tm), 0}, {timegm(&tm), 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

fs::path Native(const std::string& windowsPath) {
  std::string p = windowsPath;
  for (char& c : p)
    if (c == '\\') c = '/';
  return fs::path(p);
}

}  // namespace

int main(int argc, char** argv) {
  std::string stubPath, outPath, expectPath, scenario = "main", uninstallerPath, projectPath;
  std::string installDir = "C:\\演示软件\\Demo";
  int width = 640, height = 540;
  bool emptyPages = false;  // no pictures and no texts at all
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--stub") stubPath = next();
    else if (a == "-o") outPath = next();
    else if (a == "--expect") expectPath = next();
    else if (a == "--scenario") scenario = next();
    else if (a == "--uninstaller") uninstallerPath = next();
    else if (a == "--install-dir") installDir = next();
    else if (a == "--empty-pages") emptyPages = true;
    else if (a == "--project") projectPath = next();
    else if (a == "--picture") {
      if (std::sscanf(next().c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "--picture wants WIDTHxHEIGHT\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  const bool project = !projectPath.empty();
  if ((project ? false : stubPath.empty() || outPath.empty()) || (scenario != "main" && scenario != "many")) {
    std::fprintf(stderr,
                 "usage: make_test_setup (--stub STUB -o OUT | --project DIR) [--expect JSON] [--scenario main|many]\n");
    return 2;
  }
  Bytes uninstaller = Pattern(6000, 7);
  uninstaller[0] = 'M';
  uninstaller[1] = 'Z';
  if (!uninstallerPath.empty()) {
    std::ifstream u(uninstallerPath, std::ios::binary);
    uninstaller.assign(std::istreambuf_iterator<char>(u), std::istreambuf_iterator<char>());
  }

  setupkit::PackageSource s;
  const std::string product = "演示产品", version = "2.5", group = "演示产品";
  s.productName = ToCp936(product);
  s.version = version;
  s.publisher = ToCp936("示例公司");
  s.installDir = ToCp936(installDir);
  s.mainProgram = "demo.exe";
  s.sourceDir = "D:\\build\\demo";
  const char* texts[5] = {
      "欢迎使用演示产品。\n这是第二行。\n第三行：安装向导将引导您完成安装。",
      "请选择默认的下单界面。\r\n安装以后也可以在程序的设置中更改。",
      "请选择报价显示使用的字体大小。",
      "请选择安装路径。安装程序会自动创建不存在的文件夹。\r\n所需磁盘空间：约 1 MB。",
      "正在安装演示产品，请稍候。"};
  for (int i = 0; i < 5 && !emptyPages; ++i) {
    s.pageTexts[i] = AsBytes(ToCp936(texts[i]));
    s.pageImages[i] = Picture(width, height, i);
  }

  std::vector<Planned> planned;
  auto add = [&](setupkit::SourceGroup& g, const std::string& name, Bytes content, setupkit::StoredTime t) {
    setupkit::SourceFile f;
    f.name = ToCp936(name);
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
  add(root, "说明.txt", AsBytes(ToCp936("演示产品说明。\r\n")), Time(2021, 3, 4, 5, 6, 10));
  add(root, "Rur.ini", AsBytes(ini), Time(2021, 3, 4, 5, 6, 12));
  add(root, "data.bin", Pattern(300000, 3), Time(2022, 12, 31, 23, 59, 58));
  add(root, "empty.txt", Bytes(), Time(2020, 2, 29, 12, 0, 0));
  s.groups.push_back(root);
  setupkit::SourceGroup nested;
  nested.dirName = "数据\\字体";
  add(nested, "a.ttf", Pattern(5000, 4), Time(2018, 8, 8, 8, 8, 8));
  s.groups.push_back(nested);
  setupkit::SourceGroup none;
  none.dirName = "empty-group";
  s.groups.push_back(none);
  if (scenario == "many") {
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
  std::vector<std::string> groupDirs;  // UTF-8, for the packer's folder
  for (auto& g : s.groups) {
    groupDirs.push_back(g.dirName);
    g.dirName = ToCp936(g.dirName);
  }

  s.shortcutGroupName = ToCp936(group);
  s.shortcuts = {{ToCp936("演示产品.lnk"), "demo.exe", "", 0},
                 {ToCp936("演示产品.lnk"), "demo.exe", "", 1},
                 {ToCp936("卸载演示产品.lnk"), "", "", 1}};
  s.copyRules = {{ToCp936("说明.txt"), ToCp936("说明副本.txt"), ""}, {"demo.exe", "never.exe", "pro"}};
  s.removePaths = {"old"};
  s.uninstaller = uninstaller;

  if (project) {
    // The same product as the packer's input: a manifest, the page texts
    // (UTF-8) and pictures, and the files with their last-write times.
    const fs::path dir = projectPath;
    fs::remove_all(dir);
    static const char* const kSlots[5] = {"welcome", "order_board", "font", "directory", "progress"};
    std::ostringstream m;
    m << "[product]\nname = " << Json(product) << "\nversion = " << Json(version)
      << "\npublisher = \"示例公司\"\ninstall_dir = '" << installDir
      << "'\nmain_program = \"demo.exe\"\nsource_dir = 'D:\\build\\demo'\n\n[pages]\n";
    for (int i = 0; i < 5 && !emptyPages; ++i) {
      const std::string base = "pages/" + std::to_string(i);
      if (!WriteFile(dir / (base + ".txt"), AsBytes(texts[i])) || !WriteFile(dir / (base + ".bmp"), s.pageImages[i])) {
        std::fprintf(stderr, "cannot write the pages of %s\n", projectPath.c_str());
        return 1;
      }
      m << kSlots[i] << " = { text = \"" << base << ".txt\", picture = \"" << base << ".bmp\" }\n";
    }
    m << "\n[files]\nsource = \"files\"\n";
    for (const std::string& g : groupDirs) fs::create_directories(dir / "files" / Native(g));
    for (const Planned& p : planned) {
      const fs::path f = dir / "files" / Native(p.path);
      if (!WriteFile(f, p.content) || !SetWritten(f, p.written)) {
        std::fprintf(stderr, "cannot write %s\n", f.c_str());
        return 1;
      }
    }
    m << "\n[shortcuts]\ngroup = " << Json(group) << "\n"
      << "\n[[shortcuts.link]]\nname = \"演示产品.lnk\"\ntarget = \"demo.exe\"\nlocation = \"desktop\"\n"
      << "\n[[shortcuts.link]]\nname = \"演示产品.lnk\"\ntarget = \"demo.exe\"\nlocation = \"programs\"\n"
      << "\n[[shortcuts.link]]\nname = \"卸载演示产品.lnk\"\ntarget = \"\"\nlocation = \"programs\"\n"
      << "\n[[copy_rules]]\nfrom = \"说明.txt\"\nto = \"说明副本.txt\"\n"
      << "\n[[copy_rules]]\nfrom = \"demo.exe\"\nto = \"never.exe\"\nvariant = \"pro\"\n"
      << "\n[removal]\npaths = ['old']\n"
      << "\n[uninstaller]\npath = \"uninstaller.exe\"\n";
    if (!WriteFile(dir / "uninstaller.exe", uninstaller)) {
      std::fprintf(stderr, "cannot write the uninstaller into %s\n", projectPath.c_str());
      return 1;
    }
    std::ofstream manifest(dir / "setup.toml");
    manifest << m.str();
    if (!manifest) {
      std::fprintf(stderr, "cannot write %s/setup.toml\n", projectPath.c_str());
      return 1;
    }
  } else {
    std::ifstream stubFile(stubPath, std::ios::binary);
    Bytes stub((std::istreambuf_iterator<char>(stubFile)), std::istreambuf_iterator<char>());
    if (stub.empty()) {
      std::fprintf(stderr, "cannot read the stub %s\n", stubPath.c_str());
      return 1;
    }
    Bytes exe;
    if (!setupkit::BuildExecutable(stub, setupkit::WritePackage(s), exe)) {
      std::fprintf(stderr, "the stub is larger than the package offset\n");
      return 1;
    }
    std::ofstream out(outPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(exe.data()), static_cast<std::streamsize>(exe.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
      return 1;
    }
  }

  if (!expectPath.empty()) {
    std::ostringstream j;
    j << "{\n  \"product\": " << Json(product) << ",\n  \"version\": " << Json(version)
      << ",\n  \"installDir\": " << Json(installDir) << ",\n  \"groupName\": " << Json(group)
      << ",\n  \"uninstallerSize\": " << uninstaller.size() << ",\n  \"uninstallerDigest\": " << Json(Sha(uninstaller))
      << ",\n  \"links\": [[" << Json("演示产品.lnk") << ", 0, \"demo.exe\"], [" << Json("演示产品.lnk")
      << ", 1, \"demo.exe\"], [" << Json("卸载演示产品.lnk") << ", 1, \"\"]],\n  \"copies\": [["
      << Json("说明.txt") << ", " << Json("说明副本.txt") << "]],\n  \"notCopied\": [\"never.exe\"],\n  \"files\": [";
    for (size_t i = 0; i < planned.size(); ++i) {
      const Planned& p = planned[i];
      char when[64];
      std::snprintf(when, sizeof when, "[%u, %u, %u, %u, %u, %u]", p.written.year, p.written.month, p.written.day,
                    p.written.hour, p.written.minute, p.written.second);
      j << (i ? ",\n    " : "\n    ") << "{\"path\": " << Json(p.path) << ", \"size\": " << p.content.size()
        << ", \"digest\": " << Json(Sha(p.content)) << ", \"written\": " << when << "}";
    }
    j << "\n  ]\n}\n";
    std::ofstream e(expectPath);
    e << j.str();
  }
  return 0;
}
