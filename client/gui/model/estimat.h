// The transfer-time estimate: predicts how long a backup of the objects
// selected in a model takes, from rates learned per server and kept in the
// GUI profile "vld.ini": the network and reading rates and the compression
// move halfway towards what each finished request measured; a request's
// start-up time and the time per object are parted by a line through the
// recent runs. It owns neither the model nor the profile.
#pragma once

#include "numutils.h"

#include <cstdint>
#include <string>

class BaseDataClass;
class DTreeDataSource;
struct sessObj;
struct DcgTreeNode;
typedef DcgTreeNode *TreeNode;

// (objects so far, total bytes high and low word, data): non-zero stops.
typedef int (*EstimateProgressFn)(uint32_t count, uint32_t bytesHigh, uint32_t bytesLow, void *data);

// Defaults of the learned values when a key is absent.
constexpr int EST_DEFAULT_READ_RATE = 1024;       // KB per second
constexpr double EST_DEFAULT_DB_TIME = 0.03;      // seconds per object
constexpr int EST_COMPRESSION_UNKNOWN = -999;
// What a request's fixed start-up and one object typically cost, in
// seconds: only their proportion counts, to share out the time of runs that
// were all of one size (a line through them cannot part the two).
constexpr double EST_TYPICAL_START_TIME = 1.0;
constexpr double EST_TYPICAL_OBJECT_TIME = 0.002;

class DcgEstimate {
 public:
  // profile null: the application's; server null: the session's server name.
  explicit DcgEstimate(BaseDataClass *profile = nullptr, const char *server = nullptr);

  // The model walked by cgCalcEstimate; not owned, it must outlive the walk.
  void cgSetModel(DTreeDataSource *model) { model_ = model; }
  // 0 and "hh:mm:ss" in text (at least 9 bytes); -1 when no estimate can
  // be made; the callback's non-zero reply when it stopped the walk.
  // Counts the wholly selected folders and files (loading the selected nodes
  // on the way) into Count and Total first, whatever the result.
  int cgCalcEstimate(char *text, EstimateProgressFn callback, void *data);
  // Learns from one finished request (times in microseconds; compression
  // EST_COMPRESSION_UNKNOWN when not known) and saves the profile at once.
  // Nothing is learned for a run of no bytes or without a usable profile.
  // A run whose reading time rounds to 0 s moves the read rate towards 0.
  void cgStoreRates(uint32_t sent, uint32_t inspected, Num64 bytes, double elapsedMicros, double networkMicros,
                    int compressionPercent);
  // Deletes every learned value of this server and saves the profile.
  void cgClearStored();

  // The objects and bytes the last cgCalcEstimate counted.
  uint32_t Count() const { return count_; }
  Num64 Total() const { return total_; }

 private:
  std::string key(const char *suffix) const;
  bool selected(TreeNode n);
  int walk(TreeNode n);
  int countItem(TreeNode n);
  BaseDataClass *profile_;
  std::string server_;
  DTreeDataSource *model_ = nullptr;
  uint32_t count_ = 0;
  Num64 total_{};
  EstimateProgressFn callback_ = nullptr;
  void *data_ = nullptr;
};

// The server name the rates are kept under for a session ("" without one).
std::string guiEstimateServer(sessObj *session);
