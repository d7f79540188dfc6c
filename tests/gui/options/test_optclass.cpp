// The options editor on temporary options files: each case loads a file,
// changes record values, writes, and compares the file with the expected
// text. Also: the system file's stanzas, files replaced (never rewritten in
// place) with their permissions, no rewrite without a change, and a failed
// save that loses no change.

#include "drivetable.h"
#include "optclass.h"
#include "opterr.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test works in a temporary folder that VLD_CONFIG and VLD_DIR point into. The usual path is
// load(), a change to the fields of rec, then editor->Write(rec.get()) and a look at the file on
// disk. Cases for mode 1 build their own editor, because load() uses mode 0.
class OptEditor : public ::testing::Test {
 protected:
  // Must stay the first member: the path and both environment settings below are built from its
  // folder, and members are initialised in the order they are declared.
  vldtest::ScopedPlatform plat;
  std::string userFile = plat.dir().file("vld.opt");
  vldtest::ScopedEnv config{"VLD_CONFIG", *platToClientPath(userFile)};
  vldtest::ScopedEnv dir{"VLD_DIR", *platToClientPath(plat.dir().path())};
  OptErrRec *err = new_OptErrRec();
  std::unique_ptr<DcgOptionsEditor> editor;
  // The record is released with dcgFreeRecord, not delete. It starts out null and is filled by
  // load().
  std::unique_ptr<DcgOptionsRecord, void (*)(DcgOptionsRecord *)> rec{nullptr, dcgFreeRecord};

  // This body runs before the members are destroyed, so record, editor and error record are
  // released while the folder and the environment settings still exist.
  ~OptEditor() override {
    rec.reset();
    editor.reset();
    delete_OptErrRec(err);
  }
  // Writes the client options file and loads it into a new editor.
  void load(const std::string &content) {
    vldtest::writeFile(userFile, content);
    editor = std::make_unique<DcgOptionsEditor>(0, nullptr);
    rec.reset(editor->Load(err));
    // A fatal assertion leaves only this helper, not the test that called it. Callers therefore
    // wrap load() in ASSERT_NO_FATAL_FAILURE, or they would go on with a null record.
    ASSERT_NE(rec, nullptr) << err->returnCode << " " << err->lineText;
  }

  // Tells a replaced file from an untouched one: a new file renamed over the old name has another
  // inode. If stat fails the zeroed struct gives 0.
  ino_t inode(const std::string &path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
  }
  // Names in the test folder besides the options files.
  std::vector<std::string> strayFiles() {
    std::vector<std::string> names;
    DIR *d = ::opendir(plat.dir().path().c_str());
    // If the folder can't be opened the loop ends at once and the list stays empty.
    while (dirent *e = d ? ::readdir(d) : nullptr) {
      const std::string n = e->d_name;
      // Only names that begin with "vld" count, so a leftover working file under another name
      // would go unnoticed.
      if (n != "." && n != ".." && n != "vld.opt" && n != "vld.sys" && n.find("vld") == 0) names.push_back(n);
    }
    if (d) ::closedir(d);
    return names;
  }
};

// One row of the table: edit changes the record loaded from before, and after is the whole file
// expected, compared byte for byte.
struct EditCase {
  const char *name;
  std::string before;
  std::function<void(DcgOptionsRecord &)> edit;
  std::string after;
};

TEST_F(OptEditor, RewritesOnlyTheChangedLines) {
  // Longer than one read of 254 characters, within the reader's 1023.
  const std::string longComment = "* " + std::string(1000, 'c');
  // The expected texts pin down the spacing too: a rewritten line gets one more blank before its
  // trailing comment than it had. In the first case three blanks become four, and after "Yes" in
  // the TapePrompt line one becomes two.
  const EditCase cases[] = {
      {"a replaced line keeps its indent and comment", "* my options\n  tcpport 1500   * the port\nCOMPRESSION NO\n",
       [](DcgOptionsRecord &r) { r.tcpPort.value = 1600; },
       "* my options\n  TCPPORT 1600    * the port\nCOMPRESSION NO\n"},
      {"an emptied node name removes its line", "NODENAME alpha\nTCPPORT 1500\n",
       [](DcgOptionsRecord &r) { r.nodeName.text[0] = 0; }, "TCPPORT 1500\n"},
      {"an emptied node name adds nothing", "TCPPORT 1500\n",
       [](DcgOptionsRecord &r) {
         r.nodeName.text[0] = 0;
         // The port changes as well, so the file really is rewritten and an unwanted empty
         // NODENAME line would show.
         r.tcpPort.value = 1600;
       },
       "TCPPORT 1600\n"},
      {"the last of two lines is replaced", "TCPPORT 1500\nCOMPRESSION NO\n\tTCPP 1501\n",
       [](DcgOptionsRecord &r) { r.tcpPort.value = 1600; }, "TCPPORT 1500\nCOMPRESSION NO\n\tTCPPORT 1600\n"},
      {"new options are appended in the writer's order", "* comment\n\nTCPSERVERADDRESS 10.1.2.3\n",
       [](DcgOptionsRecord &r) {
         // Set in a different order from the expected lines (NODENAME, TAPEPROMPT, TCPPORT), which
         // shows that the order of assignment does not matter.
         r.tcpPort.value = 1600;
         r.tapePrompt.value = 1;
         std::strcpy(r.nodeName.text, "BETA");
       },
       "* comment\n\nTCPSERVERADDRESS 10.1.2.3\nNODENAME BETA\nTAPEPROMPT YES\nTCPPORT 1600\n"},
      {"long lines and other statements are kept whole",
       longComment + "\nEXCLUDE c:\\tmp\\*\nTCPPORT 1500\nDOMAIN c:\n",
       [](DcgOptionsRecord &r) { r.tcpPort.value = 1600; },
       longComment + "\nEXCLUDE c:\\tmp\\*\nTCPPORT 1600\nDOMAIN c:\n"},
      {"the value keeps the file's column and the case it was written in",
       "COMPRESSION       yes\nTapePrompt  Yes * ask\nreplace\tprompt\nnodename   alpha\n",
       [](DcgOptionsRecord &r) {
         r.compression.value = 0;
         r.tapePrompt.value = 0;
         r.replace.choice = 2;
         // Choice 2 together with this flag is written as the single word "all", in lower case
         // like the "prompt" it replaces. The node name below is free text and keeps its capitals
         // although "alpha" had none.
         r.replace.all = 1;
         std::strcpy(r.nodeName.text, "BETA");
       },
       "COMPRESSION       no\nTAPEPROMPT  No  * ask\nREPLACE\tall\nNODENAME   BETA\n"},
      {"quoted text values", "ERRORLOGNAME \"c:\\old.log\" * where errors go\n",
       [](DcgOptionsRecord &r) { std::strcpy(r.errorLogName.text, "c:\\logs\\err.log"); },
       "ERRORLOGNAME \"c:\\logs\\err.log\"  * where errors go\n"},
  };
  for (const EditCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(load(c.before));
    c.edit(*rec);
    EXPECT_EQ(editor->Write(rec.get()), 1);
    EXPECT_EQ(vldtest::readFile(userFile), c.after);
    EXPECT_TRUE(strayFiles().empty());
  }
}

TEST_F(OptEditor, ReplacesTheFileKeepingItsPermissionsOnlyWhenSomethingChanged) {
  ASSERT_NO_FATAL_FAILURE(load("TCPPORT 1500\n"));
  // chmod is not subject to the umask, so the file has exactly these permissions before it is
  // replaced.
  ASSERT_EQ(::chmod(userFile.c_str(), 0640), 0);

  const ino_t original = inode(userFile);
  // A result of 1 means success, not that something was written: an unchanged record gives it too.
  EXPECT_EQ(editor->Write(rec.get()), 1);
  EXPECT_EQ(inode(userFile), original);  // nothing changed: not touched

  rec->tcpPort.value = 1600;
  EXPECT_EQ(editor->Write(rec.get()), 1);
  EXPECT_EQ(vldtest::readFile(userFile), "TCPPORT 1600\n");
  EXPECT_NE(inode(userFile), original);  // a new file renamed over the old one
  struct stat st {};
  ASSERT_EQ(::stat(userFile.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Applying the same values again writes nothing.
  const ino_t replaced = inode(userFile);
  // This holds only if the editor took 1600 over as its own copy after the save; compared with the
  // loaded 1500, the port would still look changed.
  EXPECT_EQ(editor->Write(rec.get()), 1);
  EXPECT_EQ(inode(userFile), replaced);
}

TEST_F(OptEditor, ChangesBeforeARefusedLineAreWrittenByTheNextSave) {
  ASSERT_NO_FATAL_FAILURE(load("TCPPORT 1500\n"));
  rec->tcpPort.value = 1600;
  rec->netbiosTimeout.value = 500;  // above the parser's limit
  // One refused value stops the whole save: the valid port change does not reach the file either.
  EXPECT_EQ(editor->Write(rec.get()), 0);
  EXPECT_EQ(vldtest::readFile(userFile), "TCPPORT 1500\n");

  rec->netbiosTimeout.value = 90;
  // The port was not touched again, yet it must be written now. Had the failed save marked it as
  // done, only the NETBIOSTIMEOUT line would appear.
  EXPECT_EQ(editor->Write(rec.get()), 1);
  EXPECT_EQ(vldtest::readFile(userFile), "TCPPORT 1600\nNETBIOSTIMEOUT 90\n");
}

TEST_F(OptEditor, AFailedReplaceKeepsTheFileAndTheChange) {
  ASSERT_NO_FATAL_FAILURE(load("TCPPORT 1500\n"));
  rec->tcpPort.value = 1600;
  {
    // No file may grow past one byte: writing the new file fails.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
    // editor can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Only the soft limit is lowered, so the process may raise it again without special rights.
    tiny.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The result is kept and checked after the limit is restored, so that a failure message is not
    // itself cut off when test output goes to a file.
    const int rc = editor->Write(rec.get());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rc, 0);
  }
  EXPECT_EQ(vldtest::readFile(userFile), "TCPPORT 1500\n");
  EXPECT_TRUE(strayFiles().empty());
  // The editor's copy must still hold the old port. That difference from 1600 is what makes the
  // retry below write the change.
  EXPECT_EQ(editor->EditorCopy().tcpPort.value, 1500);

  EXPECT_EQ(editor->Write(rec.get()), 1);
  EXPECT_EQ(vldtest::readFile(userFile), "TCPPORT 1600\n");
  EXPECT_EQ(editor->EditorCopy().tcpPort.value, 1600);
}

TEST_F(OptEditor, KeepsLinesOthersChangedBetweenTwoSaves) {
  ASSERT_NO_FATAL_FAILURE(load("TCPPORT 1500\n"));
  // The file changes behind the editor's back after loading. The save must work on the current
  // text, since writing back the loaded lines would lose the added comment.
  vldtest::writeFile(userFile, "* added by hand\nTCPPORT 1500\n");
  rec->tcpPort.value = 1600;
  EXPECT_EQ(editor->Write(rec.get()), 1);
  EXPECT_EQ(vldtest::readFile(userFile), "* added by hand\nTCPPORT 1600\n");
}

TEST_F(OptEditor, OptionsOfAFileThatCannotBeUpdatedAreReadOnly) {
  // Mode 1 tolerates a missing client options file: without VLD_CONFIG the
  // client looks for "vld.opt" in its current folder, and there is none.
  vldtest::ScopedEnv noConfig{"VLD_CONFIG", ""};
  // A precondition on the folder the test is run from: a vld.opt lying there would be found and
  // the options would no longer be read-only.
  ASSERT_NE(::access("vld.opt", F_OK), 0);
  const std::string sysFile = plat.dir().file("vld.sys");
  vldtest::writeFile(sysFile, "SERVERNAME RERERIZ\n   TCPPORT 1500\n");
  DcgOptionsEditor fileEditor(1, nullptr);
  DcgOptionsRecord *fileRec = fileEditor.Load(err);
  ASSERT_NE(fileRec, nullptr) << err->returnCode << " " << err->fileName;
  EXPECT_EQ(fileRec->tapePrompt.status & DCG_EDITABLE, 0);              // client file
  EXPECT_EQ(fileRec->tcpPort.status & DCG_EDITABLE, DCG_SYSTEM_FILE);   // system file
  // Flipped rather than set, so it differs from the loaded value whatever the default is.
  fileRec->tapePrompt.value = !fileRec->tapePrompt.value;
  fileRec->tcpPort.value = 1600;
  // The change to the read-only option is passed over without failing the save, and the system
  // file is still updated.
  EXPECT_EQ(fileEditor.Write(fileRec), 1);
  EXPECT_EQ(vldtest::readFile(sysFile), "SERVERNAME RERERIZ\n   TCPPORT 1600\n");
  EXPECT_NE(::access("vld.opt", F_OK), 0);
  dcgFreeRecord(fileRec);
}

TEST_F(OptEditor, ServerOptionsGoIntoTheirStanzaInMode1) {
  const std::string sysFile = plat.dir().file("vld.sys");
  vldtest::writeFile(userFile, "SERVERNAME srv2\nTAPEPROMPT NO\n");
  vldtest::writeFile(sysFile,
                     "SERVERNAME srv1\n   TCPPORT 1500\nSERVERNAME srv2\n   TCPPORT 1700 * second\n");
  DcgOptionsEditor stanzaEditor(1, nullptr);
  DcgOptionsRecord *stanzaRec = stanzaEditor.Load(err);
  ASSERT_NE(stanzaRec, nullptr) << err->returnCode << " " << err->lineText;
  // The client file names srv2, so the port comes from the second stanza (1700) and not from the
  // first (1500).
  EXPECT_EQ(stanzaRec->tcpPort.value, 1700);
  EXPECT_EQ(stanzaRec->tcpPort.status & DCG_EDITABLE, DCG_SYSTEM_FILE);
  EXPECT_EQ(stanzaRec->tapePrompt.status & DCG_EDITABLE, DCG_CLIENT_FILE);
  stanzaRec->tcpPort.value = 1600;
  stanzaRec->tapePrompt.value = 1;
  // One call updates both files, each option going to the file its status names.
  EXPECT_EQ(stanzaEditor.Write(stanzaRec), 1);
  EXPECT_EQ(vldtest::readFile(sysFile),
            "SERVERNAME srv1\n   TCPPORT 1500\nSERVERNAME srv2\n   TCPPORT 1600  * second\n");
  EXPECT_EQ(vldtest::readFile(userFile), "SERVERNAME srv2\nTAPEPROMPT YES\n");
  dcgFreeRecord(stanzaRec);
}

struct StanzaCase {
  const char *name;
  std::string before;
  const char *server;
  const char *line;
  std::string after;
};

TEST_F(OptEditor, StanzaEditsOfTheSystemFile) {
  // The second case looks for "B" and finds the header "b", so server names match regardless of
  // case. The third shows the form of an added stanza: a lower-case header, a blank line, then the
  // option.
  const StanzaCase cases[] = {
      {"the last line of the stanza is replaced",
       "SERVERNAME a\n TCPPORT 1\n TCPPORT 2\nSERVERNAME b\n TCPPORT 3\n", "a", "TCPPORT 1600",
       "SERVERNAME a\n TCPPORT 1\n TCPPORT 1600\nSERVERNAME b\n TCPPORT 3\n"},
      {"a line another stanza sets is added after the header",
       "SERVERNAME a\n TCPPORT 1\nSERVERNAME b\n COMMMETHOD TCPIP\n", "B", "TCPPORT 1600",
       "SERVERNAME a\n TCPPORT 1\nSERVERNAME b\nTCPPORT 1600\n COMMMETHOD TCPIP\n"},
      {"a new stanza is appended", "SERVERNAME a\n TCPPORT 1\n", "c", "TCPPORT 1600",
       "SERVERNAME a\n TCPPORT 1\nservername c\n\nTCPPORT 1600\n"},
  };
  for (const StanzaCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sysFile = plat.dir().file("vld.sys");
    vldtest::writeFile(sysFile, c.before);
    optionObject *obj = new_optionObject(ctCLBackup, nullptr);
    EXPECT_EQ(optSetClientAny(obj), 0);
    EXPECT_EQ(optSetPathsFromEnv(obj), 0);
    {
      // The inner block ends the life of this object before the optionObject it was built on is
      // deleted.
      DcgSystemOptionFile file(obj);
      ASSERT_EQ(file.Load("r+"), 1);
      EXPECT_EQ(file.SetStanzaLine(c.server, c.line), 1);
      // These three calls must be refused without a trace: a bad value, and twice a text with a
      // line break that would bring in a second statement. The rewrite that follows contains only
      // the first, accepted line.
      EXPECT_EQ(file.SetStanzaLine(c.server, "TCPPORT notanumber"), 0);
      EXPECT_EQ(file.SetStanzaLine(c.server, "TCPPORT 1\nNODENAME x"), 0);
      EXPECT_EQ(file.SetLine("NODENAME x\nTCPPORT 1"), 0);
      EXPECT_EQ(file.Rewrite(), 1);
    }
    EXPECT_EQ(vldtest::readFile(sysFile), c.after);
    delete_optionObject(obj);
  }
}

}  // namespace
