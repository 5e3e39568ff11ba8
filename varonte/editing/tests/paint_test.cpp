// Painting on designs made by the tests: strokes against a reference rasteriser,
// undo, polygon fill against a reference scan converter, the brush footprint,
// the span accumulator and the paint modes.
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/document/dzn.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette_edit.h"
#include "varonte/document/undo.h"
#include "varonte/shell/app.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/span.h"
#include "libs/base/sys.h"
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <unistd.h>

namespace {

// Reads the whole raster into one row-major vector, so pixel (x, r) sits at r * width + x. The
// values come as line_get returns them, marker bit included; tests that compare across index
// widths have to mask it themselves.
std::vector<uint32_t> pixels()
{
    const Document &d = cur_doc;
    std::vector<uint32_t> v(size_t(d.width) * size_t(d.height));
    for (int r = 0; r < d.height; r++)
        line_get(v.data() + size_t(r) * size_t(d.width), r, 0, d.width);
    return v;
}

// Every segment's stored bytes and format, after the session was written back.
std::vector<uint8_t> stored()
{
    // The segments are read directly below, past the line functions, so pending line data has to
    // be in them first.
    line_set_mode(LINE_FLUSH);
    const Document &d = cur_doc;
    std::vector<uint8_t> s;
    for (int r = 0; r < d.height; r++)
        for (int c = 0; c < d.segs_per_row; c++) {
            RowSegment seg = seg_at(r, c);
            // The size word carries flags above the byte count, so the mask is needed before using
            // it as a length. Those flags are left out of the result: two states that differ in
            // them alone compare equal here. The length and format go in front of the data, so a
            // byte moving from one segment to the next still shows as a difference.
            size_t n = *seg.size_word & SEG_SIZE_MASK;
            s.push_back(uint8_t(n));
            s.push_back(uint8_t(n >> 8));
            s.push_back(*seg.format);
            s.insert(s.end(), *seg.data, *seg.data + n);
        }
    return s;
}

// A grey design with a ramp in every row, ready to paint.
void make_grey(int width, int height)
{
    // The ramp climbs one step every seven pixels and every row, and stays within 0 to 199: x = 21
    // in row 5 gives 21 / 7 + 5 = 8. Tests paint at 230 or 255, above the whole ramp, so a covered
    // pixel can't already hold the tone.
    make_doc(width, height, 256);
    cur_doc.image_mode = MODE_GREY;
    std::vector<uint32_t> row(static_cast<size_t>(width));
    for (int r = 0; r < height; r++) {
        for (int x = 0; x < width; x++)
            row[size_t(x)] = uint32_t((x / 7 + r) % 200);
        line_put(row.data(), r, 0, width);
    }
    // The ramp is written before the undo stack is emptied, so a test that expects a count of 1
    // counts its own stroke alone. The brush defaults are set here too, so a test has to change
    // the brush after this call, not before it.
    undo_reset();
    brush_settings_defaults(&brush_settings);
    paint_command = PAINT_CMD;
    paint_submode = PAINT_FREEHAND;
    // A fixed seed makes the random draws of the engine repeat from run to run, which the density
    // shares further down depend on.
    sys_srandom(7);
}

// Positions of the dabs of the latest stroke. paint_path empties the list at its start, so
// reference() has to be called before the next stroke.
std::vector<std::pair<int, int>> dabs;
void recording_dab(int x, int y)
{
    // Records the position and then paints for real, so the log and the pixels come from the same
    // walk along the path.
    dabs.push_back({x, y});
    paint_dab_spans(x, y);
}

// Reference: coverage per pixel from the recorded dabs and the footprint,
// then the grey combine of the pre-stroke value.
std::vector<uint32_t> reference(const std::vector<uint32_t> &before, int tone)
{
    // Expects the footprint still to be the one the stroke was painted with, since it is read from
    // the global after the fact. Density and wrapping at the repeat are not modelled: pixels off
    // the design are dropped.
    const Document &d = cur_doc;
    const BrushFootprint &f = brush_footprint;
    std::vector<int> cov(before.size(), 0);
    for (auto [x, y] : dabs)
        for (int i = 0; i < f.height; i++)
            for (int j = f.rows[i].left; j <= f.rows[i].right; j++) {
                // The footprint's (cx, cy) lands on the dab's position. With cx = 4 and a dab at x
                // = 100, footprint column 0 falls on pixel 96.
                int px = x + j - f.cx, py = y + i - f.cy;
                int s = f.strengths[size_t(i) * f.width + size_t(j)];
                if (px < 0 || py < 0 || px >= d.width || py >= d.height || !s)
                    continue;
                int &c = cov[size_t(py) * size_t(d.width) + size_t(px)];
                // Coverage runs from 0 to 8191 and a full pixel takes no more. The next dab's
                // strength is scaled by the weight for the coverage already reached, so the order
                // of the dabs matters and they can't be summed first. The sum is cut to an integer
                // after every dab, as rounding once at the end would give other values.
                if (c > 8190)
                    continue;
                c = std::min(int(c + s * f.weights[c]), 8191);
            }
    std::vector<uint32_t> out = before;
    for (size_t k = 0; k < out.size(); k++)
        if (cov[k]) {
            // Brings 0 to 8191 down to a strength of 0 to 255. Coverage 4096 gives 128; tone 230
            // over 100 is then (230 * 128 + 127 * 100) / 255 = 165. Coverage below 32 gives
            // strength 0 and leaves the pixel as it was.
            int s = cov[k] / 32;
            out[k] = std::min<uint32_t>((uint32_t(tone) * uint32_t(s) + uint32_t(255 - s) * before[k]) / 255, 255);
        }
    return out;
}

void paint_path(const std::vector<PaintSample> &path)
{
    // Applying the mode installs the paint callbacks, so the recording dab has to be set after it
    // or it would be overwritten. The work buffers live inside the line session: allocated after
    // LINE_START, freed before LINE_END. Brush settings must be complete before the call.
    paint_mode_apply(0);
    paint_cb.dab = recording_dab;
    dabs.clear();
    line_set_mode(LINE_START);
    paint_work_alloc();
    paint_stroke_run(path.data(), int(path.size()));
    paint_work_free();
    line_set_mode(LINE_END);
}

TEST(Paint, StrokesMatchReferenceAndUndoIsByteExact)
{
    struct Case {
        int shape, size, hardness;
        double aspect, angle;
        int spacing;
    } cases[] = {
        {0, 9, 0, 1.0, 0, 20},    {0, 31, 128, 1.0, 0, 10}, {0, 45, 220, 1.0, 0, 5},
        {0, 20, 60, 0.5, 0, 20},  {1, 16, 0, 1.0, 0.5, 20}, {2, 21, 128, 1.0, 0, 30},
        {3, 17, 200, 1.0, 1.0, 20}, {4, 24, 100, 1.0, 0.3, 20}, {5, 27, 0, 1.4, 0, 20},
    };
    // A path that crosses the segment boundary at 1024 and leaves the design at the top.
    std::vector<PaintSample> path = {{1000, 30, 128}, {1010, 20, 128}, {1040, 5, 128}, {1060, -4, 128}, {1100, 10, 128}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << " size " << c.size << " hardness " << c.hardness);
        // At 2100 pixels a row takes three segments, 1024 + 1024 + 52. The call also resets the
        // brush, so the case's values are set after it in every round.
        make_grey(2100, 40);
        BrushSettings &b = brush_settings;
        b.shape = uint8_t(c.shape);
        b.size = uint16_t(c.size);
        b.hardness = uint8_t(c.hardness);
        b.aspect = c.aspect;
        b.angle = c.angle;
        b.spacing = uint16_t(c.spacing);
        b.tone = 230;
        // Both the stored bytes and the pixels are kept: the pixels feed the reference, the bytes
        // prove that undo restores the encoding itself and not just equal values.
        auto bytes_before = stored();
        auto before = pixels();
        paint_path(path);
        ASSERT_GT(dabs.size(), 3u);
        auto after = pixels();
        auto ref = reference(before, 230);
        int bad = 0;
        // The mismatch counter goes up for every differing pixel, but only the first three are
        // printed, so a broken brush does not flood the log with thousands of lines.
        for (size_t k = 0; k < ref.size(); k++)
            if (after[k] != ref[k] && bad++ < 3)
                ADD_FAILURE() << "pixel " << k % 2100 << "," << k / 2100 << " painted " << after[k] << " reference "
                              << ref[k] << " before " << before[k];
        EXPECT_EQ(bad, 0);
        EXPECT_NE(after, before);
        // The whole stroke, however many dabs it took and segments it touched, has to be a single
        // undo step; one revert must therefore be enough.
        EXPECT_EQ(undo_counts[UNDO_STACK], 1);
        undo_revert_step();
        EXPECT_EQ(stored(), bytes_before);
    }
}

TEST(Paint, CoverageBuildsUpWithinAStrokeAndRestartsPerStroke)
{
    for (int hardness : {0, 128, 255}) {
        SCOPED_TRACE(hardness);
        // No tone is set in this test. The reference below is asked for 255, so the test relies on
        // the brush defaults leaving the tone there.
        make_grey(300, 60);
        brush_settings.size = 21;
        brush_settings.hardness = uint8_t(hardness);
        brush_settings.spacing = 10;
        auto before = pixels();
        paint_path({{100, 30, 0}, {104, 30, 0}}); // two overlapping dabs
        ASSERT_EQ(dabs.size(), 2u);
        EXPECT_EQ(pixels(), reference(before, 255));
        // A second stroke starts from coverage 0 against the painted pixels.
        auto mid = pixels();
        paint_path({{100, 30, 0}});
        EXPECT_EQ(pixels(), reference(mid, 255));
        // Each paint_path call is its own step, even though the second stroke lands on pixels of
        // the first.
        EXPECT_EQ(undo_counts[UNDO_STACK], 2);
    }
}

TEST(Paint, AHardBrushWithDensityDecidesEachPixelOncePerStroke)
{
    // A lone dab and a long stroke of overlapping dabs paint about the same share of what
    // they cover: a pixel that lost its draw is not drawn again at the next dab.
    double shares[2];
    int k = 0;
    // With end = 150 both samples coincide and the brush goes down at one place. With 250 the path
    // is 100 pixels long and, at this close spacing, a pixel lies under several dabs.
    for (int end : {150, 250}) {
        make_grey(300, 60);
        brush_settings.size = 15;
        brush_settings.hardness = 0;
        brush_settings.spacing = 5;
        brush_settings.density = 128;
        auto before = pixels();
        paint_path({{150, 30, 0}, {end, 30, 0}});
        // The reference knows nothing of density, so it shows what a full brush would have
        // changed. That set is the denominator of the share; the pixels really changed are the
        // numerator.
        auto after = pixels(), full = reference(before, 255);
        int covered = 0, painted = 0;
        for (size_t i = 0; i < full.size(); i++)
            if (full[i] != before[i]) {
                covered++;
                painted += after[i] != before[i];
            }
        ASSERT_GT(covered, 0);
        shares[k++] = double(painted) / covered;
    }
    // Density 128 of 255 should paint about half, and the bounds are wide because one dab covers
    // few pixels. If a pixel were drawn for again at every dab, the long stroke's share would
    // climb well above the lone dab's and the last check would fail.
    EXPECT_GT(shares[0], 0.3);
    EXPECT_LT(shares[0], 0.75);
    EXPECT_NEAR(shares[1], shares[0], 0.15) << "one dab " << shares[0] << ", a stroke " << shares[1];
}

TEST(Paint, OneDabPerPressAndSmoothing)
{
    make_grey(400, 100);
    brush_settings.size = 5;
    paint_submode = PAINT_ONE_DAB;
    // The path has three samples far enough apart for more dabs with a brush of size 5, so a
    // single dab shows that the submode stops after the press.
    paint_path({{50, 50, 0}, {80, 50, 0}, {90, 60, 0}});
    EXPECT_EQ(dabs.size(), 1u);
    EXPECT_EQ(undo_counts[UNDO_STACK], 1);

    // Smoothed: samples within sqrt(128) of the last accepted one are dropped; an accepted
    // one walks eight B-spline points (spacing 0 puts a dab on each walked pixel).
    make_grey(400, 100);
    brush_settings.size = 1;
    brush_settings.spacing = 0;
    paint_submode = PAINT_SMOOTHED;
    paint_mode_apply(0);
    std::vector<std::pair<int, int>> ends;
    // This dab only notes its position and paints nothing, so the segments can be driven directly
    // without a line session or work buffers. It is set after the mode is applied, which would
    // replace it.
    paint_cb.dab = [](int x, int y) { dabs.push_back({x, y}); };
    dabs.clear();
    int lx = 0, ly = 0, ls = 1;
    // Null pointers for the last position mark the first sample of a stroke: it puts down a dab
    // and has no segment to walk.
    paint_stroke_segment(nullptr, nullptr, nullptr, 100, 50, 1, 1);
    lx = 100;
    ly = 50;
    // 8 * 8 + 8 * 8 = 128 sits exactly on the limit, so this pins the comparison: a sample has to
    // be farther than the limit to count. The last accepted position stays at (100, 50).
    paint_stroke_segment(&lx, &ly, &ls, 108, 58, 1, 1); // dist2 = 128: dropped
    EXPECT_EQ(dabs.size(), 1u);
    paint_stroke_segment(&lx, &ly, &ls, 140, 50, 1, 1);
    // Eight points of P(t) = A H0 + B H1 + C H2 with H0 = H1 = (100, 50), H2 = (140, 50).
    int last_x = 100;
    // At k = 8 the weights are about 0, 0.5 and 0.5, so x is 50 + 70 = 120: the curve stops
    // halfway to the new sample, not on it. The small 0.00001 terms keep a result that lands just
    // under a whole number from being cut to the one below.
    for (int k = 1; k <= 8; k++) {
        double t = k / 8.0, C = t * t / 2 + 0.00001, A = (1 - t) * (1 - t) / 2 + 0.00001, B = 0.5 + t - t * t;
        last_x = int(A * 100 + B * 100 + C * 140);
    }
    // The caller's position moves to the last walked point of the curve, 120, and not to the
    // sample at 140, so the next segment joins on without a gap.
    EXPECT_EQ(lx, last_x);
    EXPECT_EQ(dabs.back().first, last_x);
}

TEST(Paint, ProtectedColoursAndRepeatWrap)
{
    make_grey(300, 40);
    // Protection goes by pixel value, so one row is filled with 10 and the stroke runs along it.
    // That row must come out untouched while the brush, 15 pixels high, still changes the rows
    // around it.
    cur_doc.selection->selection[10] = 1; // value 10 is protected
    std::vector<uint32_t> row(300, 10);
    line_put(row.data(), 20, 0, 300);
    brush_settings.size = 15;
    auto before = pixels();
    paint_path({{20, 20, 0}, {60, 20, 0}});
    auto after = pixels();
    for (int x = 0; x < 300; x++)
        EXPECT_EQ(after[size_t(20 * 300 + x)], 10u);
    EXPECT_NE(after, before);
    cur_doc.selection->selection[10] = 0;

    // A dab across the right edge of the repeat paints both pieces.
    make_grey(300, 40);
    cur_doc.repeat_mode = 1;
    brush_settings.size = 11;
    before = pixels();
    // A brush of size 11 reaches five pixels to either side of 297, so columns 292 to 302. The
    // last three are past the edge of a 300 pixel repeat and come back as 0 to 2, which is why
    // column 2 changes and column 10 does not.
    paint_path({{297, 20, 0}});
    after = pixels();
    EXPECT_NE(after[20 * 300 + 299], before[20 * 300 + 299]);
    EXPECT_NE(after[20 * 300 + 2], before[20 * 300 + 2]);
    EXPECT_EQ(after[20 * 300 + 10], before[20 * 300 + 10]);
    cur_doc.repeat_mode = 0;
}

TEST(Paint, MarkerBitKeptAndModeTwelveEditsIt)
{
    make_doc(200, 20, 40, 0, 2);
    cur_doc.image_mode = MODE_INDEXED;
    // The format is fetched after the design is made, because the position of the marker bit
    // belongs to the design's own format.
    const SegmentFormat *f = seg_format_current;
    ASSERT_TRUE(f->variant);
    std::vector<uint32_t> row(200);
    // Odd columns are marked, even ones are not, so any stroke meets both kinds side by side and
    // the checks can tell them apart by x % 2.
    for (int x = 0; x < 200; x++)
        row[size_t(x)] = uint32_t(x % 7) | (x % 2 ? f->marker_bit : 0);
    line_put(row.data(), 10, 0, 200);
    undo_reset();
    brush_settings_defaults(&brush_settings);
    brush_settings.size = 5;
    ui_set_current_colour(33);
    // Mode 0 with marker variant 2 protects the marked pixels and keeps every marker.
    brush_settings.paint_mode = 0;
    paint_path({{20, 10, 0}, {40, 10, 0}});
    std::vector<uint32_t> got(200);
    line_get(got.data(), 10, 0, 200);
    // The path from 20 to 40 with a size 5 brush covers columns 18 to 42 on its centre row. Marked
    // pixels there keep their index and marker, unmarked ones become colour 33.
    for (int x = 18; x <= 42; x++)
        EXPECT_EQ(got[size_t(x)], x % 2 ? row[size_t(x)] : 33u) << x;
    // Mode 12 sets the marker on every painted pixel, the index unchanged.
    brush_settings.paint_mode = 12;
    brush_settings.mark_op = 0;
    paint_path({{100, 10, 0}, {120, 10, 0}});
    line_get(got.data(), 10, 0, 200);
    // In this mode the current colour plays no part: the result is the old value with the marker
    // added, so a pixel already marked stays the same.
    for (int x = 98; x <= 122; x++)
        EXPECT_EQ(got[size_t(x)], row[size_t(x)] | f->marker_bit) << x;
    brush_settings.paint_mode = 0;
    paint_mode_apply(0);
}

// ---- Polygon fill ------------------------------------------------------------

std::map<int, std::vector<std::pair<int, int>>> spans;
// poly_fill takes a plain function for its spans, so the result has to go through a global, which
// fill() empties before every call.
void record_span(int row, int x0, int x1) { spans[row].push_back({x0, x1}); }

// Collects the filled pixels and checks the span contract on the way: within a row, spans come
// left to right and never share a pixel. Spans that merely touch are allowed. Starting from
// INT_MIN lets spans at negative columns through.
std::set<std::pair<int, int>> fill(const std::vector<StrokePoint> &p, int flags = SHAPE_OVERLAY)
{
    spans.clear();
    poly_fill("", p.data(), int(p.size()), flags, record_span);
    std::set<std::pair<int, int>> px;
    for (auto &[row, list] : spans) {
        int prev = INT_MIN;
        for (auto [a, b] : list) {
            EXPECT_GT(a, prev) << "spans of a row overlap";
            for (int x = a; x <= b; x++)
                EXPECT_TRUE(px.insert({x, row}).second);
            prev = std::max(prev, b);
        }
    }
    return px;
}

std::vector<StrokePoint> pts(std::initializer_list<std::pair<int, int>> l)
{
    std::vector<StrokePoint> v;
    for (auto [x, y] : l)
        v.push_back({x, y, 0, 0});
    return v;
}

TEST(PolyFill, RectangleStarAndDegenerateRows)
{
    // Both ends count as inside in each direction: columns 2 to 9 are 8 and rows 3 to 7 are 5. A
    // path that repeats its first point at the end, as below, has to give the same pixels.
    auto rect = fill(pts({{2, 3}, {9, 3}, {9, 7}, {2, 7}}));
    EXPECT_EQ(rect.size(), 8u * 5u);
    EXPECT_TRUE(rect.count({9, 7}) && rect.count({2, 3}));
    EXPECT_EQ(fill(pts({{2, 3}, {9, 3}, {9, 7}, {2, 7}, {2, 3}})), rect);
    // A five-point star drawn as one path leaves its inner pentagon empty.
    std::vector<StrokePoint> star;
    for (int k = 0; k < 5; k++) {
        // Steps of 144 degrees from the top visit every second corner of the pentagon, which makes
        // the path cross itself. The first points are (100, 20) and (147, 165), y growing
        // downwards.
        double a = -M_PI / 2 + k * 4 * M_PI / 5;
        star.push_back({int(std::lround(100 + 80 * std::cos(a))), int(std::lround(100 + 80 * std::sin(a))), 0, 0});
    }
    auto s = fill(star);
    // By the even-odd rule the centre is enclosed twice and so lies outside, while a point in the
    // upper tip is enclosed once and is filled.
    EXPECT_FALSE(s.count({100, 100}));
    EXPECT_TRUE(s.count({100, 35}));
    // One row: only the last-row rule; horizontal edges alone give nothing.
    EXPECT_TRUE(fill(pts({{0, 5}, {10, 5}, {20, 5}})).empty());
    // The point (10, 3) cuts a notch into the lower edge. Without the hull flag the column x = 10
    // would end near row 3, so (10, 8) being filled proves that the hull was used.
    auto hull = fill(pts({{0, 0}, {20, 0}, {20, 10}, {10, 3}, {0, 10}}), SHAPE_OVERLAY | SHAPE_HULL);
    EXPECT_TRUE(hull.count({10, 8})); // the notch is filled by the hull
}

// Outlines reaching far past any design are refused at once; others are filled whole.
TEST(PolyFill, OutsideNumbersAreRefused)
{
    // With no design loaded the outcome can't depend on a design's size, and the limits tested are
    // those of poly_fill alone.
    doc_free();
    auto rect = fill(pts({{2, -200000000}, {9, -200000000}, {9, 200000000}, {2, 200000000}}));
    EXPECT_TRUE(rect.empty());
    // The difference of these corners, 4000000000, does not fit a 32-bit int, so the refusal must
    // come before any edge arithmetic is done in that type.
    auto triangle = pts({{-2000000000, -2000000000}, {2000000000, -2000000000}, {0, 2000000000}});
    spans.clear();
    poly_fill("", triangle.data(), 3, SHAPE_OVERLAY, record_span);
    EXPECT_TRUE(spans.empty());
    EXPECT_TRUE(fill(pts({{-2000000000, 0}, {2000000000, 0}, {0, 20}}), SHAPE_OVERLAY | SHAPE_HULL).empty());
    // Past the design but within reach: every row.
    EXPECT_EQ(fill(pts({{2, -100}, {9, -100}, {9, 200}, {2, 200}})).size(), 8u * 301u);
}

// Even-odd reference at pixel centres, compared away from the outline.
TEST(PolyFill, MatchesReferenceOnRandomPolygons)
{
    std::mt19937 rng(5);
    for (int trial = 0; trial < 60; trial++) {
        // Between 3 and 11 corners on a 60 by 60 field, so self-crossing outlines, flat edges and
        // repeated corners can turn up. The seed is fixed, and the trial number in a failure
        // message leads back to the same polygon.
        int n = 3 + int(rng() % 9);
        std::vector<StrokePoint> p;
        for (int i = 0; i < n; i++)
            p.push_back({int(rng() % 60), int(rng() % 60), 0, 0});
        auto got = fill(p);
        for (int y = 0; y < 60; y++)
            for (int x = 0; x < 60; x++) {
                // The test row lies half a pixel down, between the whole-number corners. No corner
                // can then sit on it, a horizontal edge never straddles it, and the division by
                // b.y - a.y below can't be by zero.
                double px = x, py = y + 0.5;
                bool in = false;
                double near = 1e9;
                for (int i = 0; i < n; i++) {
                    const StrokePoint &a = p[size_t(i)], &b = p[size_t((i + 1) % n)];
                    if ((a.y > py) != (b.y > py)) {
                        // A ray to the right flips the state at every edge it crosses. For the
                        // edge (0, 0) to (10, 20) and y = 4 the crossing is at 4.5 * 10 / 20 =
                        // 2.25, so this edge counts for pixels 0 to 2 of that row.
                        double cx = a.x + (py - a.y) * (b.x - a.x) / double(b.y - a.y);
                        if (cx > px)
                            in = !in;
                    }
                    // Distance of the pixel to the edge.
                    double dx = b.x - a.x, dy = b.y - a.y, L = dx * dx + dy * dy;
                    // The nearest point is held to the edge's own length. Two equal neighbouring
                    // corners give L = 0, where t is set to 0 and the distance is measured to the
                    // corner.
                    double t = L ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / L, 0.0, 1.0) : 0;
                    near = std::min(near, std::hypot(a.x + t * dx - x, a.y + t * dy - y));
                }
                // Close to the outline the two methods may round to different pixels, so the
                // comparison starts beyond 1.5 pixels. Farther in or out there is no such excuse,
                // and every pixel must agree.
                if (near > 1.5) {
                    EXPECT_EQ(got.count({x, y}) == 1, in) << "trial " << trial << " at " << x << "," << y;
                }
            }
    }
}

// ---- Brush footprint -----------------------------------------------------------

TEST(Brush, FootprintTable)
{
    BrushFootprint *f = &brush_footprint;
    brush_settings_defaults(&brush_settings);
    paint_brush_build(0, 1, 1.0, 0, 0, f);
    EXPECT_EQ(f->width, 1);
    EXPECT_EQ(f->height, 1);
    EXPECT_EQ(f->strengths[0], 8191);
    // Size 3 does not give a symmetric disc: the top row holds column 1 alone, while the bottom
    // row reaches column 2.
    paint_brush_build(0, 3, 1.0, 0, 0, f);
    EXPECT_EQ(f->rows[0].left, 1);
    EXPECT_EQ(f->rows[0].right, 1);
    EXPECT_EQ(f->rows[1].left, 0);
    EXPECT_EQ(f->rows[1].right, 2);
    EXPECT_EQ(f->rows[2].right, 2);
    // An aspect below 1 narrows the brush, 20 * 0.5 = 10 columns. Above 1 it lowers it instead,
    // and 1.5 leaves 10 of 20 rows, so the size is the longer side in both cases.
    paint_brush_build(0, 20, 0.5, 0, 0, f);
    EXPECT_EQ(f->width, 10);
    paint_brush_build(1, 20, 1.5, 0, 0, f);
    EXPECT_EQ(f->width, 20);
    EXPECT_EQ(f->height, 10);
    // Spacing is a percentage of the size, and the footprint keeps the square of the distance: 20
    // percent of 100 is 20 pixels, stored as 400. It is read when the footprint is built, so it
    // has to be set first.
    brush_settings.spacing = 20;
    paint_brush_build(0, 100, 1.0, 0, 0, f);
    EXPECT_EQ(f->spacing2, 400);
    paint_brush_build(0, 100, 1.0, 0, 128, f);
    // At hardness 128 the exponent is about -3.97 and the centre value comes to 8007, a little
    // under the 8191 of a hard brush. The cell at (cx, cy) has to take exactly this first profile
    // entry.
    EXPECT_EQ(f->profile[0], int(8160 * (1 - std::exp(-(255.0 / 128) * (255.0 / 128))) + 1.5));
    EXPECT_EQ(f->strengths[size_t(f->cy) * f->width + size_t(f->cx)], f->profile[0]);
    int L = ((100 - 1) | 1) * 5;
    EXPECT_EQ(f->profile[L], 1);
    // The weight falls in a straight line with the coverage reached, here to about 0.51, so
    // repeated dabs approach full coverage ever more slowly. At hardness 100, below, there is no
    // such fall and dabs simply add up.
    EXPECT_NEAR(f->weights[4000], 1 - 4000 / 8191.0, 1e-6);
    paint_brush_build(0, 100, 1.0, 0, 100, f);
    EXPECT_EQ(f->weights[4000], 1.0f);
    paint_brush_build(0, 100, 1.0, 0, 255, f);
    // At the softest setting one dab leaves at most 2 of 8191 in the centre. That is below the 32
    // needed for a strength of 1, so a mark appears only where many dabs overlap.
    EXPECT_LE(f->profile[0], 2);
    EXPECT_LT(f->weights[4000], 1.0f);
}

TEST(Brush, ShapesStayInsideTheirTables)
{
    BrushFootprint *f = &brush_footprint;
    for (int shape = 0; shape <= 5; shape++)
        for (int size : {2, 7, 40, 333, 999})
            for (double angle : {0.0, 0.4, 0.785398, 2.0})
                for (double aspect : {0.3, 1.0, 1.7}) {
                    SCOPED_TRACE(testing::Message() << shape << " " << size << " " << angle << " " << aspect);
                    // Goes through 360 combinations of shape, size, angle and aspect. Sizes above
                    // 300 are built hard and the smaller ones soft, which takes both kinds of
                    // footprint through the bounds checks.
                    paint_brush_build(shape, size, aspect, angle, size > 300 ? 0 : 90, f);
                    ASSERT_LE(f->height, BRUSH_MAX_ROWS);
                    ASSERT_GE(f->width, 1);
                    EXPECT_GE(f->cx, 0);
                    EXPECT_LT(f->cx, f->width);
                    EXPECT_LT(f->cy, f->height);
                    int filled = 0;
                    for (int i = 0; i < f->height; i++) {
                        const BrushSpan &s = f->rows[i];
                        // A row with left beyond right is the footprint's way of saying that it is
                        // empty; its bounds mean nothing and are not checked.
                        if (s.left > s.right)
                            continue;
                        filled++;
                        EXPECT_GE(s.left, 0);
                        EXPECT_LT(s.right, f->width);
                    }
                    EXPECT_GT(filled, 0);
                }
}

TEST(Brush, DensityCellWraps)
{
    paint_lines_init(10);
    // A block of 3 from column 9 covers columns 9, 10 and 11, and in a cell 10 wide the last two
    // come back as 0 and 1. Column 2 staying clear shows that the block did not grow.
    density_mark(9, 3);
    for (int r = 0; r < 3; r++)
        for (int x : {9, 0, 1})
            EXPECT_EQ(paint_lines[r][x], 1) << r << " " << x;
    EXPECT_EQ(paint_lines[0][2], 0);
    paint_lines_init(0);
}

// ---- Span accumulator --------------------------------------------------------

std::vector<std::tuple<int, int, int>> flushed;
void record_flush(int r, int a, int b) { flushed.push_back({r, a, b}); }

TEST(Spans, MergeAndFlushRules)
{
    make_grey(100, 50);
    // The accumulator hands finished spans to this callback, so the test sees when a flush happens
    // and with what. No pixels are written.
    paint_cb.span = record_flush;
    paint_spans_begin(0);
    paint_spans_add(10, 5, 9);
    paint_spans_add(11, 4, 8);
    paint_spans_add(10, 8, 12);  // merges with row 10
    EXPECT_TRUE(flushed.empty());
    // Columns 13 to 19 would be left open, and a row holds a single span, so everything pending
    // goes out: both rows, in row order. The new span 20 to 25 is not among them, it starts the
    // next batch.
    paint_spans_add(10, 20, 25); // a gap in the row flushes first
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(flushed[0], std::make_tuple(10, 5, 12));
    EXPECT_EQ(flushed[1], std::make_tuple(11, 4, 8));
    // Row 30 does not adjoin row 10, so the pending 20 to 25 goes out as the third flush. The new
    // span is clipped from -5 to 200 down to 0 to 99, the width of the design.
    paint_spans_add(30, -5, 200); // a row gap flushes; clipping
    EXPECT_EQ(flushed.size(), 3u);
    paint_spans_add(60, 0, 1);   // outside the rows: ignored
    paint_spans_add(31, 9, 3);   // empty: ignored
    paint_spans_flush();
    // Four in all: the two ignored spans neither forced a flush nor were stored, and the explicit
    // flush delivers row 30.
    ASSERT_EQ(flushed.size(), 4u);
    EXPECT_EQ(flushed[3], std::make_tuple(30, 0, 99));
    paint_spans_end();
    flushed.clear();
    // Puts the real span callback back, since the recorder would otherwise stay installed in the
    // global for later tests.
    paint_mode_apply(0);
}

// ---- Modes and pressure ------------------------------------------------------

TEST(Modes, ToolMasksAndMarks)
{
    make_grey(50, 5);
    struct {
        int mode, tool, ok;
    } cases[] = {{0, 127, 1}, {0, 135, 1}, {1, 127, 1}, {1, 128, 0}, {14, 127, 1}, {14, 130, 0},
                 {5, 129, 1}, {5, 128, 0}, {10, 130, 1}, {10, 127, 0}, {12, 135, 1}, {2, 135, 0}};
    // The same tool is checked under different modes, since permission belongs to the pair: 127 is
    // fine in mode 0 but refused in mode 10, where 130 is accepted.
    for (auto c : cases) {
        brush_settings.paint_mode = uint8_t(c.mode);
        EXPECT_EQ(paint_mode_allows_tool(c.tool), c.ok) << c.mode << " " << c.tool;
    }
    brush_settings.paint_mode = 0;
    EXPECT_TRUE(paint_mode_allows_image(8, MODE_GREY));
    EXPECT_FALSE(paint_mode_allows_image(8, MODE_BITMAP));
    EXPECT_FALSE(paint_mode_allows_image(16, MODE_CMY));
    // An unknown mode has no row, so callers of paint_mode_row have to be ready for null.
    // Validation is the other half: it turns 99 into mode 0, and raises the zero size and grain to
    // 1.
    EXPECT_EQ(paint_mode_row(99), nullptr);
    BrushSettings bad{};
    bad.paint_mode = 99;
    bad.size = 0;
    brush_settings_validate(&bad);
    EXPECT_EQ(bad.paint_mode, 0);
    EXPECT_EQ(bad.size, 1);
    EXPECT_EQ(bad.grain, 1);
}

TEST(Pressure, BoundsPerTarget)
{
    brush_settings_defaults(&brush_settings);
    paint_pressure_curve_default(paint_pressure_curve);
    brush_settings.pressure_target = PARAM_SIZE;
    brush_settings.size = 40;
    // The table is built for the current target and has to be rebuilt whenever the target changes.
    // Applying a pressure then overwrites the setting itself: 40 becomes 100 at full pressure and
    // 1 at none.
    paint_pressure_lut_build();
    paint_pressure_apply(255);
    EXPECT_EQ(brush_settings.size, 100);
    paint_pressure_apply(0);
    EXPECT_EQ(brush_settings.size, 1);
    // Switching the target gives the size its saved value back; density bounds are x2.55.
    brush_settings.pressure_target = PARAM_DENSITY;
    // It is this call that restores the size, not the assignment of the target. Without it the
    // brush would keep the 1 left by the last pressure.
    paint_pressure_lut_build();
    EXPECT_EQ(brush_settings.size, 40);
    paint_pressure_apply(255);
    // 100 * 2.55 is slightly under 255 in floating point and is cut to 254; the lower bound 1 *
    // 2.55 is cut to 2. Full density comes back when the target is switched off and the table
    // rebuilt.
    EXPECT_EQ(brush_settings.density, 254); // int(100 x 2.55)
    paint_pressure_apply(0);
    EXPECT_EQ(brush_settings.density, 2);
    brush_settings.pressure_target = PARAM_NONE;
    paint_pressure_lut_build();
    EXPECT_EQ(brush_settings.density, 255);
}


TEST(Modes, LayeredCombines)
{
    std::mt19937 rng(3);
    make_layered(rng, 4, 64, 4, 16);
    for (int k = 1; k < 4; k++)
        layer_set_tone_count(k, 256);
    brush_settings_defaults(&brush_settings);
    sys_srandom(1);
    // Turns three levels into a combination code: each level goes to the nearest tone of its
    // layer, and the row of tones is looked up or added. Layer 0 stays at tone 0.
    auto code_of = [](int l1, int l2, int l3) {
        uint8_t row[LAYER_MAX] = {};
        row[1] = uint8_t(layer_nearest_tone(1, l1));
        row[2] = uint8_t(layer_nearest_tone(2, l2));
        row[3] = uint8_t(layer_nearest_tone(3, l3));
        return uint32_t(layer_find_or_add_combo(row));
    };
    // The way back from a code to a level: row c of the combination table holds one tone per
    // layer, and the layer's level list gives its value. Rounding to the nearest tone on the way
    // in is why the checks allow a difference of 1.
    auto lv = [](uint32_t c, int k) {
        const Document &d = cur_doc;
        return int(d.layers[k].levels[d.combo_table[size_t(c) * size_t(d.layer_count) + size_t(k)]]);
    };
    paint_layer_first = 1;
    paint_layer_second = 2;
    // Sum limit: (100, 200) is brought to 155 at once; (100, 100) rises towards it by the strength.
    uint32_t r = paint_comb_complement(code_of(100, 200, 0), 40, 0);
    // The two levels may add up to 255 at most, so beside 100 there is room for 155. 100 + 200 is
    // over and is cut even at the low strength 40. At strength 128 the pair (100, 100) stays at
    // 100, since half of 155 is less than what is there.
    EXPECT_NEAR(lv(r, 2), 155, 1);
    EXPECT_NEAR(lv(r, 1), 100, 1);
    EXPECT_NEAR(lv(paint_comb_complement(code_of(100, 100, 0), 255, 0), 2), 155, 1);
    EXPECT_NEAR(lv(paint_comb_complement(code_of(100, 100, 0), 128, 0), 2), 100, 1);
    // Transfer at full strength moves the first layer's level onto the second.
    r = paint_comb_transfer(code_of(120, 50, 0), 255, 0);
    // 120 leaves the first layer and 50 + 120 = 170 arrives on the second. With nothing to move,
    // as in the third check, the code itself has to come back unchanged.
    EXPECT_NEAR(lv(r, 1), 0, 1);
    EXPECT_NEAR(lv(r, 2), 170, 1);
    EXPECT_EQ(paint_comb_transfer(code_of(0, 50, 0), 255, 0), code_of(0, 50, 0));
    // Raise: only upwards.
    EXPECT_EQ(paint_comb_raise(code_of(50, 120, 0), 255, 0), code_of(50, 120, 0));
    EXPECT_NEAR(lv(paint_comb_raise(code_of(200, 120, 0), 255, 0), 2), 200, 1);
    // Layer operator max into layer 3.
    paint_op_a = 1;
    // The operator reads layers a and b and writes the target alone. Index 3 takes the larger of
    // 90 and 140; index 4 multiplies with 255 as one, so 255 * 128 / 255 = 128. The 10 already in
    // layer 3 does not enter the result at full strength.
    paint_op_b = 2;
    paint_op_target = 3;
    paint_op_index = 3;
    EXPECT_NEAR(lv(paint_comb_layer_op(code_of(90, 140, 10), 255, 0), 3), 140, 1);
    paint_op_index = 4; // multiply
    EXPECT_NEAR(lv(paint_comb_layer_op(code_of(255, 128, 10), 255, 0), 3), 128, 1);
    // The tone table with the identity changes nothing.
    for (int i = 0; i < 256; i++)
        paint_tone_table[i] = uint8_t(i);
    layer_sel.selected[2] = 1;
    // The number of selected layers is kept apart from the flags, so it has to be recounted after
    // every change to them, including the reset at the end.
    layer_count_selected();
    uint32_t c = code_of(30, 77, 5);
    EXPECT_EQ(paint_comb_table_layer(c, 255, 0), c);
    layer_sel.selected[2] = 0;
    layer_count_selected();
}

TEST(Modes, ToneStochasticMean)
{
    std::mt19937 rng(4);
    make_layered(rng, 2, 16, 2, 16);
    // With just five tones most levels fall between two of them, and the random choice has to
    // average out at the fractional position: 1.25 would mean tone 1 three times out of four.
    layer_set_tone_count(1, 5);
    sys_srandom(9);
    for (int level : {30, 100, 200}) {
        double sum = 0;
        const int N = 100000;
        for (int i = 0; i < N; i++)
            sum += tone_stochastic(1, level);
        // If the draws fall on two neighbouring tones, their deviation is 0.5 at most, which over
        // 100000 draws gives an error of the mean of about 0.0016. The bound of 0.01 is thus far
        // outside chance.
        EXPECT_NEAR(sum / N, layer_tone_position[1][level], 0.01) << level;
    }
}

TEST(Shape, Splines)
{
    StrokePoint p[6] = {{0, 0, 3, 0}, {100, 50, 3, 0}, {200, 0, 3, 0}, {300, 80, 3, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    for (int mode : {0, 1, 2}) {
        auto v = shape_spline_polyline(p, 4, mode);
        ASSERT_GT(v.size(), 10u) << mode;
        EXPECT_EQ(v.front().x, 0);
        // Modes 0 and 1 have to reach the last click exactly, while mode 2 is expected to end
        // elsewhere. All three start at x = 0.
        bool ends_on_last = v.back().x == 300 && v.back().y == 80;
        EXPECT_EQ(ends_on_last, mode != 2) << mode;
    }
    auto q = shape_bspline_quadratic_polyline(p, 3, 0);
    ASSERT_GE(q.size(), 2u);
    EXPECT_EQ(q.front().x, 0);
    EXPECT_EQ(q.front().y, 0);
    // Ends on the t = 0.99 sample of the only segment, not on the point at t = 1.
    double t = 0.99, b0 = (1 - t) * (1 - t) / 2, b1 = 0.5 + t * (1 - t), b2 = t * t / 2;
    // The weights at 0.99 are 0.00005, 0.5099 and 0.49005, so x is int(0.5 + 50.99 + 98.01) = 149.
    // At t = 1 it would be 150, the midpoint between the last two points.
    EXPECT_NEAR(q.back().x, int(0.5 + b0 * 0 + b1 * 100 + b2 * 200), 1);
    EXPECT_NE(q.back().x, 150);
    // Many clicks fit.
    std::vector<StrokePoint> many;
    // Scatters the points with remainders, which keeps them inside 5000 by 3000 and makes the
    // outline jump from row to row, so the point lists get long.
    for (int i = 0; i < 1002; i++)
        many.push_back({i * 13 % 5000, (i * 7919) % 3000, 2, 0});
    EXPECT_GT(shape_bspline_quadratic_polyline(many.data(), 1000, SHAPE_FILLED).size(), 1000u);
    for (int mode : {0, 1, 2})
        EXPECT_FALSE(shape_spline_polyline(many.data(), 1000, mode).empty());
    // A rotation below 5 degrees leaves the ellipse unrotated.
    StrokePoint e[3] = {{0, 0, 1, 0}, {40, 20, 1, 0}, {41, 21, 1, 0}};
    // The point counts stand in for the shapes: an unrotated result has as many points as the
    // plain ellipse. The second direction below is far off the axis and must give another count.
    EXPECT_EQ(shape_ellipse_rotated(e, 3).size(), shape_ellipse_points(e).size());
    e[2] = {-40, 60, 1, 0};
    EXPECT_NE(shape_ellipse_rotated(e, 3).size(), shape_ellipse_points(e).size());
}


TEST(SoftEdge, RampFromOutlineToWidth)
{
    make_grey(200, 200);
    cur_doc.x_res = 1.0;
    StrokePoint sq[5] = {{10, 10, 0, 0}, {150, 10, 0, 0}, {150, 150, 0, 0}, {10, 150, 0, 0}, {10, 10, 0, 0}};
    // The strengths are addressed relative to the left column passed here, 10, and the width 141
    // covers 10 to 150. That is why the checks subtract 10 from x, while the lines served further
    // down are indexed by the design's own column.
    paint_soft_edge_init(sq, 5, 1, 10, 0, 141, 51, 255); // W = 20
    EXPECT_EQ(soft_edge_strength(10, 50 - 10), 0);       // on the outline
    EXPECT_EQ(soft_edge_strength(80, 80 - 10), 255);     // core
    EXPECT_EQ(soft_edge_strength(40, 50 - 10), 255);     // 30 inside
    int prev = -1;
    // Walks down from the top edge at column 70. The strength may pause but not drop, and 21
    // pixels in, just past the width of 20, it must have reached the full 255.
    for (int y = 10; y <= 31; y++) {
        int v = soft_edge_strength(y, 70 - 10);
        EXPECT_GE(v, prev) << y;
        prev = v;
    }
    EXPECT_EQ(prev, 255);
    // Served rows follow the exact strengths within the interpolation.
    for (int y = 10; y < 40; y++) {
        const uint8_t *line = paint_soft_edge_line(y);
        ASSERT_NE(line, nullptr);
        EXPECT_NEAR(line[70], soft_edge_strength(y, 60), 24) << y;
    }
    paint_soft_edge_init(nullptr, 0, 1, 0, 0, 0, 0, 255);
    // Zero width: no division by zero, full strength away from the outline.
    paint_soft_edge_init(sq, 5, 1, 10, 0, 141, 1, 255);
    EXPECT_EQ(soft_edge_strength(10, 0), 0);
    EXPECT_EQ(soft_edge_strength(12, 50), 255);
    paint_soft_edge_init(nullptr, 0, 1, 0, 0, 0, 0, 255);
    // Bitmap and indexed designs get dithered 0/255 edges.
    cur_doc.image_mode = MODE_INDEXED;
    paint_soft_edge_init(sq, 5, 1, 10, 0, 141, 51, 255);
    for (int y = 10; y < 30; y++) {
        const uint8_t *line = paint_soft_edge_line(y);
        for (int x = 10; x <= 150; x++)
            EXPECT_TRUE(line[x] == 0 || line[x] == 255);
    }
    paint_soft_edge_init(nullptr, 0, 1, 0, 0, 0, 0, 255);
}

TEST(Modes, ToneTableOnTheDesignIsUndoable)
{
    make_grey(1500, 20);
    auto bytes = stored();
    auto before = pixels();
    for (int i = 0; i < 256; i++)
        paint_tone_table[i] = uint8_t(255 - i);
    // The width of 1500 makes the call cross a segment boundary. Every pixel changes under this
    // inverse table, since no whole number equals 255 minus itself, so an untouched stretch can't
    // go unnoticed.
    ASSERT_EQ(paint_apply_tone_lut(-1), 1);
    auto after = pixels();
    for (size_t k = 0; k < after.size(); k++)
        ASSERT_EQ(after[k], 255 - before[k]);
    undo_revert_step();
    EXPECT_EQ(stored(), bytes);
    // The table is a global that other tests use too, so the identity is put back.
    for (int i = 0; i < 256; i++)
        paint_tone_table[i] = uint8_t(i);
}

TEST(Modes, SmearCarriesPixelsAndIsOneStep)
{
    make_grey(300, 60);
    std::vector<uint32_t> row(300);
    for (int r = 0; r < 60; r++) {
        for (int x = 0; x < 300; x++)
            row[size_t(x)] = x < 100 ? 200 : 0;
        line_put(row.data(), r, 0, 300);
    }
    undo_reset();
    auto bytes = stored();
    brush_settings.paint_mode = 14;
    brush_settings.size = 20;
    brush_settings.hardness = 100;
    // The stroke is driven by hand here instead of through paint_path, because that would replace
    // the dab callback this mode has just installed with the recording one.
    paint_mode_apply(0);
    line_set_mode(LINE_START);
    PaintSample path[3] = {{80, 30, 0}, {120, 30, 0}, {160, 30, 0}};
    paint_stroke_run(path, 3);
    line_set_mode(LINE_END);
    std::vector<uint32_t> got(300);
    line_get(got.data(), 30, 0, 300);
    // Column 125 was 0 and lies 25 pixels past the light area, farther than the brush's radius of
    // 10, so the value can only have been carried there. Column 299 is well beyond the end of the
    // stroke.
    EXPECT_GT(got[125], 0u); // the light pixels were carried to the right
    EXPECT_EQ(got[299], 0u);
    EXPECT_EQ(undo_counts[UNDO_STACK], 1);
    undo_revert_step();
    EXPECT_EQ(stored(), bytes);
    brush_settings.paint_mode = 0;
    paint_mode_apply(0);
}


// ---- Span painters on the stored segments ---------------------------------------

std::vector<uint8_t> segment_bytes(int row, int c)
{
    // Copies the stored bytes of one segment, without the flags of the size word. Unlike stored()
    // it does not flush, so it suits painters that write to the segments directly.
    RowSegment seg = seg_at(row, c);
    size_t n = *seg.size_word & SEG_SIZE_MASK;
    return std::vector<uint8_t>(*seg.data, *seg.data + n);
}

// Builds the expected encoding: 16-bit words, low byte first, with the value in the low bits and
// the run length less one above it. At 8 bits the longest run is 256, so 924 pixels become 256,
// 256, 256 and 156. Full runs come first and the rest last; the painters have to split in the same
// order for the bytes to match.
std::vector<uint8_t> rle(int bits, std::initializer_list<std::pair<uint32_t, int>> runs)
{
    uint32_t max_run = (0xFFFFu >> bits) + 1;
    std::vector<uint8_t> out;
    for (auto [v, n] : runs)
        while (n > 0) {
            int r = int(std::min<uint32_t>(uint32_t(n), max_run));
            uint16_t w = uint16_t(v | uint32_t(r - 1) << bits);
            out.push_back(uint8_t(w));
            out.push_back(uint8_t(w >> 8));
            n -= r;
        }
    return out;
}

void indexed_doc(int width, int height, int colours, int bits)
{
    // The index width decides how segments are stored, which is what the tests vary: they expect
    // runs for 6 to 15 bits and raw pixels for 16 and 24. The mode is applied last, once image
    // mode and brush defaults are in place.
    make_doc(width, height, colours, bits);
    cur_doc.image_mode = MODE_INDEXED;
    undo_reset();
    brush_settings_defaults(&brush_settings);
    paint_mode_apply(0);
}

void fill_rect(int x0, int y0, int x1, int y1)
{
    StrokePoint r[4] = {{x0, y0, 0, 0}, {x1, y0, 0, 0}, {x1, y1, 0, 0}, {x0, y1, 0, 0}};
    // Uses whatever span callback the last paint_mode_apply chose, so colour and protection are
    // those of the current mode. The undo step is opened here because poly_fill is called without
    // a stroke around it.
    undo_begin_step(UNDO_SEGMENTS);
    poly_fill("", r, 4, SHAPE_CLOSED | SHAPE_FILLED, paint_cb.span);
    undo_close_step();
}

TEST(SpanPainter, RectangleOverRunLengthSegments)
{
    for (int bits : {6, 8, 12, 15}) {
        SCOPED_TRACE(bits);
        indexed_doc(1100, 4, 20, bits);
        ASSERT_EQ(seg_format_current->storage, SEG_RLE);
        seg_at(1, 0).size_word[0] |= SEG_FLAG_15; // flags of the size word are kept
        ui_set_current_colour(3);
        auto bytes = stored();
        fill_rect(100, 1, 1050, 2);
        // The rectangle spans columns 100 to 1050. Segment 0 therefore holds 100 old pixels and
        // 924 new ones, and segment 1 holds 27 new ones, 1024 to 1050, then the 49 left up to
        // column 1099. Row 0 lies outside and keeps its single value.
        EXPECT_EQ(segment_bytes(1, 0), rle(bits, {{0, 100}, {3, 924}}));
        EXPECT_EQ(segment_bytes(2, 1), rle(bits, {{3, 27}, {0, 49}}));
        EXPECT_EQ(segment_bytes(0, 0), rle(bits, {{0, 1024}}));
        EXPECT_TRUE(*seg_at(1, 0).size_word & SEG_FLAG_15);
        // Two fills of the same segments in one step journal each segment once.
        undo_begin_step(UNDO_SEGMENTS);
        StrokePoint r[4] = {{10, 1, 0, 0}, {20, 1, 0, 0}, {20, 2, 0, 0}, {10, 2, 0, 0}};
        poly_fill("", r, 4, 0, paint_brush_span);
        poly_fill("", r, 4, 0, paint_brush_span);
        // The step still open sits at the index of the current count, as it is not counted until
        // it closes. Two rows with one segment each make two entries, although both were painted
        // twice.
        EXPECT_EQ(undo_stacks[UNDO_STACK][undo_counts[UNDO_STACK]].journaled, 2u);
        undo_close_step();
        // Two steps were made, the large rectangle and the double fill, so two reverts lead back
        // to the first bytes.
        undo_revert_step();
        undo_revert_step();
        EXPECT_EQ(stored(), bytes);
    }
}

TEST(SpanPainter, RawSegmentsAndProtectedRuns)
{
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        indexed_doc(1030, 3, 50, bits);
        ASSERT_NE(seg_format_current->storage, SEG_RLE);
        std::vector<uint32_t> row(1030);
        for (int x = 0; x < 1030; x++)
            row[size_t(x)] = x >= 500 && x < 520 ? 7 : uint32_t(x % 5);
        // Twenty pixels of value 7 lie inside the rectangle to be filled. Protecting 7 splits the
        // span, so the fill has to resume after the protected stretch.
        line_put(row.data(), 1, 0, 1030);
        undo_reset();
        cur_doc.selection->selection[7] = 1;
        ui_set_current_colour(40);
        auto bytes = stored();
        fill_rect(300, 1, 1027, 2);
        std::vector<uint32_t> got(1030);
        line_get(got.data(), 1, 0, 1030);
        for (int x = 0; x < 1030; x++) {
            uint32_t want = (x < 300 || x > 1027 || row[size_t(x)] == 7) ? row[size_t(x)] : 40;
            ASSERT_EQ(got[size_t(x)], want) << x;
        }
        auto seg = segment_bytes(1, 0);
        // Raw storage has a fixed size whatever the content: 1024 pixels of 2 or 3 bytes.
        ASSERT_EQ(seg.size(), bits == 16 ? 2048u : 3072u);
        if (bits == 24) { // 3-byte big-endian values
            EXPECT_EQ(std::vector<uint8_t>(seg.begin() + 3 * 300, seg.begin() + 3 * 301),
                      (std::vector<uint8_t>{0, 0, 40}));
        }
        cur_doc.selection->selection[7] = 0;
        undo_revert_step();
        EXPECT_EQ(stored(), bytes);
    }
    // A protected run inside a run-length span keeps its run.
    indexed_doc(1024, 2, 20, 8);
    std::vector<uint32_t> row(1024, 2);
    std::fill(row.begin() + 400, row.begin() + 450, 9u);
    line_put(row.data(), 0, 0, 1024);
    cur_doc.selection->selection[9] = 1;
    ui_set_current_colour(5);
    fill_rect(0, 0, 1023, 1);
    // The rewritten segment has to keep the protected stretch as one run between the two new ones:
    // 400 + 50 + 574 = 1024. Equal neighbours must be joined as far as the run limit allows.
    EXPECT_EQ(segment_bytes(0, 0), rle(8, {{5, 400}, {9, 50}, {5, 574}}));
    cur_doc.selection->selection[9] = 0;
}

TEST(SpanPainter, HardOpaqueStrokeThroughTheSpanAccumulator)
{
    indexed_doc(3000, 80, 30, 8);
    brush_settings.pressure_target = PARAM_SIZE;
    // With equal bounds the pressure can't alter the size. The samples here carry pressure 0,
    // which would otherwise shrink the brush to its lower bound.
    brush_settings.pressure_min = brush_settings.pressure_max = 15; // the pen keeps size 15
    brush_settings.size = 15;
    ui_set_current_colour(12);
    paint_mode_apply(0);
    ASSERT_EQ(paint_cb.dab, paint_dab_solid);
    auto bytes = stored();
    line_set_mode(LINE_START);
    // The solid dab hands its rows to the accumulator, so it has to be started before the stroke.
    // Ending it before LINE_END gets the last pending spans into the segments while the line
    // session is still open.
    paint_spans_begin(0);
    PaintSample path[3] = {{1000, 40, 0}, {1100, 45, 0}, {1020, 60, 0}};
    paint_stroke_run(path, 3);
    paint_spans_end();
    line_set_mode(LINE_END);
    // Reference: the footprint at every point of the walk, all at the colour.
    std::vector<uint32_t> got = pixels();
    size_t painted = 0;
    for (uint32_t v : got)
        painted += v == 12;
    EXPECT_GT(painted, 1500u);
    EXPECT_EQ(got[size_t(40) * 3000 + 1000], 12u);
    EXPECT_EQ(got[size_t(45) * 3000 + 1100], 12u);
    EXPECT_EQ(got[size_t(10) * 3000 + 1000], 0u);
    // Runs, not one word a pixel.
    EXPECT_LE(segment_bytes(40, 0).size(), 10u); // 0 x 993 in four words, then 12
    EXPECT_EQ(undo_counts[UNDO_STACK], 1);
    undo_revert_step();
    EXPECT_EQ(stored(), bytes);
    brush_settings.pressure_target = PARAM_NONE;
    paint_mode_apply(0);
}

TEST(SpanPainter, AHardOpaqueDabAcrossTheRepeatEdgePaintsBothPieces)
{
    indexed_doc(300, 40, 30, 8);
    cur_doc.repeat_mode = 1;
    brush_settings.pressure_target = PARAM_SIZE;
    brush_settings.pressure_min = brush_settings.pressure_max = 11;
    brush_settings.size = 11;
    ui_set_current_colour(12);
    paint_mode_apply(0);
    ASSERT_EQ(paint_cb.dab, paint_dab_solid);
    line_set_mode(LINE_START);
    paint_spans_begin(0);
    // Size 11 around (297, 1) covers columns 292 to 302 and rows -4 to 6, so it leaves the design
    // on two sides at once. Row -1 comes back as 39 and column 301 as 1, which gives the four
    // places checked below.
    PaintSample at[1] = {{297, 1, 0}};
    paint_stroke_run(at, 1);
    paint_spans_end();
    line_set_mode(LINE_END);
    std::vector<uint32_t> got = pixels();
    EXPECT_EQ(got[size_t(1) * 300 + 299], 12u);
    EXPECT_EQ(got[size_t(1) * 300 + 2], 12u) << "the piece past the right edge";
    EXPECT_EQ(got[size_t(39) * 300 + 297], 12u) << "the piece past the top";
    EXPECT_EQ(got[size_t(39) * 300 + 1], 12u) << "the corner";
    EXPECT_EQ(got[size_t(1) * 300 + 10], 0u);
    cur_doc.repeat_mode = 0;
    brush_settings.pressure_target = PARAM_NONE;
    paint_mode_apply(0);
}

TEST(Paint, PickedColourBecomesAPaletteEntry)
{
    indexed_doc(200, 20, 10, 8);
    // The picked colour is written to slot 11 directly, beyond the ten colours in use, so there
    // has to be room for it.
    ASSERT_GT(cur_doc.palette_room, 12);
    cur_doc.palette[11] = PaletteEntry{0, 10, 20, 30}; // picked, not yet in the palette
    ui_set_current_colour(11);
    brush_settings.size = 3;
    paint_path({{50, 10, 0}});
    // The stroke takes the colour in as the next free entry, 10, and the current colour follows
    // from 11 to 10. The pixels have to hold the new index, not the one that was picked.
    EXPECT_EQ(cur_doc.colours, 11);
    EXPECT_EQ(ui_current_colour(), 10);
    std::vector<uint32_t> got(200);
    line_get(got.data(), 10, 0, 200);
    EXPECT_EQ(got[50], 10u);
    EXPECT_EQ(cur_doc.palette[10].b, 30);
}

// A combine that makes one new colour on its first call, as the layered combines do.
int new_colour = -1;
uint32_t new_colour_combine(uint32_t, int, uint32_t)
{
    // Appending happens once per dab, at the first pixel that gets combined; later pixels reuse
    // the index. On a full palette this widens the design's index while the dab is still being
    // painted, so anything the dab holds about the format goes stale at that moment.
    if (new_colour < 0)
        new_colour = pal_append_rgb(1, 2, 3);
    return uint32_t(new_colour);
}

// What a dab left behind, in a form that can be compared between index widths: markers are moved
// to bit 31, and bits is the width after the dab.
struct DabResult {
    std::vector<uint32_t> px;
    std::vector<uint16_t> coverage; // per pixel of the dab's box, 0 where untouched
    std::vector<uint32_t> pre;
    int bits;
};

// One dab of the current brush at (x, y) on a 32-colour design stored in `bits`
// index bits (6: full, so the new colour widens the index mid-dab).
DabResult new_colour_dab(int bits, int variant, int x, int y)
{
    make_doc(300, 40, 32, bits, variant);
    cur_doc.image_mode = MODE_INDEXED;
    const SegmentFormat *f = seg_format_current;
    std::vector<uint32_t> row(300);
    for (int r = 0; r < 40; r++) {
        for (int c = 0; c < 300; c++)
            row[size_t(c)] = uint32_t((c / 3 + r) % 32) | (variant && (c + r) % 5 == 0 ? f->marker_bit : 0);
        line_put(row.data(), r, 0, 300);
    }
    undo_reset();
    paint_mode_apply(0);
    // Has to follow paint_mode_apply, which would put the mode's own combine back. The same random
    // seed is set for every run, so two runs draw alike and differ in the index width alone.
    paint_cb.combine = new_colour_combine;
    new_colour = -1;
    sys_srandom(11);
    line_set_mode(LINE_START);
    paint_work_alloc();
    undo_begin_step(UNDO_SEGMENTS);
    paint_dab_spans(x, y);
    DabResult res;
    res.bits = cur_doc.index_bits;
    // The format is fetched again after the dab: f describes the segments before a possible
    // widening, and its marker bit would then be the wrong one.
    const SegmentFormat *g = seg_format_current;
    for (int r = 0; r < 40; r++)
        for (int c = 0; c < 300; c++) {
            // Coverage and earlier values exist only while the work buffers do, so they are read
            // before the commit and the free. A segment the dab did not reach has no entry and
            // counts as 0.
            const PaintWorkEntry *e = paint_work_entry(r, c / SEG_PIXELS);
            res.coverage.push_back(e ? e[c % SEG_PIXELS].coverage : 0);
            // Markers compared by presence: their bit moves with the width.
            uint32_t p = e ? e[c % SEG_PIXELS].pre : 0;
            res.pre.push_back((p & (g->marker_bit - 1)) | (p & g->marker_bit ? 0x80000000u : 0));
        }
    paint_work_commit();
    paint_work_free();
    undo_close_step();
    line_set_mode(LINE_END);
    for (uint32_t v : pixels())
        res.px.push_back((v & (g->marker_bit - 1)) | (variant && (v & g->marker_bit) ? 0x80000000u : 0));
    paint_mode_apply(0);
    return res;
}

TEST(Paint, ADabThatWidensTheIndexPaintsItsWholeFootprint)
{
    struct Case {
        const char *what;
        int hardness, density, variant;
    };
    for (Case c : {Case{"hard", 0, 255, 0}, Case{"hard, markers", 0, 255, 1}, Case{"soft dithered", 150, 255, 0},
                   Case{"hard with density", 0, 128, 0}, Case{"soft with density", 90, 100, 1}}) {
        SCOPED_TRACE(c.what);
        brush_settings_defaults(&brush_settings);
        brush_settings.size = 15;
        brush_settings.hardness = uint8_t(c.hardness);
        brush_settings.density = uint8_t(c.density);
        paint_submode = PAINT_FREEHAND;
        // The run at 7 bits has room for the new colour and serves as the yardstick. The run at 6
        // bits has to widen in the middle of the dab and must still give the same coverage, the
        // same earlier values and the same pixels.
        DabResult wide = new_colour_dab(7, c.variant, 150, 20);
        ASSERT_EQ(wide.bits, 7);
        DabResult narrow = new_colour_dab(6, c.variant, 150, 20);
        ASSERT_EQ(narrow.bits, 7);
        EXPECT_EQ(narrow.coverage, wide.coverage);
        EXPECT_EQ(narrow.pre, wide.pre);
        int diff = 0;
        for (size_t i = 0; i < wide.px.size(); i++)
            if (narrow.px[i] != wide.px[i] && diff++ < 3)
                ADD_FAILURE() << "pixel " << i % 300 << "," << i / 300 << ": " << narrow.px[i] << " on the full palette, "
                              << wide.px[i] << " on the wide one";
        // A hard brush paints every pixel of its footprint the new colour, markers kept.
        if (c.hardness == 0 && c.density == 255) {
            int painted = 0;
            for (size_t i = 0; i < narrow.px.size(); i++)
                if (narrow.coverage[i]) {
                    painted++;
                    EXPECT_EQ(narrow.px[i] & 0x7FFFFFFF, 32u) << i % 300 << "," << i / 300;
                    EXPECT_EQ(narrow.px[i] & 0x80000000u, narrow.pre[i] & 0x80000000u);
                }
            EXPECT_GT(painted, 120); // of 177, less the protected marked ones
        }
    }
    brush_settings_defaults(&brush_settings);
}

} // namespace

// Pressure on the tone of a layered design: the selected layer is painted at the tone the
// pressure gives, the others are left as they were.
TEST(Pressure, ToneReachesTheLayers)
{
    std::mt19937 rng(5);
    make_layered(rng, 3, 200, 20, 16);
    layer_set_tone_count(1, 256);
    layer_set_tone_count(2, 256);
    brush_settings_defaults(&brush_settings);
    paint_pressure_curve_default(paint_pressure_curve);
    brush_settings.size = 9;
    brush_settings.hardness = 0;
    brush_settings.pressure_target = PARAM_TONE;
    paint_pressure_lut_build();
    // The brush level for layers is set to 255 on purpose: if the pressure's tone were ignored,
    // the layer would show 255 and not the lower tone expected below.
    layer_brush_level = 255;
    memset(layer_sel.selected, 0, sizeof layer_sel.selected);
    layer_sel.selected[1] = 1;
    layer_count_selected();
    undo_reset();
    sys_srandom(3);
    for (int pressure : {60, 160}) {
        SCOPED_TRACE(pressure);
        // The pressure doubles as the position, so the two strokes start at columns 60 and 160 and
        // do not touch.
        const int x = pressure;
        paint_path({{x, 10, pressure}, {x + 10, 10, pressure}});
        // Read after the stroke, because applying the pressure leaves its tone in the brush
        // settings. The bound of 250 makes sure the pressure did lower it.
        const int want = brush_settings.tone; // the tone the pressure gave
        ASSERT_LT(want, 250);
        uint32_t v = 0;
        line_get(&v, 10, x + 5, 1);
        const Document &d = cur_doc;
        const uint8_t *row = d.combo_table + size_t(v) * size_t(d.layer_count);
        EXPECT_NEAR(d.layers[1].levels[row[1]], want, 2);
        EXPECT_EQ(row[2], 0);
    }
    brush_settings.pressure_target = PARAM_NONE;
    paint_pressure_lut_build();
}

// Trim (mode 12) on a design without marks switches it to marker variant 2; the marks of a
// stroke then survive a merge in that variant, a save and a reopen.
TEST(Modes, TrimMarksSurviveAMergeAndAReopen)
{
    make_doc(300, 20, 6, 0, 0);
    Document &d = cur_doc;
    for (int i = 0; i < 6; i++)
        d.palette[i] = PaletteEntry{0, uint8_t(40 * i), uint8_t(200 - 30 * i), uint8_t(i)};
    std::vector<uint32_t> row(300);
    for (int x = 0; x < 300; x++)
        row[size_t(x)] = uint32_t(x / 10 % 6);
    for (int r = 0; r < d.height; r++)
        line_put(row.data(), r, 0, 300);
    lut_update(LUT_BUILD);
    undo_reset();
    brush_settings_defaults(&brush_settings);
    brush_settings.size = 5;
    // Mode 0 is applied first, so that going to mode 12 is a change of mode. The design was made
    // without markers, and by the assertion below it has variant 2.
    brush_settings.paint_mode = 0;
    paint_mode_apply(0);
    brush_settings.paint_mode = 12;
    brush_settings.mark_op = 0;
    paint_mode_apply(0);
    ASSERT_EQ(d.marker_variant, 2);
    paint_path({{100, 10, 0}, {160, 10, 0}});

    auto marks = [] {
        std::vector<int> at;
        const Document &doc = cur_doc;
        // The marker is the top bit of the index, worked out anew at every call, since a merge or
        // a reopen may change the width. Positions are returned without colours: the merge is free
        // to alter those, but not which pixels are marked.
        const uint32_t marker = 1u << (doc.index_bits - 1);
        std::vector<uint32_t> v(size_t(doc.width));
        for (int r = 0; r < doc.height; r++) {
            line_get(v.data(), r, 0, doc.width);
            for (int x = 0; x < doc.width; x++)
                if (v[size_t(x)] & marker)
                    at.push_back(r * doc.width + x);
        }
        return at;
    };
    const std::vector<int> painted = marks();
    ASSERT_GT(painted.size(), 100u);

    const uint32_t picked[2] = {1, 3};
    ASSERT_EQ(pal_merge_apply(picked, 2), 0);
    EXPECT_EQ(marks(), painted) << "after the merge";

    const std::string path = std::string(sys_special_folder(SYS_FOLDER_TEMP)) + "/trim-marks.dzn";
    ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
    dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
    ASSERT_EQ(cur_doc.width, 300);
    EXPECT_EQ(marks(), painted) << "after a save and a reopen";
    brush_settings.paint_mode = 0;
    paint_mode_apply(0);
    unlink(path.c_str());
}
