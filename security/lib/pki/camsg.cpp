// The built-in texts of the certificate authority's messages and the hook
// through which a host replaces them.

#include "camsg.h"

#include <atomic>
#include <cstdio>

namespace {

// Turns message numbers into texts for the rest of the certificate authority's code. A lookup asks
// the host's function in gSource first and falls back to a linear search of the constant table
// kTexts, so a number with an entry gives its text even with no host installed. ca_print_message
// and ca_set_error are thin layers over ca_message and follow the same fallback. The one piece of
// changing state is gSource, which ca_set_message_source may replace between any two lookups.
struct Text {
  int number;
  const char *text;
};

// Numbers need not be contiguous: 22 has no entry and yields an empty text. The first match wins,
// so a number entered twice would hide the later text. Equal texts under different numbers, such
// as 14 and 87, let a host word them apart. Entries like 23 and 26 are parts of a sentence, not
// whole ones.
constexpr Text kTexts[] = {
    {1, "The Content-Domain line is not \"Content-Domain: RFC822\"."},
    {2, "The Originator-Certificate line is missing or malformed."},
    {3, "The MIC-Info line is missing or names an unsupported algorithm."},
    {4, "The request holds no certificate."},
    {5, "The request holds no MIC-Info text."},
    {6, "The request's certificate is not valid base64."},
    {7, "The request's certificate is malformed or uses an unsupported algorithm."},
    {8, "The signature of the request's certificate does not verify."},
    {9, "The request's certificate is not valid at this time."},
    {10, "The request could not be processed."},
    {11, "The key ring could not be read."},
    {12, "Enter the key ring password: "},
    {13, "The key ring holds no certificate authority key."},
    {14, "The key ring password is not correct."},
    {15, "The option -k must be followed by a key ring file name."},
    {16, "The option -p must be followed by a number of days from 1 to 9999."},
    {17, "Wrong number of arguments or unknown option."},
    {18, "The signing key could not be loaded."},
    {19, "The certificate request is malformed or its signature does not verify."},
    {20, "No certificate request was found in the input of"},
    {21, "No certificate was issued."},
    {23, "has been issued."},
    {24, "Issuer:"},
    {25, "Certificate"},
    {26, "was not written."},
    {27, "Usage:"},
    {28, "  -k keyring   the key ring holding the certificate authority's key"},
    {29, "  -p days      the number of days the certificate is valid (1 to 9999)"},
    {30, "The certificate request is read from standard input; the certificate is written to standard output."},
    {31, "End of input: no certificate request found."},
    {32, "The request's certificate is not self-signed: issuer and subject differ."},
    {33, "The request's certificate uses an unsupported signature algorithm."},
    {34, "The signature of the request's certificate does not verify."},
    {35, "The subject name could not be listed."},
    {36, "The issuer name could not be listed."},
    {40, "Common name"},
    {43, "Country"},
    {44, "Locality"},
    {45, "State or province"},
    {46, "Street"},
    {47, "Organization"},
    {48, "Organizational unit"},
    {49, "Title"},
    {50, "Description"},
    {54, "Postal code"},
    {79, "A required parameter is missing."},
    {80, "No key ring file was given."},
    {81, "No certificate request was given."},
    {82, "No key generation result was given."},
    {83, "No output file was given."},
    {84, "No key ring password was given and the key ring has no stash file."},
    {85, "The key ring file cannot be opened."},
    {86, "The key ring password could not be read from the stash file."},
    {87, "The key ring password is not correct."},
    {88, "The certificate authority key could not be loaded."},
    {89, "The certificate could not be built."},
    {90, "The certificate could not be signed."},
    {91, "The certificate could not be encoded."},
    {92, "The certificate request is malformed or its signature does not verify."},
    {93, "The country must be two printable characters."},
    {94, "The state or province must be 3 to 128 characters."},
    {95, "The locality must be 1 to 128 characters."},
    {96, "The organization must be 1 to 64 characters."},
    {97, "The organizational unit must be 1 to 64 characters."},
    {98, "The common name must be 1 to 64 characters."},
    {99, "The postal code must be 1 to 64 characters."},
    {100, "The country and either the common name or the organization are required."},
    {101, "The file could not be created."},
    {103, "The certificate request message could not be read."},
    {104, "The format must be PKCS10 or BINARY."},
    {105, "The text is not a certificate request."},
    {106, "The certificate authority key could not be loaded."},
    {107, "The key ring file name does not end in .kyr."},
    {108, "The request has no \"Content-Domain: RFC822\" line."},
    {109, "The request's certificate is malformed."},
    {110, "The certificate request is malformed or failed its checks."},
    {112, "The key ring password has expired."},
};

// Atomic, so that one thread can install a source while another looks up a text. Null means that
// the built-in table alone is used.
std::atomic<CA_MessageTextFn> gSource{nullptr};

const char *builtIn(int number) {
  for (const Text &t : kTexts)
    if (t.number == number) return t.text;
  // An empty string rather than null, because ca_print_message passes the result straight to "%s".
  return "";
}

}  // namespace

void ca_set_message_source(CA_MessageTextFn source) { gSource.store(source); }

const char *ca_message(int number) {
  // Loaded once into a local, so the null test and the call use the same function even if the
  // source is replaced in between.
  CA_MessageTextFn source = gSource.load();
  const char *text = source ? source(number) : nullptr;
  // A host may cover just some numbers: if it returns null for 88, the built-in text of 88 is
  // used. An empty host text is not null and therefore stands.
  return text ? text : builtIn(number);
}

// The text is an argument and not the format, so a percent sign in a host's text prints as it is.
// A number without a text prints a bare newline.
void ca_print_message(int number) { std::fprintf(stderr, "%s\n", ca_message(number)); }

void ca_set_error(const char **errorText, int number) {
  // The pointer is stored, not a copy, so a host's text has to stay valid for as long as callers
  // may read it.
  if (errorText != nullptr) *errorText = ca_message(number);
}
