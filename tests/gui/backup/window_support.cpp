// What the end-to-end tests of the selection windows share.

#include "window_support.h"

#include <cstdlib>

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
  for (uint32_t port = first + static_cast<uint32_t>(getpid()) % spread; port < 32767; ++port) {
    cfg.port = static_cast<uint16_t>(port);
    auto server = std::make_unique<vldsrv::TestServer>(cfg);
    if (server->start()) return server;
  }
  return nullptr;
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
  const char *keep = std::getenv("VLDGUI_BACKUP_PICTURES");
  return keep ? keep : fallback;
}

}  // namespace selwintest
