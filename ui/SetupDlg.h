// The welcome dialog and the About box.
#pragma once

#include "ui/framework/Framework.h"
#include "ui/resource.h"

// Posted by the welcome dialog to itself when the wizard sheet has closed.
constexpr UINT WM_SETUP_FINISHED = WM_USER + 1;

class CAboutDlg : public ui::CDialog {
 public:
  CAboutDlg() : ui::CDialog(IDD_ABOUTBOX) {}
  enum { IDD = IDD_ABOUTBOX };

 protected:
  void DoDataExchange(ui::CDataExchange* dx) override { (void)dx; }
};

class CSetupDlg : public ui::CDialog {
 public:
  explicit CSetupDlg(ui::CWnd* parent = nullptr);
  enum { IDD = IDD_SETUP_DIALOG };

 protected:
  void DoDataExchange(ui::CDataExchange* dx) override { (void)dx; }
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnSysCommand(UINT id, LPARAM lParam) override;
  void OnPaint() override;
  HCURSOR OnQueryDragIcon();
  LRESULT OnSetupFinished(WPARAM wParam, LPARAM lParam);

  HICON m_hIcon;
};
