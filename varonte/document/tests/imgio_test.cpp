// Image import and export through the image-file library, on images the tests write.
#include "layer_fixture.h"
#include "libs/base/sys.h"
#include "platform/ufx/ufx.h"
#include "varonte/document/colorway.h"
#include "varonte/document/file.h"
#include "varonte/document/imgio.h"
#include "varonte/document/undo.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include <cmath>
#include <cstdarg>
#include <functional>
#include <set>
#include <tiffio.h>
#include <unistd.h>

// The boxes the import and export show.
static std::vector<std::string> boxes;
// Only the address matters: it gives the code under test a main window that is not null. Nothing
// may use it as a real window.
static int fake_window;
XwWin *ui_main_window() { return reinterpret_cast<XwWin *>(&fake_window); }
int alert_box(int, const char *text, ...)
{
    // The text is kept as passed, with its arguments left out, so a message with format marks
    // would be recorded with the marks still in it.
    boxes.push_back(text ? text : "");
    return 0;
}

namespace {

using Pixel = std::function<void(int x, int y, uint8_t *rgb)>;

std::string temp_path(const char *name) { return std::string(sys_special_folder(SYS_FOLDER_TEMP)) + "/" + name; }

// The order is fixed: fill the record, write it, write the rows from the top, close. An ASSERT
// that fails here returns from this function only, and the calling test goes on.
void write_rgb(const std::string &path, int w, int h, const Pixel &pixel)
{
    UfxHandle f = UFX_Open(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    f->info->width = w;
    f->info->height = h;
    // The import test expects this resolution again in the design, so it must differ from a value
    // the design could have by default.
    f->info->x_res = 4.0;
    ASSERT_EQ(UFX_WriteInfo(f), 0);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            pixel(x, y, &row[size_t(x) * 3]);
        ASSERT_EQ(UFX_WriteRGBLine(f, row.data()), 0);
    }
    ASSERT_EQ(UFX_Close(f), 0);
}

std::vector<uint8_t> read_rgb(const std::string &path, int *w, int *h)
{
    UfxHandle f = UFX_Open(path.c_str(), "r");
    // ASSERT cannot be used in a function that returns a value, so a failed open is reported here
    // and gives an empty vector, with w and h left as they were.
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    *w = f->info->width;
    *h = f->info->height;
    std::vector<uint8_t> px(size_t(*w) * size_t(*h) * 3);
    for (int y = 0; y < *h; y++)
        EXPECT_EQ(UFX_ReadRGBLine(f, y, &px[size_t(y) * size_t(*w) * 3]), 0);
    UFX_Close(f);
    return px;
}

// A photograph-like picture: smooth gradients, a texture and grain.
void photo(int x, int y, uint8_t *rgb)
{
    // The grain comes from a hash of the coordinates, not from a generator, so a pixel has the
    // same value however often and in whatever order it is asked for.
    uint32_t n = uint32_t(x * 73856093u ^ y * 19349663u);
    n ^= n >> 13;
    // The remainder 0 to 16 becomes a grain of -8 to 8.
    int grain = int(n % 17) - 8;
    double t = std::sin(x / 11.0) * std::cos(y / 7.0);
    // The gradients reach 255 at x = 319 and y = 239, the last pixel of a 320 x 240 picture.
    // Without the clamp, a grain of -8 at x = 0 would wrap to 248.
    rgb[0] = uint8_t(std::clamp(x * 255 / 319 + grain, 0, 255));
    rgb[1] = uint8_t(std::clamp(y * 255 / 239 + grain, 0, 255));
    rgb[2] = uint8_t(std::clamp(int(128 + 110 * t) + grain, 0, 255));
}

// The design's colour of every pixel.
std::vector<uint8_t> design_rgb()
{
    const Document &d = cur_doc;
    std::vector<uint8_t> px(size_t(d.width) * size_t(d.height) * 3);
    for (int y = 0; y < d.height; y++)
        for (int x = 0; x < d.width; x++) {
            // A stored pixel can carry other bits beside its palette index, so it is masked before
            // it is used as one.
            uint32_t i = seg_get_pixel(&d, y, x) & seg_format_current->index_mask;
            EXPECT_LT(int(i), d.colours);
            const PaletteEntry &p = d.palette[i];
            uint8_t *o = &px[(size_t(y) * size_t(d.width) + size_t(x)) * 3];
            o[0] = p.r, o[1] = p.g, o[2] = p.b;
        }
    return px;
}

// Differences are counted for each channel byte, not for each pixel; a max of 0 means that the two
// pictures are equal.
struct Error {
    double mean = 0;
    int max = 0;
};

Error compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    Error e;
    // Pictures of different size fail here, and the loop then stays within the shorter one so that
    // it cannot read past its end.
    EXPECT_EQ(a.size(), b.size());
    long long sum = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++) {
        int d = std::abs(int(a[i]) - int(b[i]));
        sum += d;
        e.max = std::max(e.max, d);
    }
    e.mean = a.empty() ? 0 : double(sum) / double(a.size());
    return e;
}

class Import : public ::testing::Test {
  protected:
    void SetUp() override
    {
        boxes.clear();
        // cur_doc and the undo steps are global, so the design of the test before has to be
        // dropped for each test to start without one.
        doc_free();
        undo_clear_all();
    }
};

TEST(ImportTables, CommandsAndLevels)
{
    // The colour limits with levels are their cubes: 40 * 40 * 40 is 64000 and 128 * 128 * 128 is
    // 2097152. Commands 20 and 21 have no levels, and 0 and 24 both get the full 256.
    const struct {
        int command, colours, levels;
    } table[] = {{20, 256, 0}, {21, 4000, 0}, {22, 64000, 40}, {23, 2097152, 128}, {0, 16777216, 256}, {24, 16777216, 256}};
    for (auto t : table) {
        ImportLimits l = doc_import_limits(t.command);
        EXPECT_EQ(l.colours, t.colours) << t.command;
        EXPECT_EQ(l.levels, t.levels) << t.command;
    }
    for (int levels : {40, 128, 256}) {
        uint8_t q[256];
        doc_import_level_table(levels, q);
        EXPECT_EQ(q[0], 0) << levels;
        EXPECT_EQ(q[255], 255) << levels;
        // The number of distinct values together with the rising order pins the table down: for
        // 256 levels it can only map each value to itself.
        std::set<int> distinct(q, q + 256);
        EXPECT_EQ(int(distinct.size()), levels);
        for (int v = 1; v < 256; v++)
            ASSERT_GE(q[v], q[v - 1]);
    }
}

// The record of a foreign file is checked against the design limits before anything
// is allocated.
TEST(ImportTables, RecordLimits)
{
    // The cases share these arrays and point the record at them. The palette has room for two
    // entries of four bytes and the combinations for two colours in 49 layers, so a record that
    // claims more must be refused from its numbers alone.
    UfxLayer layers[49] = {};
    for (UfxLayer &l : layers)
        l.tones = 2;
    uint8_t palette[8] = {};
    uint8_t combos[2 * 49] = {};
    // Each case starts from a zeroed record: no colours, no layers and null pointers, until the
    // case's own change sets them.
    auto base = [&] {
        UfxImageInfo in{};
        in.width = 100;
        in.height = 50;
        in.format_id = UFX_TYPE_RGB;
        return in;
    };
    const struct {
        const char *what;
        std::function<void(UfxImageInfo &)> change;
        int result;
    } cases[] = {
        {"plain RGB", [](UfxImageInfo &) {}, 0},
        {"width 0", [](UfxImageInfo &in) { in.width = 0; }, FILE_ERR_HEADER},
        {"negative height", [](UfxImageInfo &in) { in.height = -5; }, FILE_ERR_HEADER},
        {"too wide", [](UfxImageInfo &in) { in.width = DOC_MAX_WIDTH + 1; }, FILE_ERR_HEADER},
        {"too tall", [](UfxImageInfo &in) { in.height = DOC_MAX_HEIGHT + 1; }, FILE_ERR_HEADER},
        {"negative colours", [](UfxImageInfo &in) { in.colors = -1; }, FILE_ERR_COLOURS},
        {"too many colours", [&](UfxImageInfo &in) { in.colors = PAL_CAPACITY + 1, in.palette = palette; },
         FILE_ERR_COLOURS},
        {"palette missing", [](UfxImageInfo &in) { in.colors = 2; }, FILE_ERR_HEADER},
        {"layered", [&](UfxImageInfo &in) {
             in.colors = 2, in.palette = palette, in.layer_count = 3, in.layers = layers, in.combos = combos;
         }, 0},
        {"49 layers", [&](UfxImageInfo &in) {
             in.colors = 2, in.palette = palette, in.layer_count = 49, in.layers = layers, in.combos = combos;
         }, FILE_ERR_COLOURS},
        {"tones 257", [&](UfxImageInfo &in) {
             in.colors = 2, in.palette = palette, in.layer_count = 3, in.layers = layers, in.combos = combos;
             // A tone is stored as one byte in a combination, so 256 tones are the most it can
             // tell apart.
             layers[2].tones = 257;
         }, FILE_ERR_COLOURS},
        {"tones 0", [&](UfxImageInfo &in) {
             in.colors = 2, in.palette = palette, in.layer_count = 3, in.layers = layers, in.combos = combos;
             layers[1].tones = 0;
         }, FILE_ERR_COLOURS},
        {"no combinations", [&](UfxImageInfo &in) {
             // in.combos stays null here. Layers without their combinations are a header error, as
             // are colours without a palette.
             in.colors = 2, in.palette = palette, in.layer_count = 3, in.layers = layers;
         }, FILE_ERR_HEADER},
        {"CMYK of 4 channels", [&](UfxImageInfo &in) {
             in.format_id = UFX_TYPE_CMYK, in.layer_count = 4, in.layers = layers;
         }, FILE_ERR_HEADER},
        {"multichannel without channels", [&](UfxImageInfo &in) { in.format_id = UFX_TYPE_MULTICHANNEL; },
         FILE_ERR_COLOURS},
    };
    for (const auto &c : cases) {
        // Two cases change a tone count in the shared array, so the counts are set back to 2
        // before each case, or the later ones would inherit the bad value.
        for (UfxLayer &l : layers)
            l.tones = 2;
        UfxImageInfo in = base();
        c.change(in);
        EXPECT_EQ(doc_import_check(&in), c.result) << c.what;
    }
}

// RGB photographs quantised to N colours and written back: the written image is the
// design's palette colours exactly and the photograph within the quantiser's error.
TEST_F(Import, RgbPhotosQuantisedAndExportedBack)
{
    // The last two columns bound the mean and the largest channel difference; the palette of 4000
    // colours has to come much closer than the one of 256. TIFF and PNG swap places between the
    // rows, so both are read and written.
    const struct {
        const char *in, *out;
        int command, colours;
        double mean;
        int max;
    } cases[] = {
        {"photo.tif", "back.png", 20, 256, 13.0, 48},
        {"photo.png", "back.tif", 21, 4000, 4.5, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        std::string in = temp_path(c.in), out = temp_path(c.out);
        write_rgb(in, 320, 240, photo);
        int w, h;
        // The picture is read back from the file instead of computed again, so the comparison
        // measures the import and not the writing of the test image.
        std::vector<uint8_t> original = read_rgb(in, &w, &h);
        doc_import(in.c_str(), c.command);
        // doc_import is called for its effect alone; the tests learn of a failure from the box it
        // shows.
        ASSERT_TRUE(boxes.empty()) << boxes[0];
        const Document &d = cur_doc;
        ASSERT_EQ(d.width, 320);
        ASSERT_EQ(d.height, 240);
        EXPECT_EQ(d.image_mode, MODE_INDEXED);
        EXPECT_LE(d.colours, c.colours);
        // The lower bound catches a quantiser that wastes its palette: at least 129 of 256 or 2001
        // of 4000 colours must be in use.
        EXPECT_GT(d.colours, c.colours / 2);
        EXPECT_DOUBLE_EQ(d.x_res, 4.0);
        // a new design, named as a design beside the image, which no save may replace
        EXPECT_EQ(std::string(d.path), in.substr(0, in.rfind('.')) + ".dzn");
        std::vector<uint8_t> shown = design_rgb();
        Error e = compare(original, shown);
        EXPECT_LT(e.mean, c.mean);
        EXPECT_LE(e.max, c.max);

        ASSERT_EQ(doc_export(out.c_str(), 0, 0), 0);
        ASSERT_TRUE(boxes.empty()) << boxes[0];
        std::vector<uint8_t> back = read_rgb(out, &w, &h);
        // Quantising has already happened, so writing and reading the image may not change a
        // single channel value.
        EXPECT_EQ(compare(shown, back).max, 0);
    }
}

// Above 4096 colours an RGB image becomes cyan, magenta and yellow layers of the
// command's levels, each colour shown in its levelled RGB.
TEST_F(Import, RgbIntoCmyLayers)
{
    std::string in = temp_path("cmy.tif");
    write_rgb(in, 320, 240, photo);
    int w, h;
    std::vector<uint8_t> original = read_rgb(in, &w, &h);
    for (int command : {22, 23}) {
        SCOPED_TRACE(command);
        int levels = doc_import_limits(command).levels;
        doc_import(in.c_str(), command);
        ASSERT_TRUE(boxes.empty()) << boxes[0];
        const Document &d = cur_doc;
        EXPECT_EQ(d.image_mode, MODE_CMY);
        // Layer 0 is the ground with two tones; cyan, magenta and yellow follow as layers 1 to 3.
        ASSERT_EQ(d.layer_count, 4);
        EXPECT_EQ(d.layers[0].tones, 2);
        for (int i = 1; i < 4; i++)
            EXPECT_EQ(d.layers[i].tones, levels);
        uint8_t q[256];
        doc_import_level_table(levels, q);
        // Colours are shown levelled: the first pixel of a combination gives its colour,
        // so every pixel lies within two level steps of its own.
        std::vector<uint8_t> shown = design_rgb();
        // These are the values the level table can give; a channel value outside the set was not
        // levelled.
        std::set<int> levelled(q, q + 256);
        int bad = 0;
        for (size_t k = 0; k < original.size(); k++)
            bad += !levelled.count(shown[k]);
        EXPECT_EQ(bad, 0);
        // A step is 255 / (levels - 1). With 40 levels the bound is 510 / 39 + 1 = 14, with 128
        // levels 510 / 127 + 1 = 5, both in whole numbers.
        EXPECT_LE(compare(original, shown).max, 2 * 255 / (levels - 1) + 1);
        // Each pixel's tones are the nearest levels of the inverted channels.
        for (int y = 0; y < d.height; y += 37)
            for (int x = 0; x < d.width; x += 29) {
                uint32_t i = seg_get_pixel(&d, y, x) & seg_format_current->index_mask;
                std::vector<uint8_t> row = row_of(int(i));
                const uint8_t *o = &original[(size_t(y) * 320 + size_t(x)) * 3];
                EXPECT_EQ(row[0], 0);
                // Ink is the inverse of light: a red of 255 asks for no cyan and a red of 0 for
                // the full tone. Channel c belongs to layer c + 1, because layer 0 is the ground.
                for (int c = 0; c < 3; c++)
                    EXPECT_EQ(row[size_t(c) + 1], layer_nearest_tone(c + 1, 255 - o[c]));
            }
    }
}

void write_indexed_design(const std::string &path, int colours, int w, int h)
{
    UfxHandle f = UFX_Open(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    UfxImageInfo &in = *f->info;
    in.width = w;
    in.height = h;
    in.colors = colours;
    // The palette has four bytes an entry, with red, green and blue in bytes 1 to 3. It comes from
    // the library's own allocator and is handed over in the record, not freed here.
    in.palette = static_cast<uint8_t *>(UFX_Alloc(size_t(colours) * 4));
    for (int i = 0; i < colours; i++) {
        in.palette[i * 4 + 1] = uint8_t(i * 37);
        // The values wrap at 256, so entry 256 + i has the colour of entry i: the palette of 300
        // entries holds 256 distinct colours.
        in.palette[i * 4 + 2] = uint8_t(i * 11);
        in.palette[i * 4 + 3] = uint8_t(255 - i % 256);
    }
    ASSERT_EQ(UFX_WriteInfo(f), 0);
    // Indices are 16 bits wide, as 300 colours do not fit in a byte.
    std::vector<uint16_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x)] = uint16_t((x + y * w) % colours);
        ASSERT_EQ(UFX_WriteIndexLine(f, row.data()), 0);
    }
    ASSERT_EQ(UFX_Close(f), 0);
}

// An indexed image within the command's limit keeps its palette and indices; above it
// it is quantised.
TEST_F(Import, IndexedImagesKeepOrQuantiseTheirPalette)
{
    // The two counts lie on either side of the 256 colours that command 20 allows.
    for (int colours : {200, 300}) {
        SCOPED_TRACE(colours);
        std::string in = temp_path(colours == 200 ? "i200.dzn" : "i300.dzn");
        write_indexed_design(in, colours, 40, 20);
        doc_import(in.c_str(), 20);
        ASSERT_TRUE(boxes.empty()) << boxes[0];
        const Document &d = cur_doc;
        if (colours == 200) {
            ASSERT_EQ(d.colours, 200);
            for (int y = 0; y < 20; y++)
                for (int x = 0; x < 40; x++)
                    ASSERT_EQ(seg_get_pixel(&d, y, x), uint32_t((x + y * 40) % 200));
            // 7 * 37 is 259, which is 3 as a byte; the expected value has to wrap just as the
            // written one did.
            EXPECT_EQ(d.palette[7].r, uint8_t(7 * 37));
        } else {
            EXPECT_LE(d.colours, 256);
            EXPECT_EQ(d.image_mode, MODE_INDEXED);
        }
    }
}

// A layered design written and imported again keeps its layers, combinations,
// colourways and pixels.
TEST_F(Import, LayeredRoundTrip)
{
    std::mt19937 rng(3);
    make_layered(rng, 5, 300, 40, 12);
    Document &d = cur_doc;
    std::vector<std::vector<uint8_t>> combos;
    std::vector<uint32_t> row(static_cast<size_t>(d.width));
    for (int y = 0; y < d.height; y++) {
        for (int x = 0; x < d.width; x++) {
            // A new combination begins at each ninth pixel and the others repeat their left
            // neighbour. Since 0 is a multiple of 9, the first pixel never looks at x - 1.
            if (x % 9 == 0) {
                std::vector<uint8_t> c = random_row(rng);
                row[size_t(x)] = uint32_t(layer_find_or_add_combo(c.data()));
            } else {
                row[size_t(x)] = row[size_t(x - 1)];
            }
        }
        line_put(row.data(), y, 0, d.width);
    }
    line_set_mode(LINE_FLUSH);
    // The values set from here on are marks unlikely to arise by themselves, so that a field lost
    // on the way through the file shows up.
    d.step_x = 17;
    d.repeat_width = 900;
    cw_add();
    ASSERT_EQ(d.colourway_count, 1);
    d.colourways[0].entries[2].r = 12;
    snprintf(d.colourways[0].entries[2].name, 32, "E2");
    d.colourways[0].entries[2].flags = COLOR_KIND_LAB;
    d.colourways[0].entries[2].values.f[0] = 51.5f;

    // The import replaces the contents of cur_doc, and d is a reference to it, so whatever is to
    // be compared later has to be copied out first.
    std::vector<LayerRecord> layers(d.layers, d.layers + d.layer_count);
    // Pixels are remembered by their combination and not by their index, because the import is
    // free to number the combinations in another order.
    std::vector<std::vector<uint8_t>> pixel_rows;
    for (int y = 0; y < d.height; y++)
        for (int x = 0; x < d.width; x++)
            pixel_rows.push_back(row_of(int(seg_get_pixel(&d, y, x) & seg_format_current->index_mask)));
    std::vector<uint8_t> shown = design_rgb();

    std::string path = temp_path("layers.dzn");
    ASSERT_EQ(doc_export(path.c_str(), 0, 0), 0);
    ASSERT_TRUE(boxes.empty()) << boxes[0];
    doc_import(path.c_str(), 0);
    ASSERT_TRUE(boxes.empty()) << boxes[0];
    ASSERT_EQ(d.layer_count, 5);
    EXPECT_EQ(d.image_mode, MODE_LAYERS);
    EXPECT_EQ(d.step_x, 17);
    EXPECT_EQ(d.repeat_width, 900);
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(d.layers[i].name, layers[size_t(i)].name);
        EXPECT_EQ(d.layers[i].tones, layers[size_t(i)].tones);
        EXPECT_EQ(d.layers[i].opacity, layers[size_t(i)].opacity);
        EXPECT_EQ(memcmp(d.layers[i].levels, layers[size_t(i)].levels, 256), 0);
    }
    // k runs through the remembered rows in the same y, x order in which they were stored. The
    // differences are counted so that a broken import gives one failure instead of up to 12000.
    size_t k = 0, bad = 0;
    for (int y = 0; y < d.height; y++)
        for (int x = 0; x < d.width; x++)
            bad += row_of(int(seg_get_pixel(&d, y, x) & seg_format_current->index_mask)) != pixel_rows[k++];
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(compare(design_rgb(), shown).max, 0);
    ASSERT_EQ(d.colourway_count, 1);
    EXPECT_EQ(d.colourways[0].count, 5);
    EXPECT_EQ(d.colourways[0].entries[2].r, 12);
    EXPECT_STREQ(d.colourways[0].entries[2].name, "E2");
    // The kind of a colour is in the low three bits of the flags; the other bits are not compared.
    EXPECT_EQ(d.colourways[0].entries[2].flags & 7, COLOR_KIND_LAB);
    EXPECT_FLOAT_EQ(d.colourways[0].entries[2].values.f[0], 51.5f);
}

// A separated CMYK TIFF of w x h with the channel values of the callback.
void write_cmyk(const std::string &path, int w, int h, const std::function<void(int, int, uint8_t *)> &ink)
{
    // libtiff is used directly, since the image needs its separated inks and ink set tagged, which
    // write_rgb does not do.
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    // The four ink values of a pixel lie side by side, which is how the row buffer below is
    // filled.
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    std::vector<uint8_t> row(size_t(w) * 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            ink(x, y, &row[size_t(x) * 4]);
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 1);
    }
    TIFFClose(t);
}

TEST_F(Import, CmykBecomesFiveLayersAndHalvesTonesAtTheLimit)
{
    std::string in = temp_path("sep.tif");
    // Cyan depends on x alone and magenta on y alone, so no two pixels have the same inks: 64 x 32
    // gives 2048 different combinations. The products stay within a byte, at most 252 and 248.
    write_cmyk(in, 64, 32, [](int x, int y, uint8_t *c) {
        c[0] = uint8_t(x * 4);
        c[1] = uint8_t(y * 8);
        c[2] = uint8_t(x < 32 ? 0 : 255);
        c[3] = uint8_t((x * y) % 256);
    });
    doc_import(in.c_str(), 0);
    ASSERT_TRUE(boxes.empty()) << boxes[0];
    Document &d = cur_doc;
    EXPECT_EQ(d.image_mode, MODE_FABRIC_CMYK);
    ASSERT_EQ(d.layer_count, 5);
    const char *names[] = {"Fabric", "Cyan", "Magenta", "Yellow", "Black"};
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(d.layers[i].name, names[i]);
        EXPECT_EQ(d.layers[i].tones, i ? 256 : 2);
        // A level is i * 255 / 256 in whole numbers, so entry 100 is 25500 / 256 = 99. The
        // fabric's entry is 0.
        EXPECT_EQ(d.layers[i].levels[100], i ? 255 * 100 / 256 : 0);
    }
    for (int y = 0; y < 32; y += 5)
        for (int x = 0; x < 64; x += 3) {
            std::vector<uint8_t> row = row_of(int(seg_get_pixel(&d, y, x) & seg_format_current->index_mask));
            EXPECT_EQ(row[0], 0);
            EXPECT_EQ(row[1], layer_nearest_tone(1, x * 4));
            EXPECT_EQ(row[2], layer_nearest_tone(2, y * 8));
            EXPECT_EQ(row[4], layer_nearest_tone(4, (x * y) % 256));
        }

    // A palette limit below the image's combinations halves the 256-tone layers.
    uint32_t keep = layer_reduce_threshold;
    // The image has 2048 combinations, so with a limit of 500 the import has to reduce the tones.
    // The limit is a global, kept above and put back after the last import.
    layer_reduce_threshold = 500;
    doc_import(in.c_str(), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(d.image_mode, MODE_LAYERS);
    EXPECT_LT(d.layers[1].tones, 256);
    EXPECT_LE(d.colours, 500);
    for (int i = 1; i < 5; i++)
        EXPECT_GE(d.layers[i].tones, 4);

    // A limit that halving to 4 tones cannot meet ends the import with "too many
    // colours", and the design open before stays.
    make_doc(30, 10, 5);
    // One pixel of value 3 at row 4, column 7 marks the open design, so a fresh design of the same
    // size would not pass for it.
    uint32_t v = 3;
    line_put(&v, 4, 7, 1);
    snprintf(d.path, sizeof d.path, "%s", "kept.dzn");
    layer_reduce_threshold = 20;
    doc_import(in.c_str(), 0);
    // The limit goes back before the ASSERT below, which could otherwise leave the test with the
    // limit still at 20 for the tests that follow.
    layer_reduce_threshold = keep;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], file_error_text(FILE_ERR_COLOURS));
    EXPECT_EQ(d.width, 30);
    EXPECT_EQ(d.layer_count, 0);
    EXPECT_EQ(seg_get_pixel(&d, 4, 7), 3u);
    EXPECT_STREQ(d.path, "kept.dzn");
}

// A file that fails part-way leaves the open design as it was; so does one that is no image.
TEST_F(Import, FailuresKeepTheOpenDesign)
{
    std::string in = temp_path("cut.tif");
    write_rgb(in, 300, 200, photo);
    // The cut leaves 90000 bytes, half of the 180000 that the pixels take uncompressed.
    ASSERT_EQ(truncate(in.c_str(), 300 * 200 * 3 / 2), 0);
    std::string junk = temp_path("junk.png");
    FILE *f = fopen(junk.c_str(), "wb");
    fputs("not an image", f);
    fclose(f);
    // The commands cover the different ways to import: 20 limits the colours without using levels,
    // 22 makes 40 levels, and 0 keeps 256.
    for (const std::string &path : {in, junk})
        for (int command : {0, 20, 22}) {
            SCOPED_TRACE(path + " " + std::to_string(command));
            boxes.clear();
            make_doc(30, 10, 5);
            Document &d = cur_doc;
            uint32_t v = 4;
            line_put(&v, 2, 3, 1);
            snprintf(d.path, sizeof d.path, "%s", "mine.dzn");
            // The state is set last, after the pixel was put, so an edit made by the test cannot
            // be what the check finds.
            d.state = DOC_SAVED;
            doc_import(path.c_str(), command);
            EXPECT_EQ(boxes.size(), 1u);
            EXPECT_EQ(d.width, 30);
            EXPECT_EQ(d.colours, 5);
            EXPECT_EQ(seg_get_pixel(&d, 2, 3), 4u);
            EXPECT_STREQ(d.path, "mine.dzn");
            EXPECT_EQ(d.state, DOC_SAVED);
        }
    // The open design cannot be kept aside (its temporary folder is a file): the import does
    // not begin, and the design stays.
    std::string moved = std::string(getenv("VARONTE_HOME")) + "/cut.tif";
    // The image has to leave the temporary folder first, because that folder is about to be moved
    // away and the import must still find its file.
    ASSERT_EQ(rename(in.c_str(), moved.c_str()), 0);
    std::string temp = sys_special_folder(SYS_FOLDER_TEMP);
    boxes.clear();
    make_doc(30, 10, 5);
    uint32_t v = 4;
    line_put(&v, 2, 3, 1);
    // The folder is renamed and an empty file takes its name, so nothing can be created under that
    // path.
    ASSERT_EQ(system(("mv '" + temp + "' '" + temp + ".away' && touch '" + temp + "'").c_str()), 0);
    doc_import(moved.c_str(), 0);
    // The folder comes back before anything is checked, since temp_path needs it in the tests that
    // follow.
    ASSERT_EQ(system(("rm '" + temp + "' && mv '" + temp + ".away' '" + temp + "'").c_str()), 0);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(cur_doc.width, 30);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 2, 3), 4u);
}

// A PNG of 65 bytes whose header claims 100,000 x 2,000,000 pixels and that holds no row: it
// is refused before a raster of that size is made, and the open design stays.
TEST_F(Import, AHeaderClaimingMorePixelsThanTheFileHoldsIsRefusedFirst)
{
    // CRC-32 as PNG uses it, worked out bit by bit: it starts with all bits set and is inverted at
    // the end. A wrong sum could get the file refused for that alone, and the test would prove
    // nothing about its size.
    auto crc = [](const std::string &bytes) {
        uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    // PNG stores its numbers with the highest byte first.
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The length counts the data alone, while the checksum covers the type and the data. Strings
    // with zero bytes are passed with an explicit length, or they would end at the first zero.
    auto chunk = [&](const std::string &type, const std::string &data) {
        return be32(uint32_t(data.size())) + type + data + be32(crc(type + data));
    };
    // Its image data: an empty zlib stream.
    std::string png = "\x89PNG\r\n\x1a\n" + chunk("IHDR", be32(100000) + be32(2000000) + std::string("\x08\x02\0\0\0", 5)) +
                      chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
    // The 65 bytes are 8 of signature, 25 of IHDR, 20 of IDAT and 12 of the empty IEND.
    std::string path = temp_path("lying.png");
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(png.data(), 1, png.size(), f);
    fclose(f);
    make_doc(30, 10, 5);
    uint32_t v = 4;
    line_put(&v, 2, 3, 1);
    // The row table's address is kept because equal pixels would not be enough: a design put aside
    // and loaded again could look the same.
    uint8_t ***rows = cur_doc.rows;
    // At three bytes a pixel, the claimed raster would take 600,000,000,000 bytes.
    doc_import(path.c_str(), 0);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(cur_doc.rows, rows) << "the open design was never given up for a raster";
    EXPECT_EQ(cur_doc.width, 30);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 2, 3), 4u);
}

} // namespace

// An imported design's name: the image's, as a design.
TEST(ImportTables, DesignNameOfAnImage)
{
    // Only the last dot of the file name starts an extension, in either case of letters. A dot in
    // a folder's name or at the start of the file name does not count, and a backslash is an
    // ordinary character.
    const struct {
        const char *source, *name;
    } cases[] = {
        {"/d/rgb8.png", "/d/rgb8.dzn"},   {"/d/rgb8.PNG", "/d/rgb8.dzn"},     {"/d/a.b.tif", "/d/a.b.dzn"},
        {"/d.x/noext", "/d.x/noext.dzn"}, {"/d/.hidden", "/d/.hidden.dzn"},  {"rel.bmp", "rel.dzn"},
        {"/d/old.dzn", "/d/old.dzn"},     {"/d/a\\b.tif", "/d/a\\b.dzn"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(doc_import_design_name(c.source), c.name) << c.source;
    // This many letters, the four of ".dzn" and the closing zero fill the path field exactly. One
    // letter more gives an empty name instead of a shortened one.
    std::string room(sizeof cur_doc.path - 5, 'x');
    EXPECT_EQ(doc_import_design_name((room + ".tif").c_str()), room + ".dzn");
    EXPECT_EQ(doc_import_design_name((room + "x.tif").c_str()), "");
}
