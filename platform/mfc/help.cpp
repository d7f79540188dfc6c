// The help viewer behind CWinApp::WinHelp. A help file is a compiled help
// text (the console client's format: a header, an index, one 60-byte
// record per topic with its kind, text offset, line count and title, then
// the text as fixed-width lines). In a window's help file the index is
// keyed by help context (its entries carry 1 in their first word): each
// entry names the topic that answers the low 16 bits of a context, so one
// topic serves many. A topic whose kind is a context answers it too (a
// file without such an index answers by kind alone); the first topic is
// the contents. The file is looked for as named, then in lower case, in
// the folders of the language library (VLDPLAT_LIBPATH, then the
// program's folder). The topic shows in one help window, reused by the
// next call; a context without a topic shows the contents, saying so; a
// file that cannot be read is said in the window. Nothing of it is modal.
// The window opens wide enough for the file's lines where the screen has
// room; lines longer than the window is wide wrap at its width.
// The window is owned by the innermost window whose modal loop runs (else
// by the main window), so it shows above the dialog it was asked from; when
// that owner changes, the window is made anew under the new one.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "afxtest.h"
#include "afxwin.h"
#include "mfcimpl.h"
#include "winlib.h"

#include <unistd.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

namespace {

struct HelpTopic {
  unsigned kind = 0;
  std::string title;
  std::string text;
};

struct HelpFile {
  std::vector<HelpTopic> topics;
  // Help context (low 16 bits) -> the topic that answers it.
  std::vector<std::pair<unsigned, size_t>> contexts;
};

unsigned be16(const std::string &d, size_t at) {
  return static_cast<unsigned>(static_cast<uint8_t>(d[at])) << 8 | static_cast<uint8_t>(d[at + 1]);
}

uint32_t be32(const std::string &d, size_t at) { return static_cast<uint32_t>(be16(d, at)) << 16 | be16(d, at + 2); }

// The host path of the help file, or "".
std::string findHelpFile(const std::string &name) {
  std::string lower = name;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string &folder : platLibrarySearchFolders())
    for (const std::string &n : {name, lower}) {
      const std::string path = folder + "/" + n;
      if (access(path.c_str(), R_OK) == 0) return path;
    }
  return "";
}

// The topics of a compiled help file and the contexts its index answers;
// no topics when it cannot be read.
HelpFile readHelpFile(const std::string &path) {
  constexpr size_t kHeader = 6, kIndexEntry = 6, kRecord = 60, kTitle = 48;
  std::ifstream in(path, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HelpFile file;
  std::vector<HelpTopic> &topics = file.topics;
  if (d.size() < kHeader) return file;
  const size_t entries = be16(d, 0), count = be16(d, 2), width = be16(d, 4);
  const size_t records = kHeader + (entries > 0 ? entries - 1 : 0) * kIndexEntry;
  if (width == 0 || records + count * kRecord > d.size()) return file;
  for (size_t e = 1; e < entries; ++e) {
    const size_t at = kHeader + (e - 1) * kIndexEntry;
    if (be16(d, at) == 1 && be16(d, at + 4) < count) file.contexts.emplace_back(be16(d, at + 2), be16(d, at + 4));
  }
  for (size_t i = 0; i < count; ++i) {
    const size_t r = records + i * kRecord;
    HelpTopic t;
    t.kind = be16(d, r);
    const size_t offset = be32(d, r + 4), lines = be32(d, r + 8);
    t.title = d.substr(r + 12, kTitle);
    t.title.resize(t.title.find('\0') == std::string::npos ? t.title.size() : t.title.find('\0'));
    if (offset > d.size() || lines > (d.size() - offset) / width) return {};
    for (size_t l = 0; l < lines; ++l) {
      std::string line = d.substr(offset + l * width, width);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      t.text += line + "\n";
    }
    topics.push_back(std::move(t));
  }
  return file;
}

// The topic that answers a help context (its low 16 bits), or null.
const HelpTopic *topicFor(const HelpFile &file, unsigned key) {
  for (const auto &[context, record] : file.contexts)
    if (context == key) return &file.topics[record];
  for (const HelpTopic &t : file.topics)
    if (t.kind == key) return &t;
  return nullptr;
}

wxDialog *g_helpWindow = nullptr;
wxTextCtrl *g_helpText = nullptr;
std::string g_shownHelp;
unsigned g_helpShows = 0;
constexpr int kHelpMargin = 8, kHelpWidth = 560, kHelpHeight = 420;
// The width a test gave the window last (0: none).
int g_requestedWidth = 0;

// The width of the window that shows the longest line of text whole, at
// least the usual width and at most nine tenths of the screen's room.
int helpWidthFor(const std::string &text) {
  size_t longest = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  const int textWidth = g_helpText->GetTextExtent(wxString('M', longest)).GetWidth();
  const int scrollBar = 24;
  const int want = textWidth + scrollBar + 4 * kHelpMargin + (g_helpWindow->GetSize().GetWidth() -
                                                            g_helpWindow->GetClientSize().GetWidth());
  const int screen = wxDisplay::GetFromWindow(g_helpWindow);
  const wxRect area = wxDisplay(screen == wxNOT_FOUND ? 0u : static_cast<unsigned>(screen)).GetClientArea();
  return std::max(kHelpWidth, std::min(want, area.GetWidth() * 9 / 10));
}

// The top-level native window the help window belongs to: the innermost
// modal window, else the main window.
wxWindow *helpOwner() {
  CWnd *owner = mfcimpl::modalLoops().empty() ? AfxGetMainWnd() : mfcimpl::modalLoops().back();
  wxWindow *native = owner ? owner->Native() : nullptr;
  return native ? wxGetTopLevelParent(native) : nullptr;
}

// The control that had the keyboard focus when the help window showed: it
// has it again once the help window is closed.
wxWeakRef<wxWindow> g_focusBeforeHelp;

void hideHelpWindow() {
  if (!g_helpWindow) return;
  g_helpWindow->Hide();
  wxWindow *back = g_focusBeforeHelp.get();
  g_focusBeforeHelp = nullptr;
  if (back && back->IsShownOnScreen() && back->IsEnabled()) {
    if (wxWindow *top = wxGetTopLevelParent(back)) top->Raise();
    back->SetFocus();
  }
}

void showHelpWindow(const std::string &title, const std::string &text) {
  g_shownHelp = title + "\n" + text;
  ++g_helpShows;
  wxWindow *owner = helpOwner();
  if (g_helpWindow && g_helpWindow->GetParent() != owner) {
    // A window cannot change whom it stays above once made: this one goes.
    wxDialog *old = g_helpWindow;
    g_helpWindow = nullptr, g_helpText = nullptr;
    old->Hide();
    old->Destroy();
  }
  if (!g_helpWindow) {
    g_helpWindow = new wxDialog(owner, wxID_ANY, "", wxDefaultPosition, wxSize(kHelpWidth, kHelpHeight),
                                wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    // Lines wrap at the window's width, at a word where they can.
    g_helpText = new wxTextCtrl(g_helpWindow, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_BESTWRAP);
    g_helpText->SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)));
    auto *close = new wxButton(g_helpWindow, wxID_CANCEL, "Close");
    auto *column = new wxBoxSizer(wxVERTICAL);
    column->Add(g_helpText, 1, wxEXPAND | wxALL, kHelpMargin);
    column->Add(close, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, kHelpMargin);
    g_helpWindow->SetSizer(column);
    g_helpWindow->SetEscapeId(wxID_CANCEL);
    g_helpWindow->Bind(wxEVT_BUTTON, [](wxCommandEvent &) { hideHelpWindow(); }, wxID_CANCEL);
    g_helpWindow->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent &) { hideHelpWindow(); });
    g_helpWindow->Bind(wxEVT_DESTROY, [](wxWindowDestroyEvent &ev) {
      if (ev.GetEventObject() == g_helpWindow) g_helpWindow = nullptr, g_helpText = nullptr;
      ev.Skip();
    });
    g_helpWindow->SetSize(helpWidthFor(text), kHelpHeight);
  }
  g_helpWindow->SetTitle(mfcimpl::hostText("Help - " + title));
  g_helpText->SetValue(mfcimpl::hostText(text));
  wxWindow *focus = wxWindow::FindFocus();
  if (focus && wxGetTopLevelParent(focus) != g_helpWindow) g_focusBeforeHelp = focus;
  g_helpWindow->Show();
  g_helpWindow->Raise();
}

}  // namespace

void mfcimpl::helpOwnerGoing(wxWindow *top) {
  if (!g_helpWindow || !top || g_helpWindow->GetParent() != top) return;
  // Made anew under the next owner: the window must not outlive this one,
  // nor stay on the screen while it waits to be deleted.
  wxDialog *old = g_helpWindow;
  g_helpWindow = nullptr, g_helpText = nullptr;
  g_focusBeforeHelp = nullptr;
  old->Hide();
  old->Destroy();
}

bool mfcimpl::closeHelpOver(wxWindow *top) {
  if (!g_helpWindow || !g_helpWindow->IsShown() || !top || g_helpWindow->GetParent() != top) return false;
  hideHelpWindow();
  return true;
}

BOOL AfxTestHelpKey(UINT vk) {
  if (!g_helpWindow || !g_helpWindow->IsShown() || !g_helpText) return FALSE;
  wxKeyEvent ev(wxEVT_CHAR_HOOK);
  ev.m_keyCode = vk == VK_ESCAPE ? WXK_ESCAPE : vk == VK_RETURN ? WXK_RETURN : static_cast<int>(vk);
  ev.SetEventObject(g_helpText);
  g_helpText->SetFocus();
  g_helpText->HandleWindowEvent(ev);
  return TRUE;
}

std::string AfxShownHelp() { return g_helpWindow && g_helpWindow->IsShown() ? g_shownHelp : std::string(); }

unsigned mfcimpl::helpShowCount() { return g_helpShows; }

CWnd *AfxShownHelpOwner() {
  if (!g_helpWindow || !g_helpWindow->IsShown()) return nullptr;
  return mfcimpl::windowOf(g_helpWindow->GetParent());
}

namespace {

// The named help file. When it cannot be found or read, the help window
// says so and it has no topics.
HelpFile topicsOrSayWhyNone(LPCTSTR file) {
  const std::string name = file ? file : "";
  const std::string path = name.empty() ? std::string() : findHelpFile(name);
  HelpFile help = path.empty() ? HelpFile() : readHelpFile(path);
  if (help.topics.empty())
    showHelpWindow(name, "The help file \"" + name + "\" cannot be found or read, so there is no help to show.\n");
  return help;
}

}  // namespace

int AfxShownHelpOverflow() {
  if (!g_helpWindow || !g_helpText || !g_helpWindow->IsShown()) return -1;
  // After a test's resize: only once the text area has its new width.
  if (g_requestedWidth > 0 && (g_helpWindow->GetSize().GetWidth() != g_requestedWidth ||
                               g_helpText->GetSize().GetWidth() > g_requestedWidth - 2 * kHelpMargin))
    return -1;
  const int width = g_helpText->GetClientSize().GetWidth();
  if (width <= 1) return -1;
  int overflow = 0;
  for (int line = 0; line < g_helpText->GetNumberOfLines(); ++line) {
    const long end = g_helpText->XYToPosition(g_helpText->GetLineLength(line), line);
    const wxPoint at = g_helpText->PositionToCoords(end);
    if (at == wxDefaultPosition) return -1;
    overflow = std::max(overflow, at.x - width);
  }
  return overflow;
}

BOOL AfxResizeShownHelp(int cx, int cy) {
  if (!g_helpWindow || !g_helpWindow->IsShown()) return FALSE;
  g_requestedWidth = cx;
  g_helpWindow->SetSize(cx, cy);
  return TRUE;
}

std::string AfxHelpTopicTitle(LPCTSTR file, DWORD_PTR context) {
  const std::string path = file && *file ? findHelpFile(file) : std::string();
  if (path.empty()) return "";
  const HelpFile help = readHelpFile(path);
  const HelpTopic *t = topicFor(help, static_cast<unsigned>(context & 0xFFFFu));
  return t ? t->title : std::string();
}

void mfcimpl::showNoHelpTopic(LPCTSTR file) {
  const std::vector<HelpTopic> topics = topicsOrSayWhyNone(file).topics;
  if (topics.empty()) return;
  showHelpWindow(topics.front().title,
                 "There is no help topic for this window; the contents are shown instead.\n\n" + topics.front().text);
}

void mfcimpl::showHelp(LPCTSTR file, UINT command, DWORD_PTR data) {
  const HelpFile help = topicsOrSayWhyNone(file);
  const std::vector<HelpTopic> &topics = help.topics;
  if (topics.empty()) return;
  if (command == HELP_CONTEXT) {
    const unsigned key = static_cast<unsigned>(data & 0xFFFFu);
    if (const HelpTopic *t = topicFor(help, key)) return showHelpWindow(t->title, t->text);
    showHelpWindow(topics.front().title, "There is no help topic for this item (context " + std::to_string(key) +
                                             "); the contents are shown instead.\n\n" + topics.front().text);
    return;
  }
  showHelpWindow(topics.front().title, topics.front().text);
}
