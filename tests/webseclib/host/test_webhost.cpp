// An outside host of libwebseclib.so: this program links nothing of the
// project, loads the library by name and reaches one or more calls of each
// family of its exports through dlsym, with its own declarations of the
// calls (the records it passes are opaque to it).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The leak checker's call, when the program runs under it.
extern "C" void __lsan_ignore_object(const void *) __attribute__((weak));

namespace {

// The library is opened on the first call and the result, null included, is kept for later calls;
// nothing closes it again. RTLD_NOW resolves undefined functions at load time, so a missing
// dependency fails here and not in the middle of a test.
void *library() {
  static void *lib = dlopen(WEBSECLIB_FILE, RTLD_NOW | RTLD_LOCAL);
  return lib;
}

// Fn is a function pointer type and has to match the export exactly: dlsym yields a bare address,
// so the compiler cannot notice a wrong argument list. Null means that the load failed or that the
// name is not exported.
template <typename Fn>
Fn call(const char *name) {
  void *lib = library();
  if (lib == nullptr) return nullptr;
  return reinterpret_cast<Fn>(dlsym(lib, name));
}

// Declares var in the enclosing scope and asserts it, so it is two statements and cannot be the
// unbraced body of an if. A failed ASSERT_NE returns from the function, which must therefore
// return void.
#define BIND(var, type, name)                                                                                         \
  auto var = call<type>(name);                                                                                        \
  ASSERT_NE(var, nullptr) << name << ": " << dlerror()

class WebHost : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests may pass library() to
  // dlsym without checking it again.
  void SetUp() override { ASSERT_NE(library(), nullptr) << dlerror(); }
};

TEST_F(WebHost, SslEngineAndSecureSocketCalls) {
  BIND(create, void *(*)(uint32_t, uint32_t), "SSL_Create");
  BIND(destroy, void (*)(void *), "SSL_Destroy");
  BIND(socRead, int (*)(void *, char *, int), "plox_secure_soc_read");
  BIND(active, int (*)(), "web_security_active");
  void *conn = create(7, 0);
  ASSERT_NE(conn, nullptr);
  destroy(conn);
  char buffer[4];
  // The null first argument must come back as the error code -101, not as a crash.
  EXPECT_EQ(socRead(nullptr, buffer, int(sizeof buffer)), -101);
  EXPECT_EQ(active(), -1);
}

TEST_F(WebHost, RandomBytesAndTheGeneratorsLock) {
  BIND(bytes, void (*)(unsigned char *, uint32_t), "RNG_ProtectedGenRanBytes");
  BIND(createContext, void *(*)(), "RNG_CreateContext");
  BIND(destroyContext, void (*)(void *), "RNG_DestroyContext");
  // Only the presence of this symbol is checked. It is not called, so it is looked up directly
  // instead of through BIND, which needs a function type.
  void *lock = dlsym(library(), "secrng_mtx");
  ASSERT_NE(lock, nullptr);
  unsigned char a[32] = {}, b[32] = {};
  bytes(a, sizeof a);
  bytes(b, sizeof b);
  // Both arrays start as zeros, so a generator that wrote nothing fails here as well as one that
  // repeats itself. Two honest draws of 32 bytes agree by chance once in 2^256.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  void *context = createContext();
  ASSERT_NE(context, nullptr);
  destroyContext(context);
}

TEST_F(WebHost, KeyDatabaseRootsStashAndArmor) {
  BIND(roots, int (*)(), "Get_Hard_ROOTs");
  BIND(next, void *(*)(void **), "webdb_getnext");
  BIND(pksize, int (*)(const void *), "webdb_pksize");
  BIND(freeEntry, int (*)(void *), "webdb_freewebdb");
  BIND(wipe, void (*)(), "webdb_deletewholedb");
  BIND(labelText, int (*)(const char *, char **), "X509_LabelTo1485");
  BIND(stash, unsigned (*)(const char *, const char *), "webdb_stash");
  BIND(recover, char *(*)(const char *), "webdb_recoverstash");
  BIND(unstash, unsigned (*)(const char *), "webdb_deletestash");
  BIND(freeBlock, void (*)(void *), "webdb_free_password");
  BIND(dearmor, int (*)(const char *, uint32_t, uint8_t **, uint32_t *), "dearmor_to_bin");

  ASSERT_EQ(roots(), 0);
  void *cursor = nullptr;
  int entries = 0;
  // A null cursor both starts the walk and marks its end, so it can only be tested after a call: a
  // while loop would never begin. The break covers a call that gives no entry at all.
  do {
    void *entry = next(&cursor);
    if (entry == nullptr) break;
    ++entries;
    EXPECT_GE(pksize(entry), 512);
    // The entry is released before the next step, so its size has to be read first, and the cursor
    // has to stay usable without it.
    freeEntry(entry);
  } while (cursor != nullptr);
  // An exact count: a change to the set of roots that Get_Hard_ROOTs loads has to change this
  // number too.
  EXPECT_EQ(entries, 8);
  char *text = nullptr;
  // This 8 is the status for an unknown label and has nothing to do with the eight entries counted
  // above.
  EXPECT_EQ(labelText("no such label", &text), 8);
  wipe();

  char dir[] = "/tmp/webhostXXXXXX";
  // mkdtemp writes the final name over the X's, which is why dir is a writable array and not a
  // pointer to a literal.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string ring = std::string(dir) + "/web.kyr";
  ASSERT_EQ(stash(ring.c_str(), "ring pw"), 0u);
  char *password = recover(ring.c_str());
  ASSERT_NE(password, nullptr);
  EXPECT_STREQ(password, "ring pw");
  freeBlock(password);
  // The expected result is 129, not 0, although the stash is gone afterwards: the next recover
  // finds nothing.
  EXPECT_EQ(unstash(ring.c_str()), 129u);
  EXPECT_EQ(recover(ring.c_str()), nullptr);
  // rmdir takes only an empty folder, so it relies on the stash having been deleted; its result is
  // not checked.
  rmdir(dir);

  uint8_t *bytes = nullptr;
  uint32_t length = 0;
  // The length 9 counts the line break, which the decoder must skip: "aGVs" gives "hel" and "bG8="
  // gives "lo", five bytes in all.
  ASSERT_EQ(dearmor("aGVs\nbG8=", 9, &bytes, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), length), "hello");
  std::free(bytes);
  // The star is outside the base64 alphabet, so the whole text is refused.
  EXPECT_EQ(dearmor("a*b", 3, &bytes, &length), -1);
}

TEST_F(WebHost, NamesKeysRequestsAndTexts) {
  BIND(toDer, int (*)(uint8_t **, uint32_t *, const char *), "X509_1485ToDER");
  BIND(toText, int (*)(const uint8_t *, uint32_t, char **), "X509_DERTo1485");
  BIND(newKey, void *(*)(void *, int), "PKCS1_CreatePrivateKeyBySize");
  BIND(encodeKey, int (*)(uint8_t **, uint32_t *, const char *, void *), "PKCS8_EncodePrivateKey");
  BIND(decodeKey, void *(*)(const uint8_t *, uint32_t, const char *), "PKCS8_DecodePrivateKey");
  BIND(compose,
       int (*)(const char *, const char *, const char *, const char *, const char *, const char *, const char *,
               uint8_t **, uint32_t *, void *, uint8_t **, uint32_t *, char **, uint32_t *),
       "Compose_RFC_Cert_Req");
  BIND(zfree, void (*)(void *, size_t), "S_Zfree");
  BIND(dearmorCert, int (*)(uint8_t **, uint32_t *, const char *, uint32_t), "certdearmor");

  uint8_t *name = nullptr;
  uint32_t nameLen = 0;
  ASSERT_EQ(toDer(&name, &nameLen, "CN=Web Host, O=VELD, C=US"), 0);
  char *text = nullptr;
  ASSERT_EQ(toText(name, nameLen, &text), 0);
  // The round trip normalises the text: "CN=Web Host" comes back with a space on each side of the
  // equals sign, so the result differs from the input.
  EXPECT_STREQ(text, "CN = Web Host, O = VELD, C = US");
  std::free(text);
  std::free(name);
  // A country is a two-letter code, so the three letters of "USA" are refused with status 2.
  EXPECT_EQ(toDer(&name, &nameLen, "C=USA"), 2);

  EXPECT_EQ(newKey(nullptr, 1024), nullptr);  // above 512 bits: none
  void *key = newKey(nullptr, 512);
  ASSERT_NE(key, nullptr);
  uint8_t *der = nullptr;
  uint32_t derLen = 0;
  ASSERT_EQ(encodeKey(&der, &derLen, "key pw", key), 0);
  // A wrong password must give no key at all, not a key with garbage in it.
  EXPECT_EQ(decodeKey(der, derLen, "wrong pw"), nullptr);
  void *back = decodeKey(der, derLen, "key pw");
  EXPECT_NE(back, nullptr);
  zfree(der, derLen);

  uint8_t *subject = nullptr, *request = nullptr;
  uint32_t subjectLen = 0, requestLen = 0, requestTextLen = 0;
  char *requestText = nullptr;
  // The null in seventh place leaves that text out. The subject, the request and its text come
  // back as three separate blocks, each freed below, while key stays with the test.
  ASSERT_EQ(compose("US", "Ohio", "Dayton", "VELD", "Web", "www.example.com", nullptr, &subject, &subjectLen, key,
                    &request, &requestLen, &requestText, &requestTextLen),
            0);
  ASSERT_NE(request, nullptr);
  ASSERT_GT(requestLen, 2u);
  EXPECT_EQ(request[0], 0x30);  // a certificate (SEQUENCE)
  ASSERT_NE(subject, nullptr);
  ASSERT_NE(requestText, nullptr);
  EXPECT_GT(requestTextLen, 0u);
  std::free(subject);
  std::free(request);
  std::free(requestText);

  uint8_t *cert = nullptr;
  uint32_t certLen = 0;
  // On failure the output pointer stays null, so there is nothing to free.
  EXPECT_EQ(dearmorCert(&cert, &certLen, "!!", 2), -1);
  EXPECT_EQ(cert, nullptr);
  // Destroying a key cell is not among the library's exports: a host
  // keeps the cells it made for the life of the process.
  if (__lsan_ignore_object) {
    // The weak declaration leaves this function's address null when no leak checker is present,
    // hence the condition before the calls.
    __lsan_ignore_object(key);
    __lsan_ignore_object(back);
  }
}

TEST_F(WebHost, CertificateSigningCommandEndsTheProcessWithItsCode) {
  BIND(certutil, void (*)(int, char **), "certutilmain");
  // The command ends the process it runs in, so it gets a child of its own and the parent reads
  // the exit status.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the child's stderr is redirected; the parent's test output is untouched.
    std::freopen("/dev/null", "w", stderr);
    char program[] = "certutil", bad[] = "-x";
    char *argv[] = {program, bad, nullptr};
    certutil(2, argv);
    _exit(99);  // certutilmain never returns
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code means something only when the child exited by itself and was not killed by a
  // signal. A 99 would show that the command had returned.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);  // refused: -1
}

TEST_F(WebHost, CallbacksSHttpPortabilityAndJavaNatives) {
  BIND(init, uintptr_t *(*)(), "init_callbacks");
  BIND(set, int (*)(uintptr_t *), "set_security_callbacks");
  BIND(optionName, const char *(*)(int), "ecryptopt_name");
  BIND(optionKind, int (*)(const char *), "ecryptopt_enum");
  BIND(createEvent, uint32_t (*)(const char *, void **, uint32_t, int), "DosCreateEventSem");
  BIND(postEvent, uint32_t (*)(void *), "DosPostEventSem");
  BIND(queryEvent, uint32_t (*)(void *, uint32_t *), "DosQueryEventSem");
  BIND(closeEvent, uint32_t (*)(void *), "DosCloseEventSem");
  // The natives are only looked up, since calling them would need a Java environment.
  for (const char *native : {"Java_SecureNI_MakeCliCert", "Java_SecureNI_MakeSrvCert", "Java_SecureNI_GetCACert"})
    EXPECT_NE(dlsym(library(), native), nullptr) << native;

  uintptr_t *table = init();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(set(table), 0);
  // The caller owns the block init_callbacks returned and frees it once the table has been set.
  std::free(table);
  const char *name = optionName(1);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(optionKind(name), 1);

  void *event = nullptr;
  ASSERT_EQ(createEvent(nullptr, &event, 0, 0), 0u);
  // The 9 is a value no query here should give, so the 0 expected below proves that the call wrote
  // the count. One post then raises it to 1.
  uint32_t count = 9;
  EXPECT_EQ(queryEvent(event, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(postEvent(event), 0u);
  EXPECT_EQ(queryEvent(event, &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(closeEvent(event), 0u);
}

}  // namespace
