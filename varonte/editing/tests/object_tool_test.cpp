// The object tool driven headless by injected pointer and key input: dragging, keypad
// nudges, the menu rules of the popup and the toolbar, hiding from the menu, the grey
// toggles, the geometric tools' previews and a failed selection.
#include "libs/xw/tests/xw_fixture.h"
#include "object_view_fixture.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/shell/view.h"
#include "varonte/editing/object_ui.h"
#include "varonte/editing/object_view.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/view_render.h"
#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its header does not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasEnv);

// The tool ends when nothing more is to come.
int input_next_event()
{
    int t = XwNextEvent(0);
    return t == EV_SENTINEL ? EV_APP_COMMAND : input_global_keys();
}

namespace {

class ObjectTool : public CanvasTest {
  protected:
    TestObject objs[2];
    void SetUp() override
    {
        canvas(200, 150);
        make_doc(300, 200, 16, 8);
        view_update_limits();
        ui_state.zoom_in = ui_state.zoom_out = 1;
        ui_state.origin_x = ui_state.origin_y = 0;
        view_refresh(0);
        dpy_headless_set_idle(xw_idle_sentinel);
        objs[0].make(0, 30, 20, 10, 10, stripes);
        objs[1].make(1, 30, 20, 100, 60, stripes);
        obj_count = 2;
        obj_current = 0;
        obj_redraw_all(1);
        rest_at(190, 140);
    }
    void TearDown() override
    {
        dpy_headless_set_idle(nullptr);
        XwFlushEvents(0, 0);
        obj_count = 0;
        obj_current = -1;
        obj_pending = -1; // an object restored from the tray is chosen when the tool next starts
        doc_free();
        for (int i = 0; i < 2; i++) {
            free(obj_table[i].obj.thumbnail); // the tool's end puts objects into the tray
            obj_table[i] = Document{};
        }
        CanvasTest::TearDown();
    }
    void move_to(int x, int y)
    {
        int sx, sy;
        screen_of(x, y, &sx, &sy);
        dpy_headless_mouse_move(sx, sy);
    }
    void rest_at(int x, int y)
    {
        move_to(x, y);
        XwFlushEvents(0, 1);
        XwFlushEvents();
        pointer_at(x, y);
    }
};

TEST_F(ObjectTool, DragMovesTheCurrentObjectOnly)
{
    move_to(20, 15);
    dpy_headless_button(1, 1);
    move_to(35, 25);
    move_to(50, 45);
    dpy_headless_button(1, 0);
    obj_mode_loop();
    EXPECT_EQ(obj_table[0].obj.pos_x, 40);
    EXPECT_EQ(obj_table[0].obj.pos_y, 40);
    EXPECT_EQ(obj_table[1].obj.pos_x, 100);
    EXPECT_EQ(obj_toolbar_choices(), 0); // the toolbar is gone
}

TEST_F(ObjectTool, ClickOnAnotherObjectDoesNotDragIt)
{
    move_to(110, 65);
    dpy_headless_button(1, 1);
    dpy_headless_button(1, 0);
    obj_mode_loop();
    EXPECT_EQ(obj_current, -1); // selected, then released with the tool
    EXPECT_EQ(obj_table[1].obj.pos_x, 100);
}

TEST_F(ObjectTool, KeypadNudgesByTheZoomOut)
{
    struct {
        int key, zout, dx, dy;
    } cases[] = {{'6', 4, 4, 0}, {'1', 1, -1, 1}, {'9', 2, 2, -2}, {'8', 3, 0, -3}, {'5', 1, 0, 0}, {'a', 1, 0, 0}};
    for (auto c : cases) {
        int dx = 0, dy = 0;
        obj_nudge_delta(c.key, c.zout, &dx, &dy);
        EXPECT_EQ(dx, c.dx) << char(c.key);
        EXPECT_EQ(dy, c.dy) << char(c.key);
    }
    rest_at(20, 15);
    for (int k : {'6', '6', '2', '7'})
        dpy_headless_char(k);
    obj_mode_loop();
    EXPECT_EQ(obj_table[0].obj.pos_x, 10 + 2 - 1);
    EXPECT_EQ(obj_table[0].obj.pos_y, 10 - 1 + 1);
}

TEST_F(ObjectTool, NudgeWrapsIntoTheRepeatTile)
{
    cur_doc.repeat_mode = 1;
    obj_table[0].obj.pos_x = 0;
    dpy_headless_char('4');
    obj_mode_loop();
    cur_doc.repeat_mode = 0;
    EXPECT_EQ(obj_table[0].obj.pos_x, 299);
}

TEST_F(ObjectTool, MenuRulesFollowTheDesignAndTheObject)
{
    struct Case {
        int layers, mode, shares, blend;
        bool plain_grey, sub_grey, modes_2_6;
        int blend_after;
    } cases[] = {
        {0, MODE_INDEXED, 0, 0, false, true, false, 0}, {0, MODE_INDEXED, 1, 4, false, true, true, 4},
        {3, MODE_LAYERS, 1, 5, true, false, true, 5},   {3, MODE_LAYERS, 0, 5, true, false, false, 1},
        {0, MODE_GREY, 0, 0, true, false, false, 0},
    };
    XwMenuItem *m = obj_popup_menu();
    auto grey = [&](intptr_t id) { return (XwFindMenuItem(m, id)->flags & MI_GREY) != 0; };
    intptr_t blend_sub = 0;
    for (XwMenuItem *i = m; i->text; i++)
        if (i->id > 0xFFFF && XwFindMenuItem(reinterpret_cast<XwMenuItem *>(i->id), 353))
            blend_sub = i->id;
    ASSERT_NE(blend_sub, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " shares " << c.shares);
        cur_doc.layer_count = int16_t(c.layers);
        cur_doc.image_mode = uint8_t(c.mode);
        obj_table[0].obj.shares_model = uint8_t(c.shares);
        obj_table[0].obj.blend_mode = uint8_t(c.blend);
        obj_menu_update();
        EXPECT_EQ(grey(363), c.plain_grey);
        EXPECT_EQ(grey(blend_sub), c.sub_grey);
        for (int id = 355; id <= 359; id++)
            EXPECT_EQ(!grey(id), c.modes_2_6) << id;
        EXPECT_EQ(grey(353), false);
        EXPECT_EQ(obj_table[0].obj.blend_mode, c.blend_after);
        EXPECT_EQ(XwGetCheckedMenuItem(reinterpret_cast<XwMenuItem *>(blend_sub), 353, 359), 353 + c.blend_after);
        EXPECT_EQ(obj_blend_choices(&obj_table[0]), c.shares ? 7 : 2);
    }
    cur_doc.layer_count = 0;
}

} // namespace

namespace {

TEST(PieceTools, HandleBitsCursorsAndTheBoxDrag)
{
    const PieceBox box{100, 100, 200, 150};
    struct {
        int x, y, bits, cursor;
    } cases[] = {{100, 120, 1, 4}, {205, 120, 2, 6}, {150, 95, 4, 8},   {98, 98, 5, 7},  {200, 100, 6, 9},
                 {150, 150, 8, 2}, {100, 150, 9, 1}, {200, 160, 10, 3}, {150, 125, 15, 5}, {300, 125, 0, 0}};
    for (auto c : cases) {
        EXPECT_EQ(piece_handle_bits(box, c.x, c.y, 16), c.bits) << c.x << "," << c.y;
        EXPECT_EQ(piece_cursor_for_bits(c.bits), c.cursor) << c.bits;
    }
    // A box dragged to 10 x 10 at zoom-out 1 is held at 16 x 16.
    PieceBox b = piece_drag_box(box, 10, -90, -40, 16, false, 100, 50, 110, 110);
    EXPECT_EQ(b.x1 - b.x0, 16);
    EXPECT_EQ(b.y1 - b.y0, 16);
    b = piece_drag_box(box, 5, 95, 45, 16, false, 100, 50, 195, 145);
    EXPECT_EQ(b.x0, 184);
    EXPECT_EQ(b.y0, 134);
    // Moving takes all four edges.
    b = piece_drag_box(box, 15, -7, 3, 16, false, 100, 50, 0, 0);
    EXPECT_EQ(b.x0, 93);
    EXPECT_EQ(b.y1, 153);
    // Shift keeps the proportions, from the edge nearer the pointer.
    b = piece_drag_box(box, 10, 100, 0, 16, true, 100, 50, 300, 130);
    EXPECT_EQ(b.x1 - b.x0, 200);
    EXPECT_EQ(b.y1 - b.y0, 100);
    b = piece_drag_box(box, 10, 100, 50, 16, true, 100, 50, 290, 200);
    EXPECT_EQ(b.y1 - b.y0, 100);
    EXPECT_EQ(b.x1 - b.x0, 200);
}

TEST_F(ObjectTool, RotateToolAppliedBeforeAnyDragRotatesNothing)
{
    const std::string before = obj_table[0].path;
    obj_table[0].pivot_x = obj_table[0].pivot_y = 0;
    dpy_headless_char(' ');
    piece_rotate_tool();
    EXPECT_EQ(std::string(obj_table[0].path), before);
    EXPECT_EQ(obj_table[0].width, 30);
    EXPECT_EQ(obj_table[0].obj.pos_x, 10);
    // The scratch record is cleared again.
    EXPECT_EQ(obj_table[obj_count].width, 0);
}

} // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The largest single allocation while watched.
std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};
void note_malloc(const volatile void *, size_t size)
{
    if (watching && size > largest)
        largest = size;
}
void note_free(const volatile void *) {}
const int malloc_hooked = __sanitizer_install_malloc_and_free_hooks(note_malloc, note_free);
#endif

class ObjectPieces : public ObjectTool {
  protected:
    int32_t box[10] = {0, 0, 60, 0, 60, 60, 0, 60, 0, 0};
    // Object 0 made again: 60 x 60 at (10, 10), its box as outline, the soft edge given,
    // on a view of 200 x 150 (the design's layout made it the main window's size).
    void big_object(int soft_edge)
    {
        canvas(200, 150);
        unlink(objs[0].path.c_str());
        objs[0].make(0, 60, 60, 10, 10, stripes);
        obj_table[0].outline = box;
        obj_table[0].outline_count = 5;
        obj_table[0].obj.soft_edge = uint8_t(soft_edge);
        obj_redraw_all(1);
    }
    // The pointer rests at canvas (x0, y0), then drags to (x1, y1).
    void drag(int x0, int y0, int x1, int y1)
    {
        move_to(x0, y0);
        dpy_headless_button(1, 1);
        move_to((x0 + x1) / 2, (y0 + y1) / 2);
        move_to(x1, y1);
        dpy_headless_button(1, 0);
    }
};

struct PieceCase {
    const char *tool;
    void (*run)();
    int x0, y0, x1, y1;
};
void resize_tool() { piece_move_tool(0); }
void tile_tool() { piece_move_tool(1); }

// A preview that comes out wider than the object reads the soft edge's strengths only
// within the line made for what it draws (the sanitizer catches a read past it).
TEST_F(ObjectPieces, WiderPreviewsOfASoftEdgedObjectStayInTheirEdgeLines)
{
    big_object(51);
    const PieceCase cases[] = {{"resize: right edge 100 further", resize_tool, 70, 40, 170, 40},
                               {"rotate: 45 degrees", piece_rotate_tool, 90, 40, 75, 75},
                               {"distort: top-right corner 100 further", piece_distort_tool, 70, 10, 170, 10}};
    for (const PieceCase &c : cases) {
        SCOPED_TRACE(c.tool);
        drag(c.x0, c.y0, c.x1, c.y1);
        c.run(); // ends without applying
        EXPECT_EQ(obj_table[0].width, 60);
        EXPECT_EQ(obj_table[0].obj.pos_x, 10);
        EXPECT_EQ(obj_table[obj_count].width, 0); // the scratch record cleared
    }
}

// The previews of a box dragged far past the view hold only what the view shows. Each
// tool in a process of its own: the preview buffer keeps its room from one use to the next.
class PiecesDraggedFar : public ObjectPieces, public ::testing::WithParamInterface<PieceCase> {
  protected:
#if defined(__SANITIZE_ADDRESS__)
    size_t largest_allocation(void (*run)())
    {
        EXPECT_TRUE(malloc_hooked);
        largest = 0;
        watching = true;
        run();
        watching = false;
        return largest;
    }
#endif
};

TEST_P(PiecesDraggedFar, HoldOnlyTheVisibleCanvas)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocations are watched through the address sanitizer";
#else
    big_object(0);
    const PieceCase &c = GetParam();
    drag(c.x0, c.y0, c.x1, c.y1);
    EXPECT_LE(largest_allocation(c.run), 2 * size_t(view_canvas_w) * size_t(view_canvas_h) * 4);
    EXPECT_EQ(obj_table[0].width, 60);
#endif
}

// The bottom-right corner dragged from (70, 70) far past the view's 200 x 150.
INSTANTIATE_TEST_SUITE_P(Tools, PiecesDraggedFar,
                         ::testing::Values(PieceCase{"resize", resize_tool, 70, 70, 880, 680},
                                           PieceCase{"tile", tile_tool, 70, 70, 880, 680},
                                           PieceCase{"distort", piece_distort_tool, 70, 70, 880, 680}),
                         [](const ::testing::TestParamInfo<PieceCase> &i) { return std::string(i.param.tool); });

// A long object turned by 45 degrees about a pivot in view: its rotated box is about
// 2,100 x 2,100 cells, the view shows 200 x 150 of them.
TEST_F(PiecesDraggedFar, RotatedLongObjectHoldsOnlyTheVisibleCanvas)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocations are watched through the address sanitizer";
#else
    canvas(200, 150);
    unlink(objs[0].path.c_str());
    objs[0].make(0, 3000, 10, 10, 10, stripes);
    obj_table[0].pivot_x = 50, obj_table[0].pivot_y = 5; // centre at (60, 15)
    obj_redraw_all(1);
    drag(160, 15, 160, 115);
    EXPECT_LE(largest_allocation(piece_rotate_tool), 2 * size_t(view_canvas_w) * size_t(view_canvas_h) * 4);
    EXPECT_EQ(obj_table[0].width, 3000);
    EXPECT_EQ(obj_table[obj_count].width, 0); // the scratch record cleared
#endif
}

// In bitmap and grey designs the '-' key and a click in the colour panel turn every
// object colour of the clicked colour's grey transparent, and back.
TEST_F(ObjectTool, GreyTogglesTakeTheGreyOfTheColourClicked)
{
    PaletteEntry greys[4] = {{0, 255, 255, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 1, 1}};
    obj_table[0].palette = greys;
    std::vector<uint8_t> &flags = objs[0].transparent;
    const std::vector<uint8_t> black_off = {0, 1, 1, 0};
    // The panel's row of colour 1 (black) in a bitmap design.
    cur_doc.image_mode = MODE_BITMAP;
    std::fill_n(flags.begin(), 4, 0);
    obj_colour_panel(3);
    ASSERT_NE(obj_colour_panel_window(), nullptr);
    XwCurrentEvent = XwEvent{};
    XwCurrentEvent.window = obj_colour_panel_window();
    XwCurrentEvent.x = 30, XwCurrentEvent.y = 18 + 24 + 5;
    obj_colour_panel(EV_SELECT);
    EXPECT_EQ(std::vector<uint8_t>(flags.begin(), flags.begin() + 4), black_off);
    obj_colour_panel(4);
    XwFlushEvents(0, 0);
    // '-' over object pixel (4, 1), colour 1, in a grey design (below the toolbar).
    cur_doc.image_mode = MODE_GREY;
    std::fill_n(flags.begin(), 4, 0);
    obj_table[0].obj.pos_y = 50;
    obj_redraw_all(1);
    rest_at(14, 51);
    dpy_headless_char('-');
    obj_mode_loop();
    EXPECT_EQ(std::vector<uint8_t>(flags.begin(), flags.begin() + 4), black_off);
    cur_doc.image_mode = MODE_INDEXED;
    for (int i = 0; i < 2; i++)
        obj_table[i].palette = nullptr;
}

// A selection that gives no object because the user chose another command: the objects
// go into the tray unless that command makes an object itself.
TEST_F(ObjectTool, FailedSelectionHidesTheObjectsUnlessTheNextCommandMakesOne)
{
    const struct {
        int next;
        bool hidden;
    } cases[] = {{177, false}, {136, false}, {127, true}};
    for (auto c : cases) {
        SCOPED_TRACE(c.next);
        command_set(c.next, 0);
        XwPostEvent(ui_state.main_window, EV_APP_COMMAND, 0, 0, 0);
        obj_from_selection(0);
        EXPECT_EQ(obj_count, 2);
        EXPECT_EQ(obj_is_hidden(0) && obj_is_hidden(1), c.hidden);
        EXPECT_EQ(obj_current, c.hidden ? -1 : 0);
    }
    command_set(0, 0);
}

// A copy of a traced region: a click on the ground round a square makes the ground an
// object, the current one. With the repeat view on the ground runs through the repeat both
// ways: the click, in line with the square, is told so and makes nothing, and the right
// button ends the copy.
TEST_F(ObjectTool, TracedRegionCopiedBecomesTheCurrentObject)
{
    std::vector<uint32_t> row(300);
    for (int y = 60; y <= 80; y++) {
        line_get(row.data(), y, 0, 300);
        std::fill(row.begin() + 90, row.begin() + 111, 1u);
        line_put(row.data(), y, 0, 300);
    }
    const struct {
        int repeat;
        int boxes, objects;
    } cases[] = {{0, 0, 3}, {1, 1, 2}};
    for (auto c : cases) {
        SCOPED_TRACE(c.repeat);
        cur_doc.repeat_mode = uint8_t(c.repeat);
        XwCheckMenuRadio(menu_find_submenu(69), 0, 0, 69);
        int boxes = 0;
        xw_script() = {[&] {
            if (XwFindWindow(dpy_get_foreground()) == ui_state.main_window)
                return;
            boxes++;
            xw_press_box_button(0);
            move_to(99, 20);
            dpy_headless_button(3, 1);
            dpy_headless_button(3, 0);
        }};
        move_to(99, 20);
        dpy_headless_button(1, 1);
        dpy_headless_button(1, 0);
        obj_from_selection(0);
        xw_script().clear();
        XwCheckMenuRadio(menu_find_submenu(68), 0, 0, 68);
        cur_doc.repeat_mode = 0;
        EXPECT_EQ(boxes, c.boxes);
        ASSERT_EQ(obj_count, c.objects);
        if (obj_count == 3) {
            EXPECT_EQ(obj_current, 2);
            EXPECT_EQ(obj_table[2].width, cur_doc.width);
            EXPECT_EQ(obj_table[2].height, cur_doc.height);
            obj_free(2);
            obj_count = 2;
        }
        command_set(0, 0);
    }
}

// The object toolbar's own buttons show pictures, not their command numbers.
TEST_F(ObjectTool, ToolbarButtonsShowPictures)
{
    std::vector<int> missing;
    xw_script().push_back([&] {
        for (int id : {79, 179, 361, 73}) {
            XwWin *b = XwFindToolbarItem(ui_state.main_window, id);
            if (!b || !b->icon)
                missing.push_back(id);
        }
    });
    obj_mode_loop();
    ASSERT_TRUE(xw_script().empty());
    EXPECT_TRUE(missing.empty()) << "first without a picture: " << missing[0];
}

// A merge from the Objects menu that cannot read its object says why: merge current (75),
// merge all (76, one box, the rest not tried) and the tiled merge (77).
TEST_F(ObjectTool, MergesSayWhyTheyFailed)
{
    for (int id : {75, 76, 77}) {
        SCOPED_TRACE(id);
        for (TestObject &o : objs)
            unlink(o.path.c_str());
        int boxes = 0;
        auto answer = [&] {
            XwWin *box = XwFindWindow(dpy_get_foreground());
            if (box && box != ui_state.main_window) {
                boxes++;
                xw_press_box_button(0);
            }
        };
        xw_script() = {answer, answer}; // room for a second box that should not come
        menu_command(id);
        EXPECT_EQ(boxes, 1);
        xw_script().clear();
    }
}

} // namespace

namespace {

// Store 0 (the design and the objects, without the outlines) as a list of pixels.
std::vector<uint32_t> store0()
{
    std::vector<uint32_t> v(view_stores[0], view_stores[0] + size_t(view_canvas_w) * view_canvas_h);
    for (uint32_t &p : v)
        p &= 0xFFFFFF;
    return v;
}

// The other objects drawn and the current one shown, as placing an object ends.
void show_objects()
{
    for (int k = 0; k < obj_count; k++)
        if (k != obj_current && !obj_table[k].obj.hidden)
            obj_draw(k);
    if (obj_current >= 0) {
        obj_load_preview();
        const Document &o = obj_table[obj_current];
        obj_draw_preview(o.obj.pos_x, o.obj.pos_y);
        obj_show_preview(1);
    }
}

// After every change of the design, of the view or of the objects, moving the current
// object in every way shows what a full redraw shows.
TEST_F(ObjectTool, MovesAfterEveryChangeShowTheDesignAndTheOtherObjects)
{
    struct Change {
        const char *what;
        std::function<void()> run;
    };
    auto merge_shown = [](int i) {
        obj_merge(i);
        show_objects();
    };
    const Change changes[] = {
        {"nothing", [] {}},
        {"the other selected", [] { obj_select(1); }},
        {"none selected, then the first again", [] { obj_select(-1), obj_select(0); }},
        {"the current merged", [&] { merge_shown(0); }},
        {"the other merged", [&] { merge_shown(1); }},
        {"the current merged tiled", [] { obj_merge_tiled(0), show_objects(); }},
        {"a span painted",
         [] {
             std::vector<uint32_t> row(size_t(cur_doc.segs_per_row) * SEG_PIXELS, 5);
             seg_store_row(15, -1, row.data());
             view_render_rect(15, 0, cur_doc.width - 1);
         }},
        {"another design opened",
         [] {
             std::mt19937 rng(7);
             fill_random(rng);
             view_refresh(0);
             show_objects();
         }},
        {"zoomed in",
         [] {
             ui_state.zoom_in = 2;
             view_refresh(0);
             show_objects();
         }},
        {"the other hidden",
         [] {
             view_refresh(0);
             obj_hide(1);
             show_objects();
         }},
    };
    // A drag across the other object and back, the move to the pivot, and a geometric
    // tool's preview drawn and taken away.
    auto drag = [] {
        for (auto [x, y] : {std::pair{60, 40}, {95, 55}, {120, 80}, {40, 100}, {150, 20}, {20, 30}})
            obj_move_to(x, y);
        obj_show_preview(1);
    };
    auto to_pivot = [] {
        cur_doc.pivot_x = 70, cur_doc.pivot_y = 75;
        obj_move_to_pivot();
        obj_show_preview(1);
    };
    auto scratch = [] {
        Document *s = obj_new_slot();
        *s = obj_table[obj_current];
        s->obj.pos_x = 90, s->obj.pos_y = 50;
        std::vector<int32_t> rows(size_t(s->obj.preview_w) * s->obj.preview_h, 1);
        obj_draw_with_buffer(s, rows.data());
        obj_draw_with_buffer(nullptr, nullptr);
        *s = Document{};
        const Document &o = obj_table[obj_current];
        if (obj_draw_preview(o.obj.pos_x, o.obj.pos_y))
            obj_show_preview(1);
    };
    const std::pair<const char *, std::function<void()>> movers[] = {
        {"drag", drag}, {"to the pivot", to_pivot}, {"geometric preview", scratch}};
    for (const Change &c : changes)
        for (const auto &[how, move] : movers) {
            SCOPED_TRACE(::testing::Message() << c.what << ", " << how);
            make_doc(300, 200, 16, 8);
            ui_state.zoom_in = ui_state.zoom_out = 1;
            overlay_stack(OVERLAY_PUSH);
            view_refresh(0);
            objs[0].make(0, 30, 20, 10, 10, stripes);
            objs[1].make(1, 30, 20, 100, 60, stripes);
            obj_count = 2;
            obj_current = 0;
            obj_redraw_all(1);
            c.run();
            ASSERT_GE(obj_current, 0);
            move();
            const std::vector<uint32_t> moved = store0();
            view_refresh(0);
            obj_redraw_all(1);
            const std::vector<uint32_t> full = store0();
            int bad = 0;
            for (size_t i = 0; i < full.size(); i++)
                bad += moved[i] != full[i];
            EXPECT_EQ(bad, 0);
            for (int i = 0; i < 2; i++) {
                free(obj_table[i].obj.thumbnail);
                obj_table[i].obj.thumbnail = nullptr;
            }
            while (ui_state.overlay_level)
                overlay_stack(OVERLAY_POP);
        }
}

} // namespace

namespace {

// Two objects in a tray one cell high, scrolled to the second: once that one is restored
// the tray shows the first, which a click restores too, and the tray, empty, closes.
TEST_F(ObjectTool, TrayKeepsTheHiddenObjectsInReachAfterARestore)
{
    obj_select(-1);
    obj_hide(0);
    obj_hide(1);
    obj_tray_window(3);
    XwWin *tray = obj_tray_handle();
    ASSERT_NE(tray, nullptr);
    ASSERT_LT(tray->h, 2 * 94); // one cell
    XwEvent &e = XwCurrentEvent;
    e = XwEvent{};
    e.window = XwFindChild(tray, 383);
    e.id = 383, e.value = 1;
    obj_tray_window(EV_VALUECHANGED);
    auto click_first_cell = [&] {
        e = XwEvent{};
        e.window = tray, e.x = 40, e.y = 40;
        obj_tray_window(EV_SELECT);
    };
    click_first_cell();
    EXPECT_EQ(obj_table[1].obj.hidden, 0);
    ASSERT_EQ(obj_table[0].obj.hidden, 1);
    EXPECT_EQ(XwGetValue(XwFindChild(tray, 383)), 0);
    click_first_cell();
    EXPECT_EQ(obj_table[0].obj.hidden, 0) << "the other hidden object was out of reach";
    EXPECT_EQ(obj_tray_handle(), nullptr) << "the tray stayed open with nothing in it";
    obj_tray_window(4);
    XwFlushEvents(0, 0);
}

} // namespace

namespace {

// In a grey design the grey ramp dialog shows each change on the object at once, and
// closing it leaves every object on the canvas.
TEST_F(ObjectTool, GreyRampRedrawsTheObjectAndClosesWithEveryObjectShown)
{
    cur_doc.image_mode = MODE_GREY;
    obj_redraw_all(1);
    const uint32_t design = px(190, 140);
    ASSERT_NE(px(10, 10), design); // object 0's colour 0
    ASSERT_NE(px(100, 60), design); // object 1's colour 0
    bool changed_at_once = false;
    XwWin *dlg = nullptr;
    xw_script().push_back([&] {
        dlg = obj_ramp_window();
        ASSERT_NE(dlg, nullptr);
        DpyRect r = dpy_get_screen_client(dlg->native);
        xw_click(r.x + 17, r.y + 15); // colour 0 of 4: transparent
    });
    xw_script().push_back([&] {
        changed_at_once = px(10, 10) == design;
        XwWin *close = dlg ? XwFindChild(dlg, 126) : nullptr;
        ASSERT_NE(close, nullptr);
        xw_click_win(close);
    });
    obj_colour_dialog(3);
    EXPECT_TRUE(changed_at_once) << "the object was not drawn again while the dialog ran";
    EXPECT_EQ(objs[0].transparent[0], 1);
    EXPECT_EQ(px(10, 10), design);
    EXPECT_NE(px(11, 13), design) << "the current object vanished"; // its colour 1
    EXPECT_NE(px(100, 60), design) << "the other object vanished";
    cur_doc.image_mode = MODE_INDEXED;
}

// A merge that cannot open its object leaves the objects on the canvas.
TEST_F(ObjectTool, FailedMergeLeavesTheObjectsShown)
{
    const uint32_t design = px(190, 140);
    ASSERT_NE(px(100, 60), design);
    unlink(objs[0].path.c_str());
    xw_script() = {[] { xw_press_box_button(0); }};
    menu_command(75);
    xw_script().clear();
    EXPECT_NE(px(10, 10), design) << "the current object vanished";
    EXPECT_NE(px(100, 60), design) << "the other object vanished";
}

} // namespace

namespace {

// The resize and rotate previews of a soft-edged object show the soft edge the result
// gets: in a grey design the canvas while the preview shows equals the canvas once the
// result is applied, but for the outlines.
TEST_F(ObjectPieces, SoftEdgedPreviewsShowTheResult)
{
    const PieceCase cases[] = {{"resize: 60 to 160 wide", resize_tool, 70, 40, 170, 40},
                               {"rotate: 45 degrees", piece_rotate_tool, 90, 40, 75, 75}};
    for (const PieceCase &c : cases) {
        SCOPED_TRACE(c.tool);
        cur_doc.image_mode = MODE_GREY;
        big_object(51);
        // One colour, so that only the soft edge tells the result; applying it puts an
        // outline of its own in place of this one.
        unlink(objs[0].path.c_str());
        objs[0].make(0, 60, 60, 10, 10, [](int, int) { return 1u; });
        obj_table[0].outline = static_cast<int32_t *>(malloc(sizeof box));
        memcpy(obj_table[0].outline, box, sizeof box);
        obj_table[0].outline_count = 5;
        obj_table[0].obj.soft_edge = 51;
        obj_redraw_all(1);
        std::vector<uint32_t> preview;
        drag(c.x0, c.y0, c.x1, c.y1);
        xw_script() = {[&] {
            preview.assign(top(), top() + size_t(view_canvas_w) * view_canvas_h);
            dpy_headless_char(' ');
        }};
        c.run();
        ASSERT_FALSE(preview.empty());
        ASSERT_NE(obj_table[0].width, 60) << "not applied";
        // The outlines before and after lie within two pixels of the result's.
        const Document &r = obj_table[0];
        auto on_outline = [&](int x, int y) {
            for (int k = 0; k + 1 < r.outline_count; k++) {
                const double ax = r.outline[2 * k] + r.obj.pos_x, ay = r.outline[2 * k + 1] + r.obj.pos_y;
                const double dx = r.outline[2 * k + 2] + r.obj.pos_x - ax, dy = r.outline[2 * k + 3] + r.obj.pos_y - ay;
                const double len2 = dx * dx + dy * dy;
                const double t = len2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.0, 1.0) : 0;
                if (std::hypot(x - ax - t * dx, y - ay - t * dy) <= 2.5)
                    return true;
            }
            return false;
        };
        int bad = 0, compared = 0;
        for (int y = 0; y < view_canvas_h; y++)
            for (int x = 0; x < view_canvas_w; x++)
                if (!on_outline(x, y))
                    compared++, bad += (preview[size_t(y) * view_canvas_w + x] & 0xFFFFFF) != px(x, y);
        EXPECT_GT(compared, view_canvas_w * view_canvas_h / 2);
        EXPECT_EQ(bad, 0);
        cur_doc.image_mode = MODE_INDEXED;
        unlink(obj_table[0].path); // the result's file
        free(obj_table[0].outline);
        obj_table[0].outline = nullptr;
    }
}

// A floating panel lying over the canvas (where a piece tool's handles are): a drag and a
// middle click on it are no edit of the object, and only the Space ends the tool.
TEST_F(ObjectPieces, PressesOnAFloatingPanelOverTheCanvasDoNothing)
{
    big_object(0);
    const PieceCase cases[] = {{"resize: right edge", resize_tool, 70, 40, 40, 40},
                               {"rotate", piece_rotate_tool, 90, 40, 75, 75},
                               {"distort: top-right corner", piece_distort_tool, 70, 10, 40, 30}};
    for (const PieceCase &c : cases) {
        SCOPED_TRACE(c.tool);
        int sx, sy;
        screen_of(0, 0, &sx, &sy);
        XwWin *panel = XwCreateWindow(-254, sx, sy, 200, 150, nullptr);
        XwShowWindow(panel, 1);
        dpy_raise(panel->native);
        XwFlushEvents(0, 0);
        drag(c.x0, c.y0, c.x1, c.y1);
        dpy_headless_button(3, 1);
        dpy_headless_button(3, 0);
        dpy_headless_char(' ');
        c.run();
        EXPECT_EQ(obj_table[0].width, 60);
        EXPECT_EQ(obj_table[0].height, 60);
        EXPECT_EQ(obj_table[0].obj.pos_x, 10);
        EXPECT_EQ(obj_table[0].obj.pos_y, 10);
        XwDestroyWindow(panel);
        XwFlushEvents(0, 0);
    }
}

// The toolbar's blend combo shows the current object's blend mode; it is enabled on
// designs with layers or grey designs.
TEST_F(ObjectTool, BlendComboShowsTheObjectsMode)
{
    struct Case {
        int layers, mode, shares, blend;
        bool enabled;
    } cases[] = {{3, MODE_LAYERS, 1, 5, true}, {3, MODE_LAYERS, 1, 3, true}, {0, MODE_INDEXED, 0, 1, false}};
    int checked = 0;
    xw_script().push_back([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.blend);
            cur_doc.layer_count = int16_t(c.layers);
            cur_doc.image_mode = uint8_t(c.mode);
            obj_table[0].obj.shares_model = uint8_t(c.shares);
            obj_table[0].obj.blend_mode = uint8_t(c.blend);
            obj_menu_update();
            XwWin *combo = XwFindToolbarItem(ui_state.main_window, 362);
            ASSERT_NE(combo, nullptr);
            EXPECT_EQ(XwGetValue(combo), c.blend);
            EXPECT_EQ(dpy_is_enabled(combo->native) != 0, c.enabled);
            checked++;
        }
    });
    obj_mode_loop();
    EXPECT_EQ(checked, 3);
    cur_doc.layer_count = 0;
    cur_doc.image_mode = MODE_INDEXED;
}

} // namespace

namespace {

// The canvas as the user sees it: what each blit put there.
std::vector<uint32_t> screen;
void mirror_blit(int x, int y, int w, int h)
{
    const uint32_t *s = view_shown_store();
    for (int r = y; r < y + h; r++)
        for (int c = x; c < x + w; c++)
            screen[size_t(r) * view_canvas_w + c] = s[size_t(r) * view_canvas_w + c] & 0xFFFFFF;
}

// Every merge leaves on the canvas what a full redraw shows: the design as merged with
// every object floating over it, and their outlines.
TEST_F(ObjectTool, MergesShowEveryObjectOnTheCanvas)
{
    struct Case {
        const char *what;
        std::function<void()> run; // while the object tool runs
    };
    const Case cases[] = {
        {"the key p", [] { dpy_headless_char('p'); }},
        {"Objects > Merge > Current", [] { menu_command(75); }},
        {"Objects > Merge > All", [] { menu_command(76); }},
        {"Objects > Merge > Tiled", [] { menu_command(77); }},
        {"Objects > Radial repeat",
         [] {
             // OK in the dialog, as it opens with its defaults.
             xw_script().push_front([] {
                 // It opens round the pointer.
                 int x, y;
                 dpy_get_cursor_pos(&x, &y);
                 XwWin *dlg = XwFindWindow(dpy_top_level(dpy_window_from_point(x, y)));
                 ASSERT_NE(dlg, nullptr);
                 XwWin *ok = XwFindChild(dlg, 185);
                 ASSERT_NE(ok, nullptr);
                 xw_click_win(ok);
             });
             menu_command(82);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make_doc(300, 200, 16, 8);
        view_update_limits();
        ui_state.origin_x = ui_state.origin_y = 0;
        view_refresh(0);
        objs[0].make(0, 30, 20, 10, 10, stripes);
        objs[1].make(1, 30, 20, 100, 60, stripes);
        obj_count = 2;
        obj_current = 0;
        rest_at(20, 15);
        screen.assign(size_t(view_canvas_w) * view_canvas_h, 0);
        view_blit_observer = mirror_blit;
        std::vector<uint32_t> seen, full;
        // Shown whole first: the blits after it make what the canvas shows.
        xw_script() = {[&] { obj_redraw_all(1); }, c.run, [&] {
                           seen = screen;
                           view_refresh(0);
                           obj_redraw_all(1);
                           full.assign(view_shown_store(), view_shown_store() + screen.size());
                           for (uint32_t &p : full)
                               p &= 0xFFFFFF;
                       }};
        obj_mode_loop();
        view_blit_observer = record_blit;
        ASSERT_EQ(seen.size(), full.size());
        int bad = 0, first = -1;
        for (size_t i = 0; i < full.size(); i++)
            if (seen[i] != full[i] && bad++ == 0)
                first = int(i);
        EXPECT_EQ(bad, 0) << "first at (" << first % view_canvas_w << ", " << first / view_canvas_w << ")";
        EXPECT_NE(seen[size_t(65) * view_canvas_w + 110], px(190, 140)) << "the other object is not on the canvas";
        for (int i = 0; i < 2; i++) {
            free(obj_table[i].obj.thumbnail);
            obj_table[i].obj.thumbnail = nullptr;
        }
    }
}

} // namespace
