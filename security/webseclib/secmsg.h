// The secure-message framework: the stream operation tables through which
// secure-message processing reads and writes (over buffered runtime files in
// text and binary mode, and over the host's HTTP streams), the PEM framing
// reader, the key-database callbacks, the one process-wide message context,
// and the file-to-file entry point. The processing step itself is empty in
// this library: it reports "operation not available" (288).
#pragma once

#include <cstdint>
#include <cstdio>

#include "secmsgs.h"
#include "shcodes.h"

// Status codes of this layer (texts through sec_lib_error_string).
constexpr int kSecMsgNoBeginLine = 265;   // no BEGIN line before the end of input
constexpr int kSecMsgKeyRefused = 275;    // key store refused the key, or key too long
constexpr int kSecMsgEndOfData = 280;
constexpr int kSecMsgReadError = 287;     // read error, or input file not opened
constexpr int kSecMsgIoError = 288;       // I/O error, or operation not available
constexpr int kSecMsgNoSuchKey = 298;     // no key with that public key
constexpr int kSecMsgNoOutput = 319;      // output file not opened

constexpr uint32_t kSecMsgPrivateKeyMax = 714;  // a selected key must be shorter

// Stream operation table (`msg_stream_methods`): seven entries, each used
// with the table's stream.
struct MsgStreamMethods {
  int (*readLine)(void *stream, char *buffer, int size);
  int (*writeLine)(void *stream, const char *text);
  int (*readBlock)(void *stream, char *buffer, int *length, int size);
  int (*rewind)(void *stream);
  int (*writeBlock)(void *stream, const char *buffer, int length);
  void *reserved[2];
};

// Mode 0 text, mode 1 binary.
constexpr int kSecMsgText = 0;
constexpr int kSecMsgBinary = 1;
const MsgStreamMethods *secmsg_file_methods(int mode);          // stream: FILE *
const MsgStreamMethods *secmsg_host_input_methods(int mode);    // stream: host input stream
const MsgStreamMethods *secmsg_host_output_methods(int mode);   // stream: host output stream

// A host input stream, as the host's HTTP library lays it out.
struct HostInputStream {
  char *start;      // 0: start of the buffered data
  char *end;        // 1: end of the buffered data
  intptr_t word2;
  intptr_t count;   // 3: above 0 while data remain
  void *request;    // 4: the request attached after a received message was decoded
};

// A host output stream: a pointer to its operations, numbered from 1.
struct HostOutputStream;
extern "C" {
using HostOutEndFn = void (*)(HostOutputStream *stream);
using HostOutTextFn = void (*)(HostOutputStream *stream, const char *text);
using HostOutBytesFn = void (*)(HostOutputStream *stream, const char *bytes, int length);
using HostOutStatusFn = void (*)(HostOutputStream *stream, int *status);
}
struct HostOutputOps {
  void *op1;
  HostOutEndFn end;           // 2: ends and releases the stream
  void *op3;
  void *op4;
  HostOutTextFn writeText;    // 5
  HostOutBytesFn writeBytes;  // 6
  HostOutStatusFn status;     // 7
};
struct HostOutputStream {
  const HostOutputOps *ops;
};

// PEM framing reader over a read-a-line entry: lines up to the END line,
// which comes with 280, as does every later call.
struct PemFrameReader {
  const MsgStreamMethods *methods;
  void *stream;
  bool ended;
};
constexpr int kPemLineBuffer = 1001;
// Skips lines until the BEGIN line (into line, of size bytes): 0, 265 at the
// end of input, 287 for any other read failure.
int pem_frame_start(PemFrameReader *reader, char *line, int size);
int pem_frame_read_line(PemFrameReader *reader, char *buffer, int size);
constexpr const char *kPemBeginLine = "-----BEGIN PRIVACY-ENHANCED MESSAGE-----";
constexpr const char *kPemEndLine = "-----END PRIVACY-ENHANCED MESSAGE-----";

// The key-database callbacks.
extern "C" {
using SecMsgNothingFn = int (*)();
using SecMsgInsertKeyFn = int (*)(const uint8_t *key, uint32_t length);
using SecMsgSelectKeyFn = int (*)(uint8_t *out, uint32_t *outLength, const uint8_t *publicKey,
                                  uint32_t publicKeyLength);
}
struct SecKeyDbCallbacks {
  SecMsgNothingFn nothing1;
  SecMsgNothingFn nothing2;
  SecMsgInsertKeyFn insertPrivateKey;
  SecMsgNothingFn nothing4;
  SecMsgNothingFn nothing5;
  SecMsgNothingFn nothing6;
  SecMsgSelectKeyFn selectPrivateKey;
  void *database;   // a zeroed four-byte block made at start
  void *reserved;
};

struct SecMsgContext {
  int status;
  SecErrorHandlerRecord errorHandler;
  const MsgStreamMethods *textFiles;
  const MsgStreamMethods *binaryFiles;
  void *reserved;
};

// Fills the context and the callbacks: 0, or 256 when memory is short.
int secmsg_start();
SecMsgContext *secmsg_context();
SecKeyDbCallbacks *secmsg_keydb();

// The key-database callbacks themselves. The out buffer of the selection
// holds at least kSecMsgPrivateKeyMax bytes.
int secmsg_insert_private_key(const uint8_t *key, uint32_t length);
int secmsg_select_private_key(uint8_t *out, uint32_t *outLength, const uint8_t *publicKey,
                              uint32_t publicKeyLength);

extern "C" int ReallySimpleReceivePKCSMsg(const char *outputName, const char *inputName);
