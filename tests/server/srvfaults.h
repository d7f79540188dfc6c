// Scripted transaction aborts: the server ends chosen update transactions
// with vote 2 and a chosen reason, rolling their changes back, as a real
// server does when it runs out of space or waits for a volume.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace vldsrv {

class TxnFaults {
 public:
  // The nth EndTxn counted from now (1 the next) is aborted with reason.
  void abortAt(int nth, uint8_t reason);
  // Every EndTxn from now on is aborted with reason (until clear()).
  void abortAll(uint8_t reason);
  void clear();
  // Called for each EndTxn the client votes to commit: true with the reason
  // when this one is to be aborted.
  bool next(uint8_t *reason);

 private:
  std::mutex mu_;
  int seen_ = 0;
  std::map<int, uint8_t> scripted_;
  int all_ = -1;
};

} // namespace vldsrv
