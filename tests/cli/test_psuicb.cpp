// The console client's psUiCallback under a pseudo-terminal: passwords are
// read without echo, a new password must be typed twice alike and not be
// empty, an empty password is refused, and notices and server information
// reach the terminal as the catalogue's messages.

#include "pshooks.h"
#include "ptyrun.h"
#include "vdrc.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string repository() {
  const char *dir = std::getenv("VLD_TEST_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/vdcameng.txt";
}

// The contact line of a registration is the only entry typed in line mode.
bool secretUntilContact(size_t i, const std::vector<std::string> &typed) {
  return typed[i].rfind("Jo ", 0) != 0;
}

// Runs one callback in a pty child after the message layer is up; the child
// exits with the callback's result, or 200 + n when check n fails.
vldtest::PtyRun runKind(const std::function<int()> &body, const std::vector<std::string> &typed) {
  size_t next = 0;
  size_t seenPrompts = 0;
  return vldtest::runInPty(
      [&] {
        nlGlobalInit(nullptr);
        if (NLInit(repository().c_str(), 50, nullptr) != RC_OK) return 199;
        return body();
      },
      [&](int master, const std::string &out) {
        // Type the next entry each time a new prompt (ending in ": ") shows.
        size_t prompts = 0;
        for (size_t p = out.find(": "); p != std::string::npos; p = out.find(": ", p + 2))
          ++prompts;
        // A secret entry waits until the terminal has its echo off, as a
        // user's keys arrive after the prompt.
        if (prompts > seenPrompts && next < typed.size() && (!secretUntilContact(next, typed) || vldtest::ptyIsRaw(master))) {
          seenPrompts = prompts;
          vldtest::ptyType(master, typed[next++]);
        }
      });
}

TEST(ConsoleUi, PasswordIsReadWithoutEcho) {
  auto run = runKind(
      [] {
        char pw[UI_PW_SIZE] = "";
        UiRecord rec{};
        rec.password = {"NODEA", pw, UI_PW_SIZE, 0};
        int rc = psUiCallback(UI_PASSWORD, &rec);
        if (rc != 0) return rc;
        return std::strcmp(pw, "hidden7") == 0 ? 0 : 201;
      },
      {"hidden7\r"});
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Please enter the password for node NODEA: ")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("hidden7")) << run.output;
}

// Under the scheduler every message shown also goes to the schedule log;
// the password prompts never do.
TEST(ConsoleUi, PasswordPromptsStayOutOfTheScheduleLog) {
  char logPath[] = "/tmp/vldpromptlogXXXXXX";
  const int fd = mkstemp(logPath);
  ASSERT_GE(fd, 0);
  close(fd);
  static std::string path;
  path = logPath;
  auto run = runKind(
      [] {
        static NlsLogSettings settings;
        settings.schedLogName = path.c_str();
        nlSetLogSettings(&settings);
        nlGetGlobal()->schedulerMode = 1;
        char pw[UI_PW_SIZE] = "", cur[UI_PW_SIZE] = "", fresh[UI_PW_SIZE] = "";
        UiRecord rec{};
        rec.password = {"NODEA", pw, UI_PW_SIZE, 0};
        if (int rc = psUiCallback(UI_PASSWORD, &rec)) return rc;
        UiRecord second{};
        second.newPassword = {"NODEA", cur, fresh, UI_PW_SIZE};
        return psUiCallback(UI_PW_EXPIRED, &second);
      },
      {"hidden7\r", "old1\r", "new22\r", "new22\r"});
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Please enter the password for node NODEA: ")) << run.output;
  std::string log;
  if (FILE *f = std::fopen(logPath, "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
    std::fclose(f);
  }
  std::remove(logPath);
  EXPECT_EQ(std::string::npos, log.find("password for node")) << log;
  EXPECT_EQ(std::string::npos, log.find("new password")) << log;
  EXPECT_EQ(std::string::npos, log.find("hidden7")) << log;
  EXPECT_NE(std::string::npos, log.find("has expired")) << log;  // the notice is no prompt: it is logged
}

TEST(ConsoleUi, EmptyPasswordIsRefused) {
  auto run = runKind(
      [] {
        char pw[UI_PW_SIZE] = "";
        UiRecord rec{};
        rec.password = {"NODEA", pw, UI_PW_SIZE, 0};
        return psUiCallback(UI_PASSWORD, &rec);
      },
      {"\r"});
  EXPECT_EQ(RC_AUTH_FAILURE, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("The password is empty")) << run.output;
}

// Expired password: the current one, then a mismatching pair, an empty
// pair, and a matching pair; only the last is taken.
TEST(ConsoleUi, NewPasswordTwiceMismatchAndEmptyRefused) {
  auto run = runKind(
      [] {
        char cur[UI_PW_SIZE] = "", fresh[UI_PW_SIZE] = "";
        UiRecord rec{};
        rec.newPassword = {"NODEA", cur, fresh, UI_PW_SIZE};
        int rc = psUiCallback(UI_PW_EXPIRED, &rec);
        if (rc != 0) return rc;
        if (std::strcmp(cur, "old1") != 0) return 201;
        return std::strcmp(fresh, "new22") == 0 ? 0 : 202;
      },
      {"old1\r", "new11\r", "new12\r", "\r", "\r", "new22\r", "new22\r"});
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("has expired")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("are not the same")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("The password is empty")) << run.output;
  for (const char *secret : {"old1", "new11", "new12", "new22"})
    EXPECT_EQ(std::string::npos, run.output.find(secret)) << secret;
}

TEST(ConsoleUi, EndOfInputGives173) {
  auto run = runKind(
      [] {
        char pw[UI_PW_SIZE] = "";
        UiRecord rec{};
        rec.password = {"NODEA", pw, UI_PW_SIZE, 0};
        return psUiCallback(UI_PASSWORD, &rec);
      },
      {"\x04"});
  EXPECT_EQ(RC_INPUT_FAILED, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Reading from the console failed")) << run.output;
}

TEST(ConsoleUi, RegistrationReadsPasswordTwiceAndContact) {
  auto run = runKind(
      [] {
        char pw[UI_PW_SIZE] = "", contact[UI_CONTACT_SIZE] = "";
        UiRecord rec{};
        rec.reg = {"NEWNODE", pw, UI_PW_SIZE, contact, UI_CONTACT_SIZE};
        int rc = psUiCallback(UI_REGISTER, &rec);
        if (rc != 0) return rc;
        if (std::strcmp(pw, "regpw1") != 0) return 201;
        return std::strcmp(contact, "Jo Admin, room 4") == 0 ? 0 : 202;
      },
      {"regpw1\r", "regpw1\r", "Jo Admin, room 4\r"});
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Node NEWNODE is not registered")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("regpw1")) << run.output;
}

TEST(ConsoleUi, NoticesAndServerInformation) {
  auto run = runKind(
      [] {
        UiRecord rec{};
        for (uint16_t code : {UI_NOTE_PW_CHANGED, UI_NOTE_AUTH_FAILED, UI_NOTE_PW_NOT_STORED}) {
          rec = UiRecord{};
          rec.notice = {"NODEA", code, "registry"};
          // A notice asks for no answer.
          static_cast<void>(psUiCallback(UI_NOTICE, &rec));
        }
        rec = UiRecord{};
        rec.serverInfo.one = 1;
        rec.serverInfo.serverName = "VELDSRV";
        rec.serverInfo.serverText = "Linux";
        rec.serverInfo.version = 3;
        rec.serverInfo.release = 1;
        rec.serverInfo.level = 0;
        rec.serverInfo.sublevel = 6;
        const uint8_t date[7] = {0x07, 0xEA, 12, 14, 19, 30, 5};
        std::memcpy(rec.serverInfo.serverDate, date, 7);
        std::memcpy(rec.serverInfo.authDate, date, 7);
        return psUiCallback(UI_SERVER_INFO, &rec);
      },
      {});
  EXPECT_EQ(0, run.exitCode) << run.output;
  for (const char *text : {"The password was changed.", "The server did not accept the password of node NODEA.",
                           "could not be written: registry",
                           "Server name: VELDSRV  (Linux)", "Server Version 3, Release 1, Level 0.6",
                           "Session established with server"})
    EXPECT_NE(std::string::npos, run.output.find(text)) << text << "\n" << run.output;
}

} // namespace
