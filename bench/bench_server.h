// What the engine benchmarks share: vldserver started as a child process
// (the one start-up every benchmark uses, in memory or on an SQLite file), a signed-on session with the node's policy
// set, as the front ends have it before a command (benchConnect does the
// whole start-up), and the loopback copy they are compared with.
#pragma once

#include "cucommon.h"
#include "cufs.h"
#include "mempool.h"
#include "ntsec.h"
#include "platsettings.h"
#include "procopts.h"
#include "session.h"
#include "srvsets.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Starts vldserver with the arguments given (the program name not among
// them); the port it listens on, read from its first lines, or -1. The
// rest of its output is read and dropped so that it never blocks on a full
// pipe. This is the one start-up of the server that every benchmark uses.
inline int benchStartServerArgs(const std::string &exe, const std::vector<std::string> &args, pid_t *pid) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  *pid = fork();
  if (*pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (*pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(exe.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    execvp(exe.c_str(), argv.data());  // a bare name: looked up on PATH
    _exit(127);
  }
  close(fds[1]);
  FILE *in = fdopen(fds[0], "r");
  char line[256];
  int port = -1;
  while (port < 0 && std::fgets(line, sizeof line, in))
    if (const char *p = std::strstr(line, "port ")) port = std::atoi(p + 5);
  std::thread([in] {
    char rest[4096];
    while (std::fgets(rest, sizeof rest, in)) {
    }
    std::fclose(in);
  }).detach();
  return port;
}

// Starts vldserver (its store in memory, or in the SQLite file db) with the
// node NODE1; the port it listens on.
inline int benchStartServer(const std::string &exe, pid_t *pid, const std::string &db = "") {
  std::vector<std::string> args;
  if (!db.empty()) args = {"--db", db};
  args.insert(args.end(), {"--node", "NODE1", "SECRET"});
  return benchStartServerArgs(exe, args, pid);
}

// Stops a server benchStartServerArgs started.
inline void benchStopServer(pid_t *pid) {
  if (*pid > 0) {
    kill(*pid, SIGTERM);
    waitpid(*pid, nullptr, 0);
    *pid = 0;
  }
}

inline sessObj *benchSignOn(OptionValues *v, int port) {
  v->tcpPortNum = port;
  std::snprintf(v->tcpServerAddr, sizeof v->tcpServerAddr, "127.0.0.1");
  std::snprintf(v->machineName, sizeof v->machineName, "node1");
  sessObj *s = sessNew(v);
  if (!s) return nullptr;
  s->sessSetConnParams(s, v->tcpServerAddr, static_cast<uint32_t>(v->tcpPortNum), v->machineName, 1, 0, v->language);
  bool ok = s->sessInit(s) == 0 && s->sessOpen(s) == 0 && cuIdentify(s) == 0 && cuIdentifyResp(s) == 0 &&
            cuSignOn(s) == 0;
  if (ok && s->sessGetByte(s, sessSignOnKind) == 2 && s->sessTestServerCap(s, 6))
    ok = cuSignOnEhanched(s) == 0 && cuSignOnResp(s) == 0;
  ok = ok && cuGetSignOnResp(s) == 0 && cuAuthResult(s) == 0;
  if (!ok) return nullptr;
  PolicySetObj *policy = new_PolicySetObj(v);
  policy->polQueryPolicySet = polQueryPolicySet;
  s->sessSetPolicyObj(s, policy);
  if (polQueryPolicySet(policy, s, nullptr) != 0) return nullptr;
  return s;
}

// Copies a file over loopback with socat: the seconds from the sender's
// start to its end, once the listener is up (-1 when it failed).
inline double benchRawCopy(const std::string &file, int port) {
  const std::string p = std::to_string(port);
  const std::string cmd =
      "socat -u TCP-LISTEN:" + p + ",reuseaddr,bind=127.0.0.1 OPEN:/dev/null & l=$!; "
      "for i in $(seq 200); do ss -ltn 2>/dev/null | grep -q '127.0.0.1:" + p + " ' && break; sleep 0.05; done; "
      "t0=$(date +%s.%N); socat -u FILE:" + file + " TCP:127.0.0.1:" + p + ",retry=20,interval=0.05 || kill $l; "
      "t1=$(date +%s.%N); wait; echo \"$t0 $t1\"";
  FILE *out = popen(cmd.c_str(), "r");
  if (!out) return -1;
  double t0 = 0, t1 = 0;
  const bool ok = std::fscanf(out, "%lf %lf", &t0, &t1) == 2;
  pclose(out);
  return ok ? t1 - t0 : -1;
}

// A benchmark's session with the server it started.
struct BenchConnection {
  pid_t pid = 0;
  int port = -1;
  optionObject *opts = nullptr;
  sessObj *session = nullptr;
};

// The start-up every engine benchmark makes: the platform's settings (the
// state folder, an NTFS drive per {letter, host folder}, an NT computer
// BENCHPC and user bench), the server, the options, the privilege the NTFS
// records need to read the system access list (as the front ends take it at
// start-up), the sign-on and one file space for each of the first
// `fileSpaces` drives (ids 1, 2, ... in that order); windowBytes, when not
// 0, replaces the TCPWINDOWSIZE default (the socket buffers). False, after a
// line on standard error, when a step fails.
inline bool benchConnect(const char *program, const std::string &server, const std::string &stateDir,
                         const std::vector<std::pair<char, std::string>> &drives, size_t fileSpaces,
                         BenchConnection *c, int windowBytes = 0) {
  std::string table;
  for (const auto &[letter, path] : drives) {
    if (!table.empty()) table.push_back(';');
    table.push_back(letter);
    table.append("=").append(path).append(",type=NTFS");
  }
  setenv("VLDPLAT_STATE", stateDir.c_str(), 1);
  setenv("VLDPLAT_DRIVES", table.c_str(), 1);
  setenv("VLDPLAT_OS", "NT", 1);
  setenv("VLDPLAT_COMPUTER", "BENCHPC", 1);
  setenv("VLDPLAT_USER", "bench", 1);
  platReloadSettings();
  mempoolInit();
  c->port = benchStartServer(server, &c->pid);
  if (c->port <= 0) {
    std::fprintf(stderr, "%s: vldserver did not start (%s)\n", program, server.c_str());
    return false;
  }
  c->opts = new_optionObject(ctCLBackup, nullptr);
  if (optSetDefaults(c->opts, 1) != 0) return false;
  optSetCurrentObj(c->opts);
  if (windowBytes > 0) c->opts->values->tcpWindowSize = windowBytes;
  // Best effort, as the front ends do at start-up.
  static_cast<void>(psEnablePrivilege(SE_SECURITY_NAME));
  c->session = benchSignOn(c->opts->values, c->port);
  if (!c->session) {
    std::fprintf(stderr, "%s: sign-on failed\n", program);
    benchStopServer(&c->pid);
    return false;
  }
  uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 4};
  for (size_t i = 0; i < fileSpaces && i < drives.size(); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "\\\\benchpc\\%c$", std::tolower(static_cast<unsigned char>(drives[i].first)));
    // A file space the server has already is fine.
    static_cast<void>(cuFSAdd(c->session, name, "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0));
  }
  return true;
}

// Signs off and stops the server.
inline void benchDisconnect(BenchConnection *c) {
  if (c->session) {
    c->session->sessClose(c->session);
    sessDelete(c->session);
    c->session = nullptr;
  }
  benchStopServer(&c->pid);
}

// A file of MIB mebibytes of seeded pseudo-random bytes: the same content in
// every run, and nothing the compressor could shrink.
inline void benchMakeBigFile(const std::string &path, long mib) {
  std::ofstream big(path, std::ios::binary);
  std::mt19937_64 gen(1);
  std::string block(1 << 20, '\0');
  for (long m = 0; m < mib; ++m) {
    for (size_t j = 0; j < block.size(); j += 8) {
      const uint64_t x = gen();
      std::memcpy(&block[j], &x, 8);
    }
    big.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}
