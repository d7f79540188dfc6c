// The natives of the Java class SecureNI (default package), which loads
// webseclib (System.loadLibrary("webseclib")) and issues certificates from
// the authority's key ring with them: MakeCliCert, MakeSrvCert and
// GetCACert, under the names the JVM looks up. Each converts its strings,
// checks its parameters, runs the operation and hands the result text, or
// the error message, back in the caller's StringBuffer. Nothing here reads
// the console.

#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "camsg.h"
#include "canative.h"
#include "der.h"
#include "secport.h"
#include "stash.h"

namespace {

constexpr jint kOk = 0;
constexpr jint kFailed = -1;
constexpr jint kNoPassword = -2;
constexpr jint kNoLocks = -999;
constexpr jint kNoClass = -10;
constexpr jint kNoMethod = -11;
constexpr jint kTooLong = -12;

// Message numbers of the parameter checks.
constexpr int kMsgRequired = 79;
constexpr int kMsgNoKeyRing = 80;
constexpr int kMsgNoRequest = 81;
constexpr int kMsgNoSpkac = 82;
constexpr int kMsgNoOutput = 83;
constexpr int kMsgNoPasswordNoStash = 84;
constexpr int kMsgRingUnreadable = 85;

// A Java string as a NUL-terminated heap copy of its UTF-8 bytes; NULL for
// a null or empty string. Wiped when the scope ends (it may be a password).
class JText {
 public:
  JText(JNIEnv *env, jstring s) {
    if (s == nullptr) return;
    jsize n = env->GetStringUTFLength(s);
    if (n <= 0) return;
    const char *utf = env->GetStringUTFChars(s, nullptr);
    if (utf == nullptr) return;
    text_ = static_cast<char *>(std::malloc(size_t(n) + 1));
    if (text_ != nullptr) {
      std::memcpy(text_, utf, size_t(n));
      text_[n] = '\0';
      len_ = size_t(n);
    }
    env->ReleaseStringUTFChars(s, utf);
  }
  ~JText() { S_Zfree(text_, len_); }
  JText(const JText &) = delete;
  JText &operator=(const JText &) = delete;
  const char *get() const { return text_; }
  uint32_t size() const { return uint32_t(len_); }

 private:
  char *text_ = nullptr;
  size_t len_ = 0;
};

// Clears a pending Java exception left by a failed lookup.
void clearException(JNIEnv *env) {
  if (env->ExceptionCheck()) env->ExceptionClear();
}

jint setStringBuffer(JNIEnv *env, jobject buffer, const char *text) {
  jclass cls = buffer ? env->GetObjectClass(buffer) : nullptr;
  if (cls == nullptr) return kNoClass;
  jmethodID capacity = env->GetMethodID(cls, "capacity", "()I");
  clearException(env);
  jmethodID setLength = env->GetMethodID(cls, "setLength", "(I)V");
  clearException(env);
  jmethodID setCharAt = env->GetMethodID(cls, "setCharAt", "(IC)V");
  clearException(env);
  if (capacity == nullptr || setLength == nullptr || setCharAt == nullptr) return kNoMethod;
  size_t n = text ? std::strlen(text) : 0;
  if (n > size_t(env->CallIntMethod(buffer, capacity))) return kTooLong;
  env->CallVoidMethod(buffer, setLength, jint(n));
  for (size_t i = 0; i < n; i++)
    env->CallVoidMethod(buffer, setCharAt, jint(i), jchar(static_cast<unsigned char>(text[i])));
  return kOk;
}

// The result of a native: the output text or the error text into the
// buffer; a failure to fill it replaces the result.
jint finish(JNIEnv *env, jobject buffer, jint rc, const char *output, const char *error) {
  jint set = setStringBuffer(env, buffer, rc == kOk ? (output ? output : "") : (error ? error : ""));
  return set != kOk ? set : rc;
}

// The stash file beside a key ring: its last three characters made "sth".
bool stashExists(const char *keyRing) {
  std::string name = keyRing;
  if (name.size() < 3) return false;
  name.replace(name.size() - 3, 3, "sth");
  return CA_FileReadable(name.c_str());
}

// The first required text that is missing, as its message; 0 when all are
// there.
struct Required {
  const char *text;
  int message;
};
int firstMissing(std::initializer_list<Required> required) {
  for (const Required &r : required)
    if (r.text == nullptr) return r.message;
  return 0;
}

// The checks the two issuing natives share, after their own.
jint checkRing(const char *keyRing, const char *password, const char **error) {
  if (!CA_FileReadable(keyRing)) {
    ca_set_error(error, kMsgRingUnreadable);
    return kFailed;
  }
  if (password == nullptr && !stashExists(keyRing)) {
    ca_set_error(error, kMsgNoPasswordNoStash);
    return kNoPassword;
  }
  return kOk;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_SecureNI_MakeCliCert(JNIEnv *env, jobject, jstring commonName,
                                                 jstring organization, jstring unit, jstring locality,
                                                 jstring state, jstring postalCode, jstring country,
                                                 jstring, jstring, jstring spkac, jstring, jstring keyRing,
                                                 jstring password, jstring required, jobject buffer) {
  if (sec_create_mutexes() != 0) return kNoLocks;
  JText cn(env, commonName), o(env, organization), ou(env, unit), l(env, locality), st(env, state),
      pc(env, postalCode), c(env, country), req(env, spkac), ring(env, keyRing), pw(env, password),
      must(env, required);
  const char *error = nullptr;
  char *output = nullptr;
  uint32_t outputLen = 0;
  jint rc = kOk;
  if (int missing = firstMissing({{must.get(), kMsgRequired}, {ring.get(), kMsgNoKeyRing}, {req.get(), kMsgNoSpkac}})) {
    ca_set_error(&error, missing);
    rc = kFailed;
  } else if ((rc = checkRing(ring.get(), pw.get(), &error)) == kOk) {
    CA_ClientRequest names = {cn.get(), o.get(), ou.get(), l.get(), st.get(), pc.get(), c.get()};
    rc = MakeClientCert(&output, &outputLen, ring.get(), req.get(), req.size(), &names, pw.get(), &error);
  }
  rc = finish(env, buffer, rc, output, error);
  S_Zfree(output, outputLen);
  return rc;
}

JNIEXPORT jint JNICALL Java_SecureNI_MakeSrvCert(JNIEnv *env, jobject, jstring keyRing, jstring password,
                                                 jstring, jstring request, jint unused, jstring required,
                                                 jobject buffer) {
  if (sec_create_mutexes() != 0) return kNoLocks;
  JText ring(env, keyRing), pw(env, password), req(env, request), must(env, required);
  const char *error = nullptr;
  char *output = nullptr;
  uint32_t outputLen = 0;
  jint rc = kOk;
  if (int missing = firstMissing({{must.get(), kMsgRequired}, {ring.get(), kMsgNoKeyRing}, {req.get(), kMsgNoRequest}})) {
    ca_set_error(&error, missing);
    rc = kFailed;
  } else if ((rc = checkRing(ring.get(), pw.get(), &error)) == kOk) {
    rc = MakeServerCert(&output, &outputLen, ring.get(), pw.get(), req.get(), unused, &error);
  }
  rc = finish(env, buffer, rc, output, error);
  S_Zfree(output, outputLen);
  return rc;
}

JNIEXPORT jint JNICALL Java_SecureNI_GetCACert(JNIEnv *env, jobject, jstring format, jstring password,
                                               jstring keyRing, jstring outputFile, jobject buffer) {
  if (sec_create_mutexes() != 0) return kNoLocks;
  JText fmt(env, format), pw(env, password), ring(env, keyRing), file(env, outputFile);
  const char *error = nullptr;
  jint rc = kOk;
  if (int missing = firstMissing({{ring.get(), kMsgNoKeyRing}, {file.get(), kMsgNoOutput}})) {
    ca_set_error(&error, missing);
    rc = kFailed;
  } else {
    // Without a password the stash file's counts; none leaves it missing
    // and the key ring read fails with its message (never a prompt).
    char *stashed = pw.get() == nullptr ? webdb_recoverstash(ring.get()) : nullptr;
    rc = WriteCACert(fmt.get(), pw.get() ? pw.get() : stashed, ring.get(), file.get(), &error);
    S_Zfree(stashed, stashed ? std::strlen(stashed) : 0);
  }
  return finish(env, buffer, rc, "", error);
}

}  // extern "C"
