/*
 * Turns the load verdict into an exit code, logging a refused package and returning before any run
 * is prepared.
 */
#include "ui/Silent.h"

#include <windows.h>

#include "ui/SetupLog.h"
#include "ui/SetupRun.h"

using namespace setupkit;

int RunSilentInstall(const SetupArgs& args, const char* dir, const SetupPackage& pkg, const LoadVerdict& verdict) {
  if (!verdict.ok) {
    TheLog.Line("package", "REFUSED", SetupFilePath(), verdict.reason);
    return ExitCodeFor(SetupEnd::kPackageRefused);
  }
  InstallChoices choices;
  // Negative means not given, so 0 still counts as a choice.
  choices.orderBoard = args.orderBoard >= 0 ? args.orderBoard : kDefaultOrderBoard;
  choices.font = args.font >= 0 ? args.font : kDefaultFont;
  SetupRun run;
  run.Prepare(pkg, dir[0] ? dir : pkg.installDir, choices, true);
  run.Install(SetupRun::View{});
  // Settings are written only after a completed install; End() gives the exit code either way.
  if (run.Installed()) run.WriteSettings();
  return ExitCodeFor(run.End());
}
