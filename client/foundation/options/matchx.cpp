// Include/exclude pattern compiler and matcher. A pattern is compiled once
// into flat match code (a header with the minimum name length and the number
// of choice points, then operations) and matched byte for byte against
// upper-cased names. Matching backtracks over choice points but remembers
// which (choice point, name position) continuations already failed, so no
// pattern takes more than polynomial time however many wildcards it holds.
// Before matching, names are rejected cheaply where the code's fixed start,
// fixed end or a literal cannot stand in them.

#include "matchx.h"

#include "procopts.h"
#include "psstr.h"
#include "trace.h"
#include "vdrc.h"
#include "winapi.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A byte that begins or continues a character of more than one byte in the
// ANSI page: a lead byte of a double-byte page, any byte from 0x80 in UTF-8.
bool isLeadByte(unsigned char c) { return psInMultiByteChar(c); }

// Bytes of the character at s[at], the name or pattern being n bytes long.
size_t charLen(const char *s, size_t at, size_t n) {
  if (static_cast<unsigned char>(s[at]) < 0x80) return 1;  // ASCII: one byte in every page
  return static_cast<size_t>(psCharLength(s + at, n - at));
}

void put16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }
uint16_t get16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The Win32 type of the drive a letter names.
UINT driveType(char letter) {
  const char root[] = {letter, ':', '\\', '\0'};
  return GetDriveTypeA(root);
}

// Diagnostics of code that cannot be reached with code from mxCompile.
void mxLog(const char *fmt, unsigned value) { trLogPrintf(__FILE__, __LINE__, TF_ERROR, fmt, value); }

// ---------------------------------------------------------------------------
// Universal-name step.

std::string upper(std::string s) {
  psStrVector()->strUpr(s.data());
  return s;
}

void mxUniversalName(char *pattern, size_t cap, const specialChars *sx) {
  if (optGetCurrentObj() == nullptr) return;
  const char sep = sx->dirsep;
  std::string p(pattern);
  if (p.size() >= 2 && p[0] == sx->unc1 && p[1] == sx->unc2) {
    // \\thiscomputer\X$\rest on a fixed drive X becomes X:\rest.
    size_t s1 = p.find(sep, 2);
    if (s1 == std::string::npos) return;
    size_t s2 = p.find(sep, s1 + 1);
    std::string computer = p.substr(2, s1 - 2);
    std::string share = p.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
    char me[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof me;
    if (!GetComputerNameA(me, &size)) return;
    if (upper(computer) != upper(me) || share.size() != 2 || share[1] != '$') return;
    if (driveType(share[0]) != DRIVE_FIXED) return;
    std::string out;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(share[0])));
    out += sx->drivesep;
    if (s2 != std::string::npos) out += p.substr(s2);
    if (out.size() + 1 > cap) return;
    std::memcpy(pattern, out.c_str(), out.size() + 1);
    return;
  }
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == sx->drivesep) {
    // A network drive becomes its UNC name; a name without a directory then
    // matches at any depth below the share.
    char unc[1024];
    if (!mxLookupUniversalName(p[0], unc, sizeof unc)) return;
    std::string rest = p.substr(2);
    std::string out = unc;
    if (!rest.empty() && rest[0] != sep) {
      out += sep;
      out += std::string(3, sx->maybedir);
      out += sep;
    }
    out = upper(out + rest);
    if (out.size() + 1 > cap) return;
    std::memcpy(pattern, out.c_str(), out.size() + 1);
  }
}

// ---------------------------------------------------------------------------
// Compiler.

class Compiler {
 public:
  Compiler(const char *pat, uint8_t *code, size_t size, const specialChars *sx)
      : pat_(pat), code_(code), size_(size), sx_(sx) {}

  int run(size_t *codeLen);

 private:
  enum State { BETWEEN, LITERAL, AFTER_OPEN, IN_CLASS, AFTER_DIRWILD };
  enum class Start { UNSETTLED, DRIVE, UNC, ANYFS };

  int compile(bool anyFsFirst, bool *restart);
  // The steps of one compile: each takes what it handles of the pattern
  // at i_ and returns 0 or the compile's error.
  int begin(bool anyFsFirst);
  int classMember(unsigned char c);
  int afterDirWild(unsigned char c);
  int driveSeparator(unsigned char c);
  bool dirWildcardAt(unsigned char c) const;
  int dirWildcard();
  int wildcard(unsigned char c);
  int openClass();
  int literalChar(unsigned char c);
  int finish(bool *restart);
  int emit(uint8_t b);
  int startOp(uint8_t op);
  int literalByte(uint8_t b);
  int writePending();
  void closeLiteral() { state_ = state_ == LITERAL ? BETWEEN : state_; }
  bool isSep(char c) const { return c == sx_->dirsep; }
  void classSet(uint8_t b) { code_[classAt_ + 1 + b / 8] |= static_cast<uint8_t>(1u << (b % 8)); }
  void classClear(uint8_t b) { code_[classAt_ + 1 + b / 8] &= static_cast<uint8_t>(~(1u << (b % 8))); }

  const char *pat_;
  uint8_t *code_;
  size_t size_;
  const specialChars *sx_;

  size_t pos_ = 0;          // write position in code_
  State state_ = BETWEEN;
  size_t litAt_ = 0;        // offset of the open literal's operation byte
  size_t classAt_ = 0;      // offset of the open class's operation byte
  size_t lastOpAt_ = 0;     // offset of the last operation written
  int minLen_ = 0;
  int choices_ = 0;
  int prevMember_ = -1;
  bool pendingSeq_ = false; // a separator, "...", separator still to write
  size_t i_ = 0;            // read position in pat_
  size_t len_ = 0;          // length of pat_
  Start start_ = Start::UNSETTLED;
};

int Compiler::emit(uint8_t b) {
  if (pos_ >= size_) return MX_RC_TOO_BIG;
  code_[pos_++] = b;
  return 0;
}

int Compiler::startOp(uint8_t op) {
  closeLiteral();
  lastOpAt_ = pos_;
  if (op == MX_DIRWILD || op == MX_ANYRUN || op == MX_ANYFS) ++choices_;
  return emit(op);
}

int Compiler::literalByte(uint8_t b) {
  if (state_ != LITERAL) {
    lastOpAt_ = pos_;
    litAt_ = pos_;
    if (int rc = emit(MX_LITERAL)) return rc;
    if (int rc = emit(0)) return rc;
    if (int rc = emit(0)) return rc;
    state_ = LITERAL;
  }
  uint16_t n = get16(code_ + litAt_ + 1);
  if (n == 0xFFFF) {  // a literal run is limited by its 16-bit length
    state_ = BETWEEN;
    return literalByte(b);
  }
  if (int rc = emit(b)) return rc;
  put16(code_ + litAt_ + 1, static_cast<uint16_t>(n + 1));
  ++minLen_;
  return 0;
}

// Separator, directory wildcard, separator: the rest matches at any depth.
int Compiler::writePending() {
  pendingSeq_ = false;
  if (int rc = literalByte(static_cast<uint8_t>(sx_->dirsep))) return rc;
  --minLen_;  // the directory wildcard may take the separator back
  if (int rc = startOp(MX_DIRWILD)) return rc;
  return literalByte(static_cast<uint8_t>(sx_->dirsep));
}

int Compiler::run(size_t *codeLen) {
  bool restart = false;
  int rc = compile(false, &restart);
  if (rc == 0 && restart) rc = compile(true, &restart);
  if (rc == 0) {
    put16(code_, static_cast<uint16_t>(minLen_ > 0xFFFF ? 0xFFFF : minLen_));
    put16(code_ + 2, static_cast<uint16_t>(choices_));
    *codeLen = pos_;
  }
  return rc;
}

// Resets the code and writes what the pattern's start settles: the any-file-
// space operation of the second compile, or the two bytes of a UNC name.
int Compiler::begin(bool anyFsFirst) {
  if (size_ < MX_HEADER_SIZE + 1) return MX_RC_TOO_BIG;
  std::memset(code_, 0, MX_HEADER_SIZE);
  pos_ = MX_HEADER_SIZE;
  state_ = BETWEEN;
  minLen_ = 0;
  choices_ = 0;
  pendingSeq_ = false;
  prevMember_ = -1;
  start_ = Start::UNSETTLED;
  i_ = 0;
  len_ = std::strlen(pat_);

  if (anyFsFirst) {
    if (int rc = startOp(MX_ANYFS)) return rc;
    start_ = Start::ANYFS;
  }
  if (start_ == Start::UNSETTLED && len_ >= 2 && pat_[0] == sx_->unc1 && pat_[1] == sx_->unc2) {
    start_ = Start::UNC;
    // Only a server, or a server and a share with nothing behind it: the
    // pattern matches at any depth below it (the sequence is written at the end).
    const char *s1 = std::strchr(pat_ + 2, sx_->dirsep);
    const char *s2 = s1 ? std::strchr(s1 + 1, sx_->dirsep) : nullptr;
    pendingSeq_ = s2 == nullptr;
    for (; i_ < 2; ++i_)
      if (int rc = literalByte(static_cast<uint8_t>(pat_[i_]))) return rc;
  }
  return 0;
}

// One member, range or the end of an open character class.
int Compiler::classMember(unsigned char c) {
  if (isLeadByte(c)) return MX_RC_DBCS_CLASS;
  const bool first = state_ == AFTER_OPEN;
  state_ = IN_CLASS;
  if (!first && c == static_cast<unsigned char>(sx_->closeclass)) {
    classClear(static_cast<uint8_t>(sx_->dirsep));
    if (sx_->drivesep) classClear(static_cast<uint8_t>(sx_->drivesep));
    state_ = BETWEEN;
    ++i_;
    return 0;
  }
  if (c == static_cast<unsigned char>(sx_->literal)) {
    if (i_ + 1 >= len_) return MX_RC_BAD_END;
    unsigned char m = static_cast<unsigned char>(pat_[i_ + 1]);
    if (isLeadByte(m)) return MX_RC_DBCS_CLASS;
    classSet(m);
    prevMember_ = m;
    i_ += 2;
    return 0;
  }
  if (!first && c == static_cast<unsigned char>(sx_->range) && prevMember_ >= 0) {
    size_t j = i_ + 1;
    if (j < len_ && pat_[j] == sx_->literal) ++j;
    if (j >= len_) return MX_RC_BAD_END;
    unsigned char hi = static_cast<unsigned char>(pat_[j]);
    if (isLeadByte(hi)) return MX_RC_DBCS_CLASS;
    for (int m = prevMember_; m <= hi; ++m) classSet(static_cast<uint8_t>(m));
    prevMember_ = hi;
    i_ = j + 1;
    return 0;
  }
  classSet(c);
  prevMember_ = c;
  ++i_;
  return 0;
}

// After the directory wildcard only a separator may follow.
int Compiler::afterDirWild(unsigned char c) {
  if (!isSep(static_cast<char>(c))) return MX_RC_DIRWILD_AFTER;
  state_ = BETWEEN;
  if (int rc = literalByte(c)) return rc;
  ++i_;
  return 0;
}

// The drive separator settles the start: a wildcard before it becomes "any
// file space", else the drive is a literal.
int Compiler::driveSeparator(unsigned char c) {
  start_ = Start::DRIVE;
  const bool afterWild = pos_ > MX_HEADER_SIZE && state_ != LITERAL &&
                         (code_[lastOpAt_] == MX_ANYRUN || code_[lastOpAt_] == MX_ONE);
  if (afterWild) {
    if (code_[lastOpAt_] == MX_ONE) --minLen_;
    code_[lastOpAt_] = MX_ANYFS;
    ++choices_;
  } else if (int rc = literalByte(c)) {
    return rc;
  }
  ++i_;
  if (i_ >= len_ || !isSep(pat_[i_])) {
    // A drive followed directly by a name: the name in any directory.
    if (int rc = writePending()) return rc;
  }
  return 0;
}

bool Compiler::dirWildcardAt(unsigned char c) const {
  return sx_->maybedir && c == static_cast<unsigned char>(sx_->maybedir) && i_ + 2 < len_ &&
         pat_[i_ + 1] == sx_->maybedir && pat_[i_ + 2] == sx_->maybedir;
}

// "...": only right after a separator.
int Compiler::dirWildcard() {
  if (state_ != LITERAL || pos_ == 0 || code_[pos_ - 1] != static_cast<uint8_t>(sx_->dirsep))
    return MX_RC_DIRWILD_BEFORE;
  --minLen_;
  if (int rc = startOp(MX_DIRWILD)) return rc;
  state_ = AFTER_DIRWILD;
  i_ += 3;
  return 0;
}

int Compiler::wildcard(unsigned char c) {
  if (c == static_cast<unsigned char>(sx_->anychars)) {
    if (int rc = startOp(MX_ANYRUN)) return rc;
  } else {
    if (int rc = startOp(MX_ONE)) return rc;
    ++minLen_;
  }
  ++i_;
  return 0;
}

int Compiler::openClass() {
  if (int rc = startOp(MX_CLASS)) return rc;
  classAt_ = lastOpAt_;
  for (size_t k = 0; k < MX_CLASS_BYTES; ++k)
    if (int rc = emit(0)) return rc;
  ++minLen_;
  state_ = AFTER_OPEN;
  prevMember_ = -1;
  ++i_;
  return 0;
}

// A literal character; a character of more than one byte is taken whole.
int Compiler::literalChar(unsigned char c) {
  if (const size_t clen = charLen(pat_, i_, len_); clen > 1) {
    for (size_t k = 0; k < clen; ++k)
      if (int rc = literalByte(static_cast<uint8_t>(pat_[i_ + k]))) return rc;
    minLen_ -= static_cast<int>(clen - 1);
    i_ += clen;
    return 0;
  }
  if (int rc = literalByte(c)) return rc;
  ++i_;
  return 0;
}

// The end of the pattern: nothing may be left open, and a pattern whose
// start is still unsettled is compiled again behind "any file space".
int Compiler::finish(bool *restart) {
  if (state_ == AFTER_OPEN || state_ == IN_CLASS || state_ == AFTER_DIRWILD) return MX_RC_BAD_END;
  if (start_ == Start::UNSETTLED) {
    *restart = true;
    return 0;
  }
  if (pendingSeq_)
    if (int rc = writePending()) return rc;
  return startOp(MX_END);
}

int Compiler::compile(bool anyFsFirst, bool *restart) {
  *restart = false;
  if (int rc = begin(anyFsFirst)) return rc;
  while (i_ < len_) {
    const unsigned char c = static_cast<unsigned char>(pat_[i_]);
    int rc;
    if (state_ == AFTER_OPEN || state_ == IN_CLASS) {
      rc = classMember(c);
    } else if (state_ == AFTER_DIRWILD) {
      rc = afterDirWild(c);
    } else if (isSep(static_cast<char>(c))) {
      if (start_ == Start::UNSETTLED) {
        *restart = true;  // no drive: any file space in front
        return 0;
      }
      rc = literalByte(c);
      ++i_;
    } else if (c == static_cast<unsigned char>(sx_->drivesep) && sx_->drivesep && start_ == Start::UNSETTLED) {
      rc = driveSeparator(c);
    } else if (dirWildcardAt(c)) {
      rc = dirWildcard();
    } else if (c == static_cast<unsigned char>(sx_->anychars) || c == static_cast<unsigned char>(sx_->onechar)) {
      rc = wildcard(c);
    } else if (c == static_cast<unsigned char>(sx_->openclass)) {
      rc = openClass();
    } else {
      rc = literalChar(c);
    }
    if (rc != 0) return rc;
  }
  return finish(restart);
}

// ---------------------------------------------------------------------------
// Matcher.

// Whether the literal operation at lit stands in the name (n bytes) at at.
bool literalStandsAt(const uint8_t *lit, const char *name, size_t n, size_t at) {
  const size_t len = get16(lit + 1);
  return n - at >= len && std::memcmp(name + at, lit + 3, len) == 0;
}

struct Choice {
  size_t start;   // name position where the choice point began
  size_t cand;    // current candidate: name position where the rest resumes
  size_t after;   // code offset behind the choice point's operation
  uint8_t op;
  int index;      // which choice point of the code (for the failure memo)
};

class Matcher {
 public:
  Matcher(const uint8_t *code, const char *name, size_t n, const specialChars *sx)
      : code_(code), name_(name), n_(n), sx_(sx) {
    // In a double-byte page a trail byte may be the separator's or a
    // literal's byte: the places where no character starts are marked, and
    // nothing is matched or taken for a separator there. (A UTF-8 trail
    // byte equals no ASCII byte and no lead byte, so UTF-8 needs no marks.)
    if (psAnsiIsDoubleByte())
      for (size_t q = 0; q < n_;) {
        const size_t len = charLen(name_, q, n_);
        if (len > 1) {
          if (trail_.empty()) trail_.assign(n_ + 1, 0);
          for (size_t k = 1; k < len; ++k) trail_[q + k] = 1;
        }
        q += len;
      }
  }
  bool run();

 private:
  long matchto(size_t cand, size_t start, size_t after, uint8_t op) const;
  // Whether a character starts at q.
  bool starts(size_t q) const { return trail_.empty() || !trail_[q]; }
  bool sepAt(size_t q) const { return name_[q] == sx_->dirsep && starts(q); }
  bool noSepBetween(size_t from, size_t to) const {
    if (trail_.empty()) return std::memchr(name_ + from, sx_->dirsep, to - from) == nullptr;
    for (size_t q = from; q < to; ++q)
      if (sepAt(q)) return false;
    return true;
  }
  bool literalAt(size_t codePos, size_t q) const {
    return starts(q) && literalStandsAt(code_ + codePos, name_, n_, q);
  }
  bool push(size_t codePos, size_t namePos, uint8_t op, size_t *resumeCode, size_t *resumeName);
  bool backtrack(size_t *resumeCode, size_t *resumeName);
  bool advance(Choice &c);
  void enableMemo();
  bool dead(const Choice &c) const;
  void markDead(const Choice &c);
  int choiceIndex(size_t codePos);

  const uint8_t *code_;
  const char *name_;
  size_t n_;
  const specialChars *sx_;
  std::vector<uint8_t> trail_;  // 1 where a byte continues a character (double-byte pages)
  Choice local_[16];
  std::vector<Choice> heap_;
  Choice *stack_ = local_;
  size_t depth_ = 0;
  size_t capacity_ = 16;
  std::vector<size_t> choiceOffsets_;
  std::vector<uint64_t> memo_;
  bool memoOn_ = false;
  size_t pushes_ = 0;
  size_t tries_ = 0;  // candidate positions looked at, for mxLastMatchTries

 public:
  size_t tries() const { return tries_; }
};

// Where the file space at start ends: behind a drive letter and the drive
// separator, or on the separator after "\\server\share"; -1 for neither.
long fileSpaceEnd(const char *name, size_t n, size_t start, const specialChars *sx) {
  const char *p = name + start;
  const size_t rest = n - start;
  if (rest >= 2 && p[0] == sx->unc1 && p[1] == sx->unc2) {
    const void *s1 = std::memchr(p + 2, sx->dirsep, rest - 2);
    if (s1 == nullptr) return -1;
    size_t a = static_cast<const char *>(s1) - name + 1;
    const void *s2 = std::memchr(name + a, sx->dirsep, n - a);
    if (s2 == nullptr) return -1;
    return static_cast<const char *>(s2) - name;
  }
  if (rest >= 2 && p[1] == sx->drivesep) return static_cast<long>(start + 2);
  return -1;
}

size_t opSize(const uint8_t *op) {
  switch (*op) {
    case MX_LITERAL: return 3 + get16(op + 1);
    case MX_CLASS: return 1 + MX_CLASS_BYTES;
    default: return 1;
  }
}

long Matcher::matchto(size_t cand, size_t start, size_t after, uint8_t op) const {
  if (op == MX_ANYRUN) {
    const uint8_t next = code_[after];
    if (cand > n_) return -1;
    switch (next) {
      case MX_END:
        return noSepBetween(start, n_) && cand <= n_ ? static_cast<long>(n_) : -1;
      case MX_LITERAL: {
        // A place where the literal's first byte stands but not the whole
        // literal would fail at once behind the choice point: it is passed
        // over here; a separator ends the run either way. The scan stops at
        // the separator, so only the run before it is checked for one.
        const char first = static_cast<char>(code_[after + 3]);
        if (!noSepBetween(start, cand)) return -1;
        for (size_t q = cand; q < n_; ++q) {
          if (name_[q] == first && literalAt(after, q)) return static_cast<long>(q);
          if (sepAt(q)) return -1;
        }
        return -1;
      }
      case MX_CLASS: {
        const uint8_t *set = code_ + after + 1;
        for (size_t q = cand; q < n_; ++q) {
          const uint8_t b = static_cast<uint8_t>(name_[q]);
          if (starts(q) && (set[b / 8] & (1u << (b % 8)))) return noSepBetween(start, q) ? static_cast<long>(q) : -1;
          if (sepAt(q)) return -1;
        }
        return -1;
      }
      case MX_ONE:
      case MX_ANYRUN: {
        size_t q = cand;
        while (q < n_ && !starts(q)) ++q;  // a run ends where a character starts
        return static_cast<long>(q);
      }
      default:
        break;
    }
  } else if (op == MX_DIRWILD) {
    // The literal behind the wildcard begins with the separator; separators
    // where the rest of it does not follow are passed over.
    const bool literalNext = code_[after] == MX_LITERAL;
    for (size_t q = cand; q < n_; ++q)
      if (sepAt(q) && (!literalNext || literalAt(after, q))) return static_cast<long>(q);
    return -1;
  } else if (op == MX_ANYFS) {
    if (cand != start) return -1;  // one candidate only
    return fileSpaceEnd(name_, n_, start, sx_);
  }
  mxLog("matchto: We cannot be here (in matchto)\n", 0);
  return -1;
}

int Matcher::choiceIndex(size_t codePos) {
  for (size_t k = 0; k < choiceOffsets_.size(); ++k)
    if (choiceOffsets_[k] == codePos) return static_cast<int>(k);
  return -1;
}

void Matcher::enableMemo() {
  memoOn_ = true;
  for (size_t p = MX_HEADER_SIZE; code_[p] != MX_END; p += opSize(code_ + p))
    if (code_[p] == MX_DIRWILD || code_[p] == MX_ANYRUN || code_[p] == MX_ANYFS)
      choiceOffsets_.push_back(p);
  memo_.assign((choiceOffsets_.size() * (n_ + 2) + 63) / 64, 0);
  for (size_t k = 0; k < depth_; ++k) stack_[k].index = choiceIndex(stack_[k].after - 1);
}

bool Matcher::dead(const Choice &c) const {
  if (!memoOn_ || c.index < 0) return false;
  size_t bit = static_cast<size_t>(c.index) * (n_ + 2) + c.cand;
  return (memo_[bit / 64] >> (bit % 64)) & 1u;
}

void Matcher::markDead(const Choice &c) {
  if (!memoOn_ || c.index < 0) return;
  size_t bit = static_cast<size_t>(c.index) * (n_ + 2) + c.cand;
  memo_[bit / 64] |= uint64_t(1) << (bit % 64);
}

// Moves a choice point to its next candidate that is not known to fail.
bool Matcher::advance(Choice &c) {
  for (;;) {
    ++tries_;
    if (c.cand >= n_) return false;
    if (c.op == MX_ANYRUN && sepAt(c.cand)) return false;
    long next = matchto(c.cand + 1, c.start, c.after, c.op);
    if (next < 0) return false;
    c.cand = static_cast<size_t>(next);
    if (!dead(c)) return true;
  }
}

bool Matcher::push(size_t codePos, size_t namePos, uint8_t op, size_t *resumeCode,
                   size_t *resumeName) {
  ++tries_;
  // The failure memo pays off only when backtracking goes on for long; it is
  // switched on after a budget of retries that ordinary names never reach.
  if (!memoOn_ && depth_ > 0 && ++pushes_ > 4 * (n_ + 16)) enableMemo();
  if (depth_ == capacity_) {
    if (stack_ == local_) heap_.assign(local_, local_ + depth_);
    heap_.resize(capacity_ * 2);
    stack_ = heap_.data();
    capacity_ *= 2;
  }
  // Built in its stack slot and kept only when it has a candidate.
  Choice &c = stack_[depth_];
  c.start = namePos;
  c.after = codePos + 1;
  c.op = op;
  c.index = memoOn_ ? choiceIndex(codePos) : -1;
  long first;
  if (op == MX_DIRWILD && namePos > 0 && name_[namePos - 1] == sx_->dirsep)
    first = static_cast<long>(namePos - 1);  // takes back the separator: no directory at all
  else
    first = matchto(namePos, namePos, c.after, op);
  if (first < 0) return false;
  c.cand = static_cast<size_t>(first);
  if (dead(c) && !advance(c)) return false;
  ++depth_;
  *resumeCode = c.after;
  *resumeName = c.cand;
  return true;
}

bool Matcher::backtrack(size_t *resumeCode, size_t *resumeName) {
  while (depth_ > 0) {
    Choice &top = stack_[depth_ - 1];
    markDead(top);  // everything above it is exhausted
    if (advance(top)) {
      *resumeCode = top.after;
      *resumeName = top.cand;
      return true;
    }
    --depth_;
  }
  return false;
}

bool Matcher::run() {
  size_t pc = MX_HEADER_SIZE;
  size_t np = 0;
  for (;;) {
    const uint8_t op = code_[pc];
    bool ok = true;
    switch (op) {
      case MX_END:
        if (np == n_) return true;
        ok = false;
        break;
      case MX_LITERAL: {
        if (!literalAt(pc, np)) {
          ok = false;
        } else {
          const size_t len = get16(code_ + pc + 1);
          np += len;
          pc += 3 + len;
        }
        break;
      }
      case MX_ONE:
        if (np >= n_ || name_[np] == sx_->dirsep) {
          ok = false;
        } else {
          np += charLen(name_, np, n_);
          ++pc;
        }
        break;
      case MX_CLASS: {
        const uint8_t b = np < n_ ? static_cast<uint8_t>(name_[np]) : 0;
        if (np >= n_ || !(code_[pc + 1 + b / 8] & (1u << (b % 8)))) {
          ok = false;
        } else {
          ++np;
          pc += 1 + MX_CLASS_BYTES;
        }
        break;
      }
      case MX_DIRWILD:
      case MX_ANYRUN:
      case MX_ANYFS:
        ok = push(pc, np, op, &pc, &np);
        break;
      default:
        mxLog("mxCompile: We cannot be here -- flagbyte = %.2X\n", op);
        return false;
    }
    if (!ok && !backtrack(&pc, &np)) return false;
  }
}

// Quick rejection before the matcher, from facts about any name that
// matches (the code runs straight through: every operation is passed once):
// - the head, a literal at the start or behind the file space, stands there
//   (the file space has one place only);
// - the name ends with bytes the fixed tail accepts: the operations between
//   the last choice point and the end. Literals and classes take a fixed
//   number of bytes, "?" one byte wherever no double-byte character can be
//   involved, so the tail is read backwards from the end of the name; where
//   a double-byte character could shift the bytes a "?" takes, the check
//   stops there;
// - each literal behind a wildcard stands somewhere in the name; the longest
//   one is looked for.
// The comparisons are the matcher's own (exact bytes, class bit sets, "?"
// never the separator), so no answer changes. Most names that a list of
// "*.EXT", "?:\DIR\...\*" or "\...\DIR\...\*" statements is walked
// with fail here.
constexpr size_t kTailOps = 16;  // tail operations checked (the last ones)

struct CodeShape {
  size_t tail[kTailOps];  // offsets of the tail operations, as a ring
  size_t tailCount = 0;   // tail operations seen; the last kTailOps are kept
  size_t floating = 0;    // offset of the longest literal behind a wildcard (0: none)
  size_t floatingLen = 0;
};

// False for code the matcher reports on when it gets there (an unknown
// operation, or "*" before an operation it cannot stand before): such code
// is left to the matcher alone.
bool readShape(const uint8_t *code, CodeShape *shape) {
  bool behindWildcard = false;
  uint8_t prev = MX_END;
  for (size_t p = MX_HEADER_SIZE;; prev = code[p], p += opSize(code + p)) {
    const uint8_t op = code[p];
    if (prev == MX_ANYRUN && (op == MX_DIRWILD || op == MX_ANYFS)) return false;
    if (op == MX_END) return true;
    if (op == MX_LITERAL || op == MX_CLASS || op == MX_ONE) {
      shape->tail[shape->tailCount++ % kTailOps] = p;
      if (op == MX_LITERAL && behindWildcard && get16(code + p + 1) > shape->floatingLen) {
        shape->floating = p;
        shape->floatingLen = get16(code + p + 1);
      }
    } else if (op == MX_DIRWILD || op == MX_ANYRUN || op == MX_ANYFS) {
      shape->tailCount = 0;
      behindWildcard = behindWildcard || op != MX_ANYFS;
    } else {
      return false;
    }
  }
}

bool headRejects(const uint8_t *code, const char *name, size_t n, const specialChars *sx) {
  const uint8_t *op = code + MX_HEADER_SIZE;
  if (*op == MX_LITERAL) return !literalStandsAt(op, name, n, 0);
  if (*op != MX_ANYFS || op[1] != MX_LITERAL) return false;
  const long at = fileSpaceEnd(name, n, 0, sx);
  return at < 0 || !literalStandsAt(op + 1, name, n, static_cast<size_t>(at));
}

bool tailRejects(const uint8_t *code, const CodeShape &shape, const char *name, size_t n,
                 char sep) {
  size_t end = n;  // the name bytes behind this point are accepted
  for (size_t k = 0; k < shape.tailCount && k < kTailOps; ++k) {
    const uint8_t *op = code + shape.tail[(shape.tailCount - 1 - k) % kTailOps];
    if (*op == MX_LITERAL) {
      const size_t len = get16(op + 1);
      if (len > end) return true;
      end -= len;
      if (std::memcmp(name + end, op + 3, len) != 0) return true;
      continue;
    }
    if (end == 0) return true;
    const uint8_t b = static_cast<uint8_t>(name[end - 1]);
    if (*op == MX_CLASS) {
      if (!(op[1 + b / 8] & (1u << (b % 8)))) return true;
    } else {
      if (isLeadByte(b) || (end >= 2 && isLeadByte(static_cast<unsigned char>(name[end - 2]))))
        return false;
      if (name[end - 1] == sep) return true;
    }
    --end;
  }
  return false;
}

bool quickRejects(const uint8_t *code, const char *name, size_t n, const specialChars *sx) {
  CodeShape shape;
  if (!readShape(code, &shape)) return false;
  if (headRejects(code, name, n, sx) || tailRejects(code, shape, name, n, sx->dirsep)) return true;
  if (shape.floatingLen < 2) return false;
  const std::string_view lit(reinterpret_cast<const char *>(code + shape.floating + 3),
                             shape.floatingLen);
  return std::string_view(name, n).find(lit) == std::string_view::npos;
}

} // namespace

// ---------------------------------------------------------------------------

int mxGetSyntax(int type, specialChars *out) {
  if (out == nullptr) return RC_INVALID_PARM;
  specialChars s{};
  s.onechar = '?';
  s.anychars = '*';
  s.openclass = '[';
  s.range = '-';
  s.closeclass = ']';
  s.literal = '\\';
  s.unc1 = '\\';
  s.unc2 = '\\';
  switch (type) {
    case 11:
    case 21:
      s.onechar = '%';
      s.leading_dirsep = out->leading_dirsep;  // left as it was
      break;
    case 12:
      s.dirsep = '/';
      s.maybedir = '.';
      s.leading_dirsep = 1;
      break;
    case 13:
    case 14:
    case 20:
    case 22:
      s.dirsep = '\\';
      s.drivesep = ':';
      s.maybedir = '.';
      s.leading_dirsep = 1;
      break;
    case 18:
      s.dirsep = ':';
      s.maybedir = '.';
      s.leading_dirsep = 0;
      break;
    case 23:
      s.dirsep = '/';
      s.maybedir = '.';
      s.leading_dirsep = 0;
      break;
    default:
      return RC_INVALID_PARM;
  }
  *out = s;
  return 0;
}

int mxCompile(char *pattern, size_t patternCap, uint8_t *code, size_t codeSize, size_t *codeLen,
              const specialChars *syntax, int kind) {
  (void)kind;
  if (pattern == nullptr || code == nullptr || codeLen == nullptr || syntax == nullptr) return RC_INVALID_PARM;
  mxUniversalName(pattern, patternCap, syntax);
  Compiler c(pattern, code, codeSize, syntax);
  return c.run(codeLen);
}

namespace {
thread_local size_t g_lastMatchTries = 0;
}  // namespace

int mxMatch(const uint8_t *code, const char *name, const specialChars *syntax) {
  g_lastMatchTries = 0;
  if (code == nullptr || name == nullptr || syntax == nullptr) return 0;
  const size_t n = std::strlen(name);
  if (n < get16(code)) return 0;
  if (quickRejects(code, name, n, syntax)) return 0;
  Matcher m(code, name, n, syntax);
  const bool matched = m.run();
  g_lastMatchTries = m.tries();
  return matched ? 1 : 0;
}

size_t mxLastMatchTries() { return g_lastMatchTries; }

int mxDecompile(const uint8_t *code, char *text, size_t textSize) {
  if (code == nullptr || text == nullptr || textSize == 0) return RC_INVALID_PARM;
  std::string out;
  for (size_t p = MX_HEADER_SIZE;;) {
    const uint8_t op = code[p];
    if (op == MX_END) break;
    switch (op) {
      case MX_DIRWILD: out += "..."; break;
      case MX_ANYRUN: out += '*'; break;
      case MX_ANYFS: out += '#'; break;
      case MX_ONE: out += '?'; break;
      case MX_CLASS:
        out += '[';
        for (int b = 0; b < 256; ++b)
          if (code[p + 1 + b / 8] & (1u << (b % 8))) out += static_cast<char>(b);
        out += ']';
        break;
      case MX_LITERAL:
        out.append(reinterpret_cast<const char *>(code + p + 3), get16(code + p + 1));
        break;
      default:
        return RC_INVALID_PARM;
    }
    p += opSize(code + p);
  }
  if (out.size() + 1 > textSize) return MX_RC_TOO_BIG;
  std::memcpy(text, out.c_str(), out.size() + 1);
  return 0;
}

int wildcardMatch(const char *name, size_t nameLen, const char *pattern, size_t patternLen, size_t *steps) {
  constexpr char ANY = 0x18;
  constexpr char ONE = 0x19;
  // Greedy scan with one resume point: a later run of 0x18 supersedes an
  // earlier one, so the work stays linear in each retry, never exponential.
  size_t n = 0, p = 0;
  size_t starP = SIZE_MAX, starN = 0;
  size_t taken = 0;
  while (n < nameLen) {
    ++taken;
    if (steps) *steps = taken;
    if (p < patternLen && pattern[p] == ANY) {
      while (p < patternLen && pattern[p] == ANY) ++p;
      starP = p;
      starN = n;
      continue;
    }
    size_t clen = charLen(name, n, nameLen);
    if (p < patternLen) {
      size_t plen = charLen(pattern, p, patternLen);
      if (pattern[p] == ONE) plen = 1;
      if (pattern[p] == ONE ||
          (plen == clen && std::memcmp(pattern + p, name + n, clen) == 0)) {
        p += plen;
        n += clen;
        continue;
      }
    }
    if (starP == SIZE_MAX) return 0;
    starN += charLen(name, starN, nameLen);
    n = starN;
    p = starP;
  }
  while (p < patternLen && pattern[p] == ANY) ++p;
  return p == patternLen ? 1 : 0;
}

int mxLookupUniversalName(char driveLetter, char *out, size_t outSize) {
  if (out == nullptr || outSize == 0 || driveType(driveLetter) != DRIVE_REMOTE) return 0;
  const char local[] = {driveLetter, ':', '\0'};
  char remote[1024];
  DWORD size = sizeof remote;
  // A remembered connection that is not made now still names its share.
  DWORD rc = WNetGetConnectionA(local, remote, &size);
  if (rc != ERROR_SUCCESS && rc != ERROR_CONNECTION_UNAVAIL) return 0;
  size_t len = std::strlen(remote);
  while (len > 0 && remote[len - 1] == '\\') --len;
  if (len == 0 || len + 1 > outSize) return 0;
  std::memcpy(out, remote, len);
  out[len] = '\0';
  CharLowerA(out);
  return 1;
}
