// The annotations dialog driven headless: a grid click adds an annotation that takes the
// typed text, an annotation dragged by whole cells, closing stores them into the design;
// on the preferences' 100 defaults a further click is refused with a beep.
#include "libs/base/bytes.h"
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/editing/annot.h"
#include "varonte/editing/annot_win.h"
#include "varonte/shell/tests/canvas_fixture.h"

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasEnv);

namespace {

class AnnotDialogTest : public CanvasTest {
  protected:
    void SetUp() override
    {
        canvas(100, 100);
        dpy_headless_set_idle(xw_idle_sentinel);
    }
    void TearDown() override
    {
        dpy_headless_set_idle(nullptr);
        xw_script().clear();
        XwFlushEvents(0, 0);
        CanvasTest::TearDown();
        free(cur_doc.annotations);
        cur_doc.annotations = nullptr;
        cur_doc.annotation_count = 0;
    }
    // The dialog: the top window of the focus.
    static XwWin *dialog()
    {
        XwWin *w = XwFindWindow(dpy_get_focus());
        while (w && w->parent)
            w = w->parent;
        return w;
    }
    static int row_h() { return XwFontBold->ascent + XwFontBold->descent; }
    // Screen point of grid cell (column, row) of the dialog in front.
    static void cell_point(int column, int row, int *sx, int *sy)
    {
        DpyRect c = dpy_get_screen_client(dialog()->native);
        *sx = c.x + 7 + column * ANNOT_CELL + 5;
        *sy = c.y + 7 + row * row_h() + row_h() / 2;
    }
    static void click_cell(int column, int row)
    {
        int sx, sy;
        cell_point(column, row, &sx, &sy);
        xw_click(sx, sy);
    }
    static void close_dialog() { xw_click_win(XwFindChild(dialog(), 126)); }
};

TEST_F(AnnotDialogTest, GridClickTypingDragAndStoreIntoTheDesign)
{
    AnnotText first{};
    first.column = 1;
    first.row = 1;
    snprintf(first.caption, sizeof first.caption, "Name");
    snprintf(first.text, sizeof first.text, "$n");
    cur_doc.annotations = static_cast<char (*)[128]>(calloc(1, sizeof(AnnotText)));
    memcpy(cur_doc.annotations, &first, sizeof first);
    cur_doc.annotation_count = 1;

    auto &script = xw_script();
    // The existing annotation dragged two cells right and three rows down.
    script.push_back([] {
        int sx, sy;
        cell_point(1, 1, &sx, &sy);
        dpy_headless_mouse_move(sx, sy);
        dpy_headless_button(1, 1);
        dpy_headless_mouse_move(sx + 2 * ANNOT_CELL, sy + 3 * row_h());
        dpy_headless_button(1, 0);
    });
    // A new one at column 40, row 10, with typed text; Backspace takes the last character.
    script.push_back([] { click_cell(40, 10); });
    script.push_back([] {
        for (const char *c = "Hi there!"; *c; c++)
            dpy_headless_char(*c);
        dpy_headless_key(DPY_VK_BACK, 1);
        dpy_headless_key(DPY_VK_BACK, 0);
    });
    script.push_back([] { close_dialog(); });
    cur_doc.state = DOC_SAVED;
    ASSERT_EQ(annot_list_dialog(3, 1), 1);
    EXPECT_EQ(cur_doc.state, DOC_MODIFIED);

    ASSERT_EQ(cur_doc.annotation_count, 2);
    AnnotText a[2];
    memcpy(a, cur_doc.annotations, sizeof a);
    EXPECT_EQ(a[0].column, 3);
    EXPECT_EQ(a[0].row, 4);
    EXPECT_STREQ(a[0].caption, "Name");
    EXPECT_STREQ(a[0].text, "$n");
    EXPECT_EQ(a[1].column, 40);
    EXPECT_EQ(a[1].row, 10);
    EXPECT_STREQ(a[1].text, "Hi there");

    // Opened and closed again without a change: nothing to save.
    cur_doc.state = DOC_SAVED;
    script.push_back([] { close_dialog(); });
    ASSERT_EQ(annot_list_dialog(3, 1), 1);
    EXPECT_EQ(cur_doc.state, DOC_SAVED);
    EXPECT_EQ(cur_doc.annotation_count, 2);
}

// Dark pixels inside a window's one-pixel frame.
int ink_inside(DpyWindow win)
{
    DpyRect r = dpy_get_client_rect(win);
    int n = 0;
    for (int y = 1; y < r.h - 1; y++)
        for (int x = 1; x < r.w - 1; x++)
            n += (dpy_read_pixel(win, x, y) & 0xFF) < 0x80;
    return n;
}

// A typed text shows whole in its annotation, as much ink as the text drawn on its own, and
// the annotation grown for it stays on its cell.
TEST_F(AnnotDialogTest, TypedTextShowsWholeOnItsCell)
{
    static int shown = -1, whole = -2;
    auto &script = xw_script();
    script.push_back([] { click_cell(10, 5); });
    script.push_back([] {
        for (const char *c = "rose"; *c; c++)
            dpy_headless_char(*c);
        dpy_headless_key(DPY_VK_RETURN, 1); // done: no text cursor over the letters
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    script.push_back([] {
        XwWin *annot = nullptr;
        for (int i = 0; i < dialog()->child_count && !annot; i++)
            if (XwWin *c = dialog()->children[i]; c && c->id >= 10000)
                annot = c;
        ASSERT_NE(annot, nullptr);
        // grown with its text, still on the clicked cell
        const DpyRect at = dpy_get_client_rect(annot->native);
        EXPECT_EQ(at.x, 7 + 10 * ANNOT_CELL);
        EXPECT_EQ(at.y, 7 + 5 * row_h());
        shown = ink_inside(annot->native);
        // The same text alone in a white window of the same size.
        DpyRect r = dpy_get_client_rect(annot->native);
        XwWin *ref = XwCreateWindow(dialog(), 0, 200, r.w, r.h, nullptr);
        XwShowWindow(ref, 1);
        dpy_fill_rect(ref->dc, 0, 0, r.w, r.h, 0xFFFFFF);
        dpy_select_font(ref->dc, XwFontNormal->handle);
        dpy_set_text_color(ref->dc, 0);
        dpy_set_bk(ref->dc, DPY_BK_TRANSPARENT, 0);
        dpy_text_out(ref->dc, 2, 0, "rose", 4);
        whole = ink_inside(ref->native);
        XwDestroyWindow(ref);
    });
    script.push_back([] { close_dialog(); });
    ASSERT_EQ(annot_list_dialog(3, 1), 1);
    EXPECT_GT(whole, 0);
    EXPECT_EQ(shown, whole);
}

TEST_F(AnnotDialogTest, HundredDefaultsRefuseAnotherAndEmptyOnesAreDropped)
{
    AnnotText slots[ANNOT_RECORDS] = {};
    for (int i = 0; i < ANNOT_RECORDS; i++) {
        slots[i].column = uint8_t(i % 8 * 10);
        slots[i].row = uint8_t(i / 8);
        if (i != 5)
            snprintf(slots[i].text, sizeof slots[i].text, "t%d", i);
    }
    memcpy(main_prefs + MP_ANNOTATIONS, slots, sizeof slots);
    put_u16le(main_prefs + MP_ANNOT_COUNT, ANNOT_RECORDS);
    const int beeps = dpy_headless_beeps();
    auto &script = xw_script();
    script.push_back([] { click_cell(79, 24); });
    script.push_back([] { close_dialog(); });
    ASSERT_EQ(annot_list_dialog(3, 2), 1);
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1);
    // The empty slot 5 is not stored back.
    EXPECT_EQ(get_i16le(main_prefs + MP_ANNOT_COUNT), ANNOT_RECORDS - 1);
    AnnotText back[ANNOT_RECORDS];
    memcpy(back, main_prefs + MP_ANNOTATIONS, sizeof back);
    EXPECT_STREQ(back[5].text, "t6");
    EXPECT_EQ(back[ANNOT_RECORDS - 1].text[0], 0);
    EXPECT_EQ(cur_doc.annotation_count, 0);
}

} // namespace
