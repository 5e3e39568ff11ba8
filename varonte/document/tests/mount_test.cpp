// Layer mounting: separations written here composed against a reference composer.
#include "doc_fixture.h"
#include "libs/base/sys.h"
#include "libs/colour/screen.h"
#include "libs/colour/screen_file.h"
#include "platform/ufx/ufx.h"
#include "varonte/document/file.h"
#include "varonte/document/layer.h"
#include "varonte/document/mount.h"
#include <cerrno>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

// Curve files of the tests: "invert" is the inverting curve.
int crv_load_table(const char *path, uint8_t *table)
{
    // Any other path returns 0 and leaves the table untouched.
    if (strcmp(path, "invert") != 0)
        return 0;
    // Entry i holds 255 - i, so level 200 becomes 55; Reference::run applies the same formula to
    // separations whose curve is "invert".
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(255 - i);
    return 1;
}

namespace {

// BITMAP and GREY are written as palette files of 2 and 256 colours, RGB as three bytes per pixel.
// The kind also decides whether a light pixel means ink, see Reference::run.
enum Kind { BITMAP, GREY, RGB };
using Value = std::function<int(int x, int y)>; // bitmap: 1 inked; grey and RGB: 0..255

std::string temp_path(const std::string &name) { return std::string(sys_special_folder(SYS_FOLDER_TEMP)) + "/" + name; }

// A separation: bitmaps hold white and black, greys a ramp, RGB files grey pixels of the value
// in all three channels. Designs (".dzn") carry their origin as the pivot.
void write_layer(const std::string &path, Kind kind, int w, int h, double res, const Value &v, int ox = 0,
                 int oy = 0)
{
    UfxHandle f = UFX_Open(path.c_str(), "w");
    // A failed ASSERT leaves this helper only: the test is marked as failed, but the caller goes
    // on with the next step.
    ASSERT_NE(f, nullptr);
    UfxImageInfo &in = *f->info;
    in.width = w;
    in.height = h;
    in.x_res = in.y_res = res;
    in.pivot_x = ox;
    in.pivot_y = oy;
    if (kind != RGB) {
        in.colors = kind == BITMAP ? 2 : 256;
        // Four bytes per entry, of which bytes 1 to 3 get the grey level. For a bitmap, index 0 is
        // white (255) and index 1 black (0), so a value of 1 is ink; for a grey file the index is
        // the level itself.
        in.palette = static_cast<uint8_t *>(UFX_Alloc(size_t(in.colors) * 4));
        for (int i = 0; i < in.colors; i++) {
            uint8_t g = kind == BITMAP ? uint8_t(i ? 0 : 255) : uint8_t(i);
            in.palette[i * 4 + 1] = in.palette[i * 4 + 2] = in.palette[i * 4 + 3] = g;
        }
    }
    ASSERT_EQ(UFX_WriteInfo(f), 0);
    // Both line buffers are filled for every pixel, and the kind picks the one that is written.
    std::vector<uint16_t> idx(static_cast<size_t>(w));
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int val = v(x, y);
            idx[size_t(x)] = uint16_t(val);
            rgb[size_t(x) * 3] = rgb[size_t(x) * 3 + 1] = rgb[size_t(x) * 3 + 2] = uint8_t(val);
        }
        ASSERT_EQ(kind == RGB ? UFX_WriteRGBLine(f, rgb.data()) : UFX_WriteIndexLine(f, idx.data()), 0);
    }
    ASSERT_EQ(UFX_Close(f), 0);
}

// One separation with its mounting settings. The same list goes to mount() and to Reference::run,
// so both sides compose from equal input; seps[i - 1] is layer i, because layer 0 is the base.
struct Sep {
    std::string name;
    Kind kind;
    int w, h;
    double res;
    Value v;
    int ox = 0, oy = 0;
    // Text starting with '#' asks for a number of tones ("#8 x" gives 8); other text names a
    // screen file, and the layer is then thresholded to two tones.
    const char *tones = nullptr; // null: as read
    int noise = 0;
    int knock_out = 0;
    const char *curve = "";
    int keep_origin = 1;
};

// Writes each separation into the temporary folder and registers it as the next layer. The
// settings are stored after the layer information is read, so that a tones text replaces the one
// that came from the file.
void mount(const std::vector<Sep> &seps)
{
    mount_count = 1;
    // Cleared on each call, so a test that sets layer colours by hand has to set this flag after
    // mount().
    mount_colours_by_hand = 0;
    for (const Sep &s : seps) {
        std::string p = temp_path(s.name);
        write_layer(p, s.kind, s.w, s.h, s.res, s.v, s.ox, s.oy);
        int i = mount_add_file(p.c_str());
        ASSERT_GT(i, 0);
        ASSERT_EQ(mount_read_layer_info(i), 0);
        MountLayer &m = mount_layers[i];
        if (s.tones)
            snprintf(m.tones, sizeof m.tones, "%s", s.tones);
        m.noise = s.noise;
        m.knock_out = uint8_t(s.knock_out);
        m.keep_origin = uint8_t(s.keep_origin);
        snprintf(m.curve_path, sizeof m.curve_path, "%s", s.curve);
    }
}

// The composition as written out from the layer mounting rules, pixel by pixel: the tone
// row of every design pixel (layer 0 first).
struct Reference {
    // left and up are the largest scaled origins, which makes them the pivot of the design. They
    // only grow from 0, so run() needs a fresh object.
    int width = 0, height = 0, left = 0, up = 0;
    double res = 0;
    // Row by row, pixel (x, y) at y * width + x; entry 0 of each pixel, the base layer, stays 0.
    std::vector<std::vector<uint8_t>> tones; // per pixel, n tones

    // Works out the geometry first, then handles each design row layer by layer. It reads the
    // global layer_tone_index, so it has to run after mount_compose, and with the random generator
    // seeded alike.
    void run(const std::vector<Sep> &seps, ScreenRecord *screen)
    {
        int n = int(seps.size()) + 1;
        double rmax = 0;
        for (const Sep &s : seps)
            rmax = std::max(rmax, s.res);
        std::vector<double> sc(static_cast<size_t>(n), 1.0);
        const size_t nn = static_cast<size_t>(n);
        std::vector<int> w(nn), h(nn), ox(nn), oy(nn);
        for (int i = 1; i < n; i++) {
            const Sep &s = seps[size_t(i - 1)];
            // The finest resolution sets the design's, and coarser layers are enlarged to it: at
            // half of rmax the factor is 2, and a 12 x 8 file covers 24 x 16 pixels.
            sc[size_t(i)] = rmax / s.res;
            int x = s.keep_origin ? s.ox : 0, y = s.keep_origin ? s.oy : 0;
            left = std::max(left, int(x * sc[size_t(i)]));
            up = std::max(up, int(y * sc[size_t(i)]));
            w[size_t(i)] = int(s.w * sc[size_t(i)]);
            h[size_t(i)] = int(s.h * sc[size_t(i)]);
            ox[size_t(i)] = int(x * sc[size_t(i)]);
            oy[size_t(i)] = int(y * sc[size_t(i)]);
        }
        int right = 0, down = 0;
        for (int i = 1; i < n; i++) {
            const Sep &s = seps[size_t(i - 1)];
            int x = s.keep_origin ? s.ox : 0, y = s.keep_origin ? s.oy : 0;
            // The reach beyond the origin is measured apart from the reach before it. In the first
            // test the origin (4, 2) gives left 4 and up 2, the enlarged 12 x 8 bitmap gives right
            // 24 and down 16, and the design is 28 x 18.
            right = std::max(right, int((s.w - x) * sc[size_t(i)]));
            down = std::max(down, int((s.h - y) * sc[size_t(i)]));
        }
        width = left + right;
        height = up + down;
        res = rmax;
        ScreenContext *ctx = screen ? screen_open(screen, nullptr, nullptr, 0) : nullptr;
        tones.assign(size_t(width) * size_t(height), std::vector<uint8_t>(size_t(n), 0));
        std::vector<std::vector<int>> row(nn, std::vector<int>(static_cast<size_t>(width)));
        for (int y = 0; y < height; y++) {
            for (int i = 1; i < n; i++) {
                const Sep &s = seps[size_t(i - 1)];
                // Every origin falls on (left, up). With the pivot at (4, 2), a layer whose origin
                // is (1, 1) starts at column 3, row 1.
                int x0 = left - ox[size_t(i)], y0 = up - oy[size_t(i)];
                for (int x = 0; x < width; x++) {
                    int k = x - x0, r = y - y0;
                    int v = 0;
                    // Pixels outside the layer's own rectangle keep 0, no ink. Inside it the
                    // division repeats source pixels: at factor 2, columns 0 and 1 both read
                    // source column 0.
                    if (k >= 0 && k < w[size_t(i)] && r >= 0 && r < h[size_t(i)]) {
                        int sv = s.v(int(k / sc[size_t(i)]), int(r / sc[size_t(i)]));
                        // Bitmaps: black ink; greys: white is no ink; RGB: white is full ink.
                        int luma = s.kind == BITMAP ? (sv ? 0 : 255) : sv;
                        v = s.kind == RGB ? luma : 255 - luma;
                        // The curve acts on ink, and only inside the layer's rectangle; applied
                        // outside as well, it would turn the empty surroundings into full ink.
                        if (strcmp(s.curve, "invert") == 0)
                            v = 255 - v;
                    }
                    row[size_t(i)][size_t(x)] = v;
                }
                // Noise 2 takes a random number modulo 16 and subtracts 8. Only inked pixels draw
                // a number, so the order of rows, layers and pixels and the skipping of zeros must
                // match the composer, or all later numbers shift.
                if (s.noise)
                    for (int x = 0; x < width; x++)
                        if (int &v = row[size_t(i)][size_t(x)])
                            v = std::clamp(v + sys_random() % (8 * s.noise) - 4 * s.noise, 0, 255);
                // Clears the lower layers wherever this one has ink. Those have already had their
                // noise and screening, and this layer is tested before its own screening; layers
                // above are not touched.
                if (s.knock_out)
                    for (int x = 0; x < width; x++)
                        if (row[size_t(i)][size_t(x)])
                            for (int j = 1; j < i; j++)
                                row[size_t(j)][size_t(x)] = 0;
                // The threshold is taken at design coordinates, not at the layer's own, so the
                // screen does not shift with the layer's origin. A level equal to the threshold
                // gives no ink.
                if (s.tones && s.tones[0] != '#')
                    for (int x = 0; x < width; x++)
                        row[size_t(i)][size_t(x)] = row[size_t(i)][size_t(x)] > screen_threshold(ctx, x, y) ? 255 : 0;
            }
            // Levels become tone numbers only after the last layer, since a knock-out may still
            // clear the rows of the layers below it.
            for (int x = 0; x < width; x++)
                for (int i = 1; i < n; i++)
                    tones[size_t(y) * size_t(width) + size_t(x)][size_t(i)] =
                        layer_tone_index[i][row[size_t(i)][size_t(x)]];
        }
        if (ctx)
            screen_close(ctx);
    }
};

// The combination table holds layer_count bytes per combination without gaps: with 6 layers,
// combination 2 starts at byte 12. The index is not checked.
std::vector<uint8_t> combo_of(uint32_t index)
{
    const Document &d = cur_doc;
    const uint8_t *p = d.combo_table + size_t(index) * size_t(d.layer_count);
    return std::vector<uint8_t>(p, p + d.layer_count);
}

// The tests change these globals and do not put them back, so each one starts from the values set
// here.
class Mount : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mount_count = 1;
        mount_common_resolution = 1;
        mount_random_dither = 0;
        mount_two_tone_table = 1;
        layer_reduce_threshold = PAL_REDUCE_THRESHOLD;
    }
};

// Stores a screen under the documents folder, where a layer can refer to it by its bare name. The
// caller owns the returned record and releases it with screen_free.
ScreenRecord *write_screen(const char *name, double res)
{
    std::string folder = std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/(Varonte)";
    sys_mkdir(folder.c_str());
    folder += "/Rasters";
    sys_mkdir(folder.c_str());
    ScreenRecord *def = screen_make_default();
    ScreenRecord r = *def;
    screen_free(def);
    r.type = SCREEN_DOT45_SQUARE;
    r.ruling = 40;
    r.resolution_x = r.resolution_y = res;
    ScreenRecord *s = screen_make(&r, nullptr);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(screen_write((folder + "/" + name).c_str(), s), 0);
    return s;
}

} // namespace

// Bitmap, grey and RGB separations at two resolutions with origins, a curve, noise, a
// knock-out and a screened layer compose as the reference does, pixel by pixel.
TEST_F(Mount, SeparationsComposeAsTheReference)
{
    ScreenRecord *screen = write_screen("dots.efx", 20);
    ASSERT_NE(screen, nullptr);
    // Read from the finished record instead of assuming the 20 that was asked for. Only the first
    // separation, at half this resolution, gets enlarged.
    double screen_res = std::max(screen->resolution_x, screen->resolution_y);
    std::vector<Sep> seps = {
        {"bits.tif", BITMAP, 12, 8, screen_res / 2, [](int x, int y) { return (x + y) % 3 == 0; }},
        {"grey.dzn", GREY, 20, 14, screen_res, [](int x, int y) { return (x * 13 + y * 7) % 256; }, 4, 2, "#8 x"},
        {"rgb.tif", RGB, 16, 16, screen_res, [](int x, int y) { return (x * 31 + y * 5) % 256; }, 0, 0, "#16 x", 2},
        {"knock.dzn", BITMAP, 6, 6, screen_res, [](int x, int) { return x < 3; }, 1, 1, nullptr, 0, 1, "invert"},
        {"screened.dzn", GREY, 10, 10, screen_res, [](int x, int y) { return x * 20 + y; }, 0, 0, "dots.efx"},
    };
    mount(seps);
    // The same seed is set again before the reference runs, so both draw the same noise.
    sys_srandom(7);
    ASSERT_EQ(mount_compose(), 0);
    const Document &d = cur_doc;
    ASSERT_EQ(d.layer_count, 6);
    EXPECT_EQ(d.layers[1].tones, 2);
    EXPECT_EQ(d.layers[2].tones, 8);
    EXPECT_EQ(d.layers[5].tones, 2);
    std::vector<uint32_t> px = decode_all();

    Reference ref;
    sys_srandom(7);
    ref.run(seps, screen);
    // The sizes must agree before the pixels are compared, as one offset indexes both results.
    ASSERT_EQ(d.width, ref.width);
    ASSERT_EQ(d.height, ref.height);
    EXPECT_EQ(d.x_res, ref.res);
    EXPECT_EQ(d.pivot_x, 4);
    EXPECT_EQ(d.pivot_y, 2);
    int inked[6] = {};
    for (int y = 0; y < d.height; y++)
        for (int x = 0; x < d.width; x++) {
            size_t at = size_t(y) * size_t(d.width) + size_t(x);
            ASSERT_EQ(combo_of(px[at]), ref.tones[at]) << "pixel " << x << ", " << y;
            for (int i = 1; i < 6; i++)
                inked[i] += ref.tones[at][size_t(i)] != 0;
        }
    // Guards against an empty comparison: a layer without any ink would match the reference and
    // prove nothing about its settings.
    for (int i = 1; i < 6; i++)
        EXPECT_GT(inked[i], 0) << "layer " << i;
    screen_free(screen);
}

// The ink of a file's white and black, the resolutions and origins of the design.
TEST_F(Mount, InkValuesAndGeometry)
{
    // Bitmap black is full ink, white none; an RGB file's white is full ink.
    mount({{"b.tif", BITMAP, 4, 1, 10, [](int x, int) { return x & 1; }},
           {"w.tif", RGB, 4, 1, 10, [](int, int) { return 255; }}});
    ASSERT_EQ(mount_compose(), 0);
    std::vector<uint32_t> px = decode_all();
    // Entries are base, bitmap and RGB layer. Column 0 of the bitmap is white, tone 0, and column
    // 1 black, tone 1; the RGB file has 256 tones, so its white is tone 255.
    EXPECT_EQ(combo_of(px[0]), (std::vector<uint8_t>{0, 0, 255}));
    EXPECT_EQ(combo_of(px[1]), (std::vector<uint8_t>{0, 1, 255}));

    // In the second row the first file ends at its origin (10, 10), while the second reaches 10
    // pixels beyond it: 10 + 10 = 20 wide, with the second file starting at x0 = 10.
    struct Case {
        double res1, res2;
        int ox1, oy1, keep;
        int width, height, pivot_x, pivot_y, x0_2, y0_2;
        double res;
    } cases[] = {
        {10, 20, 0, 0, 1, 20, 20, 0, 0, 0, 0, 20},     // the first is scaled by 2
        {20, 20, 10, 10, 1, 20, 20, 10, 10, 10, 10, 20}, // pivot (10, 10): the second placed there
        {20, 20, 10, 10, 0, 10, 10, 0, 0, 0, 0, 20},   // origins not kept
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.res1);
        mount({{"g1.dzn", BITMAP, 10, 10, c.res1, [](int, int) { return 1; }, c.ox1, c.oy1, nullptr, 0, 0, "", c.keep},
               {"g2.tif", BITMAP, 10, 10, c.res2, [](int, int) { return 0; }}});
        ASSERT_EQ(mount_compose(), 0);
        EXPECT_EQ(cur_doc.width, c.width);
        EXPECT_EQ(cur_doc.height, c.height);
        EXPECT_EQ(cur_doc.pivot_x, c.pivot_x);
        EXPECT_EQ(cur_doc.pivot_y, c.pivot_y);
        EXPECT_EQ(cur_doc.x_res, c.res);
        EXPECT_EQ(mount_layers[2].x0, c.x0_2);
        EXPECT_EQ(mount_layers[2].y0, c.y0_2);
    }
    // Without the common resolution nothing is rescaled.
    mount_common_resolution = 0;
    // With the common resolution on, the first file would be doubled and the design 20 wide.
    mount({{"a.tif", BITMAP, 10, 10, 10, [](int, int) { return 1; }}, {"c.tif", BITMAP, 10, 10, 20, [](int, int) { return 1; }}});
    ASSERT_EQ(mount_compose(), 0);
    EXPECT_EQ(cur_doc.width, 10);
}

// The bit-pattern table of bitmap separations and the combination hash give the same
// pixels, combinations and colours.
TEST_F(Mount, TwoToneTableAndHashAgree)
{
    std::vector<Sep> seps = {
        {"t1.tif", BITMAP, 40, 30, 10, [](int x, int y) { return (x / 3 + y) % 2; }},
        {"t2.tif", BITMAP, 40, 30, 10, [](int x, int y) { return (x * y) % 5 == 0; }},
        {"t3.tif", BITMAP, 40, 30, 10, [](int x, int y) { return x > y; }},
    };
    mount(seps);
    for (int i = 1; i < 4; i++)
        mount_layers[i].colour = 0x102030u * uint32_t(i + 2);
    // Set after mount(), which clears it.
    mount_colours_by_hand = 1;
    std::vector<uint32_t> px[2], pal[2];
    std::vector<std::vector<uint8_t>> combos[2];
    for (int k = 0; k < 2; k++) {
        // The first pass uses the table, the second the hash. Combinations are compared in palette
        // order, so both ways must also number them alike.
        mount_two_tone_table = 1 - k;
        ASSERT_EQ(mount_compose(), 0);
        px[k] = decode_all();
        for (int c = 0; c < cur_doc.colours; c++) {
            const PaletteEntry &p = cur_doc.palette[c];
            pal[k].push_back(uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b);
            combos[k].push_back(combo_of(uint32_t(c)));
        }
    }
    EXPECT_EQ(px[0], px[1]);
    EXPECT_EQ(combos[0], combos[1]);
    EXPECT_EQ(pal[0], pal[1]);
    // Three layers of two tones can form 2 * 2 * 2 = 8 combinations, and the patterns bring out
    // all of them.
    EXPECT_EQ(cur_doc.colours, 8);
}

// A file that cannot be opened or a design beyond the size limits fails before the open
// design is replaced, naming the file.
TEST_F(Mount, FailuresKeepTheOpenDesign)
{
    // The width of 33 marks the open design: as long as it is still there, the failed composition
    // has replaced nothing.
    make_doc(33, 7, 4);
    mount({{"ok.tif", BITMAP, 4, 4, 10, [](int, int) { return 1; }}, {"gone.tif", BITMAP, 4, 4, 10, [](int, int) { return 1; }}});
    // Removed only after mount(), which needs the file to read its layer information; the failure
    // then falls to mount_compose.
    unlink(temp_path("gone.tif").c_str());
    EXPECT_NE(mount_compose(), 0);
    EXPECT_EQ(mount_failed_layer, 2);
    EXPECT_EQ(cur_doc.width, 33);

    // A tiny resolution beside a normal one scales the layer beyond any design.
    mount({{"tiny.tif", BITMAP, 4000, 4, 0.001, [](int, int) { return 1; }}, {"n.tif", BITMAP, 4, 4, 40, [](int, int) { return 1; }}});
    // The factor is 40 / 0.001 = 40000, which makes the 4000 pixel layer 160,000,000 wide.
    EXPECT_EQ(mount_compose(), EFBIG);
    EXPECT_EQ(cur_doc.width, 33);
    // Origins far outside the file do the same.
    mount({{"far.dzn", BITMAP, 4, 4, 10, [](int, int) { return 1; }, 2000000000, 0}, {"m.dzn", BITMAP, 4, 4, 10, [](int, int) { return 1; }, -2000000000, 0}});
    // The reaches before and beyond the pivot are about 2,000,000,000 each. Either fits an int,
    // but their sum of 4,000,000,004 does not.
    EXPECT_EQ(mount_compose(), EFBIG);
    EXPECT_EQ(cur_doc.width, 33);
}

// The failed file is named as text; its name on disk is UTF-8.
TEST_F(Mount, FailureNamesTheFileAsText)
{
    make_doc(33, 7, 4);
    mount({{"ok.tif", BITMAP, 4, 4, 10, [](int, int) { return 1; }},
           {"Ros\xC3\xA9 \xC3\xA9t\xC3\xA9.tif", BITMAP, 4, 4, 10, [](int, int) { return 1; }}});
    unlink(temp_path("Ros\xC3\xA9 \xC3\xA9t\xC3\xA9.tif").c_str());
    const int err = mount_compose();
    ASSERT_EQ(mount_failed_layer, 2);
    // Each two-byte C3 A9 of the name on disk comes back as the single byte E9 in the message,
    // followed by the text of the error.
    EXPECT_EQ(mount_failure_text(err), temp_path("Ros\xE9 \xE9t\xE9.tif: ") + file_error_text(err));
}

// Layers of more than two tones halve when the palette passes the threshold; bitmaps cannot.
TEST_F(Mount, PaletteOverflowHalvesTonesThenFails)
{
    mount({{"h1.tif", RGB, 64, 8, 10, [](int x, int) { return x * 4; }},
           {"h2.tif", RGB, 64, 8, 10, [](int x, int y) { return (x * 37 + y * 11) % 256; }}});
    // Each of the 64 x 8 = 512 pixels has its own pair of levels, so at full tones the palette
    // would pass 500 and some halving is needed.
    layer_reduce_threshold = 500;
    ASSERT_EQ(mount_compose(), 0);
    EXPECT_LT(cur_doc.layers[1].tones, 256);
    EXPECT_LE(cur_doc.colours, 500);

    mount({{"f1.tif", BITMAP, 64, 8, 10, [](int x, int) { return x & 1; }},
           {"f2.tif", BITMAP, 64, 8, 10, [](int x, int) { return (x & 2) != 0; }}});
    // The two bit patterns form 4 combinations against a limit of 2, and two-tone layers have
    // nothing left to halve.
    layer_reduce_threshold = 2;
    EXPECT_EQ(mount_compose(), FILE_ERR_REPORTED);
}

// A series: choosing the "_01." file adds every member, sorted by name, whatever the case.
TEST_F(Mount, SeriesAddsEveryMemberByName)
{
    std::string folder = temp_path("series");
    sys_mkdir(folder.c_str());
    // Created out of order, so that the sorting shows. "motif_1.tif" lacks the two-digit number
    // and "other_01.tif" has another stem, so neither belongs to the series.
    for (const char *n : {"motif_03.tif", "motif_01.tif", "MOTIF_04.TIF", "motif_02.tif", "motif_1.tif", "other_01.tif"})
        write_layer(folder + "/" + n, BITMAP, 2, 2, 10, [](int, int) { return 1; });
    mount_count = 1;
    EXPECT_EQ(mount_add_series(folder.c_str(), "motif_01.tif"), 4);
    ASSERT_EQ(mount_count, 5);
    EXPECT_NE(strstr(mount_layers[1].path, "/motif_01.tif"), nullptr);
    EXPECT_NE(strstr(mount_layers[3].path, "/motif_03.tif"), nullptr);
    // The capitals do not move this file: in plain byte order 'M' comes before 'm' and it would be
    // first.
    EXPECT_NE(strstr(mount_layers[4].path, "/MOTIF_04.TIF"), nullptr);
    // '*' and '?' in a chosen name are its own characters, not a pattern taking in others.
    for (const char *n : {"a*b?_01.tif", "a*b?_02.tif", "axxbz_02.tif", "aXb!_03.tif"})
        write_layer(folder + "/" + n, BITMAP, 2, 2, 10, [](int, int) { return 1; });
    mount_count = 1;
    // Read as a pattern, the name would also take in "axxbz_02.tif" and "aXb!_03.tif" and give 4.
    EXPECT_EQ(mount_add_series(folder.c_str(), "a*b?_01.tif"), 2);
}
