// Helpers of the file-layer tests against the test server.

#include "inv_support.h"

#include "cucommon.h"
#include "fileio.h"
#include "ntfileio.h"
#include "psfsinfo.h"
#include "wntattr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace filestest {

// NODE1 is added to whatever nodes the caller's configuration already has, so a test can define
// others for signOnAs.
ServerSession::ServerSession(vldsrv::ServerConfig cfg) : cfg_(std::move(cfg)) {
  cfg_.nodes.push_back({"NODE1", "SECRET", false, "", ""});
}

ServerSession::~ServerSession() { disconnect(); }

bool ServerSession::connect() { return startServer() && signOn(); }

// Needs a current options object: the port is known only once the server has started, and it is
// written there with the loopback address for signOnAs to read.
bool ServerSession::startServer() {
  server_ = std::make_unique<vldsrv::TestServer>(cfg_);
  if (!server_->start()) {
    ADD_FAILURE() << server_->error();
    return false;
  }
  OptionValues *v = optGetCurrentObj()->values;
  v->tcpPortNum = server_->port();
  std::snprintf(v->tcpServerAddr, sizeof v->tcpServerAddr, "127.0.0.1");
  std::snprintf(v->machineName, sizeof v->machineName, "node1");
  return true;
}

bool ServerSession::signOn() {
  s_ = signOnAs(optGetCurrentObj()->values->machineName);
  // Drops the sign-on's own verbs, so that the first exchange() shows only what the test caused.
  server_->clearRecord();
  return s_ != nullptr;
}

sessObj *ServerSession::signOnAs(const char *node) {
  OptionValues *v = optGetCurrentObj()->values;
  sessObj *s = sessNew(v);
  if (!s) return nullptr;
  s->sessSetConnParams(s, v->tcpServerAddr, static_cast<uint32_t>(v->tcpPortNum), node, 1, 0, v->language);
  // The chain stops at the first step that returns nonzero, and the later steps are then skipped.
  bool ok = s->sessInit(s) == 0 && s->sessOpen(s) == 0 && cuIdentify(s) == 0 && cuIdentifyResp(s) == 0 &&
            cuSignOn(s) == 0;
  // The additional sign-on pair runs only when the session's sign-on kind is 2 and the server
  // reports capability 6; otherwise the sequence goes straight to the sign-on response.
  if (ok && s->sessGetByte(s, sessSignOnKind) == 2 && s->sessTestServerCap(s, 6))
    ok = cuSignOnEhanched(s) == 0 && cuSignOnResp(s) == 0;
  ok = ok && cuGetSignOnResp(s) == 0 && cuAuthResult(s) == 0;
  EXPECT_TRUE(ok) << "sign-on to the test server as " << node << " failed";
  if (!ok) {
    s->sessClose(s);
    sessDelete(s);
    return nullptr;
  }
  return s;
}

// The session closes while the server is still running. Clearing the pointer lets the destructor
// call this again after an explicit disconnect without deleting the session twice.
void ServerSession::disconnect() {
  if (s_) {
    s_->sessClose(s_);
    sessDelete(s_);
    s_ = nullptr;
  }
  if (server_) server_->stop();
}

// Needs a signed-on session. Buffered verbs are flushed first, then the ping makes a round trip
// behind them, so the server has seen them before its record is read and cleared.
std::vector<std::string> ServerSession::exchange() {
  s_->sessFlushVerb(s_);
  EXPECT_EQ(0, cuPing(s_));
  std::vector<std::string> out;
  for (const auto &e : server_->exchange())
    if (e != "C:Ping" && e != "S:Ping") out.push_back(e);
  server_->clearRecord();
  return out;
}

// The result is a 20-byte header, the dependent block of FIO_DEP_SIZE bytes, one byte with the
// length of the high-level name's case map, then both case maps.
std::vector<uint8_t> attributeData(const std::string &hl, const std::string &ll, uint32_t size, uint16_t objType) {
  constexpr uint8_t kHeader = 20;
  std::vector<uint8_t> b(kHeader, 0);
  b[kBlobForm] = ATTR_BLOB_FORM6;
  b[1] = ATTR_BLOB_FORM6;
  b[kBlob56PlatOff] = kHeader;
  b[kBlob56PlatLen] = 0;
  b[kBlob56PlatLen + 1] = static_cast<uint8_t>(FIO_DEP_SIZE);
  b[kBlob56Kind] = FIO_KIND_WINNT;
  b[kBlob56FsType] = static_cast<uint8_t>(FS_TYPE_NTFS);
  b[kBlob56Version] = 1;
  // Multi-byte fields are stored high byte first: size 0x00012345 becomes 00 01 23 45.
  b[kBlob56SizeLo] = static_cast<uint8_t>(size >> 24);
  b[kBlob56SizeLo + 1] = static_cast<uint8_t>(size >> 16);
  b[kBlob56SizeLo + 2] = static_cast<uint8_t>(size >> 8);
  b[kBlob56SizeLo + 3] = static_cast<uint8_t>(size);
  b[kBlob56ObjType] = static_cast<uint8_t>(objType >> 8);
  b[kBlob56ObjType + 1] = static_cast<uint8_t>(objType);
  for (size_t i = 0; i < FIO_DEP_SIZE; ++i) b.push_back(static_cast<uint8_t>(i));
  b[kHeader + kDepForm] = FIO_DEP_FORM;
  uint8_t hlMap[FIO_CASE_BITMAP_MAX], llMap[FIO_CASE_BITMAP_MAX];
  size_t hlLen = 0, llLen = 0;
  std::string h = hl, l = ll;
  fioEncodeNameCase(h.data(), hlMap, &hlLen);
  fioEncodeNameCase(l.data(), llMap, &llLen);
  // Only the first map's length is stored; the second map runs from its end to the end of the
  // data.
  b.push_back(static_cast<uint8_t>(hlLen));
  b.insert(b.end(), hlMap, hlMap + hlLen);
  b.insert(b.end(), llMap, llMap + llLen);
  return b;
}

} // namespace filestest
