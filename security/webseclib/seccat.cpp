// Message catalogue reader and print routines. Catalogues are read whole
// into memory when opened and kept in one process-wide table under a lock;
// a handle is never reused after its catalogue was closed.
#include "seccat.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "drivetable.h"
#include "winlib.h"

namespace {

// A catalogue name is expanded into candidate paths, and the first file that parses becomes a map
// from number to text, reached through a handle. msgcat_get lends a pointer into that map;
// sec_catgets copies the text into the thread's buffer, and sec_msg_text does the same through one
// handle it opens on demand. The print routines all build their text in msg_vformat. sec_msg_text
// and its reset take their own lock before the table's, so code holding the table lock must not
// call them.
constexpr long kCatMaxNumber = 65535;

using Catalogue = std::map<int, std::string>;

struct CatalogueTable {
  std::mutex lock;
  std::map<SecCatHandle, std::unique_ptr<Catalogue>> open;
  // Counting starts at 1 because MsgTextState uses 0 for a catalogue not yet opened.
  SecCatHandle next = 1;
};

CatalogueTable &catalogues() {
  static CatalogueTable table;
  return table;
}

bool unescape(std::string_view in, std::string *out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    // A backslash at the end of the line, like an unknown escape, fails here and makes
    // readCatalogue refuse the file.
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case '\\': out->push_back('\\'); break;
      default: return false;
    }
  }
  return true;
}

// One catalogue file; null when it cannot be read or breaks the format.
std::unique_ptr<Catalogue> readCatalogue(const std::string &hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return nullptr;
  auto cat = std::make_unique<Catalogue>();
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    long number = 0;
    size_t i = start;
    // Digits stop once number passes 65535, so it cannot exceed 655359 and overflow; the range
    // test below then refuses it.
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && number <= kCatMaxNumber)
      number = number * 10 + (line[i++] - '0');
    if (i == start || number < 1 || number > kCatMaxNumber) return nullptr;
    if (i < line.size() && line[i] != ' ' && line[i] != '\t') return nullptr;
    // One separator is skipped and further blanks belong to the text: "12  hi" yields " hi", and
    // "12" alone yields an empty text.
    if (i < line.size()) ++i;
    std::string text;
    if (!unescape(std::string_view(line).substr(i), &text)) return nullptr;
    if (!cat->emplace(int(number), std::move(text)).second) return nullptr;
  }
  return cat;
}

std::optional<std::string> hostPathOf(const std::string &entry) {
  if (auto host = platToHostPath(entry)) return host;
  if (!entry.empty() && entry[0] == '/') return entry;
  return std::nullopt;
}

std::unique_ptr<Catalogue> loadByName(const char *name) {
  char found[4096];
  DWORD n = SearchPathA(nullptr, name, nullptr, sizeof found, found, nullptr);
  // SearchPathA returns 0 when nothing is found and the size it needs when the buffer is too
  // small; both count as not found.
  if (n == 0 || n >= sizeof found) return nullptr;
  return readCatalogue(found);
}

std::string replaceAll(std::string text, std::string_view what, const std::string &with) {
  // The search resumes behind the inserted text, so a replacement that contains the marker cannot
  // loop forever.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The next fetch on the same thread overwrites this, so a caller needing two texts at once must
// copy the first.
thread_local char fetchBuffer[kSecCatTextMax + 2];

struct MsgTextState {
  std::mutex lock;
  SecCatHandle handle = 0;  // 0 before the first fetch, -1 after a failed open
};

MsgTextState &msgTextState() {
  static MsgTextState state;
  return state;
}

}  // namespace

std::vector<std::string> sec_cat_search_list(const char *name) {
  std::string list;
  // NLSPATH wins as soon as it is set. Set but empty, it gives an empty list and so the bare-name
  // search, without a look at DCEDIR.
  if (const char *nls = std::getenv("NLSPATH")) {
    list = nls;
  } else if (const char *dce = std::getenv("DCEDIR")) {
    list = std::string(dce) + "\\bin\\@N";
  }
  std::vector<std::string> out;
  if (list.empty()) return out;
  const char *lang = std::getenv("LANG");
  std::istringstream entries(list);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    if (entry.empty()) continue;
    std::string expanded = replaceAll(entry, "@L", lang ? lang : "");
    expanded = replaceAll(expanded, "@N", name);
    // An entry that expands beyond the path limit is passed over.
    if (expanded.size() <= kSecCatPathMax) out.push_back(expanded);
  }
  // A list with nothing usable still stands: the bare name is not tried.
  if (out.empty()) out.push_back(std::string());
  return out;
}

SecCatHandle msgcat_open(const char *name, int /*flag*/) {
  if (name == nullptr || *name == '\0') return kSecCatFailed;
  std::unique_ptr<Catalogue> cat;
  std::vector<std::string> list = sec_cat_search_list(name);
  if (list.empty()) {
    cat = loadByName(name);
  } else {
    for (const std::string &entry : list) {
      if (entry.empty()) continue;
      // A file that is missing or malformed does not end the search; the next entry is tried.
      if (auto host = hostPathOf(entry)) cat = readCatalogue(*host);
      if (cat) break;
    }
  }
  if (!cat) return kSecCatFailed;
  // The file has been read by now, so the lock is held just for the table entry and not during
  // disk work.
  CatalogueTable &t = catalogues();
  std::lock_guard<std::mutex> guard(t.lock);
  SecCatHandle handle = t.next++;
  t.open.emplace(handle, std::move(cat));
  return handle;
}

const char *msgcat_get(SecCatHandle handle, int /*set*/, int number, const char *deflt) {
  CatalogueTable &t = catalogues();
  std::lock_guard<std::mutex> guard(t.lock);
  auto cat = t.open.find(handle);
  if (cat == t.open.end()) return deflt;
  auto text = cat->second->find(number);
  // Map nodes do not move, so opening other catalogues leaves this pointer valid after the lock is
  // released.
  return text == cat->second->end() ? deflt : text->second.c_str();
}

SecCatHandle sec_catopen(const char *name, int flag) { return msgcat_open(name, flag); }

const char *sec_catgets(SecCatHandle handle, int set, int number, const char *deflt) {
  const char *text = msgcat_get(handle, set, number, nullptr);
  if (text == nullptr) return deflt;
  size_t n = std::min(std::strlen(text), kSecCatTextMax);
  std::memcpy(fetchBuffer, text, n);
  fetchBuffer[n] = '\0';
  return fetchBuffer;
}

int sec_catclose(SecCatHandle handle) {
  CatalogueTable &t = catalogues();
  std::lock_guard<std::mutex> guard(t.lock);
  t.open.erase(handle);
  return 0;
}

const char *sec_msg_text(int number) {
  MsgTextState &s = msgTextState();
  SecCatHandle handle;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // A failed open stores -1, which is not 0, so later calls skip the open until
    // sec_msg_text_reset puts 0 back.
    if (s.handle == 0) s.handle = sec_catopen(kSecCatName, 1);
    handle = s.handle;
  }
  if (handle == kSecCatFailed) return kSecCatOpenError;
  return sec_catgets(handle, 1, number, "");
}

void sec_msg_text_reset() {
  MsgTextState &s = msgTextState();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.handle > 0) sec_catclose(s.handle);
  s.handle = 0;
}

// A conversion is %, an optional 0 flag with a width, and one of s d c x.
namespace {
struct Conversion {
  char kind = 0;
  bool zeroPad = false;
  int width = 0;
  size_t length = 0;  // characters the conversion takes in the format
};

Conversion readConversion(const char *at) {
  Conversion c;
  const char *p = at + 1;
  if (*p == '0') {
    c.zeroPad = true;
    ++p;
  }
  while (*p >= '0' && *p <= '9' && c.width < 100) c.width = c.width * 10 + (*p++ - '0');
  if (*p == 's' || *p == 'd' || *p == 'c' || *p == 'x' || (*p == '%' && p == at + 1)) c.kind = *p;
  // The conversion letter is counted unless the format ends first, so callers that skip length
  // characters stop short of the terminator. "%04x" gives zeroPad, width 4 and length 4.
  c.length = size_t(p - at) + (*p != '\0' ? 1 : 0);
  return c;
}

void pad(std::string *out, const std::string &text, const Conversion &c) {
  // Padding goes on the left and long text is never cut: 255 under "%04x" becomes "00ff", and
  // 74565 stays "12345".
  if (int(text.size()) < c.width) out->append(size_t(c.width) - text.size(), c.zeroPad ? '0' : ' ');
  out->append(text);
}
}  // namespace

bool msg_format_conversions(const char *format, std::string *kinds) {
  kinds->clear();
  for (const char *p = format; *p; ++p) {
    if (*p != '%') continue;
    Conversion c = readConversion(p);
    if (c.kind == 0) return false;
    if (c.kind != '%') kinds->push_back(c.kind);
    p += c.length - 1;
  }
  return true;
}

std::string msg_vformat(const char *format, va_list args) {
  std::string out;
  for (const char *p = format; *p; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    Conversion c = readConversion(p);
    // An argument is taken only for a known kind. An unknown conversion consumes none, so the next
    // known one receives the argument that stood in its place.
    switch (c.kind) {
      case '%': out.push_back('%'); break;
      case 's': {
        const char *s = va_arg(args, const char *);
        pad(&out, s ? s : "(null)", c);
        break;
      }
      case 'd': pad(&out, std::to_string(va_arg(args, int)), c); break;
      case 'c': pad(&out, std::string(1, char(va_arg(args, int))), c); break;
      case 'x': {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", va_arg(args, unsigned));
        pad(&out, hex, c);
        break;
      }
      default:
        // Unknown conversions are written as they stand, never interpreted.
        out.append(p, c.length);
        break;
    }
    p += c.length - 1;
  }
  return out;
}

void msg_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = msg_vformat(format, args);
  va_end(args);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

int msg_fprintf(FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = msg_vformat(format, args);
  va_end(args);
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return -1;
  return int(text.size());
}

void msg_sprintf(char *buffer, size_t size, const char *format, ...) {
  if (buffer == nullptr || size == 0) return;
  va_list args;
  va_start(args, format);
  std::string text = msg_vformat(format, args);
  va_end(args);
  // One byte is kept back for the terminator, so a text that is too long is cut to size - 1
  // characters.
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}
