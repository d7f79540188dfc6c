// The security library's own calls that libwebseclib.so hands to its hosts
// by their plain names: the SSL engine, random numbers, the key database
// with its key ring, stash and armored-key files, the built-in roots, names
// and certificates, certificate trust, PKCS #1 and #8 keys, the text forms
// and the certificate-signing command. Inside the library they are C++
// functions; each entry here carries the plain name as its symbol (an
// assembler label, so that the C++ name stays free for the call it
// forwards to) and passes its arguments through unchanged.

#include <cstdint>
#include <cstdio>

#include "certbuild.h"
#include "certutil.h"
#include "der.h"
#include "keyring.h"
#include "pem.h"
#include "pkcs1.h"
#include "pkcs8.h"
#include "secport.h"
#include "secrng.h"
#include "ssl2hs.h"
#include "sslconn.h"
#include "stash.h"
#include "webdb.h"
#include "x509.h"
#include "x509name.h"
#include "x509trust.h"

// Declares an exported entry under its plain symbol name; the C++ name is
// the plain name with "exp_" before it. A host may pass NULL where a call
// needs a pointer: the entry refuses it with its family's failure code
// before the call it forwards to could follow it.
#define SEC_EXPORT(name) __asm__(#name)

extern "C" {

// SSL engine
SSLConnection *exp_SSL_Create(uint32_t socket, uint32_t flags) SEC_EXPORT(SSL_Create);
// GCC and Clang accept an assembler label on a declaration but not on a function definition, so
// each entry is declared with its label first and defined further down. An entry defined without
// that declaration would be exported under its exp_ name, and hosts looking for the plain name
// would not find it.
void exp_SSL_Destroy(SSLConnection *conn) SEC_EXPORT(SSL_Destroy);
int exp_SSL_Handshake(SSLConnection *conn, int type) SEC_EXPORT(SSL_Handshake);
int exp_SSL_Read(SSLConnection *conn, uint8_t *buffer, uint32_t length) SEC_EXPORT(SSL_Read);
int exp_SSL_Write(SSLConnection *conn, const uint8_t *buffer, uint32_t length) SEC_EXPORT(SSL_Write);

SSLConnection *exp_SSL_Create(uint32_t socket, uint32_t flags) { return SSL_Create(socket, flags); }
// With no return value there is no failure code to give, so a null connection is passed on to
// SSL_Destroy as it is.
void exp_SSL_Destroy(SSLConnection *conn) { SSL_Destroy(conn); }
int exp_SSL_Handshake(SSLConnection *conn, int type) {
  // Only the connection is tested here; type goes on unexamined, and judging it is left to
  // SSL_Handshake.
  if (conn == nullptr) return sec_return_error(SSL_ERR_IO);
  return SSL_Handshake(conn, type);
}
int exp_SSL_Read(SSLConnection *conn, uint8_t *buffer, uint32_t length) {
  // A null buffer is refused only when bytes are asked for. A call with null and length 0 still
  // reaches SSL_Read, while null with length 16 ends here with the I/O failure code.
  if (conn == nullptr || (buffer == nullptr && length > 0)) return sec_return_error(SSL_ERR_IO);
  return SSL_Read(conn, buffer, length);
}
int exp_SSL_Write(SSLConnection *conn, const uint8_t *buffer, uint32_t length) {
  // The same rule as for reading: a write of no bytes may come without a buffer and is still
  // forwarded to the engine.
  if (conn == nullptr || (buffer == nullptr && length > 0)) return sec_return_error(SSL_ERR_IO);
  return SSL_Write(conn, buffer, length);
}

// Random numbers
RNG_Context *exp_RNG_CreateContext() SEC_EXPORT(RNG_CreateContext);
void exp_RNG_ProtectedGenRanBytes(unsigned char *buffer, uint32_t length) SEC_EXPORT(RNG_ProtectedGenRanBytes);
void exp_RNG_DestroyContext(RNG_Context *context) SEC_EXPORT(RNG_DestroyContext);

RNG_Context *exp_RNG_CreateContext() { return RNG_CreateContext(); }
void exp_RNG_ProtectedGenRanBytes(unsigned char *buffer, uint32_t length) {
  // The function returns nothing, so a host that passes a null buffer gets no random bytes and no
  // sign of it. A length of 0 with a real buffer is still forwarded.
  if (buffer != nullptr) RNG_ProtectedGenRanBytes(buffer, length);
}
void exp_RNG_DestroyContext(RNG_Context *context) { RNG_DestroyContext(context); }

// Key database and key ring file
unsigned exp_webdb_read(const char *path, const char *password) SEC_EXPORT(webdb_read);
unsigned exp_webdb_write(const char *path, const char *password) SEC_EXPORT(webdb_write);
unsigned exp_webdb_setpasswd(const char *oldPassword, const char *newPassword, uint32_t expiry)
    SEC_EXPORT(webdb_setpasswd);
uint32_t exp_webdb_qpasswdexpire() SEC_EXPORT(webdb_qpasswdexpire);
char *exp_webdb_current_password() SEC_EXPORT(webdb_current_password);
void exp_webdb_deletewholedb() SEC_EXPORT(webdb_deletewholedb);
int exp_webdb_freewebdb(webdb_entry *entry) SEC_EXPORT(webdb_freewebdb);
webdb_entry *exp_webdb_getentrybylabel(const char *label) SEC_EXPORT(webdb_getentrybylabel);
webdb_entry *exp_webdb_getnext(webdb_node **cursor) SEC_EXPORT(webdb_getnext);
// The result is an int although the webdb codes are unsigned, so a caller that compares it with a
// code casts the code, as keyringreceivecert does with WEBDB_NEED_LABEL.
int exp_webdb_addcert(const uint8_t *cert, uint32_t certLen, const char *label, char **outLabel)
    SEC_EXPORT(webdb_addcert);
unsigned exp_webdb_addprivatekey(const uint8_t *subject, uint32_t subjectLen, const uint8_t *privateKey,
                                 uint32_t keyLen, const char *password, const char *label)
    SEC_EXPORT(webdb_addprivatekey);
unsigned exp_webdb_addsecretkey(const uint8_t *subject, uint32_t subjectLen, const uint8_t *secretKey,
                                uint32_t keyLen, const char *label) SEC_EXPORT(webdb_addsecretkey);
unsigned exp_webdb_additem(const webdb_entry *entry) SEC_EXPORT(webdb_additem);
unsigned exp_webdb_delentrybylabel(const char *label) SEC_EXPORT(webdb_delentrybylabel);
unsigned exp_webdb_designateroot(const uint8_t *publicKey, uint32_t len) SEC_EXPORT(webdb_designateroot);
unsigned exp_webdb_removeroot(const uint8_t *publicKey, uint32_t len) SEC_EXPORT(webdb_removeroot);
unsigned exp_webdb_setdefault(const char *label) SEC_EXPORT(webdb_setdefault);
int exp_webdb_pksize(const webdb_entry *entry) SEC_EXPORT(webdb_pksize);
webdb_certref *exp_webdb_listcerts(const webdb_entry *entry) SEC_EXPORT(webdb_listcerts);
int exp_X509_LabelTo1485(const char *label, char **text) SEC_EXPORT(X509_LabelTo1485);

// A result of WEBDB_BAD_PASSWORD invites another try with a different password, which is how
// keyringopen loops. That caller also empties the database before its first read and again after a
// failed open, so nothing of a former ring remains.
unsigned exp_webdb_read(const char *path, const char *password) { return webdb_read(path, password); }
// No question about an existing file is asked in this entry. The ring tool asks before it calls
// webdb_write, and a host that wants the same protection has to do likewise.
unsigned exp_webdb_write(const char *path, const char *password) { return webdb_write(path, password); }
// The ring tool treats this as a change to the database that still has to be saved: it raises its
// modified flag and later gives the new password to webdb_write. It passes a null old password
// when the ring had none, and an expiry of 0 when the user wanted no expiry.
unsigned exp_webdb_setpasswd(const char *oldPassword, const char *newPassword, uint32_t expiry) {
  return webdb_setpasswd(oldPassword, newPassword, expiry);
}
uint32_t exp_webdb_qpasswdexpire() { return webdb_qpasswdexpire(); }
char *exp_webdb_current_password() { return webdb_current_password(); }
void exp_webdb_deletewholedb() { webdb_deletewholedb(); }
int exp_webdb_freewebdb(webdb_entry *entry) { return webdb_freewebdb(entry); }
webdb_entry *exp_webdb_getentrybylabel(const char *label) { return webdb_getentrybylabel(label); }
// The cursor is passed by address and this entry keeps nothing between calls, so the host holds
// its own place in the walk.
webdb_entry *exp_webdb_getnext(webdb_node **cursor) { return webdb_getnext(cursor); }
// A host can call this first without a label and, on WEBDB_NEED_LABEL, call again with the same
// bytes and a label, as the ring tool does. outLabel may be null when the final label is of no
// interest.
int exp_webdb_addcert(const uint8_t *cert, uint32_t certLen, const char *label, char **outLabel) {
  return webdb_addcert(cert, certLen, label, outLabel);
}
unsigned exp_webdb_addprivatekey(const uint8_t *subject, uint32_t subjectLen, const uint8_t *privateKey,
                                 uint32_t keyLen, const char *password, const char *label) {
  return webdb_addprivatekey(subject, subjectLen, privateKey, keyLen, password, label);
}
unsigned exp_webdb_addsecretkey(const uint8_t *subject, uint32_t subjectLen, const uint8_t *secretKey,
                                uint32_t keyLen, const char *label) {
  return webdb_addsecretkey(subject, subjectLen, secretKey, keyLen, label);
}
unsigned exp_webdb_additem(const webdb_entry *entry) { return webdb_additem(entry); }
unsigned exp_webdb_delentrybylabel(const char *label) { return webdb_delentrybylabel(label); }
// Roots are designated and removed by the bytes of their public key, whereas webdb_delentrybylabel
// and webdb_setdefault go by label. A host starting from a label needs the key bytes first.
unsigned exp_webdb_designateroot(const uint8_t *publicKey, uint32_t len) {
  return webdb_designateroot(publicKey, len);
}
unsigned exp_webdb_removeroot(const uint8_t *publicKey, uint32_t len) { return webdb_removeroot(publicKey, len); }
unsigned exp_webdb_setdefault(const char *label) { return webdb_setdefault(label); }
int exp_webdb_pksize(const webdb_entry *entry) { return webdb_pksize(entry); }
webdb_certref *exp_webdb_listcerts(const webdb_entry *entry) { return webdb_listcerts(entry); }
int exp_X509_LabelTo1485(const char *label, char **text) {
  // The webdb code is cast because the entry returns int. Only the place for the result is tested;
  // a null label goes on to X509_LabelTo1485.
  if (text == nullptr) return sec_return_error(int(WEBDB_NOT_FOUND));
  return X509_LabelTo1485(label, text);
}

// Stash file and armored keys
unsigned exp_webdb_stash(const char *keyRingName, const char *password) SEC_EXPORT(webdb_stash);
char *exp_webdb_recoverstash(const char *keyRingName) SEC_EXPORT(webdb_recoverstash);
unsigned exp_webdb_deletestash(const char *keyRingName) SEC_EXPORT(webdb_deletestash);
int exp_webdb_findarmorstring(char **cursor, uint32_t *remaining, char **block, uint32_t *blockLen)
    SEC_EXPORT(webdb_findarmorstring);
int exp_PK_chgpw_and_armor(webdb_entry *entry, char **armored, const char *password, const char *transferPassword)
    SEC_EXPORT(PK_chgpw_and_armor);
int exp_PK_chgpw_and_dearmor(webdb_entry **entry, const char *armored, const char *transferPassword,
                             const char *newPassword) SEC_EXPORT(PK_chgpw_and_dearmor);
int exp_dearmor_to_bin(const char *text, uint32_t len, uint8_t **out, uint32_t *outLen) SEC_EXPORT(dearmor_to_bin);

// The argument is the name of the key ring, not of the stash file. A stash does not follow a later
// password change by itself, which is why the ring tool calls this again after saving a ring that
// has one.
unsigned exp_webdb_stash(const char *keyRingName, const char *password) { return webdb_stash(keyRingName, password); }
char *exp_webdb_recoverstash(const char *keyRingName) { return webdb_recoverstash(keyRingName); }
unsigned exp_webdb_deletestash(const char *keyRingName) { return webdb_deletestash(keyRingName); }
int exp_webdb_findarmorstring(char **cursor, uint32_t *remaining, char **block, uint32_t *blockLen) {
  return webdb_findarmorstring(cursor, remaining, block, blockLen);
}
// The password order differs between the two directions: here the first one is password and
// transferPassword comes last, while PK_chgpw_and_dearmor takes transferPassword first and
// newPassword last. All are plain character pointers, so the compiler cannot notice a swap.
int exp_PK_chgpw_and_armor(webdb_entry *entry, char **armored, const char *password, const char *transferPassword) {
  return PK_chgpw_and_armor(entry, armored, password, transferPassword);
}
int exp_PK_chgpw_and_dearmor(webdb_entry **entry, const char *armored, const char *transferPassword,
                             const char *newPassword) {
  return PK_chgpw_and_dearmor(entry, armored, transferPassword, newPassword);
}
int exp_dearmor_to_bin(const char *text, uint32_t len, uint8_t **out, uint32_t *outLen) {
  // Both places for the result are required, even if the host has no use for the length. The text
  // itself is not tested here.
  if (out == nullptr || outLen == nullptr) return sec_return_error(-1);
  return dearmor_to_bin(text, len, out, outLen);
}

// Built-in roots
int exp_Get_Hard_ROOTs() SEC_EXPORT(Get_Hard_ROOTs);
int exp_Get_Hard_ROOTs() { return Get_Hard_ROOTs(); }

// Names and certificates
int exp_X509_1485ToDER(uint8_t **der, uint32_t *derLen, const char *text) SEC_EXPORT(X509_1485ToDER);
int exp_X509_DERTo1485(const uint8_t *der, uint32_t derLen, char **text) SEC_EXPORT(X509_DERTo1485);
int exp_FindAllAttrInName(X509_AttrRecord *records, const uint8_t *name, uint32_t nameLen, const uint8_t *oid,
                          uint32_t oidLen) SEC_EXPORT(FindAllAttrInName);
int exp_X509_ParseCert(const uint8_t *cert, uint32_t len, X509_CertFields *f) SEC_EXPORT(X509_ParseCert);
int exp_X509_ParseCertBody(const uint8_t *tbs, uint32_t len, X509_CertFields *f) SEC_EXPORT(X509_ParseCertBody);
int exp_X509_FindSubjectDER(uint8_t **subject, int32_t *subjectLen, const uint8_t *cert, uint32_t len)
    SEC_EXPORT(X509_FindSubjectDER);
int exp_X509_FindValidity(CertSummary *summary, const uint8_t *cert, uint32_t len) SEC_EXPORT(X509_FindValidity);
int exp_X509_FindAllSubject(CertSummary *summary, const uint8_t *cert, uint32_t len)
    SEC_EXPORT(X509_FindAllSubject);
int exp_X509_GetCertInfo(SSLConnection *conn, CertInfo *info) SEC_EXPORT(X509_GetCertInfo);
void exp_FreeCertMemory(CertSummary *summary) SEC_EXPORT(FreeCertMemory);

int exp_X509_1485ToDER(uint8_t **der, uint32_t *derLen, const char *text) {
  // The results come first and the text last, the reverse of X509_DERTo1485. The refusal codes
  // differ as well, X509_NAME_BAD_RDN here and -1 there, so a host cannot test both calls against
  // one value.
  if (der == nullptr || derLen == nullptr) return sec_return_error(X509_NAME_BAD_RDN);
  return X509_1485ToDER(der, derLen, text);
}
int exp_X509_DERTo1485(const uint8_t *der, uint32_t derLen, char **text) {
  if (text == nullptr) return sec_return_error(-1);
  return X509_DERTo1485(der, derLen, text);
}
// The host's record array is one of a certificate summary's: it holds
// X509_MAX_NAME_ATTRS records, and a name with more attributes is refused.
int exp_FindAllAttrInName(X509_AttrRecord *records, const uint8_t *name, uint32_t nameLen, const uint8_t *oid,
                          uint32_t oidLen) {
  if (records == nullptr) return sec_return_error(X509_NAME_MALFORMED);
  // The exported form has no parameter for the array size, so the limit is filled in here. A host
  // must supply room for X509_MAX_NAME_ATTRS records even when it expects a single match.
  return FindAllAttrInName(records, X509_MAX_NAME_ATTRS, name, nameLen, oid, oidLen);
}
// This takes the whole certificate, while X509_ParseCertBody takes just the to-be-signed part
// inside it. Both fill the same X509_CertFields, so the type does not show which call was meant.
int exp_X509_ParseCert(const uint8_t *cert, uint32_t len, X509_CertFields *f) { return X509_ParseCert(cert, len, f); }
int exp_X509_ParseCertBody(const uint8_t *tbs, uint32_t len, X509_CertFields *f) {
  return X509_ParseCertBody(tbs, len, f);
}
int exp_X509_FindSubjectDER(uint8_t **subject, int32_t *subjectLen, const uint8_t *cert, uint32_t len) {
  // The two lengths have different types: the result goes to a signed 32-bit variable, while the
  // certificate's own length is unsigned, so one variable cannot serve for both.
  if (subject == nullptr || subjectLen == nullptr) return sec_return_error(X509_MALFORMED);
  return X509_FindSubjectDER(subject, subjectLen, cert, len);
}
// X509_FindValidity, X509_FindAllSubject and FreeCertMemory all take the same CertSummary type.
// The entries neither clear nor test it, so its state before and between the calls is the host's
// concern.
int exp_X509_FindValidity(CertSummary *summary, const uint8_t *cert, uint32_t len) {
  return X509_FindValidity(summary, cert, len);
}
int exp_X509_FindAllSubject(CertSummary *summary, const uint8_t *cert, uint32_t len) {
  return X509_FindAllSubject(summary, cert, len);
}
// The summary of the connection's peer certificate (all zero without one).
int exp_X509_GetCertInfo(SSLConnection *conn, CertInfo *info) {
  // This refusal returns its code directly, without sec_return_error, unlike the other refusals
  // among these entries.
  if (info == nullptr) return X509_MISSING;
  // A null connection is not an error here. It is handled like one without a peer certificate,
  // with a null pointer and length 0, so info is still passed on to be filled.
  if (conn == nullptr) return X509_GetCertInfo(nullptr, 0, info);
  // The exported call takes a connection, but the library's function takes certificate bytes and a
  // length. The bytes are borrowed from the connection and not copied here.
  return X509_GetCertInfo(conn->peerCert, conn->peerCertLen, info);
}
void exp_FreeCertMemory(CertSummary *summary) { FreeCertMemory(summary); }

// Certificate trust and own credentials
char *exp_Armored_PKCS7_Certs(const uint8_t *cert, uint32_t len) SEC_EXPORT(Armored_PKCS7_Certs);
int exp_Compose_RFC_Cert_Req(const char *country, const char *state, const char *locality, const char *organization,
                             const char *unit, const char *commonName, const char *zipCode, uint8_t **subject,
                             uint32_t *subjectLen, PKCS1_KeyCell *privateKey, uint8_t **request,
                             uint32_t *requestLen, char **text, uint32_t *textLen) SEC_EXPORT(Compose_RFC_Cert_Req);

char *exp_Armored_PKCS7_Certs(const uint8_t *cert, uint32_t len) { return Armored_PKCS7_Certs(cert, len); }
int exp_Compose_RFC_Cert_Req(const char *country, const char *state, const char *locality, const char *organization,
                             const char *unit, const char *commonName, const char *zipCode, uint8_t **subject,
                             uint32_t *subjectLen, PKCS1_KeyCell *privateKey, uint8_t **request,
                             uint32_t *requestLen, char **text, uint32_t *textLen) {
  // All seven pointers after zipCode must be present, even if the host wants just the text form or
  // just the binary request. The seven name parts before them are not tested, so a null among
  // those reaches Compose_RFC_Cert_Req.
  if (subject == nullptr || subjectLen == nullptr || privateKey == nullptr || request == nullptr ||
      requestLen == nullptr || text == nullptr || textLen == nullptr)
    return sec_return_error(X509_REQUEST_REFUSED);
  return Compose_RFC_Cert_Req(country, state, locality, organization, unit, commonName, zipCode, subject, subjectLen,
                              privateKey, request, requestLen, text, textLen);
}

// PKCS #1 and PKCS #8 keys
PKCS1_KeyCell *exp_PKCS1_CreatePrivateKeyBySize(void *random, int bits) SEC_EXPORT(PKCS1_CreatePrivateKeyBySize);
int exp_PKCS8_EncodePrivateKey(uint8_t **der, uint32_t *derLen, const char *password, PKCS1_KeyCell *key)
    SEC_EXPORT(PKCS8_EncodePrivateKey);
PKCS1_KeyCell *exp_PKCS8_DecodePrivateKey(const uint8_t *der, uint32_t derLen, const char *password)
    SEC_EXPORT(PKCS8_DecodePrivateKey);

PKCS1_KeyCell *exp_PKCS1_CreatePrivateKeyBySize(void *random, int bits) {
  // Neither the random source nor the bit count is examined here. Since random is an untyped
  // pointer, the compiler accepts an object of the wrong kind without complaint.
  return PKCS1_CreatePrivateKeyBySize(random, bits);
}
int exp_PKCS8_EncodePrivateKey(uint8_t **der, uint32_t *derLen, const char *password, PKCS1_KeyCell *key) {
  // Only the two result places are tested; password and key go on as they are. The decoding entry
  // returns its key cell directly and so has no such places to test.
  if (der == nullptr || derLen == nullptr) return sec_return_error(-1);
  return PKCS8_EncodePrivateKey(der, derLen, password, key);
}
PKCS1_KeyCell *exp_PKCS8_DecodePrivateKey(const uint8_t *der, uint32_t derLen, const char *password) {
  return PKCS8_DecodePrivateKey(der, derLen, password);
}

// Text forms, builders and the certificate-signing command
void exp_S_Zfree(void *buf, size_t len) SEC_EXPORT(S_Zfree);
int exp_S_ReadCertificate(uint8_t **out, uint32_t *outLen, FILE *in) SEC_EXPORT(S_ReadCertificate);
char *exp_S_GetPassword(const char *prompt) SEC_EXPORT(S_GetPassword);
int exp_certdearmor(uint8_t **out, uint32_t *outLen, const char *text, uint32_t textLen) SEC_EXPORT(certdearmor);
int exp_WriteOutput(FILE *out, const uint8_t *cert, uint32_t certLen, const char *text, int unused,
                    PKCS1_KeyCell *key) SEC_EXPORT(WriteOutput);
void exp_certutilmain(int argc, char **argv) SEC_EXPORT(certutilmain);

void exp_S_Zfree(void *buf, size_t len) { S_Zfree(buf, len); }
// A non-zero result does not always mean failure: X509_SELF_SIGNED comes with a certificate that
// the ring tool adds once the user agrees. The stream remains the caller's to close, and the ring
// tool releases the returned bytes with free.
int exp_S_ReadCertificate(uint8_t **out, uint32_t *outLen, FILE *in) {
  if (out == nullptr || outLen == nullptr || in == nullptr) return sec_return_error(X509_MALFORMED);
  return S_ReadCertificate(out, outLen, in);
}
// The result can be null, and callers must test for it before using the text; keyringopen takes it
// as the end of its password attempts.
char *exp_S_GetPassword(const char *prompt) { return S_GetPassword(prompt); }
// The results come first here, while dearmor_to_bin takes the text first and the results last.
int exp_certdearmor(uint8_t **out, uint32_t *outLen, const char *text, uint32_t textLen) {
  if (out == nullptr || outLen == nullptr) return sec_return_error(-1);
  return certdearmor(out, outLen, text, textLen);
}
int exp_WriteOutput(FILE *out, const uint8_t *cert, uint32_t certLen, const char *text, int unused,
                    PKCS1_KeyCell *key) {
  // Only the output stream is tested. The argument named unused is still passed along, so the
  // positions of those after it stay the same for hosts and library.
  if (out == nullptr) return sec_return_error(-1);
  return WriteOutput(out, cert, certLen, text, unused, key);
}
// Ends the process with the command's exit code.
void exp_certutilmain(int argc, char **argv) { certutilmain(argc, argv); }

}  // extern "C"
