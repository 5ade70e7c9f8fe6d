// Resource numbers of the setup program, shared by the code and res/setup.rc.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_SETUP_DIALOG 102
#define IDD_PROP2 108
#define IDD_PROP3 109
#define IDD_PROP_SEL_2 172
#define IDD_PROP_SEL_1 173
#define IDR_MAINFRAME 128

// Controls. Static controls nobody addresses share the number -1.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
// On every screen 1027 is the text area and 1008 the page label.
#define IDC_EDIT_DIR 1000
#define IDC_BROWSE 1001
#define IDC_COMBO 1002
#define IDC_LABEL 1008
#define IDC_PROGRESS 1010
#define IDC_STATUS 1025
#define IDC_PICTURE 1026
#define IDC_TEXT 1027

// The About item of the welcome dialog's system menu.
#define IDM_ABOUTBOX 0x0010
