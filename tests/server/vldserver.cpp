// vldserver: runs the test server from the command line for the demo and
// for trying the client by hand. Listens on loopback only and serves until
// interrupted; it prints the port it got so that a client can be pointed at it.

#include "testserver.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

static volatile std::sig_atomic_t gStop = 0;
static void onSignal(int) { gStop = 1; }

static const char *kUsage =
    "Usage: vldserver [--port N] [--db FILE] [--config FILE] [--node NAME PASSWORD]\n"
    "\n"
    "Runs the VELD test server on 127.0.0.1 until interrupted (Ctrl-C).\n"
    "  --port N              port to listen on; 0 (the default) lets the system pick\n"
    "  --db FILE             keep the server's state in this SQLite file (default: in memory)\n"
    "  --config FILE         read settings from FILE (format below)\n"
    "  --node NAME PASSWORD  register a node (may be repeated)\n"
    "  --help                show this text\n"
    "\n"
    "On start it prints \"vldserver: listening on 127.0.0.1 port N\".\n"
    "Point the client at it with TCPSERVERADDRESS 127.0.0.1 and TCPPORT N.\n"
    "Command-line settings override the configuration file.\n\n";

int main(int argc, char **argv) {
  vldsrv::ServerConfig cfg;
  std::string configFile, db;
  int port = -1;
  std::vector<vldsrv::NodeRecord> nodes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto need = [&](int n) {
      if (i + n >= argc) {
        std::fprintf(stderr, "vldserver: %s needs %d value(s)\n", a.c_str(), n);
        std::exit(2);
      }
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(vldsrv::kConfigHelp, stdout);
      std::fputs(vldsrv::kInventoryHelp, stdout);
      std::fputs(vldsrv::kRestoreHelp, stdout);
      return 0;
    } else if (a == "--port") {
      need(1);
      char *end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      if (*end || v < 0 || v > 65535) {
        std::fprintf(stderr, "vldserver: bad port '%s'\n", argv[i]);
        return 2;
      }
      port = static_cast<int>(v);
    } else if (a == "--db") {
      need(1);
      db = argv[++i];
    } else if (a == "--config") {
      need(1);
      configFile = argv[++i];
    } else if (a == "--node") {
      need(2);
      nodes.push_back({argv[i + 1], argv[i + 2], false, "", ""});
      i += 2;
    } else {
      std::fprintf(stderr, "vldserver: unknown argument '%s' (try --help)\n", a.c_str());
      return 2;
    }
  }
  if (!configFile.empty()) {
    std::ifstream f(configFile);
    if (!f) {
      std::fprintf(stderr, "vldserver: cannot read %s\n", configFile.c_str());
      return 2;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string err;
    if (!vldsrv::parseConfig(ss.str(), cfg, err)) {
      std::fprintf(stderr, "vldserver: %s: %s\n", configFile.c_str(), err.c_str());
      return 2;
    }
  }
  if (port >= 0) cfg.port = static_cast<uint16_t>(port);
  if (!db.empty()) cfg.database = db;
  for (auto &n : nodes) cfg.nodes.push_back(n);

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  vldsrv::TestServer server(cfg);
  if (!server.start()) {
    std::fprintf(stderr, "vldserver: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("vldserver: listening on 127.0.0.1 port %u\n", server.port());
  std::fflush(stdout);
  while (!gStop) pause();
  server.stop();
  return 0;
}
