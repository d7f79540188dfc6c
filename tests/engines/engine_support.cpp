/*
 * Sets up what a backup run needs and records what the engine reports during it. start() must
 * succeed first: it maps the tree as drive D:, connects the session, registers the file space and
 * fetches the policy set. After that, write() and stamp() shape the tree, run() sends one request
 * through the engine with Recorder::callback as its status callback, and rows() and active() read
 * the outcome from the server's inventory.
 */
#include "engine_support.h"

#include "cufs.h"
#include "fileio.h"
#include "srvsets.h"
#include "vdrc.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace enginetest {

int Recorder::callback(int type, void *record, void *user) {
  auto *r = static_cast<Recorder *>(user);
  Event e{type, "", 0, 0};
  // The message type decides what record points to, so each cast must match its range. The timer
  // type is left out of this range because it brings a ProgressRecord instead of a TxnEntry.
  if (type >= cgMsgStart && type <= cgMsgWait && type != cgMsgTimer) {
    const auto *t = static_cast<const TxnEntry *>(record);
    e.name = std::string(t->spec->hl ? t->spec->hl : "") + (t->spec->ll ? t->spec->ll : "");
    e.rc = t->rc;
    e.kind = t->kind;
  } else if (type == cgMsgTxnFailed) {
    e.rc = static_cast<int>(static_cast<const TxnFailNotice *>(record)->rc);
  } else if (type == cgMsgStatus) {
    e.rc = static_cast<int>(static_cast<const SystemDriveStatus *>(record)->status);
  } else if (type == cgMsgTimer) {
    e.kind = static_cast<const ProgressRecord *>(record)->subKind;
  }
  r->events.push_back(e);
  // The event is stored before reply sees it, so a reply function that looks at events finds the
  // current one last.
  return r->reply ? r->reply(e) : RC_CONTINUE;
}

std::vector<std::string> Recorder::named(int type) const {
  std::vector<std::string> out;
  for (const auto &e : events)
    if (e.type == type) out.push_back(e.name);
  return out;
}

size_t Recorder::count(int type) const {
  size_t n = 0;
  for (const auto &e : events) n += e.type == type;
  return n;
}

EngineFixture::EngineFixture(vldsrv::ServerConfig cfg) : ss(std::move(cfg)) {}

EngineFixture::~EngineFixture() {
  // The session is closed while the drive table is still in place. The file system type cache is
  // reset after the table goes, as start() does after setting it up.
  ss.disconnect();
  platform.reset();
  fioResetFsTypeCache();
}

bool EngineFixture::start() {
  std::filesystem::create_directories(tree.file("d"));
  platform = std::make_unique<vldtest::ScopedPlatform>("D=" + tree.file("d") + ",type=NTFS", "NT");
  fioResetFsTypeCache();
  if (!ss.connect()) return false;
  uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 4};
  if (cuFSAdd(session(), "\\\\testpc\\d$", "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0) != 0) return false;
  // The id comes from the inventory, so the file space must have been added under NODE1 above;
  // run() and rows() both depend on it.
  fsID = static_cast<int32_t>(ss.server().inventory().fileSpaces("NODE1").at(0).id);
  // As the session check does before a command: the session owns it.
  PolicySetObj *policy = new_PolicySetObj(options.values());
  if (!policy) return false;
  policy->polQueryPolicySet = polQueryPolicySet;
  session()->sessSetPolicyObj(session(), policy);
  const int rc = polQueryPolicySet(policy, session(), nullptr);
  EXPECT_EQ(rc, 0) << "policy set";
  return rc == 0;
}

std::string EngineFixture::path(const std::string &rel) const { return tree.file("d/" + rel); }

void EngineFixture::write(const std::string &rel, const std::string &content) {
  const std::filesystem::path p = path(rel);
  std::filesystem::create_directories(p.parent_path());
  vldtest::writeFile(p.string(), content);
}

void EngineFixture::stamp(const std::string &rel, int64_t seconds) {
  using namespace std::chrono;
  const auto sys = system_clock::time_point(std::chrono::seconds(seconds));
  // The file clock may count from another epoch than the system clock, so the time is carried over
  // as a distance from now: a stamp one hour ago becomes the file clock's now minus 3600 seconds.
  std::filesystem::last_write_time(path(rel), std::filesystem::file_time_type::clock::now() +
                                                  (sys - system_clock::now()));
}

int EngineFixture::incremental(const char *hl, const char *ll, uint8_t fill) {
  return run(INCR_KIND_INCR, hl, ll, [&](IncrRequest &r) {
    r.fillMode = fill;
    // With both name parts empty the operand is the whole drive, which has no directory part and
    // takes in subfolders and volume information.
    if (!*hl && !*ll) {
      r.wholeFs = 1;
      r.noHl = 1;
      r.subdirs = 1;
      r.volInfo = 1;
    }
  });
}

int EngineFixture::run(int32_t kind, const char *hl, const char *ll, const std::function<void(IncrRequest &)> &adjust,
                       const ServerDate *date) {
  FileSpec *spec = fmNewFileSpec("D:", hl, ll);
  fmSetFsID(spec, fsID);
  IncrDriver *d = incrNewDriver(session(), Recorder::callback, &rec);
  // Published before the engine starts, so that a reply function can look at the driver; cleared
  // again before the driver is freed, so that no stale pointer is left behind.
  driver = d;
  if (!d) {
    fmDeleteFileSpec(spec);
    return RC_NO_MEMORY;
  }
  IncrRequest r;
  incrInitRequest(&r, spec, kind);
  // The caller's changes come after the defaults and before the engine reads the request, so they
  // win.
  adjust(r);
  int rc;
  if (kind == INCR_KIND_INCR) rc = incrBackup(d, &r);
  else if (kind == INCR_KIND_BYDATE) rc = incrBackupByDate(d, &r, date);
  else rc = incrSelective(d, &r);
  driver = nullptr;
  incrFreeDriver(d);
  fmDeleteFileSpec(spec);
  return rc;
}

std::vector<vldsrv::ObjectRow> EngineFixture::rows() {
  return ss.server().inventory().objects(static_cast<uint32_t>(fsID));
}

std::set<std::string> EngineFixture::active() {
  std::set<std::string> out;
  for (const auto &r : rows())
    if (r.repo == 11 && r.state == 1) out.insert(r.hl + "|" + r.ll);
  return out;
}

} // namespace enginetest
