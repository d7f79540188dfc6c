// The certificate-signing command: a small certificate authority behind a
// command line. It reads one certificate request (a PKCS #10 block or a PEM
// MIC request) from standard input, signs a certificate for it with the
// authority's key from a key ring, and writes the certificate to standard
// output; every road ends the process with an exit code.
#pragma once

#include <cstdint>

// Exit codes (the process status is their low byte: -1 is 255).
constexpr int CERTUTIL_OK = 0;
constexpr int CERTUTIL_FAILED = -1;
constexpr int CERTUTIL_LIST_FAILED = -2;
constexpr int CERTUTIL_CERT_REFUSED = -3;

constexpr int CERTUTIL_MAX_DAYS = 9999;

[[noreturn]] void certutilmain(int argc, char **argv);
// 0, 1 (out of memory) or 2 (a value starts with a blank).
int ListDistinguishedName(const uint8_t *name, uint32_t len);
void ReportRequestError(int code, const char *where, const char *program);
[[noreturn]] void CertutilUsage(const char *program);
