// The options editor and its options-file objects. A file object holds the
// lines of one options file between a Load and a Rewrite; the editor owns
// both file objects, its private option set and the editor copy of the
// record, which says what the files held when last loaded or written.
#include "optclass.h"

#include "drivetable.h"
#include "optfile.h"
#include "optparse.h"
#include "platreplace.h"
#include "pktsd.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kTokenSize = 1025;
constexpr size_t kCommentMax = 1024;
constexpr size_t kServerNameMax = 255;
constexpr const char *kRemoveNodeLine = "NODENAME ";  // an emptied node name

// The first blank-separated token of text, upper-cased; empty for a
// comment line.
std::string firstKeyword(const char *text) {
  char token[kTokenSize];
  const char *cursor = text;
  // A token longer than the buffer is cut; no class name is that long.
  static_cast<void>(pkGetToken(&cursor, token, sizeof token));
  if (token[0] == '*') return "";
  pkStrUpper(token);
  return token;
}

bool matchesRow(const char *text, const OptNameEntry *row) {
  const std::string word = firstKeyword(text);
  return !word.empty() && pkAbbrevMatch(word.c_str(), row->name, row->minAbbrev) == 1;
}

// The first row of the option name table that word abbreviates.
const OptNameEntry *rowForWord(const char *word) {
  for (size_t i = 0; optNameTable[i].id != OPT_ID_LAST; ++i)
    if (pkAbbrevMatch(word, optNameTable[i].name, optNameTable[i].minAbbrev) == 1) return &optNameTable[i];
  return nullptr;
}

const OptNameEntry *serverNameRow() {
  for (size_t i = 0; optNameTable[i].id != OPT_ID_LAST; ++i)
    if (optNameTable[i].id == OPT_SERVERNAME) return &optNameTable[i];
  return nullptr;
}

// Replaces the file at hostPath by the lines in one step, with the old
// file's permissions (a new file is the owner's only).
bool replaceFile(const std::string &hostPath, const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) {
    text += line;
    text += '\n';
  }
  return platReplaceFile(hostPath, text, 0600) == 0;
}

// The letters of word in the case style of model: all small, capital
// first, or as they are (all capitals or mixed).
std::string inCaseOf(const std::string &word, const std::string &model) {
  bool lower = false, upper = false, firstUpper = false;
  for (size_t i = 0; i < model.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(model[i]);
    if (std::islower(c)) lower = true;
    if (std::isupper(c)) {
      upper = true;
      if (i == 0) firstUpper = true;
    }
  }
  std::string out = word;
  if (lower && !upper)
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  else if (lower && firstUpper)
    for (size_t i = 1; i < out.size(); ++i)
      if (out[i - 1] != ' ') out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

// A value the editor writes as a fixed word (YES, NO, PROMPT, "7 S"...):
// only such a value may change its case. Names, paths and addresses are
// written as the user gave them.
bool fixedWords(const std::string &value) {
  static const char *const kWords[] = {"YES", "NO", "ALL", "PROMPT", "PROMPTED", "POLLING", "N", "S"};
  size_t at = 0;
  bool any = false;
  while (at < value.size()) {
    const size_t end = std::min(value.find(' ', at), value.size());
    const std::string word = value.substr(at, end - at);
    if (!word.empty() && !std::all_of(word.begin(), word.end(), ::isdigit)) {
      if (std::none_of(std::begin(kWords), std::end(kWords), [&](const char *w) { return word == w; })) return false;
      any = true;
    }
    at = end + 1;
  }
  return any;
}

// The new "<keyword> <value>" line in the old line's layout: the value in
// the column the file's value stood in (one blank at least; a tab before
// it counts as up to the next multiple of 8), a fixed word in the case the
// file's value was written in. old starts at its keyword.
std::string styledLike(const std::string &old, const std::string &line) {
  const size_t keyEnd = std::min(old.find_first_of(" \t"), old.size());
  const size_t valueAt = std::min(old.find_first_not_of(" \t", keyEnd), old.size());
  const size_t newKeyEnd = std::min(line.find(' '), line.size());
  std::string value = line.substr(std::min(newKeyEnd + 1, line.size()));
  if (keyEnd == 0 || valueAt >= old.size() || value.empty() || old[valueAt] == '*') return line;
  const std::string oldValue = old.substr(valueAt, std::min(old.find_first_of(" \t", valueAt), old.size()) - valueAt);
  if (fixedWords(value)) value = inCaseOf(value, oldValue);
  const std::string gap = old.substr(keyEnd, valueAt - keyEnd);
  const std::string keyword = line.substr(0, newKeyEnd);
  if (gap.find('\t') != std::string::npos && keyword.size() == keyEnd) return keyword + gap + value;
  size_t column = keyEnd;
  for (char c : gap) column = c == '\t' ? (column / 8 + 1) * 8 : column + 1;
  return keyword + std::string(column > keyword.size() ? column - keyword.size() : 1, ' ') + value;
}

}  // namespace

// ---- DcgOptionFile ----

DcgOptionFile::~DcgOptionFile() { Reset(); }

void DcgOptionFile::Reset() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  lines_.clear();
  path_.clear();
  changed_ = false;
}

int DcgOptionFile::Load(const char *mode) {
  if (obj_ == nullptr || mode == nullptr) return 0;
  Reset();
  stream_ = Open(mode);
  if (stream_ == nullptr) return 0;
  // Lines are read whole: a line the editor does not change is written back
  // exactly as it was, whatever its length.
  char *buffer = nullptr;
  size_t size = 0;
  ssize_t n;
  while ((n = ::getline(&buffer, &size, stream_)) >= 0) {
    Line line;
    line.text.assign(buffer, static_cast<size_t>(n));
    if (!line.text.empty() && line.text.back() == '\n') line.text.pop_back();
    lines_.push_back(std::move(line));
  }
  std::free(buffer);
  if (std::ferror(stream_)) {
    Reset();
    return 0;
  }
  return 1;
}

int DcgOptionFile::Rewrite() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!changed_) return 1;
  const auto host = platToHostPath(path_);
  if (!host) return 0;
  std::vector<std::string> texts;
  for (const Line &line : lines_)
    if (!line.dropped) texts.push_back(line.text);
  if (!replaceFile(*host, texts)) return 0;
  changed_ = false;
  return 1;
}

// Steps shared by both edits: the line must name an option by its first
// word and pass the parser (an emptied node name passes: it removes a line).
int DcgOptionFile::CheckLine(const char *line, const OptNameEntry **row, bool *removesNode) {
  if (obj_ == nullptr || line == nullptr || line[0] == 0) return 0;
  // A value holding a line end would write a second line that nobody checked.
  if (std::strpbrk(line, "\r\n") != nullptr) return 0;
  const std::string word = firstKeyword(line);
  if (word.empty()) return 0;
  *row = rowForWord(word.c_str());
  if (*row == nullptr) return 0;
  *removesNode = std::strcmp(line, kRemoveNodeLine) == 0;
  const int rc = optParseLineAnyClient(obj_, line, 0, SRC_EDITOR);
  return rc == 0 || *removesNode ? 1 : 0;
}

int DcgOptionFile::LastMatch(const OptNameEntry *row, size_t from, size_t to) const {
  int found = -1;
  for (size_t i = from; i < to && i < lines_.size(); ++i)
    if (!lines_[i].dropped && matchesRow(lines_[i].text.c_str(), row)) found = static_cast<int>(i);
  return found;
}

// The old line's indentation and trailing comment (from the end of the
// token before the first "*" token, blanks included) frame the new line.
void DcgOptionFile::ReplaceText(Line &old, const std::string &line, bool removesNode) {
  if (removesNode) {
    old.dropped = true;
    changed_ = true;
    return;
  }
  const std::string &text = old.text;
  const std::string indent = text.substr(0, text.find_first_not_of(" \t") == std::string::npos
                                                ? text.size()
                                                : text.find_first_not_of(" \t"));
  std::string comment;
  const char *cursor = text.c_str();
  char token[kTokenSize];
  bool first = true;
  for (;;) {
    const char *before = cursor;
    // A token longer than the buffer is cut; no class name is that long.
    static_cast<void>(pkGetToken(&cursor, token, sizeof token));
    if (token[0] == 0) break;
    if (!first && token[0] == '*') {
      comment.assign(before, std::min(std::strlen(before), kCommentMax));
      break;
    }
    first = false;
  }
  std::string replaced = indent + styledLike(text.substr(indent.size()), line);
  if (!comment.empty()) replaced += " " + comment;
  if (replaced != old.text) {
    old.text = std::move(replaced);
    changed_ = true;
  }
}

int DcgOptionFile::SetLine(const char *line) {
  const OptNameEntry *row = nullptr;
  bool removesNode = false;
  if (!CheckLine(line, &row, &removesNode)) return 0;
  const int found = LastMatch(row, 0, lines_.size());
  if (found >= 0) {
    ReplaceText(lines_[static_cast<size_t>(found)], line, removesNode);
  } else if (!removesNode) {
    lines_.push_back(Line{false, line});
    changed_ = true;
  }
  return 1;
}

int DcgOptionFile::SetStanzaLine(const char *serverName, const char *line) {
  const OptNameEntry *row = nullptr;
  bool removesNode = false;
  if (serverName == nullptr || !CheckLine(line, &row, &removesNode)) return 0;
  const OptNameEntry *header = serverNameRow();
  std::string wanted(serverName, strnlen(serverName, kServerNameMax));
  pkStrUpper(wanted.data());

  // The stanza runs from its header line to the next SERVERNAME line.
  size_t headerAt = lines_.size();
  size_t end = lines_.size();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].dropped || !matchesRow(lines_[i].text.c_str(), header)) continue;
    if (headerAt != lines_.size()) {
      end = i;
      break;
    }
    const char *cursor = lines_[i].text.c_str();
    char token[kTokenSize];
    // A token longer than the buffer is cut; no class name is that long.
    static_cast<void>(pkGetToken(&cursor, token, sizeof token));
    static_cast<void>(pkGetToken(&cursor, token, sizeof token));
    pkStrUpper(token);
    if (wanted == token) headerAt = i;
  }
  if (headerAt != lines_.size()) {
    const int found = LastMatch(row, headerAt + 1, end);
    if (found >= 0) {
      ReplaceText(lines_[static_cast<size_t>(found)], line, removesNode);
      return 1;
    }
  } else {
    // The header carries its own line end, so an empty line follows it.
    lines_.push_back(Line{false, std::string("servername ") + serverName + "\n"});
    headerAt = lines_.size() - 1;
    changed_ = true;
  }
  if (!removesNode) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(headerAt + 1), Line{false, line});
    changed_ = true;
  }
  return 1;
}

FILE *DcgClientOptionFile::Open(const char *mode) {
  char path[OPT_PATH_SIZE] = {};
  FILE *f = optOpenUserOptionFile(obj_, path, sizeof path, mode);
  if (path[0]) path_ = path;
  return f;
}

FILE *DcgSystemOptionFile::Open(const char *mode) {
  char path[OPT_PATH_SIZE] = {};
  FILE *f = optOpenSysOptionFile(obj_, path, sizeof path, mode);
  if (path[0]) path_ = path;
  return f;
}

// ---- DcgOptionsEditor ----

DcgOptionsEditor::DcgOptionsEditor(int mode, optionObject * /*unused*/) : mode_(mode == 1 ? 1 : 0) {
  options_ = new_optionObject(ctCLBackup, nullptr);
  if (options_) (void)optSetClientAny(options_);  // a new object always takes it
  client_ = new DcgClientOptionFile(options_);
  if (mode_ == 1) system_ = new DcgSystemOptionFile(options_);
}

DcgOptionsEditor::~DcgOptionsEditor() {
  delete client_;
  delete system_;
  if (options_) delete_optionObject(options_);
}

int DcgOptionsEditor::GetDirMcList(const char ***list) {
  if (list) *list = nullptr;
  return 0;
}

void DcgOptionsEditor::MarkStatus(DcgOptionsRecord *rec) {
  dcgMarkStatus(rec, options_, optGetCurrentObj(), mode_);
}

int DcgOptionsEditor::SetToRecord(OptionValues *values, DcgOptionsRecord *rec) {
  if (values == nullptr || rec == nullptr || options_ == nullptr) return 0;
  uint32_t env = 0;
  if (optGetEnvFlags(options_, &env) != 0) return 0;
  dcgRecordFromValues(values, env, rec);
  const char **list = nullptr;
  GetDirMcList(&list);
  rec->dirMc.list = list;
  if (list)
    for (const char **name = list; *name; ++name)
      if (values->dirMC.mcName && std::strcmp(*name, values->dirMC.mcName) == 0) {
        rec->dirMc.selected = *name;
        break;
      }
  MarkStatus(rec);
  return 1;
}

DcgOptionsRecord *DcgOptionsEditor::Load(OptErrRec *err) {
  if (err == nullptr || client_ == nullptr || options_ == nullptr || (mode_ == 1 && system_ == nullptr))
    return nullptr;
  client_->Reset();
  if (system_) system_->Reset();
  if (optSetPathsFromEnv(options_) != 0) return nullptr;
  char path[OPT_PATH_SIZE] = {};
  int rc;
  if (mode_ == 0) {
    rc = optReadOptionFile(options_, OPT_FILE_USER, path, SRC_EDITOR, err);
  } else {
    rc = optReadOptionFile(options_, OPT_FILE_USER_OPTIONAL, path, SRC_EDITOR, err);
    if (rc == 0) {
      optErrReset(err);
      std::memset(path, 0, sizeof path);
      rc = optReadOptionFile(options_, OPT_FILE_SYSTEM, path, SRC_EDITOR, err);
    }
  }
  if (rc != 0) return nullptr;

  DcgOptionsRecord *rec = dcgNewRecord();
  if (rec == nullptr) return nullptr;
  if (!SetToRecord(optGetValues(options_), &copy_)) {
    dcgFreeRecord(rec);
    return nullptr;
  }
  *rec = copy_;

  // A file that cannot be opened for update makes its options read-only.
  if (mode_ == 1) {
    FILE *sys = system_->Open("r+");
    if (sys == nullptr)
      dcgClearStatusBits(rec, DCG_SYSTEM_FILE);
    else
      std::fclose(sys);
  }
  FILE *user = client_->Open("r+");
  if (user == nullptr)
    dcgClearStatusBits(rec, mode_ == 1 ? DCG_CLIENT_FILE : DCG_EDITABLE);
  else
    std::fclose(user);
  return rec;
}

// The option's status byte in the edited record says which file gets the
// line; an option shown read-only places nothing.
int DcgOptionsEditor::PlaceLine(const DcgOptionsRecord &rec, const DcgOptionLine &line) {
  uint8_t status = 0;
  for (const DcgStatusRow *row = DcgOptionsStatusTable; row->id != 0; ++row)
    if (row->id == line.id) {
      status = *(reinterpret_cast<const uint8_t *>(&rec) + row->statusPlace);
      break;
    }
  if (mode_ == 1) {
    if (status & DCG_CLIENT_FILE) return client_->SetLine(line.text.c_str());
    if (status & DCG_SYSTEM_FILE) return system_->SetStanzaLine(rec.serverName, line.text.c_str());
    return 1;
  }
  if (status & DCG_EDITABLE) return client_->SetLine(line.text.c_str());
  return 1;
}

int DcgOptionsEditor::Write(DcgOptionsRecord *rec) {
  if (client_ == nullptr || rec == nullptr || options_ == nullptr || (mode_ == 1 && system_ == nullptr))
    return 0;
  // Each Write starts from what is on disc now, so edits made by others
  // since the last Write are kept.
  const bool clientWritable = client_->Load("r+") == 1;
  if (!clientWritable) client_->Load("r");
  bool systemWritable = false;
  if (mode_ == 1) {
    systemWritable = system_->Load("r+") == 1;
    if (!systemWritable) system_->Load("r");
  }

  const std::vector<DcgOptionLine> lines = dcgChangedLines(*rec, copy_, optGetLookup(options_));
  for (const DcgOptionLine &line : lines)
    if (!PlaceLine(*rec, line)) return 0;

  int ok = 1;
  if (clientWritable && !client_->Rewrite()) ok = 0;
  if (systemWritable && !system_->Rewrite()) ok = 0;
  // The editor copy follows the files only once they hold the new lines, so
  // a failed save leaves every change to be written by the next one.
  if (ok)
    for (const DcgOptionLine &line : lines)
      for (uint16_t id : line.committed) dcgCommitOption(copy_, *rec, id);
  return ok;
}
