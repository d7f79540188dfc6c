// Helpers of the restore tests: a progress display that records what the
// restore statistics send it, a replace prompt that records what it is
// shown and answers as a test says, and the message layer of the backup
// tests.
#pragma once

#include "backup_support.h"
#include "reststat.h"
#include "restwin.h"

#include <functional>

#include <string>
#include <vector>

namespace restoretest {

using backuptest::MessageLayer;
using backuptest::messageText;

struct Update {
  uint32_t mask;
  DcgRestoreDisplay record;
};

class RecordingDisplay : public DcgRestoreDisplayTarget {
 public:
  int cgUpdateRestore(DcgRestoreDisplay display, uint32_t mask) override {
    updates.push_back(Update{mask, display});
    return reply;
  }
  void cgSetRunKind(int runKind) override { runKind_ = runKind; }
  void cgCloseProgress() override { ++closed; }
  void cgNetActivity(int) override {}
  int cgWaitForMedia(const char *name, const char *volume, const char *location, int skipObject,
                     int skipVolume) override {
    mediaAsked.push_back(std::string(name) + "|" + volume + "|" + location + "|" + std::to_string(skipObject) + "|" +
                         std::to_string(skipVolume));
    return mediaReply;
  }

  std::vector<Update> updates;
  int reply = 140;
  int mediaReply = 908;
  std::vector<std::string> mediaAsked;
  int runKind_ = 0;
  int closed = 0;
};

// What the replace prompt was shown, one record per question.
struct ReplaceAsked {
  std::string name, localPath, localDate, localSize, serverPath, serverDate, serverSize;
  int variant;
};

// While one lives, it answers the replace prompt (in order; 101 when the
// list runs out) and records each question.
class ScriptedReplacePrompt {
 public:
  explicit ScriptedReplacePrompt(std::vector<int> answers = {});
  ~ScriptedReplacePrompt();
  std::vector<ReplaceAsked> asked;
  std::vector<int> answers;

 private:
  static int answer(const char *name, const char *localPath, const char *localDate, const char *localSize,
                    const char *serverPath, const char *serverDate, const char *serverSize, int variant);
};

// Stand-ins for the windows of the restore controllers: they record what
// they are asked ("open 5", "hide", "progress shown", ...) in one log and
// answer as the test says.
class FakeRestoreWindow : public DcgRestoreWindow {
 public:
  explicit FakeRestoreWindow(std::vector<std::string> *log) : log_(log) {}
  void cgShow() override { log_->push_back("show"); }
  void cgHide() override { log_->push_back("hide"); }
  void cgBringToTop() override { log_->push_back("top"); }
  void cgClose() override { log_->push_back("close"); }
  void cgSetStatusText(const char *text) override { log_->push_back(std::string("status ") + text); }
  void cgSetDataModel(DTreeDataSource *m, int filled) override {
    model = m;
    log_->push_back("model " + std::to_string(filled));
  }
  void cgResetPanes() override { log_->push_back("reset panes"); }
  void cgSetChoices(DcgRestoreOptions *o) override { options = o; }
  void cgSetPointInTime(DcgDateTime *date, int *flag, int supported) override {
    pitDate = date;
    pitFlag = flag;
    pitSupported = supported;
  }
  DTreeDataSource *model = nullptr;
  DcgRestoreOptions *options = nullptr;
  DcgDateTime *pitDate = nullptr;
  int *pitFlag = nullptr;
  int pitSupported = -1;

 private:
  std::vector<std::string> *log_;
};

class FakeRestoreHolder : public DcgRestoreHolder {
 public:
  explicit FakeRestoreHolder(std::vector<std::string> *log) : log_(log) {}
  ~FakeRestoreHolder() override { log_->push_back("holder deleted"); }
  int cgUpdateRestore(DcgRestoreDisplay d, uint32_t) override {
    last = d;
    return 140;
  }
  void cgSetRunKind(int kind) override { log_->push_back("kind " + std::to_string(kind)); }
  void cgCloseProgress() override { log_->push_back("progress closed"); }
  void cgNetActivity(int) override {}
  int cgWaitForMedia(const char *, const char *, const char *, int, int) override {
    log_->push_back("media asked");
    return 101;
  }
  void cgShowRestoreProgress(DcgRestoreWindow *owner) override {
    log_->push_back(owner ? "progress shown" : "progress shown over the hub");
  }
  void cgRunEnded() override {
    log_->push_back("run ended restored=" + std::to_string(last.restoredCount) +
                    " failed=" + std::to_string(last.failedCount));
  }
  DcgFailedListTarget *cgOpenFailedList(DcgController *) override { return nullptr; }
  void cgCloseFailedList() override { log_->push_back("failed list closed"); }
  DcgRestoreDisplay last{};

 private:
  std::vector<std::string> *log_;
};

class FakeRestoreWindows : public DcgRestoreWindows {
 public:
  DcgRestoreWindow *cgOpenRestoreWindow(int kind, DcgController *) override {
    log.push_back("open " + std::to_string(kind));
    return &window;
  }
  DcgRestoreHolder *cgNewHolder(DcgController *) override { return new FakeRestoreHolder(&log); }
  void cgEstimate(DcgRestoreWindow *, DTreeDataSource *) override { log.push_back("estimate"); }
  int cgRunDestinationDialog(DcgRestoreDestination *d) override {
    log.push_back("destination");
    return destination ? destination(d) : 0;
  }
  int cgChooseRestartable(const std::vector<DcgRestartRow> &rows, uint32_t *index) override {
    log.push_back("restartable " + std::to_string(rows.size()));
    shownRows = rows;
    return choose ? choose(rows, index) : GUI_RESTART_CANCELLED;
  }
  std::vector<std::string> log;
  FakeRestoreWindow window{&log};
  std::function<int(DcgRestoreDestination *)> destination;
  std::function<int(const std::vector<DcgRestartRow> &, uint32_t *)> choose;
  std::vector<DcgRestartRow> shownRows;
};

// Differences between two host trees (names and file contents), one line
// each; empty when they are the same.
std::vector<std::string> treeDifferences(const std::string &a, const std::string &b);

}  // namespace restoretest
