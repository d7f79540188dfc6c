/*
 * Runs restores and retrieves against the session of an EngineFixture and checks what they leave
 * on disk. Both run functions share prepare(), then either query the server and process the list
 * or take the no-query path, while RestRecorder notes each callback. expectSameTree compares two
 * folders through the host's view for names and content and through the client's file calls for
 * attributes, security and named streams.
 */
#include "restore_support.h"

#include "fileio.h"
#include "ntfileio.h"
#include "testsupport.h"
#include "vdrc.h"
#include "winfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace enginetest {

int RestRecorder::callback(int type, RestoreStatus *st, void *user, int32_t rc, Num64, double, int32_t) {
  auto *r = static_cast<RestRecorder *>(user);
  RestEvent e{type, rc, "", "", 0};
  if (st && type >= cgMsgReconnect1 && type <= cgMsgReconnect1 + 4) e.reconnectValue = st->reconnectValue;
  // Names are copied into the event because the status record belongs to the engine. Messages
  // outside this range, or without a directory part, are kept with empty names.
  if (st && type >= cgMsgRestoring && type <= cgMsgSizeExceeded && type != cgMsgFinished && st->hl) {
    e.source = std::string(st->hl) + (st->ll ? st->ll : "");
    e.target = std::string(st->destHl ? st->destHl : "") + (st->destLl ? st->destLl : "");
  }
  r->events.push_back(e);
  return r->reply ? r->reply(e) : RC_CONTINUE;
}

std::vector<std::string> RestRecorder::targets(int type) const {
  std::vector<std::string> out;
  for (const auto &e : events)
    if (e.type == type) out.push_back(e.target);
  // Sorted, so that tests can compare the names without depending on the order in which objects
  // came back.
  std::sort(out.begin(), out.end());
  return out;
}

size_t RestRecorder::count(int type) const {
  return static_cast<size_t>(std::count_if(events.begin(), events.end(), [type](const RestEvent &e) { return e.type == type; }));
}

namespace {

struct Request {
  restObj *ctx = nullptr;
  restRequest req{};
  FileSpec *source = nullptr, *dest = nullptr;
  // Runs on every return path of the run functions, also after a failed prepare(). The request's
  // own specs go first, then the context, and the file specs both were built from go last.
  ~Request() {
    restFreeRequestSpecs(&req);
    restFreeCtx(ctx);
    if (source) fmDeleteFileSpec(source);
    if (dest) fmDeleteFileSpec(dest);
  }
};

int prepare(EngineFixture &f, RestRecorder &rec, const RestoreRun &run, Request &r) {
  r.source = fmNewFileSpec("D:", run.hl, run.ll);
  fmSetFsID(r.source, f.fsID);
  if (run.destFs) {
    r.dest = fmNewFileSpec(run.destFs, run.destHl, run.destLl);
    r.dest->destination = 1;
  }
  // The context knows just two kinds, so any kind other than restore opens a retrieve context,
  // while the request below keeps the exact kind.
  const int32_t ctxKind = run.kind == REST_KIND_RESTORE ? REST_KIND_RESTORE : REST_KIND_RETRIEVE;
  r.ctx = restNewCtx(f.session(), ctxKind, RestRecorder::callback, &rec);
  if (!r.ctx) return RC_NO_MEMORY;
  int rc = restInitRequest(r.ctx, &r.req, r.source, r.dest, run.kind);
  if (rc != 0) return rc;
  r.req.replaceOption = REPL_ALL;
  const std::string ll = run.ll;
  r.req.wildcarded = ll.find_first_of("*?") != std::string::npos;
  // Derived from the operand as a command line would give it: "\*" is both wildcarded and a whole
  // directory, "\*.txt" is only wildcarded, and an empty path and name mean the whole drive.
  r.req.wholeDirectory = (!*run.hl && ll.empty()) || ll == "\\*";
  // Comes after the defaults, so a test can override them, and before the request is prepared from
  // them.
  if (run.adjust) run.adjust(r.req);
  return restPrepareRequest(r.ctx, &r.req);
}

} // namespace

int runQueryRestore(EngineFixture &f, RestRecorder &rec, const RestoreRun &run, int32_t *found) {
  Request r;
  int rc = prepare(f, rec, run, r);
  if (rc != 0) return rc;
  rc = restQuery(r.ctx, &r.req);
  // Passed on even when the query fails; after a failed prepare() the caller's value stays as it
  // was.
  if (found) *found = r.req.found;
  if (rc != 0) return rc;
  return restProcess(r.ctx, &r.req);
}

int runNoQueryRestore(EngineFixture &f, RestRecorder &rec, const RestoreRun &run) {
  Request r;
  const int rc = prepare(f, rec, run, r);
  if (rc != 0) return rc;
  // Must match the name under which EngineFixture::start registers the file space.
  std::snprintf(r.req.filespaceText, sizeof r.req.filespaceText, "%s", "\\\\testpc\\d$");
  return nqrRestore(r.ctx, &r.req);
}

std::string namedStream(const std::string &path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // "-" marks a stream that cannot be opened, which keeps it apart from an existing but empty one,
  // returned as "". At most 64 KB are read.
  if (h == INVALID_HANDLE_VALUE) return "-";
  std::string out(64 * 1024, '\0');
  DWORD got = 0;
  ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
  CloseHandle(h);
  out.resize(got);
  return out;
}

void writeNamedStream(const std::string &path, const std::string &data) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << path << " " << GetLastError();
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr));
  CloseHandle(h);
}

namespace {

std::map<std::string, bool> listTree(const std::string &host) {
  std::map<std::string, bool> out;
  // Keys are relative to the folder, so the lists of two trees can be compared directly; the value
  // tells folders from files.
  for (const auto &e : std::filesystem::recursive_directory_iterator(host))
    out[std::filesystem::relative(e.path(), host).string()] = e.is_directory();
  return out;
}

bool sameFile(const std::string &a, const std::string &b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> bx(1 << 20), by(1 << 20);
  for (;;) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    // Both files are read in steps of 1 MB, so a difference in length shows up as unequal counts
    // at the latest in the last block. Two counts of 0 mean both ended together.
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return true;
    if (!std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
  }
}

// Turns a host path into the client's form: "\d1" and "a/b" give "\d1\a\b".
std::string winPath(const std::string &hl, const std::string &rel) {
  std::string r = rel;
  std::replace(r.begin(), r.end(), '/', '\\');
  return hl + "\\" + r;
}

// The file name of D: + path (split into its directory and last name).
FileSpec *specOf(const std::string &path) {
  // The backslash stays with the last name: "\d1\a.txt" splits into "\d1" and "\a.txt". The path
  // must hold at least one, which winPath sees to.
  const size_t cut = path.rfind('\\');
  return fmNewFileSpec("D:", path.substr(0, cut).c_str(), path.substr(cut).c_str());
}

} // namespace

void expectSameTree(const std::string &fromHl, const std::string &toHl, const std::string &fromHost,
                    const std::string &toHost) {
  const auto from = listTree(fromHost), to = listTree(toHost);
  std::vector<std::string> a, b;
  for (const auto &[k, v] : from) a.push_back(k);
  for (const auto &[k, v] : to) b.push_back(k);
  EXPECT_EQ(a, b) << "the same objects";
  for (const auto &[rel, dir] : from) {
    // A missing object has already failed the list comparison above, so it is skipped instead of
    // ending the whole check at the assertion below.
    if (!to.count(rel)) continue;
    SCOPED_TRACE(rel);
    const std::string src = winPath(fromHl, rel), dst = winPath(toHl, rel);
    FileSpec *s1 = specOf(src), *s2 = specOf(dst);
    FioAttrib x{}, y{};
    ASSERT_EQ(0, fioGetAttrib(s1, &x));
    ASSERT_EQ(0, fioGetAttrib(s2, &y));
    fmDeleteFileSpec(s1);
    fmDeleteFileSpec(s2);
    EXPECT_EQ(fioAttribWinAttrs(&x), fioAttribWinAttrs(&y)) << "attributes";
    // Times, sizes and content are compared for files only; for folders the attributes and the
    // security values below must match.
    if (!dir) {
      EXPECT_EQ(ATTRIBS_EQUAL, fioCmpAttribs(&x, &y)) << "times, sizes, security";
      EXPECT_TRUE(sameFile(fromHost + "/" + rel, toHost + "/" + rel)) << "content";
      for (const char *name : {":AFP_Resource", ":AFP_AFPInfo", ":AFP_Info"})
        EXPECT_EQ(namedStream("D:" + src + name), namedStream("D:" + dst + name)) << name;
    }
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(fioDepGet32(x.dep, kDepOwnerSize + 4 * i), fioDepGet32(y.dep, kDepOwnerSize + 4 * i)) << "security part " << i;
    EXPECT_EQ(fioDepGet32(x.dep, kDepSecCrc), fioDepGet32(y.dep, kDepSecCrc)) << "security checksum";
  }
}

std::vector<std::string> leftoverTemps(const std::string &hostDir) {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(hostDir))
    if (e.path().filename().string().rfind("~vldrst", 0) == 0) out.push_back(e.path().string());
  return out;
}

} // namespace enginetest
