// The scheduler against the test server, on a clock the test drives: the
// waits read the timers' clock and tick through the scheduler's hook, so
// hours of waiting pass without sleeping. Polling and prompted flows end to
// end through the console client's parser and dispatcher, the execution
// rules (command results, blocked commands, pre- and post-commands), the
// bounded reporting of a result, retries after errors, the schedule log and
// its pruning, and a long run that must not grow.

#include "cli_support.h"
#include "cusched.h"
#include "procopts.h"
#include "session.h"
#include "testserver.h"
#include "testsupport.h"
#include "vdcctx.h"
#include "vdcdisp.h"
#include "vdcmain.h"
#include "vdcsched.h"
#include "vdmem.h"
#include "vdrc.h"
#include "vdtimer.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kIncremental = 0, kMacro = 5, kCommand = 6;

std::atomic<int64_t> g_now{0};
std::atomic<int64_t> g_step{1};
std::atomic<long> g_ticks{0};
std::atomic<long> g_stopAfterTicks{-1};
vldsrv::TestServer *g_server = nullptr;
std::atomic<size_t> g_stopAfterResults{0};

time_t fakeNow() { return static_cast<time_t>(g_now.load()); }

// Each tick moves the clock on by the step; the run ends (as with the Q
// key) after a number of ticks or once the server holds enough results.
int fakeTick(unsigned seconds) {
  g_now += g_step.load() * static_cast<int64_t>(seconds);
  const long n = ++g_ticks;
  if (g_stopAfterTicks >= 0 && n >= g_stopAfterTicks) return RC_ABORT_BY_USER;
  if (g_stopAfterResults > 0 && g_server && g_server->scheduler().results().size() >= g_stopAfterResults)
    return RC_ABORT_BY_USER;
  return RC_CONTINUE;
}

struct RunRecord {
  std::vector<std::string> lines;
  std::vector<int> results;
};
RunRecord g_runs;

// The console client's run-command callback, watched.
int watchedRun(const char *text) {
  g_runs.lines.push_back(text);
  const int rc = vdcSchedCallback(text);
  g_runs.results.push_back(rc);
  return rc;
}

int openDescriptors() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

long residentKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

std::string clientPath(const std::string &host) {
  std::string p = "C:" + host;
  for (char &c : p)
    if (c == '/') c = '\\';
  return p;
}

class SchedFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core.ok());
    g_now = 1'800'000'000;  // a fixed day, far from the real clock
    g_step = 1;
    g_ticks = 0;
    g_stopAfterTicks = -1;
    g_stopAfterResults = 0;
    g_runs = {};
    cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
    server = std::make_unique<vldsrv::TestServer>(cfg);
    ASSERT_TRUE(server->start()) << server->error();
    g_server = server.get();
    server->scheduler().setClock([] { return g_now.load(); });
    v = ctx->options->values;
    v->tcpPortNum = server->port();
    std::snprintf(v->tcpServerAddr, sizeof v->tcpServerAddr, "127.0.0.1");
    std::snprintf(v->machineName, sizeof v->machineName, "NODE1");
    std::snprintf(v->schedLogName, sizeof v->schedLogName, "%s", dir.file("vldsched.log").c_str());
    std::snprintf(v->tcpClientAddr, sizeof v->tcpClientAddr, "127.0.0.1");
    v->tcpClientPortNum = 0;
    v->retryPeriod = 20;
    v->maxCmdRetries = 2;
    v->schedCompleteAction = 1;  // QUIT after one event, unless a test says otherwise
    ctx->session = sessNew(v);
    ASSERT_NE(ctx->session, nullptr);
    nlGetGlobal()->schedulerMode = 1;
  }
  void TearDown() override {
    ctx->sched = nullptr;
    if (sched) free_SchedObj(sched);
    nlGetGlobal()->schedulerMode = 0;
    if (ctx && ctx->session) {
      schedEndSession(ctx->session);
      sessDelete(ctx->session);
      ctx->session = nullptr;
    }
    g_server = nullptr;
    server.reset();
  }

  void addSchedule(const std::string &name, uint32_t action, const std::string &options, const std::string &objects,
                   int64_t opensIn, int64_t period = 86400, int64_t duration = 3600) {
    vldsrv::ScheduleDef d;
    d.name = name;
    d.description = "test schedule " + name;
    d.action = action;
    d.options = options;
    d.objects = objects;
    d.start = g_now + opensIn;
    d.period = period;
    d.duration = duration;
    ASSERT_TRUE(server->scheduler().addSchedule(d));
    ASSERT_TRUE(server->scheduler().associate("NODE1", name));
  }

  // Makes the scheduler and runs it until it stops; what standard output got.
  std::string run(SchedRunCommandFn runCommand = watchedRun) {
    sched = new_SchedObj(ctx->session, runCommand, ctx, vdcSchedWait, ctx);
    EXPECT_NE(sched, nullptr);
    if (!sched) return "";
    ctx->sched = sched;
    return clitest::captureFd(1, [&] {
      EXPECT_EQ(sched->schedStart(sched), 0);
      sched->schedRun(sched);
    });
  }

  // Makes the scheduler and steps it by hand (a client that never waits
  // cannot hold the test) until it stops, the driven clock has moved on by
  // `seconds`, or `maxSteps` steps were taken; the steps taken.
  int stepFor(SchedRunCommandFn runCommand, int64_t seconds, int maxSteps) {
    sched = new_SchedObj(ctx->session, runCommand, ctx, vdcSchedWait, ctx);
    EXPECT_NE(sched, nullptr);
    if (!sched) return 0;
    const int64_t t0 = g_now;
    int steps = 0;
    clitest::captureFd(1, [&] {
      sched->schedStart(sched);
      while (sched->priv->running && g_now - t0 < seconds && steps < maxSteps) {
        sched->schedStep(sched);
        ++steps;
      }
    });
    return steps;
  }

  int countVerb(const std::string &name) {
    const auto ex = server->exchange();
    return static_cast<int>(std::count(ex.begin(), ex.end(), name));
  }
  std::string schedLog() { return vldtest::readFile(dir.file("vldsched.log")); }

  vldtest::ScopedPlatform plat;
  vldtest::TempDir dir;
  clitest::CoreSetup core;
  CmdContext *ctx = core.ctx();
  vldsrv::ServerConfig cfg;
  std::unique_ptr<vldsrv::TestServer> server;
  OptionValues *v = nullptr;
  SchedObj *sched = nullptr;
  vldtest::ScopedHook<void, VdClockFn> clock{vdTimerSetClock, fakeNow};
  vldtest::ScopedHook<void, SchedTickFn> tick{schedSetTickHook, fakeTick};
};

} // namespace

// A window 10 minutes away: the scheduler shows the wait, waits it on the
// driven clock, runs the command and reports its exit status, not 0.
TEST_F(SchedFlow, PollingWaitsForTheWindowAndReportsTheCommandsExitStatus) {
  const std::string marker = dir.file("ran");
  addSchedule("NIGHTLY", kCommand, "", "echo ran > " + marker + "; exit 3", 600);
  const int64_t t0 = g_now;
  const auto started = std::chrono::steady_clock::now();
  const std::string out = run();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_NE(out.find("Waiting 10 minutes."), std::string::npos) << out;
  EXPECT_GE(g_now - t0, 600);
  EXPECT_EQ(vldtest::readFile(marker), "ran\n");
  const auto results = server->scheduler().results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].schedule, "NIGHTLY");
  EXPECT_EQ(results[0].result, 3);
  EXPECT_EQ(results[0].success, 0);
  EXPECT_EQ(server->scheduler().starts(), std::vector<std::string>{"NIGHTLY"});
  // The schedule log frames each query, and the server's command is in it
  // before its result.
  const std::string log = schedLog();
  EXPECT_GE(vldtest::readFile(dir.file("vldsched.log")).size(), 1u);
  EXPECT_NE(log.find("Querying the server for the next scheduled event."), std::string::npos) << log;
  EXPECT_NE(log.find("Query of the server for the next scheduled event finished."), std::string::npos) << log;
  const size_t cmd = log.find("Executing the operating system command or script: echo ran");
  const size_t res = log.find("The command finished with return code 3.");
  ASSERT_NE(cmd, std::string::npos) << log;
  ASSERT_NE(res, std::string::npos) << log;
  EXPECT_LT(cmd, res);
  EXPECT_NE(out.find("The scheduler has stopped."), std::string::npos) << out;
}

// A Macro event runs every command of its file through the parser and
// dispatcher; the file's success is reported as success.
TEST_F(SchedFlow, PollingRunsAMacroThroughTheParserAndDispatcher) {
  const std::string macro = dir.file("nightly.mac");
  vldtest::writeFile(macro, "query session\nquery session\n");
  addSchedule("MACROS", kMacro, "", clientPath(macro), 0);
  const std::string out = run();
  ASSERT_EQ(g_runs.lines.size(), 1u);
  EXPECT_EQ(g_runs.lines[0], "Macro  " + clientPath(macro));
  EXPECT_EQ(g_runs.results[0], 0);
  const auto results = server->scheduler().results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, 0);
  EXPECT_EQ(results[0].success, 1);
  // Both lines of the file ran: the session's information twice.
  size_t n = 0;
  for (size_t p = out.find("NODE1"); p != std::string::npos; p = out.find("NODE1", p + 1)) ++n;
  EXPECT_GE(n, 2u) << out;
}

// The command line is the action, the options and the objects; its result
// is what the dispatcher returned, and a failure is retried MAXCMDRETRIES
// times with RETRYPERIOD waits between.
TEST_F(SchedFlow, IncrementalEventReportsWhatTheDispatcherReturned) {
  addSchedule("DAILY", kIncremental, "-subdir=yes", "c:\\data\\*", 0);
  const int64_t t0 = g_now;
  run();
  ASSERT_FALSE(g_runs.results.empty());
  EXPECT_EQ(g_runs.lines[0], "Incremental -subdir=yes c:\\data\\*");
  const int last = g_runs.results.back();
  const bool ok = last == 0 || last == 4;
  EXPECT_EQ(g_runs.lines.size(), ok ? 1u : 3u);
  if (!ok) {
    EXPECT_GE(g_now - t0, 2 * 20 * 60);
  }
  const auto results = server->scheduler().results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, last);
  EXPECT_EQ(results[0].success, last == 0 ? 1 : 0);
  EXPECT_EQ(countVerb("C:CSStartOp"), static_cast<int>(g_runs.lines.size()));
  // The dispatcher framed each run of the file command in the schedule log.
  const std::string log = schedLog();
  size_t frames = 0;
  for (size_t p = log.find("--- Scheduled event 'DAILY'"); p != std::string::npos;
       p = log.find("--- Scheduled event 'DAILY'", p + 1))
    ++frames;
  EXPECT_EQ(frames, g_runs.lines.size()) << log;
  EXPECT_NE(log.find("--- End of the statistics."), std::string::npos) << log;
}

// Options that do not begin with an option: not run, result 4.
TEST_F(SchedFlow, OptionsThatAreNotOptionsAreReportedAsFour) {
  addSchedule("BAD", kIncremental, "subdir=yes", "c:\\data\\*", 0);
  run();
  EXPECT_TRUE(g_runs.lines.empty());
  const auto results = server->scheduler().results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, 4);
}

// The event's pre- and post-commands run around the action, in order; with
// schedule commands blocked nothing the server gives runs, and a Command
// event is reported as failed, not done.
TEST_F(SchedFlow, PreAndPostCommandsRunAroundTheEventUnlessBlocked) {
  const std::string order = dir.file("order");
  addSchedule("WRAPPED", kCommand,
              "-preschedulecmd=\"echo pre >> " + order + "\" -postschedulecmd=\"echo post >> " + order + "\"",
              "echo main >> " + order, 0);
  run();
  EXPECT_EQ(vldtest::readFile(order), "pre\nmain\npost\n");
  auto results = server->scheduler().results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, 0);
  const std::string log = schedLog();
  EXPECT_LT(log.find("script: echo pre"), log.find("script: echo main")) << log;
  EXPECT_LT(log.find("script: echo main"), log.find("script: echo post")) << log;

  // Blocked: the next day's window runs nothing.
  std::remove(order.c_str());
  v->blockCmd = 1;
  free_SchedObj(sched);
  sched = nullptr;
  g_now += 86400;
  const std::string out = clitest::captureFd(2, [&] { run(); });
  EXPECT_FALSE(std::ifstream(order).good());
  results = server->scheduler().results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[1].result, 0);
  EXPECT_EQ(results[1].success, 0);
  EXPECT_NE(schedLog().find("schedule commands are blocked"), std::string::npos);
}

// A server that never takes the result: tried MAXCMDRETRIES + 1 times, then
// given up with a message in the schedule log; the scheduler goes on.
TEST_F(SchedFlow, AResultTheServerRefusesIsGivenUpAfterBoundedTries) {
  addSchedule("REFUSED", kCommand, "", "true", 0);
  server->scheduler().settings().refuseResults = -1;
  std::string err;
  const std::string out = clitest::captureFd(2, [&] { run(); });
  EXPECT_EQ(countVerb("C:CSResults"), 3);
  EXPECT_TRUE(server->scheduler().results().empty());
  EXPECT_NE(schedLog().find("could not be given to the server; it is given up"), std::string::npos) << schedLog();
}

// A failed query and a refused result are both tried again after
// RETRYPERIOD, and the result arrives once.
TEST_F(SchedFlow, FailedQueriesAndResultsAreRetriedAfterTheRetryPeriod) {
  addSchedule("FLAKY", kCommand, "", "exit 0", 0);
  // A reply the client cannot use at the query, a refusal at the result.
  server->replyWith(vldsrv::vCSQryPending, vldsrv::encodeConfirmResp(1));
  server->scheduler().settings().refuseResults = 1;
  const int64_t t0 = g_now;
  clitest::captureFd(2, [&] { run(); });
  const auto results = server->scheduler().results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, 0);
  EXPECT_EQ(countVerb("C:CSResults"), 2);
  EXPECT_GE(g_now - t0, 2 * 20 * 60);
}

// A refused start: the event does not run and no result is sent.
TEST_F(SchedFlow, ARefusedStartRunsNothing) {
  const std::string marker = dir.file("ran");
  addSchedule("NOSTART", kCommand, "", "touch " + marker, 0);
  server->scheduler().settings().refuseStarts = 1;
  g_stopAfterTicks = 5;  // it would wait for the next day's window
  run();
  EXPECT_FALSE(std::ifstream(marker).good());
  EXPECT_EQ(countVerb("C:CSResults"), 0);
}

// QUERYSCHEDPERIOD 0 from the server: no event asks again after
// RETRYPERIOD, never at once.
TEST_F(SchedFlow, AQueryPeriodOfZeroAsksAgainAfterTheRetryPeriod) {
  server->scheduler().settings().querySchedPeriod = 0;
  server->scheduler().settings().retryPeriod = 7;
  g_stopAfterTicks = 3 * 7 * 60 - 1;
  const int64_t t0 = g_now;
  run();
  EXPECT_EQ(countVerb("C:CSQryPending"), 3);
  EXPECT_EQ(g_now - t0, 3 * 7 * 60 - 1);
}

// Schedule modes the two sides disagree on, and an action the client does
// not know, are errors the scheduler shows and retries.
TEST_F(SchedFlow, ModeAndActionErrorsOfTheQuery) {
  sched = new_SchedObj(ctx->session, watchedRun, ctx, vdcSchedWait, ctx);
  ASSERT_NE(sched, nullptr);
  clitest::captureFd(1, [&] { sched->schedStart(sched); });
  struct Case {
    uint32_t mode;
    std::optional<uint32_t> action;
    int rc;
  };
  const Case cases[] = {{3, std::nullopt, RC_SCHED_MODE_OFF},
                        {2, std::nullopt, RC_SCHED_MODE_PROMPTED},
                        {1, 7u, RC_SCHED_BAD_ACTION},
                        {0, std::nullopt, 0}};
  addSchedule("ANY", kCommand, "", "true", 0);
  for (const Case &c : cases) {
    server->scheduler().settings().mode = c.mode;
    server->scheduler().settings().action = c.action;
    int rc = -1;
    clitest::captureFd(1, [&] { rc = sched->QueryPendingSchedule(sched); });
    EXPECT_EQ(rc, c.rc) << c.mode;
    schedEndSession(ctx->session);
  }
}

// Prompted: the client listens, the server calls back; a prompt for another
// node is refused and the client listens again; the right one makes it ask,
// and the event runs.
TEST_F(SchedFlow, PromptedModeRunsTheEventTheServerPromptsFor) {
  v->schedMode = SCHED_MODE_PROMPTED;
  server->scheduler().settings().mode = 2;
  const std::string marker = dir.file("prompted");
  addSchedule("CALLED", kCommand, "", "echo called > " + marker, 1800);
  std::string out;
  std::thread runner([&] { out = run(); });
  auto waitFor = [&](auto pred) {
    for (int i = 0; i < 1000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
  };
  const bool listening = waitFor([&] { return server->scheduler().promptedClient("NODE1").has_value(); });
  if (listening) {
    // The listener is up before the query goes out.
    EXPECT_TRUE(server->scheduler().prompt("NODE1", "OTHERNODE"));
    g_now += 1800;
    EXPECT_TRUE(server->scheduler().prompt("NODE1"));
  }
  runner.join();
  ASSERT_TRUE(listening);
  EXPECT_EQ(vldtest::readFile(marker), "called\n");
  const auto results = server->scheduler().results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].schedule, "CALLED");
  EXPECT_EQ(server->scheduler().pendingQueries(), 2);
  EXPECT_NE(out.find("Waiting for the server to prompt this client."), std::string::npos) << out;
  EXPECT_EQ(countVerb("C:CSQryPending"), 2);
  EXPECT_NE(schedLog().find("TCP/IP accepted connection from server."), std::string::npos);
}

// SCHEDMODE PROMPTED with another method: shown, and polling goes on.
TEST_F(SchedFlow, PromptedNeedsTcpIp) {
  v->schedMode = SCHED_MODE_PROMPTED;
  v->commMethod = COMM_NAMEDPIPE;
  sched = new_SchedObj(ctx->session, watchedRun, ctx, vdcSchedWait, ctx);
  ASSERT_NE(sched, nullptr);
  const std::string out = clitest::captureFd(1, [&] { sched->schedStart(sched); });
  EXPECT_EQ(sched->priv->mode, SCHED_MODE_POLLING);
  EXPECT_NE(out.find("Prompted scheduling needs the TCP/IP communication method."), std::string::npos) << out;
  EXPECT_NE(out.find("polling mode"), std::string::npos) << out;
}

// The schedule log is pruned through a temporary file of its own name:
// old lines go to vldsched.pru, the undated lines after the first young
// line stay, and the error log's temporary name is never used.
TEST_F(SchedFlow, PruningKeepsYoungLinesAndSavesOldOnes) {
  auto daysAgo = [](int days) {
    std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%m/%d/%Y", &tm);
    return std::string(buf);
  };
  vldtest::writeFile(dir.file("vldsched.log"), daysAgo(20) + " 10:00:00 old line\n" + "old continuation\n" +
                                                   daysAgo(1) + " 10:00:00 young line\n" + "young continuation\n");
  v->schedLogRetDays = 7;
  v->schedLogDisposition = 'S';
  SchedState st{};
  const std::string out = clitest::captureFd(1, [&] { EXPECT_EQ(schedPruneLog(&st), 0); });
  // The pruner's own messages follow in the log (the scheduler logs them).
  EXPECT_EQ(schedLog().rfind(daysAgo(1) + " 10:00:00 young line\nyoung continuation\n", 0), 0u) << schedLog();
  EXPECT_EQ(schedLog().find("old"), std::string::npos) << schedLog();
  EXPECT_EQ(vldtest::readFile(dir.file("vldsched.pru")), daysAgo(20) + " 10:00:00 old line\nold continuation\n");
  EXPECT_FALSE(std::ifstream(dir.file(SCHED_PRUNE_TEMP)).good());
  EXPECT_STRNE(SCHED_PRUNE_TEMP, "vldprune.log");
  EXPECT_NE(out.find("2 lines pruned"), std::string::npos) << out;
  // 10000 days: untouched.
  const std::string before = schedLog();
  v->schedLogRetDays = 10000;
  EXPECT_EQ(schedPruneLog(&st), 0);
  EXPECT_EQ(schedLog(), before);
}

// QUERY SCHEDULE, through the command's dispatch, lists the node's
// schedules.
TEST_F(SchedFlow, ScheduleListingShowsEachSchedule) {
  addSchedule("ALPHA", kCommand, "-quiet", "true", 0, 86400, 7200);
  addSchedule("BETA", kIncremental, "", "c:\\*", 0, 3600, 60);
  int rc = -1;
  ctx->command = VDC_QUERY;
  ctx->subcommand = VDC_SUB_SCHEDULE;
  const std::string out = clitest::captureFd(1, [&] { rc = vdcDispatch(ctx); });
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("Schedule Name: ALPHA"), std::string::npos) << out;
  EXPECT_NE(out.find("Schedule Name: BETA"), std::string::npos) << out;
  EXPECT_NE(out.find("Action: Command"), std::string::npos) << out;
  EXPECT_NE(out.find("Duration: 2 hours"), std::string::npos) << out;
  EXPECT_NE(out.find("Period: 1 Day"), std::string::npos) << out;
  EXPECT_NE(out.find("Period: 1 Hour"), std::string::npos) << out;
  EXPECT_NE(out.find("Expiration: Never"), std::string::npos) << out;
}

// A long run on accelerated ticks: one event every two minutes of the
// driven clock (VLD_SCHED_EVENTS of them, 40 unless set). Between the
// warm-up and the end, measured at the same point of a wait, the open
// descriptors stay as they were and the live heap grows by no more than the
// test server's own records of the results.
TEST_F(SchedFlow, ALongRunDoesNotGrow) {
  v->schedCompleteAction = 0;
  v->retryPeriod = 1;  // no event runs twice within RETRYPERIOD
  addSchedule("OFTEN", kCommand, "", "true", 0, 120, 60);
  g_step = 60;
  const char *env = std::getenv("VLD_SCHED_EVENTS");
  const size_t events = env ? std::stoul(env) : 40;
  const size_t warmUp = 10;
  struct Probe {
    bool warm = false;
    int fds0 = 0, fds1 = 0;
    size_t heap0 = 0, heap1 = 0;
    long rss0 = 0, rss1 = 0;
  };
  static Probe probe;
  static size_t warmAt = 0;
  probe = {};
  warmAt = warmUp;
  vldtest::ScopedHook<void, SchedTickFn> probing(schedSetTickHook, [](unsigned s) {
    g_server->clearRecord();
    const size_t done = g_server->scheduler().results().size();
    if (done >= warmAt) {
      // The in-process test server closes its side of a connection on its
      // own thread: a count above the first one is read again for a moment,
      // so that only a descriptor that stays open counts as grown. On a
      // loaded machine that thread can take seconds to get its turn. The
      // first count, the one the others are held to, is taken once that
      // thread has closed the connection and waits for the next.
      if (!probe.warm) g_server->waitIdle(5000);
      int fds = openDescriptors();
      for (int i = 0; i < 500 && probe.warm && fds > probe.fds0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fds = openDescriptors();
      }
      const size_t heap = vldtest::liveHeapBytes();
      const long rss = residentKb();
      if (!probe.warm) probe = {true, fds, fds, heap, heap, rss, rss};
      probe.fds1 = fds, probe.heap1 = heap, probe.rss1 = rss;
    }
    return fakeTick(s);
  });
  g_stopAfterResults = events;
  const auto started = std::chrono::steady_clock::now();
  clitest::captureFd(1, [&] { run(); });
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_GE(server->scheduler().results().size(), events);
  ASSERT_TRUE(probe.warm);
  EXPECT_EQ(probe.fds1, probe.fds0);
  const long growth = static_cast<long>(probe.heap1) - static_cast<long>(probe.heap0);
  EXPECT_LT(growth, static_cast<long>(events - warmUp) * 512) << growth;
  std::printf("long run: %zu events in %.1f s (%ld ticks), descriptors %d -> %d, live heap %zu -> %zu bytes, "
              "RSS %ld -> %ld kB\n",
              events, secs, g_ticks.load(), probe.fds0, probe.fds1, probe.heap0, probe.heap1, probe.rss0, probe.rss1);
}

// Next-schedule file mode: EXECUTE in the file runs the pending event at
// once; the scheduler then asks again, writes the next event to the file
// and stops.
TEST_F(SchedFlow, NextScheduleFileRunsOnExecuteAndWritesTheNextEvent) {
  const std::string file = dir.file("next.txt");
  vldtest::writeFile(file, "execute\n");
  addSchedule("FILED", kCommand, "", "true", 30 * 60);
  v->schedCompleteAction = 0;
  sched = new_SchedObj(ctx->session, watchedRun, ctx, vdcSchedWait, ctx);
  ASSERT_NE(sched, nullptr);
  clitest::captureFd(1, [&] {
    EXPECT_EQ(sched->schedStart(sched), 0);
    sched->schedReadFile(sched, file.c_str());
    sched->schedRun(sched);
  });
  ASSERT_EQ(server->scheduler().results().size(), 1u);
  const std::string text = vldtest::readFile(file);
  // The next window is the next day's, past the 12-hour query period.
  EXPECT_EQ(text.substr(0, text.find('\n')), "720") << text;
  EXPECT_NE(text.find("FILED\nCommand\ntrue\n"), std::string::npos) << text;
}

// A server that offers the same open window again at once (it saw no start:
// the command was blocked, or it refused the start): the event is run and
// reported once for that window, and over a driven hour the client runs it
// no more often than its retry period allows. The scheduler is stepped by
// hand so that a client that never waits cannot hold the test.
TEST_F(SchedFlow, AWindowOfferedAgainAtOnceIsNotRunAgain) {
  struct Case {
    const char *name;
    bool blocked;
    int refuseStarts;
    int64_t period;
  };
  // The third: a new window every five minutes, each run and reported.
  const Case cases[] = {{"BLOCKED", true, 0, 7 * 86400}, {"REFUSED", false, -1, 7 * 86400}, {"OFTEN", false, 0, 300}};
  int64_t day = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    v->schedCompleteAction = 0;
    v->blockCmd = c.blocked ? 1 : 0;
    v->retryPeriod = 20;
    server->scheduler().settings().refuseStarts = c.refuseStarts;
    const std::string marker = dir.file(std::string("ran.") + c.name);
    addSchedule(c.name, kCommand, "", "echo x >> " + marker, 0, c.period, c.period < 3600 ? 60 : 3 * 3600);
    const size_t resultsBefore = server->scheduler().results().size();
    const int startsBefore = countVerb("C:CSStartOp");
    sched = new_SchedObj(ctx->session, watchedRun, ctx, vdcSchedWait, ctx);
    ASSERT_NE(sched, nullptr);
    const int64_t t0 = g_now;
    int steps = 0;
    clitest::captureFd(2, [&] {
      clitest::captureFd(1, [&] {
        sched->schedStart(sched);
        while (sched->priv->running && g_now - t0 < 3600 && steps < 2000) {
          sched->schedStep(sched);
          ++steps;
        }
      });
    });
    EXPECT_GE(g_now - t0, 3600) << "the clock stood still for " << steps << " steps";
    const size_t results = server->scheduler().results().size() - resultsBefore;
    const int starts = countVerb("C:CSStartOp") - startsBefore;
    if (c.blocked) {
      EXPECT_EQ(results, 1u);
      EXPECT_FALSE(std::ifstream(marker).good());
      const std::string log = schedLog();
      size_t told = 0;
      for (size_t p = log.find("schedule commands are blocked"); p != std::string::npos;
           p = log.find("schedule commands are blocked", p + 1))
        ++told;
      EXPECT_EQ(told, 1u) << log.size();
    } else {
      EXPECT_EQ(results, c.refuseStarts ? 0u : static_cast<size_t>(starts));
      EXPECT_LE(starts, 1 + 60 / 20);
      EXPECT_GE(starts, c.refuseStarts ? 1 : 2);
    }
    ctx->sched = nullptr;
    free_SchedObj(sched);
    sched = nullptr;
    schedEndSession(ctx->session);
    std::remove(dir.file("vldsched.log").c_str());
    day += 86400;
    g_now = 1'800'000'000 + day;
  }
}

// QUERY SCHEDULE names the node's next event and its window's start, and
// shows no second period for a schedule that has none.
TEST_F(SchedFlow, ScheduleListingShowsTheNextStart) {
  addSchedule("LATER", kCommand, "", "true", 7200);
  addSchedule("SOONER", kCommand, "", "true", 1800);
  int rc = -1;
  ctx->command = VDC_QUERY;
  ctx->subcommand = VDC_SUB_SCHEDULE;
  const std::string out = clitest::captureFd(1, [&] { rc = vdcDispatch(ctx); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out.find("Period (second)"), std::string::npos) << out;
  EXPECT_EQ(out.find("On demand"), std::string::npos) << out;
  const size_t next = out.find("Next scheduled event:");
  ASSERT_NE(next, std::string::npos) << out;
  EXPECT_NE(out.find("Schedule name:      SOONER", next), std::string::npos) << out;
  EXPECT_NE(out.find("Window start:", next), std::string::npos) << out;
}

// An interrupted wait ends the countdown's line before its message, and the
// message's prefix stands at the start of its text.
TEST_F(SchedFlow, AnInterruptedWaitEndsTheCountdownLineFirst) {
  ctx->verbose = 1;
  ctx->stdoutRedirected = 0;
  VdTimer *timer = vdTimerNew();
  ASSERT_NE(timer, nullptr);
  vdTimerArm(timer, 600);
  const std::string out = clitest::captureFd(1, [&] {
    vdcSchedWait(VDTIMER_PROGRESS, timer, ctx);
    vdcSchedWait(VDTIMER_INTERRUPTED, timer, ctx);
  });
  vdTimerFree(timer);
  const size_t msg = out.find("VEQ1347I The wait was interrupted.\n");
  ASSERT_NE(msg, std::string::npos) << out;
  EXPECT_GT(msg, 0u);
  EXPECT_EQ(out[msg - 1], '\n') << out;
}

#include "acceptor.h"
#include "trace.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

// The prompted wait's listener, watched: each accept, close and new listen
// is counted (and the test is told), and the first accepts can be made to
// fail as a broken listener fails.
namespace {

struct ListenerWatch {
  std::mutex mu;
  std::condition_variable changed;
  int accepts = 0, terms = 0, inits = 0, failAccepts = 0;
  int (*acceptOne)(AcceptorObj *, CommObj *) = nullptr;
  int (*acceptorInit)(AcceptorObj *, const uint8_t *) = nullptr;
  int (*acceptorTerm)(AcceptorObj *) = nullptr;
};
ListenerWatch *g_listener = new ListenerWatch;

int watchedAccept(AcceptorObj *a, CommObj *target) {
  {
    std::lock_guard<std::mutex> g(g_listener->mu);
    ++g_listener->accepts;
    g_listener->changed.notify_all();
    if (g_listener->failAccepts > 0) {
      --g_listener->failAccepts;
      return RC_COMM_SOCKET_ERROR;
    }
  }
  return g_listener->acceptOne(a, target);
}
int watchedInit(AcceptorObj *a, const uint8_t *info) {
  std::lock_guard<std::mutex> g(g_listener->mu);
  ++g_listener->inits;
  return g_listener->acceptorInit(a, info);
}
int watchedTerm(AcceptorObj *a) {
  std::lock_guard<std::mutex> g(g_listener->mu);
  ++g_listener->terms;
  return g_listener->acceptorTerm(a);
}

// A loopback port that nothing listens on now.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

class PromptedListener : public SchedFlow {
 protected:
  void SetUp() override {
    SchedFlow::SetUp();
    if (HasFatalFailure()) return;
    std::lock_guard<std::mutex> g(g_listener->mu);
    g_listener->accepts = g_listener->terms = g_listener->inits = g_listener->failAccepts = 0;
    v->schedMode = SCHED_MODE_PROMPTED;
    server->scheduler().settings().mode = 2;
  }

  // Runs the scheduler on a thread of its own, its listener watched with
  // the first `failing` accepts failing.
  void start(int failing) {
    sched = new_SchedObj(ctx->session, watchedRun, ctx, vdcSchedWait, ctx);
    ASSERT_NE(sched, nullptr);
    ctx->sched = sched;
    runner = std::thread([this, failing] {
      out = clitest::captureFd(1, [&] {
        EXPECT_EQ(sched->schedStart(sched), 0);
        AcceptorObj *a = sched->priv->acceptor;
        EXPECT_NE(a, nullptr);
        if (!a) return;
        {
          std::lock_guard<std::mutex> g(g_listener->mu);
          g_listener->failAccepts = failing;
          g_listener->acceptOne = std::exchange(a->acceptOne, watchedAccept);
          g_listener->acceptorInit = std::exchange(a->acceptorInit, watchedInit);
          g_listener->acceptorTerm = std::exchange(a->acceptorTerm, watchedTerm);
        }
        sched->schedRun(sched);
      });
      std::lock_guard<std::mutex> g(g_listener->mu);
      finished = true;
      g_listener->changed.notify_all();
    });
  }

  // Waits until the scheduler asked for its nth accept (the listener is up
  // then); false when the run ended first or nothing came for a minute.
  bool acceptCalled(int n) {
    std::unique_lock<std::mutex> g(g_listener->mu);
    g_listener->changed.wait_for(g, std::chrono::seconds(60), [&] { return g_listener->accepts >= n || finished; });
    return g_listener->accepts >= n;
  }

  void TearDown() override {
    if (runner.joinable()) {
      g_stopAfterTicks = 0;  // any tick now ends the run
      runner.join();
    }
    SchedFlow::TearDown();
  }

  std::thread runner;
  std::string out;
  bool finished = false;
};

}  // namespace

// A prompt that names another node is refused (307): nothing is queried or
// run for it, the client listens on, and the prompt for this node that
// follows runs the event.
TEST_F(PromptedListener, APromptForAnotherNodeIsRefusedAndTheClientListensOn) {
  const std::string tracePath = dir.file("sched.trc");
  trInit();
  ASSERT_EQ(0, trSetTraceFlags("GENERAL"));
  ASSERT_EQ(0, trOpenTraceFile(tracePath.c_str()));
  trEnable();
  const std::string marker = dir.file("prompted");
  addSchedule("CALLED", kCommand, "", "echo called > " + marker, 1800);
  start(0);
  ASSERT_TRUE(acceptCalled(1));
  EXPECT_EQ(countVerb("C:CSQryPending"), 1);
  EXPECT_TRUE(server->scheduler().prompt("NODE1", "OTHERNODE"));
  ASSERT_TRUE(acceptCalled(2));
  EXPECT_EQ(countVerb("C:CSQryPending"), 1);
  EXPECT_TRUE(server->scheduler().results().empty());
  g_now += 1800;
  EXPECT_TRUE(server->scheduler().prompt("NODE1"));
  runner.join();
  trTerm();
  trInit();
  EXPECT_EQ(vldtest::readFile(marker), "called\n");
  ASSERT_EQ(server->scheduler().results().size(), 1u);
  EXPECT_EQ(countVerb("C:CSQryPending"), 2);
  EXPECT_EQ(g_listener->terms, 0);
  EXPECT_NE(vldtest::readFile(tracePath).find("prompt refused, rc 307"), std::string::npos);
}

// A listener that fails is closed, and after a pause of five seconds the
// client listens anew on its port; the server's prompt then reaches it.
TEST_F(PromptedListener, AFailedListenerListensAnewAfterAPause) {
  v->tcpClientPortNum = freePort();
  ASSERT_NE(v->tcpClientPortNum, 0);
  const std::string marker = dir.file("prompted");
  addSchedule("CALLED", kCommand, "", "echo called > " + marker, 1800);
  const int64_t before = g_now;
  start(1);
  ASSERT_TRUE(acceptCalled(2));
  {
    std::lock_guard<std::mutex> g(g_listener->mu);
    EXPECT_EQ(g_listener->terms, 1);
    EXPECT_EQ(g_listener->inits, 1);
  }
  EXPECT_GE(g_now - before, 5);
  const auto client = server->scheduler().promptedClient("NODE1");
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->port, std::to_string(v->tcpClientPortNum));
  g_now += 1800;
  EXPECT_TRUE(server->scheduler().prompt("NODE1"));
  runner.join();
  EXPECT_EQ(vldtest::readFile(marker), "called\n");
  EXPECT_EQ(server->scheduler().results().size(), 1u);
}


namespace {

std::vector<int64_t> g_runAt;

// An event's command that takes eight seconds of the driven clock.
int slowRun(const char *) {
  g_runAt.push_back(g_now.load());
  g_now += 8;
  return 0;
}

} // namespace

// An hour of one-minute windows, each a minute long, the first opening 30
// seconds after the start: every window gets one run, at its start, though
// each run takes seconds and the server gives its waits in whole minutes.
TEST_F(SchedFlow, EveryOneMinuteWindowRunsOnceAtItsStart) {
  v->schedCompleteAction = 0;
  v->retryPeriod = 1;
  const int64_t t0 = g_now;
  addSchedule("MINUTE", kIncremental, "", "d:\\x", 30, 60, 60);
  g_runAt.clear();
  const int steps = stepFor(slowRun, 3600, 5000);
  ASSERT_GE(g_now - t0, 3600) << "the clock stood still for " << steps << " steps";
  // The windows that opened within the hour: t0 + 30, t0 + 90, ...
  std::vector<int> runsOf(60, 0);
  for (const int64_t at : g_runAt) {
    const int64_t since = at - (t0 + 30);
    ASSERT_GE(since, 0) << "a run before the first window";
    const int64_t window = since / 60, offset = since % 60;
    EXPECT_LE(offset, 5) << "window " << window << " ran " << offset << " s after its start";
    if (window < 60) ++runsOf[static_cast<size_t>(window)];
  }
  for (size_t w = 0; w + 1 < runsOf.size(); ++w) EXPECT_EQ(runsOf[w], 1) << "window " << w;
  EXPECT_EQ(server->scheduler().results().size(), g_runAt.size());
}

namespace {

// The server's port and one where nothing listens, swapped in the client's
// options while the driven clock is inside an outage.
OptionValues *g_values = nullptr;
uint16_t g_livePort = 0, g_deadPort = 0;
int64_t g_outageFrom = 0, g_outageTo = 0;

int outageTick(unsigned seconds) {
  const int rc = fakeTick(seconds);
  const bool out = g_now >= g_outageFrom && g_now < g_outageTo;
  g_values->tcpPortNum = out ? g_deadPort : g_livePort;
  return rc;
}

} // namespace

// The server cannot be reached when an event's window opens: the console
// and the schedule log say so with the cause, as a command would. The
// retry after RETRYPERIOD comes when the window has closed: the event is
// not run for it.
TEST_F(SchedFlow, AnUnreachableServerIsNamedAndAClosedWindowIsNotTriedAgain) {
  vldtest::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  const std::string marker = dir.file("ran");
  const int64_t t0 = g_now;
  addSchedule("OUTAGE", kCommand, "", "touch " + marker, 600, 86400, 600);
  g_values = v;
  g_livePort = server->port();
  g_deadPort = closed.port();
  g_outageFrom = t0 + 600;
  g_outageTo = t0 + 1500;
  vldtest::ScopedHook<void, SchedTickFn> outage(schedSetTickHook, outageTick);
  std::string out;
  const std::string err = clitest::captureFd(2, [&] { out = run(); });
  const std::string log = schedLog();
  const std::string cause = "Could not connect to the server at 127.0.0.1 port " + std::to_string(g_deadPort) +
                            ": connection refused";
  EXPECT_NE((out + err).find(cause), std::string::npos) << out << err;
  EXPECT_NE(log.find(cause), std::string::npos) << log;
  EXPECT_EQ(log.find("The scheduled command failed"), std::string::npos) << log;
  EXPECT_FALSE(std::ifstream(marker).good()) << "the event ran after its window closed\n" << log;
  EXPECT_EQ(countVerb("C:CSStartOp"), 0);
  EXPECT_NE(log.find("The window of scheduled event 'OUTAGE' has closed"), std::string::npos) << log;
}

namespace {

// An outage that outlasts the event's window and its tries: the command is
// not run without the server, the tries the server cannot be asked about
// are not announced as tries of an open window, and the failure of an event
// that never reached the server is reported with one try, without retry
// periods spent on a window long closed.
TEST_F(SchedFlow, AnEventTheServerNeverSawRunsNothingAndHoldsUpNothing) {
  vldtest::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  const int64_t t0 = g_now;
  const std::string marker = dir.file("ran");
  addSchedule("LONGOUT", kCommand, "", "touch " + marker, 600, 86400, 600);
  g_values = v;
  g_livePort = server->port();
  g_deadPort = closed.port();
  g_outageFrom = t0 + 600;
  g_outageTo = t0 + 4000;
  vldtest::ScopedHook<void, SchedTickFn> outage(schedSetTickHook, outageTick);
  clitest::captureFd(2, [&] { run(); });
  const std::string log = schedLog();
  size_t tries = 0;
  for (size_t at = log.find("Could not connect"); at != std::string::npos; at = log.find("Could not connect", at + 1))
    ++tries;
  // Three tries: at the window's start and after two retry periods; none
  // more to report the failure.
  EXPECT_EQ(tries, 3u) << log;
  EXPECT_EQ(log.find("Trying scheduled event 'LONGOUT' again"), std::string::npos) << log;
  EXPECT_LT(g_now - t0, 600 + 2 * 20 * 60 + 60) << log;
  EXPECT_EQ(countVerb("C:CSStartOp"), 0);
  EXPECT_FALSE(std::ifstream(marker).good()) << "the command ran without the server\n" << log;
}

} // namespace

namespace {

// What the event runs recorded: each command line and when it ran on the
// driven clock. An event whose objects name "fail" fails with 12; a run
// takes two seconds.
std::vector<std::pair<std::string, int64_t>> g_timeline;

int timelineRun(const char *line) {
  g_timeline.push_back({line, g_now.load()});
  g_now += 2;
  return std::string(line).find("fail") != std::string::npos ? 12 : 0;
}

struct TimelineWindow {
  const char *name;
  int64_t opensAt, duration;  // seconds after the start
  const char *objects;
};

// When the event whose objects are `objects` ran (seconds after the start),
// each run.
std::vector<int64_t> runsOf(const std::string &objects, int64_t t0) {
  std::vector<int64_t> at;
  for (const auto &[line, when] : g_timeline)
    if (line.size() >= objects.size() && line.compare(line.size() - objects.size(), objects.size(), objects) == 0)
      at.push_back(when - t0);
  return at;
}

} // namespace

// The waits after a failure end as soon as the scheduler can act, however
// long RETRYPERIOD (here 30 minutes) is. One-time windows of their own
// names, so that no event's next window is held back for running twice
// within RETRYPERIOD; the server is out (its port closed to the client)
// from `outFrom` to `outTo`. Each case: when each event must run, or never.
TEST_F(SchedFlow, AWaitAfterAFailureEndsWhenTheSchedulerCanAct) {
  struct Expect {
    const char *objects;
    int64_t from, to;  // ran once within [from, to]; from < 0: never ran
  };
  struct Case {
    const char *label;
    int64_t outFrom, outTo;
    std::vector<TimelineWindow> windows;
    std::vector<Expect> expect;
    const char *logHas;
  };
  const Case cases[] = {
      // The query fails: a window open when the server comes back runs
      // then, and the next one at its start.
      {"query",
       0,
       300,
       {{"BACK", 240, 300, "d:\\back"}, {"LATER", 420, 60, "d:\\later"}},
       {{"d:\\back", 300, 300 + SCHED_PROBE_SECONDS + 2}, {"d:\\later", 420, 422}},
       "Waiting before asking the server again"},
      // A try finds no server: tried again as soon as the server is back
      // while its window is open, announced as a try.
      {"open",
       30,
       200,
       {{"EDGE", 60, 600, "d:\\edge"}},
       {{"d:\\edge", 200, 200 + SCHED_PROBE_SECONDS + 2}},
       "Trying scheduled event 'EDGE' again"},
      // The window closes while the server is out: dropped once the server
      // answers, and the next window runs at its start.
      {"closed",
       30,
       500,
       {{"SHORT", 60, 120, "d:\\short"}, {"NEXT", 600, 60, "d:\\next"}},
       {{"d:\\short", -1, 0}, {"d:\\next", 600, 602}},
       "The window of scheduled event 'SHORT' has closed"},
      // A try runs and fails: the next window, which opens before the
      // retry is due, is started at its start and the failed one given up.
      {"failed",
       -1,
       -1,
       {{"FAILS", 60, 600, "d:\\fail"}, {"AFTER", 200, 60, "d:\\after"}},
       {{"d:\\fail", 60, 62}, {"d:\\after", 200, 202}},
       "The window of scheduled event 'FAILS' has closed"},
  };
  vldtest::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  int64_t day = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    g_now = 1'800'000'000 + day;
    day += 86400;
    const int64_t t0 = g_now;
    v->schedCompleteAction = 0;
    v->retryPeriod = 30;
    v->maxCmdRetries = 2;
    for (const TimelineWindow &w : c.windows)
      addSchedule(w.name, kIncremental, "", w.objects, w.opensAt, 0, w.duration);
    g_values = v;
    g_livePort = server->port();
    g_deadPort = closed.port();
    g_outageFrom = c.outFrom < 0 ? 0 : t0 + c.outFrom;
    g_outageTo = c.outTo < 0 ? 0 : t0 + c.outTo;
    v->tcpPortNum = g_now >= g_outageFrom && g_now < g_outageTo ? g_deadPort : g_livePort;
    vldtest::ScopedHook<void, SchedTickFn> outage(schedSetTickHook, outageTick);
    g_timeline.clear();
    std::remove(dir.file("vldsched.log").c_str());
    clitest::captureFd(2, [&] { stepFor(timelineRun, 1200, 2000); });
    const std::string log = schedLog();
    for (const Expect &e : c.expect) {
      const std::vector<int64_t> at = runsOf(e.objects, t0);
      if (e.from < 0) {
        EXPECT_TRUE(at.empty()) << e.objects << " ran at " << (at.empty() ? 0 : at[0]) << "\n" << log;
        continue;
      }
      if (at.size() != 1) {
        ADD_FAILURE() << e.objects << " ran " << at.size() << " times\n" << log;
        continue;
      }
      EXPECT_GE(at[0], e.from) << e.objects << "\n" << log;
      EXPECT_LE(at[0], e.to) << e.objects << "\n" << log;
    }
    EXPECT_NE(log.find(c.logHas), std::string::npos) << log;
    ctx->sched = nullptr;
    free_SchedObj(sched);
    sched = nullptr;
    schedEndSession(ctx->session);
    v->tcpPortNum = server->port();
  }
}

// A window the scheduler comes to late (it started 12 seconds into it) runs
// at once; the windows after it, a minute apart with RETRYPERIOD one minute,
// each run at their own start, not 12 seconds into them as the first did.
TEST_F(SchedFlow, AWindowRunLateDoesNotMakeTheNextOnesLate) {
  v->schedCompleteAction = 0;
  v->retryPeriod = 1;
  const int64_t t0 = g_now;
  addSchedule("MINUTE", kIncremental, "", "d:\\minute", -12, 60, 60);
  g_timeline.clear();
  stepFor(timelineRun, 600, 2000);
  const std::vector<int64_t> at = runsOf("d:\\minute", t0);
  ASSERT_FALSE(at.empty());
  EXPECT_LE(at[0], 2) << "the open window ran " << at[0] << " s after the start";
  // The windows that opened after the start: t0 + 48, t0 + 108, ...
  for (int64_t window = 48, k = 1; window < 540; window += 60, ++k) {
    if (static_cast<size_t>(k) >= at.size()) {
      ADD_FAILURE() << "the window at +" << window << " never ran";
      break;
    }
    EXPECT_GE(at[static_cast<size_t>(k)], window);
    EXPECT_LE(at[static_cast<size_t>(k)], window + 2) << "the window at +" << window << " ran "
                                                      << at[static_cast<size_t>(k)] - window << " s late";
  }
}
