// The text resource format and its loader. A file is a list of blocks:
//
//   # a comment line
//   STRINGTABLE
//     15322 "Backup-Archive Client"
//   END
//   MENU 108
//     POPUP "&File"
//       MENUITEM 57600 "&New" [GRAYED] [CHECKED]
//       SEPARATOR
//     END
//   END
//   DIALOG 100 <cx> <cy> "Caption"
//     <KIND> <id> <x> <y> <cx> <cy> ["text"] [FLAG...]
//   END
//   TOOLBAR 108 <cx> <cy>
//     BUTTON 32784
//     SEPARATOR
//   END
//   BITMAP 157 "pictures/state.bmp"
//   ICON 3033 "pictures/client.png"
//
// Kinds: LTEXT PUSHBUTTON CHECKBOX RADIOBUTTON GROUPBOX EDITTEXT COMBOBOX
// LISTBOX PROGRESS UPDOWN TREEVIEW LISTVIEW ICON BITMAP (the text of ICON
// and BITMAP is the picture's resource id). Flags: GROUP DISABLED HIDDEN
// DEFAULT DROPDOWN DROPDOWNLIST PASSWORD READONLY MULTILINE REPORT OWNERDRAW
// SORT CENTER RIGHT AUTOBUDDY (an UPDOWN's buddy is the control before it). Strings are in double quotes with \n, \t, \" and \\.
// Ids are 0..65535 and geometry 0..32767 dialog units; anything else is an
// error with its line, and nothing of a bad file is used.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <strings.h>

#include "afxres.h"
#include "afxwin.h"
#include "winerr.h"
#include "winlib.h"

namespace {

// Turns resource text into a CResourceModule and gives the rest of the program lookups by id in
// it. AfxLoadResourceLibrary finds the file, Load reads it, and Parse runs a ResourceParser over
// it, which reads line by line and fills one map for each kind of resource. A loaded module takes
// part in string lookups only after AfxSetResourceHandle has made it the current one. Modules live
// until AfxFreeResourceLibrary deletes them.
const std::map<std::string, AfxControlKind> kKinds = {
    {"LTEXT", AfxControlKind::Text},         {"PUSHBUTTON", AfxControlKind::PushButton},
    {"CHECKBOX", AfxControlKind::CheckBox},  {"RADIOBUTTON", AfxControlKind::RadioButton},
    {"GROUPBOX", AfxControlKind::GroupBox},  {"EDITTEXT", AfxControlKind::Edit},
    {"COMBOBOX", AfxControlKind::ComboBox},  {"LISTBOX", AfxControlKind::ListBox},
    {"PROGRESS", AfxControlKind::Progress},  {"UPDOWN", AfxControlKind::UpDown},
    {"TREEVIEW", AfxControlKind::TreeView},  {"LISTVIEW", AfxControlKind::ListView},
    {"ICON", AfxControlKind::Icon},          {"BITMAP", AfxControlKind::Bitmap},
};

// Words are matched exactly, case included. The dialog method ORs the values together, so the
// order of flags on a line does not matter.
const std::map<std::string, DWORD> kFlags = {
    {"GROUP", AFXC_GROUP},         {"DISABLED", AFXC_DISABLED},   {"HIDDEN", AFXC_HIDDEN},
    {"DEFAULT", AFXC_DEFAULT},     {"DROPDOWN", AFXC_DROPDOWN},   {"DROPDOWNLIST", AFXC_DROPDOWNLIST},
    {"PASSWORD", AFXC_PASSWORD},   {"READONLY", AFXC_READONLY},   {"MULTILINE", AFXC_MULTILINE},
    {"REPORT", AFXC_REPORT},       {"OWNERDRAW", AFXC_OWNERDRAW}, {"SORT", AFXC_SORT},
    {"CENTER", AFXC_CENTER},       {"RIGHT", AFXC_RIGHT},         {"AUTOBUDDY", AFXC_AUTOBUDDY},
};

// One word or string of a line. The quoted mark keeps a text such as "12" from passing as a
// number.
struct Token {
  std::string text;
  bool quoted;
};

// The module that LoadString searches; null until one is set. It is borrowed, so setting another
// does not free the one before.
CResourceModule *g_current = nullptr;
constexpr DWORD kErrorBadFormat = 11;  // the system's ERROR_BAD_FORMAT

}  // namespace

// A parser for one pass over one text. Each block method starts on the line after its keyword and
// reads up to and including its own END, so its caller goes on with the line that follows. All of
// them return false on failure, and the first message recorded is the one reported.
class ResourceParser {
 public:
  ResourceParser(const std::string &text, const std::string &file) : in_(text), file_(file) {
    size_t slash = file.rfind('/');
    // Picture paths are taken relative to the resource file: "res/app.rsc" gives "res", and a bare
    // "app.rsc" gives the current directory.
    folder_ = slash == std::string::npos ? "." : file.substr(0, slash);
  }

  bool parse(CResourceModule &m) {
    std::vector<Token> t;
    while (next(t)) {
      // This refers into t, so it holds only until the next line is read into t; the block methods
      // read into vectors of their own and leave it valid.
      const std::string &kw = t[0].text;
      if (kw == "STRINGTABLE" && t.size() == 1) {
        if (!strings(m)) return false;
      } else if (kw == "MENU" && t.size() == 2) {
        UINT id;
        if (!number(t[1], 0, 65535, id)) return false;
        std::vector<AfxMenuItem> items;
        if (!menu(items)) return false;
        // A later block with the same id replaces the earlier one; the other kinds of resource
        // behave the same way.
        m.menus_[id] = std::move(items);
      } else if (kw == "DIALOG" && t.size() == 5 && t[4].quoted) {
        AfxDialogTemplate d{};
        // A dialog may be up to 32767 units each way, while the buttons of a toolbar stop at 256.
        if (!idAndSize(t, 32767, d.id, d.cx, d.cy)) return false;
        d.caption = t[4].text;
        if (!dialog(d)) return false;
        m.dialogs_[d.id] = std::move(d);
      } else if (kw == "TOOLBAR" && t.size() == 4) {
        AfxToolBarTemplate b{};
        if (!idAndSize(t, 256, b.id, b.cx, b.cy) || !toolbar(b)) return false;
        m.toolbars_[b.id] = std::move(b);
      } else if ((kw == "BITMAP" || kw == "ICON") && t.size() == 3 && t[2].quoted) {
        UINT id;
        if (!number(t[1], 0, 65535, id)) return false;
        // Only the path is stored here; whether the picture exists is not checked while parsing.
        std::string path = t[2].text.starts_with('/') ? t[2].text : folder_ + "/" + t[2].text;
        (kw == "BITMAP" ? m.bitmaps_ : m.icons_)[id] = path;
      } else {
        return fail("unknown or malformed statement '" + kw + "'");
      }
    }
    // The loop ends both at the end of the text and on a line that cannot be split into tokens;
    // only the recorded error tells the two apart.
    return error_.empty();
  }

  const std::string &error() const { return error_; }

 private:
  bool fail(const std::string &why) {
    // The first error is kept. A bad string inside a menu makes next return false, and the
    // "without END" failure that follows must not hide the real cause and its line.
    if (error_.empty()) error_ = file_ + ":" + std::to_string(line_) + ": " + why;
    return false;
  }

  // The tokens of the next line that has any; false at the end or on error.
  bool next(std::vector<Token> &out) {
    std::string line;
    while (std::getline(in_, line)) {
      // Counted before splitting, and for blank and comment lines too, so messages carry the line
      // number an editor shows, starting at 1.
      ++line_;
      out.clear();
      if (!tokenize(line, out)) return false;
      if (!out.empty()) return true;
    }
    return false;
  }

  // Splits one line into bare words and quoted strings. A line with nothing on it succeeds with no
  // tokens, which next skips.
  bool tokenize(const std::string &line, std::vector<Token> &out) {
    size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      // Carriage returns count as blanks, so files with CR LF line ends read the same.
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
      } else if (c == '#' && out.empty()) {
        return true;
      } else if (c == '"') {
        std::string s;
        ++i;
        bool closed = false;
        while (i < line.size()) {
          char d = line[i++];
          if (d == '"') {
            closed = true;
            break;
          }
          if (d == '\\') {
            // A backslash as the last character leaves the string open, which is reported below as
            // a missing quote.
            if (i >= line.size()) break;
            char e = line[i++];
            switch (e) {
              case 'n': s += '\n'; break;
              case 't': s += '\t'; break;
              case '"': s += '"'; break;
              case '\\': s += '\\'; break;
              default: return fail(std::string("unknown escape \\") + e);
            }
          } else {
            s += d;
          }
        }
        if (!closed) return fail("string without its closing quote");
        // An empty string still makes a token, so a caption or text may be "".
        out.push_back({s, true});
      } else {
        // A bare word also ends at a quote, so 15322"Text" gives two tokens even without a blank
        // between them.
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '"') ++i;
        out.push_back({line.substr(start, i - start), false});
      }
    }
    return true;
  }

  // Reads a whole unquoted token as a decimal number from min to max, both included. out is
  // written only on success.
  bool number(const Token &t, UINT min, UINT max, UINT &out) {
    unsigned long v = 0;
    const char *b = t.text.data(), *e = b + t.text.size();
    auto r = std::from_chars(b, e, v);
    // from_chars stops at the first character that is no digit, so "12x" fails because r.ptr is
    // short of the end. "-1" fails since an unsigned value takes no sign, and a number too large
    // for the type sets r.ec.
    if (t.quoted || t.text.empty() || r.ec != std::errc() || r.ptr != e || v < min || v > max)
      return fail("'" + t.text + "' is not a number from " + std::to_string(min) + " to " + std::to_string(max));
    out = static_cast<UINT>(v);
    return true;
  }

  // The id and the size (1 to maxSize each) that follow a block's keyword.
  bool idAndSize(const std::vector<Token> &t, UINT maxSize, UINT &id, int &cx, int &cy) {
    UINT w, h;
    if (!number(t[1], 0, 65535, id) || !number(t[2], 1, maxSize, w) || !number(t[3], 1, maxSize, h)) return false;
    cx = static_cast<int>(w);
    cy = static_cast<int>(h);
    return true;
  }

  // Each entry goes straight into the module, so a table that fails halfway leaves its first
  // strings there; Parse then throws the whole module away.
  bool strings(CResourceModule &m) {
    std::vector<Token> t;
    while (next(t)) {
      // END must be unquoted and alone on its line to close the table.
      if (t.size() == 1 && !t[0].quoted && t[0].text == "END") return true;
      UINT id;
      if (t.size() != 2 || !t[1].quoted) return fail("a string entry is an id and a quoted text");
      if (!number(t[0], 0, 65535, id)) return false;
      m.strings_[id] = t[1].text;
    }
    return fail("STRINGTABLE without END");
  }

  // Reads items up to END. A POPUP calls this method again for its own items, and that call takes
  // the inner END, so the END seen here is the one of this level.
  bool menu(std::vector<AfxMenuItem> &items) {
    std::vector<Token> t;
    while (next(t)) {
      const std::string &kw = t[0].text;
      if (kw == "END" && t.size() == 1) return true;
      AfxMenuItem item;
      if (kw == "SEPARATOR" && t.size() == 1) {
        item.separator = true;
      } else if (kw == "POPUP" && t.size() == 2 && t[1].quoted) {
        item.text = t[1].text;
        if (!menu(item.items)) return false;
      } else if (kw == "MENUITEM" && t.size() >= 3 && t[2].quoted) {
        // Command ids start at 1, unlike the ids of blocks and strings, which may be 0.
        if (!number(t[1], 1, 65535, item.id)) return false;
        item.text = t[2].text;
        // Flags may follow in any order; one unknown word fails the file.
        for (size_t i = 3; i < t.size(); ++i) {
          if (t[i].text == "GRAYED")
            item.grayed = true;
          else if (t[i].text == "CHECKED")
            item.checked = true;
          else
            return fail("unknown menu flag '" + t[i].text + "'");
        }
      } else {
        return fail("malformed menu line '" + kw + "'");
      }
      items.push_back(std::move(item));
    }
    return fail("MENU or POPUP without END");
  }

  bool toolbar(AfxToolBarTemplate &b) {
    std::vector<Token> t;
    while (next(t)) {
      const std::string &kw = t[0].text;
      if (kw == "END" && t.size() == 1) return true;
      // A separator is stored as id 0. Buttons must therefore have ids from 1 up, or the two could
      // not be told apart in the list.
      UINT id = 0;
      if (kw == "BUTTON" && t.size() == 2) {
        if (!number(t[1], 1, 65535, id)) return false;
      } else if (!(kw == "SEPARATOR" && t.size() == 1)) {
        return fail("malformed toolbar line '" + kw + "'");
      }
      b.buttons.push_back(id);
    }
    return fail("TOOLBAR without END");
  }

  // Reads one control for each line and keeps them in file order.
  bool dialog(AfxDialogTemplate &d) {
    std::vector<Token> t;
    while (next(t)) {
      if (t.size() == 1 && t[0].text == "END") return true;
      auto kind = kKinds.find(t[0].text);
      // Six tokens are the least a control has: its kind, id, x, y, cx and cy.
      if (kind == kKinds.end() || t.size() < 6) return fail("malformed control line '" + t[0].text + "'");
      AfxControlTemplate c{kind->second, 0, 0, 0, 0, 0, {}, 0};
      UINT id, x, y, cx, cy;
      if (!number(t[1], 0, 65535, id) || !number(t[2], 0, 32767, x) || !number(t[3], 0, 32767, y) ||
          !number(t[4], 0, 32767, cx) || !number(t[5], 0, 32767, cy))
        return false;
      c.id = id;
      c.x = static_cast<int>(x);
      c.y = static_cast<int>(y);
      c.cx = static_cast<int>(cx);
      c.cy = static_cast<int>(cy);
      // In LTEXT 100 7 8 50 10 "Name" RIGHT the text is token 6 and the flags start at 7. Without
      // a text the flags start at 6.
      size_t i = 6;
      if (i < t.size() && t[i].quoted) c.text = t[i++].text;
      for (; i < t.size(); ++i) {
        auto f = kFlags.find(t[i].text);
        // A quoted token here is an error even if it spells a flag, so a second text cannot slip
        // through.
        if (t[i].quoted || f == kFlags.end()) return fail("unknown control flag '" + t[i].text + "'");
        c.flags |= f->second;
      }
      d.controls.push_back(std::move(c));
    }
    return fail("DIALOG without END");
  }

  // One stream is shared by all the block methods; its position is what carries the parse from a
  // block to the next.
  std::istringstream in_;
  std::string file_, folder_, error_;
  int line_ = 0;
};

// The caller owns the module returned. On failure the half-filled module is deleted, null is
// returned and error, if given, receives the message.
CResourceModule *CResourceModule::Parse(const std::string &text, const std::string &file, std::string *error) {
  auto *m = new CResourceModule;
  ResourceParser p(text, file);
  if (!p.parse(*m)) {
    if (error) *error = p.error();
    delete m;
    return nullptr;
  }
  return m;
}

CResourceModule *CResourceModule::Load(const std::string &path, std::string *error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    // AfxLoadResourceLibrary looks for these closing words to choose its error code, so the two
    // texts must change together.
    if (error) *error = path + ": cannot be read";
    return nullptr;
  }
  std::ostringstream all;
  all << f.rdbuf();
  return Parse(all.str(), path, error);
}

// The pointer refers to the module's own entry, or is null for an unknown id. It must not be used
// after the module has been freed.
const AfxDialogTemplate *CResourceModule::FindDialog(UINT id) const {
  auto it = dialogs_.find(id);
  return it == dialogs_.end() ? nullptr : &it->second;
}
const std::string *CResourceModule::FindString(UINT id) const {
  auto it = strings_.find(id);
  return it == strings_.end() ? nullptr : &it->second;
}
const std::vector<AfxMenuItem> *CResourceModule::FindMenu(UINT id) const {
  auto it = menus_.find(id);
  return it == menus_.end() ? nullptr : &it->second;
}
const AfxToolBarTemplate *CResourceModule::FindToolBar(UINT id) const {
  auto it = toolbars_.find(id);
  return it == toolbars_.end() ? nullptr : &it->second;
}
// Gives the path by value, and an empty string for an unknown id.
std::string CResourceModule::FindBitmap(UINT id) const {
  auto it = bitmaps_.find(id);
  return it == bitmaps_.end() ? std::string() : it->second;
}
std::string CResourceModule::FindIcon(UINT id) const {
  auto it = icons_.find(id);
  return it == icons_.end() ? std::string() : it->second;
}

HINSTANCE AfxLoadResourceLibrary(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string path = name;
  // A name with a slash is used exactly as given; only a bare name has its ending changed and is
  // searched for.
  if (path.find('/') == std::string::npos) {
    std::string file = path;
    // "Client.DLL" becomes "Client.rsc", while a name without that ending just gains ".rsc". The
    // size test keeps a name that is nothing but ".dll" from becoming empty.
    if (file.size() > 4 && strcasecmp(file.c_str() + file.size() - 4, ".dll") == 0) file.resize(file.size() - 4);
    file += ".rsc";
    char found[4096];
    DWORD n = SearchPathA(nullptr, file.c_str(), nullptr, sizeof found, found, nullptr);
    // SearchPathA returns 0 when nothing is found and the size it needs when the buffer is too
    // small; in neither case does found hold a usable path.
    if (n == 0 || n >= sizeof found) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    path = found;
  }
  std::string error;
  CResourceModule *m = CResourceModule::Load(path, &error);
  if (!m) {
    std::fprintf(stderr, "resource library %s: %s\n", name, error.c_str());
    // A file that cannot be opened counts as a missing module, and one that fails to parse as a
    // bad format.
    SetLastError(error.ends_with("cannot be read") ? ERROR_MOD_NOT_FOUND : kErrorBadFormat);
    return nullptr;
  }
  // The handle is the module's own address, which is why the other functions can cast it straight
  // back.
  return static_cast<HINSTANCE>(m);
}

BOOL AfxFreeResourceLibrary(HINSTANCE module) {
  if (!module) return FALSE;
  // Cleared before the delete, so that later string lookups find no module instead of a freed one.
  if (g_current == module) g_current = nullptr;
  delete static_cast<CResourceModule *>(module);
  return TRUE;
}

// Takes no ownership: the module must stay loaded while it is current. Null leaves no current
// module.
void AfxSetResourceHandle(HINSTANCE module) { g_current = static_cast<CResourceModule *>(module); }
HINSTANCE AfxGetResourceHandle() { return g_current; }
CResourceModule *AfxGetResourceModule() { return g_current; }

// Tells the user when loading fails and still returns null, so the caller has to check the result.
// It does not make the module current.
HINSTANCE AfxLoadLanguageLibrary(LPCSTR libraryFileName) {
  HINSTANCE module = AfxLoadResourceLibrary(libraryFileName);
  if (!module) {
    CString text;
    text.Format("Failed loading language DLL (%s).\nPlease make sure the DLL is installed correctly.",
                libraryFileName ? libraryFileName : "");
    AfxMessageBox(text, MB_ICONSTOP);
  }
  return module;
}

// When no module is current or the id is unknown, the string keeps its old text and FALSE is
// returned.
BOOL CString::LoadString(UINT id) {
  const std::string *s = g_current ? g_current->FindString(id) : nullptr;
  if (!s) return FALSE;
  *this = CString(*s);
  return TRUE;
}
