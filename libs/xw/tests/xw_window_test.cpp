/*
 * Checks the window, font, cursor and icon side of the toolkit against the display layer beneath
 * it. The tests call the Xw functions, then compare the fields of the returned records with what
 * the dpy_ calls report for the same native handle, so the two views must agree. They need the
 * main window "First" to exist before they start, since they use XwMainWindow as parent, owner and
 * subject without creating it. Several of them also change that shared window, by adding children,
 * choosing cursors, setting size limits or maximising it.
 */
#include "libs/xw/tests/xw_fixture.h"
#include "platform/display/display_internal.h"
#include "platform/registry/registry.h"

#include <cstring>

namespace {

TEST(Windows, StyleCodesChooseTheFrame)
{
    struct Case {
        intptr_t code;
        int kind;
        uint32_t style; // without the clip-children bit
    };
    // Read each code by its low byte: the bottom three bits choose the frame (0 and 7 popup, 2
    // tool, 3 dialog, the rest caption) and the upper five are the XWS_ bits. For example, -94 is
    // 0xA2 there: 2 gives a tool frame, 0x80 sizing and 0x20 the system menu. Code 0 and codes
    // below -256, such as -300, are not split this way and give a bare caption.
    const Case cases[] = {
        {-7, DPY_FRAME_CAPTION, XWS_MINBOX | XWS_MAXBOX | XWS_SYSMENU | XWS_MENU | XWS_SIZING},
        {-221, DPY_FRAME_DIALOG, XWS_SYSMENU},
        {-222, DPY_FRAME_TOOL, XWS_SYSMENU},
        {-94, DPY_FRAME_TOOL, XWS_SYSMENU | XWS_SIZING},
        {-256, DPY_FRAME_POPUP, 0},
        {-249, DPY_FRAME_POPUP, 0}, // bits 7
        {-250, DPY_FRAME_CAPTION, 0},
        {-239, DPY_FRAME_CAPTION, XWS_MAXBOX | XWS_SIZING}, // a maximise box brings a sizing border
        {0, DPY_FRAME_CAPTION, 0},
        {-300, DPY_FRAME_CAPTION, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        int kind;
        uint32_t style;
        XwStyleFromCode(c.code, &kind, &style);
        EXPECT_EQ(kind, c.kind);
        // The clip-children bit is masked off here because it depends on the frame kind, not on
        // the code's style bits; the next check covers it.
        EXPECT_EQ(style & ~(uint32_t)DPY_WS_CLIPCHILDREN, c.style);
        EXPECT_EQ((style & DPY_WS_CLIPCHILDREN) != 0, kind != DPY_FRAME_POPUP);
        XwWin *w = XwCreateWindow(c.code, 10, 50, 100, 80, nullptr);
        EXPECT_EQ(dpy_frame_kind(w->native), c.kind);
        EXPECT_EQ(w->has_menu, (c.style & XWS_MENU) ? 1 : 0);
        EXPECT_EQ(dpy_is_visible(w->native), 0); // created hidden
        XwDestroyWindow(w);
    }
}

TEST(Windows, FramesAreKeptOnTheScreenWithTheirSize)
{
    // The frame is moved, not cut: asked for x = -50 it lands at 0 and the client width stays 200.
    // With the frame at 0, the client's x is just the left border, frame_dx.
    XwWin *w = XwCreateWindow(-221, -50, 100, 200, 100, nullptr);
    DpyRect f = dpy_get_frame_rect(w->native);
    EXPECT_EQ(f.x, 0);
    EXPECT_EQ(w->w, 200);
    EXPECT_EQ(w->x, w->frame_dx);
    XwDestroyWindow(w);

    w = XwCreateWindow(-221, XwScreenWidth - 100, XwScreenHeight - 20, 200, 100, nullptr);
    f = dpy_get_frame_rect(w->native);
    EXPECT_EQ(f.x + f.w, XwScreenWidth);
    EXPECT_EQ(f.y + f.h, XwScreenHeight);
    EXPECT_EQ(w->w, 200);
    XwDestroyWindow(w);

    // A width of 0 asks for full screen, and then the given position and the height of 200 are
    // ignored.
    w = XwCreateWindow(-221, 100, 100, 0, 200, nullptr); // full screen
    f = dpy_get_frame_rect(w->native);
    EXPECT_EQ(f.x, 0);
    EXPECT_EQ(f.y, 0);
    EXPECT_EQ(w->w, XwScreenWidth);
    EXPECT_EQ(w->h, XwScreenHeight);
    XwDestroyWindow(w);
}

TEST(Windows, MainWindowIsFirstPublishedAndOwnsTheOthers)
{
    ASSERT_NE(XwMainWindow, nullptr);
    EXPECT_STREQ(XwMainWindow->name, "First");
    uint32_t handle = 0;
    EXPECT_EQ(reg_get_dword("XW_xwtest", &handle), 1);
    EXPECT_EQ(handle, XwMainWindow->native);
    EXPECT_EQ(dpy_get_foreground(), XwMainWindow->native);
    // A negative first argument is a style code and makes a top-level window, where a window
    // pointer makes a child. Such a window gets the main window as native owner and an empty name.
    XwWin *d = XwCreateWindow(-221, 10, 10, 50, 50, nullptr);
    EXPECT_EQ(dpy_win(d->native)->owner, XwMainWindow->native);
    EXPECT_STREQ(d->name, "");
    EXPECT_EQ(XwFindWindow(d->native), d);
    XwDestroyWindow(d);
    EXPECT_EQ(XwFindWindow(0x7FFFFFFF), nullptr);
}

TEST(Windows, ChildrenAreNamedByCountAndReuseFreeSlots)
{
    XwWin *m = XwMainWindow;
    XwWin *a = XwCreateWindow(m, 0, 0, 10, 10, nullptr);
    XwWin *b = XwCreateWindow(m, 0, 0, 10, 10, nullptr);
    EXPECT_STREQ(a->name, "First+1");
    EXPECT_STREQ(b->name, "First+2");
    EXPECT_EQ(XwIsDescendant(m, a), 1);
    EXPECT_EQ(XwIsDescendant(a, m), 0);
    EXPECT_EQ(XwIsDescendant(m, m), 0);
    // Destroying a empties its slot without shifting b down, so c can land in slot 0. The name
    // does not follow the slot: c becomes +3, not a second +1.
    XwDestroyWindow(a);
    EXPECT_EQ(m->children[0], nullptr);
    XwWin *c = XwCreateWindow(m, 0, 0, 10, 10, nullptr);
    EXPECT_EQ(m->children[0], c); // the free slot is taken
    EXPECT_STREQ(c->name, "First+3");
    EXPECT_EQ(m->child_count, 2);

    // Deep trees make long names: they are cut, never overrun.
    XwWin *p = c;
    // Each level adds at least two characters to its parent's name, so 120 levels would need over
    // 240 where the name array holds 200 bytes with its terminator.
    for (int i = 0; i < 120; i++)
        p = XwCreateWindow(p, 0, 0, 5, 5, nullptr);
    EXPECT_LT(strlen(p->name), sizeof p->name);
    EXPECT_EQ(XwIsDescendant(c, p), 1);
    XwDestroyWindow(c); // the whole chain goes with it
    XwDestroyWindow(b);

    for (int i = 0; i < 45; i++) // the child array grows past its first 20 slots
        XwCreateWindow(m, 0, 0, 1, 1, nullptr);
    EXPECT_GE(m->child_count, 45);
}

TEST(Windows, PlacementRecordKeepsItsLayout)
{
    // The record is eleven 4-byte fields, low byte first: show_cmd starts at byte 8, min_x at 12,
    // left at 28 and bottom at 40. The bottom of 260 is 0x104, hence 4 and then 1.
    XwPlacement p{44, 0, 3, -1, -1, -1, -1, 10, 20, 330, 260};
    uint8_t b[44];
    xw_placement_write(&p, b);
    EXPECT_EQ(b[0], 44);
    EXPECT_EQ(b[8], 3);
    EXPECT_EQ(b[12], 0xFF);
    EXPECT_EQ(b[28], 10);
    EXPECT_EQ(b[40], 260 & 0xFF);
    EXPECT_EQ(b[41], 260 >> 8);
    XwPlacement q{};
    ASSERT_EQ(xw_placement_read(b, 44, &q), 1);
    EXPECT_EQ(memcmp(&p, &q, 44), 0);
    // One byte short of the full record is refused.
    EXPECT_EQ(xw_placement_read(b, 43, &q), 0);
}

TEST(Windows, FontFieldsAndFonts)
{
    const char *xlfd = "-*-Arial-bold-r-normal-*-16-*-*-*-*-*-*-*";
    struct Case {
        int n;
        const char *field;
        int found;
    };
    // Fields count from 1 after the leading dash, so the pixel height 16 is field 7 and the last
    // is 14. For 0 and 15 the output must still be set to an empty string, as the buffer starts
    // uninitialised.
    const Case cases[] = {{1, "*", 1}, {2, "Arial", 1}, {3, "bold", 1}, {7, "16", 1}, {14, "*", 1}, {15, "", 0}, {0, "", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        char out[64];
        EXPECT_EQ(XwGetFontField(c.n, xlfd, out, sizeof out), c.found);
        EXPECT_STREQ(out, c.field);
    }
    // Four bytes leave room for three characters and the terminator.
    char small[4];
    XwGetFontField(2, "-*-LongFaceName-bold", small, sizeof small);
    EXPECT_STREQ(small, "Lon");

    ASSERT_NE(XwFontNormal, nullptr);
    EXPECT_GT(XwFontNormal->ascent, 0);
    EXPECT_EQ(XwFontBold->ascent + XwFontBold->descent, XwFontNormal->ascent + XwFontNormal->descent);
    EXPECT_GT(XwFontMessage->ascent + XwFontMessage->descent, XwFontNormal->ascent + XwFontNormal->descent);
    // This name ends before field 7, so no height is given, and loading must still yield a usable
    // font.
    XwFont *no_height = XwLoadFont("-*-Arial-medium");
    EXPECT_GT(no_height->ascent, 0);
    EXPECT_GT(XwGetTextWidth(XwFontBold, "Bold"), 0);
}

TEST(Windows, CursorSlotsAndIconBitsReversed)
{
    XwWin *m = XwMainWindow;
    struct Case {
        int slot;
        DpyCursor *expect;
    };
    // Slots outside 1 to 20 fall back to the arrow of slot 0, while 19 and 20 are valid slots that
    // hold no cursor.
    const Case cases[] = {{0, dpy_system_cursor(DPY_CURSOR_ARROW)},
                          {21, dpy_system_cursor(DPY_CURSOR_ARROW)},
                          {-1, dpy_system_cursor(DPY_CURSOR_ARROW)},
                          {2, dpy_system_cursor(DPY_CURSOR_CROSS)},
                          {19, nullptr},
                          {20, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slot);
        XwSetCursor(m, c.slot);
        EXPECT_EQ(m->cursor, c.expect);
    }
    for (int slot = 3; slot <= 18; slot++) {
        SCOPED_TRACE(slot);
        DpyCursor *cur = XwCursorSlot(slot);
        ASSERT_NE(cur, nullptr);
        EXPECT_EQ(cur->w, 16);
        if (slot != 6) { // the rotate arrow turns around an empty centre
            EXPECT_NE(cur->argb[(size_t)cur->hot_y * 16 + cur->hot_x], 0u); // the hot spot is on the shape
        }
    }
    EXPECT_EQ(XwCursorSlot(7)->hot_x, 8);
    EXPECT_EQ(XwCursorSlot(15)->hot_y, 14);

    // Leftmost pixel in the lowest bit of the record; a 20-pixel icon needs a 32x32 image.
    static const uint8_t bits[] = {0x01, 0x00, 0x00, 0x00, 0x80, 0x18};
    // A width of 20 takes three bytes a row, so row 1 is 00 80 18. Bit 7 of its second byte is
    // pixel 15; bits 3 and 4 of its third are pixels 19 and 20, and 20 lies past the width.
    XwIcon icon{20, 2, nullptr, bits};
    XwMakeIcon(&icon);
    ASSERT_NE(icon.native, nullptr);
    EXPECT_EQ(icon.native->w, 32);
    const auto &px = icon.native->argb;
    EXPECT_EQ(px[0], 0xFF000000u);        // pixel 0 set, black
    EXPECT_EQ(px[1], 0u);                 // transparent
    // Rows are 32 pixels apart, the width of the image made, not the icon's 20.
    EXPECT_EQ(px[32 + 15], 0xFF000000u);  // row 1, pixel 15
    EXPECT_EQ(px[32 + 19], 0xFF000000u);  // and the last pixel of the width
    EXPECT_EQ(px[32 + 20], 0u);           // bits past the width are not drawn
    DpyCursor *again = icon.native;
    XwMakeIcon(&icon);
    EXPECT_EQ(icon.native, again); // made once
}

TEST(Windows, ShowEnableFocusMaximise)
{
    XwWin *w = XwCreateWindow(-221, 50, 60, 100, 80, nullptr);
    XwShowWindow(w, 1);
    EXPECT_TRUE(w->bits & XW_BIT_SHOWN);
    EXPECT_EQ(dpy_is_visible(w->native), 1);
    XwShowWindow(w, 0);
    EXPECT_FALSE(w->bits & XW_BIT_SHOWN);
    // A null window must be accepted and ignored by both calls.
    XwShowWindow(nullptr, 1);
    XwEnableWindow(nullptr, 0);
    XwEnableWindow(w, 0);
    EXPECT_EQ(dpy_is_enabled(w->native), 0);
    // The window is hidden and disabled by now, yet it still takes the focus.
    XwSetFocus(w);
    EXPECT_EQ(dpy_get_focus(), w->native);
    XwDestroyWindow(w);

    // Limits are given as client sizes but stored as outer frame sizes, with the insets added. A
    // maximum of 0 stays 0 rather than becoming the insets alone, and the increments are stored as
    // given.
    XwSetSizeLimits(XwMainWindow, 100, 50, 0, 0, 4, 2);
    int l, t, r, b;
    dpy_frame_insets(DPY_FRAME_CAPTION, XwMainWindow->style, &l, &t, &r, &b);
    EXPECT_EQ(XwMainWindow->min_w, 100 + l + r);
    EXPECT_EQ(XwMainWindow->min_h, 50 + t + b);
    EXPECT_EQ(XwMainWindow->max_w, 0);
    EXPECT_EQ(XwMainWindow->inc_w, 4);

    XwMoveWindow(XwMainWindow, 100, 100, 40, 40); // the minimum holds
    EXPECT_EQ(XwMainWindow->w, 100);
    EXPECT_EQ(XwMainWindow->h, 50);

    XwMaximizeMain();
    DpyRect wa = dpy_work_area();
    DpyRect f = dpy_get_frame_rect(XwMainWindow->native);
    // The frame without its menu bar lies just around the work area.
    EXPECT_EQ(f.x, wa.x - l);
    // The side borders hang outside the work area, so f.w is wa.w + l + r and the client area is
    // exactly as wide as the work area.
    EXPECT_EQ(f.x + f.w, wa.x + wa.w + r);
    // Maximising replaces the maximum of 0 set above with a client width of 3000 plus the borders.
    EXPECT_EQ(XwMainWindow->max_w, 3000 + l + r);
    EXPECT_EQ(XwMainWindow->w, f.w - l - r);
}

} // namespace
