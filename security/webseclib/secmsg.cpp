// The secure-message framework: stream tables, PEM framing, key-database
// callbacks, the message context and ReallySimpleReceivePKCSMsg. The
// context and the callbacks are process-wide, filled during the security
// start-up and not locked; the database handle made by the first start is
// kept by later ones.
#include "secmsg.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "seccallbk.h"
#include "drivetable.h"
#include "secrng.h"
#include "webdb.h"

namespace {

// ---- buffered runtime files ---------------------------------------------

int endOrError(FILE *f) { return std::feof(f) ? kSecMsgEndOfData : kSecMsgIoError; }

// Removes every CR and LF at the end, not just one pair, so "ab\r\n" and "ab\n" both become "ab".
// A text of only line ends becomes empty, where the test on n stops the loop.
void cutLineEnd(char *buffer) {
  size_t n = std::strlen(buffer);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) buffer[--n] = '\0';
}

// A line longer than size - 1 characters comes back in pieces over several calls, since fgets
// stops when the buffer is full. A last line without a line feed still counts as read; the end is
// reported by the call after it.
int fileReadLine(void *stream, char *buffer, int size) {
  auto *f = static_cast<FILE *>(stream);
  if (size < 1) return kSecMsgIoError;
  if (std::fgets(buffer, size, f) == nullptr) {
    // The buffer is emptied so that a caller who looks at it after a failure finds no text from an
    // earlier line.
    buffer[0] = '\0';
    return endOrError(f);
  }
  cutLineEnd(buffer);
  return 0;
}

// Every carriage return is dropped, so a line end is a single line feed.
int writeWithoutCr(FILE *f, const char *bytes, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (bytes[i] != '\r' && std::fputc(bytes[i], f) == EOF) return kSecMsgIoError;
  return 0;
}

int fileWriteLine(void *stream, const char *text) {
  auto *f = static_cast<FILE *>(stream);
  int rc = writeWithoutCr(f, text, std::strlen(text));
  if (rc == 0 && std::fputc('\n', f) == EOF) rc = kSecMsgIoError;
  // The flush makes each line appear at once on standard output; other files keep their normal
  // buffering.
  if (f == stdout) std::fflush(stdout);
  return rc;
}

// Reads one line and puts CR LF back after it. The block has no terminating null, because the CR
// overwrites it, so the length is the only measure of the data.
int fileReadTextBlock(void *stream, char *buffer, int *length, int size) {
  *length = 0;
  if (size < 3) return kSecMsgIoError;
  // Two bytes are held back for the CR LF. With size 10 the line read gets 8, so at most 7
  // characters and a null; CR then lands at index 7 at the latest and LF at index 8.
  int rc = fileReadLine(stream, buffer, size - 2);
  if (rc != 0) return rc;
  size_t n = std::strlen(buffer);
  buffer[n] = '\r';
  buffer[n + 1] = '\n';
  *length = int(n + 2);
  return 0;
}

// A short block at the end of the file is a success, and only the next call reports the end. A
// 2500-byte file read with size 1000 gives 1000, 1000 and 500 bytes, then 280.
int fileReadBinaryBlock(void *stream, char *buffer, int *length, int size) {
  auto *f = static_cast<FILE *>(stream);
  *length = 0;
  if (size < 1) return kSecMsgIoError;
  size_t n = std::fread(buffer, 1, size_t(size), f);
  *length = int(n);
  if (n == 0) return endOrError(f);
  if (n < size_t(size)) return std::feof(f) ? 0 : kSecMsgIoError;
  return 0;
}

int fileRewind(void *stream) {
  std::rewind(static_cast<FILE *>(stream));
  return 0;
}

// Works by length, so null bytes are written too. Dropping the carriage returns undoes the CR LF
// that fileReadTextBlock appends: "ab\r\n" is stored as "ab\n".
int fileWriteTextBlock(void *stream, const char *buffer, int length) {
  if (length < 0) return kSecMsgIoError;
  return writeWithoutCr(static_cast<FILE *>(stream), buffer, size_t(length));
}

int fileWriteBinaryBlock(void *stream, const char *buffer, int length) {
  // A negative length must stop here, as the conversion to size_t would turn it into a huge count.
  if (length < 0) return kSecMsgIoError;
  return std::fwrite(buffer, 1, size_t(length), static_cast<FILE *>(stream)) == size_t(length) ? 0
                                                                                               : kSecMsgIoError;
}

// The entries are positional and must keep the order of MsgStreamMethods. The text and binary
// tables differ only in their block read and block write.
const MsgStreamMethods kFileText = {fileReadLine, fileWriteLine, fileReadTextBlock, fileRewind,
                                    fileWriteTextBlock, {}};
const MsgStreamMethods kFileBinary = {fileReadLine, fileWriteLine, fileReadBinaryBlock, fileRewind,
                                      fileWriteBinaryBlock, {}};

// ---- host streams -----------------------------------------------------------

int notAvailableRead(void *, char *, int) { return kSecMsgIoError; }
int notAvailableWrite(void *, const char *) { return kSecMsgIoError; }
int notAvailableBlock(void *, char *, int *length, int) {
  *length = 0;
  return kSecMsgIoError;
}
int notAvailableRewind(void *) { return kSecMsgIoError; }
int notAvailableWriteBlock(void *, const char *, int) { return kSecMsgIoError; }

// The line was handed over by the host, so it goes back through the host's own callback and not
// through free.
void releaseHostText(char *text) {
  if (auto release = sec_cb<SecCbFreeTextFn>(kCbFreeText)) release(text);
}

// Unlike the file version, this has no separate code for the end of data: it gives 288 as well, so
// pem_frame_start over a host stream ends with 287 and not 265.
int hostReadLine(void *stream, char *buffer, int size) {
  auto readLine = sec_cb<SecCbReadLineFn>(kCbReadLine);
  char *line = readLine ? readLine(stream, sec_host_context()) : nullptr;
  if (line == nullptr) return kSecMsgIoError;
  int rc = kSecMsgIoError;
  // The count is looked at after the callback has run. A line too long for the buffer is cut: with
  // size 5, "abcdefg" is stored as "abcd".
  if (static_cast<HostInputStream *>(stream)->count > 0 && size > 0) {
    size_t n = std::strlen(line);
    if (n > size_t(size - 1)) n = size_t(size - 1);
    std::memcpy(buffer, line, n);
    buffer[n] = '\0';
    rc = 0;
  }
  // Failure is the preset result, so that a refused line also reaches this release.
  releaseHostText(line);
  return rc;
}

extern "C" {
using HostReadBytesFn = const char *(*)(void *stream, int *length);
}

int hostReadBlock(void *stream, char *buffer, int *length, int size) {
  *length = 0;
  auto readBytes = sec_cb<HostReadBytesFn>(kCbReadBytes);
  if (readBytes == nullptr || size < 1) return kSecMsgIoError;
  // Carries the buffer size into the callback and the number of bytes delivered out of it.
  int got = size;
  const char *bytes = readBytes(stream, &got);
  if (static_cast<HostInputStream *>(stream)->count < 1 || bytes == nullptr) return kSecMsgIoError;
  if (got < 0 || got > size) return kSecMsgIoError;  // more than was asked for
  std::memcpy(buffer, bytes, size_t(got));
  *length = got;
  return 0;
}

int hostStatus(HostOutputStream *out) {
  // Starting at -1 makes a stream without a status operation, or one that leaves the value alone,
  // count as failed.
  int status = -1;
  if (out->ops->status) out->ops->status(out, &status);
  return status;
}

int hostWriteLine(void *stream, const char *text) {
  auto *out = static_cast<HostOutputStream *>(stream);
  if (out == nullptr || out->ops == nullptr || out->ops->writeText == nullptr) return kSecMsgIoError;
  out->ops->writeText(out, text);
  // The write operations return nothing, so the status is asked after each one; the line end is
  // not sent once the text has failed.
  if (hostStatus(out) < 0) return kSecMsgIoError;
  out->ops->writeText(out, "\r\n");
  return hostStatus(out) < 0 ? kSecMsgIoError : 0;
}

int hostWriteBlock(void *stream, const char *buffer, int length) {
  auto *out = static_cast<HostOutputStream *>(stream);
  if (out == nullptr || out->ops == nullptr || out->ops->writeBytes == nullptr) return kSecMsgIoError;
  out->ops->writeBytes(out, buffer, length);
  return hostStatus(out) < 0 ? kSecMsgIoError : 0;
}

// Operations a host stream lacks are filled with functions that return 288, so callers can use any
// of the five entries without a null test.
const MsgStreamMethods kHostInText = {hostReadLine, notAvailableWrite, notAvailableBlock,
                                      notAvailableRewind, notAvailableWriteBlock, {}};
const MsgStreamMethods kHostInBinary = {hostReadLine, notAvailableWrite, hostReadBlock,
                                        notAvailableRewind, notAvailableWriteBlock, {}};
const MsgStreamMethods kHostOutText = {notAvailableRead, hostWriteLine, notAvailableBlock,
                                       notAvailableRewind, notAvailableWriteBlock, {}};
const MsgStreamMethods kHostOutBinary = {notAvailableRead, hostWriteLine, notAvailableBlock,
                                         notAvailableRewind, hostWriteBlock, {}};

// ---- context and key-database callbacks --------------------------------

extern "C" int keydbNothing() { return 0; }
extern "C" int keydbInsert(const uint8_t *key, uint32_t length) {
  return secmsg_insert_private_key(key, length);
}
extern "C" int keydbSelect(uint8_t *out, uint32_t *outLength, const uint8_t *publicKey,
                           uint32_t publicKeyLength) {
  return secmsg_select_private_key(out, outLength, publicKey, publicKeyLength);
}

SecMsgContext context;
SecKeyDbCallbacks keydb;

// The message-processing step: reading a PKCS message and writing its
// content is not provided by this library.
int processMessage(SecMsgContext *, SecKeyDbCallbacks *, FILE *, FILE *) { return kSecMsgIoError; }

}  // namespace

const MsgStreamMethods *secmsg_file_methods(int mode) { return mode == kSecMsgText ? &kFileText : &kFileBinary; }
const MsgStreamMethods *secmsg_host_input_methods(int mode) {
  return mode == kSecMsgText ? &kHostInText : &kHostInBinary;
}
const MsgStreamMethods *secmsg_host_output_methods(int mode) {
  return mode == kSecMsgText ? &kHostOutText : &kHostOutBinary;
}

// The size must be at least 41: the BEGIN line has 40 characters, and a smaller buffer would split
// it so that the comparison never matches.
int pem_frame_start(PemFrameReader *reader, char *line, int size) {
  reader->ended = false;
  for (;;) {
    int rc = reader->methods->readLine(reader->stream, line, size);
    if (rc == kSecMsgEndOfData) return kSecMsgNoBeginLine;
    if (rc != 0) return kSecMsgReadError;
    if (std::strncmp(line, kPemBeginLine, std::strlen(kPemBeginLine)) == 0) return 0;
  }
}

int pem_frame_read_line(PemFrameReader *reader, char *buffer, int size) {
  if (reader->ended) return kSecMsgEndOfData;
  int rc = reader->methods->readLine(reader->stream, buffer, size);
  if (rc != 0) return rc;
  if (std::strncmp(buffer, kPemEndLine, std::strlen(kPemEndLine)) == 0) {
    // Set only by a real END line. Input that stops without one also gives 280 from the stream,
    // but leaves this false, which tells the two apart.
    reader->ended = true;
    return kSecMsgEndOfData;
  }
  return 0;
}

int secmsg_start() {
  // Allocation comes first, so a failure returns before the context or callbacks are touched.
  if (keydb.database == nullptr) {
    keydb.database = std::calloc(1, 4);
    if (keydb.database == nullptr) return kSecMsgNoMemory;
  }
  context.status = 0;
  sec_error_handler_init(&context.errorHandler);
  context.textFiles = &kFileText;
  context.binaryFiles = &kFileBinary;
  context.reserved = nullptr;
  keydb.nothing1 = keydb.nothing2 = keydb.nothing4 = keydb.nothing5 = keydb.nothing6 = &keydbNothing;
  keydb.insertPrivateKey = &keydbInsert;
  keydb.selectPrivateKey = &keydbSelect;
  keydb.reserved = nullptr;
  return 0;
}

SecMsgContext *secmsg_context() { return &context; }
SecKeyDbCallbacks *secmsg_keydb() { return &keydb; }

int secmsg_insert_private_key(const uint8_t *key, uint32_t length) {
  int32_t random = 0;
  RNG_ProtectedGenRanBytes(reinterpret_cast<unsigned char *>(&random), sizeof random);
  // The label is the time followed by the random number, both in decimal: 1000 and -7 give
  // "1000-7". The random part sets apart keys added within the same second.
  std::string label = std::to_string(int32_t(std::time(nullptr))) + std::to_string(random);
  unsigned rc = webdb_addprivatekey(reinterpret_cast<const uint8_t *>(label.c_str()), uint32_t(label.size() + 1),
                                    key, length, nullptr, label.c_str());
  return rc == WEBDB_OK ? 0 : kSecMsgKeyRefused;
}

int secmsg_select_private_key(uint8_t *out, uint32_t *outLength, const uint8_t *publicKey,
                              uint32_t publicKeyLength) {
  webdb_entry *e = webdb_findbypublickey(publicKey, publicKeyLength);
  if (e == nullptr) return kSecMsgNoSuchKey;
  const webdb_field &key = e->field[WEBDB_PRIVATE];
  int rc = 0;
  // A key of 713 bytes is copied and one of 714 is refused, leaving outLength untouched.
  if (key.len >= kSecMsgPrivateKeyMax) {
    rc = kSecMsgKeyRefused;
  } else {
    if (key.len > 0) std::memcpy(out, key.data, key.len);
    *outLength = key.len;
  }
  // The entry is released on both paths, and only after the copy, because key refers into it.
  webdb_freewebdb(e);
  return rc;
}

extern "C" int ReallySimpleReceivePKCSMsg(const char *outputName, const char *inputName) {
  bool toStdout = outputName != nullptr && std::strcmp(outputName, "-") == 0;
  FILE *out = toStdout ? stdout : (outputName ? platFopen(outputName, "wb") : nullptr);
  if (out == nullptr) {
    sec_error_handler("opening output text file", 0, kSecMsgIoError);
    return kSecMsgNoOutput;
  }
  FILE *in = inputName ? platFopen(inputName, "rb") : nullptr;
  if (in == nullptr) {
    sec_error_handler("opening input file", 0, kSecMsgIoError);
    // The output is already open at this point and must be closed again, except for standard
    // output, which belongs to the whole process.
    if (!toStdout) std::fclose(out);
    return kSecMsgReadError;
  }
  int status = processMessage(&context, &keydb, in, out);
  std::fclose(in);
  if (!toStdout) std::fclose(out);
  return status;
}
