// The test server's own view of the verb protocol: big-endian helpers, verb
// codes, the frame reader and the encoders and decoders of the verbs it
// serves. Written from the verb tables alone; it never includes the client's
// headers, so a mistake shared by both sides cannot pass unseen. Every
// length and descriptor a client sends is checked before it is used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vldsrv {

using Bytes = std::vector<uint8_t>;

// Big-endian put and get on a byte vector (no alignment assumed).
void put16(Bytes &b, size_t off, uint16_t v);
void put32(Bytes &b, size_t off, uint32_t v);
void put16(uint8_t *p, uint16_t v);
void put32(uint8_t *p, uint32_t v);
uint16_t get16(const uint8_t *p);
uint32_t get32(const uint8_t *p);

// Frame constants.
constexpr uint8_t kCheckByte = 0xA5;
constexpr size_t kHeaderSize = 4;
constexpr size_t kExtHeaderSize = 12;
constexpr uint8_t kExtendedMarker = 8;
// The largest verb a client can take (large-buffer verb buffer).
constexpr size_t kMaxVerb = 1048584;

// Verb codes the server knows by name.
enum VerbCode : uint32_t {
  vConfirm = 0x09,
  vConfirmResp = 0x0A,
  vAuthResult = 0x11,
  vBeginTxn = 0x12,
  vEndTxn = 0x13,
  vSignOff = 0x14,
  vSignOnAuth = 0x16,
  vPing = 0x18,
  vSignOn = 0x1A,
  vSignOnEnhanced = 0x1B,
  vSignOnResp = 0x1C,
  vIdentify = 0x1D,
  vIdentifyResp = 0x1E,
  vSignOnEResp = 0x1F,
  vEndTxnResp = 0x54,
  vConfirmRespNum = 0x56,
  vPSQry = 0xA0,
  vPSQryResp = 0xA1,
  vOptQry = 0xA2,
  vOptQryResp = 0xA3,
  vBeginTxnEnhanced = 0xC4,
  vVerUpd = 0xDA,
  vOpenReg = 0xDD,
  vEventLog = 0xE0,
  vExtendedData = 0x100,
};
const char *verbName(uint32_t code);

// Code pages the server may announce.
constexpr uint8_t kCodePageAscii = 21;
constexpr uint8_t kCodePageEbcdic = 22;
uint8_t asciiToEbcdic(uint8_t c);
uint8_t ebcdicToAscii(uint8_t c);
// Translates a text between the server's ASCII and the announced code page.
std::string toWire(uint8_t codePage, const std::string &s);
std::string fromWire(uint8_t codePage, const std::string &s);

// A whole verb as received, with its effective code and length.
struct Verb {
  uint32_t code = 0;
  Bytes bytes;
};

// Result of reading one verb from a socket.
enum class ReadResult { Ok, Closed, BadCheckByte, BadLength, IoError };
ReadResult readVerb(int fd, Verb &out);
bool writeAll(int fd, const uint8_t *p, size_t n);

// Builds a standard verb: fixed part of `fixed` bytes (header included) and
// the texts appended in order, their descriptors written at descOffsets.
class VerbBuilder {
 public:
  VerbBuilder(uint8_t code, size_t fixed);
  void byteAt(size_t off, uint8_t v) { b_[off] = v; }
  void u16At(size_t off, uint16_t v) { put16(b_, off, v); }
  void u32At(size_t off, uint32_t v) { put32(b_, off, v); }
  void bytesAt(size_t off, const uint8_t *p, size_t n);
  // Appends a text to the variable area and writes its descriptor.
  void text(size_t descOff, const std::string &s);
  Bytes finish();

 private:
  uint8_t code_;
  size_t fixed_;
  Bytes b_;
};

// Reads a descriptor of a received verb and checks it against the verb's
// fixed part and total length; nullopt when it points outside the verb.
std::optional<std::string> readText(const Verb &v, size_t fixed, size_t descOff);

// The 7-byte server date: 16-bit year, month, day, hour, minute, second.
std::array<uint8_t, 7> serverDateNow();

// Decoded client requests.
struct SignOnReq {
  uint8_t kind = 0;
  std::string platform;
  uint8_t sessionType = 0;
  uint8_t adminFlag = 0;
  std::string node;
  std::string owner;
  uint8_t signOnByte = 0;
  std::string language;
  uint8_t byte1 = 0, byte2 = 0;
  std::array<uint8_t, 16> caps{};
};
std::optional<SignOnReq> decodeSignOn(const Verb &v, uint8_t codePage);

struct SignOnEnhancedReq {
  uint16_t version = 0, release = 0, level = 0, sublevel = 0;
  std::string osVersion;
  uint8_t clientKind = 0;
};
std::optional<SignOnEnhancedReq> decodeSignOnEnhanced(const Verb &v, uint8_t codePage);

// Encoded server replies.
struct IdentifyInfo {
  uint8_t serverByte = 0;
  uint8_t codePage = kCodePageAscii;
  std::array<uint8_t, 7> date{};
  std::string name, text;
  uint16_t version = 0, release = 0, level = 0, sublevel = 0;
  std::array<uint8_t, 16> caps{};
};
Bytes encodeIdentifyResp(const IdentifyInfo &i);

struct SignOnReply {
  std::string text;
  uint8_t reason = 0;
  uint8_t registration = 0;
  uint8_t compression = 0;
  uint8_t setting11 = 0, setting13 = 0, setting14 = 0, setting15 = 0;
  uint8_t authentication = 0;
  uint16_t objectsPerTxn = 0;
};
Bytes encodeSignOnResp(const SignOnReply &r, uint8_t codePage);

Bytes encodeSignOnEResp(uint8_t reason, const Bytes &eventVector, uint32_t timeout);
Bytes encodeAuthResult(const std::array<uint8_t, 7> &date, uint8_t result);
Bytes encodeHeaderOnly(uint8_t code);

// Capability bit n is mask 0x80 >> (n % 8) of byte n / 8.
void setCapBit(std::array<uint8_t, 16> &caps, unsigned n);
bool testCapBit(const std::array<uint8_t, 16> &caps, unsigned n);

} // namespace vldsrv
