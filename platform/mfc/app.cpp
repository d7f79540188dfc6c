// The application, its document templates, documents, frames and views.
// Commands route from the active view to its document and template, then
// to the frame and the application; an MDI frame offers them to its active
// child first. Frames and views delete themselves with their windows; a
// document goes with its last view.
#include <algorithm>

#include <memory>

#include <wx/display.h>
#include <wx/mdi.h>
#include <wx/scrolwin.h>
#include <wx/textctrl.h>

#include "afxres.h"
#include "afxtest.h"
#include "mfcimpl.h"

wxMenu *AfxBuildPopupMenu(const std::vector<AfxMenuItem> &items);

namespace {

CWinApp *g_app = nullptr;

template <class T>
POSITION firstPosition(const std::vector<T *> &v) {
  return v.empty() ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(1));
}

template <class T>
T *nextAt(const std::vector<T *> &v, POSITION &pos) {
  size_t i = reinterpret_cast<uintptr_t>(pos) - 1;
  if (!pos || i >= v.size()) {
    pos = nullptr;
    return nullptr;
  }
  pos = i + 1 < v.size() ? reinterpret_cast<POSITION>(static_cast<uintptr_t>(i + 2)) : nullptr;
  return v[i];
}

// The window title part of a template's document strings ("title\n...").
std::string frameTitle(UINT resourceId) {
  CString s;
  if (!s.LoadString(resourceId)) return {};
  std::string t = s.str();
  return t.substr(0, t.find('\n'));
}

}  // namespace

// ------------------------------------------------------------------ app

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

CWinApp::CWinApp(LPCTSTR appName) : m_pszAppName(appName) { g_app = this; }

CWinApp::~CWinApp() {
  for (CDocTemplate *t : m_templates) delete t;
  if (g_app == this) g_app = nullptr;
  mfcimpl::appIdleHook = nullptr;
}

CWinApp *AfxGetApp() { return g_app; }
CWnd *AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }
BOOL CWinApp::PumpMessage() { return AfxPumpMessage(); }
// The idle work: pending toolkit events, the menus' and bars' states, the
// controls' colours and the idle hooks. A long operation may call it
// between its steps to keep the windows current.
// It answers whether idle work is left for another pass.
BOOL CWinApp::OnIdle(LONG) { return mfcimpl::runIdle(nullptr) ? TRUE : FALSE; }

int CWinApp::Run() {
  LONG idleCount = 0;
  for (;;) {
    if (!AfxHasPendingMessage()) {
      // Nothing queued and no idle work left: sleep until something
      // happens instead of looking again every few milliseconds.
      if (!OnIdle(idleCount++) && !AfxHasPendingMessage()) {
        mfcimpl::waitForEvents();
        continue;
      }
    } else {
      idleCount = 0;
    }
    if (!PumpMessage()) break;
  }
  return ExitInstance();
}

void CWinApp::WinHelp(DWORD_PTR data, UINT command) {
  AfxRecordHelp(m_pszHelpFilePath, command, data);
  mfcimpl::showHelp(m_pszHelpFilePath, command, data);
}

void CWinApp::AddDocTemplate(CDocTemplate *tmpl) { m_templates.push_back(tmpl); }
POSITION CWinApp::GetFirstDocTemplatePosition() const { return firstPosition(m_templates); }
CDocTemplate *CWinApp::GetNextDocTemplate(POSITION &pos) const { return nextAt(m_templates, pos); }

// The client takes no file arguments: the shell command is always a new
// document of the first template.
void CWinApp::ParseCommandLine(CCommandLineInfo &info) { info.m_nShellCommand = CCommandLineInfo::FileNew; }

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo &info) {
  if (info.m_nShellCommand != CCommandLineInfo::FileNew) return TRUE;
  if (m_templates.empty()) return FALSE;
  return m_templates.front()->OpenDocumentFile(nullptr) != nullptr;
}

void CWinApp::OnFileNew() {
  if (!m_templates.empty()) m_templates.front()->OpenDocumentFile(nullptr);
}

// ------------------------------------------------------------- documents

IMPLEMENT_DYNCREATE(CDocument, CCmdTarget)

CDocument::~CDocument() {
  for (CView *v : m_views) v->m_pDocument = nullptr;
  if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
}

BOOL CDocument::OnNewDocument() { return TRUE; }
void CDocument::OnCloseDocument() { delete this; }

void CDocument::SetTitle(LPCTSTR title) {
  m_strTitle = title;
  for (CView *v : m_views)
    if (CFrameWnd *f = v->GetParentFrame())
      if (f->GetStyle() & FWS_ADDTOTITLE) f->SetWindowText(title);
}

POSITION CDocument::GetFirstViewPosition() const { return firstPosition(m_views); }
CView *CDocument::GetNextView(POSITION &pos) const { return nextAt(m_views, pos); }

void CDocument::AddView(CView *view) {
  m_views.push_back(view);
  view->m_pDocument = this;
}

void CDocument::RemoveView(CView *view) {
  m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
  view->m_pDocument = nullptr;
  if (m_views.empty() && m_bAutoDelete) OnCloseDocument();
}

BOOL CDocument::OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) {
  if (CCmdTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return m_pDocTemplate && m_pDocTemplate->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// ------------------------------------------------------------- templates

IMPLEMENT_DYNAMIC(CDocTemplate, CCmdTarget)
IMPLEMENT_DYNAMIC(CMultiDocTemplate, CDocTemplate)

CDocTemplate::CDocTemplate(UINT resourceId, const CRuntimeClass *docClass, const CRuntimeClass *frameClass,
                           const CRuntimeClass *viewClass)
    : m_nIDResource(resourceId), m_pDocClass(docClass), m_pFrameClass(frameClass), m_pViewClass(viewClass) {}

CDocTemplate::~CDocTemplate() {
  for (CDocument *d : m_docs) d->m_pDocTemplate = nullptr;
}

POSITION CDocTemplate::GetFirstDocPosition() const { return firstPosition(m_docs); }
CDocument *CDocTemplate::GetNextDoc(POSITION &pos) const { return nextAt(m_docs, pos); }
void CDocTemplate::AddDocument(CDocument *doc) {
  m_docs.push_back(doc);
  doc->m_pDocTemplate = this;
}
void CDocTemplate::RemoveDocument(CDocument *doc) {
  m_docs.erase(std::remove(m_docs.begin(), m_docs.end(), doc), m_docs.end());
  doc->m_pDocTemplate = nullptr;
}

CDocument *CDocTemplate::CreateNewDocument() {
  CObject *o = m_pDocClass ? m_pDocClass->CreateObject() : nullptr;
  auto *doc = o && o->IsKindOf(RUNTIME_CLASS(CDocument)) ? static_cast<CDocument *>(o) : nullptr;
  if (!doc) {
    delete o;
    return nullptr;
  }
  AddDocument(doc);
  return doc;
}

CFrameWnd *CDocTemplate::CreateNewFrame(CDocument *doc, CFrameWnd *other) {
  CCreateContext ctx;
  ctx.m_pCurrentFrame = other;
  ctx.m_pCurrentDoc = doc;
  ctx.m_pNewViewClass = m_pViewClass;
  ctx.m_pNewDocTemplate = this;
  CObject *o = m_pFrameClass ? m_pFrameClass->CreateObject() : nullptr;
  auto *frame = o && o->IsKindOf(RUNTIME_CLASS(CFrameWnd)) ? static_cast<CFrameWnd *>(o) : nullptr;
  if (!frame) {
    delete o;
    return nullptr;
  }
  // A frame whose window was made and then failed (OnCreate) deleted
  // itself with it; one that never got a window is still ours.
  mfcimpl::DeletionWatch watch(frame);
  if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &ctx)) {
    if (!watch.deleted()) delete frame;
    return nullptr;
  }
  return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd *frame, CDocument *doc, BOOL makeVisible) {
  frame->InitialUpdateFrame(doc, makeVisible);
}

CDocument *CDocTemplate::OpenDocumentFile(LPCTSTR, BOOL makeVisible) {
  CDocument *doc = CreateNewDocument();
  if (!doc) return nullptr;
  BOOL autoDelete = doc->m_bAutoDelete;
  doc->m_bAutoDelete = FALSE;  // a failed frame must not take the document with it
  CFrameWnd *frame = CreateNewFrame(doc, nullptr);
  doc->m_bAutoDelete = autoDelete;
  if (!frame) {
    delete doc;
    return nullptr;
  }
  doc->SetTitle(frameTitle(m_nIDResource).c_str());
  if (!doc->OnNewDocument()) {
    frame->DestroyWindow();
    return nullptr;
  }
  InitialUpdateFrame(frame, doc, makeVisible);
  return doc;
}

// ---------------------------------------------------------------- frames

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
  ON_WM_CREATE()
  ON_COMMAND_RANGE(ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, OnBarCheck)
  ON_UPDATE_COMMAND_UI(ID_VIEW_TOOLBAR, OnUpdateControlBarMenu)
  ON_UPDATE_COMMAND_UI(ID_VIEW_STATUS_BAR, OnUpdateControlBarMenu)
END_MESSAGE_MAP()

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT &) { return TRUE; }

wxWindow *CFrameWnd::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  long style = wxDEFAULT_FRAME_STYLE;
  if (!(cs.style & WS_THICKFRAME)) style &= ~wxRESIZE_BORDER;
  if (!(cs.style & WS_MAXIMIZEBOX)) style &= ~wxMAXIMIZE_BOX;
  wxSize size(cs.cx > 0 ? cs.cx : 640, cs.cy > 0 ? cs.cy : 480);
  return new wxFrame(parent, wxID_ANY, mfcimpl::hostText(cs.lpszName ? cs.lpszName : ""), wxDefaultPosition, size,
                     style);
}

void CFrameWnd::ApplyMenu(UINT resourceId) {
  CResourceModule *m = AfxGetResourceModule();
  const std::vector<AfxMenuItem> *items = m ? m->FindMenu(resourceId) : nullptr;
  auto *frame = dynamic_cast<wxFrame *>(m_pNative);
  // An MDI child has no bar of its own: its menu is shown on the main
  // frame's while it is active (CMDIFrameWnd::UpdateFrameMenu).
  if (!items || !frame || dynamic_cast<wxMDIChildFrame *>(m_pNative)) return;
  auto *bar = new wxMenuBar;
  for (const AfxMenuItem &top : *items)
    if (!top.separator) bar->Append(AfxBuildPopupMenu(top.items), mfcimpl::hostText(top.text));
  frame->SetMenuBar(bar);
}

BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd *parent, CCreateContext *context) {
  m_nIDHelp = resourceId;
  m_nIDMenu = resourceId;
  std::string title = frameTitle(resourceId);
  RECT r{0, 0, 0, 0};
  if (!Create(nullptr, title.c_str(), style, r, parent, 0, context)) return FALSE;
  ApplyMenu(resourceId);
  if (CResourceModule *m = AfxGetResourceModule()) {
    std::string icon = m->FindIcon(resourceId);
    wxImage image;
    if (auto *top = dynamic_cast<wxTopLevelWindow *>(m_pNative); top && !icon.empty() && image.LoadFile(icon)) {
      wxIcon i;
      i.CopyFromBitmap(wxBitmap(image));
      top->SetIcon(i);
    }
  }
  return TRUE;
}

int CFrameWnd::OnCreate(LPCREATESTRUCT cs) {
  auto *ctx = static_cast<CCreateContext *>(cs->lpCreateParams);
  if (ctx && !OnCreateClient(cs, ctx)) return -1;
  return 0;
}

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext *context) {
  if (context && context->m_pNewViewClass) return CreateView(context) != nullptr;
  return TRUE;
}

CWnd *CFrameWnd::CreateView(CCreateContext *context, UINT id) {
  CObject *o = context->m_pNewViewClass->CreateObject();
  auto *view = o && o->IsKindOf(RUNTIME_CLASS(CWnd)) ? static_cast<CWnd *>(o) : nullptr;
  if (!view) {
    delete o;
    return nullptr;
  }
  RECT r{0, 0, 0, 0};
  if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, r, this, id, context)) return nullptr;
  RecalcLayout();
  return view;
}

void CFrameWnd::SetActiveView(CView *view, BOOL notify) {
  CView *old = m_pViewActive;
  if (old == view) return;
  m_pViewActive = view;
  if (!notify) return;
  if (old) old->OnActivateView(FALSE, view, old);
  if (view) view->OnActivateView(TRUE, view, old);
}

CDocument *CFrameWnd::GetActiveDocument() { return m_pViewActive ? m_pViewActive->GetDocument() : nullptr; }

void CFrameWnd::ActivateFrame(int cmdShow) {
  ShowWindow(cmdShow == -1 ? SW_SHOW : cmdShow);
  BringWindowToTop();
}

void CFrameWnd::InitialUpdateFrame(CDocument *doc, BOOL makeVisible) {
  std::vector<CView *> mine;
  if (doc)
    for (POSITION p = doc->GetFirstViewPosition(); p;) {
      CView *v = doc->GetNextView(p);
      if (v->GetParentFrame() == this) mine.push_back(v);
    }
  if (!m_pViewActive && !mine.empty()) SetActiveView(mine.front());
  for (CView *v : mine) v->OnInitialUpdate();
  if (doc && (GetStyle() & FWS_ADDTOTITLE)) SetWindowText(doc->GetTitle());
  if (makeVisible) ActivateFrame();
}

void CFrameWnd::RecalcLayout(BOOL) { mfcimpl::layoutFrame(this); }

LRESULT CFrameWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SIZE) RecalcLayout();
  return CWnd::DefWindowProc(message, wParam, lParam);
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) {
  if (m_pViewActive && m_pViewActive->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return AfxGetApp() && AfxGetApp()->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void CFrameWnd::ViewGone(CView *view) {
  if (m_pViewActive == view) m_pViewActive = nullptr;
}

void CFrameWnd::PostNcDestroy() {
  if (AfxGetApp() && AfxGetApp()->m_pMainWnd == this) {
    AfxGetApp()->m_pMainWnd = nullptr;
    PostQuitMessage(0);
  }
  delete this;
}

// ------------------------------------------------------------------- MDI

IMPLEMENT_DYNCREATE(CMDIFrameWnd, CFrameWnd)
IMPLEMENT_DYNCREATE(CMDIChildWnd, CFrameWnd)

namespace {

// The main frame is shown at once, laid out at its own size. The toolkit
// would otherwise wait for the window manager's frame sizes before it
// shows the frame, and then show it with its tabs and bar still at their
// first 1x1 size (which GTK reports on stderr for each of them).
class LayerMDIParentFrame : public wxMDIParentFrame {
 public:
  LayerMDIParentFrame(wxWindow *parent, const wxString &title, const wxSize &size)
      : wxMDIParentFrame(parent, wxID_ANY, title, wxDefaultPosition, size) {
    m_deferShow = false;
  }
};

}  // namespace

wxWindow *CMDIFrameWnd::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  wxSize size(cs.cx > 0 ? cs.cx : 800, cs.cy > 0 ? cs.cy : 600);
  return new LayerMDIParentFrame(parent, mfcimpl::hostText(cs.lpszName ? cs.lpszName : ""), size);
}

CMDIChildWnd *CMDIFrameWnd::MDIGetActive(BOOL *maximized) const {
  if (maximized) *maximized = FALSE;
  auto *frame = dynamic_cast<wxMDIParentFrame *>(m_pNative);
  wxMDIChildFrame *child = frame ? frame->GetActiveChild() : nullptr;
  CWnd *w = child ? mfcimpl::windowOf(child) : nullptr;
  return w && w->IsKindOf(RUNTIME_CLASS(CMDIChildWnd)) ? static_cast<CMDIChildWnd *>(w) : nullptr;
}

namespace {

// The form view that is the active view of an MDI child, or null.
CFormView *activeForm(wxMDIChildFrame *child) {
  CWnd *w = mfcimpl::windowOf(child);
  if (!w || !w->IsKindOf(RUNTIME_CLASS(CFrameWnd))) return nullptr;
  CView *view = static_cast<CFrameWnd *>(w)->GetActiveView();
  return view && view->IsKindOf(RUNTIME_CLASS(CFormView)) ? static_cast<CFormView *>(view) : nullptr;
}

// The toolkit brings a child it has just added to the front at its next
// idle time, which would undo an activation made before then: that
// pending step is taken first. The child's form takes the focus, as an
// activated frame's view does (the child already in front gets no switch
// of tabs to say so).
void activateChild(wxMDIChildFrame *child) {
  if (wxMDIParentFrame *parent = child->GetMDIParent()) parent->OnInternalIdle();
  child->Activate();
  if (CFormView *form = activeForm(child)) form->TakeFocusWhenShown();
}

}  // namespace

void CMDIFrameWnd::MDIActivate(CWnd *child) {
  if (auto *c = child ? dynamic_cast<wxMDIChildFrame *>(child->Native()) : nullptr) activateChild(c);
  UpdateFrameMenu();
}

void CMDIFrameWnd::MDICascade() {
  if (auto *f = dynamic_cast<wxMDIParentFrame *>(m_pNative)) f->Cascade();
}

void CMDIFrameWnd::MDITile() {
  if (auto *f = dynamic_cast<wxMDIParentFrame *>(m_pNative)) f->Tile();
}

CFrameWnd *CMDIFrameWnd::GetActiveFrame() {
  CMDIChildWnd *child = MDIGetActive();
  return child ? static_cast<CFrameWnd *>(child) : this;
}

void CMDIFrameWnd::UpdateFrameMenu() {
  auto *frame = dynamic_cast<wxFrame *>(m_pNative);
  if (!frame) return;
  CMDIChildWnd *child = MDIGetActive();
  UINT want = m_nIDMenu;
  CResourceModule *m = AfxGetResourceModule();
  if (child && child->m_nIDMenu && m && m->FindMenu(child->m_nIDMenu)) want = child->m_nIDMenu;
  if (mfcimpl::showBarMenu(frame->GetMenuBar(), m_nIDMenu, want)) DrawMenuBar();
}

void mfcimpl::updateMdiMenus() {
  std::vector<wxWindow *> tops(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
  for (wxWindow *top : tops) {
    CWnd *w = windowOf(top);
    if (w && w->IsKindOf(RUNTIME_CLASS(CMDIFrameWnd))) static_cast<CMDIFrameWnd *>(w)->UpdateFrameMenu();
  }
}

BOOL CMDIFrameWnd::OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) {
  CMDIChildWnd *child = MDIGetActive();
  if (child && child->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  // File > Close (and Ctrl+F4) asks the active child to close, as its
  // close box would; the child decides.
  if (nID == ID_FILE_CLOSE && nCode == static_cast<int>(CN_UPDATE_COMMAND_UI) && pExtra) {
    static_cast<CCmdUI *>(pExtra)->Enable(child != nullptr);
    return TRUE;
  }
  if (nID == ID_FILE_CLOSE && nCode == CN_COMMAND) {
    if (child) child->SendMessage(WM_CLOSE);
    return TRUE;
  }
  return CFrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

BOOL CMDIChildWnd::LoadFrame(UINT resourceId, DWORD style, CWnd *parent, CCreateContext *context) {
  if (!parent) parent = AfxGetMainWnd();
  if (!parent || !dynamic_cast<wxMDIParentFrame *>(parent->Native())) return FALSE;
  return CFrameWnd::LoadFrame(resourceId, style, parent, context);
}

wxWindow *CMDIChildWnd::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  auto *mdi = dynamic_cast<wxMDIParentFrame *>(parent);
  if (!mdi) return nullptr;
  long style = wxDEFAULT_FRAME_STYLE;
  if (!(cs.style & WS_THICKFRAME)) style &= ~wxRESIZE_BORDER;
  if (!(cs.style & WS_MAXIMIZEBOX)) style &= ~wxMAXIMIZE_BOX;
  // The child starts at the size of the page it becomes (that of a page
  // already there, else the room of the main frame's tabs), not at the
  // toolkit's placeholder size: a view filled before the tabs lay the page
  // out (a list with its columns and scroll bars) is never laid out
  // smaller than its parts, which the toolkit complains of on stderr.
  wxSize size = wxDefaultSize;
  if (wxMDIChildFrame *page = mdi->GetActiveChild()) size = page->GetSize();
  else if (wxWindow *room = mdi->GetClientWindow()) size = room->GetClientSize();
  if (size.x <= 0 || size.y <= 0) size = wxDefaultSize;
  auto *child = new wxMDIChildFrame(mdi, wxID_ANY, mfcimpl::hostText(cs.lpszName ? cs.lpszName : ""),
                                    wxDefaultPosition, size, style);
  // The main frame's tabs switch to this child (by the user's click or
  // keys, or by the program) or away from it: its form keeps the control
  // with the focus when it is left and takes the focus again when it is
  // activated, as a frame's view does. The toolkit's tabs would leave the
  // focus on the tab itself when it was not in the page that was left.
  child->Bind(wxEVT_ACTIVATE, [child](wxActivateEvent &ev) {
    ev.Skip();
    CFormView *form = activeForm(child);
    if (!form) return;
    if (ev.GetActive()) form->TakeFocusWhenShown();
    else form->SaveFocusControl();
  });
  return child;
}

CMDIFrameWnd *CMDIChildWnd::GetMDIFrame() const {
  CWnd *p = m_pNative ? mfcimpl::windowOf(m_pNative->GetParent()) : nullptr;
  if (!p && m_pNative) p = mfcimpl::nearestWindow(m_pNative->GetParent());
  return p && p->IsKindOf(RUNTIME_CLASS(CMDIFrameWnd)) ? static_cast<CMDIFrameWnd *>(p) : nullptr;
}

void CMDIChildWnd::MDIActivate() {
  if (auto *c = dynamic_cast<wxMDIChildFrame *>(m_pNative)) activateChild(c);
  if (CMDIFrameWnd *main = GetMDIFrame()) main->UpdateFrameMenu();
}

void CMDIChildWnd::ActivateFrame(int cmdShow) {
  ShowWindow(cmdShow == -1 ? SW_SHOW : cmdShow);
  MDIActivate();
}

// ----------------------------------------------------------------- views

IMPLEMENT_DYNAMIC(CView, CWnd)
IMPLEMENT_DYNAMIC(CFormView, CView)

BEGIN_MESSAGE_MAP(CView, CWnd)
  ON_WM_CREATE()
END_MESSAGE_MAP()

CView::~CView() {
  if (m_pDocument) m_pDocument->RemoveView(this);
}

int CView::OnCreate(LPCREATESTRUCT cs) {
  auto *ctx = static_cast<CCreateContext *>(cs->lpCreateParams);
  if (ctx && ctx->m_pCurrentDoc) ctx->m_pCurrentDoc->AddView(this);
  return 0;
}

void CView::OnInitialUpdate() { Invalidate(); }
void CView::OnActivateView(BOOL, CView *, CView *) {}

BOOL CView::OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo) {
  if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return m_pDocument && m_pDocument->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void CView::PostNcDestroy() {
  if (CFrameWnd *f = GetParentFrame()) f->ViewGone(this);
  delete this;
}

namespace {

// Grows the top-level frame by what the form lacks, as far as its screen's
// work area allows, and keeps the frame on that screen.
void growFrameFor(wxWindow *form, wxSize want) {
  auto *top = dynamic_cast<wxTopLevelWindow *>(wxGetTopLevelParent(form));
  if (!top || top->IsMaximized() || top->IsFullScreen()) return;
  const wxSize have = form->GetClientSize();
  const int dx = std::max(0, want.x - have.x), dy = std::max(0, want.y - have.y);
  if (dx == 0 && dy == 0) return;
  const int screen = wxDisplay::GetFromWindow(top);
  const wxRect area = wxDisplay(screen == wxNOT_FOUND ? 0u : static_cast<unsigned>(screen)).GetClientArea();
  wxRect r = top->GetRect();
  r.width = std::min(r.width + dx, area.width);
  r.height = std::min(r.height + dy, area.height);
  r.x = std::max(area.x, std::min(r.x, area.GetRight() + 1 - r.width));
  r.y = std::max(area.y, std::min(r.y, area.GetBottom() + 1 - r.height));
  top->SetSize(r);
}

// Scrolls form as little as it takes to show the whole of control (its top
// left where it is larger than what the form shows). The toolkit's own
// scrolling to a child that takes the focus misses a control whose focus
// is on an inner window (a list).
void scrollIntoView(wxWindow *form, wxWindow *control) {
  auto *scrolled = dynamic_cast<wxScrolledWindow *>(form);
  if (!scrolled || !control) return;
  const wxRect view = scrolled->GetClientRect();
  const wxRect r(scrolled->ScreenToClient(control->GetScreenPosition()), control->GetSize());
  if (view.Contains(r)) return;
  int unitX = 0, unitY = 0, x = 0, y = 0;
  scrolled->GetScrollPixelsPerUnit(&unitX, &unitY);
  scrolled->GetViewStart(&x, &y);
  // By how many pixels to move, then in whole scroll steps, rounded away
  // from zero so that the control is wholly shown.
  auto by = [](int start, int end, int viewStart, int viewEnd) {
    int d = 0;
    if (end > viewEnd) d = end - viewEnd;
    if (start - d < viewStart) d = start - viewStart;
    return d;
  };
  auto steps = [](int pixels, int unit) {
    if (unit <= 0) return 0;
    return pixels >= 0 ? (pixels + unit - 1) / unit : -((-pixels + unit - 1) / unit);
  };
  const int dx = steps(by(r.GetLeft(), r.GetRight(), view.GetLeft(), view.GetRight()), unitX);
  const int dy = steps(by(r.GetTop(), r.GetBottom(), view.GetTop(), view.GetBottom()), unitY);
  if (dx || dy) scrolled->Scroll(std::max(0, x + dx), std::max(0, y + dy));
}

// The control of form that has the focus or holds the window that has it;
// null when it is elsewhere or on the form's panel itself, which sets
// *inside.
wxWindow *controlWithFocus(wxWindow *form, bool *inside) {
  wxWindow *control = nullptr;
  *inside = false;
  for (wxWindow *w = wxWindow::FindFocus(); w && !*inside; w = w->IsTopLevel() ? nullptr : w->GetParent()) {
    *inside = w == form;
    if (!*inside) control = w;
  }
  return *inside ? control : nullptr;
}

CWnd *windowOfControl(wxWindow *control) {
  if (!control) return nullptr;
  CWnd *w = mfcimpl::windowOf(control);
  return w ? w : mfcimpl::wrapNative(control);
}

// A form smaller than this is taken as not laid out yet: a new page of the
// main frame's tabs is first laid out at 20x20 pixels.
constexpr int kLaidOutSize = 64;

}  // namespace

// A form scrolls over its template where its window is smaller, as a form
// view does. A form in a child of the main frame that is larger than the
// room the frame gives it makes the frame grow once, at its first real
// layout, so that every control of it is in sight on a screen that has
// room; on a smaller screen the rest is reached by scrolling.
wxWindow *CFormView::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  wxWindow *panel = mfcimpl::templatePanel(parent, m_nIDTemplate, cs, true);
  if (!panel || !dynamic_cast<wxMDIChildFrame *>(parent)) return panel;
  // The panel is made at the form's size; the first size that differs is
  // the one the frame's layout gives it.
  const wxSize made = panel->GetSize(), want = panel->GetClientSize();
  auto pending = std::make_shared<bool>(true);
  panel->Bind(wxEVT_SIZE, [panel, made, want, pending](wxSizeEvent &ev) {
    ev.Skip();
    if (!*pending || ev.GetSize() == made) return;
    *pending = false;
    panel->CallAfter([panel, want] { growFrameFor(panel, want); });
  });
  // The focus the form is to take waits for the form's first real layout.
  panel->Bind(wxEVT_SIZE, [this, panel](wxSizeEvent &ev) {
    ev.Skip();
    if (m_focusWanted)
      panel->CallAfter([this, panel] {
        if (mfcimpl::windowOf(panel) == this) GiveFocusIfShown();
      });
  });
  return panel;
}

void CFormView::TakeFocusWhenShown() {
  if (!m_pNative) return;
  m_focusWanted = true;
  wxWindow *panel = m_pNative;
  panel->CallAfter([this, panel] {
    if (mfcimpl::windowOf(panel) == this) GiveFocusIfShown();
  });
}

BOOL CFormView::SaveFocusControl() {
  m_focusWanted = false;
  bool inside = false;
  CWnd *control = m_pNative ? windowOfControl(controlWithFocus(m_pNative, &inside)) : nullptr;
  if (!control) return FALSE;
  m_hWndFocus = control->GetSafeHwnd();
  m_focusSelStart = m_focusSelEnd = -1;
  if (auto *edit = dynamic_cast<wxTextCtrl *>(control->Native())) edit->GetSelection(&m_focusSelStart, &m_focusSelEnd);
  return TRUE;
}

namespace {

// Puts back the selection an edit had when its form was left.
void restoreSelection(wxWindow *control, long start, long end) {
  auto *edit = dynamic_cast<wxTextCtrl *>(control);
  if (edit && start >= 0 && end >= start && end <= edit->GetLastPosition()) edit->SetSelection(start, end);
}

}  // namespace

// Gives the focus that TakeFocusWhenShown asked for once the form is on
// the screen at the size its window gives it (given to a page that was not
// laid out yet, the toolkit would scroll and place the form's controls for
// a size it does not keep). A form whose frame is no longer in front, or
// is no longer its frame's active view, leaves the focus alone; so does a
// form that keeps no control yet when its window's own code put the focus
// on one of its controls already.
void CFormView::GiveFocusIfShown() {
  if (!m_focusWanted || !m_pNative) return;
  auto *child = dynamic_cast<wxMDIChildFrame *>(m_pNative->GetParent());
  wxMDIParentFrame *main = child ? child->GetMDIParent() : nullptr;
  CFrameWnd *frame = GetParentFrame();
  if (!main || main->GetActiveChild() != child || !frame || frame->GetActiveView() != this) {
    m_focusWanted = false;
    return;
  }
  mfcimpl::settleLayout(m_pNative);
  if (!mfcimpl::laidOutOnScreen(m_pNative, kLaidOutSize, kLaidOutSize)) return;  // its next size tries again
  m_focusWanted = false;
  CWnd *saved = m_hWndFocus ? CWnd::FromHandle(m_hWndFocus) : nullptr;
  if (saved && !(saved->Native() && saved->Native()->GetParent() == m_pNative && saved->IsWindowVisible() &&
                 saved->IsWindowEnabled()))
    saved = nullptr;
  // The toolkit's tabs put the focus back on a control of the page they
  // remember themselves, with an edit's whole text selected: the control
  // kept here, and its selection, are the ones the user left.
  bool inside = false;
  wxWindow *focused = controlWithFocus(m_pNative, &inside);
  CWnd *target = saved;
  if (!target) {
    if (focused) return;  // the window's own code chose it
    target = GetNextDlgTabItem(nullptr);
  }
  if (!target || !target->Native()) return;
  target->SetFocus();
  if (target == saved) restoreSelection(target->Native(), m_focusSelStart, m_focusSelEnd);
  mfcimpl::showKeyboardFocus(target->Native());
  scrollIntoView(m_pNative, target->Native());
}

// Tab and Shift+Tab move the focus to the next (previous) control of the
// form that takes it, in the template's order, and go round within the
// form, as the dialog manager does in a form view; the toolkit's own
// traversal would stop on the form's panel (which shows no focus and takes
// no text) and then leave the form. The control reached shows its focus,
// and the panel scrolls it into view.
BOOL CFormView::PreTranslateMessage(MSG *msg) {
  if (msg->message != WM_KEYDOWN || msg->wParam != VK_TAB || GetKeyState(VK_CONTROL) < 0 || !m_pNative)
    return CView::PreTranslateMessage(msg);
  // The form's own control that has the focus (or holds the window that
  // has it); none when the form's panel itself has it.
  bool inside = false;
  wxWindow *control = controlWithFocus(m_pNative, &inside);
  if (!inside) return CView::PreTranslateMessage(msg);
  const bool back = GetKeyState(VK_SHIFT) < 0;
  CWnd *from = windowOfControl(control);
  CWnd *next = GetNextDlgTabItem(from, back);
  if (!next) next = GetNextDlgTabItem(nullptr, back);
  if (!next) return TRUE;
  next->SetFocus();
  mfcimpl::showKeyboardFocus(next->Native());
  scrollIntoView(m_pNative, next->Native());
  return TRUE;
}

void CFormView::OnInitialUpdate() {
  UpdateData(FALSE);
  CView::OnInitialUpdate();
}

void CFormView::ResizeParentToFit(BOOL shrinkOnly) {
  CFrameWnd *frame = GetParentFrame();
  if (!frame || !frame->Native() || !m_pNative) return;
  CResourceModule *m = AfxGetResourceModule();
  const AfxDialogTemplate *t = m ? m->FindDialog(m_nIDTemplate) : nullptr;
  if (!t) return;
  wxSize want = m_pNative->ConvertDialogToPixels(wxSize(t->cx, t->cy));
  wxSize have = frame->Native()->GetClientSize();
  if (shrinkOnly) want = wxSize(std::min(want.x, have.x), std::min(want.y, have.y));
  frame->Native()->SetClientSize(want);
}

CFrameWnd *CWnd::GetParentFrame() const {
  for (CWnd *w = GetParent(); w; w = w->GetParent())
    if (w->IsKindOf(RUNTIME_CLASS(CFrameWnd))) return static_cast<CFrameWnd *>(w);
  return nullptr;
}
