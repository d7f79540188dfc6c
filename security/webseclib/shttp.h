// S-HTTP send and receive: the entry points a web host calls around an
// exchange. Recognising an S-HTTP status line and reading its headers,
// checking a received body (PEM or PKCS #7; nothing is decrypted and no
// signature is checked, so an accepted body is reported as unverified),
// the send-side negotiation, the S-HTTP headers of an outgoing message,
// copying a PEM-enveloped body, and adding received certificates to the key
// database (as new, untrusted entries only).
#pragma once

#include "secmsg.h"
#include "shttpinfo.h"

constexpr size_t kShttpMinBody = 61;      // bytes buffered before a body is looked at
constexpr size_t kShttpMinPemBody = 22;   // characters of a PEM body
constexpr int kShttpNeedMore = -2;        // the decoder wants more data

extern "C" {
char *IsThisASHTTPStatusLine(char *line, void *request, void *stream);
int shttpReceive(void *request, void *stream);
int shttpCheckNegotiationBeforeSending(void *request);
int shttpSend(void *request);
int buildEncapsulatedSHTTPHeaders(char **cell, HTShttpInfo *record);
int shttpProxyBody(void *request, void *inputStream, void *outputRequest);
int addcertificatetodatabase(const char *kind, const char *data, int length);
int addPEMcertificatetodatabase(const char *data, int length);
int addPKCS7certificatetodatabase(const char *data, int length);
int parseCertificateInfo(const char *value);
}

// The body decoder over a host input stream's buffered data: the PKCS #7
// reader's result, -2 when too little data came, or for PEM 0 / 2
// (Proc-Type line with ENCRYPTED).
int shttp_decode_body(HostInputStream *stream);
