// Stripes: the repeat geometry, a seamless oblique tile, the analysis of designs made
// here, letter colours and the new design's palette; the mirrored tile's rows, its
// capture from the canvas cells and the design file it is saved as.
#include "varonte/document/tests/doc_fixture.h"
#include "libs/base/prru.h"
#include "libs/base/sys.h"
#include "varonte/editing/mirror_tile.h"
#include "varonte/editing/stripes.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the band list the tests hand to the stripes functions, closed by an all-zero band. A
// colour of 0 gives each band its own colour in steps of 0x102030, so the first is 0x102030 and
// the second 0x204060; another value gives all bands that same colour. The returned size counts
// the closing band, so stripes_extents gets size less one, while the stripes_create calls pass the
// full count.
std::vector<StripeBand> bands_of(std::initializer_list<int> widths, uint32_t colour = 0)
{
    std::vector<StripeBand> b;
    uint32_t c = colour;
    for (int w : widths)
        b.push_back({colour ? colour : (c += 0x102030), uint16_t(w), 0});
    b.push_back({0, 0, 0});
    return b;
}

TEST(Stripes, GeometryTable)
{
    struct Case {
        double theta;
        std::initializer_list<int> widths;
        std::vector<int> dx, dy;
        int64_t W, H;
        int kind;
    };
    // In the oblique rows a band's width is divided by the sine of the angle across and by the
    // cosine down, and the fraction is dropped. At 30 degrees a band of 10 gives 10 / 0.5 = 20
    // across and 10 / 0.866 = 11.5, so 11, down. W and H are the sums: 20 + 6 = 26 and 11 + 3 =
    // 14. At 0 and 90 degrees the widths stay whole in one direction and each band takes a fixed
    // 16 in the other.
    const Case cases[] = {
        {45, {10, 20}, {14, 28}, {14, 28}, 42, 42, 2},
        {0, {10, 20, 5}, {16, 16, 16}, {10, 20, 5}, 48, 35, 0},
        {90, {10, 20, 5}, {10, 20, 5}, {16, 16, 16}, 35, 48, 1},
        {30, {10, 3}, {20, 6}, {11, 3}, 26, 14, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.theta);
        auto b = bands_of(c.widths);
        StripeExtents e;
        stripes_extents(b.data(), int(b.size()) - 1, c.theta, 1, &e);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.W, c.W);
        EXPECT_EQ(e.H, c.H);
        for (size_t i = 0; i < c.dx.size(); i++) {
            EXPECT_EQ(e.dx[i], c.dx[i]) << i;
            EXPECT_EQ(e.dy[i], c.dy[i]) << i;
        }
    }
    // The preview's divisor: widths divided first, the fixed 16 becomes 16 / k + 1.
    auto b = bands_of({10, 21});
    StripeExtents e;
    // With a divisor of 4 the widths 10 and 21 become 2 and 5 before they are added, giving 7
    // rows; dividing the sum 31 would give the same here. Across, each of the two bands takes 16 /
    // 4 + 1 = 5.
    stripes_extents(b.data(), 2, 0, 4, &e);
    EXPECT_EQ(e.W, 2 * 5);
    EXPECT_EQ(e.H, 2 + 5);
}

// Kept at namespace scope because the span callback is a plain function with no argument for
// context. The three must be set for the tile at hand before stripes_render_spans runs.
std::vector<int> coverage;
int64_t cover_W, cover_H;
// Counts how often each pixel is drawn. Both ends of a span are inclusive, and the parts that fall
// outside the tile are clipped here, so spans may overrun its edges.
void count_span(int row, int x0, int x1)
{
    if (row < 0 || row >= cover_H)
        return;
    for (int64_t x = std::max(x0, 0); x <= std::min<int64_t>(x1, cover_W - 1); x++)
        coverage[size_t(row * cover_W + x)]++;
}

// Every pixel is drawn; neighbours across the tile's edges are the same band or the next,
// as inside the tile; each band's area is its share of the repeat.
TEST(Stripes, ObliqueTileIsSeamless)
{
    const double thetas[] = {30, 45, 62.5, 10};
    for (double theta : thetas) {
        SCOPED_TRACE(theta);
        auto b = bands_of({7, 12, 5, 9, 6});
        const int n = 5;
        StripeExtents e;
        stripes_extents(b.data(), n, theta, 1, &e);
        ASSERT_EQ(e.kind, 2);
        const int64_t W = e.W, H = e.H;
        cover_W = W, cover_H = H;
        coverage.assign(size_t(W * H), 0);
        stripes_render_spans(b.data(), n, theta, count_span);
        for (int64_t i = 0; i + 1 < W * H; i++)
            ASSERT_GE(coverage[size_t(i)], 1) << "pixel " << i % W << "," << i / W;
        // 0xEE is 238, above every band index, so a pixel the renderer leaves untouched fails the
        // check against n below.
        std::vector<uint8_t> px(size_t(W * H), 0xEE);
        stripes_render_pixels(b.data(), n, theta, px.data());
        // Coordinates wrap round the tile, so the right neighbour of column W - 1 is column 0.
        // That is how the loop below tests the seams with the same code as the inside.
        auto at = [&](int64_t x, int64_t y) { return int(px[size_t(((y + H) % H) * W + (x + W) % W)]); };
        // Bands follow one another in a cycle: with five bands, 0 and 4 are neighbours, since (0 -
        // 4 + 5) % 5 = 1.
        auto near = [&](int a, int c) {
            int d = (a - c + n) % n;
            return d == 0 || d == 1 || d == n - 1;
        };
        std::vector<int64_t> area(n, 0);
        for (int64_t y = 0; y < H; y++)
            for (int64_t x = 0; x < W; x++) {
                ASSERT_LT(at(x, y), n);
                area[size_t(at(x, y))]++;
                ASSERT_TRUE(near(at(x, y), at(x + 1, y))) << x << "," << y;
                ASSERT_TRUE(near(at(x, y), at(x, y + 1))) << x << "," << y;
            }
        // A row one period long crosses band i for about dx[i] pixels, so over H rows its area is
        // near dx[i] * H. The tolerance grows with the tile's edges, not its area, as rounding
        // only moves pixels along band borders.
        for (int i = 0; i < n; i++)
            EXPECT_NEAR(double(area[size_t(i)]), double(e.dx[i]) * double(H), double(W + H) * 2) << i;
    }
}

TEST(Stripes, CountChanges)
{
    const uint32_t a[] = {1, 1, 2, 2, 3, 1};
    // The changes are 1 to 2, 2 to 3 and 3 to 1. The return to an earlier colour counts too.
    EXPECT_EQ(stripes_count_changes(a, 6), 3);
    EXPECT_EQ(stripes_count_changes(a, 1), 0);
    EXPECT_EQ(stripes_count_changes(a, 0), 0);
    std::vector<uint32_t> alt(600);
    for (size_t i = 0; i < alt.size(); i++)
        alt[i] = uint32_t(i & 1);
    // The 600 alternating pixels hold 599 changes; the count stops at 254.
    EXPECT_EQ(stripes_count_changes(alt.data(), 600), 254);
}

TEST(Stripes, LetterColoursStable)
{
    uint32_t first[STRIPES_LETTER_COLOURS], again[STRIPES_LETTER_COLOURS];
    stripes_letter_table(first);
    // Extra draws move the shared generator on, so the second table only matches the first if it
    // does not depend on the generator's state.
    for (int i = 0; i < 17; i++)
        stripes_random_colour();
    sys_random();
    stripes_letter_table(again);
    EXPECT_EQ(first[1], again[1]);
    EXPECT_EQ(0, memcmp(first, again, sizeof first));
    // 'b' is the second colour of the reseeded generator.
    sys_srandom(1);
    // Skips the red, green and blue of the first letter's colour, which leaves the generator at
    // the second.
    for (int i = 0; i < 3; i++)
        sys_random();
    // Separate declarators fix the order of the draws as red, green, blue. Within one expression
    // the order of the calls would be unspecified.
    uint32_t r = uint32_t(sys_random() & 255), g = uint32_t(sys_random() & 255), bl = uint32_t(sys_random() & 255);
    EXPECT_EQ(first[1], r << 16 | g << 8 | bl);
    EXPECT_NE(first[0], first[1]);
}

// Copies the whole current design row by row, without gaps, as palette indices: pixel x, y is at y
// * width + x.
std::vector<uint32_t> pixels()
{
    const Document &d = cur_doc;
    std::vector<uint32_t> v(size_t(d.width) * size_t(d.height));
    for (int r = 0; r < d.height; r++)
        line_get(v.data() + size_t(r) * size_t(d.width), r, 0, d.width);
    return v;
}

TEST(Stripes, CreateKeepsEqualColoursApart)
{
    auto b = bands_of({4, 6, 3}, 0x336699);
    // Horizontal bands, so the tile is 3 * 16 = 48 wide and 4 + 6 + 3 = 13 high. All three share
    // one colour, so only the palette indices can tell them apart.
    ASSERT_EQ(stripes_create(b.data(), 4, 0, 12.5), 0);
    const Document &d = cur_doc;
    EXPECT_EQ(d.width, 48);
    EXPECT_EQ(d.height, 13);
    EXPECT_EQ(d.repeat_width, 3 * 48);
    EXPECT_EQ(d.repeat_height, 3 * 13);
    EXPECT_EQ(d.repeat_mode, 2);
    EXPECT_EQ(d.image_mode, MODE_INDEXED);
    EXPECT_DOUBLE_EQ(d.x_res, 12.5);
    ASSERT_EQ(d.colours, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(d.palette[i].r, 0x33);
        EXPECT_EQ(d.palette[i].b, 0x99);
    }
    auto px = pixels();
    const int rows_of[] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2};
    for (int y = 0; y < 13; y++)
        EXPECT_EQ(px[size_t(y) * 48 + 20], uint32_t(rows_of[y])) << y;
}

// Refused before anything is freed: an empty list and a repeat beyond the design limits.
TEST(Stripes, CreateRefusesTooLarge)
{
    // A small design to recognise afterwards: its width and rows must survive all three refusals.
    make_doc(20, 10, 3);
    auto huge = bands_of({65535, 65535, 65535});
    EXPECT_EQ(stripes_create(huge.data(), 4, 0.06, 10), -1); // sin just above 0.001
    auto wide = bands_of({65535, 65535});
    EXPECT_EQ(stripes_create(wide.data(), 3, 45, 10), -1); // 92,680 x 92,680 pixels
    // Only the closing band, hence a count of 1.
    auto none = bands_of({});
    EXPECT_EQ(stripes_create(none.data(), 1, 45, 10), -1);
    EXPECT_EQ(cur_doc.width, 20);
    EXPECT_NE(cur_doc.rows, nullptr);
}

// Makes a new current design with the given palette and fills it from f, which returns a palette
// index for each pixel. As f is a plain function pointer, the lambdas passed in cannot capture
// anything.
void put_design(int w, int h, const std::vector<PaletteEntry> &pal, uint32_t (*f)(int x, int y))
{
    make_doc(w, h, int(pal.size()));
    for (size_t i = 0; i < pal.size(); i++)
        cur_doc.palette[i] = pal[i];
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x)] = f(x, y);
        line_put(row.data(), y, 0, w);
    }
}

TEST(Stripes, AnalysisOfDesigns)
{
    const std::vector<PaletteEntry> pal = {{0, 255, 0, 0}, {0, 0, 255, 0}, {0, 0, 0, 255}};
    StripeBand b[STRIPES_MAX_BANDS - 1];
    int n = 0;
    double theta = -1;
    // More changes along the first row: vertical stripes, the row's runs.
    put_design(40, 30, pal, [](int x, int) { return uint32_t(x < 12 ? 0 : x < 30 ? 1 : 2); });
    ASSERT_EQ(stripes_analyse(b, &n, &theta), 1);
    EXPECT_EQ(theta, 90);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(b[0].width, 12);
    EXPECT_EQ(b[1].width, 18);
    EXPECT_EQ(b[2].width, 10);
    EXPECT_EQ(b[0].colour, 0xFF0000u);
    EXPECT_EQ(b[1].colour, 0x00FF00u);
    // Along the first column: horizontal.
    put_design(40, 30, pal, [](int, int y) { return uint32_t(y < 5 ? 2 : y < 25 ? 0 : 2); });
    // The first and last runs share a colour but stay two bands, unlike the cut run of the oblique
    // design further down.
    ASSERT_EQ(stripes_analyse(b, &n, &theta), 1);
    EXPECT_EQ(theta, 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(b[0].width, 5);
    EXPECT_EQ(b[0].colour, 0x0000FFu);
    EXPECT_EQ(b[1].width, 20);
    // A plain design proposes nothing.
    put_design(40, 30, pal, [](int, int) { return 1u; });
    EXPECT_EQ(stripes_analyse(b, &n, &theta), 0);
    // Oblique stripes made by the command read back as their bands: the run cut by the
    // period is merged, the widths scaled back.
    std::vector<StripeBand> made = {{0xAA0000, 10, 0}, {0x00BB00, 20, 0}, {0x0000CC, 8, 0}, {0, 0, 0}};
    ASSERT_EQ(stripes_create(made.data(), 4, 45, 10), 0);
    // At 45 degrees the widths 10, 20 and 8 are drawn as 14, 28 and 11 pixels across. Multiplied
    // by the sine again they give about 9.9, 19.8 and 7.8, hence the tolerance of 1.
    ASSERT_EQ(stripes_analyse(b, &n, &theta), 1);
    EXPECT_EQ(theta, 45);
    ASSERT_EQ(n, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(b[i].colour, made[size_t(i)].colour) << i;
        EXPECT_NEAR(b[i].width, made[size_t(i)].width, 1) << i;
    }
}

TEST(MirrorTile, Rows)
{
    const uint32_t tile[] = {1, 2, 3, 4, 5, 6}; // 3 x 2
    uint32_t m[6 * 4];
    mirror_tile_build(tile, 3, 2, m);
    // Each row is followed by its reverse, and then the rows themselves come again in reverse
    // order, so the result is twice the tile's size both ways.
    const uint32_t want[] = {1, 2, 3, 3, 2, 1, 4, 5, 6, 6, 5, 4, 4, 5, 6, 6, 5, 4, 1, 2, 3, 3, 2, 1};
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(m[i], want[i]) << i;
    // Repeated, every tile border meets itself mirrored.
    for (int y = 0; y < 4; y++)
        EXPECT_EQ(m[y * 6 + 5], m[y * 6 + 0]);
    for (int x = 0; x < 6; x++)
        EXPECT_EQ(m[3 * 6 + x], m[x]);
}

TEST(MirrorTile, CaptureEdges)
{
    // Cells 5 wide (stride 6), 3 rows with an image; indices above 16 bits stay whole.
    std::vector<int32_t> cells(6 * 4);
    // Each cell holds its own position, 0x10000 * (y + 1) + x, so a wrong row or column shows in
    // the value. Column 5 and row 3 are filled as well, to show up if they are read.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++)
            cells[size_t(y * 6 + x)] = 0x10000 * (y + 1) + x;
    uint32_t t[4 * 3];
    mirror_tile_capture_cells(cells.data(), 6, 5, 3, 3, 1, 4, 3, t);
    // The capture starts at column 3, row 1. Columns past 4 repeat the last valid cell, and the
    // row past the image gives zeros, not the 0x4000x values stored there.
    const uint32_t want[] = {0x20003, 0x20004, 0x20004, 0x20004, 0x30003, 0x30004, 0x30004, 0x30004, 0, 0, 0, 0};
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(t[i], want[i]) << i;
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/vt-mirror-XXXXXX";
        path = mkdtemp(t);
    }
    // A test may have made the folder read-only, and its files could not then be removed, so write
    // permission comes back first. The error code keeps remove_all from throwing out of the
    // destructor.
    ~TempDir()
    {
        chmod(path.c_str(), 0700);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

TEST(MirrorTile, SavedDesignReadsBack)
{
    put_design(300, 250, {{0, 1, 2, 3}, {0, 4, 5, 6}, {0, 7, 8, 9}, {0, 10, 11, 12}},
               [](int x, int y) { return uint32_t((x / 7 + y / 3) % 4); });
    // A step in the source design, which must not carry over: the saved file is expected to have
    // step 0.
    cur_doc.step_x = 5;
    TempDir dir;
    const std::string path = dir.path + "/tile.dzn";
    // A 50 x 50 canvas tile at zoom out 2: 2 x 2 x 50 image pixels each way.
    ASSERT_EQ(mirror_tile_write(path.c_str(), 30, 40, 200, 200), 0);
    PrruFile *f = prru_open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    PrruInfo *info = nullptr;
    ASSERT_EQ(prru_read_tag(f, PRRU_TAG_INFO, &info), 1);
    EXPECT_EQ(info->width, 200);
    EXPECT_EQ(info->height, 200);
    EXPECT_EQ(info->repeat_width, 1600);
    EXPECT_EQ(info->repeat_height, 1600);
    EXPECT_EQ(info->repeat_mode, 2);
    EXPECT_EQ(info->step_x, 0);
    EXPECT_EQ(info->colours, 4);
    prru_free_tag(&info, PRRU_TAG_INFO, 1);
    std::vector<uint32_t> rows(200 * 200);
    for (int y = 0; y < 200; y++)
        ASSERT_EQ(prru_read_line(f, y, rows.data() + y * 200), 0) << y;
    prru_close(f);
    // Each pixel must equal its mirror image across both middle lines, and the top left 100 x 100
    // must be the source from 30, 40 on. At 0, 0 that is (30 / 7 + 40 / 3) % 4 = (4 + 13) % 4 = 1.
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 200; x++) {
            uint32_t v = rows[size_t(y * 200 + x)];
            ASSERT_EQ(v, rows[size_t(y * 200 + 199 - x)]) << x << "," << y;
            ASSERT_EQ(v, rows[size_t((199 - y) * 200 + x)]) << x << "," << y;
            if (x < 100 && y < 100) {
                ASSERT_EQ(v, uint32_t(((30 + x) / 7 + (40 + y) / 3) % 4)) << x << "," << y;
            }
        }
    // A folder that cannot be written: refused, nothing left behind.
    chmod(dir.path.c_str(), 0500);
    // Root can write despite the mode bits, and the refusal could not be provoked then, so this
    // part runs only where the folder really is closed.
    if (access(dir.path.c_str(), W_OK) != 0) {
        const std::string denied = dir.path + "/denied.dzn";
        EXPECT_EQ(mirror_tile_write(denied.c_str(), 0, 0, 20, 20), -1);
        EXPECT_FALSE(std::filesystem::exists(denied));
    }
}

} // namespace
