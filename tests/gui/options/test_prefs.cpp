// The preferences sheet under Xvfb, driven by the robot in a child process:
// what Apply and OK write into the options file, refused values, options
// the server forces, the rules that follow the communication method, and
// the configuration-information dialog.

#include "app_support.h"
#include "options_support.h"
#include "guiprefs.h"
#include "optparse.h"
#include "procopts.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <cctype>
#include <csignal>
#include <sys/resource.h>

namespace {

using vldguitest::GuiRun;
using vldguitest::Script;
using optguitest::afterPainting;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

DPreferencesDialog *sheet() { return dynamic_cast<DPreferencesDialog *>(CTestRobot::Active()); }

// The index of the sheet's page of the class, -1 when it has none.
int pageOf(const CRuntimeClass *cls) {
  DPreferencesDialog *s = sheet();
  for (int i = 0; s && i < s->GetPageCount(); ++i)
    if (s->GetPage(i)->IsKindOf(cls)) return i;
  return -1;
}

CPropertyPage *show(const CRuntimeClass *cls) {
  DPreferencesDialog *s = sheet();
  const int i = pageOf(cls);
  if (!s || i < 0) return nullptr;
  s->SetActivePage(i);
  return s->GetPage(i);
}

std::string textIn(CWnd *page, int id) {
  CWnd *w = page ? page->GetDlgItem(id) : nullptr;
  if (!w) return "<missing>";
  CString t;
  w->GetWindowText(t);
  return t.str();
}

std::string enabled(CWnd *page, int id) {
  CWnd *w = page ? page->GetDlgItem(id) : nullptr;
  return !w ? "missing" : w->IsWindowEnabled() ? "on" : "off";
}

void note(Script &s, const std::string &key, const std::string &value) { s.note(key + "=" + value); }

constexpr const char *kOptions =
    "* the user's options\n"
    "NODENAME   MYNODE\n"
    "  TCPPORT 1500     * the server's port\n"
    "TCPSERVERADDRESS 127.0.0.1\n"
    "TCPBUFFSIZE 32\n"
    "COMPRESSION YES\n";

class PrefsTest : public ::testing::Test {
 protected:
  vldguitest::GuiRunner runner;
  void SetUp() override { runner.writeOptions(kOptions); }
};

// Apply writes the one changed line at once, keeping its indent and
// comment; Cancel after it keeps what Apply wrote, and the sheet's pages
// show the texts of the repository.
TEST_F(PrefsTest, ChangedPortIsAppliedAsOneLine) {
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([s]() mutable {
      DPreferencesDialog *d = sheet();
      if (!d) return s.note("NO-SHEET");
      CString caption;
      d->GetWindowText(caption);
      note(s, "CAPTION", caption.str());
      note(s, "PAGES", std::to_string(d->GetPageCount()));
      CPropertyPage *tcp = show(RUNTIME_CLASS(DPrefsTcpipPage));
      note(s, "PORT-LABEL", textIn(tcp, 1567));
      note(s, "PORT", textIn(tcp, 1467));
      note(s, "APPLY-BEFORE", enabled(d, ID_APPLY_NOW));
      CTestRobot::Type(tcp, 1467, "1600");
      note(s, "APPLY-AFTER-TYPING", enabled(d, ID_APPLY_NOW));
      CTestRobot::Click(d, ID_APPLY_NOW);
      note(s, "APPLY-AFTER-APPLY", enabled(d, ID_APPLY_NOW));
    });
    s.robot->Then([]() { CTestRobot::Click(sheet(), IDCANCEL); });
    guiOpenPreferences(nullptr);
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "CAPTION=Preferences")) << run.log;
  // Six pages always, and the four method pages of this platform.
  EXPECT_TRUE(has(run.log, "PAGES=10")) << run.log;
  EXPECT_TRUE(has(run.log, "PORT-LABEL=Server port:")) << run.log;
  EXPECT_TRUE(has(run.log, "PORT=1500")) << run.log;
  EXPECT_TRUE(has(run.log, "APPLY-BEFORE=off")) << run.log;
  EXPECT_TRUE(has(run.log, "APPLY-AFTER-TYPING=on")) << run.log;
  EXPECT_TRUE(has(run.log, "APPLY-AFTER-APPLY=off")) << run.log;
  EXPECT_FALSE(has(run.log, "BOX")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;

  const std::vector<std::string> before = linesOf(kOptions);
  const std::vector<std::string> after = linesOf(vldtest::readFile(runner.file("vld.opt")));
  ASSERT_EQ(after.size(), before.size()) << vldtest::readFile(runner.file("vld.opt"));
  int differing = 0;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) {
      ++differing;
      EXPECT_EQ(after[i], "  TCPPORT 1600      * the server's port");
    }
  EXPECT_EQ(differing, 1);
}

// The communication page's method pages follow it and the regional
// settings come last; log paths written in the host's form (one with a
// backslash before its file name) show in the client's form, and OK
// without a change leaves them as the file has them. The pages shown
// (the Scheduler page's check boxes narrower than their texts among them)
// leave the toolkit nothing to complain about on stderr.
TEST_F(PrefsTest, MethodPagesFollowTheirPageAndPathsShowInTheClientsForm) {
  const std::string options = std::string(kOptions) + "ERRORLOGNAME /tmp/logs\\vld.err\nSCHEDLOGNAME /tmp/logs/sched.log\n";
  runner.writeOptions(options);
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([s]() mutable {
      DPreferencesDialog *d = sheet();
      if (!d) return s.note("NO-SHEET");
      std::string order;
      for (int i = 0; i < d->GetPageCount(); ++i) order += std::string(" ") + d->GetPage(i)->GetRuntimeClass()->m_lpszClassName;
      note(s, "ORDER", order);
      note(s, "ERRORLOG", textIn(show(RUNTIME_CLASS(DPrefsGeneralPage)), 1069));
      note(s, "SCHEDLOG", textIn(show(RUNTIME_CLASS(DPrefsSchedulerPage)), 1402));
    });
    s.robot->Then([]() { CTestRobot::Click(sheet(), IDOK); });
    guiOpenPreferences(nullptr);
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.stderrText, "Gtk-")) << run.stderrText;
  EXPECT_TRUE(has(run.log, "ORDER= DPrefsGeneralPage DPrefsBackupPage DPrefsRestorePage DPrefsSchedulerPage "
                           "DPrefsCommPage DPrefsTcpipPage DPrefsSnaPage DPrefsIpxPage DPrefsNetBiosPage "
                           "DPrefsNlsPage\n"))
      << run.log;
  EXPECT_TRUE(std::regex_search(run.log, std::regex(R"(ERRORLOG=[A-Z]:\\tmp\\logs\\vld\.err\n)"))) << run.log;
  EXPECT_TRUE(std::regex_search(run.log, std::regex(R"(SCHEDLOG=[A-Z]:\\tmp\\logs\\sched\.log\n)"))) << run.log;
  EXPECT_EQ(vldtest::readFile(runner.file("vld.opt")), options);
}

// OK on an untouched sheet writes nothing new and says the preferences
// were saved.
TEST_F(PrefsTest, OkWithoutChangesKeepsTheFileAndSaysSo) {
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([]() { CTestRobot::Click(sheet(), IDOK); });
    guiOpenPreferences(nullptr);
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_EQ(vldtest::readFile(runner.file("vld.opt")), kOptions);
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|The preferences were saved.")) << run.log;
}

// A value outside its range, or too long, is refused with the box of 400
// when the page is left; the previous value comes back and the page stays
// until its values are good.
TEST_F(PrefsTest, InvalidValuesAreRefusedAndRestored) {
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([s]() mutable {
      CPropertyPage *tcp = show(RUNTIME_CLASS(DPrefsTcpipPage));
      CTestRobot::Type(tcp, 1484, "513");
      CTestRobot::Type(tcp, 1467, "1700");
      show(RUNTIME_CLASS(DPrefsGeneralPage));
      note(s, "BUFFER", textIn(tcp, 1484));
      note(s, "PORT", textIn(tcp, 1467));
      CPropertyPage *general = show(RUNTIME_CLASS(DPrefsGeneralPage));
      note(s, "TXN-BEFORE", textIn(general, 1061));
      CTestRobot::Type(general, 1025, std::string(65, 'N').c_str());
      CTestRobot::Type(general, 1061, "");
      show(RUNTIME_CLASS(DPrefsBackupPage));
      note(s, "NODE", textIn(general, 1025));
      note(s, "TXN", textIn(general, 1061));
      CTestRobot::Click(sheet(), IDOK);
    });
    guiOpenPreferences(nullptr);
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|VEQ1038E The value '513' is not valid.")) << run.log;
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|VEQ1038E The value '" + std::string(65, 'N') + "' is not valid."))
      << run.log;
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|VEQ1038E The value '' is not valid.")) << run.log;
  EXPECT_TRUE(has(run.log, "BUFFER=32")) << run.log;
  EXPECT_TRUE(has(run.log, "PORT=1700")) << run.log;
  EXPECT_TRUE(has(run.log, "NODE=MYNODE")) << run.log;
  const size_t at = run.log.find("TXN-BEFORE=");
  ASSERT_NE(at, std::string::npos) << run.log;
  const std::string txn = run.log.substr(at + 11, run.log.find('\n', at) - at - 11);
  EXPECT_FALSE(txn.empty());
  EXPECT_TRUE(has(run.log, "\nTXN=" + txn + "\n")) << run.log;
  const std::string file = vldtest::readFile(runner.file("vld.opt"));
  EXPECT_TRUE(has(file, "TCPBUFFSIZE 32\n")) << file;
  EXPECT_TRUE(has(file, "  TCPPORT 1700      * the server's port\n")) << file;
  EXPECT_TRUE(has(file, "NODENAME   MYNODE\n")) << file;
  EXPECT_FALSE(has(file, "TXNBYTELIMIT")) << file;
}

// An option the server forces shows disabled with its label; the others
// stay usable. A forced LANGUAGE disables the language radios.
TEST_F(PrefsTest, ServerForcedOptionsShowDisabled) {
  GuiRun run = runner.runDialogs([](Script &s) {
    optionObject *live = new_optionObject(ctCLBackup, nullptr);
    live->priv->sourceBytes[367] |= SRC_SRVFORCE;  // TCPPORT
    live->priv->sourceBytes[242] |= SRC_SRVFORCE;  // LANGUAGE
    optSetCurrentObj(live);
    s.robot->Then([s]() mutable {
      CPropertyPage *tcp = show(RUNTIME_CLASS(DPrefsTcpipPage));
      note(s, "PORT", enabled(tcp, 1467) + "," + enabled(tcp, 1567));
      note(s, "BUFFER", enabled(tcp, 1484) + "," + enabled(tcp, 1566));
      CPropertyPage *nls = show(RUNTIME_CLASS(DPrefsNlsPage));
      note(s, "LANGUAGE", enabled(nls, 1590) + "," + enabled(nls, 1797) + "," + enabled(nls, 1598));
      note(s, "DATE", enabled(nls, 1604));
      note(s, "REPOSITORY", enabled(nls, 1600));
      CTestRobot::Click(sheet(), IDCANCEL);
    });
    guiOpenPreferences(nullptr);
    optSetCurrentObj(nullptr);
    delete_optionObject(live);
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "PORT=off,off")) << run.log;
  EXPECT_TRUE(has(run.log, "BUFFER=on,on")) << run.log;
  EXPECT_TRUE(has(run.log, "LANGUAGE=off,off,off")) << run.log;
  EXPECT_TRUE(has(run.log, "DATE=on")) << run.log;
  EXPECT_TRUE(has(run.log, "REPOSITORY=off")) << run.log;
}

// The method chosen on the Communication page decides which rows and which
// method page can be used; the choice is written as COMMMETHOD.
TEST_F(PrefsTest, CommunicationMethodDrivesTheRules) {
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([s]() mutable {
      CPropertyPage *comm = show(RUNTIME_CLASS(DPrefsCommPage));
      note(s, "TCPIP-CHOSEN", enabled(comm, 1471) + "," + enabled(comm, 1480) + "," + enabled(comm, 1559));
      CTestRobot::Click(comm, 1555);
      note(s, "PIPES-CHOSEN", enabled(comm, 1471) + "," + enabled(comm, 1480));
      CPropertyPage *tcp = show(RUNTIME_CLASS(DPrefsTcpipPage));
      note(s, "TCP-PAGE", enabled(tcp, 1467) + "," + enabled(tcp, 1565));
      comm = show(RUNTIME_CLASS(DPrefsCommPage));
      // Methods this platform lacks are not offered.
      note(s, "RADIOS", enabled(comm, 1548) + "," + enabled(comm, 1551) + "," + enabled(comm, 1553) + "," +
                            enabled(comm, 1554) + "," + enabled(comm, 1555) + "," + enabled(comm, 1556));
      CTestRobot::Click(comm, 1548);
      note(s, "TCPIP-AGAIN", enabled(comm, 1471) + "," + enabled(comm, 1480));
      tcp = show(RUNTIME_CLASS(DPrefsTcpipPage));
      note(s, "TCP-PAGE-AGAIN", enabled(tcp, 1467));
      comm = show(RUNTIME_CLASS(DPrefsCommPage));
      CTestRobot::Click(comm, 1554);
      CTestRobot::Click(sheet(), IDOK);
    });
    guiOpenPreferences(nullptr);
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "TCPIP-CHOSEN=off,off,off")) << run.log;
  EXPECT_TRUE(has(run.log, "PIPES-CHOSEN=on,off")) << run.log;
  EXPECT_TRUE(has(run.log, "TCP-PAGE=off,off")) << run.log;
  EXPECT_TRUE(has(run.log, "RADIOS=on,on,on,on,on,off")) << run.log;
  EXPECT_TRUE(has(run.log, "TCPIP-AGAIN=off,off")) << run.log;
  EXPECT_TRUE(has(run.log, "TCP-PAGE-AGAIN=on")) << run.log;
  const std::string file = vldtest::readFile(runner.file("vld.opt"));
  EXPECT_TRUE(has(file, "COMMMETHOD NETBIOS")) << file;
}

// The regional page writes the language by its option word and the formats
// by their numbers; the Restore page's "no" is written whatever the "all"
// box holds.
TEST_F(PrefsTest, RegionalAndRestoreChoicesAreWritten) {
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([s]() mutable {
      CPropertyPage *nls = show(RUNTIME_CLASS(DPrefsNlsPage));
      CTestRobot::Click(nls, 1797);
      CTestRobot::Click(nls, 1607);
      CTestRobot::Click(nls, 1616);
      CPropertyPage *restore = show(RUNTIME_CLASS(DPrefsRestorePage));
      CTestRobot::Click(restore, 1093);
      note(s, "ALL", enabled(restore, 1095));
      CTestRobot::Click(restore, 1095);
      CTestRobot::Click(restore, 1091);
      note(s, "ALL-AFTER-NO", enabled(restore, 1095) + "," + (restore->IsDlgButtonChecked(1095) ? "x" : "-"));
      CTestRobot::Click(sheet(), IDOK);
    });
    guiOpenPreferences(nullptr);
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "ALL=on")) << run.log;
  EXPECT_TRUE(has(run.log, "ALL-AFTER-NO=off,x")) << run.log;
  std::string file = vldtest::readFile(runner.file("vld.opt"));
  for (char &c : file) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(has(file, "LANGUAGE BPORTUGUESE\n")) << file;
  EXPECT_TRUE(has(file, "DATEFORMAT 4\n")) << file;
  EXPECT_TRUE(has(file, "NUMBERFORMAT 4\n")) << file;
  EXPECT_TRUE(has(file, "REPLACE NO\n")) << file;
}

// The days follow the pruning check box; the arrows step them within the
// option's range.
TEST_F(PrefsTest, RetentionDaysFollowThePruningBoxAndTheArrows) {
  runner.writeOptions(std::string(kOptions) + "ERRORLOGRETENTION 9999\n");
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([s]() mutable {
      CPropertyPage *general = show(RUNTIME_CLASS(DPrefsGeneralPage));
      note(s, "DAYS", textIn(general, 1075) + "," + enabled(general, 1075) + "," + enabled(general, 1073));
      CTestRobot::Click(general, 1071);
      note(s, "UNCHECKED", textIn(general, 1075) + "," + enabled(general, 1075) + "," + enabled(general, 1077));
      CTestRobot::Click(general, 1071);
      CTestRobot::Spin(general, 1077, -2);
      note(s, "STEPPED", textIn(general, 1075));
      CTestRobot::Spin(general, 1077, 2);
      CTestRobot::Spin(general, 1077, 1);
      note(s, "TOP", textIn(general, 1075));
      CTestRobot::Click(sheet(), IDOK);
    });
    guiOpenPreferences(nullptr);
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "DAYS=9999,on,on")) << run.log;
  EXPECT_TRUE(has(run.log, "UNCHECKED=9999,off,off")) << run.log;
  EXPECT_TRUE(has(run.log, "STEPPED=9997")) << run.log;
  EXPECT_TRUE(has(run.log, "TOP=9999")) << run.log;
  EXPECT_TRUE(has(vldtest::readFile(runner.file("vld.opt")), "ERRORLOGRETENTION 9999\n"));
}

// Types a value that the page must refuse, leaves the page for the General
// page and notes "ROW id=restored" when the previous value came back (or
// the text it shows), then shows the page again.
void refuseRow(Script &s, const CRuntimeClass *page, int id, const std::string &bad) {
  CPropertyPage *p = show(page);
  const std::string before = textIn(p, id);
  CTestRobot::Type(p, id, bad.c_str());
  show(RUNTIME_CLASS(DPrefsGeneralPage));
  const std::string after = textIn(p, id);
  note(s, "ROW " + std::to_string(id), after == before ? "restored" : after);
  show(page);
}

// The scheduler page: the schedule mode decides which of the query period
// and the client address and port can be used; each of its checks refuses
// a value outside its range with the box of 400 and brings the previous
// value back; good values reach the file.
TEST_F(PrefsTest, SchedulerPageFollowsTheModeAndRefusesEachBadValue) {
  runner.writeOptions(std::string(kOptions) +
                      "SCHEDMODE POLLING\nQUERYSCHEDPERIOD 12\nRETRYPERIOD 20\nMAXCMDRETRIES 2\nTCPCLIENTPORT 1501\n");
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([s]() mutable {
      const CRuntimeClass *page = RUNTIME_CLASS(DPrefsSchedulerPage);
      CPropertyPage *sched = show(page);
      if (!sched) return s.note("NO-PAGE");
      auto modeRows = [&]() {
        return enabled(sched, 1103) + "," + enabled(sched, 1105) + "," + enabled(sched, 1113) + "," +
               enabled(sched, 1117);
      };
      note(s, "POLLING", modeRows());
      note(s, "PRUNING", enabled(sched, 1406) + "," + enabled(sched, 1409));
      CTestRobot::Click(sched, 1109);
      note(s, "PROMPTED", modeRows() + "," + textIn(sched, 1103));
      // The checks, each with the controls its mode enables.
      refuseRow(s, page, 1113, std::string(65, 'a'));
      refuseRow(s, page, 1117, "999");
      refuseRow(s, page, 1121, "0");
      refuseRow(s, page, 1125, "10000");
      CTestRobot::Click(sched, 1400);
      note(s, "PRUNED", enabled(sched, 1406) + "," + enabled(sched, 1409));
      refuseRow(s, page, 1406, "10000");
      CTestRobot::Click(sched, 1400);
      CTestRobot::Click(sched, 1099);
      refuseRow(s, page, 1103, "0");
      CTestRobot::Type(sched, 1121, "30");
      CTestRobot::Type(sched, 1125, "9999");
      CTestRobot::Type(sched, 1103, "24");
      CTestRobot::Click(sheet(), IDOK);
    });
    guiOpenPreferences(nullptr);
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "NO-PAGE")) << run.log;
  EXPECT_TRUE(has(run.log, "POLLING=on,on,off,off")) << run.log;
  EXPECT_TRUE(has(run.log, "PRUNING=off,off")) << run.log;
  EXPECT_TRUE(has(run.log, "PROMPTED=off,off,on,on,12")) << run.log;
  EXPECT_TRUE(has(run.log, "PRUNED=on,on")) << run.log;
  const struct {
    int id;
    std::string bad;
  } rows[] = {{1113, std::string(65, 'a')}, {1117, "999"}, {1121, "0"}, {1125, "10000"}, {1406, "10000"}, {1103, "0"}};
  for (const auto &r : rows) {
    EXPECT_TRUE(has(run.log, "ROW " + std::to_string(r.id) + "=restored")) << r.id << run.log;
    EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|VEQ1038E The value '" + r.bad + "' is not valid."))
        << r.id << run.log;
  }
  const std::string file = vldtest::readFile(runner.file("vld.opt"));
  EXPECT_TRUE(has(file, "RETRYPERIOD 30\n")) << file;
  EXPECT_TRUE(has(file, "MAXCMDRETRIES 9999\n")) << file;
  EXPECT_TRUE(has(file, "QUERYSCHEDPERIOD 24\n")) << file;
  EXPECT_TRUE(has(file, "TCPCLIENTPORT 1501\n")) << file;
  EXPECT_TRUE(has(file, "SCHEDMODE POLLING\n")) << file;
}

// A schedule command the server forces disables its own row only.
TEST_F(PrefsTest, ForcedScheduleCommandLeavesTheOtherUsable) {
  for (const bool pre : {true, false}) {
    GuiRun run = runner.runDialogs([pre](Script &s) {
      optionObject *live = new_optionObject(ctCLBackup, nullptr);
      live->priv->sourceBytes[pre ? 309 : 307] |= SRC_SRVFORCE;  // PRESCHEDULECMD, POSTSCHEDULECMD
      optSetCurrentObj(live);
      s.robot->Then([s]() mutable {
        CPropertyPage *sched = show(RUNTIME_CLASS(DPrefsSchedulerPage));
        note(s, "PRE", enabled(sched, 1131) + "," + enabled(sched, 1133));
        note(s, "POST", enabled(sched, 1127) + "," + enabled(sched, 1129));
        CTestRobot::Click(sheet(), IDCANCEL);
      });
      guiOpenPreferences(nullptr);
      optSetCurrentObj(nullptr);
      delete_optionObject(live);
    });
    ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
    EXPECT_TRUE(has(run.log, pre ? "PRE=off,off\nPOST=on,on" : "PRE=on,on\nPOST=off,off")) << run.log;
  }
}

// The SNA, IPX and NetBIOS pages: each loads with its texts, is usable once
// its method is chosen, refuses a bad value with the box of 400 and brings
// the previous one back, and writes a good one with the method.
TEST_F(PrefsTest, MethodPagesRefuseBadValuesAndWriteGoodOnes) {
  const struct {
    int radio;
    const CRuntimeClass *page;
    int label, edit;
    const char *bad, *good, *line, *method;
  } rows[] = {
      {1551, RUNTIME_CLASS(DPrefsSnaPage), 1571, 1485, "32", "16", "CPICBUFFERSIZE 16\n", "COMMMETHOD SNALU6.2"},
      {1551, RUNTIME_CLASS(DPrefsSnaPage), 1572, 1468, "ABCDEFGH", "MODE1", "CPICMODENAME MODE1\n", "COMMMETHOD SNA"},
      {1553, RUNTIME_CLASS(DPrefsIpxPage), 1584, 1474, "12G4", "1a2b", "IPXSOCKET 1a2b\n", "COMMMETHOD IPX"},
      {1554, RUNTIME_CLASS(DPrefsNetBiosPage), 1588, 1479, "121", "45", "NETBIOSTIMEOUT 45\n", "COMMMETHOD NETBIOS"},
  };
  for (const auto &r : rows) {
    runner.writeOptions(kOptions);
    GuiRun run = runner.runDialogs([&r](Script &s) {
      s.robot->Then([s, &r]() mutable {
        CPropertyPage *page = show(r.page);
        if (!page) return s.note("NO-PAGE");
        note(s, "LABEL", textIn(page, r.label).empty() ? "empty" : "shown");
        note(s, "BEFORE", enabled(page, r.edit));
        CTestRobot::Click(show(RUNTIME_CLASS(DPrefsCommPage)), r.radio);
        page = show(r.page);
        note(s, "CHOSEN", enabled(page, r.edit) + "," + enabled(page, r.label));
        refuseRow(s, r.page, r.edit, r.bad);
        CTestRobot::Type(page, r.edit, r.good);
        CTestRobot::Click(sheet(), IDOK);
      });
      guiOpenPreferences(nullptr);
    });
    ASSERT_EQ(run.exitCode, 0) << r.edit << run.log << run.stderrText;
    EXPECT_FALSE(has(run.log, "NO-PAGE")) << r.edit << run.log;
    EXPECT_TRUE(has(run.log, "LABEL=shown\nBEFORE=off\nCHOSEN=on,on\n")) << r.edit << run.log;
    EXPECT_TRUE(has(run.log, "ROW " + std::to_string(r.edit) + "=restored")) << run.log;
    EXPECT_TRUE(has(run.log, std::string("BOX Backup-Archive Client|VEQ1038E The value '") + r.bad + "' is not valid."))
        << r.edit << run.log;
    const std::string file = vldtest::readFile(runner.file("vld.opt"));
    EXPECT_TRUE(has(file, r.line)) << r.edit << file;
    EXPECT_TRUE(has(file, r.method)) << r.edit << file;
  }
}

// A save that cannot replace the file shows the box of 400, leaves the
// file as it was and keeps the page modified, so a later Apply still
// writes the change.
TEST_F(PrefsTest, FailedApplyKeepsTheChangeForTheNextOne) {
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([s]() mutable {
      CPropertyPage *tcp = show(RUNTIME_CLASS(DPrefsTcpipPage));
      CTestRobot::Type(tcp, 1467, "1800");
      // No file may grow past one byte: the new options file cannot be written.
      struct rlimit saved {};
      ::getrlimit(RLIMIT_FSIZE, &saved);
      auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit tiny = saved;
      tiny.rlim_cur = 1;
      ::setrlimit(RLIMIT_FSIZE, &tiny);
      CTestRobot::Click(sheet(), ID_APPLY_NOW);
      const std::string afterFailure = enabled(sheet(), ID_APPLY_NOW);
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, oldHandler);
      note(s, "APPLY-AFTER-FAILURE", afterFailure);
      note(s, "FILE-AFTER-FAILURE", has(vldtest::readFile("vld.opt"), "TCPPORT 1500") ? "old" : "changed");
      CTestRobot::Click(sheet(), ID_APPLY_NOW);
      note(s, "APPLY-AFTER-SUCCESS", enabled(sheet(), ID_APPLY_NOW));
      CTestRobot::Click(sheet(), IDCANCEL);
    });
    guiOpenPreferences(nullptr);
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "APPLY-AFTER-FAILURE=on")) << run.log;
  EXPECT_TRUE(has(run.log, "FILE-AFTER-FAILURE=old")) << run.log;
  EXPECT_TRUE(has(run.log, "APPLY-AFTER-SUCCESS=off")) << run.log;
  EXPECT_TRUE(has(run.log, "VEQ1038E")) << run.log;
  EXPECT_TRUE(has(vldtest::readFile(runner.file("vld.opt")), "  TCPPORT 1800      * the server's port\n"));
}

// The Preferences command of the running client opens the sheet; OK
// saves and says so.
TEST_F(PrefsTest, PreferencesCommandOfTheClientOpensTheSheet) {
  runner.writeOptions(std::string("LANGUAGE AMENG\n") + kOptions);
  GuiRun run = runner.run({}, [](Script &s) {
    // The sign-on is declined: the hub comes up without a session.
    s.robot->Then([]() { CTestRobot::Click(CTestRobot::Active(), IDCANCEL); });
    s.robot->Then([s]() mutable {
      CMenu *menu = AfxGetMainWnd()->GetMenu();
      note(s, "MENU", menu && !(menu->GetMenuState(32772, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) ? "on" : "off");
      s.robot->Then([s]() mutable {
        note(s, "SHEET", sheet() ? "shown" : "missing");
        CPropertyPage *tcp = show(RUNTIME_CLASS(DPrefsTcpipPage));
        CTestRobot::Type(tcp, 1467, "1600");
        CTestRobot::Click(sheet(), IDOK);
      });
      s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 57665); });
      CTestRobot::Menu(AfxGetMainWnd(), 32772);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "MENU=on")) << run.log;
  EXPECT_TRUE(has(run.log, "SHEET=shown")) << run.log;
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|The preferences were saved.")) << run.log;
  EXPECT_TRUE(has(vldtest::readFile(runner.file("vld.opt")), "  TCPPORT 1600      * the server's port\n"));
}

// An options file the editor cannot read shows where it went wrong in the
// configuration-information dialog, and no sheet follows.
TEST_F(PrefsTest, UnreadableOptionsShowTheConfigurationInformation) {
  runner.writeOptions("NODENAME MYNODE\nTCPPORT many\n");
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([s]() mutable {
      note(s, "CFG", vldguitest::dialogText(guiids::kCfgOption) + "|" + vldguitest::dialogText(guiids::kCfgLine) +
                         "|" + vldguitest::dialogText(guiids::kCfgLineNumber));
      note(s, "SHEET", sheet() ? "shown" : "none");
      CTestRobot::Click(CTestRobot::Active(), IDOK);
    });
    guiOpenPreferences(nullptr);
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "CFG=TCPPORT|TCPPORT many|2")) << run.log;
  EXPECT_TRUE(has(run.log, "SHEET=none")) << run.log;
  EXPECT_FALSE(has(run.log, "preferences were saved")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// Every page, and the configuration-information dialog, as pictures. A
// window is taken as it is first painted, each in a run of its own (the
// screen keeps what a window painted first): a case per page.
class PrefsPageTest : public PrefsTest, public ::testing::WithParamInterface<int> {};

TEST_P(PrefsPageTest, PageAsPicture) {
  const std::string shots = optguitest::shotPrefix(runner.file(""));
  const int page = GetParam();
  GuiRun run = runner.runDialogs([shots, page](Script &s) {
    DPreferencesDialog d(0, nullptr);
    d.m_psh.nStartPage = static_cast<UINT>(page);
    afterPainting(s, [s, shots, page]() mutable {
      const std::string path = shots + "prefs-page" + std::to_string(page) + ".png";
      note(s, "PICTURE", AfxSaveWindowPicture(sheet(), path.c_str()) ? path : "failed");
      s.robot->Then([] { CTestRobot::Click(sheet(), IDCANCEL); });
    });
    d.DoModal();
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "PICTURE=" + shots)) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

INSTANTIATE_TEST_SUITE_P(Pages, PrefsPageTest, ::testing::Range(0, 10));

TEST_F(PrefsTest, ConfigInfoAsPicture) {
  const std::string shots = optguitest::shotPrefix(runner.file(""));
  GuiRun run = runner.runDialogs([shots](Script &s) {
    afterPainting(s, [s, shots]() mutable {
      note(s, "CFG", vldguitest::dialogText(guiids::kCfgFile) + "|" + vldguitest::dialogText(guiids::kCfgMessage) +
                         "|" + vldguitest::dialogText(guiids::kCfgLineNumber) + "|" +
                         vldguitest::dialogText(1516) + "|" + vldguitest::dialogText(IDOK));
      note(s, "PICTURE", AfxSaveWindowPicture(CTestRobot::Active(), (shots + "configinfo.png").c_str()) ? "ok" : "failed");
      s.robot->Then([] { CTestRobot::Click(CTestRobot::Active(), IDOK); });
    });
    note(s, "CFG-RESULT", std::to_string(guiShowConfigInfo("C:\\vld.opt", "TCPPORT", "TCPPORT 99", "400", "12", nullptr)));
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "failed")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_TRUE(has(run.log, "CFG=C:\\vld.opt|400|12|Problem:|OK")) << run.log;
  EXPECT_TRUE(has(run.log, "CFG-RESULT=1")) << run.log;
}

}  // namespace

namespace {

// A value refused on OK keeps the sheet open on its page with the field at
// fault in the focus; the box names the field and its range; nothing is
// written and nothing claims it was. A good value then goes through OK.
TEST_F(PrefsTest, RefusedValueOnOkKeepsTheSheetOnTheFieldAndSavesNothing) {
  GuiRun run = runner.runDialogs([](Script &s) {
    s.robot->Then([s]() mutable {
      CPropertyPage *general = show(RUNTIME_CLASS(DPrefsGeneralPage));
      CTestRobot::Type(general, 1061, "99999999");
      CTestRobot::Click(sheet(), IDOK);
    });
    s.robot->Then([s]() mutable {
      DPreferencesDialog *d = sheet();
      if (!d) return s.note("SHEET closed");
      CPropertyPage *active = d->GetActivePage();
      note(s, "SHEET", std::string("open on ") + (active ? active->GetRuntimeClass()->m_lpszClassName : "none"));
      CWnd *focus = CWnd::GetFocus();
      note(s, "FOCUS", std::to_string(focus ? focus->GetDlgCtrlID() : 0));
      note(s, "TXN", textIn(active, 1061));
      CTestRobot::Type(active, 1061, "2048");
      CTestRobot::Click(d, IDOK);
    });
    guiOpenPreferences(nullptr);
    s.note("DONE");
  });
  ASSERT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "SHEET=open on DPrefsGeneralPage\n")) << run.log;
  EXPECT_TRUE(has(run.log, "FOCUS=1061\n")) << run.log;
  EXPECT_FALSE(has(run.log, "TXN=99999999")) << run.log;
  EXPECT_TRUE(has(run.log, "VEQ1038E The value '99999999' is not valid.")) << run.log;
  EXPECT_TRUE(has(run.log, "\"Transaction size (KB)\" takes a whole number from 300 to 25600.")) << run.log;
  // The one box of "saved" comes after the good value's OK, not before.
  const size_t saved = run.log.find("The preferences were saved.");
  ASSERT_NE(saved, std::string::npos) << run.log;
  EXPECT_GT(saved, run.log.find("FOCUS="));
  EXPECT_EQ(run.log.find("The preferences were saved.", saved + 1), std::string::npos) << run.log;
  const std::string file = vldtest::readFile(runner.file("vld.opt"));
  EXPECT_TRUE(has(file, "TXNBYTELIMIT 2048")) << file;
  EXPECT_FALSE(has(file, "99999999")) << file;
}

}  // namespace
