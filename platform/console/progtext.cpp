// Arguments and standard streams between the host's UTF-8 and a double-byte
// ANSI page. The streams are replaced by streams of the C library that
// convert as they write (fopencookie): every writer of the program, the
// console primitives included, goes through them unchanged.

#include "progtext.h"

#include "codepage.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unistd.h>

namespace {

bool converting() { return platHostTextPage() == CP_UTF8 && platIsDbcsPage(GetACP()); }

std::string convert(UINT from, UINT to, std::string_view text, const char *defaultChar) {
  if (text.empty()) return std::string();
  const int n = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(from, 0, text.data(), n, nullptr, 0);
  if (units <= 0) return std::string(text);
  std::u16string wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(from, 0, text.data(), n, wide.data(), units);
  const int bytes = WideCharToMultiByte(to, 0, wide.data(), units, nullptr, 0, defaultChar, nullptr);
  if (bytes <= 0) return std::string(text);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(to, 0, wide.data(), units, out.data(), bytes, defaultChar, nullptr);
  return out;
}

// A converting stream over a descriptor: a lead byte that ends one write
// waits for its trail byte in the next.
struct PageStream {
  int fd;
  std::string held;
};

bool writeAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

ssize_t pageWrite(void *cookie, const char *buf, size_t size) {
  auto *s = static_cast<PageStream *>(cookie);
  std::string text = std::move(s->held);
  s->held.clear();
  text.append(buf, size);
  size_t whole = 0;
  while (whole < text.size()) {
    const size_t len = static_cast<size_t>(platCharLength(CP_ACP, text.data() + whole, text.size() - whole));
    if (len == 1 && whole + 1 == text.size() && IsDBCSLeadByte(static_cast<BYTE>(text[whole]))) break;
    whole += len;
  }
  s->held = text.substr(whole);
  text.resize(whole);
  if (!writeAll(s->fd, platPageTextToHost(text))) return -1;
  return static_cast<ssize_t>(size);
}

int pageClose(void *cookie) {
  auto *s = static_cast<PageStream *>(cookie);
  if (!s->held.empty()) writeAll(s->fd, s->held);
  s->held.clear();
  return 0;
}

// The two streams' states live as long as the process: the streams are
// flushed as it ends.
PageStream g_out{STDOUT_FILENO, std::string()};
PageStream g_err{STDERR_FILENO, std::string()};

FILE *pageStream(PageStream *s, int mode) {
  cookie_io_functions_t io{};
  io.write = pageWrite;
  io.close = pageClose;
  FILE *f = fopencookie(s, "w", io);
  if (!f) return nullptr;
  std::setvbuf(f, nullptr, mode, BUFSIZ);
  return f;
}

} // namespace

std::string platPageTextToHost(std::string_view text) {
  if (!converting()) return std::string(text);
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return convert(CP_ACP, CP_UTF8, text, nullptr);
  return std::string(text);
}

bool platConvertsHostText() { return converting(); }

std::string platHostTextToPage(std::string_view text) {
  if (!converting()) return std::string(text);
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) <= 0)
    return std::string(text);
  return convert(CP_UTF8, CP_ACP, text, "\x1a");
}

void platProgramTextInPage(int argc, char **argv) {
  if (!converting()) return;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    std::string inPage = platHostTextToPage(arg);
    if (inPage == arg) continue;
    // Kept for the life of the process, as the arguments are.
    static std::deque<std::string> kept;
    kept.push_back(std::move(inPage));
    argv[i] = kept.back().data();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  if (FILE *out = pageStream(&g_out, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF)) stdout = out;
  if (FILE *err = pageStream(&g_err, _IONBF)) stderr = err;
}
