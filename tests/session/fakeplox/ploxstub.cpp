// A stand-in for the SSL socket library that the session tests load by
// name: PloxInit answers with FAKEPLOX_INIT_RESULT (0 when it is not set)
// and keeps what it was given, which the test reads through
// FakePloxLastInit. It is built twice, once without PloxSocClose. Like the
// real library it knows the client only through the records' contract.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The init record as the library reads it: three texts and two timeouts.
struct PloxInitRecord {
  const char *versions;
  const char *keyRingPath;
  const char *keyRingPassword;
  uint32_t v2Timeout;
  uint32_t v3Timeout;
};
struct PloxSocketRecord;

namespace {
// Plain buffers: a library with template statics could not be unloaded, and
// the tests check that it is.
char gSeen[5][256];

void keep(int field, const char *text) { std::snprintf(gSeen[field], sizeof gSeen[field], "%s", text ? text : ""); }
} // namespace

extern "C" {

int PloxInit(PloxInitRecord *r) {
  keep(0, r->versions);
  keep(1, r->keyRingPath);
  keep(2, r->keyRingPassword);
  std::snprintf(gSeen[3], sizeof gSeen[3], "%u", static_cast<unsigned>(r->v2Timeout));
  std::snprintf(gSeen[4], sizeof gSeen[4], "%u", static_cast<unsigned>(r->v3Timeout));
  const char *rc = std::getenv("FAKEPLOX_INIT_RESULT");
  return rc ? std::atoi(rc) : 0;
}

void *PloxSocInit(PloxSocketRecord *) { return nullptr; }
int PloxSocRead(void *, char *, int) { return -101; }
int PloxSocWrite(void *, const char *, int) { return -101; }
#ifndef FAKEPLOX_WITHOUT_CLOSE
void PloxSocClose(void *) {}
#endif

// Field 0 versions, 1 key ring path, 2 password, 3 and 4 the timeouts.
const char *FakePloxLastInit(int field) { return field >= 0 && field < 5 ? gSeen[field] : ""; }
}
