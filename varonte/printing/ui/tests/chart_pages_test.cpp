// Calibration pages and chart sheets drawn at low resolution, against references drawn here
// from the layouts' own rules (the label font is off: texts draw nothing).
#include "libs/colour/gamut.h"
#include "libs/colour/profile.h"
#include "varonte/colourtools/tests/clib_fixture.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/ui/chart_pages.h"
#include "varonte/printing/ui/print_dialog.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A page image in memory: the callback's four phases on one canvas.
struct Page {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

// Runs the callback for p.kind through its size, prepare, draw and release phases. p is taken by
// value because the canvas pointer is stored in it. With no callback or a failed size phase the
// result is a 0 x 0 page, which differences() reports as -1 rather than as a match.
Page render(ChartParams p)
{
    Page out;
    PageCallback cb = prt_page_callbacks[p.kind];
    if (!cb || cb(PAGE_SIZE, &p, &out.w, &out.h) != 0)
        return out;
    LabelCanvas *c = canvas_new(out.w, out.h);
    canvas_fill(c, 0xffffff);
    // Must be set before the prepare phase: the callback gets no canvas argument, only &p.
    p.canvas = c;
    EXPECT_EQ(cb(PAGE_PREPARE, &p, nullptr, nullptr), 0);
    cb(PAGE_DRAW, &p, nullptr, nullptr);
    cb(PAGE_RELEASE, &p, nullptr, nullptr);
    // Copied before canvas_free, since the pixels are read through the canvas.
    out.px.assign(c->pixels, c->pixels + size_t(out.w) * out.h);
    canvas_free(c);
    return out;
}

// The reference: rectangles in the layout's own (logical) coordinates; a turned layout lands
// on page (W - y - h, x).
struct Reference {
    Page page;
    bool turned = false;
    Reference(int w, int h, bool turn) : turned(turn)
    {
        page.w = w;
        page.h = h;
        page.px.assign(size_t(w) * h, 0xffffff);
    }
    // Takes a logical rectangle and clips it to the page, so a layout larger than the paper is cut
    // off; a zero or negative size paints nothing.
    void fill(int x, int y, int w, int h, uint32_t rgb)
    {
        if (turned) {
            // Both new coordinates are worked out before x and y are overwritten. On a 420 x 594
            // page, the logical rectangle (10, 20) of 30 x 5 lands at (395, 10) as 5 x 30.
            int nx = page.w - y - h, ny = x;
            x = nx, y = ny;
            std::swap(w, h);
        }
        for (int j = std::max(y, 0); j < std::min(y + h, page.h); j++)
            for (int i = std::max(x, 0); i < std::min(x + w, page.w); i++)
                page.px[size_t(j) * page.w + i] = rgb;
    }
};

std::vector<uint32_t> sample_colours()
{
    std::vector<ChartSample> s(750);
    gamut_chart_samples(9, 0, s.data());
    // Only the first 729 (9 x 9 x 9) entries take sample colours, packed as 0xRRGGBB; the last 21
    // stay white to pad out the stripe rows.
    std::vector<uint32_t> rgb(750, 0xffffff);
    for (int i = 0; i < 729; i++)
        rgb[size_t(i)] = uint32_t(s[size_t(i)].R) << 16 | uint32_t(s[size_t(i)].G) << 8 | s[size_t(i)].B;
    return rgb;
}

// Counts the differing pixels. Unequal sizes give -1, so a comparison with 0 fails for them too
// and the loop never indexes past b.
int differences(const Page &a, const Page &b)
{
    if (a.w != b.w || a.h != b.h)
        return -1;
    int n = 0;
    for (size_t i = 0; i < a.px.size(); i++)
        n += a.px[i] != b.px[i];
    return n;
}

struct Fixture : ::testing::Test {
    ClibHome home;
    void SetUp() override
    {
        canvas_font_override("");
        prt_chart_pages_install();
    }
    void TearDown() override { canvas_font_override(nullptr); }
};

ChartParams calibration(int kind, double w, double h, double ppmm, int split = 0, int page = 0)
{
    // Value-initialised, so every setting not assigned below is zero.
    ChartParams p{};
    p.kind = uint8_t(kind);
    p.page_width = w;
    p.page_height = h;
    p.ppmm = ppmm;
    p.calibration_layout = uint8_t(split);
    p.from = p.to = uint8_t(page);
    return p;
}

using ChartPages = Fixture;

TEST_F(ChartPages, ManualOnA4PortraitIsTurned)
{
    const double k = 2;
    Page got = render(calibration(3, 210, 297, k));
    ASSERT_EQ(got.w, 420);
    ASSERT_EQ(got.h, 594);
    const std::vector<uint32_t> rgb = sample_colours();
    Reference ref(420, 594, true);
    // W and H are the turned page's logical size, hence 594 wide and 420 high.
    const int W = 594, H = 420, mm4 = int(4 * k), mm2 = int(2 * k), hh = int(4 * k), half = int(0.5 * k);
    const double cw = (W - mm4) / 27.0, ch = (H - mm4 - hh) / 27.0;
    for (int i = 0; i < 729; i++) {
        // Three by three blocks of nine by nine cells. Sample 400 is in block 4 (bc 1, br 1) at q
        // 8, s 4, which puts it at x = 173 + 199 = 372 and y = 59 + 146 = 205.
        int b = i / 81, q = i % 81 / 9, s = i % 9, bc = b / 3, br = b % 3;
        int x = int(q * cw) + int(bc * (W - mm4) / 3.0 + bc * mm2);
        int y = int(s * ch) + int(br * (H - hh - mm4) / 3.0 + br * mm2 + hh);
        // The size is the difference of the truncated cell edges, less the gap, so rounding
        // doesn't build up across a block: sample 400 is 195 - 173 - 1 = 21 wide.
        ref.fill(x, y, int((q + 1) * cw) - int(q * cw) - half, int((s + 1) * ch) - int(s * ch) - half, rgb[size_t(i)]);
    }
    EXPECT_EQ(differences(got, ref.page), 0);
}

// Draws count samples from index first, 22 a row, in 11 x 10 mm cells starting 25 mm down. first +
// count must not exceed rgb's size.
void stripes_reference(Reference &ref, int W, double k, int first, int count, const std::vector<uint32_t> &rgb)
{
    // Centres the 242 mm row (22 x 11 mm): with W = 445 and k = 1.5 the margin is (445 - 363) / 2
    // = 41.
    const int m = (W - int(242 * k)) / 2;
    for (int n = 0; n < count; n++) {
        const int g = first + n, row = n / 22, col = n % 22;
        const int x = int(col * 11 * k) + m, y = int(row * 10 * k) + int(25 * k);
        const int w = int((col + 1) * 11 * k) - int(col * 11 * k);
        const int h = int((row + 1) * 10 * k - 0.5 * k) - int(row * 10 * k);
        const uint32_t c = rgb[size_t(g)];
        const uint32_t contrast =
            0.59 * (c >> 8 & 0xff) + 0.3 * (c >> 16) + 0.11 * (c & 0xff) < 129 ? 0xffffff : 0x000000;
        // The patch drawn next covers all but the leftmost int(k) pixels of this, leaving a thin
        // bar before the first column.
        if (col == 0)
            ref.fill(x - int(k), y, w, h, contrast);
        ref.fill(x, y, w, h, c);
        // Drawn after the patch, over its last millimetre or so, as the bar between neighbours.
        ref.fill(x + int(10 * k), y, w - int(10 * k), h, contrast);
    }
}

TEST_F(ChartPages, StripesOnA3InOnePageAndOnA4InTwo)
{
    const double k = 1.5;
    const std::vector<uint32_t> rgb = sample_colours();
    Page a3 = render(calibration(5, 297, 420, k));
    Reference one(int(297 * k), int(420 * k), false);
    stripes_reference(one, int(297 * k), k, 0, 748, rgb);
    EXPECT_EQ(differences(a3, one.page), 0);
    // The last row, 34, ends with the white samples.
    EXPECT_EQ(a3.at(int((297 * k - 242 * k) / 2) + int(5 * 11 * k) + 1, int(33 * 10 * k + 25 * k) + 1), 0xffffffu);

    // Each page takes 374 samples, 17 full rows of 22, so page 1 starts at sample 374.
    for (int page : {0, 1}) {
        SCOPED_TRACE(page);
        Page a4 = render(calibration(5, 210, 297, k, 1, page));
        Reference two(int(210 * k), int(297 * k), true);
        stripes_reference(two, int(297 * k), k, 374 * page, 374, rgb);
        EXPECT_EQ(differences(a4, two.page), 0);
    }
}

TEST_F(ChartPages, SpectroScanTurnsOnlyWhenItMust)
{
    const double k = 1;
    const std::vector<uint32_t> rgb = sample_colours();
    struct Case {
        double w, h;
        bool turned;
    };
    // The first two sizes fit the layout exactly, upright and turned. 330 x 200 is wide enough but
    // too low; it stays unturned and the lower rows are clipped.
    const Case cases[] = {{311, 250, false}, {250, 311, true}, {420, 297, false}, {297, 420, true}, {330, 200, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        Page got = render(calibration(4, c.w, c.h, k));
        Reference ref(int(c.w * k), int(c.h * k), c.turned);
        for (int i = 0; i < 729; i++) {
            // 31 patches a row: 23 full rows and a last one of 16.
            int col = i % 31, row = i / 31;
            ref.fill(int(col * 10 * k) + int(0.5 * k), int(row * 10 * k) + int(5 * k), int(10 * k), int(10 * k),
                     rgb[size_t(i)]);
        }
        // Nested squares, each smaller and drawn over the one before. The first set runs from
        // black to white on top of patch 0, the second from white to black beyond the end of the
        // last row.
        for (int j = 0; j < 10; j++) {
            int s = int((10 - j) * k);
            ref.fill(int((0.5 + 0.5 * j) * k), int((5 + 0.5 * j) * k), s, s, uint32_t(255 * j / 9) * 0x010101u);
            ref.fill(int((300.5 + 0.5 * j) * k), int((235 + 0.5 * j) * k), s, s, uint32_t(255 * (9 - j) / 9) * 0x010101u);
        }
        // At k = 1 the 0.3 mm thickness truncates to 0 pixels, so these fills and the next ones
        // paint nothing.
        for (int x = 0; x <= 310; x += 5)
            for (double y : {4.5, 250.0})
                ref.fill(int(x * k), int(y * k), int(3 * k), int(0.3 * k), 0);
        for (double y = 4.5; y <= 249.5; y += 5)
            for (int x : {0, 311})
                ref.fill(int(x * k), int(y * k), int(0.3 * k), int(3 * k), 0);
        EXPECT_EQ(differences(got, ref.page), 0);
    }
}

TEST_F(ChartPages, ChartItemsRunDownTheColumnsAndLabOutsideTheGamutIsMarked)
{
    // One patch a page: page n shows entry n - 1; entry 4 is a Lab colour sRGB cannot show.
    ColorLibrary *lib = make_library(5, 1, 1);
    ColorEntry &lab = clib_entries(lib)[4];
    lab.flags = CE_PRESENT | COLOR_KIND_LAB;
    lab.values.f[0] = 50, lab.values.f[1] = 120, lab.values.f[2] = -120;
    clib_set_current(lib);
    ChartParams p{};
    p.kind = 1;
    p.cols = p.rows = 2;
    // Pages 2 to 5 are four items, exactly filling the 2 x 2 grid.
    p.from = 2;
    p.to = 5;
    p.item_width = p.item_height = 20;
    p.ppmm = 2;
    p.page_width = 210;
    p.profile = make_srgb_gamut();
    ASSERT_GT(p.profile, 0);
    Page got = render(p);
    PrintLayout layout;
    prt_layout_load(&layout);
    // At 2 pixels per mm a cell is 40 wide and 48 high: the 20 mm patch plus its 4 mm label.
    const int iw = 40, ih = 48, sx = int(layout.spacing_x * 2), sy = int(layout.spacing_y * 2);
    ASSERT_EQ(got.w, 2 * iw + sx);
    ASSERT_EQ(got.h, 2 * ih + sy);
    // Pages 2 and 3 in the left column, 4 and 5 in the right; the patch below the 4 mm label.
    auto patch = [&](int col, int row) { return got.at(col * (iw + sx) + 10, row * (ih + sy) + 8 + 10); };
    EXPECT_EQ(patch(0, 0), 0x010007u);
    EXPECT_EQ(patch(0, 1), 0x020007u);
    EXPECT_EQ(patch(1, 0), 0x030007u);
    // The exact colour isn't pinned, only that the entry's former value no longer shows.
    const uint32_t converted = patch(1, 1);
    EXPECT_NE(converted, 0x040007u);
    // The marker in the contrast colour (white on this dark blue) inside the patch.
    int marked = 0;
    // Starts 8 pixels down to skip the label strip, so only white inside the patch counts.
    for (int y = ih + sy + 8; y < 2 * ih + sy; y++)
        for (int x = iw + sx; x < 2 * iw + sx; x++)
            marked += got.at(x, y) == 0xffffff;
    EXPECT_GT(marked, 5);

    // render() worked on a copy of p, so the handle is still held here.
    color_profile_close(p.profile);
}

} // namespace
