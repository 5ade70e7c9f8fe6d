// The application object of the setup program: it owns the package
// description of the run and shows the welcome dialog.
#pragma once

#include "package/Format.h"
#include "ui/framework/Framework.h"

class CSetupApp : public ui::CWinApp {
 public:
  CSetupApp();

  BOOL InitInstance() override;
  int ExitInstance() override;

  // The package of this run, filled once at start-up. Only for a static
  // application object: it is not cleared at construction.
  setupkit::SetupPackage m_package;

 private:
  int m_exitCode = 0;
};

// The package, reached through the running application object each time.
inline setupkit::SetupPackage& ThePackage() { return static_cast<CSetupApp*>(ui::AfxGetApp())->m_package; }

// The command-line switches of this run (ui/CommandLine.h).
namespace setupkit { struct SetupArgs; }
const setupkit::SetupArgs& TheArgs();

// Window title of the welcome dialog and the wizard, built from the package.
void BuildSetupTitle(char* out, size_t capacity);
