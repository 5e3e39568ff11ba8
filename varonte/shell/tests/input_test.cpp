// The interaction helpers headless: global keys, pointer tracking and the colour pick,
// handles of the selection rectangle, the input loops driven by events injected into
// the headless display, the slider dialog, panel auto-hide and the save reminder.
#include "canvas_fixture.h"
#include "varonte/document/layer.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/tools.h"
#include "libs/base/prru_records.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/view_render.h"

#include <climits>

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasEnv);

namespace {

class InputTest : public CanvasTest {
  protected:
    std::vector<PaletteEntry> palette;
    Document saved_doc;

    void SetUp() override
    {
        saved_doc = cur_doc;
        pointer_canvas_x = pointer_canvas_y = INT_MIN;
        pointer_index = -1;
    }
    void TearDown() override
    {
        cur_doc = saved_doc;
        XwFlushEvents(0, 0);
        CanvasTest::TearDown();
    }
    // An open indexed design of `colours` colours shown over the canvas from canvas
    // column 10 on (a margin at the left), every cell showing index 3.
    void open_design(int colours)
    {
        palette.assign(64, PaletteEntry{0, 0, 0, 0});
        for (int i = 0; i < 64; i++)
            palette[i] = PaletteEntry{0, (uint8_t)(i * 4), (uint8_t)(i * 2), (uint8_t)i};
        cur_doc.palette = palette.data();
        cur_doc.palette_room = 64;
        cur_doc.colours = colours;
        cur_doc.state = DOC_SAVED;
        cur_doc.image_mode = MODE_INDEXED;
        ui_state.origin_x = -10;
        show_cells();
        for (int y = 0; y < view_canvas_h; y++)
            for (int x = 0; x < view_canvas_w; x++)
                index[y * view_canvas_w + x] = x < 10 ? -1 : 3;
    }
    void move_to(int x, int y)
    {
        int sx, sy;
        screen_of(x, y, &sx, &sy);
        dpy_headless_mouse_move(sx, sy);
    }
    void click_at(int x, int y, int button = 1)
    {
        move_to(x, y);
        dpy_headless_button(button, 1);
        dpy_headless_button(button, 0);
    }
    // The pointer at (x, y) with nothing left in the queue.
    void rest_at(int x, int y)
    {
        move_to(x, y);
        XwFlushEvents(0, 1);
        XwFlushEvents();
        pointer_at(x, y);
    }
};

// ---- global keys -----------------------------------------------------------------------------

TEST_F(InputTest, ColourKeysPickOrBeepOverTheMargin)
{
    canvas(100, 60);
    open_design(10);
    int beeps = dpy_headless_beeps();
    pointer_at(5, 20);
    XwCurrentEvent.type = '*';
    EXPECT_EQ(input_global_keys(), '*');
    EXPECT_EQ(pointer_index, -1);
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1);

    ui_state.current_colour = 0;
    pointer_at(30, 20);
    XwCurrentEvent.type = '*';
    EXPECT_EQ(input_global_keys(), EV_APP_CURRENT_COLOR);
    EXPECT_EQ(pointer_index, 3);
    EXPECT_EQ(ui_state.current_colour, 3);
    EXPECT_EQ(ui_state.measure[2], 20); // the measure end follows the pointer (image x = 30 - 10)

    // An index at or past the colour count is not a colour.
    cur_doc.colours = 3;
    pointer_canvas_x = INT_MIN;
    XwCurrentEvent.type = '/';
    EXPECT_EQ(input_global_keys(), '/');
    EXPECT_EQ(dpy_headless_beeps(), beeps + 2);
}

TEST_F(InputTest, MinusTogglesTheSelectionAndRestoresTheCursor)
{
    canvas(100, 60);
    open_design(10);
    overlay_brush_cursor(2, 0, 0, 0);
    pointer_at(30, 20);
    XwCurrentEvent.type = '-';
    EXPECT_EQ(input_global_keys(), EV_APP_SELECTION_CHANGED);
    EXPECT_EQ(overlay_brush_mode(), 2);
    EXPECT_EQ(ui_state.canvas->cursor, XwCursorSlot(0));

    // Not over the canvas as event window: nothing changes.
    XwCurrentEvent.window = main_win;
    XwCurrentEvent.type = '-';
    EXPECT_EQ(input_global_keys(), '-');
}

TEST_F(InputTest, KeyTable)
{
    canvas(100, 60);
    XwWin *pane = XwCreateWindow(main_win, 0, 0, 50, 50, nullptr);
    struct Case {
        const char *what;
        int type;
        XwWin *window;
        bool document;
        int expected;
    };
    const Case cases[] = {
        {"F1 without a document", KEY_F1, nullptr, false, 0},
        {"F6 without a document", KEY_F1 + 5, nullptr, false, 0},
        {"F2 toggles the measure panel", KEY_F1 + 1, nullptr, false, KEY_F1 + 1},
        {"'+' on the compare pane goes to the compare view", '+', pane, false, '+'},
        {"'+' elsewhere without a document", '+', nullptr, false, 0},
        {"zoom key without a document", KEY_F10, nullptr, false, 0},
        {"Print without a document", KEY_PRINT, nullptr, false, 0},
        {"other keys pass", 'q', nullptr, false, 'q'},
    };
    ui_state.compare_pane = pane;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cur_doc.state = c.document ? DOC_SAVED : DOC_EMPTY;
        XwCurrentEvent.window = c.window ? c.window : ui_state.canvas;
        XwCurrentEvent.type = c.type;
        EXPECT_EQ(input_global_keys(), c.expected);
        EXPECT_EQ(XwCurrentEvent.type, c.expected);
    }
    ui_state.compare_pane = nullptr;
    XwDestroyWindow(pane);
    // F2 opened the measure panel: closed again, so that it lies under no later case's clicks.
    ASSERT_NE(ui_state.measure_panel, nullptr);
    measure_proc(4, 0);
    EXPECT_EQ(ui_state.measure_panel, nullptr);
}

TEST_F(InputTest, PressOnTheCanvasStartsTheMeasure)
{
    canvas(100, 60);
    ui_state.measure[2] = 7;
    ui_state.measure[3] = 8;
    pointer_at(40, 30);
    XwCurrentEvent.type = EV_SELECT;
    EXPECT_EQ(input_global_keys(), EV_SELECT);
    EXPECT_EQ(ui_state.measure[0], 7);
    EXPECT_EQ(ui_state.measure[1], 8);
    EXPECT_EQ(ui_state.measure[2], 40);
    EXPECT_EQ(ui_state.measure[3], 30);
}

TEST_F(InputTest, PointerIndexUsesTheBufferStrideWithPanes)
{
    canvas(200, 100, 2, 1);
    for (int row = 0; row < 50; row++)
        for (int col = 0; col < 100; col++)
            index[row * 200 + col] = row * 1000 + col;
    ui_state.panes_across = 2;
    show_cells();
    pointer_at(2 * 7, 2 * 5); // first pane, cell (7, 5)
    input_track_pointer();
    EXPECT_EQ(pointer_index, 5007);
    pointer_at(100 + 2 * 7 + 1, 2 * 5 + 1); // the same cell in the second pane
    input_track_pointer();
    EXPECT_EQ(pointer_index, 5007);
    XwCurrentEvent.pointer_window = main_win;
    input_track_pointer();
    EXPECT_EQ(pointer_index, -1);
}

// ---- colour pick --------------------------------------------------------------------------------

TEST_F(InputTest, PickColourByImageMode)
{
    canvas(40, 40);
    open_design(10);
    // Three layers; combination of index 3: tones 1, 2, 0.
    LayerRecord layers[3] = {};
    for (int l = 0; l < 3; l++)
        for (int t = 0; t < 256; t++)
            layers[l].levels[t] = (uint8_t)(t * 100 + l);
    std::vector<uint8_t> combo(64 * 3, 0);
    combo[3 * 3 + 0] = 1;
    combo[3 * 3 + 1] = 2;
    combo[3 * 3 + 2] = 0;
    struct Case {
        const char *what;
        int mode, layers_selected, layer, display_mode;
        int colour, tone;              // -1: unchanged
        std::vector<uint8_t> tones;    // layers 0..2
        std::vector<uint8_t> flags;
        std::vector<uint8_t> levels; // the paint levels the painting tools read
    };
    const uint8_t t0 = 100, t1 = 201, t2 = 2; // levels of tones 1, 2, 0 in layers 0, 1, 2
    const Case cases[] = {
        {"bitmap", MODE_BITMAP, 0, 0, 0, 3, 255 - 12, {0, 0, 0}, {0, 0, 0}, {9, 9, 9}},
        {"grey", MODE_GREY, 0, 0, 0, -1, 255 - 12, {0, 0, 0}, {0, 0, 0}, {9, 9, 9}},
        {"indexed", MODE_INDEXED, 0, 0, 0, 3, -1, {0, 0, 0}, {0, 0, 0}, {9, 9, 9}},
        {"CMY: layers after the first", MODE_CMY, 0, 0, 0, -1, -1, {0, t1, t2}, {0, 0, 0}, {0, t1, t2}},
        {"layers: every tone and its flag", MODE_LAYERS, 2, 1, 0, -1, -1, {t0, t1, t2}, {1, 1, 1}, {t0, t1, t2}},
        {"layers: the one selected layer", MODE_LAYERS, 1, 1, 1, -1, t1, {0, t1, 0}, {0, 0, 0}, {t1, t1, t1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cur_doc.image_mode = (uint8_t)c.mode;
        cur_doc.layer_count = (c.mode >= MODE_CMY) ? 3 : 0;
        cur_doc.layers = layers;
        cur_doc.combo_table = combo.data();
        ui_state.display_mode = (uint8_t)c.display_mode;
        paint_colour = PaintColorState{};
        paint_colour.colour = -7;
        memset(paint_colour.tones, 9, sizeof paint_colour.tones);
        paint_colour.layers_selected = c.layers_selected;
        paint_colour.layer = c.layer;
        brush_settings.tone = 77;
        memset(layer_sel.paint_level, 9, sizeof layer_sel.paint_level);
        if (c.mode < MODE_CMY)
            memset(paint_colour.tones, 0, sizeof paint_colour.tones);
        input_pick_color(3);
        EXPECT_EQ(XwCurrentEvent.type, EV_APP_CURRENT_COLOR);
        EXPECT_EQ(ui_state.current_colour, 3);
        EXPECT_EQ(paint_colour.colour, c.colour < 0 ? -7 : c.colour);
        EXPECT_EQ(brush_settings.tone, c.tone < 0 ? 77 : c.tone);
        EXPECT_EQ(std::vector<uint8_t>(paint_colour.tones, paint_colour.tones + 3), c.tones);
        EXPECT_EQ(std::vector<uint8_t>(paint_colour.flags, paint_colour.flags + 3), c.flags);
        EXPECT_EQ(std::vector<uint8_t>(layer_sel.paint_level, layer_sel.paint_level + 3), c.levels);
    }
    ui_state.display_mode = 0;
}

// ---- selection rectangle --------------------------------------------------------------------------

TEST_F(InputTest, HandleHitTable)
{
    const SelRect r = {{100, 100, 0, 0}, {200, 200, 0, 0}};
    struct Case {
        int zin, zout, x, y, handle;
    };
    const Case cases[] = {
        // zin 4, zout 1: tolerance 3
        {4, 1, 100, 100, 7}, {4, 1, 150, 100, 8}, {4, 1, 200, 100, 9}, {4, 1, 102, 150, 4},
        {4, 1, 103, 150, 5}, {4, 1, 197, 150, 5}, {4, 1, 198, 150, 6}, {4, 1, 100, 200, 1},
        {4, 1, 150, 202, 2}, {4, 1, 202, 202, 3}, {4, 1, 150, 150, 5}, {4, 1, 50, 50, 0},
        {4, 1, 100, 97, 4}, {4, 1, 100, 20, 4}, {4, 1, 250, 150, 0},
        // zin 1, zout 4: tolerance 33
        {1, 4, 132, 150, 4}, {1, 4, 133, 150, 5}, {1, 4, 68, 68, 7}, {1, 4, 67, 150, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "zin " << c.zin << " zout " << c.zout << " at " << c.x << "," << c.y);
        EXPECT_EQ(selrect_handle_at(&r, c.x, c.y, c.zin, c.zout), c.handle);
    }
    // Both edges near at once (a rectangle thinner than the tolerance): no handle.
    const SelRect thin = {{100, 100, 0, 0}, {102, 200, 0, 0}};
    EXPECT_EQ(selrect_handle_at(&thin, 101, 150, 4, 1), 0);
    EXPECT_EQ(handle_cursor_slot(5), 7);
    EXPECT_EQ(handle_cursor_slot(1), 14);
    EXPECT_EQ(handle_cursor_slot(9), 13);
}

TEST_F(InputTest, DragArithmetic)
{
    struct Case {
        const char *what;
        int handle, dx, dy, zin, zout;
        int x0, y0, x1, y1;
    };
    const Case cases[] = {
        {"right edge", 6, 10, 99, 1, 1, 100, 100, 210, 200},
        {"bottom-left corner", 1, -5, 7, 1, 1, 95, 100, 200, 207},
        {"inside moves all", 5, 3, -4, 1, 1, 103, 96, 203, 196},
        {"top past the bottom normalises", 8, 0, 150, 1, 1, 100, 200, 200, 250},
        {"left onto the right keeps 3", 4, 99, 0, 1, 1, 199, 100, 202, 200},
        {"minimum at zoom out 4", 4, 99, 0, 1, 4, 199, 100, 211, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SelRect r = {{100, 100, 0, 0}, {200, 200, 0, 0}};
        selrect_apply_drag(&r, c.handle, c.dx, c.dy, c.zin, c.zout);
        EXPECT_EQ(r.p0.x, c.x0);
        EXPECT_EQ(r.p0.y, c.y0);
        EXPECT_EQ(r.p1.x, c.x1);
        EXPECT_EQ(r.p1.y, c.y1);
    }
}

// ---- input loops -------------------------------------------------------------------------------------

class LoopTest : public InputTest {
  protected:
    void SetUp() override
    {
        InputTest::SetUp();
        canvas(200, 150);
        overlay_stack(OVERLAY_PUSH);
        rest_at(100, 100);
    }
};

TEST_F(LoopTest, PolylineRightClickTakesBackTheLastClick)
{
    click_at(10, 10);
    click_at(50, 10);
    click_at(50, 40);
    click_at(50, 40, 2);
    dpy_headless_char(' ');
    StrokePoint pts[8] = {};
    int count = -1;
    EXPECT_EQ(input_polyline(pts, 8, 0, &count), 3);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(pts[0].x, 10);
    EXPECT_EQ(pts[1].x, 50);
    EXPECT_EQ(pts[1].y, 10);
    EXPECT_EQ(pts[2].y, 40); // the point under the pointer
    EXPECT_EQ(ui_state.overlay_level, 1);
}

TEST_F(LoopTest, PolylineCancelAndCommand)
{
    StrokePoint pts[4] = {};
    int count = -1;
    click_at(20, 20, 2);
    EXPECT_EQ(input_polyline(pts, 4, 0, &count), 0);
    EXPECT_EQ(count, 0);

    XwPostEvent(main_win, EV_APP_COMMAND, 0, 0, 0);
    EXPECT_EQ(input_polyline(pts, 4, 0, &count), 0);
}

TEST_F(LoopTest, PolylineDragAddsPointsWithinTheCapacity)
{
    rest_at(10, 10);
    move_to(10, 10);
    dpy_headless_button(1, 1);
    move_to(20, 10);
    move_to(21, 10); // under 3 pixels: no new point
    move_to(30, 10);
    dpy_headless_button(1, 0);
    StrokePoint pts[8] = {};
    int count = 0;
    EXPECT_EQ(input_polyline(pts, 8, INPUT_RELEASE_ENDS | INPUT_DRAG, &count), 5);
    const int xs[5] = {10, 10, 20, 30, 30};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(pts[i].x, xs[i]) << i;

    // A long drag into a small buffer stops adding points.
    rest_at(10, 10);
    move_to(10, 10);
    dpy_headless_button(1, 1);
    for (int i = 1; i <= 10; i++)
        move_to(10 + 5 * i, 10);
    dpy_headless_button(1, 0);
    StrokePoint small[5] = {};
    small[4].x = 12345;
    EXPECT_EQ(input_polyline(small, 4, INPUT_RELEASE_ENDS | INPUT_DRAG, &count), 4);
    EXPECT_EQ(small[4].x, 12345);
}

TEST_F(LoopTest, PointsDragThreshold)
{
    StrokePoint pts[3] = {{10, 10, 1, 0}};
    rest_at(10, 10);
    dpy_headless_button(1, 1);
    XwNextEvent(0); // the press
    ASSERT_TRUE(XwCurrentEvent.state & ST_LEFT);
    move_to(12, 10); // 2 pixels: collecting
    move_to(13, 10); // 3 pixels: a drag
    EXPECT_EQ(input_points(pts, 1, INPUT_DRAG, nullptr), EV_APP_DRAG);
    EXPECT_EQ(pts[1].x, 13);
    dpy_headless_button(1, 0);

    // Tab, a shape-mode event and a scroll come back to the caller.
    dpy_headless_key(DPY_VK_TAB, 1);
    dpy_headless_key(DPY_VK_TAB, 0);
    EXPECT_EQ(input_points(pts, 1, 0, nullptr), KEY_TAB);
    XwPostEvent(main_win, EV_APP_SHAPE_MODE, 0, 0, 0);
    EXPECT_EQ(input_points(pts, 1, 0, nullptr), EV_APP_SHAPE_MODE);
    XwPostEvent(main_win, EV_APP_SCROLLED, 0, 0, 0);
    EXPECT_EQ(input_points(pts, 1, 0, nullptr), EV_APP_SCROLLED);
}

TEST_F(LoopTest, RectTwoCornersThenAccept)
{
    click_at(20, 20);
    click_at(60, 50);
    dpy_headless_char(' ');
    SelRect r = {};
    EXPECT_EQ(input_rect(&r), 1);
    EXPECT_EQ(r.p0.x, 20);
    EXPECT_EQ(r.p0.y, 20);
    EXPECT_EQ(r.p1.x, 60);
    EXPECT_EQ(r.p1.y, 50);
    EXPECT_EQ(ui_state.overlay_level, 1); // its own level is gone
    EXPECT_EQ(overlay_brush_mode(), 2);
}

TEST_F(LoopTest, RectCornersDraggedByTheHandle)
{
    overlay_brush_cursor(2, 0, 0, 0);
    click_at(60, 50);
    click_at(20, 20); // corners in any order
    move_to(60, 50);  // on the bottom-right handle
    dpy_headless_button(1, 1);
    move_to(70, 65);
    dpy_headless_button(1, 0);
    dpy_headless_char(' ');
    SelRect r = {};
    EXPECT_EQ(input_rect(&r), 1);
    EXPECT_EQ(r.p0.x, 20);
    EXPECT_EQ(r.p0.y, 20);
    EXPECT_EQ(r.p1.x, 70);
    EXPECT_EQ(r.p1.y, 65);
}

TEST_F(LoopTest, RectCancelled)
{
    click_at(20, 20);
    click_at(30, 30, 2); // forgets the first corner
    click_at(30, 30, 2); // ends
    SelRect r = {{1, 2, 0, 0}, {3, 4, 0, 0}};
    EXPECT_EQ(input_rect(&r), 0);
    EXPECT_EQ(r.p1.x, 3);
    EXPECT_EQ(ui_state.overlay_level, 1);
}

// ---- slider dialog ------------------------------------------------------------------------------------

std::vector<std::pair<int, int>> live_calls;
std::vector<std::string> fields;
std::vector<std::pair<int, int>> script; // on the n-th live call: post (id, 0) or type text

void post_notify(int id) { XwPostEvent(input_slider_window(), EV_NOTIFY, id, 0, 0); }
void live(int v, int changing)
{
    live_calls.push_back({v, changing});
    char buf[XW_TEXT_SIZE];
    fields.push_back(XwGetText(XwFindChild(input_slider_window(), SLIDER_FIELD_ID), buf));
    size_t n = live_calls.size() - 1;
    if (n < script.size()) {
        if (script[n].first > 0)
            post_notify(script[n].first);
        else if (script[n].first < 0) // the slider dragged to a value
            XwPostEvent(input_slider_window(), script[n].first == -1 ? EV_VALUECHANGING : EV_VALUECHANGED, SLIDER_ID,
                        script[n].second, 0);
        else { // typed, then Return: the field reports its text
            XwSetText(XwFindChild(input_slider_window(), SLIDER_FIELD_ID), std::to_string(script[n].second).c_str());
            XwPostEvent(input_slider_window(), EV_TEXTCHANGED, SLIDER_FIELD_ID, 0, 0);
        }
    }
}

TEST_F(InputTest, SliderClampsAndRestores)
{
    canvas(40, 40);
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> script;
        int result, value;
        std::vector<std::pair<int, int>> calls;
    };
    const Case cases[] = {
        {"OK keeps the clamped value", {{185, 0}}, 1, 50, {{50, 0}}},
        {"typed text is clamped", {{0, 2}, {185, 0}}, 1, 5, {{50, 0}, {5, 0}}},
        {"huge typed text", {{0, 2000000000}, {185, 0}}, 1, 50, {{50, 0}, {50, 0}}},
        {"extra button gives max + 1", {{SLIDER_EXTRA_ID, 0}}, 1, 51, {{50, 0}}},
        {"cancel restores through the live call", {{0, 20}, {186, 0}}, 0, 70, {{50, 0}, {20, 0}, {50, 0}}},
        {"slider drag, then OK", {{-1, 30}, {-2, 31}, {185, 0}}, 1, 31, {{50, 0}, {30, 1}, {31, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        live_calls.clear();
        fields.clear();
        script = c.script;
        int value = 70;
        EXPECT_EQ(input_slider_dialog("Size", 5, 50, &value, live, "All"), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(live_calls, c.calls);
        ASSERT_EQ(fields.size(), c.calls.size());
        EXPECT_EQ(fields[0], "50");
        if (c.result) { // the field shows what the live call gets
            EXPECT_EQ(fields.back(), std::to_string(c.calls.back().first));
        }
        EXPECT_EQ(input_slider_window(), nullptr);
    }
}

// ---- auto-hide and the save reminder ------------------------------------------------------------------

TEST_F(InputTest, PanelAutohideShowsAgainAfterFourTicksOutside)
{
    canvas(40, 40);
    XwWin *panel = XwCreateWindow(-254, 300, 300, 100, 80, nullptr); // a tool window
    XwShowWindow(panel, 1);
    dpy_headless_mouse_move(320, 320);
    EXPECT_EQ(input_panel_autohide(panel), 1);
    EXPECT_FALSE(dpy_is_visible(panel->native));
    dpy_headless_mouse_move(10, 10);
    input_panel_autohide(panel);
    input_panel_autohide(panel);
    dpy_headless_mouse_move(320, 320); // back inside: counting starts again
    input_panel_autohide(panel);
    dpy_headless_mouse_move(10, 10);
    for (int tick = 1; tick <= 3; tick++) {
        input_panel_autohide(panel);
        EXPECT_FALSE(dpy_is_visible(panel->native)) << tick;
    }
    input_panel_autohide(panel);
    EXPECT_TRUE(dpy_is_visible(panel->native));
    EXPECT_EQ(XwCurrentEvent.type, 0);

    // With every entry (or timer) taken a panel is not hidden.
    std::vector<XwWin *> panels;
    int hidden = 0;
    for (int i = 0; i < AUTOHIDE_ENTRIES + 1; i++) {
        XwWin *p = XwCreateWindow(-254, 300, 300, 100, 80, nullptr);
        XwShowWindow(p, 1);
        panels.push_back(p);
        hidden += input_panel_autohide(p);
    }
    EXPECT_LE(hidden, AUTOHIDE_ENTRIES);
    EXPECT_TRUE(dpy_is_visible(panels.back()->native));
    for (XwWin *p : panels)
        for (int tick = 0; tick < 4; tick++)
            input_panel_autohide(p);
    for (XwWin *p : panels)
        XwDestroyWindow(p);
    XwDestroyWindow(panel);
}

int64_t fake_now;
int64_t fake_clock() { return fake_now; }

TEST_F(InputTest, SaveReminderWithAnInjectedClock)
{
    canvas(40, 40);
    auto *system_clock = app_clock_seconds;
    app_clock_seconds = fake_clock;
    main_prefs[MP_REMINDER] = 2; // minutes
    main_prefs[MP_REMINDER + 1] = 0;
    snprintf(ui_state.document_path, sizeof ui_state.document_path, "/nonexistent/a.dzn");
    XwWin *main_saved = ui_state.main_window;
    ui_state.main_window = nullptr; // the question answers at once without a main window
    XwCurrentEvent.state = 0;
    int beeps = dpy_headless_beeps();

    cur_doc.state = DOC_MODIFIED;
    fake_now = 1000;
    app_save_reminder_tick(); // the period starts
    fake_now = 1120;
    app_save_reminder_tick();
    EXPECT_EQ(dpy_headless_beeps(), beeps);
    fake_now = 1121;
    XwCurrentEvent.state = ST_LEFT; // not while a button is down
    app_save_reminder_tick();
    EXPECT_EQ(dpy_headless_beeps(), beeps);
    XwCurrentEvent.state = 0;
    app_save_reminder_tick();
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1);
    EXPECT_EQ(main_prefs[MP_REMINDER], 2); // the minutes are back
    fake_now = 1200; // a new period began at 1121
    app_save_reminder_tick();
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1);

    // A saved design clears the period.
    cur_doc.state = DOC_SAVED;
    app_save_reminder_tick();
    cur_doc.state = DOC_MODIFIED;
    fake_now = 5000;
    app_save_reminder_tick();
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1);

    // The ticks as the toolkit's timer brings them to the main window's procedure.
    auto timer_tick = [&] {
        auto callback = main_saved->callback; // none: the timer event comes back here
        main_saved->callback = nullptr;
        XwSetTimer(main_saved, MAINWIN_TIMER_REMINDER, 1);
        dpy_headless_advance(2);
        while (XwNextEvent(-1) != EV_TIMER || XwCurrentEvent.value != MAINWIN_TIMER_REMINDER)
            ;
        XwSetTimer(main_saved, 0, 0);
        main_saved->callback = callback;
        mainwin_proc(EV_TIMER);
    };
    fake_now = 6000; // the period begun at 5000 is over
    timer_tick();
    EXPECT_EQ(dpy_headless_beeps(), beeps + 2);
    fake_now = 6100;
    timer_tick();
    EXPECT_EQ(dpy_headless_beeps(), beeps + 2);
    fake_now = 6200; // and the one begun at 6000
    timer_tick();
    EXPECT_EQ(dpy_headless_beeps(), beeps + 3);

    ui_state.main_window = main_saved;
    ui_state.document_path[0] = 0;
    app_clock_seconds = system_clock;
}

} // namespace

// Steps of the user played one at a time, each when the loop has handled the ones
// before (a key belongs to the window under the pointer when it is handled); with none
// left the loop gets a command, which ends it.
std::vector<std::function<void()>> user_steps;
size_t user_step;
void play_user_step()
{
    if (user_step < user_steps.size())
        user_steps[user_step++]();
    else
        XwPostEvent(ui_state.main_window, EV_APP_COMMAND, 0, 0, 0);
}

// A middle click or a Space over a floating panel lying over the canvas does not end a
// polyline; a Space over the canvas does.
TEST_F(LoopTest, PolylineEndsOnlyOverTheCanvas)
{
    int sx, sy;
    screen_of(100, 100, &sx, &sy);
    XwWin *panel = XwCreateWindow(-254, sx, sy, 100, 80, nullptr);
    XwShowWindow(panel, 1);
    dpy_raise(panel->native);
    XwFlushEvents(0, 0);
    user_steps = {
        [&] { click_at(10, 10); },
        [&] { click_at(50, 10); },
        [&] { click_at(120, 120, 3); }, // over the panel
        [&] { dpy_headless_char(' '); },
        [&] { click_at(50, 40); },
        [&] { dpy_headless_char(' '); },
    };
    user_step = 0;
    dpy_headless_set_idle(play_user_step);
    StrokePoint pts[8] = {};
    int count = -1;
    EXPECT_EQ(input_polyline(pts, 8, 0, &count), 4); // three clicks and the point under the pointer
    EXPECT_EQ(count, 4);
    EXPECT_EQ(pts[2].x, 50);
    EXPECT_EQ(pts[2].y, 40);
    dpy_headless_set_idle(nullptr);
    XwDestroyWindow(panel);
}
