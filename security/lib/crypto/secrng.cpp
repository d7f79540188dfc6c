// The process random generator: created on first use, seeded from the
// process and system state, the key ring and the operating system's random
// source, and stirred with call times. Every toolkit call on it is made
// under the random-generator lock with the toolkit lock inside it.

#include "secrng.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cthandler.h"
#include "secport.h"
#include "winbase.h"

namespace {

constexpr uint32_t kPathBuffer = 200;
constexpr uint32_t kOsRandomBytes = 32;
const char kDefaultPath[] = "C:\\windows";

// The status record as the seeding feeds it: 36 bytes in the runtime's
// field order, whatever the host's struct stat looks like.
constexpr size_t kStatRecord = 36;

// Both members are set together: processObject passes stir.lastStir to createSeeded, so the first
// stirring interval is counted from the moment of seeding and not from zero.
struct ProcessGenerator {
  RNG_Context *context = nullptr;
  RNG_StirState stir{};
};

ProcessGenerator processGenerator;  // guarded by secrng_mtx
// Null until RNG_SetKeyRingWalker stores a walker. seedKeyRing runs only inside createSeeded, so a
// walker registered later adds nothing to a generator that already exists.
RNG_KeyRingWalker keyRingWalker = nullptr;

// Takes the toolkit lock for this one update. createSeeded can use it because sec_new_context_cell
// has released the lock by then; RNG_Stir, which holds the lock over several calls, calls
// CT_RandomUpdate directly.
void feed(CT_AlgObject *obj, const void *data, uint32_t len) {
  SecLock toolkit(sec_toolkit_mtx);
  CT_RandomUpdate(obj, static_cast<const unsigned char *>(data), len, nullptr);
}

void feedWord(CT_AlgObject *obj, uint32_t value) { feed(obj, &value, sizeof(value)); }

void put16(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Packs the fields low byte first and cuts wider host fields to the width of their slot: an inode
// of 0x12345 is fed as the bytes 0x45 0x23.
void feedStat(CT_AlgObject *obj, const std::string &path) {
  // Zeroed first, so fields that sec_stat_path does not fill are fed as zeros and not as stack
  // leftovers.
  struct stat st {};
  sec_stat_path(path.c_str(), &st);
  unsigned char rec[kStatRecord] = {};
  put32(rec + 0, uint32_t(st.st_dev));
  put16(rec + 4, uint32_t(st.st_ino));
  put16(rec + 6, uint32_t(st.st_mode));
  put16(rec + 8, uint32_t(st.st_nlink));
  put16(rec + 10, uint32_t(st.st_uid));
  put16(rec + 12, uint32_t(st.st_gid));
  // Bytes 14 and 15 stay zero: the group id ends at byte 13 and this field starts at 16.
  put32(rec + 16, uint32_t(st.st_rdev));
  put32(rec + 20, uint32_t(st.st_size));
  put32(rec + 24, uint32_t(st.st_atime));
  put32(rec + 28, uint32_t(st.st_mtime));
  put32(rec + 32, uint32_t(st.st_ctime));
  feed(obj, rec, sizeof(rec));
}

std::string orDefault(const char *buffer, uint32_t len) {
  return len == 0 ? std::string(kDefaultPath) : std::string(buffer, len);
}

// Platform 2 keeps only the drive letter, so D:\WINNT gives D:\pagefile.sys; platform 1 appends
// its file name to the whole directory. The flag is needed because orDefault has already replaced
// an empty directory by the default path.
std::string swapFilePath(const std::string &windowsDir, bool haveWindowsDir) {
  switch (sec_os_platform()) {
    case 2: {
      if (!haveWindowsDir) return kDefaultPath;
      return std::string(1, windowsDir[0]) + ":\\pagefile.sys";
    }
    case 1: return haveWindowsDir ? windowsDir + "\\win386.swp" : kDefaultPath;
    default: return kDefaultPath;
  }
}

void seedFileStatus(CT_AlgObject *obj) {
  char buffer[kPathBuffer];
  // One buffer serves all three lookups, so each path must be fed before the next call overwrites
  // it.
  uint32_t n = sec_windows_dir(buffer, sizeof(buffer));
  std::string windowsDir = orDefault(buffer, n);
  feedStat(obj, swapFilePath(windowsDir, n != 0));
  feedStat(obj, windowsDir);
  // This call takes the size before the buffer, the reverse of the two others.
  n = sec_temp_dir(sizeof(buffer), buffer);
  feedStat(obj, orDefault(buffer, n));
  n = sec_etc_path(buffer, sizeof(buffer));
  feedStat(obj, orDefault(buffer, n));
}

struct KeyRingFeed {
  CT_AlgObject *obj;
  uint32_t offset;
};

void visitEntry(void *context, const CT_Item fields[RNG_KEYRING_FIELDS]) {
  auto *f = static_cast<KeyRingFeed *>(context);
  RNG_FeedKeyRingFields(f->obj, fields, &f->offset);
}

void seedKeyRing(CT_AlgObject *obj) {
  if (keyRingWalker == nullptr) return;  // no key ring loaded
  // The clock picks the first byte to sample, 0 to 7; the offset then carries on from entry to
  // entry through visitEntry.
  KeyRingFeed f{obj, uint32_t(std::time(nullptr)) % 8};
  keyRingWalker(visitEntry, &f);
}

// The operating system's own random source, beside the weak sources above:
// it is what makes the generator's output unpredictable.
void seedOperatingSystem(CT_AlgObject *obj) {
  unsigned char bytes[kOsRandomBytes];
  // The buffer is fed only after a reported success, since otherwise its content is undefined.
  if (RtlGenRandom(bytes, sizeof(bytes))) feed(obj, bytes, sizeof(bytes));
  CT_Wipe(bytes, sizeof(bytes));
}

RNG_Context *createSeeded(uint32_t *seededAt) {
  RNG_Context *cell = sec_new_context_cell(CT_AlgMD5Random, [](CT_AlgObject *obj) {
    return CT_RandomInit(obj, CT_RandomChooser, nullptr);
  });
  if (cell == nullptr) return nullptr;
  CT_AlgObject *obj = cell->obj;
  feedWord(obj, uint32_t(std::clock()));
  feedWord(obj, uint32_t(std::time(nullptr)));
  feedWord(obj, uint32_t(getpid()));
  seedFileStatus(obj);
  seedKeyRing(obj);
  // The command-output source needs the Windows command interpreter; this
  // host has none, so that step is left out here.
  seedOperatingSystem(obj);
  *seededAt = uint32_t(std::time(nullptr));
  return cell;
}

}  // namespace

// The start function runs with the toolkit lock held, so it calls the toolkit directly and does
// not go through feed. The lock also covers the clean-up after a failed step.
RNG_Context *sec_new_context_cell(CT_InfoTypeFn type, uint32_t (*start)(CT_AlgObject *obj)) {
  auto *cell = static_cast<RNG_Context *>(std::calloc(1, sizeof(RNG_Context)));
  if (cell == nullptr) return nullptr;
  SecLock toolkit(sec_toolkit_mtx);
  uint32_t rc = CT_CreateAlgObject(&cell->obj);
  if (rc == CT_OK) rc = CT_SetAlgInfo(cell->obj, type, nullptr);
  if (rc == CT_OK) rc = start(cell->obj);
  if (rc != CT_OK) {
    CT_DestroyAlgObject(&cell->obj);
    std::free(cell);
    return nullptr;
  }
  return cell;
}

void RNG_FeedKeyRingFields(CT_AlgObject *generator, const CT_Item fields[RNG_KEYRING_FIELDS],
                           uint32_t *offset) {
  uint32_t o = *offset;
  for (uint32_t f = 0; f < RNG_KEYRING_FIELDS; ++f) {
    uint32_t len = fields[f].data == nullptr ? 0 : fields[f].len;
    // A field that ends before the next sampling position only uses up its length: at offset 6, a
    // 4-byte field is skipped and leaves 2 for the next one. A null field counts as empty.
    if (o >= len) {
      o -= len;
      continue;
    }
    // Starting at 3 in a field of 20 bytes, this feeds bytes 3, 11 and 19.
    for (uint32_t i = o; i < len; i += 8) feed(generator, fields[f].data + i, 1);
    o = 7 - ((len - o) % 8);
  }
  *offset = o;
}

void RNG_SetKeyRingWalker(RNG_KeyRingWalker walker) {
  // processObject seeds under the same lock, so the walker cannot change while the process
  // generator is being made.
  SecLock rng(secrng_mtx);
  keyRingWalker = walker;
}

RNG_Context *RNG_CreateContext() {
  uint32_t seededAt = 0;
  return createSeeded(&seededAt);
}

void RNG_DestroyContext(RNG_Context *context) {
  if (context == nullptr) return;
  {
    SecLock toolkit(sec_toolkit_mtx);
    // The object must go first, since wiping the cell clears its pointer to it.
    CT_DestroyAlgObject(&context->obj);
  }
  CT_Wipe(context, sizeof(*context));
  std::free(context);
}

void RNG_Stir(CT_AlgObject *generator, RNG_StirState *state, uint32_t now) {
  // With lastStir 1000, a call at 1300 is only recorded and one at 1301 stirs. The difference is
  // unsigned, so a clock set back gives a huge value and stirs at once. The count test also keeps
  // the index inside the table.
  if (now - state->lastStir < RNG_STIR_SECONDS && state->count < RNG_CALL_TABLE) {
    state->times[state->count++] = now;
    return;
  }
  unsigned char own[16];
  {
    SecLock toolkit(sec_toolkit_mtx);
    CT_GenerateRandomBytes(generator, own, sizeof(own), nullptr);
    CT_RandomUpdate(generator, own, sizeof(own), nullptr);
    // The whole table is fed whatever the count is; slots not refilled since the last stir still
    // hold older times.
    CT_RandomUpdate(generator, reinterpret_cast<const unsigned char *>(state->times),
                    sizeof(state->times), nullptr);
  }
  CT_Wipe(own, sizeof(own));
  state->count = 0;
  // The time of the stirring call is not put in the table; it starts the next interval.
  state->lastStir = now;
}

namespace {

// Under the random-generator lock: the process generator, made on first use.
CT_AlgObject *processObject() {
  // A failed creation leaves the context null, so the next call tries again.
  if (processGenerator.context == nullptr) {
    processGenerator.context = createSeeded(&processGenerator.stir.lastStir);
    if (processGenerator.context == nullptr) return nullptr;
  }
  return processGenerator.context->obj;
}

}  // namespace

void RNG_ProtectedGenRanBytes(unsigned char *buffer, uint32_t length) {
  SecLock rng(secrng_mtx);
  CT_AlgObject *obj = processObject();
  if (obj == nullptr) {
    // No memory for the generator: the bytes come straight from the
    // operating system rather than being left predictable.
    if (!RtlGenRandom(buffer, length)) std::abort();
    return;
  }
  // Done before the toolkit lock is taken below, because RNG_Stir takes that lock itself.
  RNG_Stir(obj, &processGenerator.stir, uint32_t(std::time(nullptr)));
  SecLock toolkit(sec_toolkit_mtx);
  CT_GenerateRandomBytes(obj, buffer, length, nullptr);
}

int SSL_RandomBytes(unsigned char *buffer, uint32_t length) {
  RNG_ProtectedGenRanBytes(buffer, length);
  return 0;
}

uint32_t RNG_KeyGen(CT_AlgObject *obj, CT_KeyObject *publicKey, CT_KeyObject *privateKey,
                    CT_Surrender *surrender) {
  SecLock rng(secrng_mtx);
  CT_AlgObject *random = processObject();
  if (random == nullptr) return CT_ERR_NO_MEMORY;
  // Both locks stay held for the whole key generation, so other users of the generator or the
  // toolkit wait for it. The order, random generator first and toolkit second, must be the same
  // everywhere to avoid deadlock.
  SecLock toolkit(sec_toolkit_mtx);
  return CT_GenerateKeypair(obj, publicKey, privateKey, random, surrender);
}

uint32_t RNG_EncryptUpdate(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen,
                           uint32_t outMax, const unsigned char *in, uint32_t inLen) {
  SecLock rng(secrng_mtx);
  CT_AlgObject *random = processObject();
  // Without a generator the call ends before the toolkit sees the input, and *outLen is not
  // written.
  if (random == nullptr) return CT_ERR_NO_MEMORY;
  SecLock toolkit(sec_toolkit_mtx);
  return CT_EncryptUpdate(obj, out, outLen, outMax, in, inLen, random, nullptr);
}

uint32_t RNG_EncryptFinal(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen,
                          uint32_t outMax) {
  SecLock rng(secrng_mtx);
  CT_AlgObject *random = processObject();
  if (random == nullptr) return CT_ERR_NO_MEMORY;
  SecLock toolkit(sec_toolkit_mtx);
  return CT_EncryptFinal(obj, out, outLen, outMax, random, nullptr);
}
