/*
 * Holds the wording of the uninstaller's messages and the way they reach the user. Pieces are
 * joined with names or paths in a Text and passed to Show, directly or through ShowError; g_silent
 * then decides between a message box and a log line.
 */
#include "uninstall/Messages.h"

#include "uninstall/Log.h"

namespace setupkit::uninstaller {

// The extern declarations in Messages.h give these arrays external linkage; without them a const
// at namespace scope would be private to this file.
const char kTitle[] = "卸载";
const char kTitleConfirmPrefix[] = "卸载 ";
const char kTitleDone[] = "卸载完成";
const char kTitlePartial[] = "卸载未完成";
// Starts with two line breaks because it is appended to another text, as Main.cpp does after
// kBadCall.
const char kNothingDeleted[] = "\n\n没有删除任何文件。";
const char kCannotRead[] = "无法读取卸载程序文件：\n";
const char kDamaged[] = "卸载信息缺失或已损坏，无法确定要删除的内容。";
const char kUnsafeDir[] =
    "卸载程序所在的文件夹是驱动器的根目录、系统文件夹或用户文件夹，不能删除：\n";
const char kConfirm1[] = "确实要从计算机中删除 ";
const char kCannotStart[] = "无法在临时文件夹中运行卸载程序的副本，卸载没有开始。";
const char kBadCall[] = "卸载程序的启动参数无效。";
const char kDone[] = " 已成功地从计算机中删除。";
const char kPartial[] = " 已卸载，但以下项目未能删除：\n";
const char kRefused[] = "（不在允许删除的位置）";
const char kConfirmRecord2[] = " 吗？\n\n将删除安装程序在以下文件夹中创建的文件和文件夹：\n";
const char kConfirmRecord3[] =
    "\n\n以及该程序在桌面和“开始”菜单中的快捷方式。您自己放入该文件夹的文件将保留。";
const char kConfirmWhole1[] = "没有找到 ";
const char kConfirmWhole2[] =
    " 的安装记录（较早版本的安装程序不写安装记录），无法区分安装程序创建的文件和您自己的文件。\n\n"
    "是否删除整个文件夹及其中的全部文件（包括您自己放入的文件）？\n";
const char kKept[] = "\n\n以下文件或文件夹不是安装程序创建的，已保留：\n";
const char kAtRestart[] = "\n\n以下文件正在使用，将在计算机重新启动时删除：\n";
const char kRecordDamaged[] = "\n\n安装记录已部分损坏：未能读取的项目已保留。";
const char kMore1[] = "\n……另有 ";
const char kMore2[] = " 项";

int Show(const Text& title, const Text& text, UINT flags) {
  if (g_silent) {
    // Only reached for reports and errors: the questions are not asked.
    wchar_t line[4096 + 64];
    wsprintfW(line, L"message\t%s\t", title.c_str());
    const int n = lstrlenW(line);
    // Copies at most 4095 units and a terminator; longer text is cut. It fits only while the
    // prefix has at most 64 units, which leaves 55 for the title.
    lstrcpynW(line + n, text.c_str(), 4096);
    // Line breaks become spaces so that one message stays one log line.
    for (wchar_t* p = line; *p; ++p)
      if (*p == L'\n') *p = L' ';
    LogLine(line);
    return IDOK;
  }
  return MessageBoxW(nullptr, text.c_str(), title.c_str(), flags | MB_SETFOREGROUND);
}

void ShowError(const Text& text) {
  Text title;
  title.Add(kTitle);
  Show(title, text, MB_OK | MB_ICONERROR);
}

}  // namespace setupkit::uninstaller
