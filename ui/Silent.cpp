#include "ui/Silent.h"

#include <windows.h>

#include "ui/SetupLog.h"
#include "ui/SetupRun.h"

using namespace setupkit;

int RunSilentInstall(const SetupArgs& args, const SetupPackage& pkg, const LoadVerdict& verdict) {
  if (!verdict.ok) {
    char self[1024] = {};
    const DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
    if (n >= sizeof self) self[0] = 0;
    TheLog.Line("package", "REFUSED", self, verdict.reason);
    return ExitCodeFor(SetupEnd::kPackageRefused);
  }
  InstallChoices choices;
  choices.orderBoard = args.orderBoard >= 0 ? args.orderBoard : kDefaultOrderBoard;
  choices.font = args.font >= 0 ? args.font : kDefaultFont;
  SetupRun run;
  run.Prepare(pkg, args.dir[0] ? args.dir : pkg.installDir, choices, true);
  run.Install(SetupRun::View{});
  if (run.Installed()) run.WriteSettings();
  return ExitCodeFor(run.End());
}
