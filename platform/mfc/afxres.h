// Resource modules: dialog templates, menus, toolbars, string tables, bitmaps
// and icons read from a text resource file of ours at run time. The graphical
// client's language library "vdc30<code>.dll" is the file "vdc30<code>.rsc"
// found on the library search path (VLDPLAT_LIBPATH, then the program's
// folder). Dialog geometry is in dialog units.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "afxdefs.h"

// Control kinds of a dialog template.
enum class AfxControlKind {
  Text, PushButton, CheckBox, RadioButton, GroupBox, Edit, ComboBox, ListBox,
  Progress, UpDown, TreeView, ListView, Icon, Bitmap
};

// Control flags of a dialog template.
enum : DWORD {
  AFXC_GROUP = 1u << 0, AFXC_DISABLED = 1u << 1, AFXC_HIDDEN = 1u << 2, AFXC_DEFAULT = 1u << 3,
  AFXC_DROPDOWN = 1u << 4, AFXC_DROPDOWNLIST = 1u << 5, AFXC_PASSWORD = 1u << 6, AFXC_READONLY = 1u << 7,
  AFXC_MULTILINE = 1u << 8, AFXC_REPORT = 1u << 9, AFXC_OWNERDRAW = 1u << 10, AFXC_SORT = 1u << 11,
  AFXC_CENTER = 1u << 12, AFXC_RIGHT = 1u << 13, AFXC_AUTOBUDDY = 1u << 14
};

struct AfxControlTemplate {
  AfxControlKind kind;
  UINT id;
  int x, y, cx, cy;  // dialog units
  std::string text;
  DWORD flags;
};

struct AfxDialogTemplate {
  UINT id;
  int cx, cy;  // dialog units
  std::string caption;
  std::vector<AfxControlTemplate> controls;
};

struct AfxMenuItem {
  UINT id = 0;  // 0 for a popup or a separator
  std::string text;
  bool separator = false;
  bool grayed = false;
  bool checked = false;
  std::vector<AfxMenuItem> items;  // a popup's items
};

// The buttons of a toolbar: each a command id, 0 for a separator. The
// pictures are the bitmap of the same id, cx by cy pixels each, in button
// order (separators have none).
struct AfxToolBarTemplate {
  UINT id;
  int cx, cy;
  std::vector<UINT> buttons;
};

class CResourceModule {
 public:
  // Reads a resource file; null with the first error ("<file>:<line>:
  // <reason>") in error.
  static CResourceModule *Load(const std::string &path, std::string *error);
  // Reads resource text (file is the name used in errors and the folder
  // picture paths are relative to).
  static CResourceModule *Parse(const std::string &text, const std::string &file, std::string *error);

  const AfxDialogTemplate *FindDialog(UINT id) const;
  const std::string *FindString(UINT id) const;
  const std::vector<AfxMenuItem> *FindMenu(UINT id) const;
  const AfxToolBarTemplate *FindToolBar(UINT id) const;
  // Host paths of picture files; "" when the id has none.
  std::string FindBitmap(UINT id) const;
  std::string FindIcon(UINT id) const;

 private:
  std::map<UINT, AfxDialogTemplate> dialogs_;
  std::map<UINT, std::string> strings_;
  std::map<UINT, std::vector<AfxMenuItem>> menus_;
  std::map<UINT, AfxToolBarTemplate> toolbars_;
  std::map<UINT, std::string> bitmaps_;
  std::map<UINT, std::string> icons_;
  friend class ResourceParser;
};

// Loads a resource library by its library name ("x.dll" is the file
// "x.rsc" on the library search path, a name with a slash is that file).
// Null with ERROR_MOD_NOT_FOUND when it is missing, ERROR_BAD_FORMAT (11) when
// it does not parse (the reason is traced to standard error).
HINSTANCE AfxLoadResourceLibrary(LPCSTR name);
BOOL AfxFreeResourceLibrary(HINSTANCE module);
// The module all resources come from.
void AfxSetResourceHandle(HINSTANCE module);
HINSTANCE AfxGetResourceHandle();
CResourceModule *AfxGetResourceModule();
// Loads the language library with the client's failure box (stop icon)
// when it cannot: "Failed loading language DLL (<name>)..."
HINSTANCE AfxLoadLanguageLibrary(LPCSTR libraryFileName);
