// Controls: buttons, statics, edits, combo and list boxes, progress bars,
// up-down controls, tree and list controls with their image lists. Each
// wraps the native control of a dialog template or one it creates itself;
// the members are the ones the client calls.
#pragma once

#include "afxwin.h"

class CButton : public CWnd {
  DECLARE_DYNCREATE(CButton)
 public:
  int GetCheck() const;
  void SetCheck(int check);
};

class CStatic : public CWnd {
  DECLARE_DYNCREATE(CStatic)
};

class CEdit : public CWnd {
  DECLARE_DYNCREATE(CEdit)
 public:
  void SetSel(int start, int end, BOOL noScroll = FALSE);
  void LimitText(int max);
};

class CComboBox : public CWnd {
  DECLARE_DYNCREATE(CComboBox)
 public:
  void ResetContent();
  int AddString(LPCTSTR text);
  int SetCurSel(int index);
  int GetCurSel() const;
  int GetCount() const;
  int GetLBText(int index, CString &text) const;
};

class CListBox : public CWnd {
  DECLARE_DYNCREATE(CListBox)
 public:
  void ResetContent();
  int AddString(LPCTSTR text);
  int GetCount() const;
  int GetText(int index, CString &text) const;
  BOOL SetTabStops(int dialogUnits);
};

class CProgressCtrl : public CWnd {
  DECLARE_DYNCREATE(CProgressCtrl)
 public:
  void SetRange(short lower, short upper);
  int SetPos(int pos);
  int GetPos() const;

 private:
  short lower_ = 0, upper_ = 100;
};
