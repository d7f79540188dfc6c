// Helpers of the backup tests: a progress display and a failed-objects
// window that record what the statistics send them, and the message layer
// with the build's repository and an error log in a file.
#pragma once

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

// The text of a message without inserts, as the statistics format it.
std::string messageText(int number);

}  // namespace backuptest
