// The application object of the setup program: it owns the package
// description of the run and the wizard's installation, and shows the
// welcome dialog (or installs silently).
#pragma once

#include "package/Format.h"
#include "ui/SetupRun.h"
#include "ui/SetupSession.h"
#include "ui/framework/Framework.h"

class CSetupApp : public ui::CWinApp {
 public:
  CSetupApp();

  BOOL InitInstance() override;
  int ExitInstance() override;

  // The package of this run, filled once at start-up. Only for a static
  // application object: it is not cleared at construction.
  setupkit::SetupPackage m_package;
  // The wizard's installation.
  SetupRun m_run;

 private:
  int m_exitCode = 0;
};
