// The setup program's sentence for each problem of an installation
// directory (rules/InstallDir.h): what the directory page and /D= say, and
// what the packer quotes when a manifest's default would get it.
//
// A header on purpose, included by one source of each program that shows
// the words (ui/SetupText.cpp, tools/pack/ManifestSchema.cpp): its literals
// take that program's execution character set, code page 936 in the setup
// program and UTF-8 in the packer, so one list of words serves both. Hence
// the unnamed namespace: each of those sources has its own copy.
#pragma once

#include "rules/InstallDir.h"

namespace setupkit {
namespace {

const char* DirProblemWords(DirProblem problem) {
  switch (problem) {
    case DirProblem::kEmpty:
      return "请输入安装路径。";
    case DirProblem::kRelative:
      return "安装路径必须是完整的路径，以盘符开头，例如 C:\\Program Files\\产品名。";
    case DirProblem::kTooLong:
      return "安装路径太长：最多只能有 255 个字节（127 个汉字）。请选择较短的路径。";
    case DirProblem::kTooLongForFiles:
      return "安装路径太长：安装包中的文件放到这个文件夹后，路径将超过 255 个字节。请选择较短的路径。";
    case DirProblem::kInvalid:
      return "路径无效：不能含有 * ? \" < > | 等字符，各级名称不能以点或空格结尾。";
    case DirProblem::kRoot:
      return "这是驱动器的根目录。请在其中选择或新建一个文件夹。";
    case DirProblem::kSystem:
      return "这是 Windows 系统文件夹。";
    case DirProblem::kProtected:
      return "这是系统或用户的专用文件夹（如 Program Files、用户文件夹、桌面、文档、下载），"
             "或者包含这样的文件夹。请在其中新建一个文件夹。";
    case DirProblem::kNotInCodePage:
      return "安装路径中有简体中文代码页（936）无法表示的字符，安装程序无法按这个名称安装和卸载。请选择其他路径。";
    case DirProblem::kNone:
      break;
  }
  return "";
}

}  // namespace
}  // namespace setupkit
