// What the end-to-end tests of the selection windows share.

#include "window_support.h"

#include "guiwin.h"

#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace selwintest {

vldsrv::ServerConfig nodeServerConfig() {
  vldsrv::ServerConfig cfg;
  cfg.capabilities = {5, 6};
  cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
  return cfg;
}

std::string clientOptions(uint16_t port) {
  return "LANGUAGE AMENG\nNODENAME node1\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " + std::to_string(port) + "\n";
}

std::unique_ptr<vldsrv::TestServer> startServer(vldsrv::ServerConfig cfg, uint16_t first, uint16_t spread) {
  // Counting in 32 bits keeps the sum from wrapping; spread must not be zero. With first 22000,
  // spread 9000 and process id 12345 the search begins at 25345.
  for (uint32_t port = first + static_cast<uint32_t>(getpid()) % spread; port < 32767; ++port) {
    cfg.port = static_cast<uint16_t>(port);
    // The port is set before construction, and a server that failed to start is destroyed before
    // the next is tried.
    auto server = std::make_unique<vldsrv::TestServer>(cfg);
    if (server->start()) return server;
  }
  return nullptr;
}

bool hubShown() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
  CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
  CView *view = child ? child->GetActiveView() : nullptr;
  return view && view->IsKindOf(RUNTIME_CLASS(DHubNormalView)) && child->IsWindowVisible();
}

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

std::string lineOf(const std::string &log, const std::string &key) {
  const std::string lined = "\n" + log;
  const size_t at = lined.find("\n" + key);
  if (at == std::string::npos) return "<missing>";
  // The newline put in front lets the first line match too, and shifts indexes by one, so at is
  // already the key's place in log. For "A 1\nB 2" and key "B ", at is 4, from is 6 and the result
  // "2".
  const size_t from = at + key.size(), end = log.find('\n', from);
  return log.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::string textOf(CWnd *parent, int id) {
  CWnd *w = parent ? CTestRobot::Find(parent, id) : nullptr;
  if (!w) return "<none>";
  CString s;
  w->GetWindowText(s);
  return s.str();
}

std::string enabledOf(CWnd *parent, int id) {
  CWnd *w = parent ? CTestRobot::Find(parent, id) : nullptr;
  return !w ? "none" : w->IsWindowEnabled() ? "on" : "off";
}

HTREEITEM childNamed(CTreeCtrl &t, HTREEITEM parent, const std::string &part) {
  for (HTREEITEM h = parent ? t.GetChildItem(parent) : nullptr; h; h = t.GetNextSiblingItem(h))
    if (t.GetItemText(h).str().find(part) != std::string::npos) return h;
  return nullptr;
}

std::string pictureFolder(const std::string &fallback) {
  // A variable that is set but empty still wins over fallback.
  const char *keep = std::getenv("VLDGUI_BACKUP_PICTURES");
  return keep ? keep : fallback;
}

std::string barLayoutFaults(CWnd *bar, CWnd *frame) {
  if (!bar || !frame) return "no bar";
  // The picture on a button is 16 pixels wide; the button's frame and the
  // gap between picture and text take some more on each side.
  constexpr int kIcon = 16, kIconRoom = 20;
  RECT client{};
  frame->GetClientRect(&client);
  POINT edge{client.right, 0};
  // GetWindowRect reports screen coordinates, so the edge must be converted before comparing.
  frame->ClientToScreen(&edge);
  std::string faults;
  auto fault = [&faults](const std::string &what) { faults += (faults.empty() ? "" : "; ") + what; };
  struct Placed {
    int id;
    RECT r;
  };
  std::vector<Placed> shown;
  for (CWnd *c : bar->GetChildren()) {
    if (!c->IsWindowVisible()) continue;
    RECT r{};
    c->GetWindowRect(&r);
    const int id = c->GetDlgCtrlID();
    if (r.right > edge.x)
      fault(std::to_string(id) + " ends " + std::to_string(r.right - edge.x) + " px past the window's edge");
    // Only controls placed earlier are compared, so each pair is reported once; edges that merely
    // touch do not overlap.
    for (const Placed &p : shown)
      if (r.left < p.r.right && p.r.left < r.right && r.top < p.r.bottom && p.r.top < r.bottom)
        fault(std::to_string(id) + " overlaps " + std::to_string(p.id));
    shown.push_back({id, r});
    auto *button = dynamic_cast<CButton *>(c);
    if (!button || !button->GetIcon()) continue;
    CString text;
    button->GetWindowText(text);
    std::string plain;
    // The ampersand marks the access key and takes no width.
    for (char ch : text.str())
      if (ch != '&') plain += ch;
    CClientDC dc(button);
    CFont *font = button->GetFont();
    // Without the button's own font the context would measure with its default one.
    if (font) dc.SelectObject(font);
    const int need = dc.GetTextExtent(plain.c_str()).cx + kIcon + kIconRoom;
    if (r.right - r.left < need)
      fault(std::to_string(id) + " is " + std::to_string(r.right - r.left) + " px wide, its icon and text need " +
            std::to_string(need));
  }
  return faults.empty() ? "none" : faults;
}

}  // namespace selwintest
