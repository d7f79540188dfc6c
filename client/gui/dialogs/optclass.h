// The options editor: reads the client's options files into a private
// option set, hands the values out as a DcgOptionsRecord, and on each Write
// rewrites only the lines of the options whose values changed. A replaced
// line keeps its place, indentation and trailing "*" comment; an option the
// file does not set is appended; every other line is written back as it was.
// A file is replaced (temporary file in its folder, synced, renamed over it
// with its permissions), never rewritten in place, and left alone when no
// line of it changed.
//
// How the preferences sheet uses it:
//   DcgOptionsEditor editor(0, nullptr);        // mode 0: client options file only
//   DcgOptionsRecord *rec = editor.Load(err);   // NULL: err says why
//   ... pages read rec, enable a control when (status & DCG_EDITABLE) ...
//   ... pages store the user's values into rec ...
//   if (!editor.Write(rec)) ...                 // 0: nothing lost, apply again later
//   dcgFreeRecord(rec);
// Write may be called as often as the user applies; options that failed to
// reach the disk stay "changed" and are written by the next Write.
#pragma once

#include "opterr.h"
#include "optrec.h"
#include "procopts.h"

#include <cstdio>
#include <string>
#include <vector>

// One options file as a list of lines; the base finds nothing itself, the
// variants open the file the way the option reader finds it.
class DcgOptionFile {
 public:
  explicit DcgOptionFile(optionObject *obj) : obj_(obj) {}
  virtual ~DcgOptionFile();
  DcgOptionFile(const DcgOptionFile &) = delete;
  DcgOptionFile &operator=(const DcgOptionFile &) = delete;

  // Opens the file with a stream mode ("r", "r+"); NULL when it cannot.
  // Sets the path that was opened.
  virtual FILE *Open(const char *mode) = 0;

  // Reads every line (of any length) into the list; the stream stays open.
  // 1, or 0 when the file cannot be opened or read.
  int Load(const char *mode);
  // Replaces the file by the list. 1 also when nothing changed (the file is
  // then not touched); 0 when the new file could not be written or renamed,
  // in which case the old file is as it was.
  int Rewrite();
  void Reset();
  // Places one option line ("KEYWORD value") in the client file: replaces the
  // last line that sets the option, or appends. "NODENAME " removes the line.
  // 1, or 0 when the line is not an option line the parser accepts.
  int SetLine(const char *line);
  // As SetLine, inside the stanza of serverName in the system file; the
  // stanza is added at the end when the file has none.
  int SetStanzaLine(const char *serverName, const char *line);

  // What the editor and tests look at.
  const std::string &Path() const { return path_; }
  size_t LineCount() const { return lines_.size(); }
  bool Changed() const { return changed_; }

 protected:
  optionObject *obj_;
  std::string path_;  // in the client's view, as the last open reported it

 private:
  struct Line {
    bool dropped = false;
    std::string text;  // without its line end
  };
  int CheckLine(const char *line, const OptNameEntry **row, bool *removesNode);
  void ReplaceText(Line &old, const std::string &line, bool removesNode);
  int LastMatch(const OptNameEntry *row, size_t from, size_t to) const;

  FILE *stream_ = nullptr;
  std::vector<Line> lines_;
  bool changed_ = false;
};

class DcgClientOptionFile : public DcgOptionFile {
 public:
  using DcgOptionFile::DcgOptionFile;
  FILE *Open(const char *mode) override;
};

class DcgSystemOptionFile : public DcgOptionFile {
 public:
  using DcgOptionFile::DcgOptionFile;
  FILE *Open(const char *mode) override;
};

class DcgOptionsEditor {
 public:
  // mode 0 edits the client options file; mode 1 also the system options
  // file's stanzas. The options object argument is not used: the editor
  // reads into an option set of its own and asks the application's current
  // options object which options the server forces.
  DcgOptionsEditor(int mode, optionObject *unused);
  ~DcgOptionsEditor();
  DcgOptionsEditor(const DcgOptionsEditor &) = delete;
  DcgOptionsEditor &operator=(const DcgOptionsEditor &) = delete;

  // Reads the options files and returns a new record (the caller frees it
  // with dcgFreeRecord), or NULL; errors of the files are left in err.
  DcgOptionsRecord *Load(OptErrRec *err);
  // Writes the lines of every option whose value in rec differs from what
  // the files said. 1 when every file that could be written was written.
  int Write(DcgOptionsRecord *rec);

  // Fills rec from the values of the editor's option set, with status bytes.
  int SetToRecord(OptionValues *values, DcgOptionsRecord *rec);
  void MarkStatus(DcgOptionsRecord *rec);
  // The management classes offered for DIRMC: none (result 0, NULL list).
  int GetDirMcList(const char ***list);

  const DcgOptionsRecord &EditorCopy() const { return copy_; }

 private:
  int PlaceLine(const DcgOptionsRecord &rec, const DcgOptionLine &line);

  DcgClientOptionFile *client_ = nullptr;
  DcgSystemOptionFile *system_ = nullptr;
  optionObject *options_ = nullptr;
  DcgOptionsRecord copy_{};
  int mode_ = 0;
};
