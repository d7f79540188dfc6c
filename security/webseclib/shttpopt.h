// S-HTTP crypto options: the vocabulary of the option headers (option kinds,
// items, mode-actions, the keyword tables of the S-HTTP headers), the option
// block `defblock`, the option text it is parsed from and written to, and
// the two process-wide blocks: the library defaults and the options assumed
// for a peer that announces nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int kOptKinds = 10;     // option kinds 1 to 10
constexpr int kOptItems = 34;     // items 0 to 33; 0 and 33 carry no option
constexpr int kOptLastItem = 32;
constexpr int kOptDirections = 2; // 0 what this side originates, 1 what it receives

// Option values.
constexpr int32_t kOptNotMentioned = 0;
constexpr int32_t kOptOptional = 1;
constexpr int32_t kOptRequired = 2;
constexpr int32_t kOptRefused = 3;

constexpr int32_t kRangeLow = INT32_MIN;   // {kRangeLow, kRangeHigh}: unbounded
constexpr int32_t kRangeHigh = INT32_MAX;

// Items used by name in the code.
enum OptItem : int {
  kItemPkcs7 = 1, kItemPem = 2, kItemX509 = 4, kItemRsaKx = 6, kItemKrb = 7, kItemInband = 8,
  kItemRsaSig = 10, kItemRsaMd2 = 12, kItemRsaMd5 = 13, kItemDigestLast = 14,
  kItemDesCbc = 15, kItemRc2Cbc = 21, kItemContentLast = 22, kItemDesEcb = 23, kItemRc2Ecb = 29,
  kItemSign = 30, kItemEncrypt = 31, kItemAuth = 32,
};
// Option kinds used by name.
enum OptKind : int {
  kKindDomain = 1, kKindCertificate = 2, kKindKeyExchange = 3, kKindSignature = 4,
  kKindDigest = 5, kKindContent = 6, kKindHeader = 7, kKindSign = 8, kKindEncrypt = 9,
  kKindAuth = 10,
};

struct DefEntry {
  int32_t value;
  int32_t min;
  int32_t max;
};
// Item-major: for each item 0 to 33, direction 0 then 1.
struct defblock {
  DefEntry e[kOptItems][kOptDirections];
};
static_assert(sizeof(defblock) == 204 * sizeof(int32_t));

// First and last item of a kind (1 to 10).
int opt_kind_first(int kind);
int opt_kind_last(int kind);

extern "C" {
int ecryptopt_enum(const char *name);
const char *ecryptopt_name(int kind);
int emodeaction_enum(const char *text);
const char *emodeaction_name(int number);
const char *eitem_name(int number);
int eitem_lookup(int kind, const char *text);
int defblock_parse(defblock *block, const char *name, const char *value);
int cryptopt_parse_all(char **cursor, defblock *block);
int cryptopt_header_text(const defblock *block, char **cell);
}

// Keyword tables of the S-HTTP headers: 1-based position, 0 for none.
int eCPD_enum(const char *text);       // "PEM", "PKCS-7", "PGP"
int eCTE_enum(const char *text);       // "8bit", "7bit", "base64"
int ekmethod_enum(const char *text);   // "INBAND", "OUTBAND"
int eklifetime_enum(const char *text); // "THIS", "REPLY"
int esha_enum(const char *text);
int emda_enum(const char *text);       // "MD2", "MD5", "RSA-MD2", "RSA-MD5"
int ecipher_enum(const char *text);    // 38 cipher list names
constexpr int kPrivacyPem = 1;
constexpr int kPrivacyPkcs7 = 2;

// Blanks and tabs, as the S-HTTP header values separate their parts.
inline bool opt_is_blank(char c) { return c == ' ' || c == '\t'; }
std::string_view opt_trim(std::string_view s);
std::string_view opt_trim_end(std::string_view s);

// A range in brackets, "[a]", "[a-b]", "[inf]", "[a-inf]" …; the text is the
// part from "[" on. 0 or -9943 (missing "]", no digits, a number beyond
// 2147483647, anything else after the bounds).
int opt_parse_range(std::string_view text, int32_t *min, int32_t *max);
std::string opt_range_text(int32_t min, int32_t max);

// Normalises an option text in place (carriage returns to blanks, line
// feeds to "/", blanks, tabs and "/" cut at both ends).
void cryptopt_normalise(std::string *text);
int cryptopt_parse_text(std::string_view text, defblock *block);
std::string cryptopt_header_string(const defblock *block);

// The process-wide blocks.
defblock &shttp_library_defaults();
const defblock &shttp_assumed_peer();
// 1 when the library defaults let this side sign (SIGN, direction 0).
int shttp_sign_allowed();
// Puts every range of a block in order (minimum not above maximum).
void defblock_order_ranges(defblock *block);
