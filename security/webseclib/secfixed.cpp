// Exports whose results are fixed: entry points a host may call that have
// no work to do in this library.
#include <cstdlib>
#include <cstring>

#include "shttpinfo.h"

extern "C" {

// One body for the exports that do nothing and report success.
static int sec_nothing() { return 0; }

int X509_1485TonewNameObj() { return sec_nothing(); }
int Security_Refresh() { return sec_nothing(); }
int cgi_getSigner() { return sec_nothing(); }
int cgi_getSignerCertInfo() { return sec_nothing(); }
int client_cert_display() { return sec_nothing(); }
int parseEncryptionId() { return sec_nothing(); }
int shttp_display() { return sec_nothing(); }
int ykp_parse() { return sec_nothing(); }

int include_keyAssign() { return -1; }
// Security is available: all bits set.
int web_security_active() { return -1; }
int sec_dll_state() { return 2; }

// One body for the exports that free the block given.
static void sec_free_block(void *block) { std::free(block); }

void HTShttpInfo_delete(HTShttpInfo *record) { sec_free_block(record); }
void shttpDeleteTempFileName(char *name) { sec_free_block(name); }
// A password is overwritten before its memory goes back.
void webdb_free_password(char *password) {
  if (password != nullptr) {
    volatile char *p = password;
    for (size_t i = 0, n = std::strlen(password); i < n; ++i) p[i] = 0;
  }
  sec_free_block(password);
}
}
