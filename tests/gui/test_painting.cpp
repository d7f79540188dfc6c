// Painting as the client does it: paint and erase handlers drawing with
// brushes, fonts and bitmaps, surfaces in memory, a parent choosing the
// colours of its controls, and owner-drawn and bitmap buttons.
#include <cstdlib>
#include <string>
#include <vector>

#include "gui_support.h"

namespace {

// Small window classes paint flat, known colours through their message handlers, and the tests
// read pixels back from a window, a memory surface or a picture to see what was drawn. Canvas and
// MarkedCanvas paint themselves, while ColourDialog and ButtonDialog are parents that colour or
// draw their controls. The handlers also leave counts, sizes and states in public fields, which
// the tests check beside the pixels. Painting happens while messages are handled, so a test that
// reads a shown window runs the loop before it trusts a result.
constexpr COLORREF kRed = RGB(200, 0, 0), kGreen = RGB(0, 160, 0), kBlue = RGB(0, 0, 200),
                   kOrange = RGB(200, 160, 0), kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255);

// Polls while the message loop runs, because the wanted colour appears only once the paint
// messages have been handled. The comparison is exact, so pick points inside a flat fill and away
// from text.
bool pixelBecomes(CWnd *w, CPoint at, COLORREF want) {
  bool ok = vldgui::pumpUntil([&] { return AfxTestPixel(w, at) == want; });

  return ok;
}

// Erases to green and paints the top half red.
class Canvas : public CWnd {
 public:
  // Raised once per handler call. The test asks only for more than 0, since the number of repaints
  // a window gets is not fixed.
  int paints = 0, erases = 0;
  // Measured during painting, so it means something only after OnPaint has run.
  CSize textSize;
  void OnPaint() {
    CPaintDC dc(this);
    ++paints;
    CRect client;
    GetClientRect(&client);
    CBrush red(kRed);
    // For the test's client of 120 by 100 the red covers rows 0 to 49. Below that the green of the
    // erase stays, so (100, 20) reads red and (100, 80) green.
    CRect top(0, 0, client.Width(), client.Height() / 2);
    dc.FillRect(&top, &red);
    CFont bold;
    // A negative height asks for the height of the characters, here 15, rather than of the whole
    // line cell.
    bold.CreateFont(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "");
    CFont *old = dc.SelectObject(&bold);
    // Otherwise the text would be drawn on a box in the background colour, over the red.
    dc.SetBkMode(TRANSPARENT);
    // The extent is that of the font selected at this moment, so it must be taken after the bold
    // font goes in.
    textSize = dc.GetTextExtent("Backup");
    dc.TextOut(2, 2, "Backup");
    // bold is declared after dc and is destroyed before it. Putting the old font back keeps dc
    // from holding a font that is gone.
    dc.SelectObject(old);
  }
  BOOL OnEraseBkgnd(CDC *dc) {
    ++erases;
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, kGreen);
    // TRUE reports the background as erased, so no default fill follows.
    return TRUE;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Canvas, CWnd)
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

using PaintingTest = vldgui::GuiTest;

// Erases by default, then marks a red square in the corner.
class MarkedCanvas : public CWnd {
 public:
  BOOL OnEraseBkgnd(CDC *dc) {
    // The default erase has to come first: it fills the whole background and would cover the
    // square if it ran after it.
    CWnd::OnEraseBkgnd(dc);
    dc->FillSolidRect(0, 0, 20, 20, kRed);
    return TRUE;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(MarkedCanvas, CWnd)
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

// The default erase paints the window's own background, as a window
// without an erase handler shows it, before the handler draws over it.
TEST_F(PaintingTest, DefaultEraseFillsTheWindowsBackground) {
  MarkedCanvas marked;
  CWnd plain;
  ASSERT_TRUE(marked.Create(nullptr, "Marked", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 160), nullptr, 0));
  // Starts at x 220, to the right of the first window's edge at 200, so neither window covers the
  // other.
  ASSERT_TRUE(plain.Create(nullptr, "Plain", WS_OVERLAPPEDWINDOW, CRect(220, 0, 420, 160), nullptr, 0));
  marked.ShowWindow(SW_SHOW);
  plain.ShowWindow(SW_SHOW);
  EXPECT_TRUE(pixelBecomes(&marked, CPoint(5, 5), kRed));
  // The expected colour is taken from a window without an erase handler instead of a constant, so
  // the test does not depend on the colour scheme.
  const COLORREF background = AfxTestPixel(&plain, CPoint(100, 100));
  // Without this check, two failed readings would compare equal below and pass.
  EXPECT_NE(background, CLR_INVALID);
  EXPECT_TRUE(pixelBecomes(&marked, CPoint(100, 100), background));
  marked.DestroyWindow();
  plain.DestroyWindow();
}

TEST_F(PaintingTest, PaintAndEraseHandlersDrawOnTheWindow) {
  CWnd frame;
  ASSERT_TRUE(frame.Create(nullptr, "Canvas", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 160), nullptr, 0));
  Canvas canvas;
  ASSERT_TRUE(canvas.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 120, 100), &frame, 7));
  frame.ShowWindow(SW_SHOW);
  EXPECT_TRUE(pixelBecomes(&canvas, CPoint(100, 20), kRed));
  EXPECT_TRUE(pixelBecomes(&canvas, CPoint(100, 80), kGreen));
  EXPECT_GT(canvas.paints, 0);
  EXPECT_GT(canvas.erases, 0);
  EXPECT_GT(canvas.textSize.cx, 20);
  EXPECT_GT(canvas.textSize.cy, 8);
  // Destroying the frame destroys its child window too, so canvas needs no call of its own.
  frame.DestroyWindow();
}

TEST_F(PaintingTest, MemorySurfacesKeepWhatIsDrawnAndCopyIt) {
  CDC first, second;
  ASSERT_TRUE(first.CreateCompatibleDC(nullptr));
  ASSERT_TRUE(second.CreateCompatibleDC(&first));
  CBitmap a, b;
  ASSERT_TRUE(a.CreateCompatibleBitmap(&first, 20, 10));
  ASSERT_TRUE(b.CreateCompatibleBitmap(&first, 20, 10));
  // Nothing was selected before, so there is no earlier bitmap to give back.
  EXPECT_EQ(first.SelectObject(&a), nullptr);
  second.SelectObject(&b);
  first.FillSolidRect(0, 0, 20, 10, kBlue);
  // Covers x 10 to 19 only. That leaves blue at x 2 and orange at x 15, while x 25 lies outside
  // the 20 pixel width and reads as invalid.
  first.FillSolidRect(10, 0, 10, 10, kOrange);
  EXPECT_EQ(first.GetPixel(2, 2), kBlue);
  EXPECT_EQ(first.GetPixel(15, 2), kOrange);
  EXPECT_EQ(first.GetPixel(25, 2), CLR_INVALID);
  second.FillSolidRect(0, 0, 20, 10, kWhite);
  // Copies from x 10 of the source, its orange half, to x 0 of the target. The target's own right
  // half stays white.
  ASSERT_TRUE(second.BitBlt(0, 0, 10, 10, &first, 10, 0, SRCCOPY));
  EXPECT_EQ(second.GetPixel(5, 5), kOrange);
  EXPECT_EQ(second.GetPixel(15, 5), kWhite);

  // A resource bitmap: the object strip, whose cells have a red border.
  CBitmap strip;
  ASSERT_TRUE(strip.LoadBitmap(173));
  BITMAP info{};
  ASSERT_NE(strip.GetBitmap(&info), 0);
  EXPECT_EQ(info.bmWidth, 96);
  EXPECT_EQ(info.bmHeight, 16);
  first.SelectObject(&strip);
  EXPECT_EQ(first.GetPixel(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(first.GetPixel(5, 5), kWhite);
  CBitmap missing;
  EXPECT_FALSE(missing.LoadBitmap(4711));
  // The failed load left the object without a bitmap, so there is nothing to describe.
  EXPECT_EQ(missing.GetBitmap(&info), 0);

  // Larger fonts measure larger; a brush is found by its handle while it lives.
  CFont small, large;
  ASSERT_TRUE(small.CreateFont(-10, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, ""));
  ASSERT_TRUE(large.CreateFont(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, ""));
  first.SelectObject(&small);
  CSize s = first.GetTextExtent("Backup");
  first.SelectObject(&large);
  CSize l = first.GetTextExtent("Backup");
  EXPECT_GT(l.cx, s.cx);
  EXPECT_GT(l.cy, s.cy);
  HBRUSH handle;
  {
    CBrush brush(kRed);
    // The handle is copied out of the block so that it can still be looked up after the brush has
    // been destroyed.
    handle = brush;
    EXPECT_EQ(CBrush::FromHandle(handle), &brush);
  }
  EXPECT_EQ(CBrush::FromHandle(handle), nullptr);
}

// The About box's colours: a white-on-black heading, and a count in red
// only while a failure was seen.
class ColourDialog : public CDialog {
 public:
  ColourDialog() : CDialog(305) {}
  // A member, because OnCtlColor hands out its handle and the caller uses it after the handler has
  // returned.
  CBrush black{kBlack};
  bool failureSeen = false;
  std::vector<UINT> kinds;
  // Sets colours on the control's own device context and returns the brush for its background. The
  // heading gets the black brush directly; other controls take the brush of the base class, and
  // the count's red text is set before that call.
  HBRUSH OnCtlColor(CDC *dc, CWnd *control, UINT kind) {
    kinds.push_back(kind);
    if (control->GetDlgCtrlID() == 1290) {
      dc->SetTextColor(kWhite);
      dc->SetBkColor(kBlack);
      return black;
    }
    if (control->GetDlgCtrlID() == 1503 && failureSeen) dc->SetTextColor(kRed);
    return CDialog::OnCtlColor(dc, control, kind);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ColourDialog, CDialog)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

TEST_F(PaintingTest, ParentChoosesTheColoursOfItsControls) {
  ColourDialog dlg;
  ASSERT_TRUE(dlg.Create(305));
  dlg.ShowWindow(SW_SHOW);
  AfxPumpPending();
  CWnd *heading = dlg.GetDlgItem(1290), *count = dlg.GetDlgItem(1503);
  EXPECT_EQ(AfxTestControlColour(heading, FALSE), kWhite);
  EXPECT_EQ(AfxTestControlColour(heading, TRUE), kBlack);
  // No failure has been seen, so the handler set no text colour for the count, and the reading is
  // CLR_INVALID.
  EXPECT_EQ(AfxTestControlColour(count, FALSE), CLR_INVALID);
  EXPECT_NE(std::find(dlg.kinds.begin(), dlg.kinds.end(), static_cast<UINT>(CTLCOLOR_STATIC)), dlg.kinds.end());
  EXPECT_NE(std::find(dlg.kinds.begin(), dlg.kinds.end(), static_cast<UINT>(CTLCOLOR_BTN)), dlg.kinds.end());

  // Nothing invalidates the dialog here. The new colour has to show after the loop has run, and
  // has to go again when the flag is cleared.
  dlg.failureSeen = true;
  AfxPumpPending();
  EXPECT_EQ(AfxTestControlColour(count, FALSE), kRed);
  dlg.failureSeen = false;
  AfxPumpPending();
  EXPECT_EQ(AfxTestControlColour(count, FALSE), CLR_INVALID);
  dlg.DestroyWindow();
}

// Paints its owner-drawn button blue, orange while pressed.
class ButtonDialog : public CDialog {
 public:
  ButtonDialog() : CDialog(305) {}
  CBitmapButton picture;
  std::vector<UINT> states;
  int clicks = 0;
  // Only 1401 is bound to an object that draws itself. Button 1400 stays unbound and is drawn in
  // OnDrawItem.
  void DoDataExchange(CDataExchange *dx) override { DDX_Control(dx, 1401, picture); }
  BOOL OnInitDialog() override {
    // Must run first: the data exchange attaches picture to its control, and sizing it needs that
    // window.
    CDialog::OnInitDialog();
    picture.LoadBitmaps(180, 181);
    // Takes its size from the loaded bitmaps, so it follows LoadBitmaps. The result is the 40 by
    // 20 that the bitmap button test expects.
    picture.SizeToContent();
    return TRUE;
  }
  void OnDrawItem(int id, LPDRAWITEMSTRUCT dis) {
    if (id != 1400) return CDialog::OnDrawItem(id, dis);
    states.push_back(dis->itemState);
    // The mask is applied before the choice, so other state bits, such as focus, do not change the
    // colour.
    CDC::FromHandle(dis->hDC)->FillSolidRect(&dis->rcItem, dis->itemState & ODS_SELECTED ? kOrange : kBlue);
  }
  void OnOwnerDrawn() { ++clicks; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ButtonDialog, CDialog)
  ON_WM_DRAWITEM()
  ON_BN_CLICKED(1400, OnOwnerDrawn)
END_MESSAGE_MAP()

TEST_F(PaintingTest, OwnerDrawnButtonIsPaintedByItsParentAndClicksOnRelease) {
  ButtonDialog dlg;
  ASSERT_TRUE(dlg.Create(305));
  dlg.ShowWindow(SW_SHOW);
  CWnd *button = dlg.GetDlgItem(1400);
  ASSERT_TRUE(button->IsKindOf(RUNTIME_CLASS(CButton)));
  // Judges by the last state painted, not by the input sent, so it changes only after a repaint.
  // The empty check guards back().
  auto pressed = [&] { return !dlg.states.empty() && (dlg.states.back() & ODS_SELECTED); };
  ASSERT_TRUE(vldgui::pumpUntil([&] { return !dlg.states.empty(); }));
  EXPECT_FALSE(pressed());

  EXPECT_TRUE(CTestRobot::MouseButton(button, CPoint(3, 3), TRUE));
  EXPECT_TRUE(vldgui::pumpUntil(pressed));
  EXPECT_EQ(dlg.clicks, 0);
  EXPECT_TRUE(CTestRobot::MouseButton(button, CPoint(3, 3), FALSE));
  EXPECT_EQ(dlg.clicks, 1);
  EXPECT_TRUE(vldgui::pumpUntil([&] { return !pressed(); }));

  // Released outside: no click.
  CTestRobot::MouseButton(button, CPoint(3, 3), TRUE);
  CTestRobot::MouseButton(button, CPoint(500, 3), FALSE);
  EXPECT_EQ(dlg.clicks, 1);
  dlg.DestroyWindow();
}

TEST_F(PaintingTest, BitmapButtonShowsTheFaceOfItsState) {
  ButtonDialog dlg;
  ASSERT_TRUE(dlg.Create(305));
  CRect r;
  dlg.picture.GetClientRect(&r);
  EXPECT_EQ(r.Width(), 40);
  EXPECT_EQ(r.Height(), 20);

  // The button draws the face of each state where it is told.
  CDC memory;
  ASSERT_TRUE(memory.CreateCompatibleDC(nullptr));
  CBitmap surface;
  ASSERT_TRUE(surface.CreateCompatibleBitmap(&memory, 50, 30));
  memory.SelectObject(&surface);
  // Only a normal and a pressed bitmap were loaded, so the focused and disabled states show the
  // normal face.
  const struct {
    UINT state;
    COLORREF face;
  } cases[] = {{0, kBlue}, {ODS_SELECTED, kOrange}, {ODS_FOCUS, kBlue}, {ODS_DISABLED, kBlue}};
  for (const auto &c : cases) {
    // Wiped before each case, so a face left from the case before cannot satisfy the check.
    memory.FillSolidRect(0, 0, 50, 30, kWhite);
    // The item spans x 5 to 44 and y 5 to 24 of a 50 by 30 surface, which leaves a white margin to
    // show drawing outside it.
    DRAWITEMSTRUCT dis{ODT_BUTTON, 1401, 0, ODA_DRAWENTIRE, c.state, dlg.picture.GetSafeHwnd(), memory.GetSafeHdc(),
                       {5, 5, 45, 25}, 0};
    dlg.picture.DrawItem(&dis);
    EXPECT_EQ(memory.GetPixel(10, 10), c.face) << c.state;
    EXPECT_EQ(memory.GetPixel(2, 2), kWhite) << c.state;  // only within the item
  }
  CBitmapButton none;
  EXPECT_FALSE(none.LoadBitmaps(4711));
  dlg.DestroyWindow();
}

}  // namespace

namespace {

// Pixels of the picture within a small distance of colour.
int pixelsNear(const AfxWindowPicture &p, COLORREF colour) {
  // Each channel may differ by up to 29. For RGB(204, 0, 0), red from 175 to 233 counts, with
  // green and blue up to 29.
  int n = 0;
  for (COLORREF c : p.pixels)
    if (std::abs(GetRValue(c) - GetRValue(colour)) < 30 && std::abs(GetGValue(c) - GetGValue(colour)) < 30 &&
        std::abs(GetBValue(c) - GetBValue(colour)) < 30)
      ++n;
  return n;
}

}  // namespace

// A message box shows the picture of its kind beside its text: an error in
// red, a warning in amber, information and a question in blue; a box of no
// kind has none of these colours.
TEST_F(PaintingTest, MessageBoxesShowThePictureOfTheirKind) {
  struct Case {
    UINT type;
    COLORREF colour;
  } cases[] = {{MB_ICONSTOP, RGB(204, 0, 0)},
               {MB_ICONEXCLAMATION | MB_YESNO, RGB(240, 180, 0)},
               {MB_ICONINFORMATION, RGB(30, 100, 200)},
               {MB_ICONQUESTION | MB_YESNO, RGB(30, 100, 200)}};
  for (const Case &c : cases) {
    AfxWindowPicture picture;
    // Pictures are saved only when this variable names a directory. The type number is part of the
    // name, so MB_ICONSTOP, which is 16, gives message-box-16.png.
    const char *shots = std::getenv("VLD_SHOTS_DIR");
    const std::string png = shots ? std::string(shots) + "/message-box-" + std::to_string(c.type) + ".png" : "";
    ASSERT_TRUE(AfxTestMessageBoxPicture("The value is not valid.", c.type, &picture, shots ? png.c_str() : nullptr))
        << c.type;
    EXPECT_GT(pixelsNear(picture, c.colour), 150) << "type " << c.type;
  }
  AfxWindowPicture plain;
  ASSERT_TRUE(AfxTestMessageBoxPicture("Nothing to say.", MB_OK, &plain));
  // The limits of 150 and 20 lie far apart, so a few stray pixels of a similar colour decide
  // neither check.
  for (const Case &c : cases) EXPECT_LT(pixelsNear(plain, c.colour), 20) << "type " << c.type;
}
