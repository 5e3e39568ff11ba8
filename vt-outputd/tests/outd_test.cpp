// The output daemon run in-process on jobs and designs made here: separations, step and
// repeat, spread, halftone rasters, the coverage report, job choice, states and errors.
#include "vt-outputd/outd.h"

#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/tests/test_util.h"
#include "libs/colour/screen_file.h"

#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// levels[t] is the ink level of tone t, from 0 for none to 255 for full, and holds one entry for
// each of the tones.
struct Layer {
    int tones;
    std::vector<uint8_t> levels;
};

// A layered design: combos[c] gives the tone of each layer in colour c; pixel(x, y) a colour.
struct Design {
    // Every combos row needs one tone per layer, and pixel must return an index below
    // combos.size(), because write_design uses both unchecked.
    int w, h;
    std::vector<Layer> layers;
    std::vector<std::vector<uint8_t>> combos;
    std::function<int(int, int)> pixel;
    int repeat_mode = 0, step_x = 0, step_y = 0;
    double res = 10.0;
};

// The ASSERTs in here return from this helper only. A test that calls it goes on after a failure,
// so later failures in the same test may stem from this one.
void write_design(const std::string &path, const Design &d)
{
    UfxHandle o = UFX_Open(path.c_str(), "w,dzn");
    ASSERT_TRUE(o);
    UfxImageInfo *in = o->info;
    int colours = int(d.combos.size()), L = int(d.layers.size());
    in->width = d.w;
    in->height = d.h;
    in->x_res = in->y_res = d.res;
    in->repeat_mode = d.repeat_mode;
    in->repeat_width = d.w;
    in->repeat_height = d.h;
    in->step_x = d.step_x;
    in->step_y = d.step_y;
    in->colors = colours;
    in->palette = static_cast<uint8_t *>(UFX_Alloc(size_t(4 * colours)));
    // Only byte 1 of each four-byte entry is set, which is the byte the tests read from output
    // palettes too. The value wraps above colour 6: colour 7 gives 280, stored as 24.
    for (int c = 0; c < colours; c++)
        in->palette[4 * c + 1] = uint8_t(c * 40);
    in->layer_count = L;
    in->layers = static_cast<UfxLayer *>(UFX_Alloc(sizeof(UfxLayer) * size_t(L)));
    for (int j = 0; j < L; j++) {
        in->layers[j].tones = int16_t(d.layers[size_t(j)].tones);
        // The count copied is the size of the vector, not tones, so a design must not list more
        // levels than the layer's table holds. The longest list used here has 256.
        memcpy(in->layers[j].levels, d.layers[size_t(j)].levels.data(), d.layers[size_t(j)].levels.size());
    }
    in->combos = static_cast<uint8_t *>(UFX_Alloc(size_t(colours * L)));
    for (int c = 0; c < colours; c++)
        for (int j = 0; j < L; j++)
            in->combos[c * L + j] = d.combos[size_t(c)][size_t(j)];
    // The header goes out before the first row, so size, palette, layers and combos must all be
    // filled in by now.
    ASSERT_EQ(UFX_WriteInfo(o), 0) << UFX_GetError();
    std::vector<uint16_t> row(size_t(d.w));
    for (int y = 0; y < d.h; y++) {
        for (int x = 0; x < d.w; x++)
            row[size_t(x)] = uint16_t(d.pixel(x, y));
        ASSERT_EQ(UFX_WriteIndexLine(o, row.data()), 0);
    }
    ASSERT_EQ(UFX_Close(o), 0) << UFX_GetError();
}

struct Image {
    int w = 0, h = 0, colours = 0;
    double res = 0;
    std::vector<uint8_t> palette;
    std::vector<std::vector<uint32_t>> rows;
};

// A file that does not open gives an Image with zero size and no rows. Callers therefore assert a
// dimension before they index rows.
Image read_image(const std::string &path)
{
    Image img;
    UfxHandle h = UFX_Open(path.c_str(), "r");
    if (!h)
        return img;
    img.w = h->info->width;
    img.h = h->info->height;
    img.colours = h->info->colors;
    img.res = h->info->x_res;
    img.palette.assign(h->info->palette, h->info->palette + 4 * img.colours);
    for (int y = 0; y < img.h; y++) {
        std::vector<uint32_t> row(size_t(img.w));
        EXPECT_EQ(UFX_ReadIndexLine(h, y, row.data()), 0);
        img.rows.push_back(row);
    }
    UFX_Close(h);
    return img;
}

// The home of one test, with its spool, documents and a design.
struct Fixture {
    ScratchHome home;
    std::string spool, docs, design;
    // The data folder is made before the spool inside it. Messages are loaded only when
    // VARONTE_BIN is set; the tests compare against msg_text rather than fixed wording.
    Fixture()
    {
        sys_special_folder(SYS_FOLDER_COMMON_DATA);
        spool = home.data() + "/spool";
        docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
        design = home.path + "/Cloth.dzn";
        sys_mkdir(home.data().c_str());
        sys_mkdir(spool.c_str());
        sys_mkdir(docs.c_str());
        if (const char *bin = getenv("VARONTE_BIN"))
            msg_load_from(bin);
    }
    // Everything not set here stays zero, including the flags, the state and the spread and raster
    // switches of each entry, so a test turns on just what it examines. The numbers in enabled are
    // layer numbers, used directly as indexes into entries.
    OutputJobRecord job(std::initializer_list<int> enabled) const
    {
        OutputJobRecord r{};
        strcpy(r.base_name, "Cloth.dzn");
        strcpy(r.image_path, design.c_str());
        strcpy(r.output_folder, docs.c_str());
        strcpy(r.output_ext, "tif");
        r.spread_kernel = 1;
        r.spread_end_percent = 100;
        for (int p : enabled)
            r.entries[p].enabled = 1;
        return r;
    }
    // Writes the record straight into the spool instead of through outjob_submit_to, so that a
    // test can choose both the file name, which decides the order, and the state. Submitting again
    // under the same name replaces the earlier job.
    std::string submit(const OutputJobRecord &r, const char *name = "00000000.vto") const
    {
        uint8_t bytes[OUTJOB_RECORD_SIZE];
        outjob_record_write(&r, bytes);
        std::string path = spool + "/" + name;
        write_file(path, std::string(reinterpret_cast<char *>(bytes), sizeof bytes));
        return path;
    }
    // A missing file or one of the wrong size gives a zeroed record. A comparison with a zero
    // field therefore does not prove that the job file is still there.
    OutputJobRecord read_job(const std::string &path) const
    {
        OutputJobRecord r{};
        std::string b = read_file(path);
        if (b.size() == OUTJOB_RECORD_SIZE)
            outjob_record_read(reinterpret_cast<const uint8_t *>(b.data()), &r);
        return r;
    }
    std::string output(int p, const char *ext = "tif") const
    {
        char name[64];
        snprintf(name, sizeof name, "/Cloth_%02d.%s", p, ext);
        return docs + name;
    }
};

// Three layers (the ground and two inks); five colours.
Design three_layers()
{
    Design d;
    d.w = 12;
    d.h = 6;
    d.layers = {{2, {0, 255}}, {3, {0, 128, 255}}, {2, {0, 200}}};
    d.combos = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 0, 1}, {0, 2, 1}};
    // Each row runs through all five colours and starts two further on than the row above: row 1
    // begins with colour 2. Colour 4 puts ink on both layers at once.
    d.pixel = [](int x, int y) { return (x + 2 * y) % 5; };
    return d;
}

// The iterator also returns names that begin with a dot, so a work folder left behind is counted.
// The lock file is left out because it may stay between runs.
int leftover_entries(const std::string &spool)
{
    int count = 0;
    for (const auto &e : std::filesystem::directory_iterator(spool))
        if (e.path().filename() != ".vt-outputd.lock")
            count++;
    return count;
}

} // namespace

TEST(OutputDaemon, SeparatesEveryEnabledLayerWithItsCoverage)
{
    Fixture f;
    Design d = three_layers();
    write_design(f.design, d);
    OutputJobRecord r = f.job({1, 2});
    r.flags = OUTJOB_COVERAGE;
    // A spread distance and a raster name are given while spread_on and raster_on stay 0. Both
    // must appear in the report, yet the pixels must come out unspread and unscreened.
    r.entries[2].spread[1] = 4;
    strcpy(r.entries[2].raster_name, "None.efx");
    std::string job = f.submit(r);

    ASSERT_EQ(outd_run(), OUTD_END_DONE);
    EXPECT_NE(access(job.c_str(), F_OK), 0) << "a finished job leaves the queue";
    EXPECT_EQ(leftover_entries(f.spool), 0) << "no intermediate image stays behind";

    std::string report;
    for (int p = 1; p <= 2; p++) {
        SCOPED_TRACE(p);
        const Layer &L = d.layers[size_t(p)];
        Image img = read_image(f.output(p));
        ASSERT_EQ(img.w, d.w);
        ASSERT_EQ(img.h, d.h);
        ASSERT_GE(img.colours, L.tones); // TIFF palettes come in 2, 4, 16 or 256 entries
        // Output greys are inverted ink: level 255 becomes 0 (black) and level 128 becomes 127.
        for (int t = 0; t < L.tones; t++)
            EXPECT_EQ(img.palette[size_t(4 * t + 1)], 255 - L.levels[size_t(t)]);
        uint64_t sum = 0;
        for (int y = 0; y < d.h; y++)
            for (int x = 0; x < d.w; x++) {
                int tone = d.combos[size_t(d.pixel(x, y))][size_t(p)];
                ASSERT_EQ(img.rows[size_t(y)][size_t(x)], uint32_t(tone)) << x << "," << y;
                sum += L.levels[size_t(tone)];
            }
        char line[200];
        // Coverage is the mean level as a share of 255. On layer 1, 15 pixels have level 128 and
        // 28 have 255, so the sum is 9060; over 72 pixels that is 49.3 percent. Layer 2 has 28
        // pixels at 200, which gives 30.5.
        double coverage = double(sum) * 100.0 / (d.w * d.h) / 255.0;
        snprintf(line, sizeof line, "%2d, %6.1f,%4d,%4d,%4d,%s,%s\n", p, coverage, 0, p == 2 ? 4 : 0, 0,
                 p == 2 ? "None.efx" : "", " ");
        report += line;
    }
    // The whole file is compared, so a line for layer 0 would fail the test.
    EXPECT_EQ(read_file(f.docs + "/Cloth_coverage.txt"), report);
}

TEST(OutputDaemon, DisabledLayersAndMinimumInk)
{
    Fixture f;
    Design d;
    d.w = 8;
    d.h = 2;
    // Each level equals its tone number, so this design does not show whether the minimum is
    // compared with tones or with levels.
    std::vector<uint8_t> levels(256);
    for (int t = 0; t < 256; t++)
        levels[size_t(t)] = uint8_t(t);
    d.layers = {{2, {0, 255}}, {256, levels}, {2, {0, 255}}};
    // Colour c holds tone 2c of layer 1: tones 0, 2, 4 and 6 fall under minimum ink 7.
    d.combos.resize(8);
    for (int c = 0; c < 8; c++)
        d.combos[size_t(c)] = {0, uint8_t(2 * c), 0};
    d.pixel = [](int x, int) { return x; };
    write_design(f.design, d);
    OutputJobRecord r = f.job({1});
    r.flags = OUTJOB_COVERAGE;
    r.min_ink = 7;
    f.submit(r);
    ASSERT_EQ(outd_run(), OUTD_END_DONE);
    Image img = read_image(f.output(1));
    ASSERT_EQ(img.h, 2);
    // Tones 0 to 6 drop to 0 and tone 8, at x = 4, is the first one kept. Kept tones are not
    // shifted down.
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(img.rows[0][size_t(x)], uint32_t(2 * x <= 7 ? 0 : 2 * x)) << x;
    EXPECT_NE(access(f.output(2).c_str(), F_OK), 0);
    std::string report = read_file(f.docs + "/Cloth_coverage.txt");
    // A disabled layer gets no output file but keeps its line in the report, with zero coverage.
    // The leading line break in the pattern makes sure that the line follows another.
    EXPECT_NE(report.find("\n 2,    0.0,   0,   0,   0,, \n"), std::string::npos) << report;
}

TEST(OutputDaemon, StepAndRepeatShiftsEachBandOfTiles)
{
    Fixture f;
    Design d = three_layers();
    d.repeat_mode = 1;
    d.step_x = 5;
    write_design(f.design, d);
    OutputJobRecord r = f.job({1});
    r.flags = OUTJOB_STEP_REPEAT;
    r.out_width = 30;
    r.out_height = 15;
    f.submit(r);
    ASSERT_EQ(outd_run(), OUTD_END_DONE);
    Image img = read_image(f.output(1));
    ASSERT_EQ(img.w, 30);
    ASSERT_EQ(img.h, 15);
    for (int j = 0; j < 15; j++)
        for (int x = 0; x < 30; x++) {
            // Each band of six rows starts five source columns further on: 0, 5, then 10. For x =
            // 4 and j = 13 the band is 2, the source column (10 + 4) % 12 = 2 and the source row
            // 1. That pixel is colour 4, which has tone 2 on layer 1.
            int c0 = ((j / d.h) * d.step_x) % d.w;
            int src = d.pixel((c0 + x) % d.w, j % d.h);
            ASSERT_EQ(img.rows[size_t(j)][size_t(x)], d.combos[size_t(src)][1]) << x << "," << j;
        }
}

TEST(OutputDaemon, SliceRunWordsTable)
{
    // Runs of 3 (value 1), 4 (value 2), 2 (value 3) at index width 8.
    const uint16_t line[] = {1 | 2 << 8, 2 | 3 << 8, 3 | 1 << 8};
    // a and b are pixel positions, both inclusive. For 1 to 5, two pixels remain of the first run
    // and three of the second, stored as lengths 1 and 2.
    struct Case {
        int a, b;
        std::vector<uint16_t> words;
    };
    const Case cases[] = {
        {0, 1, {1 | 1 << 8}},                          // inside one word
        {1, 5, {1 | 1 << 8, 2 | 2 << 8}},              // across words, trimmed
        {0, 6, {1 | 2 << 8, 2 | 3 << 8}},              // ending exactly at a word's end
        {2, 8, {1 | 0 << 8, 2 | 3 << 8, 3 | 1 << 8}}, // to the line's end
        {9, 9, {}},                                    // past the line
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ".." << c.b);
        uint16_t out[8];
        int n = outd_rle_slice(line, 3, 8, c.a, c.b, out);
        EXPECT_EQ(std::vector<uint16_t>(out, out + n), c.words);
    }
}

TEST(OutputDaemon, RunsSplitAndRescale)
{
    // At 8 bits the longest run is 256.
    uint16_t out[8];
    // 600 pixels become 256 + 256 + 88, and 88 is stored as 87. The return value is the number of
    // words now in out.
    int n = outd_put_run(out, 0, 5, 600, 8);
    EXPECT_EQ(std::vector<uint16_t>(out, out + n), (std::vector<uint16_t>{5 | 255 << 8, 5 | 255 << 8, 5 | 87 << 8}));

    const uint16_t runs[] = {1 | 2 << 6, 2 | 2 << 6, 1 | 3 << 6}; // 3, 3, 4 pixels at 6 bits
    // Run ends are scaled, not run lengths, so rounding does not add up. From 10 to 15 pixels the
    // ends 3, 6 and 10 become 4, 9 and 15, giving runs of 4, 5 and 6 that still fill the line.
    n = outd_scale_runs(runs, 3, 6, out, 6, 10, 15);
    EXPECT_EQ(std::vector<uint16_t>(out, out + n), (std::vector<uint16_t>{1 | 3 << 6, 2 | 4 << 6, 1 | 5 << 6}));
    // At half size the ends 3, 6 and 10 become 1, 3 and 5, so the runs are 1, 2 and 2 pixels long.
    n = outd_scale_runs(runs, 3, 6, out, 6, 10, 5);
    EXPECT_EQ(std::vector<uint16_t>(out, out + n), (std::vector<uint16_t>{1 | 0 << 6, 2 | 1 << 6, 1 | 1 << 6}));
    const uint16_t thin[] = {1 | 0 << 6, 2 | 8 << 6}; // a one-pixel run vanishes at a third
    // 30 and 10 act as a ratio here, since the runs cover only ten pixels. The ends 1 and 10
    // become 0 and 3: the first run is empty and gets no word, and the second is three pixels
    // long.
    n = outd_scale_runs(thin, 2, 6, out, 6, 30, 10);
    EXPECT_EQ(std::vector<uint16_t>(out, out + n), (std::vector<uint16_t>{2 | 2 << 6}));
}

TEST(OutputDaemon, KernelHalfWidths)
{
    // hw has 2 * R + 1 entries, one per kernel row, with the middle row at index R. Each is the
    // reach to either side of the centre column.
    struct Case {
        int R;
        std::vector<int> hw;
    };
    const Case cases[] = {
        {1, {1, 1, 1}},
        {2, {1, 2, 2, 2, 1}},
        {3, {1, 2, 3, 3, 3, 2, 1}},
        {4, {2, 3, 4, 4, 4, 4, 4, 3, 2}},
        {5, {2, 3, 4, 5, 5, 5, 5, 5, 4, 3, 2}},
    };
    for (const Case &c : cases) {
        std::vector<int> hw(size_t(2 * c.R + 1));
        outd_spread_kernel_rows(c.R, hw.data());
        EXPECT_EQ(hw, c.hw) << c.R;
    }
    std::vector<int> hw(51);
    outd_spread_kernel_rows(25, hw.data());
    // Row 5 gives the root of 625.25, which rounds down to 25, and the expected value is one less,
    // 24. Row -6 below has no such correction: the root of 614.25 rounds down to 24 directly.
    EXPECT_EQ(hw[25 + 5], int(std::floor(std::sqrt(25.5 * 25.5 - 25))) - 1);
    EXPECT_EQ(hw[25 - 6], int(std::floor(std::sqrt(25.5 * 25.5 - 36))));
    hw.resize(81);
    outd_spread_kernel_rows(40, hw.data());
    EXPECT_EQ(hw[0], 1);
    EXPECT_EQ(hw[40], 40);
    // The root of 1200 is 34.64, which rounds to 35.
    EXPECT_EQ(hw[40 + 20], int(std::sqrt(1600.0 - 400) + 0.5));
}

namespace {

// One ink pixel of layer 1 at (7, 7) in a field of layer 2, with a colour marked 0 (no
// spreading) right of it; returns the layer 1 output.
Image spread_single_pixel(Fixture &f, int kernel, int radius)
{
    Design d;
    d.w = d.h = 15;
    d.layers = {{2, {0, 255}}, {2, {0, 255}}, {2, {0, 255}}};
    d.combos = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    d.pixel = [](int x, int y) { return x == 7 && y == 7 ? 1 : x == 8 && y == 7 ? 0 : 2; };
    write_design(f.design, d);
    OutputJobRecord r = f.job({1});
    r.entries[1].spread_on = 1;
    r.entries[1].spread[2] = uint8_t(radius);
    r.spread_kernel = uint8_t(kernel);
    f.submit(r);
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function that
    // returns void. If the run fails, the image read next is empty and the caller's width check
    // stops the test.
    EXPECT_EQ(outd_run(), OUTD_END_DONE);
    return read_image(f.output(1));
}

} // namespace

TEST(OutputDaemon, SpreadReachesWhatTheKernelAllows)
{
    // The image has seven pixels on each side of the ink, so none of these radii reaches an edge
    // and no wrapping takes part.
    struct Case {
        const char *name;
        int kernel, radius;
        std::function<bool(int, int)> reached; // dx, dy from the ink pixel
    };
    const Case cases[] = {
        // Square kernels reach R - 1 off the row and R along it.
        {"square 3", 0, 3,
         [](int dx, int dy) { return dy == 0 ? std::abs(dx) <= 3 : std::max(std::abs(dx), std::abs(dy)) <= 2; }},
        {"circular 1", 1, 1, [](int dx, int dy) { return std::max(std::abs(dx), std::abs(dy)) <= 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case gives it its own home, so an output of the previous case
        // cannot be mistaken for this one.
        Fixture f;
        Image img = spread_single_pixel(f, c.kernel, c.radius);
        ASSERT_EQ(img.w, 15);
        ASSERT_EQ(img.colours, 2) << "markers are dropped from the palette";
        for (int y = 0; y < 15; y++)
            for (int x = 0; x < 15; x++) {
                // The pixel at (8, 7) lies within reach of both kernels but has colour 0, so it
                // must stay without ink. The pixels beyond it on the same row are still reached by
                // the larger kernel.
                bool expect = c.reached(x - 7, y - 7) && !(x == 8 && y == 7);
                EXPECT_EQ(img.rows[size_t(y)][size_t(x)], expect ? 1u : 0u) << x << "," << y;
            }
    }
}

TEST(OutputDaemon, SpreadWrapsTopInkIntoTheLastRowsOfARepeat)
{
    Fixture f;
    Design d;
    d.w = 10;
    d.h = 10;
    d.repeat_mode = 1;
    d.layers = {{2, {0, 255}}, {2, {0, 255}}, {2, {0, 255}}};
    d.combos = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Ink along the top row and the left column's bottom half.
    d.pixel = [](int x, int y) { return y == 0 || (x == 0 && y >= 5) ? 1 : 2; };
    write_design(f.design, d);
    OutputJobRecord r = f.job({1});
    r.entries[1].spread_on = 1;
    r.entries[1].spread[2] = 1;
    r.spread_kernel = 1;
    f.submit(r);
    ASSERT_EQ(outd_run(), OUTD_END_DONE);
    Image img = read_image(f.output(1));
    ASSERT_EQ(img.h, 10);
    // With radius 1, column 4 is reached from the top row only. Row 9 touches row 0 of the next
    // tile and row 1 lies right below it, while row 2 is too far.
    EXPECT_EQ(img.rows[9][4], 1u) << "top ink reaches the last row across the seam";
    EXPECT_EQ(img.rows[1][4], 1u);
    EXPECT_EQ(img.rows[2][4], 0u);
    // Row 7 is out of reach of the top row, so its ink comes from column 0 alone. Column 9 is that
    // column's neighbour across the seam.
    EXPECT_EQ(img.rows[7][9], 1u) << "left ink reaches the right edge across the seam";
    EXPECT_EQ(img.rows[7][1], 1u);
    EXPECT_EQ(img.rows[7][2], 0u);
}

TEST(OutputDaemon, KernelLargerThanTheTileStaysInsideTheImage)
{
    Fixture f;
    Design d;
    d.w = 3;
    d.h = 2;
    d.repeat_mode = 1;
    d.step_x = 1;
    d.layers = {{2, {0, 255}}, {2, {0, 255}}, {2, {0, 255}}};
    d.combos = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    d.pixel = [](int x, int y) { return x == 1 && y == 0 ? 1 : 2; };
    write_design(f.design, d);
    OutputJobRecord r = f.job({1});
    r.entries[1].spread_on = 1;
    // Radius 40 spans the 3 by 2 tile many times over, so the kernel has to wrap repeatedly in
    // both directions, with a one-column step between bands. The single ink pixel then covers the
    // whole tile.
    r.entries[1].spread[2] = 40;
    f.submit(r);
    ASSERT_EQ(outd_run(), OUTD_END_DONE);
    Image img = read_image(f.output(1));
    ASSERT_EQ(img.h, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(img.rows[size_t(y)][size_t(x)], 1u) << x << "," << y;
}

TEST(OutputDaemon, HalftoneRastersAndTwoLevelResampling)
{
    Fixture f;
    Design d = three_layers();
    write_design(f.design, d);
    std::string rasters = f.docs + "/(Varonte)";
    sys_mkdir(rasters.c_str());
    rasters += "/Rasters";
    sys_mkdir(rasters.c_str());
    ScreenRecord *s = screen_make_default();
    ASSERT_TRUE(s);
    // Copied now because the record is freed before the sizes are worked out.
    double screen_res = s->resolution_x;
    ASSERT_EQ(screen_write((rasters + "/Test.efx").c_str(), s), 0);
    screen_free(s);

    OutputJobRecord r = f.job({1, 2});
    for (int p = 1; p <= 2; p++) {
        r.entries[p].raster_on = 1;
        strcpy(r.entries[p].raster_name, "Test.efx");
    }
    f.submit(r);
    ASSERT_EQ(outd_run(), OUTD_END_DONE);
    // The output takes on the screen's resolution, so the size grows by screen_res / d.res. The
    // checks below allow one pixel for rounding.
    int expect_w = int(d.w * screen_res / d.res), expect_h = int(d.h * screen_res / d.res);

    // Three tones: screened into dots.
    Image dots = read_image(f.output(1));
    ASSERT_EQ(dots.colours, 2);
    EXPECT_NEAR(dots.w, expect_w, 1);
    EXPECT_NEAR(dots.h, expect_h, 1);
    EXPECT_NEAR(dots.res, screen_res, 1e-6);
    EXPECT_EQ(dots.palette[1], 255);
    EXPECT_EQ(dots.palette[5], 0);
    for (const auto &row : dots.rows)
        for (uint32_t v : row)
            ASSERT_LE(v, 1u);

    // Two tones: the runs are resampled and keep their greys.
    Image lines = read_image(f.output(2));
    ASSERT_EQ(lines.colours, 2);
    // A layer with two tones is not broken into dots: its ink keeps level 200 as grey 55, where
    // the screened layer above has plain black.
    EXPECT_EQ(lines.palette[5], 255 - 200);
    EXPECT_NEAR(lines.w, expect_w, 1);
    EXPECT_NEAR(lines.h, expect_h, 1);
    double scale = screen_res / d.res;
    for (int y = 0; y < lines.h; y++) {
        // The output may be a pixel larger than the exact scale, so the source row is held to the
        // last one. The column gets the same limit below.
        int sy = std::min(d.h - 1, int(y / scale));
        for (int x = 0; x + 1 < lines.w; x++) {
            int sx = std::min(d.w - 1, int((x + 0.5) / scale));
            // Pixels near a run boundary may fall either way.
            int before = int(x / scale), after = int((x + 1) / scale);
            // The left and right edges of this output pixel lie in different source columns, so
            // rounding decides which one it shows.
            if (before != after)
                continue;
            ASSERT_EQ(lines.rows[size_t(y)][size_t(x)], d.combos[size_t(d.pixel(sx, sy))][2]) << x << "," << y;
        }
    }
}

// The screen dialog's option and dot size reach the header of every output file of the run,
// in each output format, and read back from it.
TEST(OutputDaemon, ScreenOptionAndDotSizeAreStoredInTheOutputs)
{
    // The expected sizes follow from the resolution: 1000 / 20 is 50 and 1000 / 8 is 125. All the
    // values used divide exactly.
    struct Case {
        uint8_t option;
        double resolution_used; // px/mm: dot size 1000 / it, truncated
        const char *ext;
        uint16_t dot_size;
    };
    const Case cases[] = {{0, 10.0, "tif", 100}, {1, 20.0, "tif", 50}, {2, 8.0, "tif", 125}, {2, 8.0, "dzn", 125}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << int(c.option) << ", " << c.ext);
        Fixture f;
        write_design(f.design, three_layers());
        std::string rasters = f.docs + "/(Varonte)";
        sys_mkdir(rasters.c_str());
        rasters += "/Rasters";
        sys_mkdir(rasters.c_str());
        ScreenRecord *s = screen_make_default();
        ASSERT_TRUE(s);
        s->option = c.option;
        s->resolution_y = c.resolution_used;
        ASSERT_EQ(screen_write((rasters + "/Test.efx").c_str(), s), 0);
        screen_free(s);
        OutputJobRecord r = f.job({1, 2});
        strcpy(r.output_ext, c.ext);
        // raster_on stays 0, so the layer is not turned into dots, but the named screen file is
        // still read for its header values.
        strcpy(r.entries[1].raster_name, "Test.efx"); // its tone curve only: a grey output
        f.submit(r);
        ASSERT_EQ(outd_run(), OUTD_END_DONE);
        // Layer 2 has no screen: the run's values go into its header too.
        for (int p : {1, 2}) {
            UfxHandle h = UFX_Open(f.output(p, c.ext).c_str(), "r");
            ASSERT_TRUE(h) << p;
            EXPECT_EQ(h->info->screen_option, c.option) << p;
            EXPECT_EQ(h->info->dot_size, c.dot_size) << p;
            UFX_Close(h);
        }
    }
}

TEST(OutputDaemon, ChoosesTheFirstWaitingJob)
{
    // taken names the job file that must be gone after the run, or is null when nothing may be
    // removed. State 9 stands beside the failed state as one that must not be picked.
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, int>> jobs; // file, state (-1: a short file)
        int end;
        const char *taken;
    };
    const Case cases[] = {
        {"no job", {}, OUTD_END_EARLY, nullptr},
        {"only failed jobs", {{"00000001.vto", OUTJOB_FAILED}, {"00000002.vto", 9}}, OUTD_END_EARLY, nullptr},
        {"short file first", {{"00000001.vto", -1}, {"00000002.vto", OUTJOB_WAITING}}, OUTD_END_DONE, "00000002.vto"},
        {"left running by a run that did not end", {{"00000001.vto", OUTJOB_RUNNING}, {"00000002.vto", OUTJOB_WAITING}},
         OUTD_END_DONE, "00000001.vto"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        write_design(f.design, three_layers());
        for (auto [name, state] : c.jobs) {
            if (state < 0) {
                write_file(f.spool + "/" + name, "short");
                continue;
            }
            OutputJobRecord r = f.job({1});
            r.state = uint8_t(state);
            f.submit(r, name);
        }
        EXPECT_EQ(outd_run(), c.end);
        // Only the finished job may disappear. Short files, failed jobs and later waiting jobs
        // must still be in the spool, since one run handles one job.
        for (auto [name, state] : c.jobs) {
            bool gone = access((f.spool + "/" + name).c_str(), F_OK) != 0;
            EXPECT_EQ(gone, c.taken && strcmp(name, c.taken) == 0) << name;
        }
    }
}

// A job found at the running state is started again from its first layer, after the remains of the
// earlier run are cleared. The retry file holds the name of a job that has had this second chance;
// finding the same job running once more fails it.
TEST(OutputDaemon, ARunThatDidNotEndIsTakenUpAgainOnce)
{
    Fixture f;
    write_design(f.design, three_layers());
    // What a killed run leaves: its job at state 1, its work folder and a half-written output.
    OutputJobRecord r = f.job({1, 2});
    r.state = OUTJOB_RUNNING;
    strcpy(r.status_text, "Layer 1 (1/2): spread 35%");
    std::string first = f.submit(r, "00000001.vto");
    r = f.job({1});
    std::string second = f.submit(r, "00000002.vto");
    sys_mkdir((f.spool + "/.outd-Ab12Cd").c_str());
    write_file(f.spool + "/.outd-Ab12Cd/Source", "half");
    const std::string part = f.docs + "/.Cloth_01.tif.1F2E3D.part";
    write_file(part, "half");
    // A half-written output of another design in the same folder. Cleaning up must go by the job's
    // own output names and leave this one alone.
    write_file(f.docs + "/.Other_01.tif.1F2E3D.part", "another design's");

    EXPECT_EQ(outd_run(), OUTD_END_DONE);
    EXPECT_NE(access(first.c_str(), F_OK), 0) << "the job left running is done";
    EXPECT_EQ(access(f.output(2).c_str(), F_OK), 0);
    EXPECT_NE(access(part.c_str(), F_OK), 0);
    EXPECT_EQ(access((f.docs + "/.Other_01.tif.1F2E3D.part").c_str(), F_OK), 0);
    EXPECT_EQ(f.read_job(second).state, OUTJOB_WAITING);
    EXPECT_EQ(leftover_entries(f.spool), 1) << "the later job only: no work folder";
    EXPECT_EQ(outd_run(), OUTD_END_DONE);
    EXPECT_EQ(leftover_entries(f.spool), 0);

    // A job whose second run did not end either is failed, and the next job goes on.
    r = f.job({1});
    r.state = OUTJOB_RUNNING;
    first = f.submit(r, "00000003.vto");
    second = f.submit(f.job({1}), "00000004.vto");
    // Stands for the state after a second run was cut short: the job is still marked running and
    // is named in the retry file.
    write_file(f.spool + "/.vt-outputd.retry", "00000003.vto");
    EXPECT_EQ(outd_run(), OUTD_END_DONE);
    EXPECT_EQ(f.read_job(first).state, OUTJOB_FAILED);
    EXPECT_STREQ(f.read_job(first).status_text, msg_text(51));
    EXPECT_NE(access(second.c_str(), F_OK), 0);
    // Once the job has been failed, the note about it must go too.
    EXPECT_NE(access((f.spool + "/.vt-outputd.retry").c_str(), F_OK), 0);
}

TEST(OutputDaemon, FailuresAreWrittenIntoTheJob)
{
    Fixture f;
    OutputJobRecord r = f.job({1});
    std::string job = f.submit(r);
    // The design does not exist: the job fails and no successor is started.
    EXPECT_EQ(outd_run(), OUTD_END_EARLY);
    OutputJobRecord back = f.read_job(job);
    EXPECT_EQ(back.state, OUTJOB_FAILED);
    EXPECT_STREQ(back.status_text, msg_text(46));

    // An extension that is no file type would name files elsewhere.
    write_design(f.design, three_layers());
    strcpy(r.output_ext, "tif/../../x");
    // r is the test's own copy, which the daemon's write to the file did not change. Submitting it
    // again therefore puts the job back to its initial state.
    f.submit(r);
    EXPECT_EQ(outd_run(), OUTD_END_DONE);
    back = f.read_job(job);
    EXPECT_EQ(back.state, OUTJOB_FAILED);
    EXPECT_NE(back.status_text[0], 0);
    // The entry left is the failed job itself, so the refused run has left no work folder.
    EXPECT_EQ(leftover_entries(f.spool), 1);

    // An output folder that does not exist is named as such, not as an unreadable image.
    strcpy(r.output_ext, "tif");
    strcpy(r.output_folder, (f.home.path + "/gone").c_str());
    f.submit(r);
    EXPECT_EQ(outd_run(), OUTD_END_DONE);
    EXPECT_STREQ(f.read_job(job).status_text, msg_text(140));
}

TEST(OutputDaemon, ErrorTextsAndProgress)
{
    Fixture f;
    struct Case {
        int code;
        int slot;
    };
    // Some system error numbers have a message of their own, and so do the program's codes from
    // 3001 and the negative ones. The unknown code 99999 falls back to message 51.
    const Case cases[] = {{12, 198}, {13, 45}, {2, 46}, {28, 47}, {3003, 48}, {3002, 49},
                          {3001, 50}, {3004, 247}, {3005, 690}, {-1, 690}, {-2, 50}, {-3, 140}, {99999, 51}};
    for (const Case &c : cases)
        EXPECT_STREQ(outd_error_text(c.code), msg_text(c.slot)) << c.code;
    // A system error without its own message gives the system's text.
    EXPECT_STREQ(outd_error_text(EINVAL), strerror(EINVAL));

    OutputJobRecord r = f.job({1});
    OutdRun outd{};
    outd.job = r;
    outd.job_file = f.submit(r);
    // Starts at a value that no percentage can have.
    outd.last_percent = -1;
    strcpy(outd.label, "Colour 1 (1/1)");
    // Progress counts from row 0 to the last row, so row 5 of 11 is 5 / 10, or 50 percent. With
    // one row that divisor would be 0, and the result must be 100 percent instead.
    EXPECT_EQ(outd_report_progress(outd, "separation", 5, 11), 0);
    EXPECT_STREQ(f.read_job(outd.job_file).status_text, "Colour 1 (1/1): separation 50%");
    EXPECT_EQ(f.read_job(outd.job_file).state, OUTJOB_RUNNING);
    EXPECT_EQ(outd_report_progress(outd, "separation", 0, 1), 0) << "a single row is complete at once";
    EXPECT_STREQ(f.read_job(outd.job_file).status_text, "Colour 1 (1/1): separation 100%");
    unlink(outd.job_file.c_str());
    // The missing job file is the cancel signal: a return of 1 tells the caller to stop, where 0
    // meant go on.
    EXPECT_EQ(outd_report_progress(outd, "separation", 1, 11), 1) << "a deleted job is cancelled";
    EXPECT_EQ(outd_report_error(outd, 0), 1);
    EXPECT_EQ(outd_report_error(outd, 3000), 1);
}

TEST(OutputDaemon, IndexPaletteWidths)
{
    Fixture f;
    uint8_t tones[304] = {};
    tones[1] = 55;
    // The expected widths leave room for twice the tone count and are at least 6 bits: 32 tones
    // need 64 indexes and fit in 6, 33 need 66 and take 7, and 304 need 608 and take 10.
    const int cases[][2] = {{10, 6}, {32, 6}, {33, 7}, {304, 10}};
    OutdRun outd{};
    for (const auto &c : cases) {
        UfxHandle h = UFX_Open((f.home.path + "/p.dzn").c_str(), "w,dzn");
        ASSERT_TRUE(h);
        EXPECT_EQ(outd_set_index_palette(outd, c[0], tones, h), c[1]) << c[0];
        // The bits left over in a 16-bit word hold the run length less one: 6 index bits leave 10,
        // for runs of up to 1024 pixels, and 10 leave 6, for runs of up to 64.
        EXPECT_EQ(outd.out_longest, (0xFFFF >> c[1]) + 1);
        EXPECT_EQ(h->info->palette[1], 255);
        // Tone 1 has level 55, so its grey is 255 - 55 = 200.
        EXPECT_EQ(h->info->palette[5], 200);
        UFX_Close(h);
    }
}
