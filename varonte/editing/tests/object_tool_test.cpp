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
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/view_render.h"
#include <atomic>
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
