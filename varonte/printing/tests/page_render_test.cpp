/*
 * Renders a synthetic page through prt_render_plan and prt_render_pages, then reads the files back
 * through UFX and compares their names, sizes and pixels. The fixture installs fake_page as the
 * page callback, and that callback takes its page size from content_w and content_h, so a test
 * sets both before it plans or renders. Since a pixel's colour follows from its position, the
 * expected value is recomputed on reading and no reference image is needed. The prepared and
 * released counters show whether the two phases stay paired, also after a cancelled job.
 */
#include "libs/base/tests/test_util.h"
#include "platform/ufx/ufx.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/page_render.h"
#include "varonte/printing/print_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Shared by fake_page and the tests. SetUp zeroes only the two counters; the content size stays
// from the previous test until it is set again.
int content_w = 0, content_h = 0, prepared = 0, released = 0;

// The content: every pixel a function of its page position and the first item of the sheet.
uint32_t colour_at(int x, int y, int from) { return uint32_t((x * 7 + y * 13 + from * 101) & 0xffffff); }

// Draws only the rows the canvas holds, origin_y up to origin_y + height, in page coordinates.
// Columns run over the whole content width, and canvas_pixel's null result skips those the canvas
// does not hold.
int fake_page(int phase, ChartParams *p, int *w, int *h)
{
    switch (phase) {
    case PAGE_SIZE: *w = content_w, *h = content_h; return 0;
    case PAGE_PREPARE: prepared++; return 0;
    case PAGE_RELEASE: released++; return 0;
    default: break;
    }
    LabelCanvas *c = p->canvas;
    for (int y = c->origin_y; y < c->origin_y + c->height; y++)
        for (int x = 0; x < content_w; x++)
            if (uint32_t *px = canvas_pixel(c, x, y))
                *px = colour_at(x, y, p->from);
    return 0;
}

// The record is zeroed first, so paper_index is 0 and selects the one paper filled in here. A
// height of 0 stands for a roll.
PrinterRecord printer_with_paper(char kind, int w_mm, int h_mm)
{
    PrinterRecord r{};
    strcpy(r.name, "P1");
    r.kind = kind;
    strcpy(r.papers[0].name, "Sheet");
    r.papers[0].width = uint16_t(w_mm);
    r.papers[0].height = uint16_t(h_mm);
    return r;
}

// With ppmm 1 a millimetre is one pixel, so paper sizes and expected file sizes are the same
// numbers.
ChartParams params(int kind, double ppmm)
{
    ChartParams p{};
    p.kind = uint8_t(kind);
    p.ppmm = ppmm;
    p.page_width = 90;
    p.cols = p.rows = 1;
    return p;
}

// Returns an empty vector and leaves w and h untouched when the file does not open.
std::vector<uint8_t> read_rgb(const std::string &name, int *w, int *h)
{
    std::vector<uint8_t> out;
    UfxHandle f = UFX_Open(name.c_str(), "r");
    if (!f)
        return out;
    *w = f->info->width;
    *h = f->info->height;
    // The cast comes first so that the whole product is computed in size_t, not int.
    out.resize(size_t(*w) * *h * 3);
    for (int y = 0; y < *h; y++)
        UFX_ReadRGBLine(f, y, out.data() + size_t(y) * *w * 3);
    UFX_Close(f);
    return out;
}

bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

std::string page(const std::string &path, int i)
{
    char n[600];
    job_page_name(path.c_str(), i, n, sizeof n);
    return n;
}

class PageRender : public ::testing::Test {
protected:
    TempDir dir;
    std::string path;
    void SetUp() override
    {
        // Only kinds 0 and 1 get a callback; the error test relies on kind 3 having none.
        prt_page_callbacks[0] = prt_page_callbacks[1] = fake_page;
        prt_render_progress = RenderProgress{};
        prt_render_band_bytes = 33554432;
        path = dir.path + "/out.prntemp";
        prepared = released = 0;
    }
    void TearDown() override
    {
        // These are program-wide, so a shrunken band or a leftover step function would otherwise
        // carry over into the next test.
        prt_page_callbacks[0] = prt_page_callbacks[1] = nullptr;
        prt_render_progress = RenderProgress{};
        prt_render_band_bytes = 33554432;
    }
};

TEST_F(PageRender, NamesAndCounts)
{
    PrinterRecord pr = printer_with_paper('H', 90, 135);
    struct Case {
        int kind, w, h, tiling, cols, from, to;
        int files;
        bool suffixed;
        std::vector<int> widths;
    } cases[] = {
        {0, 50, 40, 0, 1, 0, 0, 1, false, {50}},
        // 90 x 135 mm at 1 px/mm, overlap 3: pitch 87 -> 3 across, the last 6 pixels wide.
        {0, 180, 130, 1, 1, 0, 0, 3, true, {90, 90, 6}},
        // Content fitting one sheet: one file, named by the path itself.
        {0, 60, 60, 1, 1, 0, 0, 1, false, {60}},
        // Three chart pages, two a sheet: two sheets.
        {1, 30, 20, 0, 2, 0, 2, 2, true, {30, 30}},
    };
    for (const Case &c : cases) {
        content_w = c.w, content_h = c.h;
        ChartParams p = params(c.kind, 1);
        p.tiling = uint8_t(c.tiling);
        p.cols = c.cols;
        p.from = uint8_t(c.from), p.to = uint8_t(c.to);
        RenderPlan plan;
        ASSERT_EQ(prt_render_plan(&pr, &p, &plan), 0);
        EXPECT_EQ(plan.files, c.files);
        ASSERT_EQ(prt_render_pages(&pr, path.c_str(), &p), c.files) << c.w;
        for (int i = 0; i < c.files; i++) {
            std::string name = c.suffixed ? page(path, i) : path;
            // Starting from 0 makes a file that does not open fail the width check below.
            int w = 0, h = 0;
            std::vector<uint8_t> rgb = read_rgb(name, &w, &h);
            EXPECT_EQ(w, c.widths[size_t(i)]) << name;
            EXPECT_EQ(h, c.h);
            // A file left under the plain path would make the next suffixed case fail its check
            // that no such file exists.
            unlink(name.c_str());
        }
        // The other naming form must be absent: no plain file beside numbered ones, and no
        // numbered file beside a plain one.
        EXPECT_FALSE(exists(c.suffixed ? path : page(path, 0)));
    }
    EXPECT_EQ(prepared, released);
}

TEST_F(PageRender, BandsAndTileOverlapKeepEveryPixel)
{
    PrinterRecord pr = printer_with_paper('H', 40, 30);
    content_w = 100, content_h = 70;
    ChartParams p = params(0, 1);
    p.tiling = 1;
    // So small a limit makes a 30-row tile span several bands, so the seams between bands are
    // compared as well.
    prt_render_band_bytes = 4 * 100 * 3; // three rows a band
    ASSERT_EQ(prt_render_pages(&pr, path.c_str(), &p), 3 * 3);
    // Pitch 37 across and 27 down: every tile holds the content at its offset.
    for (int t = 0; t < 9; t++) {
        int w, h;
        std::vector<uint8_t> rgb = read_rgb(page(path, t), &w, &h);
        // Tiles are numbered row by row. Tile 5 is column 2 of row 1: offset 74, 27, so it is 100
        // - 74 = 26 wide and a full 30 high.
        int ox = (t % 3) * 37, oy = (t / 3) * 27;
        EXPECT_EQ(w, std::min(40, 100 - ox));
        EXPECT_EQ(h, std::min(30, 70 - oy));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // The colour is taken at the content position, not the tile position, so the 3
                // pixels shared by neighbouring tiles must be equal in both.
                uint32_t v = colour_at(ox + x, oy + y, 0);
                const uint8_t *q = &rgb[(size_t(y) * w + x) * 3];
                ASSERT_EQ((uint32_t(q[0]) << 16) | (q[1] << 8) | q[2], v) << t << " " << x << "," << y;
            }
    }
}

TEST_F(PageRender, CancelAndErrorsLeaveNoFileOfTheSheet)
{
    PrinterRecord pr = printer_with_paper('H', 90, 135);
    content_w = 20, content_h = 10;
    ChartParams p = params(1, 1);
    p.cols = 1;
    p.to = 2; // three sheets
    // Static, so the lambda below can use it without a capture; it is set to 0 separately because
    // a static keeps its value if the test is repeated in one process.
    static int rows;
    rows = 0;
    prt_render_progress.step = [](int) { return ++rows < 15; }; // cancelled in sheet 2
    // A cancelled job returns 0, unlike the -1 of a failure. At one step a row, sheet 1 uses ten
    // steps and the fifteenth falls in sheet 2; the finished sheet stays on disk and the begun one
    // is removed.
    EXPECT_EQ(prt_render_pages(&pr, path.c_str(), &p), 0);
    EXPECT_TRUE(exists(page(path, 0)));
    EXPECT_FALSE(exists(page(path, 1)));
    EXPECT_FALSE(exists(page(path, 2)));
    EXPECT_EQ(prepared, released);
    // The counter is already at its limit, so the old step function would cancel the next render
    // at once.
    prt_render_progress = RenderProgress{};

    std::string bad = dir.path + "/missing/out.prntemp";
    EXPECT_EQ(prt_render_pages(&pr, bad.c_str(), &p), -1);
    EXPECT_FALSE(exists(page(bad, 0)));

    // Layouts that cannot be made: a paper not above the overlap, no callback, a file printer's
    // path without an extension.
    PrinterRecord tiny = printer_with_paper('H', 3, 100);
    ChartParams t = params(0, 1);
    t.tiling = 1;
    RenderPlan plan;
    // A paper 3 wide less the overlap of 3 leaves a pitch of 0, with which tiles would never
    // advance.
    EXPECT_EQ(prt_render_plan(&tiny, &t, &plan), -1);
    ChartParams none = params(3, 1);
    EXPECT_EQ(prt_render_plan(&pr, &none, &plan), -1);
    PrinterRecord file = printer_with_paper('F', 90, 135);
    EXPECT_EQ(prt_render_pages(&file, (dir.path + "/noext").c_str(), &t), -1);

    // A roll (height 0) with tiling splits across only.
    PrinterRecord roll = printer_with_paper('H', 40, 0);
    content_w = 100, content_h = 500;
    // Across, the tiles start at 0, 37 and 74; the content's 500 rows add no further files because
    // a roll has no sheet height to split at.
    ASSERT_EQ(prt_render_plan(&roll, &t, &plan), 0);
    EXPECT_EQ(plan.files, 3);
}

} // namespace
