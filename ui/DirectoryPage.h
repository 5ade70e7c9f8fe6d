// The installation-directory page: the directory in an edit box, filled
// from the package's default, typed over or picked with the folder browser.
#pragma once

#include "ui/SetupText.h"
#include "ui/framework/Framework.h"
#include "ui/resource.h"

// The directory in an edit box as code page 936 bytes (dir holds
// kMaxInstallDir + 1): kNotInCodePage when that code page cannot write it,
// kTooLong when it has more than kMaxInstallDir bytes there.
setupkit::DirProblem ReadDirectory(HWND edit, char* dir);

class CProp2 : public ui::CPropertyPage {
 public:
  CProp2() : ui::CPropertyPage(IDD) {}
  enum { IDD = IDD_PROP2 };

 protected:
  void DoDataExchange(ui::CDataExchange* dx) override { (void)dx; }
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  LRESULT OnWizardNext() override;

  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnBrowse();
  HBRUSH OnCtlColor(HDC dc, HWND control, UINT ctlColor) override;
  void OnPaint() override;
};
