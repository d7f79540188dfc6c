// Test helpers: temporary folders, scoped environment, scoped platform.

#include "testsupport.h"

#include "platsettings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <malloc.h>
#include <arpa/inet.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <grp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <sstream>
#include <stdexcept>

// AddressSanitizer as gcc and clang each say it (clang before 15 defines no
// __SANITIZE_ADDRESS__).
#if defined(__SANITIZE_ADDRESS__)
#define VLDTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test needs an #if of its own: a preprocessor without __has_feature could not parse
// it joined to the defined() check.
#define VLDTEST_ASAN 1
#endif
#endif
#ifdef VLDTEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

#if defined(VLD_SANITIZED) && defined(VLD_LSAN_SUPPRESSIONS)
// The leak suppressions of the sanitizer builds (tests/sanitizers/lsan.supp),
// whatever the environment of the test run names: read by the test program
// itself, and put into LSAN_OPTIONS for the programs it starts (vldc,
// vldserver, vldgui) unless that names suppressions already.
extern "C" const char *__lsan_default_options() { return "suppressions=" VLD_LSAN_SUPPRESSIONS; }

namespace {
// Runs during static initialisation, before main, so that programs the tests start inherit the
// variable. Options are joined by a colon: "verbosity=1" becomes "verbosity=1:suppressions=" and
// the path.
const bool g_suppressionsPassedOn = [] {
  const char *given = std::getenv("LSAN_OPTIONS");
  std::string options = given ? given : "";
  if (options.find("suppressions=") != std::string::npos) return false;
  if (!options.empty()) options += ':';
  options += "suppressions=" VLD_LSAN_SUPPRESSIONS;
  return setenv("LSAN_OPTIONS", options.c_str(), 1) == 0;
}();
}  // namespace
#endif

namespace vldtest {

TempDir::TempDir() {
  // mkdtemp writes the unique name over the X's in place, so it needs this writable string and not
  // a literal.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vldtest.XXXXXX").string();
  char *p = mkdtemp(tmpl.data());
  if (!p) throw std::runtime_error("mkdtemp failed");
  path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without a filesystem exception, which must not leave a
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

// Builds the drive list from the table: letters C and D on folders c and d give "C=", the path of
// c, ";D=" and the path of d. Drive folders are created only if they are also named in the first
// list.
TestMachine::TestMachine(std::initializer_list<const char *> folders,
                         std::initializer_list<TestDrive> table) {
  for (const char *f : folders) std::filesystem::create_directories(tmp.file(f));
  for (const TestDrive &d : table) {
    if (!drives.empty()) drives += ';';
    drives += std::string(1, d.letter) + "=" + tmp.file(d.folder);
    // The settings pointer is dereferenced and so must not be null; an empty string adds no comma.
    if (*d.settings) drives += std::string(",") + d.settings;
  }
}

ScopedCodePage::ScopedCodePage(unsigned page)
    : env_(std::make_unique<ScopedEnv>("VLDPLAT_CODEPAGE", std::to_string(page))) {
  // The variable is already set here, because members are initialised before the constructor body;
  // the reload then picks it up.
  platReloadSettings();
}

ScopedCodePage::~ScopedCodePage() {
  // Reset by hand, since members are destroyed only after this body and the reload would otherwise
  // still see the scoped value.
  env_.reset();
  platReloadSettings();
}

ScopedEnv::ScopedEnv(const std::string &name, const std::string &value) : name_(name) {
  // getenv points into the environment, which setenv may change, so the old value is copied first.
  // The had_ flag tells a variable that was unset from one that was empty.
  const char *old = std::getenv(name.c_str());
  if (old) {
    had_ = true;
    old_ = old;
  }
  setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedPlatformSetting::ScopedPlatformSetting(const std::string &name, const std::string &value)
    : env_(std::make_unique<ScopedEnv>(name, value)) {
  platReloadSettings();
}

ScopedPlatformSetting::~ScopedPlatformSetting() {
  env_.reset();
  platReloadSettings();
}

// The state folder is made first, then all five variables are set, and one reload at the end takes
// them in together.
ScopedPlatform::ScopedPlatform(const std::string &drives, const std::string &os) {
  std::filesystem::create_directories(dir_.file("state"));
  envs_.push_back(new ScopedEnv("VLDPLAT_STATE", dir_.file("state")));
  envs_.push_back(new ScopedEnv("VLDPLAT_DRIVES", drives));
  envs_.push_back(new ScopedEnv("VLDPLAT_OS", os));
  envs_.push_back(new ScopedEnv("VLDPLAT_COMPUTER", "TESTPC"));
  envs_.push_back(new ScopedEnv("VLDPLAT_USER", "tester"));
  platReloadSettings();
}

ScopedPlatform::~ScopedPlatform() {
  // Undone last to first, as nested scopes would be; the reload follows once the previous values
  // are back.
  for (auto it = envs_.rbegin(); it != envs_.rend(); ++it) delete *it;
  platReloadSettings();
}

// Ends the process with status 0 or 1 without running atexit handlers or static destructors, so it
// never returns to the caller.
void exitWithCheck(const std::function<bool()> &check) {
  const bool held = check();
  std::_Exit(held ? 0 : 1);
}

namespace {

// The byte iconv makes of one byte, -1 when it gives no single byte.
int iconvByte(iconv_t cd, uint8_t in) {
  char src = static_cast<char>(in), dst[8];
  char *ip = &src, *op = dst;
  size_t il = 1, ol = sizeof dst;
  // Null buffers put the descriptor back in its initial state, so that one byte's conversion
  // cannot affect the next.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || op - dst != 1) return -1;
  return static_cast<uint8_t>(dst[0]);
}

} // namespace

// Checks the 128 seven-bit codes and returns one line per difference; an empty result means full
// agreement. Missing iconv support also yields an entry, so it cannot pass for agreement.
std::vector<std::string> ebcdicMismatchesWithIbm1047(const std::function<uint8_t(uint8_t)> &toEbcdic) {
  iconv_t cd = iconv_open("IBM1047", "ISO-8859-1");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {"iconv has no IBM-1047"};
  std::vector<std::string> mismatches;
  for (int a = 0; a < 0x80; ++a) {
    const int ours = toEbcdic(static_cast<uint8_t>(a));
    int want = iconvByte(cd, static_cast<uint8_t>(a));
    // For 0x1C and 0x1E the expected byte is fixed here and replaces iconv's answer.
    if (a == 0x1C) want = 0x22;
    if (a == 0x1E) want = 0x35;
    if (ours != want) {
      char line[48];
      // A failed conversion leaves -1, which no byte equals, so it is always listed; the mask
      // prints it as 0xFF.
      std::snprintf(line, sizeof line, "0x%02X -> 0x%02X, iconv 0x%02X", a, ours, want & 0xFF);
      mismatches.push_back(line);
    }
  }
  iconv_close(cd);
  return mismatches;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Maps each path relative to the root, with forward slashes, to the file's content, so two trees
// can be compared directly. Folders get no entry of their own.
std::map<std::string, std::string> regularFilesBelow(const std::string &root) {
  std::map<std::string, std::string> files;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file())
      files[std::filesystem::relative(e.path(), root).generic_string()] = readFile(e.path().string());
  return files;
}

// Reads the stream from its start whatever its position, then puts the position back so the caller
// can carry on. The flush comes first so that pending writes are part of the text.
std::string readStream(FILE *stream) {
  std::fflush(stream);
  const long pos = std::ftell(stream);
  std::rewind(stream);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stream)) > 0) text.append(buf, n);
  std::fseek(stream, pos, SEEK_SET);
  return text;
}

void writeFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool makeUnwritable(const std::string &folder, bool on) {
  // Root passes over permission bits, so chmod is enough only for other users; root needs the
  // immutable flag. That flag must be cleared again before the folder can be deleted.
  if (geteuid() != 0) return chmod(folder.c_str(), on ? 0555 : 0755) == 0;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // The flags read above are kept and only the immutable bit changes, as the set call replaces
    // the whole word.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

namespace {
// The thread's capability sets; the first word holds the powers below 32.
bool capabilities(__user_cap_data_struct (&data)[2], bool set) {
  // Process id 0 means the calling thread, and version 3 of the interface uses two data words,
  // hence the array of two.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}
// The capabilities are numbers 1 and 2, so the mask is 0x6.
constexpr uint32_t kOverride = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
} // namespace

// Clears the two powers only in the effective set. They stay in the permitted set, which is what
// lets the destructor raise them again. Without them in the first place nothing changes and the
// destructor does nothing.
WithoutAccessOverride::WithoutAccessOverride() {
  __user_cap_data_struct data[2]{};
  if (!capabilities(data, false)) return;
  effective_ = data[0].effective;
  if ((effective_ & kOverride) == 0) return;
  data[0].effective &= ~kOverride;
  changed_ = capabilities(data, true);
  if (!changed_) throw std::runtime_error("the file access powers could not be dropped");
}

WithoutAccessOverride::~WithoutAccessOverride() {
  if (!changed_) return;
  // The sets are read afresh so that only the effective word is put back.
  __user_cap_data_struct data[2]{};
  if (capabilities(data, false)) {
    data[0].effective = effective_;
    static_cast<void>(capabilities(data, true));
  }
}

// Holds a port that is bound but never listened on: connections to it are refused, while the
// binding keeps other programs from taking it. The search starts at a point set by the process id,
// so parallel tests seldom collide: id 12345 starts at 22000 + 3345 = 25345.
ClosedPort::ClosedPort() {
  for (uint16_t p = static_cast<uint16_t>(22000 + getpid() % 9000); p < 32767 && fd_ < 0; ++p) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(p);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      fd_ = fd;
      port_ = p;
    } else {
      close(fd);
    }
  }
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) close(fd_);
}

// Runs the body in a child, as nobody when the caller is root, and returns the text it sends
// through a pipe. The trees change owner for good; without root, both ownership and user stay as
// they are.
ChildReport reportAsNobody(const std::vector<std::string> &trees, const std::function<std::string()> &body) {
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  ChildReport r;
  if (root)
    for (const std::string &top : trees) {
      if (::chown(top.c_str(), kNobody, kNobody) != 0) return {false, "cannot give " + top + " to nobody"};
      for (const auto &e : std::filesystem::recursive_directory_iterator(top))
        if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return {false, "cannot give " + e.path().string() + " to nobody"};
    }
  int report[2];
  if (::pipe(report) != 0) return {false, "no pipe"};
  // Empties the stdio buffers before the fork, or the child would hold a copy of pending output
  // that could appear twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return {false, "no fork"};
  if (child == 0) {
    ::close(report[0]);
    // Groups go first, because after setuid the process no longer has the right to change them.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    const std::string text = body();
    const bool sent = ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 5);
  }
  ::close(report[1]);
  char buf[512];
  // The pipe is read to its end before waiting: a child with more text than the pipe holds would
  // block in write and never exit.
  ssize_t n;
  while ((n = ::read(report[0], buf, sizeof buf)) > 0) r.text.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  const bool reaped = ::waitpid(child, &status, 0) == child;
  r.ok = reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // This is the raw wait status, so exit code 3 shows as 768 on Linux.
  if (!r.ok) r.text = "the child failed (status " + std::to_string(status) + "): " + r.text;
  return r;
}

std::string makeShiftJisLocale(const std::string &folder) {
  std::filesystem::create_directories(folder);
  // The character set is not ASCII at 0x5C and 0x7E, which localedef warns
  // of (and says in its status): the locale it makes is what is wanted.
  const std::string command = "localedef --no-warnings=ascii -f SHIFT_JIS -i ja_JP '" + folder +
                              "/ja_JP.SJIS' > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  (void)status;
  // Success is judged by the compiled LC_CTYPE file, not the status; an empty string tells the
  // caller there is no such locale.
  return std::filesystem::exists(folder + "/ja_JP.SJIS/LC_CTYPE") ? folder : std::string();
}

// Meant for comparing two readings. AddressSanitizer brings its own allocator, so its counter must
// be asked in place of the C library's.
size_t liveHeapBytes() {
#ifdef VLDTEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

} // namespace vldtest
