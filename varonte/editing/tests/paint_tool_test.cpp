// The paint tool's loop on the headless display: a stroke from injected pointer
// input paints the design and makes one undo step.
#include "libs/xw/tests/xw_fixture.h"
#include "platform/display/display.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/document/undo.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"

// The shell's event reader: the tool ends when nothing more is to come.
int input_next_event()
{
    // Only the sentinel is translated, to 1030; other event types pass through unchanged.
    int t = XwNextEvent(-1);
    return t == EV_SENTINEL ? 1030 : t;
}

namespace {

// Copies the whole design row by row, so pixel (x, y) lands at y * width + x, the index the checks
// below use with width 400.
std::vector<uint32_t> pixels()
{
    const Document &d = cur_doc;
    std::vector<uint32_t> v(size_t(d.width) * size_t(d.height));
    for (int r = 0; r < d.height; r++)
        line_get(v.data() + size_t(r) * size_t(d.width), r, 0, d.width);
    return v;
}

TEST(PaintTool, InjectedStrokeIsOneUndoStep)
{
    // Static, so that repeating the test in one process does not initialise the display again.
    static bool started = false;
    if (!started) {
        XwInit("painttest", "Paint", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        started = true;
    }
    make_doc(400, 300, 256);
    cur_doc.image_mode = MODE_GREY;
    std::vector<uint32_t> row(400, 50);
    for (int r = 0; r < 300; r++)
        line_put(row.data(), r, 0, 400);
    // Comes after the fill, so that the undo count checked at the end covers the strokes alone.
    undo_reset();
    brush_settings_defaults(&brush_settings);
    brush_settings.size = 9;
    brush_settings.tone = 200;
    auto before = pixels();
    XwWin *w = xw_popup(100, 100, 400, 300);
    DpyRect c = dpy_get_screen_client(w->native);
    // Pointer positions are in screen coordinates, hence the client origin added to each design
    // position.
    dpy_headless_mouse_move(c.x + 50, c.y + 60);
    dpy_headless_button(1, 1);
    dpy_headless_mouse_move(c.x + 150, c.y + 60);
    dpy_headless_mouse_move(c.x + 150, c.y + 160);
    dpy_headless_button(1, 0);
    // A Shift stroke erases: tone 0, restored afterwards.
    dpy_headless_mouse_move(c.x + 300, c.y + 200);
    dpy_headless_key(DPY_VK_SHIFT, 1);
    dpy_headless_button(1, 1);
    dpy_headless_mouse_move(c.x + 320, c.y + 200);
    dpy_headless_button(1, 0);
    dpy_headless_key(DPY_VK_SHIFT, 0);
    // All input is queued beforehand because this call runs the event loop itself and returns once
    // the sentinel arrives.
    paint_tool();
    auto after = pixels();
    // (100, 60) and (150, 110) lie midway between injected positions, so they are painted only if
    // the tool joins those positions.
    for (auto [x, y] : {std::pair{50, 60}, {100, 60}, {150, 60}, {150, 110}, {150, 160}})
        EXPECT_EQ(after[size_t(y) * 400 + size_t(x)], 200u) << x << "," << y;
    EXPECT_EQ(after[size_t(200) * 400 + 40], 50u);
    EXPECT_EQ(after[size_t(200) * 400 + 310], 0u); // erased
    EXPECT_EQ(brush_settings.tone, 200);
    EXPECT_EQ(after[size_t(10) * 400 + 10], before[size_t(10) * 400 + 10]);
    // One step per press and release: the first stroke's two moves add no extra step.
    EXPECT_EQ(undo_counts[UNDO_STACK], 2);
    undo_revert_step();
    undo_revert_step();
    EXPECT_EQ(pixels(), before);
    XwDestroyWindow(w);
}

} // namespace
