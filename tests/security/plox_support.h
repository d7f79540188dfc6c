// Helpers for the tests of the SSL socket library and of TCP/IP over SSL:
// the key rings both sides of a connection open (a server ring with one own
// 512-bit key and its self-signed certificate, a client ring that trusts
// that certificate) and the records as the library's callers fill them.
#pragma once

#include <cstdint>
#include <string>

#include "sec_test_support.h"

namespace ploxtest {

// The own key's certificate lives in the work folder as own.der and its
// key as own.key (PEM), for a peer that trusts it.
class Rings {
 public:
  Rings();
  // Writes the ring with the own key and certificate (the ring's default
  // key) at a client path under password; true when written. trustItself
  // makes the own certificate a trusted root as well, so that a peer
  // showing it is accepted.
  bool writeOwnRing(const char *path, const char *password, bool trustItself = false);
  // Writes a ring without keys that trusts the own certificate as a root.
  bool writeTrustingRing(const char *path, const char *password);
  std::string certFile() const { return dir_.file("own.der"); }
  std::string keyFile() const { return dir_.file("own.key"); }
  const std::string &cert() const { return cert_; }

 private:
  sectool::Workdir dir_;
  std::string cert_;
};

} // namespace ploxtest
