// The seven shape tools driven headless by injected pointer and key input, with a
// sink that records the shapes they draw: the polylines and flags of the sub-modes,
// Shift snapping, concentric circles, the star's tip count and the right button.
#include "libs/base/msg.h"
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/editing/trace.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/tests/canvas_fixture.h"

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasEnv);

struct Drawn {
    std::vector<StrokePoint> points;
    int flags;
};
static std::vector<Drawn> drawn;
static int overlay_draws;
void shape_stroke_polyline(StrokePoint *points, int n, int flags)
{
    if (flags & SHAPE_OVERLAY)
        overlay_draws++;
    else
        drawn.push_back({std::vector<StrokePoint>(points, points + n), flags});
}

static std::vector<std::string> boxes;
int alert_box(int, const char *text, ...)
{
    boxes.push_back(text ? text : "");
    return 0;
}

// The tools end when nothing more is to come.
int input_next_event()
{
    int t = XwNextEvent(0);
    return t == EV_SENTINEL ? 1030 : input_global_keys();
}

namespace {

class ShapeToolTest : public CanvasTest {
  protected:
    void SetUp() override
    {
        canvas(300, 200);
        dpy_headless_set_idle(xw_idle_sentinel);
        rest_at(150, 150);
        drawn.clear();
        overlay_draws = 0;
        shape_filled = 0;
    }
    void TearDown() override
    {
        dpy_headless_set_idle(nullptr);
        XwFlushEvents(0, 0);
        CanvasTest::TearDown();
    }
    void move_to(int x, int y)
    {
        int sx, sy;
        screen_of(x, y, &sx, &sy);
        dpy_headless_mouse_move(sx, sy);
    }
    void click(int x, int y, int button = 1)
    {
        move_to(x, y);
        dpy_headless_button(button, 1);
        dpy_headless_button(button, 0);
    }
    void rest_at(int x, int y)
    {
        move_to(x, y);
        XwFlushEvents(0, 1);
        XwFlushEvents();
        pointer_at(x, y);
    }
    static void select(int id)
    {
        XwMenuItem *m = menu_find_submenu(id);
        ASSERT_NE(m, nullptr);
        XwCheckMenuRadio(m, 0, 0, id);
    }
    static std::pair<int, int> centre(const Drawn &d)
    {
        int x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
        for (auto &p : d.points) {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
        return {(x0 + x1) / 2, (y0 + y1) / 2};
    }
};

TEST_F(ShapeToolTest, EverySubModeDrawsItsShape)
{
    struct Case {
        const char *what;
        void (*tool)();
        int submode;
        int clicks;  // clicks before the middle button (0: none)
        bool middle; // finished with the middle button
        int flags;   // of the drawn shape
        int points;  // of the drawn shape, 0 any
    };
    const Case cases[] = {
        {"single line", shape_line_tool, 144, 2, false, 0, 2},
        {"rectangle", shape_rect_tool, 149, 2, false, SHAPE_CLOSED, 4},
        {"regular polygon", shape_polygon_tool, 152, 2, false, SHAPE_CLOSED, 0},
        {"free polygon", shape_polygon_tool, 154, 3, true, SHAPE_CLOSED, 4},
        {"parallelogram", shape_polygon_tool, 155, 3, false, SHAPE_CLOSED, 4},
        {"star", shape_polygon_tool, 156, 2, false, SHAPE_CLOSED, 0},
        {"arc by centre", shape_arc_tool, 158, 3, false, 0, 0},
        {"arc through three points", shape_arc_tool, 159, 3, false, 0, 0},
        {"circle by centre", shape_circle_tool, 161, 2, false, SHAPE_CLOSED, 0},
        {"circle by diameter", shape_circle_tool, 162, 2, false, SHAPE_CLOSED, 0},
        {"circle through three points", shape_circle_tool, 163, 3, false, SHAPE_CLOSED, 0},
        {"ellipse in a box", shape_ellipse_tool, 165, 3, false, SHAPE_CLOSED, 0},
        {"ellipse by centre", shape_ellipse_tool, 166, 3, false, SHAPE_CLOSED, 0},
        {"B-spline", shape_spline_tool, 167, 3, true, 0, 0},
        {"quadratic B-spline", shape_spline_tool, 309, 3, true, 0, 0},
        {"three-point curve", shape_spline_tool, 169, 3, false, 0, 0},
    };
    const int xs[3] = {100, 160, 130}, ys[3] = {60, 70, 120};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        select(c.submode);
        drawn.clear();
        rest_at(150, 150);
        for (int i = 0; i < c.clicks; i++)
            click(xs[i], ys[i]);
        if (c.middle) {
            move_to(200, 100);
            dpy_headless_char(' ');
        }
        c.tool();
        ASSERT_GE(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].flags, c.flags);
        if (c.points) {
            EXPECT_EQ(int(drawn[0].points.size()), c.points);
        }
        EXPECT_GE(drawn[0].points.size(), 2u);
    }
    EXPECT_GT(overlay_draws, 0);

    // Filled shapes carry the fill flags.
    shape_filled = 1;
    select(149);
    drawn.clear();
    click(20, 20);
    click(60, 40);
    shape_rect_tool();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].flags, 0x60 | SHAPE_CLOSED);
    EXPECT_EQ(drawn[0].points[0].x, 20);
    EXPECT_EQ(drawn[0].points[2].y, 40);
}

TEST_F(ShapeToolTest, ConnectedLinesSnapAndRightButton)
{
    select(145);
    click(10, 10);
    click(50, 10);
    click(50, 40);
    click(0, 0, 2); // right button: start afresh
    click(100, 100);
    // Shift held: the end snaps to 15 degrees from the start.
    dpy_headless_key(DPY_VK_SHIFT, 1);
    click(150, 113);
    dpy_headless_key(DPY_VK_SHIFT, 0);
    shape_line_tool();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0].points[1].x, 50);
    EXPECT_EQ(drawn[1].points[0].x, 50); // chained from the last end
    EXPECT_EQ(drawn[1].points[1].y, 40);
    EXPECT_EQ(drawn[2].points[0].x, 100);
    int sx, sy;
    shape_snap_angle15(150, 113, 100, 100, &sx, &sy);
    EXPECT_EQ(drawn[2].points[1].x, sx);
    EXPECT_EQ(drawn[2].points[1].y, sy);
}

TEST_F(ShapeToolTest, ConcentricCirclesKeepTheCentre)
{
    select(164);
    click(100, 100);
    click(130, 100);
    click(100, 150);
    click(0, 0, 2); // the right button drops the centre
    click(200, 100);
    click(220, 100);
    shape_circle_tool();
    ASSERT_EQ(drawn.size(), 3u);
    for (int i = 0; i < 2; i++) {
        auto [cx, cy] = centre(drawn[size_t(i)]);
        EXPECT_NEAR(cx, 100, 1) << i;
        EXPECT_NEAR(cy, 100, 1) << i;
    }
    EXPECT_NEAR(centre(drawn[2]).first, 200, 1);
}

TEST_F(ShapeToolTest, StarTipsCycleAndPolygonRightButton)
{
    select(156);
    shape_sides = 11;
    rest_at(100, 100);
    dpy_headless_char(' ');
    dpy_headless_char(' ');
    shape_polygon_tool();
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(shape_sides, 3);
    shape_sides = 5;

    // The right button goes back to the count before the last click.
    select(154);
    click(10, 10);
    click(60, 10);
    click(60, 60);
    click(0, 0, 2);
    click(10, 60);
    move_to(30, 80);
    dpy_headless_char(' ');
    shape_polygon_tool();
    ASSERT_EQ(drawn.size(), 1u);
    const int want[4][2] = {{10, 10}, {60, 10}, {10, 60}, {30, 80}};
    ASSERT_EQ(drawn[0].points.size(), 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(drawn[0].points[size_t(i)].x, want[i][0]) << i;
        EXPECT_EQ(drawn[0].points[size_t(i)].y, want[i][1]) << i;
    }
}

// Traced regions one after another until the tool ends, each closed on its start; a
// region through the repeat both ways says so and gives no shape.
TEST_F(ShapeToolTest, TracedRegionsRestartAndTheRepeatRefuses)
{
    make_doc(300, 200, 4);
    std::vector<uint32_t> row(300);
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 300; x++)
            row[size_t(x)] = x >= 20 && x <= 60 && y >= 20 && y <= 50 ? 2 : x >= 100 && x <= 150 && y >= 100 && y <= 140 ? 3 : 1;
        line_put(row.data(), y, 0, 300);
    }
    ui_state.origin_x = ui_state.origin_y = 0; // canvas cells are image pixels
    select(307);
    boxes.clear();
    click(30, 30);
    click(120, 120);
    shape_polygon_tool();
    ASSERT_EQ(drawn.size(), 2u);
    for (const Drawn &d : drawn)
        EXPECT_EQ(d.flags, SHAPE_CLOSED);
    EXPECT_EQ(centre(drawn[0]), (std::pair{40, 35}));
    EXPECT_EQ(centre(drawn[1]), (std::pair{125, 120}));

    drawn.clear();
    std::fill(row.begin(), row.end(), 1u);
    for (int y = 0; y < 200; y++)
        line_put(row.data(), y, 0, 300);
    cur_doc.repeat_mode = 1;
    click(30, 30);
    shape_polygon_tool();
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(boxes, std::vector<std::string>{msg_text(TRACE_MSG_THROUGH_REPEAT)});

    // Ground round a square: clicked beside, above, below and in line with the square,
    // the same answer each time.
    make_doc(200, 150, 4);
    row.resize(200);
    for (int y = 0; y < 150; y++) {
        for (int x = 0; x < 200; x++)
            row[size_t(x)] = x >= 90 && x <= 110 && y >= 60 && y <= 80 ? 2 : 1;
        line_put(row.data(), y, 0, 200);
    }
    cur_doc.repeat_mode = 1;
    ui_state.origin_x = ui_state.origin_y = 0;
    boxes.clear();
    const int clicks[][2] = {{30, 20}, {99, 20}, {99, 120}, {50, 70}, {150, 70}, {111, 60}, {89, 81}};
    for (auto [x, y] : clicks)
        click(x, y);
    shape_polygon_tool();
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(boxes, std::vector<std::string>(std::size(clicks), msg_text(TRACE_MSG_THROUGH_REPEAT)));
    cur_doc.repeat_mode = 0;
    select(154);
    doc_free();
}

// Tab while the traced region waits for its click moves on to the next sub-mode, as in
// every other sub-mode: the next two clicks draw a regular polygon.
TEST_F(ShapeToolTest, TabLeavesTheTracedRegion)
{
    make_doc(300, 200, 4);
    ui_state.origin_x = ui_state.origin_y = 0;
    select(307);
    command_set(SHAPE_POLYGON_CMD, 0); // the status, and with it the sub-mode cycle, follow the command
    dpy_headless_key(DPY_VK_TAB, 1);
    dpy_headless_key(DPY_VK_TAB, 0);
    click(100, 100);
    click(130, 100);
    shape_polygon_tool();
    command_set(0, 0);
    EXPECT_EQ(shape_checked_submode(menu_find_submenu(307)), 152);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(int(drawn[0].points.size()), shape_sides + 1);
    select(154);
    doc_free();
}

} // namespace
