/*
 * Counts calls of next() and picks which ones to abort; a scripted reason, used once, wins over
 * the standing one.
 */
#include "srvfaults.h"

namespace vldsrv {

void TxnFaults::abortAt(int nth, uint8_t reason) {
  std::lock_guard<std::mutex> g(mu_);
  // Keyed by absolute count: with seen_ at 4, nth 1 marks call 5.
  scripted_[seen_ + nth] = reason;
}

void TxnFaults::abortAll(uint8_t reason) {
  std::lock_guard<std::mutex> g(mu_);
  all_ = reason;
}

void TxnFaults::clear() {
  std::lock_guard<std::mutex> g(mu_);
  scripted_.clear();
  all_ = -1;
}

bool TxnFaults::next(uint8_t *reason) {
  std::lock_guard<std::mutex> g(mu_);
  ++seen_;
  const auto it = scripted_.find(seen_);
  if (it != scripted_.end()) {
    *reason = it->second;
    scripted_.erase(it);
    return true;
  }
  // Reason 0 still aborts; only -1 means off.
  if (all_ >= 0) {
    *reason = static_cast<uint8_t>(all_);
    return true;
  }
  return false;
}

} // namespace vldsrv
