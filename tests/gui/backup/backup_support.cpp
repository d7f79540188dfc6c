// Helpers of the backup tests.

#include "backup_support.h"

#include "guirc.h"

#include <cstdlib>

namespace backuptest {

// Keeps what a progress display is sent and answers with preset replies, and holds the message
// layer up for the life of one object so that tests can compare message texts.
int RecordingDisplay::cgUpdateBackup(DcgBackupDisplay display, uint32_t mask) {
  updates.push_back(Update{mask, display});
  return reply;
}

int RecordingDisplay::cgWaitForMedia(const char *name, const char *, const char *, int enableSkipObject,
                                     int enableSkipVolume) {
  // A prompt for VOL1 with flags 1 and 0 is kept as "VOL1|1|0"; both texts are dropped.
  mediaAsked.push_back(std::string(name) + "|" + std::to_string(enableSkipObject) + "|" +
                       std::to_string(enableSkipVolume));
  return mediaReply;
}

MessageLayer::MessageLayer() {
  nlGlobalInit(nullptr);
  const char *dir = std::getenv("VLD_TEST_BINARY_DIR");
  // Without the variable, the current folder is used; callers must check rc() for failure.
  rc_ = NLInit((std::string(dir ? dir : ".") + "/vdcameng.txt").c_str(), 100, nullptr);
  nlSetLogSettings(&settings_);
}

MessageLayer::~MessageLayer() {
  nlSetErrorLogPath(nullptr);
  NLTerm();
  // The layer was given the address of settings_, which ends with this object.
  nlSetLogSettings(nullptr);
  nlGlobalTerm();
}

std::string messageText(int number) {
  char text[4000];
  guiFormatMessage(number, text, sizeof text, nullptr, 0);
  return text;
}

}  // namespace backuptest
