// The security start-up: once per process, before the S-HTTP work that
// needs keys, it opens the key ring the host names (with its stash file or
// the host's password prompt), starts SSL, and sets the S-HTTP defaults for
// the resulting security state. Hosts may call it directly and run it again.
#pragma once

#include <cstdint>

// States of the start-up.
constexpr int kSecStateReady = 0;       // key ring open, SSL started
constexpr int kSecStateNoKeyRing = 2;   // SSL started without a usable key ring
constexpr int kSecStateFailed = -1;     // SSL failed to start
constexpr int kSecStateNotRun = -1;     // the stored result before the first run

constexpr int kSecPromptBuffer = 132;   // host word 53 fills at most this
constexpr int kSecPromptTries = 5;
constexpr const char *kSecDefaultKeyRing = "keyfile.kyr";

// The record SSL is started with: versions, key ring path, password, the
// SSL 2.0 and SSL 3.0 session timeouts.
struct SecInitRecord {
  const char *versions;
  const char *keyRingPath;
  const char *password;
  intptr_t ssl2Timeout;
  intptr_t ssl3Timeout;
};
constexpr int kSecSslTimeout2 = 100;
constexpr int kSecSslTimeout3 = 1000;
constexpr int kSecSslBadPassword = 12;  // start result that earns message 118

// Starts SSL: 0, or the secure-socket API's initialisation code. The
// library starts SSL through the secure-socket API (plox_initialize) unless
// another function is installed here; installing none restores that.
using SecSslStartFn = int (*)(const SecInitRecord *record);
void sec_set_ssl_start(SecSslStartFn start);

extern "C" {
int Security_Initialization();
int Re_Security_Initialization();
}
// The stored state: -1 before the first run.
int sec_security_state();
