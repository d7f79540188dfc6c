// The test server's framing, code-page tables, encoders and decoders.
// Every field offset is the verb table's own, named once below. A client
// verb whose descriptors or lengths do not fit is refused, never read past.

#include "srvverbs.h"

#include "srvinv.h"
#include "srvnames.h"
#include "srvrestore.h"
#include "srvsched.h"

#include <cerrno>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace vldsrv {

// Turns a socket's byte stream into whole verbs and builds the server's replies, with numbers
// stored high byte first. readVerb() checks the header and length before it collects the body. The
// decoders then copy the fixed fields and fetch texts through readText(), which refuses a
// descriptor reaching outside the verb. Replies take the opposite path through a VerbBuilder:
// fields are set by offset, texts are appended behind the fixed part, and finish() writes the
// header last. Translation to or from the announced code page happens outside the builder and
// readText(), which handle plain bytes.
void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// There is no bounds check: the vector must already hold off + 2 bytes, or off + 4 for put32.
// VerbBuilder meets this by allocating the fixed part up front.
void put16(Bytes &b, size_t off, uint16_t v) { put16(&b[off], v); }
void put32(Bytes &b, size_t off, uint32_t v) { put32(&b[off], v); }

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t get32(const uint8_t *p) {
  // The casts come before the shifts because a promoted uint8_t is a signed int, and a high byte
  // of 0x80 or more shifted by 24 would not fit one.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Never returns null. A code not listed here is offered to the inventory, restore and schedule
// lookups in that order, and the first name found wins.
const char *verbName(uint32_t code) {
  switch (code) {
  case vAuthResult: return "AuthResult";
  case vBeginTxn: return "BeginTxn";
  case vEndTxn: return "EndTxn";
  case vSignOff: return "SignOff";
  case vSignOnAuth: return "SignOnAuth";
  case vPing: return "Ping";
  case vSignOn: return "SignOn";
  case vSignOnEnhanced: return "SignOnEnhanced";
  case vSignOnResp: return "SignOnResp";
  case vIdentify: return "Identify";
  case vIdentifyResp: return "IdentifyResp";
  case vSignOnEResp: return "SignOnEResp";
  case vVerUpd: return "VerUpd";
  case vOpenReg: return "OpenReg";
  case vEventLog: return "EventLog";
  case vConfirm: return "Confirm";
  case vConfirmResp: return "ConfirmResp";
  case vEndTxnResp: return "EndTxnResp";
  case vConfirmRespNum: return "ConfirmRespNum";
  case vPSQry: return "PSQry";
  case vPSQryResp: return "PSQryResp";
  case vOptQry: return "OptQry";
  case vOptQryResp: return "OptQryResp";
  case vBeginTxnEnhanced: return "BeginTxnEnhanced";
  case vExtendedData: return "ExtendedData";
  default: {
    const char *inv = invVerbName(code);
    if (!inv) inv = restoreVerbName(code);
    if (!inv) inv = schedVerbName(code);
    return inv ? inv : "(other)";
  }
  }
}

// ASCII to EBCDIC, one row per high hex digit.
static const uint8_t kA2E[256] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x22, 0x1D, 0x35, 0x1F,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xAD, 0xE0, 0xBD, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0xA1, 0x07,
    0x43, 0x20, 0x21, 0x1C, 0x23, 0xEB, 0x24, 0x9B, 0x71, 0x28, 0x38, 0x49, 0x90, 0xBA, 0xEC, 0xDF,
    0x45, 0x29, 0x2A, 0x9D, 0x72, 0x2B, 0x8A, 0x9A, 0x67, 0x56, 0x64, 0x4A, 0x53, 0x68, 0x59, 0x46,
    0xEA, 0xDA, 0x2C, 0xDE, 0x8B, 0x55, 0x41, 0xFE, 0x58, 0x51, 0x52, 0x48, 0x69, 0xDB, 0x8E, 0x8D,
    0x73, 0x74, 0x75, 0xFA, 0x15, 0xB0, 0xB1, 0xB3, 0xB4, 0xB5, 0x6A, 0xB7, 0xB8, 0xB9, 0xCC, 0xBC,
    0xAB, 0x3E, 0x3B, 0x0A, 0xBF, 0x8F, 0x3A, 0x14, 0xA0, 0x17, 0xCB, 0xCA, 0x1A, 0x1B, 0x9C, 0x04,
    0x34, 0xEF, 0x1E, 0x06, 0x08, 0x09, 0x77, 0x70, 0xBE, 0xBB, 0xAC, 0x54, 0x63, 0x65, 0x66, 0x62,
    0x30, 0x42, 0x47, 0x57, 0xEE, 0x33, 0xB6, 0xE1, 0xCD, 0xED, 0x36, 0x44, 0xCE, 0xCF, 0x31, 0xAA,
    0xFC, 0x9E, 0xAE, 0x8C, 0xDD, 0xDC, 0x39, 0xFB, 0x80, 0xAF, 0xFD, 0x78, 0x76, 0xB2, 0x9F, 0xFF,
};

// Inverts kA2E so that the two directions cannot drift apart: where kA2E[i] is v, entry v becomes
// i. The table is built on the first call, and the language guarantees that this happens once even
// with several threads.
static const std::array<uint8_t, 256> &e2aTable() {
  static const std::array<uint8_t, 256> t = [] {
    std::array<uint8_t, 256> r{};
    for (int i = 0; i < 256; ++i) r[kA2E[i]] = static_cast<uint8_t>(i);
    return r;
  }();
  return t;
}

// The wildcard bytes 0x18 and 0x19 are never translated.
uint8_t asciiToEbcdic(uint8_t c) { return (c == srvname::kWildAny || c == srvname::kWildOne) ? c : kA2E[c]; }
uint8_t ebcdicToAscii(uint8_t c) { return (c == srvname::kWildAny || c == srvname::kWildOne) ? c : e2aTable()[c]; }

// Any code page but kCodePageEbcdic leaves the text as it is. Translation is byte for byte, so a
// text keeps its length and its descriptor holds for either form.
std::string toWire(uint8_t codePage, const std::string &s) {
  if (codePage != kCodePageEbcdic) return s;
  std::string r = s;
  for (auto &c : r) c = static_cast<char>(asciiToEbcdic(static_cast<uint8_t>(c)));
  return r;
}

std::string fromWire(uint8_t codePage, const std::string &s) {
  if (codePage != kCodePageEbcdic) return s;
  std::string r = s;
  for (auto &c : r) c = static_cast<char>(ebcdicToAscii(static_cast<uint8_t>(c)));
  return r;
}

// Reads exactly n bytes; false on end of stream or error (errno kept).
static bool readExact(int fd, uint8_t *p, size_t n, bool &closed) {
  // Tells the two failures apart: true means the peer ended the stream, even partway through the n
  // bytes, and false with a failed return means a socket error.
  closed = false;
  size_t got = 0;
  while (got < n) {
    // A stream may hand over a verb in pieces, so each call asks only for what is missing: after
    // 30 of 38 bytes, the next asks for 8.
    ssize_t r = ::recv(fd, p + got, n - got, 0);
    if (r == 0) {
      closed = true;
      return false;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

// Reads one verb, header included, into out. After BadCheckByte or BadLength the rest of the verb
// is still unread, so the stream no longer stands at the start of a verb. Those results leave out
// untouched, while a failure in the body leaves it with the code set and the bytes incomplete.
ReadResult readVerb(int fd, Verb &out) {
  uint8_t hdr[kExtHeaderSize];
  bool closed = false;
  if (!readExact(fd, hdr, kHeaderSize, closed)) return closed ? ReadResult::Closed : ReadResult::IoError;
  if (hdr[srvname::kHdrCheck] != kCheckByte) return ReadResult::BadCheckByte;
  size_t headerSize = kHeaderSize;
  uint32_t code = hdr[srvname::kHdrCode];
  size_t total = get16(hdr);
  // The marker in the code byte announces the long header: 12 - 4 = 8 more bytes are read, and the
  // 32-bit code and length in them replace the short ones.
  if (hdr[srvname::kHdrCode] == kExtendedMarker) {
    if (!readExact(fd, hdr + kHeaderSize, kExtHeaderSize - kHeaderSize, closed))
      return closed ? ReadResult::Closed : ReadResult::IoError;
    headerSize = kExtHeaderSize;
    code = get32(hdr + srvname::kHdrExtCode);
    total = get32(hdr + srvname::kHdrExtLength);
  }
  // The length counts the header, so a smaller one would make total - headerSize wrap around. The
  // upper limit is tested before the resize, so a client's number cannot demand a larger buffer.
  if (total < headerSize || total > kMaxVerb) return ReadResult::BadLength;
  out.code = code;
  out.bytes.assign(hdr, hdr + headerSize);
  out.bytes.resize(total);
  // A verb that is only a header has no body to wait for. With a total of 42 and a short header,
  // 38 bytes are read here.
  if (total > headerSize && !readExact(fd, out.bytes.data() + headerSize, total - headerSize, closed))
    return closed ? ReadResult::Closed : ReadResult::IoError;
  return ReadResult::Ok;
}

// Returns true only when all n bytes were handed to the socket; after false, part of the verb may
// already have gone out.
bool writeAll(int fd, const uint8_t *p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

// The fixed part starts as zeros, so a field that an encoder does not set goes out as zero.
VerbBuilder::VerbBuilder(uint8_t code, size_t fixed) : code_(code), fixed_(fixed), b_(fixed, 0) {}

void VerbBuilder::bytesAt(size_t off, const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) b_[off + i] = p[i];
}

// The offset counts from the end of the fixed part and is taken before the text is appended. With
// a first text of 3 bytes and a second of 5, the descriptors hold offset 0, length 3 and offset 3,
// length 5. Both are 16-bit fields, so the variable area must stay below 65536 bytes.
void VerbBuilder::text(size_t descOff, const std::string &s) {
  put16(b_, descOff + srvname::kDescOffset, static_cast<uint16_t>(b_.size() - fixed_));
  put16(b_, descOff + srvname::kDescLength, static_cast<uint16_t>(s.size()));
  b_.insert(b_.end(), s.begin(), s.end());
}

// Must come after the last text(), since the length it stores is the vector's size at that moment,
// again in 16 bits.
Bytes VerbBuilder::finish() {
  put16(b_, 0, static_cast<uint16_t>(b_.size()));
  b_[srvname::kHdrCode] = code_;
  b_[srvname::kHdrCheck] = kCheckByte;
  return b_;
}

std::optional<std::string> readText(const Verb &v, size_t fixed, size_t descOff) {
  const size_t total = v.bytes.size();
  // The first test keeps total - fixed below from wrapping; the second keeps the descriptor itself
  // inside the fixed part.
  if (fixed > total || descOff + srvname::kDescSize > fixed) return std::nullopt;
  size_t off = get16(&v.bytes[descOff + srvname::kDescOffset]);
  size_t len = get16(&v.bytes[descOff + srvname::kDescLength]);
  // Two 16-bit values cannot overflow a size_t. With 60 bytes in all and 42 fixed, 18 remain:
  // offset 10 with length 8 fits, length 9 is refused, and an empty text at offset 18 still
  // passes.
  if (off + len > total - fixed) return std::nullopt;
  const char *p = reinterpret_cast<const char *>(v.bytes.data() + fixed + off);
  return std::string(p, len);
}

std::array<uint8_t, 7> serverDateNow() { return toServerDate(std::time(nullptr)); }

// SignOn layout.
namespace son {
// Each text field here takes four bytes for its descriptor, as from kPlatform at 5 to kSessType at
// 9. The 16 capability bytes from 26 end the fixed part at 42.
constexpr size_t kKind = 4, kPlatform = 5, kSessType = 9, kAdmin = 10, kNode = 11, kOwner = 15,
                 kSignOnByte = 19, kLanguage = 20, kByte1 = 24, kByte2 = 25, kCaps = 26, kFixed = 42;
}

std::optional<SignOnReq> decodeSignOn(const Verb &v, uint8_t codePage) {
  using namespace son;
  // This size check covers all the direct reads of b[] below, as the highest index is 26 + 15 =
  // 41.
  if (v.code != vSignOn || v.bytes.size() < kFixed) return std::nullopt;
  SignOnReq r;
  const uint8_t *b = v.bytes.data();
  r.kind = b[kKind];
  r.sessionType = b[kSessType];
  r.adminFlag = b[kAdmin];
  r.signOnByte = b[kSignOnByte];
  r.byte1 = b[kByte1];
  r.byte2 = b[kByte2];
  for (size_t i = 0; i < 16; ++i) r.caps[i] = b[kCaps + i];
  auto platform = readText(v, kFixed, kPlatform);
  auto node = readText(v, kFixed, kNode);
  auto owner = readText(v, kFixed, kOwner);
  auto language = readText(v, kFixed, kLanguage);
  // One bad descriptor refuses the whole verb. An empty text is a value, not a failure, and
  // passes.
  if (!platform || !node || !owner || !language) return std::nullopt;
  r.platform = fromWire(codePage, *platform);
  r.node = fromWire(codePage, *node);
  r.owner = fromWire(codePage, *owner);
  r.language = fromWire(codePage, *language);
  return r;
}

namespace sone {
// The bytes from 17 to 32 belong to the fixed part but are not decoded; the texts begin at 33.
constexpr size_t kVersion = 4, kRelease = 6, kLevel = 8, kSublevel = 10, kOsVersion = 12, kKind = 16,
                 kFixed = 33;
}

std::optional<SignOnEnhancedReq> decodeSignOnEnhanced(const Verb &v, uint8_t codePage) {
  using namespace sone;
  if (v.code != vSignOnEnhanced || v.bytes.size() < kFixed) return std::nullopt;
  const uint8_t *b = v.bytes.data();
  SignOnEnhancedReq r;
  r.version = get16(b + kVersion);
  r.release = get16(b + kRelease);
  r.level = get16(b + kLevel);
  r.sublevel = get16(b + kSublevel);
  r.clientKind = b[kKind];
  auto os = readText(v, kFixed, kOsVersion);
  if (!os) return std::nullopt;
  r.osVersion = fromWire(codePage, *os);
  return r;
}

namespace idr {
constexpr size_t kServerByte = 4, kCodePage = 5, kDate = 6, kName = 13, kText = 17, kVersion = 21,
                 kRelease = 23, kLevel = 25, kSublevel = 27, kCaps = 29, kFixed = 45;
}

// The code page announced in the reply is also the one its own two texts are written in.
Bytes encodeIdentifyResp(const IdentifyInfo &i) {
  using namespace idr;
  VerbBuilder vb(vIdentifyResp, kFixed);
  vb.byteAt(kServerByte, i.serverByte);
  vb.byteAt(kCodePage, i.codePage);
  vb.bytesAt(kDate, i.date.data(), i.date.size());
  // Texts land in the variable area in the order of these calls, the name first at offset 0.
  vb.text(kName, toWire(i.codePage, i.name));
  vb.text(kText, toWire(i.codePage, i.text));
  vb.u16At(kVersion, i.version);
  vb.u16At(kRelease, i.release);
  vb.u16At(kLevel, i.level);
  vb.u16At(kSublevel, i.sublevel);
  vb.bytesAt(kCaps, i.caps.data(), i.caps.size());
  return vb.finish();
}

namespace sor {
// Go by the offsets, not the numbers in the names: kSetting13 is byte 12, kSetting14 byte 13 and
// kSetting15 byte 14.
constexpr size_t kText = 4, kReason = 8, kRegistration = 9, kCompression = 10, kSetting11 = 11,
                 kSetting13 = 12, kSetting14 = 13, kSetting15 = 14, kAuth = 15, kObjects = 16, kFixed = 18;
}

Bytes encodeSignOnResp(const SignOnReply &r, uint8_t codePage) {
  using namespace sor;
  VerbBuilder vb(vSignOnResp, kFixed);
  vb.text(kText, toWire(codePage, r.text));
  vb.byteAt(kReason, r.reason);
  vb.byteAt(kRegistration, r.registration);
  vb.byteAt(kCompression, r.compression);
  vb.byteAt(kSetting11, r.setting11);
  vb.byteAt(kSetting13, r.setting13);
  vb.byteAt(kSetting14, r.setting14);
  vb.byteAt(kSetting15, r.setting15);
  vb.byteAt(kAuth, r.authentication);
  vb.u16At(kObjects, r.objectsPerTxn);
  return vb.finish();
}

namespace soer {
// The timeout fills bytes 9 to 12, and bytes 13 to 28 go out as zeros.
constexpr size_t kReason = 4, kVector = 5, kTimeout = 9, kFixed = 29;
}

Bytes encodeSignOnEResp(uint8_t reason, const Bytes &eventVector, uint32_t timeout) {
  using namespace soer;
  VerbBuilder vb(vSignOnEResp, kFixed);
  vb.byteAt(kReason, reason);
  // The vector travels as raw bytes behind a text descriptor and skips toWire(), which would
  // change its values under EBCDIC.
  vb.text(kVector, std::string(eventVector.begin(), eventVector.end()));
  vb.u32At(kTimeout, timeout);
  return vb.finish();
}

namespace ar {
// The seven date bytes fill 4 to 10, right up to the result at 11. There is no variable area, so
// the verb is always 12 bytes long.
constexpr size_t kDate = 4, kResult = 11, kSize = 12;
}

Bytes encodeAuthResult(const std::array<uint8_t, 7> &date, uint8_t result) {
  VerbBuilder vb(vAuthResult, ar::kSize);
  vb.bytesAt(ar::kDate, date.data(), date.size());
  vb.byteAt(ar::kResult, result);
  return vb.finish();
}

// The fixed part is the header alone, so finish() fills all four bytes and the stored length is 4.
Bytes encodeHeaderOnly(uint8_t code) { return VerbBuilder(code, kHeaderSize).finish(); }

// Bits count from the high end of each byte: n = 10 falls in byte 1 with mask 0x80 >> 2 = 0x20.
// The 16 bytes hold bits 0 to 127, and a larger n changes nothing.
void setCapBit(std::array<uint8_t, 16> &caps, unsigned n) {
  if (n < caps.size() * 8) caps[n / 8] |= static_cast<uint8_t>(0x80u >> (n % 8));
}

bool testCapBit(const std::array<uint8_t, 16> &caps, unsigned n) {
  // The range test comes first, so an n of 128 or more gives false without touching the array.
  return n < caps.size() * 8 && (caps[n / 8] & (0x80u >> (n % 8))) != 0;
}

} // namespace vldsrv
