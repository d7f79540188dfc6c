// Reading of the VLDPLAT_ settings and the state folder.

#include "platsettings.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns environment variables into one shared settings record, filling gaps from the passwd entry,
// the host name or fixed defaults. The first reader or an explicit reload runs load() under
// g_lock, which replaces the whole record and then advances the generation counter. The
// computer-name test and the state-folder helper both take their values through platSettings().
std::mutex g_lock;
PlatSettings g_settings;
bool g_loaded = false;
std::atomic<uint64_t> g_generation{0};

// A variable set to an empty string counts as unset.
std::string envOr(const char *name, const std::string &fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// A number (a wait in milliseconds, a code page); a value that is not a
// plain number keeps the default.
uint32_t numberOr(const char *name, uint32_t fallback) {
  const char *v = std::getenv(name);
  if (!v || !*v) return fallback;
  char *end = nullptr;
  errno = 0;
  const unsigned long ms = std::strtoul(v, &end, 10);
  // "250ms" stops at the "m", 4294967296 exceeds 32 bits, and strtoul would wrap a leading minus
  // instead of failing; each gives the fallback.
  if (*end || errno || *v == '-' || ms > UINT32_MAX) return fallback;
  return static_cast<uint32_t>(ms);
}

std::string defaultStateDir() {
  const char *xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/vld";
  const char *home = std::getenv("HOME");
  if (!home || !*home) {
    struct passwd *pw = getpwuid(geteuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return std::string(home) + "/.local/state/vld";
}

std::string hostName() {
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "VLDHOST";
  std::string name(buf);
  auto dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string loginName() {
  struct passwd *pw = getpwuid(geteuid());
  if (pw && pw->pw_name) return pw->pw_name;
  return envOr("USER", "user");
}

// The caller must hold g_lock; load() does not take it, since std::mutex cannot be locked twice by
// one thread.
void load() {
  PlatSettings s;
  s.stateDir = envOr("VLDPLAT_STATE", defaultStateDir());
  s.drives = envOr("VLDPLAT_DRIVES", "");
  std::string os = envOr("VLDPLAT_OS", "NT");
  // Anything other than exactly "95" or "98" selects NT.
  s.os = os == "95" ? PlatOs::Win95 : os == "98" ? PlatOs::Win98 : PlatOs::NT;
  s.computer = envOr("VLDPLAT_COMPUTER", hostName());
  s.user = envOr("VLDPLAT_USER", loginName());
  s.zeroReadWaitMs = numberOr("VLDPLAT_ZEROREADWAIT", s.zeroReadWaitMs);
  s.codePage = numberOr("VLDPLAT_CODEPAGE", 0);
  g_settings = s;
  g_loaded = true;
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

bool makeDirs(const std::string &path) {
  if (path.empty()) return false;
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips the leading slash: "/a/b" makes "/a", then "/a/b" once find
    // returns npos.
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // EEXIST also comes back for a plain file, so the final path must prove to be a folder.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

const PlatSettings &platSettings() {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_loaded) load();
  return g_settings;
}

void platReloadSettings() {
  std::lock_guard<std::mutex> g(g_lock);
  load();
}

uint64_t platSettingsGeneration() { return g_generation.load(std::memory_order_acquire); }

bool platIsThisComputer(const char *name) {
  if (!name || !*name) return true;
  while (*name == '\\') ++name;
  return strcasecmp(name, platSettings().computer.c_str()) == 0;
}

std::string platStateSubdir(const std::string &name) {
  std::string dir = platSettings().stateDir + "/" + name;
  return makeDirs(dir) ? dir : std::string();
}
