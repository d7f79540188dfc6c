// The language resource library: the text resource format (strings with
// escapes, menus, dialog templates), its errors with their lines, loading by
// the library's name through the library search with the client's failure
// text, and templates laid out in dialog units, shown and pictured.
#include <algorithm>
#include <cstdio>
#include <string>

#include "gui_support.h"
#include "testsupport.h"
#include "winerr.h"

namespace {

using ResourcesTest = vldgui::GuiTest;

// Checks CResourceModule by reading the fixture's sample library, by parsing small texts and by
// loading libraries through a search path. LoadString reads from the module made current by
// AfxSetResourceHandle, so the test that switches it puts the fixture's resources_ back. Failures
// are told apart by a null result together with an error text, a last-error value or a recorded
// message box. The last test turns dialog 300 into a real window and compares its pixel positions
// with the template's units.
TEST_F(ResourcesTest, SampleLibraryHoldsStringsMenusAndDialogs) {
  CResourceModule *m = AfxGetResourceModule();
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->FindString(200), nullptr);
  EXPECT_EQ(*m->FindString(200), "A string with \"quotes\"\tand a tab");
  EXPECT_EQ(m->FindString(201), nullptr);
  CString s;
  EXPECT_TRUE(s.LoadString(128));
  EXPECT_EQ(s, "Sample\nSample");
  EXPECT_FALSE(s.LoadString(9999));

  // A separator takes an index of its own, so it counts towards the first popup's size of 3 and
  // shifts the indices of the items after it.
  const std::vector<AfxMenuItem> *menu = m->FindMenu(128);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->size(), 2u);
  EXPECT_EQ((*menu)[0].text, "&File");
  ASSERT_EQ((*menu)[0].items.size(), 3u);
  EXPECT_EQ((*menu)[0].items[0].id, 57600u);
  EXPECT_TRUE((*menu)[0].items[1].separator);
  EXPECT_TRUE((*menu)[1].items[4].grayed);

  // The 0 among the buttons is not a command id: the parser refuses "BUTTON 0", as the malformed
  // cases below show, so a zero entry cannot be mistaken for a button.
  const AfxToolBarTemplate *bar = m->FindToolBar(128);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->cx, 16);
  EXPECT_EQ(bar->cy, 15);
  EXPECT_EQ(bar->buttons, (std::vector<UINT>{32771, 32772, 32774, 0, 32775}));
  EXPECT_EQ(m->FindToolBar(129), nullptr);

  const AfxDialogTemplate *d = m->FindDialog(300);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->caption, "Choose a kind");
  EXPECT_EQ(d->cx, 200);
  ASSERT_EQ(d->controls.size(), 9u);
  const AfxControlTemplate &radio = d->controls[1];
  EXPECT_EQ(radio.kind, AfxControlKind::RadioButton);
  EXPECT_EQ(radio.id, 1760u);
  // Flags are compared whole rather than masked, so a stray extra flag fails the check as well.
  EXPECT_EQ(radio.flags, static_cast<DWORD>(AFXC_GROUP));
  EXPECT_EQ(d->controls[7].flags, static_cast<DWORD>(AFXC_DEFAULT));
}

TEST_F(ResourcesTest, MalformedResourceTextIsRefusedWithItsLine) {
  struct Case {
    const char *text;
    const char *error;
  };
  const Case cases[] = {
      {"STRINGTABLE\n  1 \"one\"\n", "t.rsc:2: STRINGTABLE without END"},
      {"# note\nWINDOW 1\n", "t.rsc:2: unknown or malformed statement 'WINDOW'"},
      {"STRINGTABLE\n  70000 \"big\"\nEND\n", "t.rsc:2: '70000' is not a number from 0 to 65535"},
      {"STRINGTABLE\n  1 \"open\nEND\n", "t.rsc:2: string without its closing quote"},
      {"STRINGTABLE\n  1 \"bad \\q\"\nEND\n", "t.rsc:2: unknown escape \\q"},
      {"DIALOG 5 10 10 \"x\"\n  PUSHBUTTON 1 0 0 10 \"OK\"\nEND\n", "t.rsc:2: 'OK' is not a number from 0 to 32767"},
      {"DIALOG 5 10 10 \"x\"\n  PUSHBUTTON 1 0 0 10 10 \"OK\" BLINK\nEND\n", "t.rsc:2: unknown control flag 'BLINK'"},
      {"DIALOG 5 0 10 \"x\"\nEND\n", "t.rsc:1: '0' is not a number from 1 to 32767"},
      {"DIALOG 5 10 10 \"x\"\n  SLIDER 1 0 0 10 10\nEND\n", "t.rsc:2: malformed control line 'SLIDER'"},
      {"MENU 3\n  MENUITEM 0 \"Zero\"\nEND\n", "t.rsc:2: '0' is not a number from 1 to 65535"},
      {"MENU 3\n  POPUP \"P\"\n    MENUITEM 5 \"x\"\nEND\n", "t.rsc:4: MENU or POPUP without END"},
      {"TOOLBAR 7 16 15\n  BUTTON 32771\n", "t.rsc:2: TOOLBAR without END"},
      {"TOOLBAR 7 16 15\n  BUTTON\nEND\n", "t.rsc:2: malformed toolbar line 'BUTTON'"},
      {"TOOLBAR 7 16 15\n  BUTTON 0\nEND\n", "t.rsc:2: '0' is not a number from 1 to 65535"},
      {"TOOLBAR 7 0 15\nEND\n", "t.rsc:1: '0' is not a number from 1 to 256"},
  };
  for (const Case &c : cases) {
    // Declared inside the loop so that each case starts with an empty text and cannot pass on the
    // message of the case before.
    std::string error;
    EXPECT_EQ(CResourceModule::Parse(c.text, "t.rsc", &error), nullptr) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST_F(ResourcesTest, LanguageLibraryIsFoundByItsLibraryName) {
  vldtest::TempDir dir;
  vldtest::writeFile(dir.file("vdc30jpn.rsc"), "STRINGTABLE\n  15322 \"Japanese\"\nEND\n");
  vldtest::writeFile(dir.file("vdc30bad.rsc"), "STRINGTABLE\n  x \"y\"\nEND\n");
  // The temporary folder comes first and the regular resource folder after the colon. The client
  // asks for a .dll name, while the files written here end in .rsc, so the loader has to map one
  // to the other.
  vldtest::ScopedEnv path("VLDPLAT_LIBPATH", dir.path() + ":" + vldgui::resourceFolder());

  HINSTANCE jpn = AfxLoadResourceLibrary("vdc30jpn.dll");
  ASSERT_NE(jpn, nullptr);
  AfxSetResourceHandle(jpn);
  CString s;
  EXPECT_TRUE(s.LoadString(15322));
  EXPECT_EQ(s, "Japanese");
  EXPECT_FALSE(s.LoadString(128));  // the other library's strings are not seen
  // The fixture's module is made current again before the Japanese one is freed; the other order
  // would leave the current handle on a freed library.
  AfxSetResourceHandle(resources_);
  AfxFreeResourceLibrary(jpn);

  EXPECT_EQ(AfxLoadResourceLibrary("vdc30xyz.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // This file is found but does not parse, since "x" is not a string id, and it must report a
  // different error from the missing file above.
  EXPECT_EQ(AfxLoadResourceLibrary("vdc30bad.dll"), nullptr);
  EXPECT_EQ(GetLastError(), 11u);
}

TEST_F(ResourcesTest, MissingLanguageLibraryShowsTheClientsFailureBox) {
  CTestMessageBoxes boxes;
  EXPECT_EQ(AfxLoadLanguageLibrary("vdc30xyz.dll"), nullptr);
  ASSERT_EQ(boxes.Records().size(), 1u);
  EXPECT_EQ(boxes.Records()[0].text,
            "Failed loading language DLL (vdc30xyz.dll).\nPlease make sure the DLL is installed correctly.");
  EXPECT_EQ(boxes.Records()[0].type & MB_ICONMASK, MB_ICONSTOP);
  // A successful load adds no box, so the count below stays at the one record from the failure.
  HINSTANCE found = AfxLoadLanguageLibrary("vdc30enu.dll");
  EXPECT_NE(found, nullptr);
  EXPECT_EQ(boxes.Records().size(), 1u);
  AfxFreeResourceLibrary(found);
}

TEST_F(ResourcesTest, TemplateLaysOutInDialogUnitsAndPictures) {
  CDialog dlg(300);
  ASSERT_TRUE(dlg.Create(300));
  dlg.ShowWindow(SW_SHOW);
  AfxPumpPending();
  RECT client, ok, edit;
  dlg.GetClientRect(&client);
  // Window rectangles are in screen coordinates, so only differences between controls are
  // compared; the dialog's own position cancels out.
  dlg.GetDlgItem(IDOK)->GetWindowRect(&ok);
  dlg.GetDlgItem(1686)->GetWindowRect(&edit);
  RECT origin;
  dlg.GetDlgItem(1760)->GetWindowRect(&origin);
  // Horizontal units scale alike: the button's left edge sits at 140 of
  // the dialog's 200 units, 90 units right of the edit's (50).
  double unit = client.right / 200.0;
  EXPECT_NEAR(ok.left - edit.left, 90 * unit, 2.0);
  // The radio button 1760 starts at unit 14, which puts the OK button 126 units to its right. The
  // tolerance of 2 pixels leaves room for rounding at both edges.
  EXPECT_NEAR(ok.left - origin.left, (140 - 14) * unit, 2.0);
  EXPECT_GT(client.right, client.bottom);

  CString caption;
  dlg.GetWindowText(caption);
  EXPECT_EQ(caption, "Choose a kind");
  CString label;
  dlg.GetDlgItemText(1762, label);
  EXPECT_EQ(label, "&Always");

  vldtest::TempDir dir;
  std::string png = dir.file("dialog300.png");
  ASSERT_TRUE(AfxSaveWindowPicture(&dlg, png.c_str()));
  std::string bytes = vldtest::readFile(png);
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Not an empty area: the labels and frames bring many colours.
  AfxWindowPicture picture;
  ASSERT_TRUE(AfxTakeWindowPicture(&dlg, &picture));
  // std::unique drops only neighbouring duplicates, so a copy of the pixels is sorted first; the
  // distance to the returned end is then the number of distinct colours.
  std::vector<COLORREF> colours(picture.pixels);
  std::sort(colours.begin(), colours.end());
  EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 8);
  // VLD_GUI_PICTURES keeps the picture for a person to look at.
  if (const char *keep = std::getenv("VLD_GUI_PICTURES"))
    vldtest::writeFile(std::string(keep) + "/dialog300.png", bytes);
  dlg.DestroyWindow();
}

}  // namespace
