// The test server's listeners for the client's other communication
// methods. Each one takes connections on its method through the platform
// layer's stand-in for it and relays every connection, byte for byte, to
// the test server's own loopback TCP port, so that the verb handling is the
// same whatever the method. One connection at a time, on a thread of its
// own; stop() cuts a connection being relayed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vldsrv {

class MethodListener {
 public:
  virtual ~MethodListener();
  // Starts listening and relaying to 127.0.0.1:tcpPort; false and err filled
  // when the method cannot listen.
  bool start(uint16_t tcpPort, std::string &err);
  void stop();
  int connectionsRelayed() const { return relayed_.load(); }
  // The connection attempts the method saw before relaying (CPI-C counts
  // its attaches, refused ones included); the others count nothing.
  virtual int attaches() const { return 0; }

 protected:
  // One connection on the method.
  struct Link {
    virtual ~Link() = default;
    // Up to n bytes; 0 or less when the connection ended.
    virtual long read(uint8_t *buf, size_t n) = 0;
    virtual bool write(const uint8_t *buf, size_t n) = 0;
    // Ends the connection; a read pending on another thread returns.
    virtual void cut() = 0;
  };
  virtual bool open(std::string &err) = 0;
  // The next connection; null when the listener failed.
  virtual std::unique_ptr<Link> accept() = 0;
  // Makes a pending accept return (by connecting to it).
  virtual void wake() = 0;
  virtual void close() = 0;
  void stopAndJoin(); // for the destructors of the methods

 private:
  void run();
  void relay(Link &link);

  uint16_t tcpPort_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> relayed_{0};
  std::mutex mu_;           // guards the two below against stop()
  Link *current_ = nullptr; // the connection being relayed
  int tcpFd_ = -1;
};

// Named pipes: one server instance of the pipe (\\.\PIPE\name or
// \PIPE\name); a second client finds the pipe busy while one is served.
std::unique_ptr<MethodListener> newPipeListener(const std::string &pipeName);

// IPX/SPX: listens on the IPX address (network, node, socket number; the
// client's IPXSERVERADDRESS and IPXSOCKET).
std::unique_ptr<MethodListener> newIpxListener(const uint8_t net[4], const uint8_t node[6], uint16_t socketNumber);

// NetBIOS: adds `name` on adapter `lana` and takes its calls. Clients on
// another adapter of the same process call it without disturbing it: a
// client's reset of its own adapter does not drop the listener's name.
std::unique_ptr<MethodListener> newNetbiosListener(const std::string &name, int lana = 1);

// CPI-C: takes the conversations to partner LU `partnerLu` for TP
// `tpName`; with a symbolic destination, enters its side information too.
// The first `refusals` attaches are refused as allocation failures to be
// retried.
std::unique_ptr<MethodListener> newCpicListener(const std::string &partnerLu, const std::string &tpName,
                                                const std::string &symDest = "", int refusals = 0);

} // namespace vldsrv
