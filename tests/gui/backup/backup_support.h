// Helpers of the backup tests: a progress display and a failed-objects
// window that record what the statistics send them, and the message layer
// with the build's repository and an error log in a file.
#pragma once

#include "archcont.h"
#include "backstat.h"
#include "veqnls.h"

#include <string>
#include <vector>

namespace backuptest {

struct Update {
  uint32_t mask;
  DcgBackupDisplay record;
};

class RecordingDisplay : public DcgBackupDisplayTarget {
 public:
  int cgUpdateBackup(DcgBackupDisplay display, uint32_t mask) override;
  void cgSetRunKind(int runKind) override { runKind_ = runKind; }
  void cgCloseProgress() override { ++closed; }
  void cgNetActivity(int) override {}
  int cgWaitForMedia(const char *name, const char *text1, const char *text2, int enableSkipObject,
                     int enableSkipVolume) override;

  std::vector<Update> updates;
  int reply = 140;        // what every update replies
  int mediaReply = 908;   // what the wait-for-media prompt replies
  std::vector<std::string> mediaAsked;  // "name|skip object|skip volume"
  int runKind_ = 0;
  int closed = 0;
};

class RecordingFailedList : public DcgFailedListTarget {
 public:
  void cgAddFailed(const DcgFailedObject &entry) override { names.push_back(entry.name); }
  std::vector<std::string> names;
};

// The repository of the build, its error log at path (through the drive
// table when the path names a drive), the log settings installed.
class MessageLayer {
 public:
  MessageLayer();
  ~MessageLayer();
  void setErrorLog(const std::string &path) { nlSetErrorLogPath(path.c_str()); }
  int rc() const { return rc_; }

 private:
  NlsLogSettings settings_;
  int rc_;
};

// Stand-ins for the windows of the controllers: they record what they are
// asked and answer as the test says.
class FakeSelection : public DcgSelectionWindow {
 public:
  void cgShow() override { log.push_back("show"); }
  void cgHide() override { log.push_back("hide"); }
  void cgBringToTop() override { log.push_back("top"); }
  void cgClose() override { log.push_back("close"); }
  void cgSetStatusText(const char *text) override { log.push_back(std::string("status ") + text); }
  void cgSetModel(DTreeDataSource *m) override { model = m; }
  void cgSetBackupChoices(const DcgBackupChoices &c) override { given = c; }
  void cgGetBackupChoices(DcgBackupChoices *c) override {
    *c = given;
    c->typeIndex = typeIndex;
  }
  void cgSetArchiveChoices(const DcgArchiveChoices &c) override { archive = c; }
  void cgGetArchiveChoices(DcgArchiveChoices *c) override { *c = archive; }
  DcgArchiveChoices archive{};
  std::vector<std::string> log;
  DTreeDataSource *model = nullptr;
  DcgBackupChoices given{};
  uint8_t typeIndex = 0;
};

class FakeHolder : public DcgProgressHolder {
 public:
  explicit FakeHolder(std::vector<std::string> *log) : log_(log) {}
  ~FakeHolder() override { log_->push_back("holder deleted"); }
  int cgUpdateBackup(DcgBackupDisplay d, uint32_t) override {
    last = d;
    return 140;
  }
  void cgSetRunKind(int kind) override { log_->push_back("kind " + std::to_string(kind)); }
  void cgCloseProgress() override { log_->push_back("progress closed"); }
  void cgNetActivity(int) override {}
  int cgWaitForMedia(const char *, const char *, const char *, int, int) override { return 101; }
  void cgShowBackupProgress(DcgSelectionWindow *) override { log_->push_back("progress shown"); }
  void cgRunEnded() override {
    log_->push_back("run ended sent=" + std::to_string(last.sentCount) +
                    " inspected=" + std::to_string(last.inspectedCount));
  }
  DcgFailedListTarget *cgOpenFailedList(DcgController *) override { return nullptr; }
  DcgBackupDisplay last{};

 private:
  std::vector<std::string> *log_;
};

class FakeWindows : public DcgWorkWindows {
 public:
  DcgSelectionWindow *cgOpenSelection(int kind, DcgController *) override {
    log.push_back("open " + std::to_string(kind));
    return &selection;
  }
  DcgProgressHolder *cgNewHolder(DcgController *) override { return new FakeHolder(&log); }
  void cgEstimate(DcgSelectionWindow *, DTreeDataSource *) override { log.push_back("estimate"); }
  FakeSelection selection;
  std::vector<std::string> log;
};

// The text of a message without inserts, as the statistics format it.
std::string messageText(int number);

}  // namespace backuptest
