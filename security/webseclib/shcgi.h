// CGI accessors and page includes: the security variables a web server
// host gives its CGI programs, read from a request's HTShttpInfo record,
// and the distinguished-name include of a page. Texts handed out are the
// host's (made with words 42 and 43) except the fixed texts of cgi_getHTTPS
// and cgi_getHTTPSKeySize, which the caller must not free.
#pragma once

#include <string>

#include "shttpinfo.h"

extern "C" {
int cgi_getHTTPS(HTShttpInfo *record, const char **cell);
int cgi_getHTTPSKeySize(HTShttpInfo *record, const char **cell);
int cgi_getAuthUser(HTShttpInfo *record, char **cell);
int cgi_getHeaderData(HTShttpInfo *record, char **cell);
int cgi_getNonceEcho(HTShttpInfo *record, char **cell);
int cgi_getVersion(HTShttpInfo *record, char **cell);
int cgi_getProcess(HTShttpInfo *record, char **cell);
}

// A subject name for a page: wrapped in double quotes, with &, <, > and "
// inside written as HTML character references.
std::string include_dn_quote(const char *name);

// include_dn over a name lookup (the key database's label-to-name call):
// lookup(label, &name) gives 0 and a name the caller frees with free(), or
// nonzero when there is none. An empty label names no entry.
using IncludeDnLookup = int (*)(const char *label, char **name);
int include_dn_with(const char *label, char **cell, IncludeDnLookup lookup);

// Page includes from the key database: the labelled entry's certificate
// chain as armored PKCS #7 ("<CERTS FMT=PKCS7>" ... "</CERTS>\r\n"): 0, 8
// (no such entry, also for an empty label), 3 (no chain, or it cannot be
// armored), -9993 (signing is off); and its subject name, quoted.
constexpr const char *kIncludeCertsOpen = "<CERTS FMT=PKCS7>";
constexpr const char *kIncludeCertsClose = "</CERTS>\r\n";
extern "C" {
int include_cert(const char *label, char **cell);
int include_dn(const char *label, char **cell);
}
