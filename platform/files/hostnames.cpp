// Conversion of names between the host's UTF-8 and a double-byte ANSI page,
// one name at a time, through the page's tables in codepage.cpp. A name the
// page cannot hold is never given a look-alike: the caller gets false and
// fails the object, so that no path ever names another object.

#include "hostnames.h"

#include "codepage.h"

#include <string>

namespace {

bool allAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The UTF-16 of text in a page, or false when a byte sequence is no
// character of it.
bool toWide(UINT page, std::string_view s, std::u16string *wide) {
  const int n = static_cast<int>(s.size());
  const int units = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, s.data(), n, nullptr, 0);
  if (units <= 0) return false;
  wide->assign(static_cast<size_t>(units), u'\0');
  return MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, s.data(), n, wide->data(), units) == units;
}

// The text of UTF-16 in a page; false when a character is not in it.
bool fromWide(UINT page, const std::u16string &wide, std::string *out) {
  const int n = static_cast<int>(wide.size());
  BOOL usedDefault = FALSE;
  LPBOOL used = page == CP_UTF8 ? nullptr : &usedDefault;
  const int bytes = WideCharToMultiByte(page, 0, wide.data(), n, nullptr, 0, nullptr, used);
  if (bytes <= 0) return false;
  out->assign(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(page, 0, wide.data(), n, out->data(), bytes, nullptr, used) != bytes) return false;
  return !usedDefault;
}

// A name shown where it cannot be held: each character the page lacks (and
// each byte that is no UTF-8) as "?".
std::string shownInPage(UINT page, std::string_view host) {
  std::string out;
  for (size_t i = 0; i < host.size();) {
    const int len = platCharLength(CP_UTF8, host.data() + i, host.size() - i);
    std::u16string wide;
    std::string piece;
    if (toWide(CP_UTF8, host.substr(i, static_cast<size_t>(len)), &wide) && fromWide(page, wide, &piece))
      out += piece;
    else
      out += '?';
    i += static_cast<size_t>(len);
  }
  return out;
}

} // namespace

bool platHostNamesConverted() { return platIsDbcsPage(GetACP()); }

bool platHostNameToClient(std::string_view host, std::string *client) {
  const UINT page = GetACP();
  if (!platIsDbcsPage(page) || allAscii(host)) {
    client->assign(host);
    return true;
  }
  std::u16string wide;
  if (toWide(CP_UTF8, host, &wide)) {
    if (fromWide(page, wide, client)) return true;
    *client = shownInPage(page, host);
    return false;
  }
  // No UTF-8: a name in the page's own bytes is its own client name.
  if (toWide(page, host, &wide)) {
    client->assign(host);
    return true;
  }
  *client = shownInPage(page, host);
  return false;
}

std::string platClientNameToHost(std::string_view client) {
  const UINT page = GetACP();
  if (!platIsDbcsPage(page) || allAscii(client)) return std::string(client);
  std::u16string wide;
  std::string host;
  if (toWide(page, client, &wide) && fromWide(CP_UTF8, wide, &host)) return host;
  return std::string(client);
}
