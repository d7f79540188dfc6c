// Helpers of the restore tests: a progress display that records what the
// restore statistics send it, a replace prompt that records what it is
// shown and answers as a test says, and the message layer of the backup
// tests.
#pragma once

#include "backup_support.h"
#include "reststat.h"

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

}  // namespace restoretest
