// Win32 error translation and the registry helpers over the platform's
// registry store.

#include "ntrc.h"

#include "nls_support.h"
#include "testsupport.h"
#include "trace.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using nltest::ScopedNls;
using vldtest::ScopedPlatform;
using vldtest::TempDir;

namespace {

struct TraceFlagOff {
  explicit TraceFlagOff(int f, uint8_t v = 0) : flag(f), old(trFlags[f]) { trFlags[f] = v; }
  ~TraceFlagOff() { trFlags[flag] = old; }
  int flag;
  uint8_t old;
};

} // namespace

TEST(TransWin32RC, TableOfCodes) {
  ScopedNls nls;  // no error-log path: the log copy is skipped
  struct Case { DWORD win; int rc; } cases[] = {
      {0, 0},      {2, 104},    {3, 104},    {18, 104},   {5, 106},    {32, 106},
      {994, 106},  {1224, 106}, {8, 102},    {1130, 102}, {4, 107},    {183, 108},
      {6, 110},    {112, 111},  {234, 119},  {108, 120},  {15, 133},   {111, 151},
      {232, 152},  {19, 158},   {21, 162},   {1112, 162}, {23, 164},   {27, 164},
      {278, 164},  {1122, 164}, {1393, 164}, {88, 165},   {123, 167},  {53, 210},
      {240, 211},  {255, 255},  {1305, 260}, {1389, 260}, {1500, 261}, {1503, 261},
      {1215, 131}, {1200, 262}, {2404, 262}, {1009, 263}, {1369, 263}, {67, 264},
      {1314, 268}, {485, 131},  {486, 131},  {487, 131},  {1, 131},    {484, 131},
      {0xFFFFFFFF, 131},
  };
  for (const auto &c : cases) EXPECT_EQ(TransWin32RC(c.win, "Test(): Call"), c.rc) << c.win;
  // Codes below 485 hold 131 except for 68 entries.
  int special = 0;
  for (DWORD w = 0; w < 485; ++w) special += TransWin32RC(w, "Test(): Call") != 131;
  EXPECT_EQ(special, 68);
}

TEST(TransWin32RC, WhatReachesTheErrorLog) {
  ScopedPlatform p;
  TempDir dir;
  ScopedNls nls;
  NlsLogSettings settings;
  nlSetLogSettings(&settings);
  std::string log = dir.file("vlderror.log");
  nlSetErrorLogPath(log.c_str());
  TraceFlagOff general(TF_GENERAL), error(TF_ERROR);

  // Not found, GENERAL off: nothing anywhere.
  EXPECT_EQ(TransWin32RC(2, "FileOpen(): CreateFile"), 104);
  EXPECT_EQ(vldtest::readFile(log), "");
  // Access denied with all flags off still reaches the error log.
  EXPECT_EQ(TransWin32RC(5, "FileRead(): ReadFile"), 106);
  std::string text = vldtest::readFile(log);
  EXPECT_NE(text.find("TransWin32RC(): Win32 RC 5 from FileRead(): ReadFile\n"), std::string::npos);
  EXPECT_EQ(text.find("Privilege"), std::string::npos);
  // A missing privilege adds its own line when GENERAL is on.
  trFlags[TF_GENERAL] = 1;
  EXPECT_EQ(TransWin32RC(1314, "Priv(): AdjustTokenPrivileges"), 268);
  EXPECT_NE(vldtest::readFile(log).find("A Required Privilege/User Right is not held."),
            std::string::npos);
}

class RegistryHelpers : public ::testing::Test {
 protected:
  ScopedPlatform platform;
};

TEST_F(RegistryHelpers, CreateOpenSetGetDelete) {
  HKEY key = nullptr;
  DWORD w = 99;
  ASSERT_EQ(RegCreatePathEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\NEB\\VELD\\CurrentVersion\\Api", &key, &w), 1);
  EXPECT_EQ(w, 0u);
  ASSERT_EQ(setRegValue(key, "Path", "C:\\veld\\api", REG_SZ, 0, &w), 1);
  RegCloseKey(key);

  ASSERT_EQ(RegOpenPathEx(HKEY_LOCAL_MACHINE, "software\\neb\\veld\\currentversion\\api", &key, &w), 1);
  unsigned char buf[NT_REG_MAX_VALUE];
  DWORD type = 0, len = 0;
  ASSERT_EQ(getRegValue(key, "Path", buf, &type, &len, &w), 1);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(len, 12u);
  EXPECT_STREQ(reinterpret_cast<char *>(buf), "C:\\veld\\api");
  // Missing value: 0 with the registry's code.
  EXPECT_EQ(getRegValue(key, "Nope", buf, &type, &len, &w), 0);
  EXPECT_EQ(w, ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenPathEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\NEB\\VELD\\CurrentVersion", &parent, &w), 1);
  EXPECT_EQ(deleteRegKey(parent, "Api", &w), 1);
  EXPECT_EQ(deleteRegKey(parent, "Api", &w), 0);
  EXPECT_EQ(w, ERROR_FILE_NOT_FOUND);
  RegCloseKey(parent);
  EXPECT_EQ(RegOpenPathEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\NEB\\VELD\\CurrentVersion\\Api", &key, &w), 0);
  EXPECT_EQ(w, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryHelpers, ValueLengthsByType) {
  HKEY key = nullptr;
  DWORD w = 0;
  ASSERT_EQ(RegCreatePathEx(HKEY_LOCAL_MACHINE, "T", &key, &w), 1);
  unsigned char buf[NT_REG_MAX_VALUE];
  DWORD type = 0, len = 0;

  // Empty string reads as absent; empty binary as present with length 0.
  ASSERT_EQ(setRegValue(key, "s", "", REG_SZ, 0, &w), 1);
  EXPECT_EQ(getRegValue(key, "s", buf, &type, &len, &w), 0);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(len, 0u);
  ASSERT_EQ(setRegValue(key, "b", "", REG_BINARY, 0, &w), 1);
  EXPECT_EQ(getRegValue(key, "b", buf, &type, &len, &w), 1);
  EXPECT_EQ(len, 0u);

  DWORD num = 7;
  ASSERT_EQ(setRegValue(key, "n", &num, REG_DWORD, 99, &w), 1);
  EXPECT_EQ(getRegValue(key, "n", buf, &type, &len, &w), 1);
  EXPECT_EQ(len, 4u);
  // A multi-string runs to its double zero; one that starts with zero is empty.
  ASSERT_EQ(setRegValue(key, "m", "ab\0cd\0\0junk", REG_MULTI_SZ, 0, &w), 1);
  EXPECT_EQ(getRegValue(key, "m", buf, &type, &len, &w), 1);
  EXPECT_EQ(len, 7u);
  ASSERT_EQ(setRegValue(key, "m0", "\0\0", REG_MULTI_SZ, 0, &w), 1);
  EXPECT_EQ(getRegValue(key, "m0", buf, &type, &len, &w), 1);
  EXPECT_EQ(len, 0u);
  // Refused types make no registry call.
  EXPECT_EQ(setRegValue(key, "x", &num, REG_DWORD_BIG_ENDIAN, 4, &w), 0);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(setRegValue(key, "x", "l", REG_LINK, 1, &w), 0);
  EXPECT_EQ(getRegValue(key, "x", buf, &type, &len, &w), 0);
  EXPECT_EQ(w, ERROR_FILE_NOT_FOUND);
  // Longer than 255 bytes: 234.
  std::string big(300, 'z');
  ASSERT_EQ(setRegValue(key, "big", big.data(), REG_BINARY, 300, &w), 1);
  EXPECT_EQ(getRegValue(key, "big", buf, &type, &len, &w), 0);
  EXPECT_EQ(w, ERROR_MORE_DATA);
  RegCloseKey(key);
}

TEST_F(RegistryHelpers, PathLimitsAndNoLeftoverKeys) {
  HKEY key = nullptr;
  DWORD w = 0;
  std::string longComp(256, 'c');
  EXPECT_EQ(RegCreatePathEx(HKEY_LOCAL_MACHINE, ("A\\" + longComp).c_str(), &key, &w), 0);
  std::string longPath;
  while (longPath.size() <= NT_REG_MAX_PATH) longPath += "abcdefgh\\";
  EXPECT_EQ(RegCreatePathEx(HKEY_LOCAL_MACHINE, longPath.c_str(), &key, &w), 0);
  // A trailing backslash names the key itself.
  ASSERT_EQ(RegCreatePathEx(HKEY_LOCAL_MACHINE, "One\\", &key, &w), 1);
  RegCloseKey(key);
  // The second component is missing: failure with its code, and the first
  // key is closed again.
  size_t open = platRegOpenHandles();
  EXPECT_EQ(RegOpenPathEx(HKEY_LOCAL_MACHINE, "One\\Two", &key, &w), 0);
  EXPECT_EQ(w, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platRegOpenHandles(), open);
  // A successful walk leaves exactly the key it hands out.
  ASSERT_EQ(RegCreatePathEx(HKEY_LOCAL_MACHINE, "One\\Two\\Three", &key, &w), 1);
  EXPECT_EQ(platRegOpenHandles(), open + 1);
  RegCloseKey(key);
  HKEY one = nullptr;
  ASSERT_EQ(RegOpenPathEx(HKEY_LOCAL_MACHINE, "One\\Two", &one, &w), 1);
  EXPECT_EQ(deleteRegKey(one, "Three", &w), 1);
  RegCloseKey(one);
  ASSERT_EQ(RegOpenPathEx(HKEY_LOCAL_MACHINE, "One", &one, &w), 1);
  EXPECT_EQ(deleteRegKey(one, "Two", &w), 1);
  RegCloseKey(one);
  HKEY root = nullptr;
  ASSERT_EQ(RegConnectRoot(nullptr, HKEY_LOCAL_MACHINE, &root, &w), 1);
  EXPECT_EQ(deleteRegKey(root, "One", &w), 1);
  RegCloseKey(root);
}

TEST_F(RegistryHelpers, ConnectRootAcceptsTwoRoots) {
  HKEY key = nullptr;
  DWORD w = 5;
  EXPECT_EQ(RegConnectRoot(nullptr, HKEY_CURRENT_USER, &key, &w), 0);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(RegConnectRoot("\\\\TESTPC", HKEY_USERS, &key, &w), 1);
  RegCloseKey(key);
  EXPECT_EQ(RegConnectRoot("\\\\OTHERPC", HKEY_LOCAL_MACHINE, &key, &w), 0);
  EXPECT_EQ(w, ERROR_BAD_NETPATH);
}

TEST(NameConversion, WideAndUtf8RoundTrip) {
  const WCHAR wide[] = {u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};  // a é € 😀
  char utf8[32];
  ASSERT_EQ(psWideToUtf8(utf8, wide, sizeof utf8), utf8);
  EXPECT_STREQ(utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  WCHAR back[16];
  ASSERT_EQ(psUtf8ToWide(back, utf8, 16), back);
  EXPECT_EQ(std::u16string(back), std::u16string(wide));

  // Too small for the UTF-8 form with its terminator: refused, buffer clear.
  char small[10];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(psWideToUtf8(small, wide, sizeof small), nullptr);
  EXPECT_EQ(small[0], '\0');
  // Too small for the UTF-16 form: cut at a whole character, terminated.
  WCHAR cut[5];
  psUtf8ToWide(cut, utf8, 5);
  EXPECT_EQ(std::u16string(cut), std::u16string(u"a\u00E9\u20AC"));
  // Above U+10FFFF becomes U+FFFD.
  WCHAR odd[4];
  psUtf8ToWide(odd, "\xF7\xBF\xBF\xBF", 4);
  EXPECT_EQ(odd[0], 0xFFFD);
}
