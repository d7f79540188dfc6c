// libwebseclib.so exports exactly the names of its export table, and a host
// that loads it by name reaches the callback table through them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <sys/socket.h>

#include <thread>

#include "ca_support.h"
#include "ssl2hs.h"
#include "ssl3suite.h"
#include "libexports.h"
#include "plox_support.h"
#include "secsock.h"
#include "ssl3hs.h"
#include "sslconn.h"
#include "x509.h"
#include "x509name.h"
#include "ssl_support.h"
#include "testsupport.h"

namespace {

TEST(WebseclibExports, DynamicSymbolsMatchTheExportTable) {
  std::set<std::string> table = vldtest::exportTableNames(WEBSECLIB_EXPORTS);
  // Without this stop an empty table would let the first loop below pass with nothing checked.
  ASSERT_FALSE(table.empty());
  std::set<std::string> exported = vldtest::exportedSymbols(WEBSECLIB_FILE);
  // The two sets are compared name by name in both directions, rather than as whole sets, so that
  // a failure tells which name differs and on which side.
  for (const std::string &name : table) EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
  for (const std::string &name : exported) EXPECT_TRUE(table.count(name)) << "exported, not in the table: " << name;
}

// The names the Parts mark exported one by one (among them the SSL 2.0
// handshake, which the secure-socket set-up enters): a host finds each.
TEST(WebseclibExports, EveryNameMarkedExportedIsFound) {
  // This list is independent of the export table file: a name dropped from both the table and the
  // library would still pass the test above, but fails here. Only the addresses are looked up and
  // nothing is called, so no signatures are needed.
  const char *marked[] = {
      "Armored_PKCS7_Certs", "Compose_RFC_Cert_Req", "FindAllAttrInName", "FreeCertMemory", "Get_Hard_ROOTs",
      "HTShttpInfo_delete", "Java_SecureNI_GetCACert", "Java_SecureNI_MakeCliCert",
      "Java_SecureNI_MakeSrvCert", "PKCS1_CreatePrivateKeyBySize", "PKCS8_DecodePrivateKey",
      "PKCS8_EncodePrivateKey", "PK_chgpw_and_armor", "PK_chgpw_and_dearmor", "RNG_CreateContext",
      "RNG_DestroyContext", "RNG_ProtectedGenRanBytes", "SSL_Create", "SSL_Destroy", "SSL_Handshake",
      "SSL_Read", "SSL_Write", "S_GetPassword", "S_ReadCertificate", "S_Zfree", "WriteOutput",
      "X509_1485ToDER", "X509_DERTo1485", "X509_FindAllSubject", "X509_FindSubjectDER", "X509_FindValidity",
      "X509_GetCertInfo", "X509_LabelTo1485", "X509_ParseCert", "X509_ParseCertBody", "certdearmor",
      "certutilmain", "dearmor_to_bin", "plox_initialize", "plox_secure_soc_close", "plox_secure_soc_init",
      "plox_secure_soc_read", "plox_secure_soc_write", "secrng_mtx", "shttpDeleteTempFileName",
      "shttpMakeTempFileName", "web_security_active", "webdb_addcert", "webdb_additem", "webdb_addprivatekey",
      "webdb_addsecretkey", "webdb_current_password", "webdb_delentrybylabel", "webdb_deletestash",
      "webdb_deletewholedb", "webdb_designateroot", "webdb_findarmorstring", "webdb_free_password",
      "webdb_freewebdb", "webdb_getentrybylabel", "webdb_getnext", "webdb_listcerts", "webdb_pksize",
      "webdb_qpasswdexpire", "webdb_read", "webdb_recoverstash", "webdb_removeroot", "webdb_setdefault",
      "webdb_setpasswd", "webdb_stash", "webdb_write",
  };
  // RTLD_NOW resolves the library's undefined function references at load, so an unresolved one
  // fails here with a message and not in the middle of a later call. RTLD_LOCAL keeps the
  // library's names out of the lookups of libraries loaded afterwards.
  void *lib = dlopen(WEBSECLIB_FILE, RTLD_NOW | RTLD_LOCAL);
  // The test must stop on a null handle: glibc takes one as RTLD_DEFAULT, and dlsym would then
  // search the program's global scope and could find names that the library does not export.
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char *name : marked) EXPECT_NE(dlsym(lib, name), nullptr) << name;
}

// Every export of the secure sockets, the SSL engine, random numbers, the
// key database, names, certificates, keys and text forms, called by a host
// with NULL for one pointer argument at a time (the others good): each
// refuses with its family's failure, none crashes. Each call runs in a child
// process, so that a crash (or a sanitizer's report) fails its own row.
TEST(WebseclibExports, NullForARequiredPointerIsRefused) {
  void *lib = dlopen(WEBSECLIB_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // Looks an export up when a row's call runs, not when the row table is built. If the name is
  // missing, the row goes on to call a null pointer, so its child process dies and the row fails.
  auto fn = [&](const char *name) {
    void *f = dlsym(lib, name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  };
  // From here to the connection maker stand the good values for the arguments that a row does not
  // test. The rows capture them by reference, so they must outlive the loop that runs the rows.
  char buf[64] = "x";
  uint8_t *out = nullptr;
  uint32_t outLen = 0;
  int32_t outLen32 = 0;
  char *text = nullptr;
  // Two bytes long, which is why the rows that pass it give a length of 2.
  const uint8_t der[] = {0x30, 0x00};
  // A Name of one RDN, CN=a; its OID starts at byte 8.
  const uint8_t name[] = {0x30, 0x0C, 0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x01, 0x61};
  X509_CertFields fields{};
  // Zeroed, so that a member read before it is filled holds zero or null. It comes from calloc and
  // is released with free once all rows have run.
  CertSummary *summary = static_cast<CertSummary *>(std::calloc(1, sizeof(CertSummary)));
  CertInfo info{};
  // A valid stream whose first read already meets the end of the file, for the row in which the
  // output pointer is the null argument.
  FILE *empty = std::fopen("/dev/null", "r");
  // A handle as the set-up hands it out: a cell holding a connection.
  struct {
    // Points at the zeroed info only so that it is not null; that is no real connection. The one
    // row that passes this cell expects its null buffer to be refused, and so depends on that
    // check coming before any use of the connection.
    void *conn;
    int v2;
  } cell{&info, 0};
  using Conn = SSLConnection;
  // Makes a new connection through the library's own SSL_Create each time a row asks for one. It
  // is made inside the row's call, so it belongs to that row's child process and goes away with
  // it; no row destroys it.
  auto conn = [&] {
    return reinterpret_cast<Conn *(*)(uint32_t, uint32_t)>(fn("SSL_Create"))(uint32_t(-1), 1);
  };
  // Each row: a call and what it must give (a failure code, 0 for NULL, or 0
  // for a call that returns nothing); refused: any non-zero result is a
  // refusal where the family has several codes for it.
  struct Row {
    // The call written out with its arguments. It names the row in the parent's failure message
    // and in the line the child prints.
    const char *what;
    // Results of every type are brought to long so that one loop can compare them: a returned
    // pointer is read as intptr_t, which makes NULL 0, and a call without a result is followed by
    // return 0L.
    std::function<long()> call;
    // Compared only when anyFailure is false. The rows that set anyFailure put 0 here, and that 0
    // is not read.
    long expect;
    // Turns the comparison into "not zero". It suits only families in which 0 means success; for a
    // call that returns a pointer, 0 is itself the refusal, so such rows leave this false and
    // expect 0.
    bool anyFailure;
  };
  // Shared by the SSL_Read, SSL_Write and SSL_Handshake rows: the same code is expected whether
  // the connection or the buffer is the null argument.
  const long kSslFailure = SSL_ERR_IO;
  // Each row casts the looked-up address to a signature written out by hand. The compiler cannot
  // compare it with the export's real one, so a changed export needs its row changed too. Not
  // every 0 is a refusal: X509_GetCertInfo without a connection and set_security_callbacks without
  // a table are expected to succeed and do nothing. In the webdb_freewebdb, DosSetPriority and
  // DosGetInfoBlocks rows the result is thrown away, and only surviving the call counts.
  std::vector<Row> rows = {
      {"SSL_Read(NULL, ...)", [&] { return long(reinterpret_cast<int (*)(Conn *, uint8_t *, uint32_t)>(fn("SSL_Read"))(nullptr, out, 4)); }, kSslFailure, false},
      {"SSL_Read(c, NULL, 4)", [&] { return long(reinterpret_cast<int (*)(Conn *, uint8_t *, uint32_t)>(fn("SSL_Read"))(conn(), nullptr, 4)); }, kSslFailure, false},
      {"SSL_Write(NULL, ...)", [&] { return long(reinterpret_cast<int (*)(Conn *, const uint8_t *, uint32_t)>(fn("SSL_Write"))(nullptr, der, 2)); }, kSslFailure, false},
      {"SSL_Write(c, NULL, 4)", [&] { return long(reinterpret_cast<int (*)(Conn *, const uint8_t *, uint32_t)>(fn("SSL_Write"))(conn(), nullptr, 4)); }, kSslFailure, false},
      {"SSL_Handshake(NULL, 1)", [&] { return long(reinterpret_cast<int (*)(Conn *, int)>(fn("SSL_Handshake"))(nullptr, 1)); }, kSslFailure, false},
      {"SSL_Destroy(NULL)", [&] { reinterpret_cast<void (*)(Conn *)>(fn("SSL_Destroy"))(nullptr); return 0L; }, 0, false},
      {"plox_initialize(NULL)", [&] { return long(reinterpret_cast<int (*)(InitRecord *)>(fn("plox_initialize"))(nullptr)); }, PLOX_INIT_NO_VERSION, false},
      {"plox_secure_soc_init(NULL)", [&] { return long(reinterpret_cast<intptr_t (*)(SocketRecord *)>(fn("plox_secure_soc_init"))(nullptr)); }, 0, false},
      {"plox_secure_soc_read(NULL, ...)", [&] { return long(reinterpret_cast<int (*)(void *, char *, int)>(fn("plox_secure_soc_read"))(nullptr, buf, 4)); }, PLOX_NO_HANDLE, false},
      {"plox_secure_soc_write(NULL, ...)", [&] { return long(reinterpret_cast<int (*)(void *, const char *, int)>(fn("plox_secure_soc_write"))(nullptr, buf, 1)); }, PLOX_NO_HANDLE, false},
      {"plox_secure_soc_read(h, NULL, 4)", [&] { return long(reinterpret_cast<int (*)(void *, char *, int)>(fn("plox_secure_soc_read"))(&cell, nullptr, 4)); }, PLOX_BAD_LENGTH, false},
      {"plox_secure_soc_close(NULL)", [&] { reinterpret_cast<void (*)(void *)>(fn("plox_secure_soc_close"))(nullptr); return 0L; }, 0, false},
      {"RNG_ProtectedGenRanBytes(NULL, 16)", [&] { reinterpret_cast<void (*)(unsigned char *, uint32_t)>(fn("RNG_ProtectedGenRanBytes"))(nullptr, 16); return 0L; }, 0, false},
      {"RNG_DestroyContext(NULL)", [&] { reinterpret_cast<void (*)(void *)>(fn("RNG_DestroyContext"))(nullptr); return 0L; }, 0, false},
      {"webdb_read(NULL, pw)", [&] { return long(reinterpret_cast<unsigned (*)(const char *, const char *)>(fn("webdb_read"))(nullptr, "pw")); }, 0, true},
      {"webdb_write(NULL, pw)", [&] { return long(reinterpret_cast<unsigned (*)(const char *, const char *)>(fn("webdb_write"))(nullptr, "pw")); }, 0, true},
      {"webdb_getentrybylabel(NULL)", [&] { return long(reinterpret_cast<intptr_t (*)(const char *)>(fn("webdb_getentrybylabel"))(nullptr)); }, 0, false},
      {"webdb_getnext(NULL)", [&] { return long(reinterpret_cast<intptr_t (*)(void *)>(fn("webdb_getnext"))(nullptr)); }, 0, false},
      {"webdb_freewebdb(NULL)", [&] { reinterpret_cast<int (*)(void *)>(fn("webdb_freewebdb"))(nullptr); return 0L; }, 0, false},
      {"webdb_addcert(NULL, 2, ...)", [&] { return long(reinterpret_cast<int (*)(const uint8_t *, uint32_t, const char *, char **)>(fn("webdb_addcert"))(nullptr, 2, "l", &text)); }, 0, true},
      {"webdb_addcert(c, 2, l, NULL)", [&] { return long(reinterpret_cast<int (*)(const uint8_t *, uint32_t, const char *, char **)>(fn("webdb_addcert"))(der, 2, "l", nullptr)); }, 0, true},
      {"webdb_additem(NULL)", [&] { return long(reinterpret_cast<unsigned (*)(const void *)>(fn("webdb_additem"))(nullptr)); }, 0, true},
      {"webdb_delentrybylabel(NULL)", [&] { return long(reinterpret_cast<unsigned (*)(const char *)>(fn("webdb_delentrybylabel"))(nullptr)); }, 0, true},
      {"webdb_designateroot(NULL, 2)", [&] { return long(reinterpret_cast<unsigned (*)(const uint8_t *, uint32_t)>(fn("webdb_designateroot"))(nullptr, 2)); }, 0, true},
      {"webdb_removeroot(NULL, 2)", [&] { return long(reinterpret_cast<unsigned (*)(const uint8_t *, uint32_t)>(fn("webdb_removeroot"))(nullptr, 2)); }, 0, true},
      {"webdb_setdefault(NULL)", [&] { return long(reinterpret_cast<unsigned (*)(const char *)>(fn("webdb_setdefault"))(nullptr)); }, 0, true},
      {"webdb_pksize(NULL)", [&] { return long(reinterpret_cast<int (*)(const void *)>(fn("webdb_pksize"))(nullptr)); }, 0, false},
      {"webdb_listcerts(NULL)", [&] { return long(reinterpret_cast<intptr_t (*)(const void *)>(fn("webdb_listcerts"))(nullptr)); }, 0, false},
      {"X509_LabelTo1485(l, NULL)", [&] { return long(reinterpret_cast<int (*)(const char *, char **)>(fn("X509_LabelTo1485"))("l", nullptr)); }, 0, true},
      {"webdb_stash(NULL, pw)", [&] { return long(reinterpret_cast<unsigned (*)(const char *, const char *)>(fn("webdb_stash"))(nullptr, "pw")); }, 0, true},
      {"webdb_recoverstash(NULL)", [&] { return long(reinterpret_cast<intptr_t (*)(const char *)>(fn("webdb_recoverstash"))(nullptr)); }, 0, false},
      {"webdb_deletestash(NULL)", [&] { return long(reinterpret_cast<unsigned (*)(const char *)>(fn("webdb_deletestash"))(nullptr)); }, 0, false},
      {"dearmor_to_bin(NULL, 4, ...)", [&] { return long(reinterpret_cast<int (*)(const char *, uint32_t, uint8_t **, uint32_t *)>(fn("dearmor_to_bin"))(nullptr, 4, &out, &outLen)); }, 0, true},
      {"dearmor_to_bin(t, 4, NULL, ...)", [&] { return long(reinterpret_cast<int (*)(const char *, uint32_t, uint8_t **, uint32_t *)>(fn("dearmor_to_bin"))("AAAA", 4, nullptr, &outLen)); }, 0, true},
      {"X509_1485ToDER(NULL, len, t)", [&] { return long(reinterpret_cast<int (*)(uint8_t **, uint32_t *, const char *)>(fn("X509_1485ToDER"))(nullptr, &outLen, "CN=a")); }, 0, true},
      {"X509_DERTo1485(NULL, 2, t)", [&] { return long(reinterpret_cast<int (*)(const uint8_t *, uint32_t, char **)>(fn("X509_DERTo1485"))(nullptr, 2, &text)); }, 0, true},
      {"X509_DERTo1485(d, 2, NULL)", [&] { return long(reinterpret_cast<int (*)(const uint8_t *, uint32_t, char **)>(fn("X509_DERTo1485"))(der, 2, nullptr)); }, 0, true},
      {"X509_ParseCert(NULL, 2, f)", [&] { return long(reinterpret_cast<int (*)(const uint8_t *, uint32_t, X509_CertFields *)>(fn("X509_ParseCert"))(nullptr, 2, &fields)); }, X509_MALFORMED, false},
      {"X509_ParseCert(d, 2, NULL)", [&] { return long(reinterpret_cast<int (*)(const uint8_t *, uint32_t, X509_CertFields *)>(fn("X509_ParseCert"))(der, 2, nullptr)); }, X509_MALFORMED, false},
      {"X509_FindSubjectDER(NULL, ...)", [&] { return long(reinterpret_cast<int (*)(uint8_t **, int32_t *, const uint8_t *, uint32_t)>(fn("X509_FindSubjectDER"))(nullptr, &outLen32, der, 2)); }, 0, true},
      {"X509_FindValidity(NULL, ...)", [&] { return long(reinterpret_cast<int (*)(CertSummary *, const uint8_t *, uint32_t)>(fn("X509_FindValidity"))(nullptr, der, 2)); }, 0, true},
      {"X509_FindValidity(s, NULL, 2)", [&] { return long(reinterpret_cast<int (*)(CertSummary *, const uint8_t *, uint32_t)>(fn("X509_FindValidity"))(summary, nullptr, 2)); }, 0, true},
      {"X509_FindAllSubject(NULL, ...)", [&] { return long(reinterpret_cast<int (*)(CertSummary *, const uint8_t *, uint32_t)>(fn("X509_FindAllSubject"))(nullptr, der, 2)); }, 0, true},
      {"X509_GetCertInfo(c, NULL)", [&] { return long(reinterpret_cast<int (*)(Conn *, CertInfo *)>(fn("X509_GetCertInfo"))(nullptr, nullptr)); }, 0, true},
      {"X509_GetCertInfo(NULL, i)", [&] { return long(reinterpret_cast<int (*)(Conn *, CertInfo *)>(fn("X509_GetCertInfo"))(nullptr, &info)); }, 0, false},
      {"FreeCertMemory(NULL)", [&] { reinterpret_cast<void (*)(CertSummary *)>(fn("FreeCertMemory"))(nullptr); return 0L; }, 0, false},
      {"Armored_PKCS7_Certs(NULL, 2)", [&] { return long(reinterpret_cast<intptr_t (*)(const uint8_t *, uint32_t)>(fn("Armored_PKCS7_Certs"))(nullptr, 2)); }, 0, false},
      {"PKCS8_EncodePrivateKey(NULL, ...)", [&] { return long(reinterpret_cast<int (*)(uint8_t **, uint32_t *, const char *, void *)>(fn("PKCS8_EncodePrivateKey"))(nullptr, &outLen, "pw", nullptr)); }, 0, true},
      {"PKCS8_DecodePrivateKey(NULL, 2, pw)", [&] { return long(reinterpret_cast<intptr_t (*)(const uint8_t *, uint32_t, const char *)>(fn("PKCS8_DecodePrivateKey"))(nullptr, 2, "pw")); }, 0, false},
      {"S_Zfree(NULL, 8)", [&] { reinterpret_cast<void (*)(void *, size_t)>(fn("S_Zfree"))(nullptr, 8); return 0L; }, 0, false},
      {"S_ReadCertificate(o, l, NULL)", [&] { return long(reinterpret_cast<int (*)(uint8_t **, uint32_t *, FILE *)>(fn("S_ReadCertificate"))(&out, &outLen, nullptr)); }, X509_MALFORMED, false},
      {"S_ReadCertificate(NULL, l, f)", [&] { return long(reinterpret_cast<int (*)(uint8_t **, uint32_t *, FILE *)>(fn("S_ReadCertificate"))(nullptr, &outLen, empty)); }, X509_MALFORMED, false},
      {"certdearmor(NULL, l, t, 4)", [&] { return long(reinterpret_cast<int (*)(uint8_t **, uint32_t *, const char *, uint32_t)>(fn("certdearmor"))(nullptr, &outLen, "AAAA", 4)); }, -1, false},
      {"certdearmor(o, l, NULL, 4)", [&] { return long(reinterpret_cast<int (*)(uint8_t **, uint32_t *, const char *, uint32_t)>(fn("certdearmor"))(&out, &outLen, nullptr, 4)); }, -1, false},
      {"WriteOutput(NULL, ...)", [&] { return long(reinterpret_cast<int (*)(FILE *, const uint8_t *, uint32_t, const char *, int, void *)>(fn("WriteOutput"))(nullptr, der, 2, "t", 0, nullptr)); }, -1, false},
      {"webdb_setpasswd(NULL, NULL, 0)", [&] { return long(reinterpret_cast<unsigned (*)(const char *, const char *, uint32_t)>(fn("webdb_setpasswd"))(nullptr, nullptr, 0)); }, 0, true},
      {"webdb_addprivatekey(NULL, 2, NULL, ...)", [&] { return long(reinterpret_cast<unsigned (*)(const uint8_t *, uint32_t, const uint8_t *, uint32_t, const char *, const char *)>(fn("webdb_addprivatekey"))(nullptr, 2, nullptr, 2, nullptr, nullptr)); }, 0, true},
      {"webdb_addsecretkey(NULL, 2, NULL, ...)", [&] { return long(reinterpret_cast<unsigned (*)(const uint8_t *, uint32_t, const uint8_t *, uint32_t, const char *)>(fn("webdb_addsecretkey"))(nullptr, 2, nullptr, 2, nullptr)); }, 0, true},
      {"webdb_findarmorstring(NULL, ...)", [&] { return long(reinterpret_cast<int (*)(char **, uint32_t *, char **, uint32_t *)>(fn("webdb_findarmorstring"))(nullptr, &outLen, &text, &outLen)); }, 0, true},
      {"webdb_findarmorstring(c, l, NULL, NULL)", [&] { char *at = buf; return long(reinterpret_cast<int (*)(char **, uint32_t *, char **, uint32_t *)>(fn("webdb_findarmorstring"))(&at, &outLen, nullptr, nullptr)); }, 0, true},
      {"PK_chgpw_and_armor(NULL, ...)", [&] { return long(reinterpret_cast<int (*)(void *, char **, const char *, const char *)>(fn("PK_chgpw_and_armor"))(nullptr, &text, "pw", "tp")); }, 0, true},
      {"PK_chgpw_and_dearmor(NULL, ...)", [&] { return long(reinterpret_cast<int (*)(void **, const char *, const char *, const char *)>(fn("PK_chgpw_and_dearmor"))(nullptr, "x", "tp", "pw")); }, 0, true},
      {"PK_chgpw_and_dearmor(e, NULL, ...)", [&] { void *e = nullptr; return long(reinterpret_cast<int (*)(void **, const char *, const char *, const char *)>(fn("PK_chgpw_and_dearmor"))(&e, nullptr, "tp", "pw")); }, 0, true},
      {"FindAllAttrInName(NULL, ...)", [&] { return long(reinterpret_cast<int (*)(void *, const uint8_t *, uint32_t, const uint8_t *, uint32_t)>(fn("FindAllAttrInName"))(nullptr, name, sizeof name, name + 8, 3)); }, X509_NAME_MALFORMED, false},
      {"X509_ParseCertBody(NULL, 2, f)", [&] { return long(reinterpret_cast<int (*)(const uint8_t *, uint32_t, X509_CertFields *)>(fn("X509_ParseCertBody"))(nullptr, 2, &fields)); }, X509_MALFORMED, false},
      {"Compose_RFC_Cert_Req(..., NULL outs)", [&] { return long(reinterpret_cast<int (*)(const char *, const char *, const char *, const char *, const char *, const char *, const char *, uint8_t **, uint32_t *, void *, uint8_t **, uint32_t *, char **, uint32_t *)>(fn("Compose_RFC_Cert_Req"))("US", nullptr, nullptr, "O", nullptr, "cn", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)); }, 0, true},
      {"parseNonce(NULL, v)", [&] { return long(reinterpret_cast<int (*)(void *, const char *)>(fn("parseNonce"))(nullptr, "v")); }, 0, true},
      {"parseNonceEcho(NULL, v)", [&] { return long(reinterpret_cast<int (*)(void *, const char *)>(fn("parseNonceEcho"))(nullptr, "v")); }, 0, true},
      {"parseKeyAssign(NULL, v)", [&] { return long(reinterpret_cast<int (*)(void *, const char *)>(fn("parseKeyAssign"))(nullptr, "v")); }, 0, true},
      {"parseMACInfo(NULL, v)", [&] { return long(reinterpret_cast<int (*)(void *, const char *)>(fn("parseMACInfo"))(nullptr, "v")); }, 0, true},
      {"parsePreKeyInfo(NULL, v)", [&] { return long(reinterpret_cast<int (*)(void *, const char *)>(fn("parsePreKeyInfo"))(nullptr, "v")); }, 0, true},
      {"parseCertificateInfo(NULL)", [&] { return long(reinterpret_cast<int (*)(const char *)>(fn("parseCertificateInfo"))(nullptr)); }, 0, true},
      {"parseCipherList(NULL, ...)", [&] { const char *at = "x"; return long(reinterpret_cast<int (*)(void **, const char **, char *)>(fn("parseCipherList"))(nullptr, &at, buf)); }, 0, true},
      {"include_cert(l, NULL)", [&] { return long(reinterpret_cast<int (*)(const char *, char **)>(fn("include_cert"))("l", nullptr)); }, 0, true},
      {"include_dn(l, NULL)", [&] { return long(reinterpret_cast<int (*)(const char *, char **)>(fn("include_dn"))("l", nullptr)); }, 0, true},
      {"cgi_getHTTPS(NULL, c)", [&] { const char *c = nullptr; return long(reinterpret_cast<int (*)(void *, const char **)>(fn("cgi_getHTTPS"))(nullptr, &c)); }, 0, true},
      {"cgi_getHTTPSKeySize(NULL, c)", [&] { const char *c = nullptr; return long(reinterpret_cast<int (*)(void *, const char **)>(fn("cgi_getHTTPSKeySize"))(nullptr, &c)); }, 0, true},
      {"cgi_getAuthUser(NULL, c)", [&] { return long(reinterpret_cast<int (*)(void *, char **)>(fn("cgi_getAuthUser"))(nullptr, &text)); }, 0, true},
      {"cgi_getHeaderData(NULL, c)", [&] { return long(reinterpret_cast<int (*)(void *, char **)>(fn("cgi_getHeaderData"))(nullptr, &text)); }, 0, true},
      {"cgi_getNonceEcho(NULL, c)", [&] { return long(reinterpret_cast<int (*)(void *, char **)>(fn("cgi_getNonceEcho"))(nullptr, &text)); }, 0, true},
      {"cgi_getVersion(NULL, c)", [&] { return long(reinterpret_cast<int (*)(void *, char **)>(fn("cgi_getVersion"))(nullptr, &text)); }, 0, true},
      {"cgi_getProcess(NULL, c)", [&] { return long(reinterpret_cast<int (*)(void *, char **)>(fn("cgi_getProcess"))(nullptr, &text)); }, 0, true},
      {"defblock_parse(NULL, n, v)", [&] { return long(reinterpret_cast<int (*)(void *, const char *, const char *)>(fn("defblock_parse"))(nullptr, "n", "v")); }, 0, true},
      {"cryptopt_parse_all(NULL, b)", [&] { return long(reinterpret_cast<int (*)(char **, void *)>(fn("cryptopt_parse_all"))(nullptr, buf)); }, 0, false},  // nothing to parse
      {"cryptopt_header_text(NULL, c)", [&] { return long(reinterpret_cast<int (*)(const void *, char **)>(fn("cryptopt_header_text"))(nullptr, &text)); }, 0, true},
      {"optresult_negotiate(NULL, NULL, NULL)", [&] { return long(reinterpret_cast<int (*)(const void *, const void *, void **)>(fn("optresult_negotiate"))(nullptr, nullptr, nullptr)); }, 0, true},
      {"optresult_check(NULL)", [&] { return long(reinterpret_cast<int (*)(void *)>(fn("optresult_check"))(nullptr)); }, 0, true},
      {"shttp_resolve_protection(NULL)", [&] { return long(reinterpret_cast<int (*)(void *)>(fn("shttp_resolve_protection"))(nullptr)); }, 0, true},
      {"HTAddCryptoOpToReq(NULL, o)", [&] { return long(reinterpret_cast<int (*)(void *, const char *)>(fn("HTAddCryptoOpToReq"))(nullptr, "o")); }, 0, true},
      {"optresult_defaults(NULL)", [&] { reinterpret_cast<void (*)(void *)>(fn("optresult_defaults"))(nullptr); return 0L; }, 0, false},
      {"IsThisASHTTPStatusLine(NULL, ...)", [&] { return long(reinterpret_cast<intptr_t (*)(char *, void *, void *)>(fn("IsThisASHTTPStatusLine"))(nullptr, nullptr, nullptr)); }, 0, false},
      {"shttpReceive(NULL, NULL)", [&] { return long(reinterpret_cast<int (*)(void *, void *)>(fn("shttpReceive"))(nullptr, nullptr)); }, 0, true},
      {"shttpCheckNegotiationBeforeSending(NULL)", [&] { return long(reinterpret_cast<int (*)(void *)>(fn("shttpCheckNegotiationBeforeSending"))(nullptr)); }, 0, true},
      {"shttpSend(NULL)", [&] { return long(reinterpret_cast<int (*)(void *)>(fn("shttpSend"))(nullptr)); }, 0, true},
      {"buildEncapsulatedSHTTPHeaders(NULL, NULL)", [&] { return long(reinterpret_cast<int (*)(char **, void *)>(fn("buildEncapsulatedSHTTPHeaders"))(nullptr, nullptr)); }, 0, false},  // nothing built
      {"shttpProxyBody(NULL, NULL, NULL)", [&] { return long(reinterpret_cast<int (*)(void *, void *, void *)>(fn("shttpProxyBody"))(nullptr, nullptr, nullptr)); }, 0, true},
      {"addcertificatetodatabase(NULL, NULL, 4)", [&] { return long(reinterpret_cast<int (*)(const char *, const char *, int)>(fn("addcertificatetodatabase"))(nullptr, nullptr, 4)); }, 0, true},
      {"addPEMcertificatetodatabase(NULL, 4)", [&] { return long(reinterpret_cast<int (*)(const char *, int)>(fn("addPEMcertificatetodatabase"))(nullptr, 4)); }, 0, true},
      {"addPKCS7certificatetodatabase(NULL, 4)", [&] { return long(reinterpret_cast<int (*)(const char *, int)>(fn("addPKCS7certificatetodatabase"))(nullptr, 4)); }, 0, true},
      {"ReallySimpleReceivePKCSMsg(NULL, NULL)", [&] { return long(reinterpret_cast<int (*)(const char *, const char *)>(fn("ReallySimpleReceivePKCSMsg"))(nullptr, nullptr)); }, 0, true},
      {"ecryptopt_enum(NULL)", [&] { return long(reinterpret_cast<int (*)(const char *)>(fn("ecryptopt_enum"))(nullptr)); }, 0, false},
      {"emodeaction_enum(NULL)", [&] { return long(reinterpret_cast<int (*)(const char *)>(fn("emodeaction_enum"))(nullptr)); }, 0, false},
      {"eitem_lookup(1, NULL)", [&] { return long(reinterpret_cast<int (*)(int, const char *)>(fn("eitem_lookup"))(1, nullptr)); }, 0, false},
      {"defblock_parse(b, NULL, NULL)", [&] { static int32_t block[68 * 3]; return long(reinterpret_cast<int (*)(void *, const char *, const char *)>(fn("defblock_parse"))(block, nullptr, nullptr)); }, 0, true},
      {"HTShttpInfo_delete(NULL)", [&] { reinterpret_cast<void (*)(void *)>(fn("HTShttpInfo_delete"))(nullptr); return 0L; }, 0, false},
      {"webdb_free_password(NULL)", [&] { reinterpret_cast<void (*)(void *)>(fn("webdb_free_password"))(nullptr); return 0L; }, 0, false},
      {"IsThisASHTTPStatusLine(l, NULL, NULL)", [&] { char line[] = "Secure-HTTP/1.4 200 OK"; return long(reinterpret_cast<intptr_t (*)(char *, void *, void *)>(fn("IsThisASHTTPStatusLine"))(line, nullptr, nullptr)); }, 0, false},
      {"set_security_callbacks(NULL)", [&] { return long(reinterpret_cast<int (*)(void *)>(fn("set_security_callbacks"))(nullptr)); }, 0, false},  // the table stays
      {"DosCreateEventSem(n, NULL, 0, 0)", [&] { return long(reinterpret_cast<uint32_t (*)(const char *, void **, uint32_t, int)>(fn("DosCreateEventSem"))(nullptr, nullptr, 0, 0)); }, 0, true},
      {"DosCreateMutexSem(n, NULL, 0, 0)", [&] { return long(reinterpret_cast<uint32_t (*)(const char *, void **, uint32_t, int)>(fn("DosCreateMutexSem"))(nullptr, nullptr, 0, 0)); }, 0, true},
      {"DosCreatePipe(NULL, NULL, 0)", [&] { return long(reinterpret_cast<uint32_t (*)(intptr_t *, intptr_t *, uint32_t)>(fn("DosCreatePipe"))(nullptr, nullptr, 0)); }, 0, true},
      {"DosCloseEventSem(NULL)", [&] { return long(reinterpret_cast<uint32_t (*)(void *)>(fn("DosCloseEventSem"))(nullptr)); }, 0, false},  // nothing to close
      {"DosCloseMutexSem(NULL)", [&] { return long(reinterpret_cast<uint32_t (*)(void *)>(fn("DosCloseMutexSem"))(nullptr)); }, 0, false},  // nothing to close
      {"DosPostEventSem(NULL)", [&] { return long(reinterpret_cast<uint32_t (*)(void *)>(fn("DosPostEventSem"))(nullptr)); }, 0, true},
      {"DosQueryEventSem(NULL, NULL)", [&] { return long(reinterpret_cast<uint32_t (*)(void *, uint32_t *)>(fn("DosQueryEventSem"))(nullptr, nullptr)); }, 0, true},
      {"DosResetEventSem(NULL, NULL)", [&] { return long(reinterpret_cast<uint32_t (*)(void *, uint32_t *)>(fn("DosResetEventSem"))(nullptr, nullptr)); }, 0, true},
      {"DosReleaseMutexSem(NULL)", [&] { return long(reinterpret_cast<uint32_t (*)(void *)>(fn("DosReleaseMutexSem"))(nullptr)); }, 0, true},
      {"DosRequestMutexSem(NULL, 0)", [&] { return long(reinterpret_cast<uint32_t (*)(void *, uint32_t)>(fn("DosRequestMutexSem"))(nullptr, 0)); }, 0, true},
      {"DosWaitEventSem(NULL, 0)", [&] { return long(reinterpret_cast<uint32_t (*)(void *, uint32_t)>(fn("DosWaitEventSem"))(nullptr, 0)); }, 0, true},
      {"DosCopy(NULL, NULL, 0)", [&] { return long(reinterpret_cast<uint32_t (*)(const char *, const char *, uint32_t)>(fn("DosCopy"))(nullptr, nullptr, 0)); }, 0, true},
      {"DosDelete(NULL)", [&] { return long(reinterpret_cast<uint32_t (*)(const char *)>(fn("DosDelete"))(nullptr)); }, 0, true},
      {"DosFindFirst(NULL, NULL, ...)", [&] { return long(reinterpret_cast<uint32_t (*)(const char *, void **, uint32_t, void *, uint32_t, uint32_t *)>(fn("DosFindFirst"))(nullptr, nullptr, 0, nullptr, 0, nullptr)); }, 0, true},
      {"DosFindNext(NULL, NULL, 0, NULL)", [&] { return long(reinterpret_cast<uint32_t (*)(void *, void *, uint32_t, uint32_t *)>(fn("DosFindNext"))(nullptr, nullptr, 0, nullptr)); }, 0, true},
      {"DosFindClose(NULL)", [&] { return long(reinterpret_cast<uint32_t (*)(void *)>(fn("DosFindClose"))(nullptr)); }, 0, true},
      {"DosSearchPath(0, NULL, NULL, NULL, 0)", [&] { return long(reinterpret_cast<uint32_t (*)(uint32_t, const char *, const char *, char *, uint32_t)>(fn("DosSearchPath"))(0, nullptr, nullptr, nullptr, 0)); }, 0, true},
      {"DosStartSession(NULL, NULL, NULL)", [&] { return long(reinterpret_cast<uint32_t (*)(const void *, uint32_t *, uint32_t *)>(fn("DosStartSession"))(nullptr, nullptr, nullptr)); }, 0, true},
      {"DosKillThread(NULL)", [&] { return long(reinterpret_cast<uint32_t (*)(void *)>(fn("DosKillThread"))(nullptr)); }, 0, true},
      {"DosSetPriority(0, 0, 0, NULL)", [&] { reinterpret_cast<uint32_t (*)(uint32_t, uint32_t, long, void *)>(fn("DosSetPriority"))(0, 0, 0, nullptr); return 0L; }, 0, false},
      {"DosGetInfoBlocks(NULL, NULL)", [&] { reinterpret_cast<uint32_t (*)(void *, void *)>(fn("DosGetInfoBlocks"))(nullptr, nullptr); return 0L; }, 0, false},
  };
  // EXPECT and not ASSERT, so one bad row does not keep the rows after it from running. Whatever a
  // call changes in memory stays in its child, so the rows do not depend on their order.
  for (const Row &row : rows)
    EXPECT_TRUE(vldtest::holdsInChild([&] {
      long got = row.call();
      // For webdb_read(NULL, pw) any code but 0 passes. For certdearmor(NULL, ...) only -1 does,
      // so another non-zero code fails there.
      bool ok = row.anyFailure ? got != 0 : got == row.expect;
      // Printed by the child itself, because the parent learns only whether the row held and could
      // not name the value that came back.
      if (!ok) std::fprintf(stderr, "%s gave %ld\n", row.what, got);
      return ok;
    })) << row.what;
  // Closed and freed only after the loop, since the rows hold both by reference and use them when
  // they run.
  std::fclose(empty);
  std::free(summary);
}

// Works with plain machine words and numeric indexes instead of the library's header, as a
// separately built host would. A slot that moved in the header would go unnoticed by code compiled
// against it, but not here.
TEST(WebseclibExports, HostLoadsTheLibraryAndInstallsItsTable) {
  void *lib = dlopen(WEBSECLIB_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using InitFn = uintptr_t *(*)();
  using SetFn = int (*)(uintptr_t *);
  using StateFn = int (*)();
  auto init = reinterpret_cast<InitFn>(dlsym(lib, "init_callbacks"));
  auto set = reinterpret_cast<SetFn>(dlsym(lib, "set_security_callbacks"));
  auto state = reinterpret_cast<StateFn>(dlsym(lib, "sec_dll_state"));
  // All three addresses are checked before the first call, since a call through a missing one
  // would end the whole test program.
  ASSERT_TRUE(init && set && state);
  // The table is allocated for the caller, who may change it, passes it to the install and
  // releases it with free.
  uintptr_t *table = init();
  ASSERT_NE(table, nullptr);
  // Word 0 is the size in bytes, not in words: 74 words make 592 bytes where a word has 8 bytes.
  EXPECT_EQ(table[0], 74 * sizeof(uintptr_t));
  EXPECT_EQ(set(table), 0);
  // Word 9 carries the interface version, which reads 2 in the host's own table after the install.
  EXPECT_EQ(table[9], 2u);
  EXPECT_EQ(state(), 2);
  std::free(table);
  // Internal names stay inside.
  EXPECT_EQ(dlsym(lib, "sec_callbacks"), nullptr);
  // The library stays loaded: its locks live as long as the process.
}

// A host that knows only the exported names drives one SSL 3.0 connection
// through the secure-socket calls: the library serves with the key ring's
// own key, a client of this process talks to it.
TEST(WebseclibExports, SecureSocketCallsServeAConnection) {
  // Declared before the platform mapping and the rings, so it is destroyed after them, and the
  // directory is there for as long as they may use it.
  vldtest::TempDir root;
  // Maps drive C: to the temporary directory, so the DOS-style path of the key ring below leads to
  // a file inside it. The mapping must stand before the ring is written and while the library
  // opens it.
  vldtest::ScopedPlatform platform("C=" + root.path());
  ploxtest::Rings rings;
  // The ring's name and password must be the same as those in the InitRecord below, through which
  // the library is told what to open.
  ASSERT_TRUE(rings.writeOwnRing("C:\\web.kyr", "web pw"));
  void *lib = dlopen(WEBSECLIB_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto active = reinterpret_cast<int (*)()>(dlsym(lib, "web_security_active"));
  auto init = reinterpret_cast<int (*)(InitRecord *)>(dlsym(lib, "plox_initialize"));
  auto socInit = reinterpret_cast<void *(*)(SocketRecord *)>(dlsym(lib, "plox_secure_soc_init"));
  auto socRead = reinterpret_cast<int (*)(void *, char *, int)>(dlsym(lib, "plox_secure_soc_read"));
  auto socWrite = reinterpret_cast<int (*)(void *, const char *, int)>(dlsym(lib, "plox_secure_soc_write"));
  auto socClose = reinterpret_cast<void (*)(void *)>(dlsym(lib, "plox_secure_soc_close"));
  ASSERT_TRUE(active && init && socInit && socRead && socWrite && socClose);
  // Holds only while nothing in this process has initialized the library: a second dlopen of the
  // same file gives the instance already loaded, with its state. The plox_initialize row above ran
  // in a child process and so leaves this instance untouched.
  EXPECT_EQ(active(), -1);
  // The same record is handed on to the served connection below, so it has to stay alive until the
  // end of the test.
  InitRecord ir{"SSLV3", "C:\\web.kyr", "web pw", 0, 0};
  ASSERT_EQ(init(&ir), 0);

  // Takes the address found by dlsym, so the serving side runs in the loaded library, while the
  // client side is driven by the SSL3 functions this program calls directly. The ring's
  // certificate is passed along for the client.
  ssltest::Ssl3Served served(rings.cert(), &ir, socInit);
  SSLConnection *client = served.client;
  void *handle = served.handle;
  SocketRecord &r = served.record;
  // Stops here when the set-up gave no handle, and shows the record's result code, which is where
  // the reason is reported.
  ASSERT_NE(handle, nullptr) << r.result;
  EXPECT_EQ(served.clientRc, 0);
  EXPECT_EQ(r.result, 0);
  // The record also reports back which protocol the connection ended up with.
  EXPECT_STREQ(r.protocol, "SSLV3");
  const char ping[] = "ping\n";
  // Five bytes: the array has six, but its closing zero is not sent.
  ASSERT_EQ(SSL3_Write(client, reinterpret_cast<const uint8_t *>(ping), 5), 5);
  // Zeroed and larger than the message, so the five bytes that arrive are followed by a zero and
  // can be compared as a string.
  char got[16] = {};
  // Offers room for 16 bytes and expects 5: a read returns what has arrived and does not wait to
  // fill the buffer.
  EXPECT_EQ(socRead(handle, got, int(sizeof got)), 5);
  EXPECT_STREQ(got, ping);
  EXPECT_EQ(socWrite(handle, "pong\n", 5), 5);
  uint8_t back[16] = {};
  EXPECT_EQ(SSL3_Read(client, back, sizeof back), 5);
  // The string is built from exactly five bytes, so the comparison does not rest on what follows
  // them in the buffer.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), 5), "pong\n");
  // The handle is dead after this call, so closing comes last, when both directions have been
  // tried.
  socClose(handle);
}

}  // namespace

// A host program that knows the library only by its exported names: it
// installs its table, receives S-HTTP headers into a request's record,
// negotiates, and fills its CGI variables.
namespace {

// The host's own list, which the library receives only as a void pointer. The first node is a head
// with a null object, so an empty list is still a valid pointer and the entries start at
// head->next.
struct Node {
  void *object;
  Node *next;
};
// Remembers every list head for the life of the process. The tests release the objects in the
// lists but not the nodes, which stay reachable from here. The vector itself is never deleted, so
// no destructor takes it away at exit.
std::vector<void *> *hostLists = new std::vector<void *>;

extern "C" {
// Ignores its argument and returns a head with no entries. A list must come from here before
// xListAdd can use it.
void *xListNew(void *) {
  auto *head = new Node{nullptr, nullptr};
  hostLists->push_back(head);
  return head;
}
// Appends at the end, so entries keep their order of arrival: after A and then B the list reads
// head, A, B. The list must not be null, and the third argument is ignored.
void xListAdd(void *list, void *object, void *) {
  auto *n = static_cast<Node *>(list);
  while (n->next) n = n->next;
  // Keeps the pointer as given and copies nothing, so the object must stay valid for as long as
  // the list is read.
  n->next = new Node{object, nullptr};
}
// Replaces the text in a cell with a copy of its own. The cell must hold null or malloc memory,
// because the old text is freed. That happens before the copy is made, so the new text must not
// point into the old one.
void xTextSet(char **cell, const char *text) {
  std::free(*cell);
  *cell = strdup(text);
}
int xCompare(const char *a, const char *b) { return strcasecmp(a, b); }
// The count is turned into an unsigned size, so it must not be negative: -1 would become the
// largest size and the limit would be gone.
int xCompareN(const char *a, const char *b, int n) { return strncasecmp(a, b, size_t(n)); }
}

// Finds an export and gives it the type the caller names; nothing checks that type against the
// library. A missing name is recorded as a failure but does not stop the test, so callers bind all
// their names first, let every missing one be reported, and then stop on HasFailure before calling
// any.
template <typename Fn>
Fn bind(void *lib, const char *name) {
  auto fn = reinterpret_cast<Fn>(dlsym(lib, name));
  EXPECT_NE(fn, nullptr) << name;
  return fn;
}

// A new table of the library's with the host's list, text and comparison
// words; the caller adds its own words, installs it and frees it.
uintptr_t *hostTable(uintptr_t *(*init)()) {
  uintptr_t *table = init();
  table[37] = reinterpret_cast<uintptr_t>(&xListAdd);
  table[39] = reinterpret_cast<uintptr_t>(&xListNew);
  table[42] = reinterpret_cast<uintptr_t>(&xTextSet);
  table[44] = reinterpret_cast<uintptr_t>(&xCompare);
  table[45] = reinterpret_cast<uintptr_t>(&xCompareN);
  return table;
}

// Follows one request: header values are parsed into the record, the options are negotiated and
// resolved into a protection, and the CGI calls then read the result back from the same record.
// Each stage needs the words left by the stage before it.
TEST(WebseclibExports, HostProgramRunsHeadersNegotiationAndCgiThroughTheExports) {
  void *lib = dlopen(WEBSECLIB_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = bind<uintptr_t *(*)()>(lib, "init_callbacks");
  auto set = bind<int (*)(uintptr_t *)>(lib, "set_security_callbacks");
  auto newInfo = bind<intptr_t *(*)()>(lib, "HTShttpInfo_new");
  auto deleteInfo = bind<void (*)(intptr_t *)>(lib, "HTShttpInfo_delete");
  auto nonce = bind<int (*)(intptr_t *, const char *)>(lib, "parseNonceEcho");
  auto keyAssign = bind<int (*)(intptr_t *, const char *)>(lib, "parseKeyAssign");
  auto negotiate = bind<int (*)(void *, const char *)>(lib, "HTAddCryptoOpToReq");
  auto resolve = bind<int (*)(intptr_t *)>(lib, "shttp_resolve_protection");
  auto nonceEcho = bind<int (*)(intptr_t *, char **)>(lib, "cgi_getNonceEcho");
  auto headerData = bind<int (*)(intptr_t *, char **)>(lib, "cgi_getHeaderData");
  auto https = bind<int (*)(intptr_t *, const char **)>(lib, "cgi_getHTTPS");
  // Stops here if any of the names above was not found, before one of them is called as a null
  // pointer.
  ASSERT_FALSE(::testing::Test::HasFailure());

  uintptr_t *table = hostTable(init);
  ASSERT_EQ(set(table), 0);
  // The host may free its table straight after the install, because the library works from a copy.
  std::free(table);

  // The record is handled as an array of words. The indexes below are positions in the library's
  // own layout and must follow it if that changes.
  intptr_t *record = newInfo();
  ASSERT_NE(record, nullptr);
  record[0] = 1;   // set up by the host
  record[41] = 1;  // the host can encrypt
  // Only word 22 matters to this test: through it the library gets from a request to its record.
  // The negotiation is called with the request, while the parse, resolve and CGI calls take the
  // record itself.
  void *request[32] = {};
  request[22] = record;
  // The value goes into the list whose head is in word 19, by way of the host's list functions,
  // and comes back below as the nonce echo.
  EXPECT_EQ(nonce(record, "n-1"), 0);
  EXPECT_EQ(keyAssign(record, "INBAND,host-key,THIS,null,secret"), 0);
  // Three option lines in one text, parted by CRLF, with none after the last line.
  ASSERT_EQ(negotiate(request, "SHTTP-Privacy-Domains: recv-required=PKCS-7\r\n"
                               "SHTTP-Symmetric-Content-Algorithms: recv-required=RC2-CBC[40]\r\n"
                               "SHTTP-Privacy-Enhancements: recv-required=encrypt"),
            0);
  // Settles the negotiated options into single values: the words checked next hold the chosen
  // domain, whether to encrypt, and the cipher with its key size.
  EXPECT_EQ(resolve(record), 0);
  EXPECT_EQ(record[39], 2);  // PKCS7
  EXPECT_EQ(record[44], 1);  // encrypted
  EXPECT_EQ(record[45], 40);   // RC2-CBC at 40 bits
  EXPECT_EQ(record[46], 130);

  // A cell has to start out null, because the host's text function frees whatever it finds there
  // before it stores a new text.
  char *cell = nullptr;
  EXPECT_EQ(nonceEcho(record, &cell), 0);
  EXPECT_STREQ(cell, "n-1\r\n");
  std::free(cell);
  // Cleared after the free above; otherwise the next text stored in the cell would free the old
  // pointer a second time.
  cell = nullptr;
  EXPECT_EQ(headerData(record, &cell), 0);
  ASSERT_NE(cell, nullptr);
  // The announced options merged over those assumed for any peer.
  const std::string expectedStart =
      "SHTTP-privacy-domains:recv-optional=PEM;recv-required=PKCS7;orig-optional=PKCS7,PEM\r\n";
  // Only the first line is compared in full. The peer required PKCS-7 on receipt, so PKCS7 is
  // listed as required, while PEM, which the peer did not name, stays optional.
  EXPECT_EQ(std::string(cell).substr(0, expectedStart.size()), expectedStart) << cell;
  // Searched for anywhere in the text, so this check does not fix the order of the lines after the
  // first.
  EXPECT_NE(std::strstr(cell, "recv-required=RC2-CBC[40]"), nullptr) << cell;
  std::free(cell);
  const char *on = nullptr;
  EXPECT_EQ(https(record, &on), 0);
  // The answer is OFF although the record was resolved to encrypted above, so this variable does
  // not follow the S-HTTP protection. The text is const and is not freed here.
  EXPECT_STREQ(on, "OFF");

  // The host's texts in the record are the host's to release.
  auto *echoes = reinterpret_cast<Node *>(record[19]);
  // Starts after the head, which carries no object. This must come before the record is deleted,
  // since the list is found through the record.
  for (Node *n = echoes->next; n; n = n->next) std::free(n->object);
  deleteInfo(record);
}

}  // namespace

// The whole exchange through the exported names: the host receives an
// S-HTTP status line, its headers and a PKCS #7 body, and writes the
// S-HTTP headers of its response, whose certificate block openssl reads.
namespace {

// Its member order is the interface: the library reads the words by position, so members must not
// be moved, and a new one may only go at the end.
struct HostStream {
  // With end it bounds the message body as a half-open range, so the body may contain zero bytes.
  const char *start;  // words 0 to 4 as the library reads them
  const char *end;
  intptr_t word2;
  intptr_t count;
  // Passed in as null and filled by the library, which stores the request that the stream belongs
  // to.
  void *request;
};
// The header lines that xNextHeader hands out. The test sets them before it passes in the status
// line.
std::vector<std::string> *exchangeHeaders = new std::vector<std::string>;
// Index of the next line to hand out. It is not reset when the lines are replaced, so a second
// exchange in the same process would have to set it to 0 first.
size_t exchangeNext = 0;
std::vector<std::string> *exchangeReports = new std::vector<std::string>;
// Has to be set before the library first asks for the ring's path, and not changed while a pointer
// from xRingPath is in use.
std::string *ringPath = new std::string;

extern "C" {
// The counterpart of the strdup in the other callbacks: host and library must release each other's
// texts with the same allocator.
void xFree(char *text) { std::free(text); }
// Hands out the lines in order, then one empty string for the blank line that ends the headers,
// then null. With two lines, calls one and two give them, the third gives the empty string, and
// the fourth finds 3 greater than 2 and gives null. Each result is a fresh copy for the receiver
// to free.
char *xNextHeader(void *, void *) {
  if (exchangeNext > exchangeHeaders->size()) return nullptr;
  size_t at = exchangeNext++;
  return strdup(at < exchangeHeaders->size() ? (*exchangeHeaders)[at].c_str() : "");
}
// Returns the same static array on every call, so the receiver must not free it. It is an array
// and not a literal because the return type allows writing to it.
char *xStatusLine(void *, void *) {
  static char line[] = "HTTP/1.0 200 OK";
  return line;
}
void xTextAppend(char **cell, const char *text) {
  // The joined text is complete before the old one is freed, so the added text may point into the
  // cell itself. A null cell counts as empty text.
  std::string joined = std::string(*cell ? *cell : "") + text;
  std::free(*cell);
  *cell = strdup(joined.c_str());
}
const char *xRingPath() { return ringPath->c_str(); }
// Turns a message number into a text that a test can recognize: 208 becomes "#208". The buffer is
// shared by all calls, so a result holds only until the next one.
const char *xMessage(int number) {
  static std::string text;
  text = "#" + std::to_string(number);
  return text.c_str();
}
// Stores the level directly in front of the text, so message 208 at level 1 is kept as "1#208",
// the form the test searches for. The third argument is ignored.
int xReport(const char *text, int level, int) {
  exchangeReports->push_back(std::to_string(level) + text);
  return 0;
}
}

// Adds nothing to the base fixture, which supplies writeRing, hostFile and the pki_ helper; it
// only gives these tests their own name.
class HostExchange : public catest::CaRing {};

TEST_F(HostExchange, StatusLineHeadersAndBodyInResponseHeadersOut) {
  // The ring has to be on disk before the library is loaded and used, because its start-up opens
  // the ring.
  writeRing(true);
  *ringPath = catest::kRing;
  // The unnamed stream is closed at the end of this statement, so the file is complete when
  // openssl reads it.
  std::ofstream(hostFile("msg.txt")) << "a message for the recipient\n";
  ASSERT_TRUE(pki_.makeSelfSigned("r512", "/CN=Recipient", "-sha1", 30, 512));
  // OpenSSL keeps RC2 in its legacy provider. Naming any provider on the command line switches off
  // the automatic loading of the default one, so both have to be named.
  ASSERT_TRUE(sectool::run("openssl smime -encrypt -rc2-40 -provider legacy -provider default -in " +
                           hostFile("msg.txt") + " -outform DER -out " + hostFile("msg.der") + " " +
                           pki_.file("r512.pem")));
  // Binary data, so its length comes from size() and not from a closing zero. The stream below
  // points into this string, which must therefore stay unchanged until the exchange is over.
  std::string body = sectool::readFile(hostFile("msg.der"));

  // A copy of the library under its own name is loaded afresh, whatever the
  // tests before this one in the process loaded: its start-up (and the
  // report the test looks for) happens here.
  const std::string copy = hostFile("webseclib-fresh.so");
  // Both unnamed streams are closed when the statement ends, so the copy is fully written before
  // dlopen maps it. As a different file it gets its own global data, apart from that of the
  // instance already loaded.
  std::ofstream(copy, std::ios::binary) << std::ifstream(WEBSECLIB_FILE, std::ios::binary).rdbuf();
  void *lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = bind<uintptr_t *(*)()>(lib, "init_callbacks");
  auto set = bind<int (*)(uintptr_t *)>(lib, "set_security_callbacks");
  auto newInfo = bind<intptr_t *(*)()>(lib, "HTShttpInfo_new");
  auto deleteInfo = bind<void (*)(intptr_t *)>(lib, "HTShttpInfo_delete");
  auto statusLine = bind<char *(*)(char *, void *, void *)>(lib, "IsThisASHTTPStatusLine");
  auto headers = bind<int (*)(char **, intptr_t *)>(lib, "buildEncapsulatedSHTTPHeaders");
  auto nonce = bind<int (*)(intptr_t *, const char *)>(lib, "parseNonce");
  ASSERT_FALSE(::testing::Test::HasFailure());

  // Beyond the common words, this exchange needs the host to supply headers, the inner status
  // line, the ring's path, message texts and a place for reports.
  uintptr_t *table = hostTable(init);
  table[31] = reinterpret_cast<uintptr_t>(&xFree);
  table[34] = reinterpret_cast<uintptr_t>(&xNextHeader);
  table[35] = reinterpret_cast<uintptr_t>(&xStatusLine);
  table[43] = reinterpret_cast<uintptr_t>(&xTextAppend);
  table[54] = reinterpret_cast<uintptr_t>(&xRingPath);
  table[55] = reinterpret_cast<uintptr_t>(&xMessage);
  table[58] = reinterpret_cast<uintptr_t>(&xReport);
  // Must come before the first S-HTTP call: a report made earlier would not reach xReport, and the
  // check on exchangeReports would miss it.
  ASSERT_EQ(set(table), 0);
  std::free(table);

  intptr_t *record = newInfo();
  ASSERT_NE(record, nullptr);
  void *request[32] = {};
  request[22] = record;
  *exchangeHeaders = {"Content-Privacy-Domain: PKCS-7", "MAC-Info: 19991231 MD5 0a1b k"};
  // The end pointer is one past the last byte of the body. The request is left null, so the check
  // below proves that the library filled it in.
  HostStream stream{body.data(), body.data() + body.size(), 0, 1, nullptr};
  // A writable array, since the library takes the line as a plain char pointer.
  char line[] = "Secure-HTTP/1.1 200 OK";
  // One call does the whole receipt: it fetches the headers through xNextHeader, handles the body
  // in the stream, and returns the inner status line that xStatusLine supplies.
  char *status = statusLine(line, request, &stream);
  ASSERT_NE(status, nullptr);
  EXPECT_STREQ(status, "HTTP/1.0 200 OK");
  EXPECT_EQ(stream.request, request);
  EXPECT_EQ(record[21], 0);  // the receive result
  EXPECT_EQ(record[24], 2);  // PKCS-7
  EXPECT_EQ(record[23], 1);  // 8bit
  // From "MAC-Info: 19991231 MD5 0a1b k" the algorithm ends up as a number in word 13 and the hex
  // digits as text in word 14.
  EXPECT_EQ(record[13], 2);  // MD5
  EXPECT_STREQ(reinterpret_cast<char *>(record[14]), "0a1b");
  // The start-up opened the ring by its stash; SSL is not started here. The
  // body was accepted unverified.
  EXPECT_NE(std::find(exchangeReports->begin(), exchangeReports->end(), "1#208"), exchangeReports->end());

  // Stores the peer's nonce in the list in word 18; the response headers built next must answer it
  // with "Nonce-Echo: n-1".
  ASSERT_EQ(nonce(record, "n-1"), 0);
  char *cell = nullptr;
  ASSERT_EQ(headers(&cell, record), 0);
  ASSERT_NE(cell, nullptr);
  std::string text = cell;
  std::free(cell);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(text.rfind("Security-Scheme: S-HTTP/1.1\r\nNonce-Echo: n-1\r\n", 0), 0u) << text;
  size_t at = text.find("Certificate-Info: PKCS7, ");
  ASSERT_NE(at, std::string::npos) << text;
  // The label found above is 25 characters long, so at + 25 is the first character of the encoded
  // block. Everything up to the end of the text is taken, so the certificate block must come last
  // and end with a line break, or the closing marker would not stand on its own line.
  std::ofstream(hostFile("certs.p7")) << "-----BEGIN PKCS7-----\n" << text.substr(at + 25) << "-----END PKCS7-----\n";
  std::string printed = catest::capture("openssl pkcs7 -print_certs -noout -in " + hostFile("certs.p7"));
  // The expected subject includes the spacing that the openssl command puts round its equals
  // signs, so this check depends on that command's output style as well as on the certificate.
  EXPECT_NE(printed.find("subject=CN = Test Authority, O = VELD, C = US"), std::string::npos) << printed;

  // These two texts belong to the host, which has to release them before the record holding their
  // addresses is gone. A null word would do no harm here, as free accepts it.
  for (char *owned : {reinterpret_cast<char *>(record[12]), reinterpret_cast<char *>(record[14])}) std::free(owned);
  for (intptr_t list : {record[18]})
    for (Node *n = reinterpret_cast<Node *>(list)->next; n; n = n->next) std::free(n->object);
  // Comes last because the lines above still read the record. The list nodes are not freed here;
  // they remain reachable through hostLists.
  deleteInfo(record);
}

}  // namespace
