/*
 * Builds the setup program's titles, directory verdicts and refusal messages without needing a
 * window. CheckInstallDir sorts a path into a DirProblem and DirProblemText gives the sentence for
 * it, while ComposeBrowsedDir joins a chosen folder to the LastComponent of the current directory.
 * Lengths are counted in bytes, so a double-byte character counts as two.
 */
#include "ui/SetupText.h"

#include <cstdio>
#include <cstring>

#include "rules/Path936.h"

namespace setupkit {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

void BuildWelcomeTitle(const char* productName, const char* version, char* out, size_t capacity) {
  if (capacity == 0) return;
  std::snprintf(out, capacity, "欢迎使用%s %s ", productName, version);
}

// One byte is counted for the separator: with a longestInside of 14, a directory of 240 bytes just
// passes (240 + 1 + 14 = 255) and one of 241 does not.
DirProblem CheckInstallDir(const char* dir, size_t longestInside) {
  const size_t n = std::strlen(dir);
  if (n == 0) return DirProblem::kEmpty;
  if (n > kMaxInstallDir) return DirProblem::kTooLong;
  const bool drive = n >= 3 && IsAsciiLetter(dir[0]) && dir[1] == ':' && dir[2] == '\\';
  // "\\server" passes without a share name; "\Demo" and "C:Demo" match neither form and are
  // relative.
  const bool network = n >= 3 && dir[0] == '\\' && dir[1] == '\\' && dir[2] != '\\';
  if (!drive && !network) return DirProblem::kRelative;
  // Too long for the files: they would fail one by one, and the uninstaller
  // and its record with them.
  if (longestInside > 0 && n + 1 + longestInside > kMaxInstallDir) return DirProblem::kTooLongForFiles;
  return DirProblem::kNone;
}

const char* DirProblemText(DirProblem problem) {
  switch (problem) {
    case DirProblem::kEmpty:
      return "请输入安装路径。";
    case DirProblem::kRelative:
      return "安装路径必须是完整的路径，以盘符开头，例如 C:\\Program Files\\产品名。";
    case DirProblem::kTooLong:
      return "安装路径太长：最多只能有 255 个字节（127 个汉字）。请选择较短的路径。";
    case DirProblem::kTooLongForFiles:
      return "安装路径太长：安装包中的文件放到这个文件夹后，路径将超过 255 个字节。请选择较短的路径。";
    case DirProblem::kNotInCodePage:
      return "安装路径中有简体中文代码页（936）无法表示的字符，安装程序无法按这个名称安装和卸载。请选择其他路径。";
    case DirProblem::kNone:
      break;
  }
  return "";
}

const char* LastComponent(const char* dir) {
  // Character-aware: a trail byte 0x5C belongs to its character.
  const long slash = LastBackslash(dir);
  if (slash >= 0) return dir + slash + 1;
  if (IsAsciiLetter(dir[0]) && dir[1] == ':') return dir + 2;
  return dir;
}

bool ComposeBrowsedDir(const char* chosen, const char* installDir, char* out, size_t capacity) {
  if (capacity == 0) return false;
  const size_t n = std::strlen(chosen);
  // "D:\" gets no separator and gives "D:\Demo"; "D:\Apps" gives "D:\Apps\Demo". Comparing
  // positions instead of the last byte keeps a trail byte 0x5C from passing for a separator.
  const char* sep = n > 0 && LastBackslash(chosen) == static_cast<long>(n - 1) ? "" : "\\";
  const int written = std::snprintf(out, capacity, "%s%s%s", chosen, sep, LastComponent(installDir));
  // A result equal to capacity means the terminator did not fit, so the cut path is cleared rather
  // than left for use.
  if (written < 0 || static_cast<size_t>(written) >= capacity) {
    out[0] = 0;
    return false;
  }
  return true;
}

void DescribeRefusal(const LoadVerdict& verdict, char* out, size_t capacity) {
  const char* what = "安装包已损坏，无法安装。";
  switch (verdict.fault) {
    case LoadFault::kCannotOpen:
      what = "无法读取安装程序文件本身，无法安装。";
      break;
    case LoadFault::kNoPackage:
      what = "安装程序中没有附带安装包，无法安装。";
      break;
    case LoadFault::kIncomplete:
      what = "安装包不完整（文件可能没有下载完整），无法安装。";
      break;
    case LoadFault::kNoMemory:
      what = "内存不足，无法读取安装包。";
      break;
    case LoadFault::kOtherSetup:
      what = "安装包是为另一版本的安装程序制作的，无法用本安装程序安装。";
      break;
    case LoadFault::kNone:
    case LoadFault::kDamaged:
      break;
  }
  // The loader's reason comes last, so a short buffer loses it first.
  std::snprintf(out, capacity, "%s\n\n没有安装任何文件。请重新获取安装程序后再试。\n\n详细信息：%s", what,
                verdict.reason);
}

}  // namespace setupkit
