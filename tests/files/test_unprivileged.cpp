// A user without the security privilege: the records and streams of an
// NTFS-type tree it owns carry the owner, group and DACL and an empty
// system access list, the drive's root is read too, a restore sets what
// the user may, and the run says once that audit lists are left out. The
// cases run in a child process that drops to an unprivileged user (the
// tests run as root in CI; as another user they run as that user).

#include "fileio.h"

#include "files_support.h"
#include "fmname.h"
#include "ntsec.h"
#include "procopts.h"
#include "testsupport.h"
#include "vdrc.h"
#include "veqnls.h"
#include "winapi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct SpecDeleter {
  void operator()(FileSpec *s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<FileSpec, SpecDeleter>;

SpecPtr spec(const char *fs, const char *ll, const char *hl = "") {
  return SpecPtr(fmNewFileSpec(fs, hl, ll));
}

int readAll(FileSpec *s, const FioAttrib *attrib, Bytes *out) {
  FioHandle *h = nullptr;
  int rc = fioOpen(s, attrib, FIO_OPEN_READ_SHARED, &h);
  if (rc != 0) return rc;
  Bytes buffer(4096);
  uint32_t got = 0;
  while ((rc = fioRead(h, buffer.data(), static_cast<uint32_t>(buffer.size()), &got)) == 0)
    out->insert(out->end(), buffer.begin(), buffer.begin() + got);
  int closeRc = fioClose(h);
  return rc == RC_FINISHED ? closeRc : rc;
}

int restore(FileSpec *s, const FioAttrib *attrib, const Bytes &stream) {
  FioHandle *h = nullptr;
  int rc = fioOpen(s, attrib, FIO_OPEN_REPLACE, &h);
  if (rc != 0) return rc;
  uint32_t used = 0;
  rc = fioWrite(h, stream.data(), static_cast<uint32_t>(stream.size()), &used);
  int closeRc = fioClose(h);
  return rc != 0 ? rc : closeRc;
}

std::vector<std::string> g_shown;
void keepWarning(const char *text) { g_shown.emplace_back(text); }

// The story as the unprivileged user; what went wrong, one line each.
std::string story(const std::string &ntfs, const std::string &target) {
  std::ostringstream bad;
  // As the front ends do at start: the privilege cannot be had.
  static_cast<void>(psEnablePrivilege(SE_SECURITY_NAME));
  if (fioAuditListsAllowed()) bad << "the privilege is held by an unprivileged user\n";

  FioAttrib root;
  SpecPtr rootSpec = spec("N:", "\\");
  fmSetRoot(rootSpec.get(), 1);
  int rc = fioGetAttrib(rootSpec.get(), &root);
  if (rc != 0) bad << "drive root: rc " << rc << "\n";

  const char *names[] = {"\\a.txt", "\\sub"};
  for (const char *name : names) {
    FioAttrib a;
    rc = fioGetAttrib(spec("N:", name).get(), &a);
    if (rc != 0) {
      bad << name << ": fioGetAttrib rc " << rc << "\n";
      continue;
    }
    if (fioDepGet32(a.dep, kDepOwnerSize) == 0) bad << name << ": no owner\n";
    if (fioDepGet32(a.dep, kDepDaclSize) == 0) bad << name << ": no DACL\n";
    if (fioDepGet32(a.dep, kDepSaclSize) != 0) bad << name << ": a SACL size\n";
  }

  FioAttrib a;
  rc = fioGetAttrib(spec("N:", "\\a.txt").get(), &a);
  Bytes stream;
  if (rc == 0) rc = readAll(spec("N:", "\\a.txt").get(), &a, &stream);
  if (rc != 0) {
    bad << "a.txt: read rc " << rc << "\n";
  } else {
    rc = restore(spec("M:", "\\a.txt").get(), &a, stream);
    if (rc != 0) bad << "a.txt: restore rc " << rc << "\n";
    std::string back = vldtest::readFile(target + "/a.txt");
    if (back != "alpha data") bad << "a.txt restored as '" << back << "'\n";
  }
  // A folder its owner keeps from others (0750) carries its access list:
  // its stream holds the security block, and a folder restored from it has
  // the same bits, not the default that lets everyone list it.
  {
    FioAttrib folder;
    rc = fioGetAttrib(spec("N:", "\\private").get(), &folder);
    Bytes kept;
    if (rc == 0 && Num64ToU64(fioGetDataSize(&folder)) == 0) bad << "private: no data to send\n";
    if (rc == 0) rc = readAll(spec("N:", "\\private").get(), &folder, &kept);
    if (rc == 0 && kept.empty()) bad << "private: an empty stream\n";
    std::filesystem::create_directory(target + "/private");
    if (rc == 0) rc = restore(spec("M:", "\\private").get(), &folder, kept);
    if (rc != 0) bad << "private: rc " << rc << "\n";
    struct stat st {};
    if (::stat((target + "/private").c_str(), &st) != 0 || (st.st_mode & 07777) != 0750)
      bad << "private restored with mode " << std::oct << (st.st_mode & 07777) << std::dec << "\n";
  }

  // A restored folder gets its times back.
  FioAttrib dir;
  rc = fioGetAttrib(spec("N:", "\\sub").get(), &dir);
  std::filesystem::create_directory(target + "/sub");
  if (rc == 0) rc = fioSetDirAttrib(spec("M:", "\\sub").get(), &dir);
  if (rc != 0) bad << "sub: fioSetDirAttrib rc " << rc << "\n";

  // The file is changed and read again, as a second backup does.
  vldtest::writeFile(ntfs + "/a.txt", "alpha changed");
  FioAttrib changed;
  Bytes again;
  rc = fioGetAttrib(spec("N:", "\\a.txt").get(), &changed);
  if (rc == 0) rc = readAll(spec("N:", "\\a.txt").get(), &changed, &again);
  if (rc != 0 || again.size() <= stream.size()) bad << "changed a.txt: rc " << rc << "\n";

  // skipNTPermissions: the data alone, the open asks for nothing more.
  {
    filestest::CurrentOptions opts;
    opts.values()->skipNTPermissions = 1;
    FioAttrib plain;
    Bytes data;
    rc = fioGetAttrib(spec("N:", "\\a.txt").get(), &plain);
    if (rc == 0) rc = readAll(spec("N:", "\\a.txt").get(), &plain, &data);
    if (rc != 0) bad << "skipNTPermissions: rc " << rc << "\n";
  }

  size_t notes = 0;
  for (const std::string &line : g_shown)
    if (line.find("VEQ1454W") != std::string::npos) notes++;
  if (notes != 1) bad << "the audit-list note was shown " << notes << " times\n";
  return bad.str();
}

} // namespace

TEST(Unprivileged, BacksUpAndRestoresWithoutTheAuditList) {
  vldtest::TempDir tree;
  const std::string ntfs = tree.file("ntfs"), target = tree.file("target");
  std::filesystem::create_directories(ntfs + "/sub");
  std::filesystem::create_directories(ntfs + "/private");
  ASSERT_EQ(0, ::chmod((ntfs + "/private").c_str(), 0750));
  std::filesystem::create_directories(target);
  vldtest::writeFile(ntfs + "/a.txt", "alpha data");
  vldtest::writeFile(ntfs + "/sub/b.txt", "beta");
  vldtest::ScopedPlatform platform("N=" + ntfs + ",type=NTFS;M=" + target + ",type=NTFS", "NT");
  fioResetFsTypeCache();
  // The user owns its tree and the platform's state; everything above is
  // only passed through.
  for (const std::string &top : {tree.path(), platform.dir().path()}) ASSERT_EQ(0, ::chmod(top.c_str(), 0755));
  const vldtest::ChildReport child = vldtest::reportAsNobody({tree.path(), platform.dir().path()}, [&] {
    NlsOutputFn out[NL_SEV_COUNT];
    for (auto &f : out) f = keepWarning;
    nlGlobalInit(out);
    const char *dir = std::getenv("VLD_TEST_BINARY_DIR");
    std::string repository = std::string(dir ? dir : ".") + "/vdcameng.txt";
    const int nlRc = NLInit(repository.c_str(), 100, nullptr);
    if (nlRc != RC_OK) return "NLInit " + repository + ": rc " + std::to_string(nlRc) + "\n";
    std::string text;
    {
      filestest::CurrentOptions opts;
      fioResetAuditListsNote();
      text = story(ntfs, target);
    }
    NLTerm();
    return text;
  });
  ASSERT_TRUE(child.ok) << child.text;
  const std::string &text = child.text;
  EXPECT_EQ("", text);
  fioResetFsTypeCache();
}
