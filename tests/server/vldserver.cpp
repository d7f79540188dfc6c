// vldserver: runs the test server from the command line for the demo and
// for trying the client by hand. Listens on loopback only and serves until
// interrupted; it prints the port it got so that a client can be pointed at it.

#include "srvadmin.h"
#include "srvnames.h"
#include "srvtransport.h"
#include "testserver.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <sstream>
#include <unistd.h>

// SIGINT and SIGTERM are blocked in every thread (the server's threads
// inherit the mask from main) and taken by main alone through sigwait: a
// handler could run on a connection thread while main sleeps on.
static sigset_t stopSignals() {
  // The same set serves as the thread mask and as the argument of sigwait, so the two can't drift
  // apart. sigemptyset has to come first because a sigset_t holds nothing defined until it is
  // initialised.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// --help prints this text first and the help texts of the other modules after it. The doubled
// backslashes are C escapes: four in the source print as two. The 60 second default is not set in
// this program; without --busy-wait the value in ServerConfig or the configuration file stands.
static const char *kUsage =
    "Usage: vldserver [--port N] [--db FILE] [--config FILE] [--node NAME PASSWORD] [METHOD...]\n"
    "       vldserver --db FILE node|schedule|prompt ...   (administration, below)\n"
    "\n"
    "Runs the VELD test server on 127.0.0.1 until interrupted (Ctrl-C). It serves\n"
    "every connection side by side; a session that waits for the database longer than\n"
    "the busy wait gets the busy answer (its client says the server is busy).\n"
    "With --db its state is kept in FILE, FILE-wal (SQLite's log) and FILE-data (the\n"
    "objects' data); a transaction's data and rows reach the disk before its end is\n"
    "answered.\n"
    "  --port N              port to listen on; 0 (the default) lets the system pick\n"
    "  --db FILE             keep the server's state in this SQLite file (default: in memory)\n"
    "  --config FILE         read settings from FILE (format below)\n"
    "  --node NAME PASSWORD  register a node (may be repeated)\n"
    "  --busy-wait SECONDS   how long a session waits for the database before the busy\n"
    "                        answer (default 60)\n"
    "  --compression client|yes|no  whether the clients compress the objects they send:\n"
    "                        client (default) as each client's COMPRESSION option says,\n"
    "                        yes always, no never\n"
    "  --help                show this text\n"
    "Other communication methods (each also served; the client's VLDPLAT_STATE must be\n"
    "the same as the server's):\n"
    "  --pipe NAME           named pipe NAME (\\\\.\\PIPE\\NAME); client: COMMMETHOD NAMEDPIPES,\n"
    "                        NAMEDPIPENAME \\\\.\\PIPE\\NAME\n"
    "  --netbios NAME        NetBIOS name NAME (on adapter 1); client: COMMMETHOD NETBIOS,\n"
    "                        NETBIOSSERVERNAME NAME\n"
    "  --ipx NET.NODE.SOCKET IPX/SPX address in hex, e.g. 00000000.000000000000.8522 (the\n"
    "                        client's defaults); client: COMMMETHOD IPXSPX, IPXSERVERADDRESS\n"
    "                        NETNODE (20 hex digits), IPXSOCKET SOCKET\n"
    "  --cpic LU:TP[:DEST]   CPI-C partner LU LU for TP name TP, with symbolic destination\n"
    "                        DEST when given; client: COMMMETHOD SNALU6.2, PARTNERLUNAME LU\n"
    "                        and TPNAME TP (or SYMBOLICDESTINATION DEST), and VLDPLAT_LIBPATH\n"
    "                        naming the folder of libwcpic32.so (wcpic/complete in the build)\n"
    "\n"
    "On start it prints \"vldserver: listening on 127.0.0.1 port N\".\n"
    "Point the client at it with TCPSERVERADDRESS 127.0.0.1 and TCPPORT N.\n"
    "Command-line settings override the configuration file.\n\n";

// Works in stages: collect the arguments, read the configuration file, lay the command line over
// it, then either run one administration command or start the server, start the method listeners
// and wait for a signal. Nothing listens until every option has been read, but the names given to
// the methods are checked only once the server is running.
int main(int argc, char **argv) {
  vldsrv::ServerConfig cfg;
  std::string configFile, db;
  // -1 means the option was not given. Zero can't serve for that, because --port 0 is a real
  // request that must override a port from the configuration file. busyWait and compression use -1
  // the same way.
  int port = -1;
  std::vector<vldsrv::NodeRecord> nodes;
  // kind is one of the fixed words pushed by the option branches and compared again when the
  // listeners are made; name is the argument as typed.
  struct Method {
    std::string kind, name;
  };
  std::vector<Method> methods;
  std::vector<std::string> admin;
  int busyWait = -1;
  int compression = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Must be called before i is advanced, since it looks at i by reference. With "vldserver
    // --port" argc is 2 and i is 1, so 1 + 1 >= 2 ends the program. It counts arguments only: in
    // "--db --port" the second word is taken as the file name.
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
      std::fputs(vldsrv::kAdminHelp, stdout);
      return 0;
    } else if (a == "--port") {
      need(1);
      char *end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      // strtol leaves end at the first character it could not use, so "80x" is refused for the x.
      // A number too large for long comes back as LONG_MAX and fails the range test.
      if (*end || v < 0 || v > 65535) {
        std::fprintf(stderr, "vldserver: bad port '%s'\n", argv[i]);
        return srvname::kExitUsage;
      }
      port = static_cast<int>(v);
    } else if (vldsrv::isAdminCommand(a)) {
      // The rest of the line is the administration command; the options
      // before it that apply are --db (and --config for its database).
      admin.assign(argv + i, argv + argc);
      break;
    } else if (a == "--busy-wait") {
      need(1);
      char *end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      // The limit of one day also keeps the later conversion to milliseconds within an int: 86400
      // * 1000 is 86,400,000.
      if (*end || v < 0 || v > 86400) {
        std::fprintf(stderr, "vldserver: bad busy wait '%s'\n", argv[i]);
        return srvname::kExitUsage;
      }
      busyWait = static_cast<int>(v);
    } else if (a == "--compression") {
      need(1);
      uint8_t setting = 0;
      if (!vldsrv::parseCompression(argv[++i], setting)) {
        std::fprintf(stderr, "vldserver: --compression takes client, yes or no, not '%s'\n", argv[i]);
        return srvname::kExitUsage;
      }
      // Widened from uint8_t to int so that each parsed setting stays distinct from the -1 for
      // "not given".
      compression = setting;
    } else if (a == "--db") {
      need(1);
      db = argv[++i];
    } else if (a == "--config") {
      need(1);
      configFile = argv[++i];
    } else if (a == "--node") {
      need(2);
      // Both values are read relative to i, which moves past them afterwards; need(2) has already
      // made sure they exist.
      nodes.push_back({argv[i + 1], argv[i + 2], false, "", ""});
      i += 2;
    } else if (a == "--netbios") {
      need(1);
      methods.push_back({"netbios", argv[++i]});
    } else if (a == "--ipx") {
      need(1);
      methods.push_back({"ipx", argv[++i]});
    } else if (a == "--cpic") {
      need(1);
      methods.push_back({"cpic", argv[++i]});
    } else if (a == "--pipe") {
      need(1);
      methods.push_back({"pipe", argv[++i]});
    } else {
      std::fprintf(stderr, "vldserver: unknown argument '%s' (try --help)\n", a.c_str());
      return srvname::kExitUsage;
    }
  }
  // Read after the whole command line, so it makes no difference whether --config stands before or
  // after the options that override it.
  if (!configFile.empty()) {
    std::ifstream f(configFile);
    if (!f) {
      std::fprintf(stderr, "vldserver: cannot read %s\n", configFile.c_str());
      return srvname::kExitUsage;
    }
    std::stringstream ss;
    // An empty file puts no characters into ss and sets its failbit, but ss.str() still yields an
    // empty string for parseConfig.
    ss << f.rdbuf();
    std::string err;
    if (!vldsrv::parseConfig(ss.str(), cfg, err)) {
      std::fprintf(stderr, "vldserver: %s: %s\n", configFile.c_str(), err.c_str());
      return srvname::kExitUsage;
    }
  }
  // Only options that were given replace what the file set. Nodes differ: those from --node are
  // added to the file's list further down.
  if (port >= 0) cfg.port = static_cast<uint16_t>(port);
  if (!db.empty()) cfg.database = db;
  if (busyWait >= 0) cfg.busyWaitMs = busyWait * 1000;
  if (compression >= 0) cfg.compression = static_cast<uint8_t>(compression);
  // Returns before any signal is blocked or port opened. Only the database name is handed over, so
  // --port, --node and the method options have no effect on an administration command.
  if (!admin.empty()) return vldsrv::runAdmin(cfg.database, admin, std::cin, std::cout, std::cerr);
  for (auto &n : nodes) cfg.nodes.push_back(n);
  cfg.record = false;  // nothing reads the exchange back from the program
  cfg.log = true;      // its notes go to standard error

  const sigset_t stop = stopSignals();
  // Comes before the server exists because a thread copies its creator's mask when it is created.
  // A thread left with these signals open could take Ctrl-C by its default action, which ends the
  // process without the stop calls below.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  vldsrv::TestServer server(cfg);
  if (!server.start()) {
    std::fprintf(stderr, "vldserver: %s\n", server.error().c_str());
    return srvname::kExitFailed;
  }
  // Asks the server for the port instead of using cfg.port, which may be 0 for a port picked by
  // the system.
  std::printf("vldserver: listening on 127.0.0.1 port %u\n", server.port());
  // Declared after server, so on every return the listeners are destroyed before the server they
  // were started against.
  std::vector<std::unique_ptr<vldsrv::MethodListener>> listeners;
  for (auto &m : methods) {
    std::unique_ptr<vldsrv::MethodListener> l;
    std::string err;
    if (m.kind == "pipe") l = vldsrv::newPipeListener("\\\\.\\PIPE\\" + m.name);
    if (m.kind == "netbios") l = vldsrv::newNetbiosListener(m.name, 1);
    if (m.kind == "cpic") {
      // "LU1:TP1:D" gives c1 = 3 and c2 = 7, hence "LU1", "TP1" (3 characters from 4) and "D".
      // Without a second colon c2 is npos and the count becomes huge, which substr cuts at the end
      // of the text. Without a first colon tp stays empty and the check below refuses the
      // argument.
      const size_t c1 = m.name.find(':'), c2 = c1 == std::string::npos ? c1 : m.name.find(':', c1 + 1);
      const std::string lu = m.name.substr(0, c1);
      const std::string tp = c1 == std::string::npos ? "" : m.name.substr(c1 + 1, c2 - c1 - 1);
      const std::string dest = c2 == std::string::npos ? "" : m.name.substr(c2 + 1);
      // DEST may be empty, so "LU:TP:" means the same as "LU:TP". A slash is refused in LU and
      // DEST but not in TP.
      if (lu.empty() || lu.size() > 17 || tp.empty() || tp.size() > 64 || dest.size() > 8 ||
          lu.find('/') != std::string::npos || dest.find('/') != std::string::npos) {
        std::fprintf(stderr, "vldserver: bad CPI-C partner '%s' (LU:TP[:DEST])\n", m.name.c_str());
        return srvname::kExitUsage;
      }
      l = vldsrv::newCpicListener(lu, tp, dest);
    }
    if (m.kind == "ipx") {
      uint8_t net[4], node[6];
      unsigned sock = 0;
      unsigned b[10];
      // Each %2x takes at most two digits, so the run of hex splits into 4 network and 6 node
      // bytes. "00000000.000000000000.8522" fills b with zeros and sock with 0x8522, 11
      // conversions in all; fewer means the address is incomplete. %x stores an unsigned int,
      // which is why b is narrowed into net and node afterwards.
      if (std::sscanf(m.name.c_str(), "%2x%2x%2x%2x.%2x%2x%2x%2x%2x%2x.%4x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                      &b[6], &b[7], &b[8], &b[9], &sock) != 11 || sock == 0 || sock > 0xFFFF) {
        std::fprintf(stderr, "vldserver: bad IPX address '%s'\n", m.name.c_str());
        return srvname::kExitUsage;
      }
      for (int k = 0; k < 4; ++k) net[k] = static_cast<uint8_t>(b[k]);
      for (int k = 0; k < 6; ++k) node[k] = static_cast<uint8_t>(b[4 + k]);
      l = vldsrv::newIpxListener(net, node, static_cast<uint16_t>(sock));
    }
    // The null test comes first so that start is never called on a missing listener. One method
    // that fails ends the whole program; a listener enters the vector only once it has started, so
    // the final loop stops started ones only.
    if (!l || !l->start(server.port(), err)) {
      std::fprintf(stderr, "vldserver: %s\n", err.c_str());
      return srvname::kExitFailed;
    }
    std::printf("vldserver: listening on %s %s\n", m.kind.c_str(), m.name.c_str());
    listeners.push_back(std::move(l));
  }
  // Output to a pipe or file is held in a buffer, and main now sleeps. Without the flush a script
  // waiting for the port line would not see it until the server ended.
  std::fflush(stdout);
  int signal = 0;
  // A signal that arrived during start-up has stayed pending because it was blocked, and sigwait
  // takes it at once.
  sigwait(&stop, &signal);
  // The listeners go first because they were started against the server's port and need it until
  // they have stopped.
  for (auto &l : listeners) l->stop();
  server.stop();
  return 0;
}
