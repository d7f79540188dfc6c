/*
 * Runs the GUI program or single dialogs in a forked child and hands the exit code, log and error
 * output back to the test. Both ways of running go through one function that waits for quiet
 * threads, forks, sets the child's folder and environment, and gives the script a robot and a
 * message-box recorder. What the script notes and what the exit handler finds is appended to a log
 * file, which the parent reads once the child has ended. Around this stand helpers for such tests:
 * a display, a server on a free port, a window manager and a check of column widths.
 */
#include "app_support.h"

#include "afxres.h"
#include "coreinit.h"
#include "guiapp.h"
#include "guiview.h"
#include "testdisplay.h"
#include "veqnls.h"
#include "winfile.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The toolkit's libraries keep allocations for the life of the process.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libatk\n"
         "leak:libatk-bridge\nleak:libatspi\nleak:libdbus\nleak:libX11\nleak:libXi\nleak:libwx_\n";
}

namespace {

// The display of the program's client runs.
class Display : public ::testing::Environment {
 public:
  void SetUp() override {
    // An empty string means the display was obtained. A fatal failure here keeps googletest from
    // running the tests at all.
    const std::string error = display_.acquire();
    ASSERT_TRUE(error.empty()) << error;
  }
  void TearDown() override { display_.release(); }

 private:
  vldtest::TestDisplay display_;
};

// Registered while the globals are set up, before any test runs. Googletest owns the object and
// deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment *const g_xvfb = ::testing::AddGlobalTestEnvironment(new Display);

// The fallback is for a variable that is not set; one set to an empty string returns empty.
std::string envOr(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v ? v : fallback;
}

// The child's log and recorder, for the exit handler.
std::string g_logPath;
// Null in the parent and set only in the forked child, which is why dumpAtExit tests both.
CTestMessageBoxes *g_boxes = nullptr;
CTestRobot *g_robot = nullptr;

// Opens and closes the file for each line, so that what was logged is still there when the child
// is killed for taking too long.
void appendLog(const std::string &line) {
  if (FILE *f = std::fopen(g_logPath.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Writes each box as one "BOX caption|text" line, with line breaks turned into spaces so that a
// reader can go line by line. Robot steps that failed or never ran are reported too, so a script
// that stopped early does not look complete.
void dumpAtExit() {
  if (g_boxes)
    for (const auto &b : g_boxes->Records()) {
      std::string text = b.text;
      for (char &c : text)
        if (c == '\n') c = ' ';
      appendLog("BOX " + b.caption + "|" + text);
    }
  if (g_robot && !g_robot->Failure().empty()) appendLog("ROBOT " + g_robot->Failure());
  if (g_robot && !g_robot->Done()) appendLog("ROBOT steps left");
}

// The state letter of each other thread of this process.
std::string otherThreadStates() {
  std::string states;
  const std::string self = std::to_string(gettid());
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.' || self == e->d_name) continue;
      std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
      std::string line;
      std::getline(f, line);
      // The thread's name stands in brackets and may itself contain spaces or brackets, so the
      // search is for the last one. In "12 (a) b) S 1" the state is the S two characters after it.
      // A thread that ended meanwhile gives an empty line and is skipped.
      const size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size()) states += line[close + 2];
    }
    closedir(d);
  }
  return states;
}

void whenReadyUntil(vldguitest::Script s, std::function<bool()> ready, std::function<void()> step,
                    const std::string &what, std::chrono::steady_clock::time_point deadline) {
  s.robot->Then([s, ready, step, what, deadline]() mutable {
    if (ready()) return step();
    if (std::chrono::steady_clock::now() > deadline) {
      s.note("GAVE UP WAITING for " + what);
      // The step runs even after the deadline, with the note in the log to tell why, so the steps
      // that follow still get their chance to end the program.
      return step();
    }
    // Handles the waiting messages before the test is queued again as a new robot step; without
    // this, the window being waited for might never get to appear.
    AfxPumpPending();
    whenReadyUntil(s, ready, step, what, deadline);
  });
}

// A child forked while another thread (the test server's) holds a lock of
// the allocator would wait for it forever. Fork only once every other
// thread has been asleep for a while, so that none is inside the allocator.
void waitForQuietThreads() {
  // Counts rounds in a row in which every other thread sleeps; one thread in another state starts
  // the count again. Ten rounds of 2 ms are enough, and after 2000 rounds, about four seconds, it
  // returns in any case. With no other thread the empty string counts as quiet.
  int quiet = 0;
  for (int i = 0; i < 2000 && quiet < 10; ++i) {
    const std::string states = otherThreadStates();
    quiet = states.find_first_not_of('S') == std::string::npos ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

namespace vldguitest {

void whenReady(Script s, std::function<bool()> ready, std::function<void()> step, const std::string &what,
               int timeoutMs) {
  // The deadline is fixed when the script queues the wait, not when its turn comes, so the time
  // taken by start-up and earlier steps counts against timeoutMs.
  whenReadyUntil(s, std::move(ready), std::move(step), what,
                 std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

GuiRunner::GuiRunner() { writeOptions(""); }

void GuiRunner::writeOptions(const std::string &text) { vldtest::writeFile(dir_.file("vld.opt"), text); }

GuiRun GuiRunner::run(const std::vector<std::string> &args, const std::function<void(Script &)> &script,
                      const std::vector<int> &answers, int timeoutMs) {
  return inChild(
      [&](Script &s) {
        // The script only queues its steps here; they have to be in place before guiMain takes
        // over the thread.
        script(s);
        std::vector<std::string> copies = args;
        copies.insert(copies.begin(), "vldgui");
        std::vector<char *> argv;
        // The pointers lead into copies, which must not change from here on. The closing null is
        // not counted: two arguments give a count of 3 and an array of 4.
        for (std::string &a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        return guiMain(static_cast<int>(copies.size()), argv.data());
      },
      answers, timeoutMs);
}

GuiRun GuiRunner::runDialogs(const std::function<void(Script &)> &script, const std::vector<int> &answers) {
  return inChild(
      [&](Script &s) {
        // The codes 90, 91 and 92 tell which part of the preparation failed. The script comes last
        // because its dialogs need the resources and the message texts loaded before it.
        if (!AfxWinInit(0, nullptr)) return 90;
        HINSTANCE lib = AfxLoadResourceLibrary("vdc30enu.dll");
        if (!lib) return 91;
        AfxSetResourceHandle(lib);
        coreGlobalInit();
        if (NLInit((envOr("VLD_TEST_BINARY_DIR", ".") + "/vdcameng.txt").c_str(), 30, nullptr) != 0) return 92;
        script(s);
        return 0;
      },
      answers, 300000);
}

GuiRun GuiRunner::inChild(const std::function<int(Script &)> &childMain, const std::vector<int> &answers,
                          int timeoutMs) {
  GuiRun result;
  const std::string logPath = dir_.file("run.log"), errPath = dir_.file("stderr.txt");
  // Lines are only ever appended, so a log left by an earlier run of the same runner would be read
  // as part of this one.
  std::remove(logPath.c_str());
  // Output still in the buffers would be copied by the fork and written a second time when the
  // child exits.
  std::fflush(nullptr);
  waitForQuietThreads();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir_.path().c_str()) != 0) _exit(120);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    setenv("VLD_DIR", envOr("VLD_TEST_BINARY_DIR", ".").c_str(), 1);
    setenv("VLD_CONFIG", dir_.file("vld.opt").c_str(), 1);
    setenv("VLDPLAT_STATE", dir_.file("state").c_str(), 1);
    setenv("VLDPLAT_LIBPATH",
           (envOr("VLD_TEST_SOURCE_DIR", ".") + "/client/gui:" + envOr("VLD_TEST_BINARY_DIR", ".") + "/client/gui").c_str(), 1);
    // Comes after the fixed settings and overwrites, so a value the test has set wins.
    for (const auto &[name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
    g_logPath = logPath;
    static CTestMessageBoxes boxes;
    static CTestRobot robot;
    for (int a : answers) boxes.Answer(a);
    g_boxes = &boxes;
    g_robot = &robot;
    // Registered after the two statics were constructed, so it runs before they are destroyed and
    // can still read them.
    std::atexit(dumpAtExit);
    Script s{&robot, &boxes, appendLog};
    // The child must never return from here, or it would go on with the parent's tests. Using exit
    // rather than _exit lets dumpAtExit run, also when the program ends itself inside childMain.
    std::exit(childMain(s));
  }
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      // A killed child runs no exit handler, so its log has the TIMEOUT line and the notes so far
      // but no BOX lines. The second waitpid collects it, and exitCode keeps its initial value.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.log = "TIMEOUT\n";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.log += vldtest::readFile(logPath);
  result.stderrText = vldtest::readFile(errPath);
  return result;
}

std::string dialogText(int id) {
  CWnd *w = CTestRobot::Find(CTestRobot::Active(), id);
  if (!w) return "";
  CString s;
  w->GetWindowText(s);
  return s.str();
}

std::unique_ptr<vldsrv::TestServer> startTestServer(uint16_t firstPort, bool expired) {
  vldsrv::ServerConfig cfg;
  cfg.authentication = 1;
  cfg.nodes.push_back({"NODE1", "SECRET", expired, "", ""});
  // The process id spreads test programs that run side by side: with firstPort 20000 and id 4321
  // the search starts at 20321. A port that cannot be used moves on to the next, and null comes
  // back when none below 32767 works.
  for (uint32_t port = firstPort + static_cast<uint32_t>(getpid()) % 2000u; port < 32767; ++port) {
    cfg.port = static_cast<uint16_t>(port);
    auto server = std::make_unique<vldsrv::TestServer>(cfg);
    if (server->start()) return server;
  }
  return nullptr;
}

std::string serverOptions(const vldsrv::TestServer &server) {
  return "LANGUAGE AMENG\nNODENAME node1\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " + std::to_string(server.port()) +
         "\n";
}

// Returns an empty string when every column is wide enough, otherwise one entry for each column
// that is too narrow.
std::string cutColumns(CListCtrl &list) {
  CHeaderCtrl *header = list.GetHeaderCtrl();
  if (!header) return "no header";
  CClientDC dc(&list);
  if (CFont *font = list.GetFont()) dc.SelectObject(font);
  SYSTEMTIME st{};
  // A sample with two digits in month, day, hour, minute and second, so that the measured date is
  // a long one.
  st.wYear = 2026;
  st.wMonth = 12;
  st.wDay = 16;
  st.wHour = 18;
  st.wMinute = 58;
  st.wSecond = 48;
  FILETIME ft{};
  char date[64] = "";
  SystemTimeToFileTime(&st, &ft);
  guiFormatDateTime(ft, date, sizeof date);
  const int dateWidth = dc.GetTextExtent(date).cx;
  std::string cut;
  for (int i = 0; i < header->GetItemCount(); ++i) {
    char text[128] = "";
    HDITEM item{};
    item.mask = HDI_WIDTH | HDI_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    if (!header->GetItem(i, &item)) continue;
    const std::string heading = text;
    // The heading needs 20 more than its text, and the two date columns at least the sample date
    // plus 8. A "Modified" text of 40 with a date of 120 needs max(60, 128) = 128, so a width of
    // 100 is reported as "'Modified' 100<128".
    const int need = std::max(static_cast<int>(dc.GetTextExtent(text).cx) + 20,
                              heading == "Modified" || heading == "Created" ? dateWidth + 8 : 0);
    if (item.cxy < need) cut += "'" + heading + "' " + std::to_string(item.cxy) + "<" + std::to_string(need) + " ";
  }
  return cut;
}

WindowManager::WindowManager() { start(); }

WindowManager::~WindowManager() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool WindowManager::ready() {
  auto output = [](const char *command) {
    std::string out;
    if (FILE *p = popen(command, "r")) {
      char buffer[512];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
      pclose(p);
    }
    return out;
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;) {
    // openbox gives up at once when the display does not take connections
    // yet (a pool's server that has just been started): start it again.
    if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) != 0) {
      // The process has ended and been collected, so its number must not be kept: the destructor
      // would send its signal to it.
      pid_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      start();
      continue;
    }
    // The property on the root window is set by the window manager itself, so finding this entry
    // shows that it is running and has taken over the display, which a living process alone does
    // not.
    if (output("xprop -root _NET_SUPPORTED 2>/dev/null").find("_NET_REQUEST_FRAME_EXTENTS") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void WindowManager::start() {
  pid_ = fork();
  if (pid_ == 0) {
    execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
    // Reached only when openbox could not be started. _exit keeps the forked copy from running the
    // test program's exit handlers, and ready() notices the end and tries again.
    _exit(127);
  }
}

}  // namespace vldguitest
