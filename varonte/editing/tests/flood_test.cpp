// The fill tool's run fill against a reference fill on expanded pixels: whole run
// words rewritten in place, 4-connectivity, the repeat and brick wrap, sub-modes and
// the grey band, and index widening in the middle of a fill.
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/document/lut.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view.h"
#include "varonte/document/undo.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/flood.h"
#include "varonte/editing/modes.h"
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

namespace {

// Expands the whole current design into one vector, row by row, so pixel (x, y) is at y * width +
// x. The tests take it as a snapshot before and after a fill and after an undo.
std::vector<uint32_t> pixels()
{
    const Document &d = cur_doc;
    std::vector<uint32_t> v(size_t(d.width) * size_t(d.height));
    for (int r = 0; r < d.height; r++)
        line_get(v.data() + size_t(r) * size_t(d.width), r, 0, d.width);
    return v;
}

// The inverse of pixels(): v must hold width x height values for the design that is current, so
// make_doc has to come first.
void put_pixels(const std::vector<uint32_t> &v)
{
    const Document &d = cur_doc;
    for (int r = 0; r < d.height; r++)
        line_put(v.data() + size_t(r) * size_t(d.width), r, 0, d.width);
}

// A copy of one segment's encoded bytes and format, which stays comparable after the fill has
// rewritten the segment itself.
struct SegBytes {
    std::vector<uint8_t> bytes;
    uint8_t format;
};
// Copies the segments in row order, so segment c of row r is at r * segs_per_row + c; the in-place
// test relies on that index.
std::vector<SegBytes> stored()
{
    const Document &d = cur_doc;
    std::vector<SegBytes> s;
    for (int r = 0; r < d.height; r++)
        for (int c = 0; c < d.segs_per_row; c++) {
            RowSegment seg = seg_at(r, c);
            // The size word is masked because SEG_SIZE_MASK covers just the byte count; the
            // unmasked word could give a wrong length to copy.
            size_t n = *seg.size_word & SEG_SIZE_MASK;
            s.push_back({std::vector<uint8_t>(*seg.data, *seg.data + n), *seg.format});
        }
    return s;
}

// Rows of runs of random colours below `colours`, runs up to `maxrun` long.
std::vector<uint32_t> runs_image(std::mt19937 &rng, int w, int h, uint32_t colours, int maxrun)
{
    std::vector<uint32_t> v(size_t(w) * size_t(h));
    for (int r = 0; r < h; r++)
        for (int x = 0; x < w;) {
            uint32_t c = rng() % colours;
            int n = 1 + int(rng() % uint32_t(maxrun));
            // A run is cut at the right edge, so each row is filled exactly and the next row
            // starts a run of its own.
            for (int i = 0; i < n && x < w; i++, x++)
                v[size_t(r) * size_t(w) + size_t(x)] = c;
        }
    return v;
}

// The 4-connected region of fillable pixels from (x, y), wrapped through the repeat when on.
std::vector<bool> reference_region(const std::vector<uint32_t> &px, int x, int y, const std::set<uint32_t> &fill)
{
    const Document &d = cur_doc;
    std::vector<bool> in(px.size(), false);
    std::vector<std::pair<int, int>> todo;
    // Takes a neighbour into the region if it is fillable and not yet in it. With the repeat on, a
    // position outside the design is wrapped back in; without it, the position is dropped.
    auto visit = [&](int64_t vx, int64_t vy) {
        int ix = int(vx), iy = int(vy);
        if (d.repeat_mode) {
            view_repeat_wrap(&ix, &iy);
        } else if (vx < 0 || vy < 0 || vx >= d.width || vy >= d.height) {
            return;
        }
        size_t i = size_t(iy) * size_t(d.width) + size_t(ix);
        if (in[i] || !fill.count(px[i]))
            return;
        // Marked when pushed, not when popped, so a pixel reached from several sides is queued
        // once and the loop ends.
        in[i] = true;
        todo.push_back({ix, iy});
    };
    visit(x, y);
    while (!todo.empty()) {
        auto [cx, cy] = todo.back();
        todo.pop_back();
        visit(int64_t(cx) - 1, cy);
        visit(int64_t(cx) + 1, cy);
        visit(cx, int64_t(cy) - 1);
        visit(cx, int64_t(cy) + 1);
    }
    return in;
}

// Fixture for fills on the global document and brush. What a test may leave set (the colour mask,
// the combine callback, the repeat and its step) is reset in TearDown, so the next test starts
// without it.
class FloodTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        brush_settings_defaults(&brush_settings);
        flood_set_fixed(0, 0);
    }
    void TearDown() override
    {
        flood_mask_free();
        paint_cb.combine = nullptr;
        cur_doc.repeat_mode = 0;
        cur_doc.step_x = cur_doc.step_y = 0;
    }
    // A design of w x h with the given colours, holding px.
    void design(int w, int h, int colours, const std::vector<uint32_t> &px)
    {
        make_doc(w, h, colours);
        put_pixels(px);
        // The undo list is emptied after the pixels are written, so the fill is the first step a
        // test can count or revert.
        undo_reset();
        flood_mask_alloc();
    }
    // Fixed fill of the colours in `fill` with `value` from (x, y), checked against
    // the reference; returns the region.
    std::vector<bool> fixed_fill(int x, int y, const std::set<uint32_t> &fill, uint32_t value)
    {
        // The snapshot must come before the fill: the reference region is worked out from the old
        // colours, which the fill overwrites.
        auto before = pixels();
        flood_mask_clear();
        for (uint32_t v : fill)
            flood_mask_mark(v);
        flood_set_fixed(1, value);
        undo_begin_step(UNDO_SEGMENTS);
        // flood_fill takes the row first and then the column, the reverse of this helper's (x, y).
        flood_fill(y, x);
        undo_close_step();
        auto after = pixels();
        auto region = reference_region(before, x, y, fill);
        for (size_t i = 0; i < before.size(); i++) {
            uint32_t want = region[i] ? value : before[i];
            if (after[i] != want) {
                // Reports the first wrong pixel as column,row and stops, since one bad run would
                // otherwise give a failure for each of its pixels.
                ADD_FAILURE() << "pixel " << i % size_t(cur_doc.width) << "," << i / size_t(cur_doc.width) << ": "
                              << after[i] << " want " << want;
                break;
            }
        }
        return region;
    }
};

TEST_F(FloodTest, RunsRewrittenInPlaceAndUndone)
{
    std::mt19937 rng(5);
    const int w = 2500, h = 40; // three segments a row, the last one short
    auto px = runs_image(rng, w, h, 4, 300);
    design(w, h, 16, px);
    auto bytes = stored();
    auto before = pixels();
    int x = 1200;
    // Moves right along row 20 to a pixel of colour 0 or 1, the two fillable colours; the fill
    // would have nothing to start from on a 2 or 3.
    while (before[size_t(20 * w + x)] > 1)
        x++;
    // The image holds colours 0 to 3, so the value 9 changes every pixel filled and still fits the
    // design's 16 colours.
    auto region = fixed_fill(x, 20, {0, 1}, 9);
    auto after_bytes = stored();
    // Untouched segments keep every byte; filled ones keep their size (nothing expanded).
    ASSERT_EQ(bytes.size(), after_bytes.size());
    int touched = 0;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < cur_doc.segs_per_row; c++) {
            bool filled = false;
            // A segment counts as filled if at least one of its pixels is in the region; the bound
            // w keeps the short last segment from reading into the next row.
            for (int x = c * SEG_PIXELS; x < std::min(w, (c + 1) * SEG_PIXELS); x++)
                filled = filled || region[size_t(r) * w + size_t(x)];
            const size_t i = size_t(r) * cur_doc.segs_per_row + size_t(c);
            touched += filled;
            if (filled)
                EXPECT_EQ(bytes[i].bytes.size(), after_bytes[i].bytes.size()) << r << "," << c;
            else
                EXPECT_EQ(bytes[i].bytes, after_bytes[i].bytes) << r << "," << c;
        }
    // Guards against a trivial pass: with three segments a row, more than three touched means the
    // fill left its starting row.
    EXPECT_GT(touched, 3);
    EXPECT_GT(flood_stats.pops, 10);
    // The whole fill must be one undo step, so a single revert brings back every pixel.
    EXPECT_EQ(undo_counts[UNDO_STACK], 1);
    undo_revert_step();
    EXPECT_EQ(pixels(), before);
}

TEST_F(FloodTest, FourConnectedOnly)
{
    // Two areas of colour 1 touching at a corner.
    const int w = 8, h = 6;
    // The squares cover columns and rows 0-2 and 3-5, so (2,2) and (3,3) meet diagonally. A fill
    // from (1,1) must recolour (2,2) and leave (4,4) at 1.
    std::vector<uint32_t> px(size_t(w * h), 0);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++)
            px[size_t(y * w + x)] = 1;
    for (int y = 3; y < 6; y++)
        for (int x = 3; x < 6; x++)
            px[size_t(y * w + x)] = 1;
    design(w, h, 4, px);
    fixed_fill(1, 1, {1}, 2);
    auto after = pixels();
    EXPECT_EQ(after[size_t(4 * w + 4)], 1u);
    EXPECT_EQ(after[size_t(2 * w + 2)], 2u);
}

TEST_F(FloodTest, RepeatAndBrickWrap)
{
    struct Case {
        const char *what;
        int brick;
        int x, y;
    };
    // The starts lie on or near an edge so that the wrap matters early: from (140, 49), the bottom
    // row of 50, the first step down is already outside the design.
    for (Case c : {Case{"plain repeat", 0, 0, 0}, Case{"brick", 37, 5, 1}, Case{"brick from the bottom", 90, 140, 49}}) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(11 + c.brick);
        const int w = 160, h = 50;
        auto px = runs_image(rng, w, h, 3, 12);
        design(w, h, 8, px);
        cur_doc.repeat_mode = 1;
        cur_doc.step_x = c.brick;
        px = pixels();
        // The fillable colour is whatever lies under the start, 0 to 2, so the value 5 can't be
        // confused with a colour of the image.
        fixed_fill(c.x, c.y, {px[size_t(c.y * w + c.x)]}, 5);
    }
}

TEST_F(FloodTest, EveryUnprotectedColourAndTheGreyBand)
{
    std::mt19937 rng(3);
    const int w = 300, h = 30;
    auto px = runs_image(rng, w, h, 6, 9);
    design(w, h, 8, px);
    // Colour 4 protected: sub-mode 171 spreads over all others and stops at 4.
    cur_doc.selection->selection[4] = 1;
    ui_set_current_colour(7);
    brush_settings.paint_mode = 0;
    paint_mode_apply(0);
    flood_set_fixed(0, 0);
    // What the paint mode makes of each colour at full strength, taken before the fill, so the
    // expected result comes from the same callback.
    uint32_t combined[8];
    for (uint32_t v = 0; v < 8; v++)
        combined[v] = paint_cb.combine(v, 255, 0);
    auto before = pixels();
    int x = 0;
    // The start must be neither the protected colour nor one the paint mode leaves as it is.
    while (before[size_t(x)] == 4 || combined[before[size_t(x)]] == before[size_t(x)])
        x++;
    ASSERT_EQ(flood_at(x, 0, FLOOD_ALL_COLOURS), 1);
    auto after = pixels();
    ASSERT_EQ(combined[0], 7u);
    // Colours 6 and 7 are left out because the image holds just 0 to 5, and 4 because it is
    // protected.
    std::set<uint32_t> fill = {0, 1, 2, 3, 5};
    auto region = reference_region(before, x, 0, fill);
    for (size_t i = 0; i < before.size(); i++)
        ASSERT_EQ(after[i], region[i] ? combined[before[i]] : before[i]) << i;
    cur_doc.selection->selection[4] = 0;

    // Grey: sub-mode 170 takes the greys within 19 of the clicked one, with the brush tone.
    make_doc(40, 1, 256);
    cur_doc.image_mode = MODE_GREY;
    // Index i is grey i, so a distance between indexes is also a distance between greys.
    for (int i = 0; i < 256; i++)
        cur_doc.palette[i] = {0, uint8_t(i), uint8_t(i), uint8_t(i)};
    std::vector<uint32_t> row(40);
    // Columns 0-19 rise from 100 to 119, and columns 20-39 fall from 140 to 121. Clicking 100 thus
    // takes column 19, exactly 19 away, and stops at the jump after it.
    for (int i = 0; i < 40; i++)
        row[size_t(i)] = uint32_t(100 + (i < 20 ? i : 60 - i));
    row[30] = 200;
    line_put(row.data(), 0, 0, 40);
    undo_reset();
    flood_mask_alloc();
    brush_settings.tone = 7;
    ASSERT_EQ(flood_at(0, 0, FLOOD_ONE_COLOUR), 1);
    auto g = pixels();
    for (int i = 0; i < 40; i++) {
        bool in = i < 20; // 120 at column 20 is 20 away
        EXPECT_EQ(g[size_t(i)], in ? 7u : row[size_t(i)]) << i;
    }
    EXPECT_EQ(flood_mode_mixing(), 0);
}

// Each old index maps to one new palette colour, appended on first use.
std::map<uint32_t, uint32_t> appended;
// Stands in for a paint mode that needs new colours: the first use of a code appends a palette
// entry, and later uses return the same index. The map also gives the test its expected values.
uint32_t appending_combine(uint32_t code, int, uint32_t)
{
    auto it = appended.find(code);
    if (it != appended.end())
        return it->second;
    int n = pal_append_rgb(int(code & 255), 1, 2);
    appended[code] = uint32_t(n);
    return uint32_t(n);
}

TEST_F(FloodTest, IndexWidenedInTheMiddleOfTheFill)
{
    struct Case {
        const char *what;
        int colours, bits_before, bits_after, w;
    };
    // At most 40 colours are appended, taking 110 up to 150 and 65530 up to 65570. The index grows
    // by one bit on the way, while part of the region is already written.
    for (Case c : {Case{"run words 8 to 9 bits", 110, 8, 9, 2200}, Case{"raw 17 to raw 24 18 bits", 65530, 17, 18, 1100}}) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(9);
        const int h = 24;
        std::vector<uint32_t> px = runs_image(rng, c.w, h, 60, 40);
        design(c.w, h, c.colours, px);
        ASSERT_EQ(cur_doc.index_bits, c.bits_before);
        // Indexes remembered from the previous case belong to that design's palette, so they must
        // go before the next fill.
        appended.clear();
        paint_cb.combine = appending_combine;
        // Colours 0-39 are fillable, 40-59 hold the fill in.
        std::set<uint32_t> fill;
        flood_mask_clear();
        for (uint32_t v = 0; v < 40; v++) {
            fill.insert(v);
            flood_mask_mark(v);
        }
        // With the fixed value off, the new colours come from the combine callback set above.
        flood_set_fixed(0, 0);
        int x = 0, y = h / 2;
        while (!fill.count(px[size_t(y * c.w + x)]))
            x++;
        auto before = pixels();
        undo_begin_step(UNDO_SEGMENTS);
        flood_fill(y, x);
        undo_close_step();
        EXPECT_EQ(cur_doc.index_bits, c.bits_after);
        auto after = pixels();
        auto region = reference_region(before, x, y, fill);
        size_t n = 0;
        for (size_t i = 0; i < before.size(); i++) {
            if (region[i]) {
                n++;
                // Checked before the lookup, because operator[] on the map would insert a 0 for a
                // missing code and hide that it was not combined.
                ASSERT_TRUE(appended.count(before[i])) << i;
                ASSERT_EQ(after[i], appended[before[i]]) << i;
            } else {
                ASSERT_EQ(after[i], before[i]) << i;
            }
        }
        // More pixels than one row holds, so the fill went on over several rows.
        EXPECT_GT(n, size_t(c.w));
        // Reverting must give back the old pixel values even though the index width changed within
        // the step.
        undo_revert_step();
        EXPECT_EQ(pixels(), before);
    }
}

} // namespace
