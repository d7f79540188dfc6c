// The MFC classes the graphical client is written against, over wxWidgets:
// the object model with run-time classes, command targets with message maps,
// windows as a tree of CWnd objects each owning one native window, the
// message queue and its pump, timers, modal loops, the application with its
// document templates, frames and views, and dialogs with data exchange.
// Everything runs on the one GUI thread; no call here may block on another.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "afxdefs.h"
#include "winbase.h"

class wxWindow;
class CWnd;
class CCmdTarget;
class CCmdUI;
class CDocument;
class CDocTemplate;
class CFrameWnd;
class CControlBar;
class CView;
class CMenu;
class CDC;
class CFont;
struct CCreateContext;

// ---------------------------------------------------------------- strings

class CString {
 public:
  CString() = default;
  CString(const char *s) : s_(s ? s : "") {}
  CString(const std::string &s) : s_(s) {}
  int GetLength() const { return static_cast<int>(s_.size()); }
  BOOL IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  operator LPCTSTR() const { return s_.c_str(); }
  const std::string &str() const { return s_; }
  CString &operator=(const char *s) { s_ = s ? s : ""; return *this; }
  CString &operator+=(const CString &o) { s_ += o.s_; return *this; }
  CString &operator+=(const char *s) { s_ += s ? s : ""; return *this; }
  friend CString operator+(const CString &a, const CString &b) { return CString(a.s_ + b.s_); }
  friend bool operator==(const CString &a, const CString &b) { return a.s_ == b.s_; }
  friend bool operator==(const CString &a, const char *b) { return a.s_ == (b ? b : ""); }
  void Format(LPCTSTR format, ...);
  // The string with this id from the resource module; FALSE when it has none.
  BOOL LoadString(UINT id);

 private:
  std::string s_;
};

// ---------------------------------------------------------- object model

class CObject;

struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  CObject *(*m_pfnCreateObject)();  // null: not dynamically creatable
  const CRuntimeClass *m_pBaseClass;

  CObject *CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
  BOOL IsDerivedFrom(const CRuntimeClass *base) const;
};

class CObject {
 public:
  virtual ~CObject() = default;
  virtual const CRuntimeClass *GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass *c) const { return GetRuntimeClass()->IsDerivedFrom(c); }
  static const CRuntimeClass classCObject;
};

#define RUNTIME_CLASS(name) (&name::class##name)
#define DECLARE_DYNAMIC(name)                                   \
 public:                                                        \
  static const CRuntimeClass class##name;                       \
  const CRuntimeClass *GetRuntimeClass() const override;
#define DECLARE_DYNCREATE(name) \
  DECLARE_DYNAMIC(name)         \
  static CObject *CreateObject();
#define IMPLEMENT_DYNAMIC(name, base)                                                        \
  const CRuntimeClass name::class##name = {#name, nullptr, RUNTIME_CLASS(base)};             \
  const CRuntimeClass *name::GetRuntimeClass() const { return RUNTIME_CLASS(name); }
#define IMPLEMENT_DYNCREATE(name, base)                                                      \
  CObject *name::CreateObject() { return new name; }                                         \
  const CRuntimeClass name::class##name = {#name, &name::CreateObject, RUNTIME_CLASS(base)}; \
  const CRuntimeClass *name::GetRuntimeClass() const { return RUNTIME_CLASS(name); }

// ------------------------------------------------------------ message maps

// One call being dispatched: the message with its parameters, the result
// slot, and for commands the id, the notification code and the extra
// argument (the CCmdUI of an update).
struct AFX_MSGCALL {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT *result;
  UINT id;
  UINT code;
  void *extra;
};

// A handler runs the member function of the class that declared it; it
// returns FALSE when the call is not handled after all.
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;
  UINT nID;
  UINT nLastID;
  BOOL (*pfn)(CCmdTarget *target, AFX_MSGCALL &call);
};

struct AFX_MSGMAP {
  const AFX_MSGMAP *(*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY *lpEntries;  // ends with an entry whose pfn is null
};

// The map of a class is its own entries, then those of its base class.
#define DECLARE_MESSAGE_MAP()                    \
 protected:                                      \
  static const AFX_MSGMAP *GetThisMessageMap();  \
  const AFX_MSGMAP *GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP *theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP *theClass::GetThisMessageMap() {                                 \
    typedef theClass ThisClass;                                                     \
    typedef baseClass TheBaseClass;                                                 \
    static_assert(sizeof(ThisClass) > 0);                                           \
    static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                          \
  {0, 0, 0, 0, nullptr}};                                          \
  static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
  return &map;                                                     \
  }

#define AFX_HANDLER(body) [](CCmdTarget *t, AFX_MSGCALL &c) -> BOOL { (void)c; body; return TRUE; }
#define AFX_THIS static_cast<ThisClass *>(t)

#define ON_COMMAND(id, fn) {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(id), AFX_HANDLER(AFX_THIS->fn())},
#define ON_COMMAND_RANGE(idFirst, idLast, fn) \
  {WM_COMMAND, CN_COMMAND, (UINT)(idFirst), (UINT)(idLast), AFX_HANDLER(AFX_THIS->fn(c.id))},
#define ON_UPDATE_COMMAND_UI(id, fn) \
  {WM_COMMAND, CN_UPDATE_COMMAND_UI, (UINT)(id), (UINT)(id), AFX_HANDLER(AFX_THIS->fn(static_cast<CCmdUI *>(c.extra)))},
#define ON_CONTROL(code, id, fn) {WM_COMMAND, (UINT)(code), (UINT)(id), (UINT)(id), AFX_HANDLER(AFX_THIS->fn())},
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_CBN_SELENDOK(id, fn) ON_CONTROL(CBN_SELENDOK, id, fn)
#define ON_CBN_SETFOCUS(id, fn) ON_CONTROL(CBN_SETFOCUS, id, fn)
#define ON_CBN_KILLFOCUS(id, fn) ON_CONTROL(CBN_KILLFOCUS, id, fn)
#define ON_CBN_EDITCHANGE(id, fn) ON_CONTROL(CBN_EDITCHANGE, id, fn)
#define ON_CBN_DROPDOWN(id, fn) ON_CONTROL(CBN_DROPDOWN, id, fn)
#define ON_NOTIFY(code, id, fn) \
  {WM_NOTIFY, (UINT)(code), (UINT)(id), (UINT)(id), AFX_HANDLER(AFX_THIS->fn(reinterpret_cast<NMHDR *>(c.lParam), c.result))},
#define ON_NOTIFY_REFLECT(code, fn) \
  {WM_REFLECT_BASE + WM_NOTIFY, (UINT)(code), 0, 0, AFX_HANDLER(AFX_THIS->fn(reinterpret_cast<NMHDR *>(c.lParam), c.result))},
#define ON_MESSAGE(msg, fn) {(UINT)(msg), 0, 0, 0, AFX_HANDLER(*c.result = AFX_THIS->fn(c.wParam, c.lParam))},
#define ON_WM_CREATE() \
  {WM_CREATE, 0, 0, 0, AFX_HANDLER(*c.result = AFX_THIS->OnCreate(reinterpret_cast<LPCREATESTRUCT>(c.lParam)))},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, AFX_HANDLER(AFX_THIS->OnClose())},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, AFX_HANDLER(AFX_THIS->OnDestroy())},
#define ON_WM_SIZE() \
  {WM_SIZE, 0, 0, 0, AFX_HANDLER(AFX_THIS->OnSize((UINT)c.wParam, LOWORD(c.lParam), HIWORD(c.lParam)))},
#define ON_WM_SHOWWINDOW() \
  {WM_SHOWWINDOW, 0, 0, 0, AFX_HANDLER(AFX_THIS->OnShowWindow((BOOL)c.wParam, (UINT)c.lParam))},
#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, AFX_HANDLER(AFX_THIS->OnTimer((UINT_PTR)c.wParam))},
#define ON_WM_LBUTTONDOWN() \
  {WM_LBUTTONDOWN, 0, 0, 0, AFX_HANDLER(AFX_THIS->OnLButtonDown((UINT)c.wParam, CPoint((short)LOWORD(c.lParam), (short)HIWORD(c.lParam))))},
#define ON_WM_RBUTTONDOWN() \
  {WM_RBUTTONDOWN, 0, 0, 0, AFX_HANDLER(AFX_THIS->OnRButtonDown((UINT)c.wParam, CPoint((short)LOWORD(c.lParam), (short)HIWORD(c.lParam))))},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, AFX_HANDLER(AFX_THIS->OnPaint())},
#define ON_WM_ERASEBKGND() \
  {WM_ERASEBKGND, 0, 0, 0, AFX_HANDLER(*c.result = AFX_THIS->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(c.wParam))))},
#define ON_WM_CTLCOLOR()                                                                                          \
  {WM_CTLCOLOR, 0, 0, 0, AFX_HANDLER(auto *cc = reinterpret_cast<AFX_CTLCOLOR *>(c.lParam);                      \
                                     *c.result = reinterpret_cast<LRESULT>(AFX_THIS->OnCtlColor(                  \
                                         CDC::FromHandle(cc->hDC), CWnd::FromHandle(cc->hWnd), cc->nCtlType)))},
#define ON_WM_DRAWITEM()                                                  \
  {WM_DRAWITEM, 0, 0, 0, AFX_HANDLER(AFX_THIS->OnDrawItem(static_cast<int>(c.wParam), \
                                                          reinterpret_cast<LPDRAWITEMSTRUCT>(c.lParam)))},
#define ON_WM_GETMINMAXINFO() \
  {WM_GETMINMAXINFO, 0, 0, 0, AFX_HANDLER(AFX_THIS->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO *>(c.lParam)))},
#define ON_WM_HELPINFO() \
  {WM_HELP, 0, 0, 0, AFX_HANDLER(*c.result = AFX_THIS->OnHelpInfo(reinterpret_cast<HELPINFO *>(c.lParam)))},

struct CPoint : POINT {
  CPoint() : POINT{0, 0} {}
  CPoint(int x_, int y_) : POINT{x_, y_} {}
};
struct CRect : RECT {
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  // Looks for a handler of command id with notification code in this
  // target's map (and the targets it routes to). pExtra is the CCmdUI of an
  // update. With pHandlerInfo set it only says whether one exists.
  virtual BOOL OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo);
  void BeginWaitCursor();
  void EndWaitCursor();
  void RestoreWaitCursor();

 protected:
  static const AFX_MSGMAP *GetThisMessageMap();
  virtual const AFX_MSGMAP *GetMessageMap() const;
  // The first entry for message/code/id in the map chain, or null.
  const AFX_MSGMAP_ENTRY *FindEntry(UINT message, UINT code, UINT id) const;
  friend class CWnd;
};

// The state a command-UI handler sets on a menu item, a bar button or a
// dialog-bar control.
class CCmdUI {
 public:
  UINT m_nID = 0;
  UINT m_nIndex = 0;
  CMenu *m_pMenu = nullptr;
  CWnd *m_pOther = nullptr;  // the control, for bars
  BOOL m_bEnableChanged = FALSE;

  virtual ~CCmdUI() = default;
  virtual void Enable(BOOL on = TRUE);
  virtual void SetCheck(int check = 1);
  virtual void SetText(LPCTSTR text);
  // Asks target for the state; with disableIfNoHandler an item whose
  // command has no handler is disabled.
  BOOL DoUpdate(CCmdTarget *target, BOOL disableIfNoHandler);
};

// ------------------------------------------------------------------ windows

class CWnd : public CCmdTarget {
  DECLARE_DYNCREATE(CWnd)
 public:
  CWnd();
  ~CWnd() override;

  // The window of a handle, or null when the handle names no live window.
  static CWnd *FromHandle(HWND h);
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }
  HWND m_hWnd = nullptr;

  virtual BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT &rect, CWnd *parent, UINT id,
                      CCreateContext *context = nullptr);
  virtual BOOL DestroyWindow();
  virtual BOOL PreCreateWindow(CREATESTRUCT &cs);
  virtual void PostNcDestroy();
  virtual BOOL PreTranslateMessage(MSG *msg);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT *result);
  // Reflected notifications are offered to the control that sent them.
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result);
  // Default handling of the message being dispatched.
  LRESULT Default();

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, void *unused);
  BOOL KillTimer(UINT_PTR id);

  BOOL ShowWindow(int cmd);
  BOOL IsWindowVisible() const;
  void UpdateWindow();
  void Invalidate(BOOL erase = TRUE);
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  void SetWindowText(LPCTSTR text);
  int GetWindowText(LPSTR buffer, int max) const;
  void GetWindowText(CString &text) const;
  void MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE);
  void GetWindowRect(LPRECT rect) const;
  void GetClientRect(LPRECT rect) const;
  void ClientToScreen(LPPOINT point) const;
  void ScreenToClient(LPPOINT point) const;
  CWnd *SetFocus();
  static CWnd *GetFocus();
  void BringWindowToTop();
  void CenterWindow(CWnd *alternateOwner = nullptr);
  DWORD GetStyle() const { return m_dwStyle; }
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  int GetDlgCtrlID() const { return static_cast<int>(m_nID); }
  CWnd *GetParent() const;
  CWnd *GetDlgItem(int id) const;
  // The next (previous) of this window's child controls that takes the
  // focus by Tab (shown, enabled, not a label; of a group of radio buttons
  // only its checked one, else its first) after control, which may also be
  // a window inside such a control; from the first (last) one
  // when control is null or not among them; null when there is none. It
  // does not go round: after the last one it gives null.
  CWnd *GetNextDlgTabItem(CWnd *control, BOOL previous = FALSE) const;
  CWnd *GetTopLevelParent() const;
  CFrameWnd *GetParentFrame() const;
  // The child windows in the order they were created.
  std::vector<CWnd *> GetChildren() const;
  CMenu *GetMenu() const;
  void DrawMenuBar();
  void SetRedraw(BOOL redraw = TRUE);
  // The button of a radio group that is checked, between first and last.
  int GetCheckedRadioButton(int first, int last);
  void CheckRadioButton(int first, int last, int check);
  UINT IsDlgButtonChecked(int id) const;
  void CheckDlgButton(int id, UINT check);
  void SetDlgItemText(int id, LPCTSTR text);
  int GetDlgItemText(int id, CString &text) const;
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  virtual void DoDataExchange(class CDataExchange *dx);
  // Adopts the native child with the given id (a control of a template).
  BOOL SubclassDlgItem(UINT id, CWnd *parent);

  int RunModalLoop(DWORD flags = 0);
  void EndModalLoop(int result);
  BOOL ContinueModal() const { return m_bInModalLoop; }

  // Messages with default handlers that derived classes reach through
  // their maps.
  int OnCreate(LPCREATESTRUCT cs);
  void OnClose();
  void OnDestroy();
  void OnSize(UINT type, int cx, int cy);
  void OnShowWindow(BOOL show, UINT status);
  void OnTimer(UINT_PTR id);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnRButtonDown(UINT flags, CPoint point);
  BOOL OnHelpInfo(HELPINFO *info);
  // The sizes the window may take; the default leaves the layer's.
  void OnGetMinMaxInfo(MINMAXINFO *info);
  void OnPaint();
  // TRUE when the background was drawn.
  BOOL OnEraseBkgnd(CDC *dc);
  // The brush for the control's background, null for the default; colours
  // set on dc apply to the control's text and background.
  HBRUSH OnCtlColor(CDC *dc, CWnd *control, UINT kind);
  // The default offers the drawing to the control itself (CButton::DrawItem).
  void OnDrawItem(int id, LPDRAWITEMSTRUCT dis);
  // The font of the window's text; font must outlive the window's use of it.
  void SetFont(CFont *font, BOOL redraw = TRUE);
  CFont *GetFont() const;
  BOOL RedrawWindow(LPCRECT rect = nullptr, void *region = nullptr,
                    UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);

  // The native window, for the layer's own use.
  wxWindow *Native() const { return m_pNative; }
  // Makes this object the owner of a native window created by the layer.
  void AttachNative(wxWindow *native, UINT id, DWORD style);
  // Creates the native window of this class, child of parent (null for
  // a top-level window). The base creates a plain panel.
  virtual wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs);

  // Set when the layer made this object to stand for a native control
  // nobody subclassed; such objects are deleted with their window.
  BOOL m_bAutoDelete = FALSE;

 protected:
  DECLARE_MESSAGE_MAP()
  BOOL DispatchToMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result);

  wxWindow *m_pNative = nullptr;
  UINT m_nID = 0;
  DWORD m_dwStyle = 0;
  BOOL m_bInModalLoop = FALSE;
  int m_nModalResult = -1;
  std::vector<UINT_PTR> m_timers;
  friend struct CWndDetail;
};

// -------------------------------------------------------------------- GDI

class wxDC;
struct AfxGdiHandle;

#define FW_NORMAL 400
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SHIFTJIS_CHARSET 128
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DEFAULT_PITCH 0
#define FF_DONTCARE 0
#define PS_SOLID 0
#define TRANSPARENT 1
#define OPAQUE 2
#define SRCCOPY 0x00CC0020u
#define DT_LEFT 0x0000u
#define DT_CENTER 0x0001u
#define DT_RIGHT 0x0002u
#define DT_VCENTER 0x0004u
#define DT_SINGLELINE 0x0020u

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void *bmBits;
};

struct CSize : SIZE {
  CSize() : SIZE{0, 0} {}
  CSize(int cx_, int cy_) : SIZE{cx_, cy_} {}
};

// A pen, brush, font or bitmap. Its handle lives as long as the object (or
// until DeleteObject); a handle that names nothing live is refused.
class CGdiObject : public CObject {
 public:
  CGdiObject() = default;
  ~CGdiObject() override;
  CGdiObject(const CGdiObject &) = delete;
  CGdiObject &operator=(const CGdiObject &) = delete;
  BOOL DeleteObject();
  HGDIOBJ GetSafeHandle() const { return reinterpret_cast<HGDIOBJ>(m_pHandle); }
  // The layer's own record behind the handle.
  AfxGdiHandle *Detail() const { return m_pHandle; }

 protected:
  AfxGdiHandle *Make();
  AfxGdiHandle *m_pHandle = nullptr;
};

class CPen : public CGdiObject {
 public:
  CPen() = default;
  CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
  BOOL CreatePen(int style, int width, COLORREF colour);
  operator HPEN() const { return reinterpret_cast<HPEN>(m_pHandle); }
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
  BOOL CreateSolidBrush(COLORREF colour);
  operator HBRUSH() const { return reinterpret_cast<HBRUSH>(m_pHandle); }
  // The brush of a live handle, or null.
  static CBrush *FromHandle(HBRUSH h);
};

class CFont : public CGdiObject {
 public:
  // The arguments of the system's call; height in pixels (negative: the
  // character height without leading), face "" for the default face. The
  // character set is accepted; texts are Unicode here.
  BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                  BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision, BYTE quality,
                  BYTE pitchAndFamily, LPCTSTR face);
  BOOL CreatePointFont(int pointSizeTenths, LPCTSTR face, CDC *dc = nullptr);
  operator HFONT() const { return reinterpret_cast<HFONT>(m_pHandle); }
};

class CBitmap : public CGdiObject {
 public:
  // The bitmap with this id from the resource module.
  BOOL LoadBitmap(UINT id);
  BOOL CreateCompatibleBitmap(CDC *dc, int width, int height);
  int GetBitmap(BITMAP *info) const;
  operator HBITMAP() const { return reinterpret_cast<HBITMAP>(m_pHandle); }
};

// A drawing surface: a window's client area while it paints (CPaintDC), at
// any time (CClientDC), or a bitmap in memory (CreateCompatibleDC and a
// selected CBitmap).
class CDC : public CObject {
 public:
  CDC() = default;
  ~CDC() override;
  CDC(const CDC &) = delete;
  CDC &operator=(const CDC &) = delete;
  static CDC *FromHandle(HDC h);
  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }
  BOOL CreateCompatibleDC(CDC *dc);
  BOOL DeleteDC();

  CPen *SelectObject(CPen *pen);
  CBrush *SelectObject(CBrush *brush);
  CFont *SelectObject(CFont *font);
  CBitmap *SelectObject(CBitmap *bitmap);
  COLORREF SetTextColor(COLORREF colour);
  COLORREF GetTextColor() const { return m_textColour; }
  COLORREF SetBkColor(COLORREF colour);
  COLORREF GetBkColor() const { return m_backColour; }
  int SetBkMode(int mode);
  int GetBkMode() const { return m_bkMode; }

  void FillRect(LPCRECT rect, CBrush *brush);
  void FillSolidRect(LPCRECT rect, COLORREF colour);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF colour);
  BOOL Rectangle(int left, int top, int right, int bottom);
  CPoint MoveTo(int x, int y);
  BOOL LineTo(int x, int y);
  BOOL TextOut(int x, int y, LPCTSTR text, int count = -1);
  int DrawText(LPCTSTR text, int count, LPRECT rect, UINT format);
  CSize GetTextExtent(LPCTSTR text, int count = -1) const;
  BOOL BitBlt(int x, int y, int width, int height, CDC *source, int xSource, int ySource, DWORD rop);
  // The colour at a point of a memory surface; CLR_INVALID elsewhere.
  COLORREF GetPixel(int x, int y) const;

  // Which recorded colours were set since the surface was made (the
  // window layer asks, to colour controls).
  BOOL m_bTextColourSet = FALSE;
  BOOL m_bBackColourSet = FALSE;

  // The layer's drawing surface (null for a surface that only records).
  wxDC *Native() const { return m_pDC; }
  void AttachNative(wxDC *dc, BOOL owned);

 protected:
  void ApplyTools();
  wxDC *m_pDC = nullptr;
  BOOL m_bOwned = FALSE;
  HDC m_hDC = nullptr;
  COLORREF m_textColour = 0;
  COLORREF m_backColour = 0xFFFFFF;
  int m_bkMode = OPAQUE;
  CPoint m_pos;
  CPen *m_pPen = nullptr;
  CBrush *m_pBrush = nullptr;
  CFont *m_pFont = nullptr;
  CBitmap *m_pBitmap = nullptr;
};

// The client area of a window while it handles WM_PAINT.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd *wnd);
};

class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd *wnd);
};

#define CLR_INVALID 0xFFFFFFFFu

// ------------------------------------------------------ dialogs and DDX

class CDataExchange {
 public:
  CDataExchange(CWnd *dlg, BOOL saveAndValidate) : m_pDlgWnd(dlg), m_bSaveAndValidate(saveAndValidate) {}
  CWnd *m_pDlgWnd;
  BOOL m_bSaveAndValidate;
  // The control with this id; a missing one fails the exchange.
  CWnd *PrepareCtrl(int id);
  // Ends the exchange as failed (focus stays on the last prepared control).
  [[noreturn]] void Fail();
  CWnd *m_pLastCtrl = nullptr;
};

void DDX_Control(CDataExchange *dx, int id, CWnd &control);
void DDX_Text(CDataExchange *dx, int id, CString &value);
void DDX_Text(CDataExchange *dx, int id, int &value);
void DDX_Check(CDataExchange *dx, int id, int &value);
// The index of the checked button in the group starting at id, -1 for none.
void DDX_Radio(CDataExchange *dx, int id, int &value);
void DDV_MaxChars(CDataExchange *dx, const CString &value, int max);

class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
 public:
  CDialog() = default;
  explicit CDialog(UINT templateId, CWnd *parent = nullptr) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}
  virtual INT_PTR DoModal();
  // A modeless dialog from a template.
  BOOL Create(UINT templateId, CWnd *parent = nullptr);
  void EndDialog(int result);
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  void GotoDlgCtrl(CWnd *control);
  // Dialog keys: Escape cancels, Enter presses the default button.
  BOOL PreTranslateMessage(MSG *msg) override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  UINT m_nIDTemplate = 0;
  CWnd *m_pParentWnd = nullptr;

 protected:
  BOOL CreateFromTemplate(UINT templateId, CWnd *parent);
  DECLARE_MESSAGE_MAP()
  friend class CDialogTemplateBuilder;
};

// --------------------------------------------------------------- messages

// WM_QUIT into the queue: the application's loop ends with this code.
void PostQuitMessage(int exitCode);
// Takes one message from the queue (or waits for the native toolkit) and
// dispatches it; FALSE when WM_QUIT was taken.
BOOL AfxPumpMessage();
// TRUE when a posted message or a native event waits.
BOOL AfxHasPendingMessage();
LRESULT SendMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam);
// The state of a key: the high bit (a negative result) while it is down.
// During a key event the modifiers it carries count; otherwise the
// keyboard is asked. VK_SHIFT and VK_CONTROL are known; other keys read up.
SHORT GetKeyState(int vk);
// The icon picture id of the resource library, loaded on first use and kept
// for the process; null when the library has none or it cannot be read.
HICON AfxLoadIcon(UINT id);


int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = 0);
int MessageBox(HWND owner, LPCTSTR text, LPCTSTR caption, UINT type);

// Starts and ends the native toolkit (the display must be reachable).
BOOL AfxWinInit(int argc, char **argv);
void AfxWinTerm();

// ------------------------------------------- application, documents, frames

typedef void *POSITION;

struct CCreateContext {
  const CRuntimeClass *m_pNewViewClass = nullptr;
  CDocument *m_pCurrentDoc = nullptr;
  CDocTemplate *m_pNewDocTemplate = nullptr;
  CView *m_pLastView = nullptr;
  CFrameWnd *m_pCurrentFrame = nullptr;
};

class CCommandLineInfo {
 public:
  enum { FileNew, FileOpen, FileNothing };
  int m_nShellCommand = FileNew;
};

class CWinApp : public CCmdTarget {
  DECLARE_DYNAMIC(CWinApp)
 public:
  explicit CWinApp(LPCTSTR appName = nullptr);
  ~CWinApp() override;
  virtual BOOL InitInstance();
  virtual int ExitInstance();
  // The application's loop: pumps until WM_QUIT, then ExitInstance.
  virtual int Run();
  virtual BOOL PumpMessage();
  // Idle work; the base updates the command state of the frames' bars.
  virtual BOOL OnIdle(LONG count);
  virtual void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT);
  void AddDocTemplate(CDocTemplate *tmpl);
  POSITION GetFirstDocTemplatePosition() const;
  CDocTemplate *GetNextDocTemplate(POSITION &pos) const;
  void ParseCommandLine(CCommandLineInfo &info);
  BOOL ProcessShellCommand(CCommandLineInfo &info);
  void OnFileNew();
  void Enable3dControls() {}
  void LoadStdProfileSettings(UINT = 4) {}

  CWnd *m_pMainWnd = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;
  LPCTSTR m_pszAppName = nullptr;
  LPCTSTR m_pszHelpFilePath = nullptr;

 protected:
  std::vector<CDocTemplate *> m_templates;
};

CWinApp *AfxGetApp();
CWnd *AfxGetMainWnd();

class CDocument : public CCmdTarget {
  DECLARE_DYNCREATE(CDocument)
 public:
  ~CDocument() override;
  virtual BOOL OnNewDocument();
  virtual void OnCloseDocument();
  virtual void SetTitle(LPCTSTR title);
  const CString &GetTitle() const { return m_strTitle; }
  POSITION GetFirstViewPosition() const;
  CView *GetNextView(POSITION &pos) const;
  void AddView(CView *view);
  // The document is deleted with its last view unless m_bAutoDelete is off.
  void RemoveView(CView *view);
  CDocTemplate *GetDocTemplate() const { return m_pDocTemplate; }
  BOOL OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) override;

  CDocTemplate *m_pDocTemplate = nullptr;
  BOOL m_bAutoDelete = TRUE;

 protected:
  CString m_strTitle;
  std::vector<CView *> m_views;
};

class CDocTemplate : public CCmdTarget {
  DECLARE_DYNAMIC(CDocTemplate)
 public:
  CDocTemplate(UINT resourceId, const CRuntimeClass *docClass, const CRuntimeClass *frameClass,
               const CRuntimeClass *viewClass);
  ~CDocTemplate() override;
  // A new document with its first frame and view.
  virtual CDocument *OpenDocumentFile(LPCTSTR path, BOOL makeVisible = TRUE);
  virtual CDocument *CreateNewDocument();
  // A frame with this template's view on doc; null when it cannot be made.
  virtual CFrameWnd *CreateNewFrame(CDocument *doc, CFrameWnd *other);
  virtual void InitialUpdateFrame(CFrameWnd *frame, CDocument *doc, BOOL makeVisible = TRUE);
  POSITION GetFirstDocPosition() const;
  CDocument *GetNextDoc(POSITION &pos) const;
  void AddDocument(CDocument *doc);
  void RemoveDocument(CDocument *doc);

  UINT m_nIDResource;
  const CRuntimeClass *m_pDocClass;
  const CRuntimeClass *m_pFrameClass;
  const CRuntimeClass *m_pViewClass;

 protected:
  std::vector<CDocument *> m_docs;
};

class CMultiDocTemplate : public CDocTemplate {
  DECLARE_DYNAMIC(CMultiDocTemplate)
 public:
  using CDocTemplate::CDocTemplate;
};

class CFrameWnd : public CWnd {
  DECLARE_DYNCREATE(CFrameWnd)
 public:
  // Creates the frame with the menu, title and icon of resourceId.
  virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd *parent = nullptr,
                         CCreateContext *context = nullptr);
  virtual BOOL OnCreateClient(LPCREATESTRUCT cs, CCreateContext *context);
  CWnd *CreateView(CCreateContext *context, UINT id = AFX_IDW_PANE_FIRST);
  CView *GetActiveView() const { return m_pViewActive; }
  void SetActiveView(CView *view, BOOL notify = TRUE);
  virtual CDocument *GetActiveDocument();
  virtual CFrameWnd *GetActiveFrame() { return this; }
  virtual void ActivateFrame(int cmdShow = -1);
  void InitialUpdateFrame(CDocument *doc, BOOL makeVisible);
  virtual void RecalcLayout(BOOL notify = TRUE);
  // The edges bars may be docked on (CBRS_ALIGN_*).
  void EnableDocking(DWORD style);
  // Docks bar on the edge named by dockBarId (AFX_IDW_DOCKBAR_*), or with
  // 0 on the first edge that both allow, in the order top, bottom, left,
  // right. A bar that may not dock where asked stays where it is.
  void DockControlBar(CControlBar *bar, UINT dockBarId = 0, LPCRECT rect = nullptr);
  // The bar with this child id (AFX_IDW_TOOLBAR ...), or null.
  CControlBar *GetControlBar(UINT id);
  void ShowControlBar(CControlBar *bar, BOOL show, BOOL delay = FALSE);
  // The View menu's toggles (ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR): the
  // command shows or hides the bar with its id, the item is checked while
  // the bar shows. FALSE when the frame has no such bar.
  BOOL OnBarCheck(UINT id);
  void OnUpdateControlBarMenu(CCmdUI *ui);
  BOOL OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) override;
  BOOL PreCreateWindow(CREATESTRUCT &cs) override;
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void PostNcDestroy() override;
  int OnCreate(LPCREATESTRUCT cs);
  UINT m_nIDHelp = 0;

 protected:
  friend class CView;
  friend class CMDIFrameWnd;
  void ViewGone(CView *view);
  void ApplyMenu(UINT resourceId);
  CView *m_pViewActive = nullptr;
  UINT m_nIDMenu = 0;  // the resource of the frame's menu
  DWORD m_dwDockStyle = 0;
  DECLARE_MESSAGE_MAP()
};

class CMDIChildWnd;

class CMDIFrameWnd : public CFrameWnd {
  DECLARE_DYNCREATE(CMDIFrameWnd)
 public:
  CMDIChildWnd *MDIGetActive(BOOL *maximized = nullptr) const;
  void MDIActivate(CWnd *child);
  void MDICascade();
  void MDITile();
  CFrameWnd *GetActiveFrame() override;
  // Shows on the frame's one menu bar the menu of the active child's
  // document template, or the frame's own when no child is active or the
  // template has none. Each menu keeps the client's edits while another
  // is shown. The layer calls it whenever the active child may change.
  void UpdateFrameMenu();
  BOOL OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) override;
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;
};

class CMDIChildWnd : public CFrameWnd {
  DECLARE_DYNCREATE(CMDIChildWnd)
 public:
  BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd *parent = nullptr,
                 CCreateContext *context = nullptr) override;
  CMDIFrameWnd *GetMDIFrame() const;
  void MDIActivate();
  void MDIDestroy() { DestroyWindow(); }
  void ActivateFrame(int cmdShow = -1) override;
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;
};

class CView : public CWnd {
  DECLARE_DYNAMIC(CView)
 public:
  ~CView() override;
  CDocument *GetDocument() const { return m_pDocument; }
  virtual void OnInitialUpdate();
  virtual void OnActivateView(BOOL activate, CView *activated, CView *deactivated);
  BOOL OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) override;
  void PostNcDestroy() override;
  int OnCreate(LPCREATESTRUCT cs);

  CDocument *m_pDocument = nullptr;

 protected:
  DECLARE_MESSAGE_MAP()
};

// A view laid out from a dialog template.
class CFormView : public CView {
  DECLARE_DYNAMIC(CFormView)
 public:
  explicit CFormView(UINT templateId) : m_nIDTemplate(templateId) {}
  void OnInitialUpdate() override;
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;
  // Tab and Shift+Tab go round the form's controls in the template's order.
  BOOL PreTranslateMessage(MSG *msg) override;
  // Sizes the parent frame so that the form fits exactly.
  void ResizeParentToFit(BOOL shrinkOnly = TRUE);
  // The frame of the form was activated (the layer's MDI frames call it):
  // once the form is laid out on the screen, the control that had the
  // focus when the frame was last left takes it again, else the form's
  // first control that takes the focus, as a form view's does.
  void TakeFocusWhenShown();
  // The frame of the form is left: the form's control that has the focus
  // is kept for the next activation. TRUE when there was one.
  BOOL SaveFocusControl();
  UINT m_nIDTemplate;

 protected:
  CFormView() : m_nIDTemplate(0) {}
  // The control that had the focus when the frame was last left.
  HWND m_hWndFocus = nullptr;

 private:
  void GiveFocusIfShown();
  bool m_focusWanted = false;
  // The selection of the edit that had the focus when the frame was left:
  // the toolkit selects an edit's whole text when it is given the focus,
  // and the next key would replace it.
  long m_focusSelStart = -1, m_focusSelEnd = -1;
};

// ------------------------------------------------------------------ menus

#define MF_BYCOMMAND 0x0000u
#define MF_BYPOSITION 0x0400u
#define MF_STRING 0x0000u
#define MF_ENABLED 0x0000u
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_UNCHECKED 0x0000u
#define MF_CHECKED 0x0008u
#define MF_POPUP 0x0010u
#define MF_SEPARATOR 0x0800u
#define TPM_LEFTALIGN 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u

class wxMenu;
class wxMenuBar;

// A menu bar (a frame's) or a popup menu. Items are addressed by command
// id or by position; on a bar, positions are its top-level menus. A state
// query of a missing item answers 0xFFFFFFFF.
class CMenu : public CObject {
 public:
  CMenu() = default;
  ~CMenu() override;
  CMenu(const CMenu &) = delete;
  CMenu &operator=(const CMenu &) = delete;
  // A popup bar from the resource module, for GetSubMenu and TrackPopupMenu.
  BOOL LoadMenu(UINT id);
  BOOL DestroyMenu();
  CMenu *GetSubMenu(int pos);
  int GetMenuItemCount() const;
  UINT GetMenuItemID(int pos) const;
  UINT GetMenuState(UINT item, UINT flags) const;
  UINT EnableMenuItem(UINT item, UINT flags);
  UINT CheckMenuItem(UINT item, UINT flags);
  BOOL ModifyMenu(UINT item, UINT flags, UINT_PTR newId = 0, LPCTSTR text = nullptr);
  BOOL DeleteMenu(UINT item, UINT flags);
  int GetMenuString(UINT item, CString &text, UINT flags) const;
  // Shows the popup at a screen point until the user chooses or dismisses
  // it; the chosen command goes to wnd as WM_COMMAND, or with TPM_RETURNCMD
  // is returned instead (0 when none was chosen).
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd *wnd, LPCRECT = nullptr);

  // The layer's wrapping of native menus.
  static CMenu *FromBar(wxMenuBar *bar);
  wxMenu *NativeMenu() const { return menu_; }

 private:
  wxMenuBar *bar_ = nullptr;
  wxMenu *menu_ = nullptr;
  bool owned_ = false;
  std::vector<CMenu *> subs_;
};

// ------------------------------------------------------------ control bars

#define CBRS_SIZE_DYNAMIC 0x0004u
#define CBRS_TOOLTIPS 0x0010u
#define CBRS_FLYBY 0x0020u
#define CBRS_ALIGN_LEFT 0x1000u
#define CBRS_ALIGN_TOP 0x2000u
#define CBRS_ALIGN_RIGHT 0x4000u
#define CBRS_ALIGN_BOTTOM 0x8000u
#define CBRS_ALIGN_ANY 0xF000u
#define CBRS_LEFT (CBRS_ALIGN_LEFT)
#define CBRS_TOP (CBRS_ALIGN_TOP)
#define CBRS_RIGHT (CBRS_ALIGN_RIGHT)
#define CBRS_BOTTOM (CBRS_ALIGN_BOTTOM)
#define SBPS_NORMAL 0x0000u
#define SBPS_STRETCH 0x0800u
#define AFX_IDW_TOOLBAR 59392
#define AFX_IDW_STATUS_BAR 59393
#define AFX_IDW_DOCKBAR_TOP 59419
#define AFX_IDW_DOCKBAR_LEFT 59420
#define AFX_IDW_DOCKBAR_RIGHT 59421
#define AFX_IDW_DOCKBAR_BOTTOM 59422
#define TBBS_BUTTON 0x0000u
#define TBBS_SEPARATOR 0x0001u
#define TBBS_CHECKED 0x0100u
#define TBBS_DISABLED 0x0400u

// A bar along an edge of a frame; the frame lays its bars out before its
// view. Once per idle the bar's command state is asked of its frame; a
// control whose command nobody handles is disabled.
class CControlBar : public CWnd {
  DECLARE_DYNAMIC(CControlBar)
 public:
  virtual void OnUpdateCmdUI(CFrameWnd *target, BOOL disableIfNoHandler);
  DWORD GetBarStyle() const { return m_dwBarStyle; }
  // The edge bits (CBRS_ALIGN_*) say where the bar sits; a docked bar is
  // moved by its frame's DockControlBar only.
  void SetBarStyle(DWORD style) { m_dwBarStyle = style; }
  // The edges this bar may be docked on (CBRS_ALIGN_*, 0 for none).
  void EnableDocking(DWORD style) { m_dwDockStyle = style & CBRS_ALIGN_ANY; }
  DWORD GetDockStyle() const { return m_dwDockStyle; }

 protected:
  friend class CFrameWnd;
  // Moves the bar to one edge of its frame.
  virtual void DockAt(DWORD edge);
  DWORD m_dwBarStyle = 0;
  DWORD m_dwDockStyle = 0;
};

class wxToolBar;

// A row of picture buttons from a toolbar resource: the buttons' command
// ids and separators come from the TOOLBAR block, their pictures from the
// bitmap of the same id cut into button-wide pieces. A press is the
// command of the button, sent to the frame as a menu choice is.
class CToolBar : public CControlBar {
  DECLARE_DYNAMIC(CToolBar)
 public:
  BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_TOOLBAR);
  BOOL LoadToolBar(UINT resourceId);
  int GetCount() const;
  // The command of the button at index (0 for a separator).
  UINT GetItemID(int index) const;
  // The index of the button with this command, -1 when there is none.
  int CommandToIndex(UINT id) const;
  // TBBS_SEPARATOR, or TBBS_BUTTON with TBBS_DISABLED and TBBS_CHECKED.
  UINT GetButtonStyle(int index) const;
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;
  void OnUpdateCmdUI(CFrameWnd *target, BOOL disableIfNoHandler) override;

 protected:
  void DockAt(DWORD edge) override;
  wxToolBar *NativeBar() const;
  // Puts the button of command id back to the check state last set for it.
  void ShowCheckState(UINT id);
  std::vector<UINT> m_buttons;  // commands in order, 0 for separators
  std::vector<bool> m_checked;  // the check state set for each button
};

// A bar laid out from a dialog template; its buttons' commands go to the
// frame.
class CDialogBar : public CControlBar {
  DECLARE_DYNAMIC(CDialogBar)
 public:
  BOOL Create(CWnd *parent, UINT templateId, UINT style, UINT id);
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 protected:
  UINT m_nIDTemplate = 0;
};

class CStatusBar : public CControlBar {
  DECLARE_DYNAMIC(CStatusBar)
 public:
  BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT id = AFX_IDW_STATUS_BAR);
  BOOL SetIndicators(const UINT *ids, int count);
  void SetPaneInfo(int index, UINT id, UINT style, int width);
  BOOL SetPaneText(int index, LPCTSTR text, BOOL update = TRUE);
  CString GetPaneText(int index) const;
  // The rectangle of a pane within the bar, in the bar's client
  // coordinates; FALSE without such a pane.
  BOOL GetItemRect(int index, LPRECT rect) const;
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;
  void OnUpdateCmdUI(CFrameWnd *, BOOL) override {}
};
