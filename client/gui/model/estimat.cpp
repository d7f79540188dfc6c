// The transfer-time estimate: the walk over the selected objects, the
// prediction from the learned rates, and the learning after each request.

#include "estimat.h"

#include "guictl.h"
#include "guiprof.h"
#include "guitree.h"
#include "guiutil.h"
#include "ntfileio.h"
#include "procopts.h"
#include "session.h"
#include "trace.h"

#include <cstdio>

namespace {

constexpr const char *kTransferRate = ".transferRate";
constexpr const char *kReadWriteRate = ".readWriteRate";
constexpr const char *kDataBaseTime = ".dataBaseTime";
constexpr const char *kCompressionRatio = ".compressionRatio";
// The fixed time of a request (sign-on, queries, the end of the
// transaction), learned apart from the time per object so that a small run
// does not spread it over its few objects.
constexpr const char *kStartTime = ".startTime";
// The runs behind the two, as sums weighted by age (each run halves the
// weight of those before it): runs, objects, objects squared, seconds,
// objects times seconds. A straight line through them gives the start-up
// time and the time per object.
constexpr const char *kRunWeight = ".runWeight";
constexpr const char *kRunObjects = ".runObjects";
constexpr const char *kRunObjects2 = ".runObjectsSquared";
constexpr const char *kRunSeconds = ".runSeconds";
constexpr const char *kRunObjectSeconds = ".runObjectSeconds";
constexpr const char *kFitKeys[] = {kRunWeight, kRunObjects, kRunObjects2, kRunSeconds, kRunObjectSeconds};
// Runs whose object counts spread less than this (the variance of the
// counts over their mean square) cannot tell start-up from objects: one
// size seen, or nearly.
constexpr double kMinSpread = 0.05;
constexpr int kServerNameAttr = 9;
constexpr double kMaxAverageMB = 0.95;

// A straight line seconds = start + objects * perObject through the runs'
// weighted sums; neither part negative. Runs of one size share their time
// out in the proportion of the typical start-up and per-object times.
void fitLine(const double sums[5], double *start, double *perObject) {
  const double w = sums[0], n = sums[1], nn = sums[2], t = sums[3], nt = sums[4];
  *start = 0;
  *perObject = 0;
  if (w <= 0 || t <= 0) return;
  const double det = w * nn - n * n;
  if (nn > 0 && det > kMinSpread * w * nn) {
    double d = (w * nt - n * t) / det;
    double s = (t - d * n) / w;
    if (d < 0) {
      d = 0;
      s = t / w;
    } else if (s < 0) {
      s = 0;
      d = nt / nn;
    }
    *start = s;
    *perObject = d;
    return;
  }
  const double objects = n / w, seconds = t / w;
  const double typical = EST_TYPICAL_START_TIME + objects * EST_TYPICAL_OBJECT_TIME;
  *start = seconds * EST_TYPICAL_START_TIME / typical;
  *perObject = objects > 0 ? (seconds - *start) / objects : 0;
}

int compressionOn() {
  optionObject *o = optGetCurrentObj();
  OptionValues *v = o ? optGetValues(o) : nullptr;
  return v && v->compression == 1;
}

// A profile read from its file, or one that names the file it will be
// written to: without "vld.ini" yet, the first run is what starts it.
bool usable(const BaseDataClass *profile) { return profile && (profile->IsLoaded() || profile->IsNamed()); }

}  // namespace

std::string guiEstimateServer(sessObj *session) {
  const char *name = session && session->sessGetString ? session->sessGetString(session, kServerNameAttr) : nullptr;
  return name ? name : "";
}

DcgEstimate::DcgEstimate(BaseDataClass *profile, const char *server)
    : profile_(profile ? profile : guiApp() ? guiApp()->Profile() : nullptr) {
  if (server) server_ = server;
  else server_ = guiEstimateServer(guiStatObj() ? guiStatObj()->GetSession() : nullptr);
}

std::string DcgEstimate::key(const char *suffix) const { return server_ + suffix; }

int DcgEstimate::countItem(TreeNode n) {
  const uint8_t kind = model_->cgGetItemKind(n);
  if (kind != GUI_ITEM_DIR && kind != GUI_ITEM_FILE) return 0;
  ++count_;
  if (const DTreeItem *item = model_->cgGetItem(n); item && item->attributes)
    total_ = Add64(total_, item->attributes->size);
  return callback_ ? callback_(count_, total_.hi, total_.lo, data_) : 0;
}

// Selected whole and shown through the display filter, if one is set.
bool DcgEstimate::selected(TreeNode n) {
  return model_->cgGetSelType(n) == GUI_SEL_WHOLE && (model_->cgIsUnrestricted() || model_->cgInSearchScope(n));
}

int DcgEstimate::walk(TreeNode n) {
  for (; n; n = model_->cgGetNext(n)) {
    if (model_->cgGetSelType(n) == GUI_SEL_NONE) continue;
    if (selected(n))
      if (int rc = countItem(n)) return rc;
    model_->cgExpand(n, 0, 0);
    for (TreeNode leaf = model_->cgGetFirstLeaf(n); leaf; leaf = model_->cgGetNext(leaf))
      if (selected(leaf))
        if (int rc = countItem(leaf)) return rc;
    if (int rc = walk(model_->cgGetFirstChild(n))) return rc;
  }
  return 0;
}

int DcgEstimate::cgCalcEstimate(char *text, EstimateProgressFn callback, void *data) {
  count_ = 0;
  total_ = Num64{};
  callback_ = callback;
  data_ = data;
  if (model_)
    if (int rc = walk(model_->cgGetRoot())) return rc;
  if (!model_ || model_->cgGetKind() == GUI_MODEL_ARCHIVE_DELETE || !usable(profile_)) return -1;

  int transRate = 0, readRate = EST_DEFAULT_READ_RATE, ratio = 0;
  double dbTime = EST_DEFAULT_DB_TIME, startTime = 0;
  profile_->GetInt(key(kTransferRate).c_str(), &transRate);
  profile_->GetDouble(key(kStartTime).c_str(), &startTime);
  profile_->GetInt(key(kReadWriteRate).c_str(), &readRate);
  profile_->GetDouble(key(kDataBaseTime).c_str(), &dbTime);
  profile_->GetInt(key(kCompressionRatio).c_str(), &ratio);
  if (!compressionOn()) ratio = 0;
  if (transRate == 0) return -1;

  const Num64 totalKB = U64ToNum64(Num64ToU64(total_) >> 10);
  if (TR_TXN) {
    trPrintf(__FILE__, __LINE__, "(calc) totalKB:        %d\n", static_cast<int>(totalKB.lo));
    trPrintf(__FILE__, __LINE__, "(calc) totalSelected:  %d\n", static_cast<int>(count_));
    trPrintf(__FILE__, __LINE__, "(calc) transRate:      %d\n", transRate);
    trPrintf(__FILE__, __LINE__, "(calc) readRate:       %d\n", readRate);
    trPrintf(__FILE__, __LINE__, "(calc) dbTime:         %g\n", dbTime);
    trPrintf(__FILE__, __LINE__, "(calc) startTime:      %g\n", startTime);
  }
  const uint32_t sendSeconds = Div64(totalKB, Make64Lo(static_cast<uint32_t>(transRate)), nullptr).lo;
  const uint32_t readSeconds = readRate ? Div64(totalKB, Make64Lo(static_cast<uint32_t>(readRate)), nullptr).lo : 0;
  const uint32_t dbSeconds = static_cast<uint32_t>(count_ * dbTime + startTime);
  uint32_t total = dbSeconds + sendSeconds + readSeconds;
  if (ratio != 0) total = static_cast<uint32_t>(100 - ratio) * total / 100;
  std::snprintf(text, 9, "%02d:%02d:%02d", static_cast<int>(total / 3600 % 100), static_cast<int>(total % 3600 / 60),
                static_cast<int>(total % 60));
  return 0;
}

void DcgEstimate::cgStoreRates(uint32_t sent, uint32_t inspected, Num64 bytes, double elapsedMicros,
                               double networkMicros, int compressionPercent) {
  if ((bytes.hi == 0 && bytes.lo == 0) || !usable(profile_)) return;
  const Num64 kb = U64ToNum64(Num64ToU64(bytes) >> 10);
  // A rate is learned only from a time that can carry it, as the windows
  // show one: a few bytes sent in microseconds would teach a speed
  // hundreds of times too high, and every estimate after it would inherit
  // it.
  const double seconds = networkMicros >= GUI_RATE_MIN_MICROSECONDS ? networkMicros / 1000000.0 : 0;
  const int transRate = seconds != 0 ? static_cast<int>(Num64ToU64(kb) / seconds + 0.5) : 0;
  const Num64 averageKB = sent > 0 ? Div64(kb, Make64Lo(sent), nullptr) : Num64{};
  int stored = 0;
  if (transRate > 0) {
    const std::string k = key(kTransferRate);
    profile_->SetInt(k.c_str(), profile_->GetInt(k.c_str(), &stored) ? (stored + transRate) >> 1 : transRate);
  }

  double averageMB = Div64byU32(averageKB, 1024);
  if (averageMB > kMaxAverageMB) averageMB = kMaxAverageMB;
  const double overTime = elapsedMicros - networkMicros;
  const double readTime = averageMB * overTime;
  const int64_t readSeconds = static_cast<int64_t>((readTime + 500000) * 0.000001);
  const int readRate = readSeconds > 0 ? static_cast<int>(kb.lo / readSeconds) : 0;
  {
    const std::string k = key(kReadWriteRate);
    profile_->SetInt(k.c_str(), profile_->GetInt(k.c_str(), &stored) ? (stored + readRate) >> 1 : readRate);
  }

  // What is neither network nor reading is the request's start-up and
  // the server's work per object. The run joins the earlier ones and a
  // line through them all parts the two.
  const double n = inspected ? inspected : 1;
  const double restSeconds = overTime > readTime ? (overTime - readTime) / 1000000.0 : 0;
  const double run[5] = {1, n, n * n, restSeconds, n * restSeconds};
  double sums[5] = {};
  for (int i = 0; i < 5; ++i) {
    const std::string k = key(kFitKeys[i]);
    double old = 0;
    sums[i] = (profile_->GetDouble(k.c_str(), &old) ? old * 0.5 : 0) + run[i];
    profile_->SetDouble(k.c_str(), sums[i]);
  }
  double startTime = 0, dbTime = 0;
  fitLine(sums, &startTime, &dbTime);
  profile_->SetDouble(key(kStartTime).c_str(), startTime);
  profile_->SetDouble(key(kDataBaseTime).c_str(), dbTime);
  if (TR_TXN) {
    trPrintf(__FILE__, __LINE__, "(store) averageKB: %d kB\n", static_cast<int>(averageKB.lo));
    trPrintf(__FILE__, __LINE__, "(store) transRate: %d kB/s\n", transRate);
    trPrintf(__FILE__, __LINE__, "(store) avgKBdivByOneMB: %g\n", averageMB);
    trPrintf(__FILE__, __LINE__, "(store) overTime: %g\n", overTime);
    trPrintf(__FILE__, __LINE__, "(store) readTime: %g \xB5s\n", readTime);
    trPrintf(__FILE__, __LINE__, "(store) readRate: %d kB/s\n", readRate);
    trPrintf(__FILE__, __LINE__, "(store) dbTime: %g s\n", dbTime);
    trPrintf(__FILE__, __LINE__, "(store) startTime: %g s\n", startTime);
    trPrintf(__FILE__, __LINE__, "(store) compRatio: %d\n", compressionPercent);
  }
  if (compressionPercent > EST_COMPRESSION_UNKNOWN) {
    const std::string k = key(kCompressionRatio);
    profile_->SetInt(k.c_str(), profile_->GetInt(k.c_str(), &stored) ? (stored + compressionPercent) / 2
                                                                      : compressionPercent);
  }
  // What the run taught is kept at once: a client that is killed or crashes
  // later does not lose it. The whole profile is written beside the file
  // and then replaces it, so the other keys stay and no half file is left.
  profile_->SaveIfChanged();
}

void DcgEstimate::cgClearStored() {
  if (!profile_) return;
  for (const char *suffix : {kTransferRate, kReadWriteRate, kDataBaseTime, kCompressionRatio, kStartTime})
    profile_->Delete(key(suffix).c_str());
  for (const char *suffix : kFitKeys) profile_->Delete(key(suffix).c_str());
  profile_->SaveIfChanged();
}
