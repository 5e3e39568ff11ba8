// The shape sink on a design: outlines, fills and soft strokes each one undo step
// undone byte-exact; the hand-over to the gradient tool and to the overlay; the status
// text, the filled switch and the sub-mode cycle.
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/flood.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/status.h"
#include "varonte/shell/units.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

// Draws shapes through the shape sink on small in-memory designs and checks pixels, stored bytes
// and undo steps. The functions defined here take the place of the command state, the status bar,
// the gradient tool and the overlay: they record what they are given in file-level variables,
// which the tests then read. Drawing depends on globals (cur_doc, brush_settings, paint_command),
// so each drawing test first builds a design and sets the brush. A change of hardness or paint
// mode generally needs paint_mode_apply(0) again before the next stroke. The status test drives
// the tool texts the same way, through current_command and the recorded status.
static int current_command = 129;
int command_get() { return current_command; }
static std::string status;
// A null text is kept as an empty string, because assigning a null pointer to a std::string is
// undefined.
void status_set_text(const char *text) { status = text ? text : ""; }
// The value -1 means that grad_tool has not been called; a test puts it back before it checks that
// no hand-over happens. The overlay counter is never reset, so it counts over the whole process.
static int grad_flags = -1, overlay_calls = 0;
void grad_tool(StrokePoint *, int, int flags) { grad_flags = flags; }
void overlay_polyline(const StrokePoint *, int, int) { overlay_calls++; }

namespace {

// Reads the design back row by row through line_get, into one array without gaps: pixel (x, y) is
// at y * width + x.
std::vector<uint32_t> pixels()
{
    const Document &d = cur_doc;
    std::vector<uint32_t> v(size_t(d.width) * size_t(d.height));
    for (int r = 0; r < d.height; r++)
        line_get(v.data() + size_t(r) * size_t(d.width), r, 0, d.width);
    return v;
}

// Joins the raw segments of all rows into one byte string, a stricter comparison than pixels():
// the same picture encoded differently would not compare equal. The line mode is set to LINE_FLUSH
// first, since the segments are read here directly and not through line_get.
std::vector<uint8_t> stored()
{
    line_set_mode(LINE_FLUSH);
    const Document &d = cur_doc;
    std::vector<uint8_t> s;
    for (int r = 0; r < d.height; r++)
        for (int c = 0; c < d.segs_per_row; c++) {
            RowSegment seg = seg_at(r, c);
            // The mask keeps other bits of the size word out of both the length and the
            // comparison.
            size_t n = *seg.size_word & SEG_SIZE_MASK;
            // The length goes in ahead of the data, low byte first, so that a shifted segment
            // boundary shows too: 300 bytes are recorded as 44, 1.
            s.push_back(uint8_t(n));
            s.push_back(uint8_t(n >> 8));
            s.push_back(*seg.format);
            s.insert(s.end(), *seg.data, *seg.data + n);
        }
    return s;
}

// A 120 x 90 grey design of value 50 with a brush of tone 200, so a painted pixel is told by its
// no longer being 50.
void grey_design()
{
    make_doc(120, 90, 256);
    cur_doc.image_mode = MODE_GREY;
    std::vector<uint32_t> row(120, 50);
    for (int r = 0; r < 90; r++)
        line_put(row.data(), r, 0, 120);
    // Reset only after the rows are filled: the background must not count as an undo step, as the
    // tests expect exactly one step per shape.
    undo_reset();
    brush_settings_defaults(&brush_settings);
    brush_settings.size = 3;
    brush_settings.tone = 200;
    paint_command = SHAPE_RECT_CMD;
    paint_mode_apply(0);
}

TEST(ShapeSink, EachShapeIsOneUndoStep)
{
    struct Case {
        const char *what;
        int hardness, flags;
        bool inside_painted;
    };
    for (Case c : {Case{"hard outline", 0, 0, false}, Case{"filled", 0, 0x60, true}, Case{"soft outline", 60, 0, false}}) {
        SCOPED_TRACE(c.what);
        grey_design();
        brush_settings.hardness = uint8_t(c.hardness);
        // grey_design() has already applied the mode with its own hardness, so the case's hardness
        // needs a second apply.
        paint_mode_apply(0);
        auto bytes = stored();
        StrokePoint p[2] = {{20, 20, 5, 0}, {80, 60, 5, 0}};
        shape_rect_stroke(p, 2, c.flags);
        auto after = pixels();
        // Index 40 * 120 + 20 is column 20 of row 40, halfway down the left edge, which runs from
        // row 20 to row 60.
        EXPECT_NE(after[size_t(40 * 120 + 20)], 50u); // the left edge
        // The rectangle's centre, ((20 + 80) / 2, (20 + 60) / 2) = (50, 40), lies 20 pixels from
        // the nearest edge, so a brush of 5 on the outline cannot reach it and only a fill paints
        // it.
        EXPECT_EQ(after[size_t(40 * 120 + 50)] != 50u, c.inside_painted);
        EXPECT_EQ(after[size_t(5 * 120 + 5)], 50u);
        EXPECT_EQ(undo_counts[UNDO_STACK], 1);
        undo_revert_step();
        EXPECT_EQ(stored(), bytes);
    }
}

// Runs the point-taking routines through one function pointer type. All get the same three points,
// and n tells how many of them count.
TEST(ShapeSink, EveryRoutineOneUndoStepUndoneByteExact)
{
    struct Case {
        const char *what;
        void (*routine)(StrokePoint *, int, int);
        int n, flags;
    };
    const Case cases[] = {
        {"parallelogram", shape_parallelogram, 3, SHAPE_CLOSED},
        {"circle by centre", shape_circle_centre, 2, 0x60},
        {"circle through three points", shape_circle3, 3, 0},
        {"ellipse by centre", shape_ellipse_centre, 3, 0},
        {"arc by centre", shape_arc_centre, 3, 0},
        {"arc through three points", shape_arc3, 3, 0},
        {"star", shape_star_draw, 2, SHAPE_CLOSED | SHAPE_FILLED},
        {"spline", shape_spline_points, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        grey_design();
        auto bytes = stored();
        StrokePoint p[3] = {{60, 45, 3, 0}, {90, 50, 3, 0}, {70, 80, 3, 0}};
        c.routine(p, c.n, c.flags);
        EXPECT_EQ(undo_counts[UNDO_STACK], 1);
        // Without this check a routine that draws nothing would pass the byte comparison after the
        // undo.
        EXPECT_NE(stored(), bytes);
        undo_revert_step();
        EXPECT_EQ(stored(), bytes);
    }
}

TEST(ShapeSink, FilterDabsStayInTheKernelWindow)
{
    // Blur with dabs far wider than the old fixed margin of 40 pixels.
    make_doc(400, 300, 256);
    cur_doc.image_mode = MODE_GREY;
    std::vector<uint32_t> row(400);
    for (int r = 0; r < 300; r++) {
        // A slope of 7 per column and 3 per row that wraps at 250: column 35 of row 2 gives 245 +
        // 6 = 251, stored as 1. A blur needs such jumps, as it would leave an even design
        // unchanged.
        for (int x = 0; x < 400; x++)
            row[size_t(x)] = uint32_t((x * 7 + r * 3) % 250);
        line_put(row.data(), r, 0, 400);
    }
    undo_reset();
    brush_settings_defaults(&brush_settings);
    brush_settings.size = 151;
    brush_settings.hardness = 0;
    brush_settings.filter_radius = 2;
    brush_settings.paint_mode = 8;
    paint_command = SHAPE_LINE_CMD;
    paint_mode_apply(0);
    // Stops here if these settings select another kind of span, because the checks below would
    // then say nothing about the filter.
    ASSERT_EQ(paint_span_kind, 4);
    auto bytes = stored();
    auto before = pixels();
    StrokePoint p[2] = {{150, 150, 151, 0}, {250, 150, 151, 0}};
    shape_stroke_polyline(p, 2, 0);
    auto after = pixels();
    EXPECT_NE(after[size_t(150 * 400 + 200)], before[size_t(150 * 400 + 200)]);
    // A dab of 151 reaches about 75 rows to each side of row 150, so row 90 must change, while row
    // 10, 140 rows away, must not.
    EXPECT_NE(after[size_t(90 * 400 + 200)], before[size_t(90 * 400 + 200)]); // 60 rows off the line
    EXPECT_EQ(after[size_t(10 * 400 + 10)], before[size_t(10 * 400 + 10)]);
    EXPECT_EQ(undo_counts[UNDO_STACK], 1);
    undo_revert_step();
    EXPECT_EQ(stored(), bytes);
    brush_settings.paint_mode = 0;
    paint_mode_apply(0);
}

TEST(ShapeSink, GradientOverlayAndShortShapes)
{
    grey_design();
    auto bytes = stored();
    StrokePoint p[3] = {{10, 10, 3, 0}, {50, 10, 3, 0}, {30, 40, 3, 0}};
    brush_settings.paint_mode = 5;
    shape_stroke_polyline(p, 3, SHAPE_CLOSED);
    // The call passed only SHAPE_CLOSED; the sink adds SHAPE_FILLED when it hands the shape to the
    // gradient tool.
    EXPECT_EQ(grad_flags, SHAPE_CLOSED | SHAPE_FILLED);
    grad_flags = -1;
    // Still in paint mode 5: SHAPE_NO_GRADIENT keeps the shape from the gradient tool, and
    // SHAPE_OVERLAY sends it to the overlay.
    shape_stroke_polyline(p, 3, SHAPE_NO_GRADIENT | SHAPE_OVERLAY);
    EXPECT_EQ(grad_flags, -1);
    EXPECT_EQ(overlay_calls, 1);
    brush_settings.paint_mode = 0;
    // One point makes no shape, so not even an empty undo step may be left. The checks below cover
    // all three calls, none of which may touch the design.
    shape_stroke_polyline(p, 1, 0);
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
    EXPECT_EQ(stored(), bytes);
}

// An indexed design of w x h in colour 1, a hard brush of 3 with dashes, colour 2 current.
void dashed_design(int w, int h)
{
    make_doc(w, h, 8);
    std::vector<uint32_t> row(static_cast<size_t>(w), 1);
    for (int r = 0; r < h; r++)
        line_put(row.data(), r, 0, w);
    undo_reset();
    brush_settings_defaults(&brush_settings);
    brush_settings.size = 3;
    brush_settings.hardness = 0;
    uint16_t pattern[2] = {7, 4};
    brush_dash_build(pattern, 2);
    brush_settings.dash_on = 1;
    paint_command = SHAPE_CIRCLE_CMD;
    ui_set_current_colour(2);
    paint_mode_apply(0);
    // The same seed on every call gives two drawings that are compared the same random sequence.
    sys_srandom(7); // soft brushes dither an indexed design at random
}

// A shape reaching far past the design is walked only near the design: what it draws there
// is what the whole shape draws, dashes included.
TEST(ShapeSink, ShapesPastTheDesignDrawAsWhole)
{
    // A circle over the design's corner, against the same circle inside a design that holds
    // it whole.
    constexpr int W = 100, H = 80, T = 150;
    dashed_design(W, H);
    StrokePoint a[2] = {{-50, 40, 3, 0}, {70, 40, 3, 0}};
    shape_circle_points(a, 2, SHAPE_CLOSED);
    const auto part = pixels();
    // The larger design is 400 x 380 and everything in it is moved by 150 both ways, so pixel (0,
    // 0) of the small design is compared with (150, 150) here.
    dashed_design(W + 2 * T, H + 2 * T);
    StrokePoint b[2] = {{-50 + T, 40 + T, 3, 0}, {70 + T, 40 + T, 3, 0}};
    shape_circle_points(b, 2, SHAPE_CLOSED);
    const auto whole = pixels();
    int drawn = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint32_t v = whole[size_t(y + T) * (W + 2 * T) + size_t(x + T)];
            ASSERT_EQ(part[size_t(y) * W + size_t(x)], v) << x << "," << y;
            drawn += v == 2;
        }
    // Two blank designs would match as well, so some of the circle must have been drawn.
    EXPECT_GT(drawn, 30);

    // Through three nearly collinear points across a design 2,000 wide (a radius of half a
    // million pixels): the same as its whole outline through the sink, hard and soft.
    for (int hardness : {0, 60}) {
        SCOPED_TRACE(hardness);
        constexpr int W2 = 2000;
        StrokePoint p[3] = {{0, 40, 3, 0}, {W2 / 2, 41, 3, 0}, {W2 - 1, 40, 3, 0}};
        dashed_design(W2, H);
        brush_settings.hardness = uint8_t(hardness);
        // dashed_design() applied the mode with hardness 0; the soft round needs it applied again,
        // here and for the second drawing.
        paint_mode_apply(0);
        shape_circle3(p, 3, 0);
        EXPECT_EQ(undo_counts[UNDO_STACK], 1);
        const auto fast = pixels();
        dashed_design(W2, H);
        brush_settings.hardness = uint8_t(hardness);
        paint_mode_apply(0);
        // geom_circle_centre3 takes the second point in ox and oy and leaves the centre there.
        int ox = p[1].x, oy = p[1].y;
        ASSERT_EQ(geom_circle_centre3(p[0].x, p[0].y, &ox, &oy, p[2].x, p[2].y), 0);
        // Mirrors the last point through the centre, which gives the two ends of a diameter, the
        // form shape_circle_outline takes.
        StrokePoint d[2] = {{2 * ox - p[2].x, 2 * oy - p[2].y, 3, 0}, p[2]};
        auto outline = shape_circle_outline(d);
        // Makes sure that the reference really is the long outline, walked whole.
        ASSERT_GT(outline.size(), 100000u);
        shape_stroke_polyline(outline.data(), int(outline.size()), 0);
        EXPECT_EQ(fast, pixels());
        EXPECT_GT(std::count(fast.begin(), fast.end(), 2u), 30);
    }
    brush_settings.dash_on = 0;
}

// A hard filled circle far larger than the design fills the design's part of it.
TEST(ShapeSink, FarFilledCircleFillsItsPartOfTheDesign)
{
    constexpr int W = 100, H = 80;
    dashed_design(W, H);
    brush_settings.dash_on = 0;
    StrokePoint p[3] = {{0, 40, 3, 0}, {50, 44, 3, 0}, {99, 40, 3, 0}};
    int ox = p[1].x, oy = p[1].y;
    ASSERT_EQ(geom_circle_centre3(p[0].x, p[0].y, &ox, &oy, p[2].x, p[2].y), 0);
    // The middle point lies 4 rows below the other two over a chord of 99, which puts the centre
    // roughly 260 rows above the design. The filled side is therefore the upper one, down to about
    // row 44.
    ASSERT_LT(oy, -100);
    shape_circle3(p, 3, 0x60);
    const auto after = pixels();
    EXPECT_EQ(after[size_t(10) * W + 50], 2u); // on the centre's side of the arc
    EXPECT_EQ(after[size_t(30) * W + 10], 2u);
    EXPECT_EQ(after[size_t(70) * W + 50], 1u);
    EXPECT_EQ(undo_counts[UNDO_STACK], 1);
}

// A circle drawn with a one-pixel brush, hard or soft, outlined or filled, covers every
// point of its outline, where its walk starts and ends too.
TEST(ShapeSink, CirclesAreClosedOutlines)
{
    struct Case {
        const char *what;
        StrokePoint p[2];
    };
    const Case cases[] = {{"even diameter", {{30, 30, 1, 0}, {50, 30, 1, 0}}},
                          {"odd diameter", {{30, 30, 1, 0}, {51, 30, 1, 0}}},
                          {"sampled every second step", {{120, 120, 1, 0}, {120, 10, 1, 0}}}};
    const struct {
        int flags, hardness;
    } brushes[] = {{0, 0}, {0x60, 0}, {0, 60}};
    for (const Case &c : cases)
        for (const auto &b : brushes) {
            SCOPED_TRACE(std::string(c.what) + ", flags " + std::to_string(b.flags) + ", hardness " +
                         std::to_string(b.hardness));
            dashed_design(250, 250);
            brush_settings.dash_on = 0;
            // With a wider brush the dabs beside a missed point would cover it and hide the gap.
            brush_settings.size = 1;
            brush_settings.hardness = uint8_t(b.hardness);
            paint_mode_apply(0);
            StrokePoint p[2] = {c.p[0], c.p[1]};
            shape_circle_centre(p, 2, b.flags);
            const auto after = pixels();
            // The other end of the diameter: centre 30 and point 50 give 2 * 30 - 50 = 10. The
            // largest circle spans 120 - 110 = 10 to 230, so every outline stays inside the 250 x
            // 250 design and the index below is valid.
            StrokePoint d[2] = {{2 * c.p[0].x - c.p[1].x, 2 * c.p[0].y - c.p[1].y, 1, 0}, c.p[1]};
            const auto outline = shape_circle_outline(d);
            ASSERT_GT(outline.size(), 8u);
            for (const StrokePoint &q : outline)
                ASSERT_NE(after[size_t(q.y) * 250 + size_t(q.x)], 1u) << q.x << "," << q.y;
        }
}

TEST(ShapeStatus, TextFilledSwitchAndNextMode)
{
    // Keeps the toolkit start and the message loading to one run per process, even if the test is
    // repeated.
    static bool started = false;
    if (!started) {
        XwInit("shapetest", "Shape", 0);
        msg_load_from(VT_MSGS_DIR);
        started = true;
    }
    make_doc(10, 10, 16);
    brush_settings_defaults(&brush_settings);
    // The item with the empty label is the separator, and the null label ends the menu.
    XwMenuItem menu[] = {{"One", MI_RADIO | MI_CHECKED, 149, 0, 0},
                         {"Two", MI_RADIO, 150, 0, 0},
                         {"", 0, 0, 0, 0},
                         {"Three", MI_RADIO, 151, 0, 0},
                         {nullptr, 0, 0, 0, 0}};
    shape_filled = 0;
    current_command = 129;
    shape_tool_status("Rect", menu, STATUS_FILLED);
    EXPECT_EQ(status, std::string("Rect: ") + app_lowercase_copy("One") + " ");
    shape_toggle_filled(7);
    EXPECT_EQ(shape_filled, 1);
    EXPECT_EQ(XwCurrentEvent.type, 1035);
    EXPECT_EQ(shape_fill_mode(), 2);
    // The toggle took neither name nor menu, so the text is rebuilt from those of the last
    // shape_tool_status call; shape_next_mode() below relies on that menu too.
    EXPECT_EQ(status, std::string("Rect: ") + app_lowercase_copy("One") + " " + app_lowercase_copy(msg_text(496)));

    // The sub-mode cycle skips the separator and wraps.
    shape_next_mode();
    EXPECT_EQ(shape_checked_submode(menu), 150);
    shape_next_mode();
    EXPECT_EQ(shape_checked_submode(menu), 151);
    shape_next_mode();
    EXPECT_EQ(shape_checked_submode(menu), 149);

    // Outside the tools 127-135 the status is left alone.
    status = "kept";
    current_command = 90;
    // Null arguments show that the text is not built at all for this command.
    shape_tool_status(nullptr, nullptr, 0);
    EXPECT_EQ(status, "kept");
    current_command = 129;

    // Paint mode 5 keeps the filled state whatever is asked, and names its mode.
    brush_settings.paint_mode = 5;
    // Asking for 0 clears the state in other paint modes, as the call after the mode is put back
    // shows.
    shape_toggle_filled(0);
    EXPECT_EQ(shape_filled, 1);
    shape_toggle_filled(7);
    EXPECT_EQ(shape_filled, 1);
    ASSERT_NE(paint_mode_name(), nullptr);
    EXPECT_NE(status.find(std::string(" - ") + paint_mode_name()), std::string::npos);
    brush_settings.paint_mode = 0;
    shape_toggle_filled(0);
    EXPECT_EQ(shape_fill_mode(), 1);

    // The fill tool's kind names its mixing mode.
    shape_tool_status("Fill", menu, STATUS_FILL);
    EXPECT_NE(status.find(msg_text(615)), std::string::npos);
    EXPECT_EQ(flood_mode_mixing(), 1);

    // The text tool's status names no sub-mode.
    current_command = 501;
    shape_tool_status("Text", nullptr, STATUS_SHAPE);
    // Two spaces: one follows the colon, the other the sub-mode's name, which is empty here.
    EXPECT_EQ(status, "Text:  ");
    current_command = 129;

    XwDestroyMenu(menu);
    shape_handle_cursors_init();
    // The order matters: handle i takes the cursor slot at index i. Slot 0 and slots 7 to 15 are
    // each used once.
    const int slots[10] = {0, 14, 9, 15, 11, 7, 10, 12, 8, 13};
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(shape_handle_cursor[i], slots[i]);
}

} // namespace
