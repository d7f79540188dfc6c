// Loading a large server tree into the selection window's panes (a
// program, not a timed test): vldserver's store is filled directly with
// about 100,000 backup objects (100 folders of 10 subfolders of 99 files,
// cloned in SQL from the rows of one real backup), then the tree pane over
// the server source opens the file space and every folder below it, as a
// user expanding everything would. It prints the load times, the largest
// gap between two ticks of a 50 ms window timer during the load (how long
// the window did not answer), the time a folder of 20,000 files takes to
// sort by each column in the list, and the peak resident memory.
// Usage (needs a display): bench_guiload [--dir DIR] [--server PATH]
#include "bench_args.h"
#include "bench_server.h"

#include "afxext.h"
#include "afxres.h"
#include "afxtest.h"
#include "coreinit.h"
#include "cufs.h"
#include "guisrc.h"
#include "guiview.h"
#include "guiwin.h"
#include "incr.h"
#include "mempool.h"
#include "ntsec.h"
#include "platsettings.h"
#include "veqnls.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 100, kSubfolders = 10, kFiles = 99, kBigFiles = 20000;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long maxRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void stopServer(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string blobText(sqlite3_stmt *st, int column) {
  return std::string(static_cast<const char *>(sqlite3_column_blob(st, column)),
                     static_cast<size_t>(sqlite3_column_bytes(st, column)));
}

// Clones the template rows (folder TPL, its subfolder SUB and file
// FILE.TXT) into the whole tree and drops the template; the objects made.
long fillStore(const std::string &db) {
  sqlite3 *h = nullptr;
  if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) return -1;
  struct Row {
    long long id;
    std::string hl, ll;
  };
  std::vector<Row> rows;
  sqlite3_stmt *q = nullptr;
  sqlite3_prepare_v2(h, "SELECT id, hl, ll FROM objects WHERE repo = 11", -1, &q, nullptr);
  while (sqlite3_step(q) == SQLITE_ROW) rows.push_back({sqlite3_column_int64(q, 0), blobText(q, 1), blobText(q, 2)});
  sqlite3_finalize(q);
  const Row *folder = nullptr, *sub = nullptr, *file = nullptr;
  for (const Row &r : rows) {
    if (r.ll.find("FILE") != std::string::npos) file = &r;
    else if (r.ll.find("SUB") != std::string::npos) sub = &r;
    else if (r.ll.find("TPL") != std::string::npos) folder = &r;
  }
  if (!folder || !sub || !file) {
    sqlite3_close(h);
    return -1;
  }
  sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *ins = nullptr;
  sqlite3_prepare_v2(h,
                     "INSERT INTO objects (fsid, repo, type, hl, ll, cg, mc, owner, attr, size, state, ins, deact, "
                     "descr, data, doff) SELECT fsid, repo, type, ?1, ?2, cg, mc, owner, attr, size, state, ins, "
                     "deact, descr, data, doff FROM objects WHERE id = ?3",
                     -1, &ins, nullptr);
  long made = 0;
  auto clone = [&](const Row &from, const std::string &hl, const std::string &ll) {
    sqlite3_bind_blob(ins, 1, hl.data(), static_cast<int>(hl.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(ins, 2, ll.data(), static_cast<int>(ll.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 3, from.id);
    if (sqlite3_step(ins) == SQLITE_DONE) ++made;
    sqlite3_reset(ins);
  };
  char d[16], s[16], f[16];
  for (int i = 0; i < kFolders; ++i) {
    std::snprintf(d, sizeof d, "D%03d", i);
    clone(*folder, replaced(folder->hl, "TPL", d), replaced(folder->ll, "TPL", d));
    for (int j = 0; j < kSubfolders; ++j) {
      std::snprintf(s, sizeof s, "S%02d", j);
      clone(*sub, replaced(replaced(sub->hl, "TPL", d), "SUB", s), replaced(replaced(sub->ll, "TPL", d), "SUB", s));
      for (int k = 0; k < kFiles; ++k) {
        std::snprintf(f, sizeof f, "F%03d", k);
        clone(*file, replaced(replaced(file->hl, "TPL", d), "SUB", s), replaced(file->ll, "FILE", f));
      }
    }
  }
  // One more subfolder of the first folder with a big listing, for the
  // list's sort.
  std::snprintf(d, sizeof d, "D%03d", 0);
  clone(*sub, replaced(replaced(sub->hl, "TPL", d), "SUB", "BIG"), replaced(replaced(sub->ll, "TPL", d), "SUB", "BIG"));
  for (int k = 0; k < kBigFiles; ++k) {
    char big[16];
    std::snprintf(big, sizeof big, "B%05d", (k * 7919) % kBigFiles);
    clone(*file, replaced(replaced(file->hl, "TPL", d), "SUB", "BIG"), replaced(file->ll, "FILE", big));
  }
  sqlite3_finalize(ins);
  const std::string drop = "DELETE FROM objects WHERE id IN (" + std::to_string(folder->id) + "," +
                           std::to_string(sub->id) + "," + std::to_string(file->id) + ")";
  sqlite3_exec(h, drop.c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(h);
  return made;
}

// The panes of a selection window, and a 50 ms timer whose ticks show
// when the window answered.
class LoadFrame : public CFrameWnd {
 public:
  CSplitterWnd splitter;
  std::vector<double> ticks;
  BOOL OnCreateClient(LPCREATESTRUCT, CCreateContext *context) override {
    return splitter.CreateStatic(this, 1, 2) &&
           splitter.CreateView(0, 0, RUNTIME_CLASS(DHierArrayView), SIZE{300, 10}, context) &&
           splitter.CreateView(0, 1, RUNTIME_CLASS(DListArrayView), SIZE{10, 10}, context);
  }
  void OnTimer(UINT_PTR) { ticks.push_back(now()); }
  DHierArrayView *tree() { return static_cast<DHierArrayView *>(splitter.GetPane(0, 0)); }
  DListArrayView *list() { return static_cast<DListArrayView *>(splitter.GetPane(0, 1)); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(LoadFrame, CFrameWnd)
ON_WM_TIMER()
END_MESSAGE_MAP()

double largestGap(const std::vector<double> &ticks, double from, double to) {
  double gap = 0, last = from;
  for (double t : ticks)
    if (t >= from && t <= to) {
      gap = std::max(gap, t - last);
      last = t;
    }
  return std::max(gap, to - last);
}

long countItems(CTreeCtrl &t, HTREEITEM parent) {
  long n = 0;
  for (HTREEITEM h = parent ? t.GetChildItem(parent) : t.GetRootItem(); h; h = t.GetNextSiblingItem(h))
    n += 1 + countItems(t, h);
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = "/tmp/bench_guiload", server = VLDSERVER_PATH;
  if (!benchParseArgs(argc, argv, {{"--dir", &dir}, {"--server", &server}},
                      "bench_guiload [--dir DIR] [--server PATH]"))
    return 2;
  fs::remove_all(dir);
  fs::create_directories(dir + "/tree/TPL/SUB");
  fs::create_directories(dir + "/state");
  std::ofstream(dir + "/tree/TPL/SUB/FILE.TXT") << "a file of the template\n";
  setenv("VLDPLAT_STATE", (dir + "/state").c_str(), 1);
  setenv("VLDPLAT_DRIVES", ("C=/,label=SYSTEM;M=" + dir + "/tree,type=NTFS,label=BENCH").c_str(), 1);
  setenv("VLDPLAT_OS", "NT", 1);
  setenv("VLDPLAT_COMPUTER", "BENCHPC", 1);
  setenv("VLDPLAT_USER", "bench", 1);
  setenv("VLDPLAT_LIBPATH", VLD_SOURCE_DIR "/client/gui", 1);
  platReloadSettings();
  coreGlobalInit();
  mempoolInit();
  if (NLInit(VLD_BINARY_DIR "/vdcameng.txt", 30, nullptr) != 0) {
    std::fprintf(stderr, "bench_guiload: no message repository in %s\n", VLD_BINARY_DIR);
    return 1;
  }
  optionObject *opts = new_optionObject(ctCLBackup, nullptr);
  if (optSetDefaults(opts, 1) != 0) return 1;
  optSetCurrentObj(opts);
  // Best effort, as the front ends do at start-up.
  static_cast<void>(psEnablePrivilege(SE_SECURITY_NAME));

  // The template backed up once through the engine, then cloned in the store.
  const std::string db = dir + "/server.db";
  pid_t pid = 0;
  int port = benchStartServer(server, &pid, db);
  sessObj *s = port > 0 ? benchSignOn(opts->values, port) : nullptr;
  if (!s) {
    std::fprintf(stderr, "bench_guiload: vldserver (%s) did not start or sign on\n", server.c_str());
    if (pid > 0) stopServer(pid);
    return 1;
  }
  uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 4};
  // A file space the server has already is fine.
  static_cast<void>(cuFSAdd(s, "\\\\benchpc\\m$", "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0));
  {
    FileSpec *spec = fmNewFileSpec("M:", "", "");
    fmSetFsID(spec, 1);
    IncrDriver *d = incrNewDriver(s, nullptr, nullptr);
    IncrRequest r;
    incrInitRequest(&r, spec, INCR_KIND_INCR);
    r.wholeFs = r.noHl = r.subdirs = r.volInfo = 1;
    r.fillMode = INCR_FILL_WHOLE;
    const int rc = incrBackup(d, &r);
    incrFreeDriver(d);
    fmDeleteFileSpec(spec);
    if (rc != 0) std::fprintf(stderr, "bench_guiload: template backup: %d\n", rc);
  }
  static_cast<void>(sessClose(s));
  sessDelete(s);
  stopServer(pid);
  const double f0 = now();
  const long objects = fillStore(db);
  const double filled = now() - f0;
  if (objects <= 0) {
    std::fprintf(stderr, "bench_guiload: the template rows were not found in %s\n", db.c_str());
    return 1;
  }
  port = benchStartServer(server, &pid, db);
  s = port > 0 ? benchSignOn(opts->values, port) : nullptr;
  if (!s) {
    std::fprintf(stderr, "bench_guiload: the second sign-on failed\n");
    if (pid > 0) stopServer(pid);
    return 1;
  }

  if (!AfxWinInit(argc, argv)) {
    std::fprintf(stderr, "bench_guiload: no display\n");
    stopServer(pid);
    return 1;
  }
  HINSTANCE lib = AfxLoadResourceLibrary("vdc30enu.dll");
  AfxSetResourceHandle(lib);
  const long rss0 = maxRssKiB();
  auto *frame = new LoadFrame;
  CCreateContext ctx;
  RECT r{0, 0, 900, 600};
  frame->Create(nullptr, "Load", WS_OVERLAPPEDWINDOW | WS_VISIBLE, r, nullptr, 0, &ctx);
  DHierArrayView *tree = frame->tree();
  DListArrayView *list = frame->list();
  DServerTreeData model(s, GUI_MODEL_RESTORE);
  TreeNode root = model.cgAddSibling(nullptr, model.cgNewNodeItem("NODE1", 0));
  model.cgExpand(root, 0, 0);
  model.cgSetExpanded(root, 1);
  tree->cgSetModel(&model);
  tree->cgSetListPane(list);
  list->cgAttachData(&model);
  list->cgSetTreePane(tree);
  for (auto [id, width] : {std::pair{15101, 175}, {15102, 80}, {15103, 110}})
    list->GetListCtrl().InsertColumn(id - 15101, "", LVCFMT_LEFT, width);
  tree->cgFillRoot();
  AfxPumpPending();
  frame->SetTimer(1, 50, nullptr);
  CTreeCtrl &t = tree->GetTreeCtrl();

  // (a) the file space opens: its 100 folders.
  HTREEITEM space = t.GetChildItem(t.GetRootItem());
  double t0 = now();
  t.Expand(space, TVE_EXPAND);
  const double openSpace = now() - t0;
  // (b) every folder below, as Expand All on the file space does.
  t0 = now();
  tree->cgExpandAll(space, TVE_EXPAND);
  const double expandAll = now() - t0;
  const double gap = largestGap(frame->ticks, t0, t0 + expandAll);
  // (c) one subfolder's 99 files in the list.
  HTREEITEM folder = t.GetChildItem(t.GetChildItem(space));
  t0 = now();
  tree->cgShowInList(tree->NodeOf(folder), folder);
  const double listed = now() - t0;
  const long items = countItems(t, nullptr);
  const long rss1 = maxRssKiB();
  // (d) the big folder's files in the list, sorted by each column as a
  // click on its header does: the window waits that long.
  HTREEITEM big = nullptr;
  for (HTREEITEM h = t.GetChildItem(t.GetChildItem(space)); h && !big; h = t.GetNextSiblingItem(h))
    if (t.GetItemText(h).str().find("BIG") != std::string::npos) big = h;
  double sorts[3] = {0, 0, 0};
  int bigRows = 0;
  if (big) {
    tree->cgShowInList(tree->NodeOf(big), big);
    AfxPumpPending();
    bigRows = list->GetListCtrl().GetItemCount();
    for (int column : {1, 2, 0}) {
      t0 = now();
      list->cgSortByColumn(column);
      AfxPumpPending();
      sorts[column] = now() - t0;
    }
  }

  std::printf("store: %ld objects cloned in %.2f s\n", objects, filled);
  std::printf("(a) open the file space: %.2f s\n", openSpace);
  std::printf("(b) expand all: %.2f s, %ld tree items, longest time without a timer tick %.2f s (%zu ticks)\n",
              expandAll, items, gap, frame->ticks.size());
  std::printf("(c) list one folder: %.3f s, %d items\n", listed, list->GetListCtrl().GetItemCount());
  std::printf("(d) sort %d rows by size %.3f s, by date %.3f s, by name %.3f s (each with the repaint after it)\n",
              bigRows, sorts[1], sorts[2], sorts[0]);
  std::printf("peak RSS: %ld KiB before the window, %ld KiB after the load (+%ld KiB)\n", rss0, rss1, rss1 - rss0);
  frame->DestroyWindow();
  AfxPumpPending();
  static_cast<void>(sessClose(s));
  sessDelete(s);
  stopServer(pid);
  return 0;
}
