// The suite's designs through the image-file library: a design written with "w,dzn"
// reads back with its palette, layers, colourways, groups, repeat, step and resolution,
// its rows as they were handed over, and colourways delivered on request.
#include "platform/ufx/tests/ufx_util.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// The rows of the test design: run words of 6 bits, the marker bit (32) set on some runs.
std::vector<uint16_t> design_row(int y, int w)
{
    // The run number k starts at y, so neighbouring rows begin at different points of the same
    // pattern. For y = 0 the first four runs are 1, 8, 2 and 9 pixels long and their words are 32,
    // 449, 66 and 547.
    std::vector<uint16_t> words;
    int x = 0, k = y;
    while (x < w) {
        // Lengths cycle through 1 to 13. Clipping to w - x makes the runs of a row add up to
        // exactly w, and the loop condition keeps the clipped length at 1 or more.
        int run = std::min(1 + (k * 7) % 13, w - x);
        uint16_t v = uint16_t(k % 5) | (k % 3 == 0 ? 32 : 0);
        // The length is stored less one above the 6 value bits, so a single pixel has zero there.
        // For k = 3 the run is 9 and the value 3 with the marker, giving (8 << 6) | 35 = 547.
        words.push_back(uint16_t(((run - 1) << 6) | v));
        x += run;
        k++;
    }
    return words;
}

// Turns run words into one index per pixel, the form UFX_ReadIndexLine delivers. The mask 31 drops
// the marker bit, so 547 becomes nine pixels of index 3.
std::vector<uint32_t> expand(const std::vector<uint16_t> &words)
{
    std::vector<uint32_t> v;
    for (uint16_t w : words)
        v.insert(v.end(), size_t((w >> 6) + 1), uint32_t(w & 31));
    return v;
}

UfxColorEntry entry(uint8_t r, uint8_t g, uint8_t b, int kind, const char *name)
{
    // Zeroing first leaves device and lab at 0 for the kinds that do not fill them.
    UfxColorEntry e{};
    e.r = r;
    e.g = g;
    e.b = b;
    e.kind = uint8_t(kind);
    snprintf(e.name, sizeof e.name, "%s", name);
    if (kind == 1) {
        e.device[0] = 10;
        e.device[1] = 20;
        // 300 does not fit in a byte, so the round trip also shows that device values keep more
        // than 8 bits.
        e.device[2] = 300;
    } else if (kind == 2) {
        e.lab[0] = 50.5f;
        e.lab[1] = -20.25f;
        e.lab[2] = 12.5f;
    }
    return e;
}

// A layered design of 5 colours over 3 layers, two colourways, repeat, step and pivot.
void fill_design(UfxImageInfo *in, int w, int h)
{
    in->width = w;
    in->height = h;
    in->repeat_width = 40;
    in->repeat_height = 30;
    in->step_x = 7;
    in->step_y = 3;
    in->pivot_x = 5;
    in->pivot_y = 6;
    in->x_res = in->y_res = 11.811;
    in->repeat_mode = 1;
    in->marker_variant = 1;
    in->colors = 5;
    in->palette = test_palette(5);
    in->layer_count = 3;
    in->layers = static_cast<UfxLayer *>(UFX_Alloc(3 * sizeof(UfxLayer)));
    const char *names[] = {"Fabric", "Blue", "Red"};
    for (int j = 0; j < 3; j++) {
        UfxLayer &l = in->layers[j];
        snprintf(l.name, sizeof l.name, "%s", names[j]);
        // Tones must stay at 2 or more, since the ramp below divides by tones - 1.
        l.tones = int16_t(j == 0 ? 2 : 4);
        l.r = uint8_t(j == 2 ? 255 : 0);
        l.b = uint8_t(j == 1 ? 255 : 0);
        // Gives -5, 5 and 15, so a negative opacity is written too.
        l.opacity = int8_t(j * 10 - 5);
        for (int t = 0; t < 256; t++) {
            l.levels[t] = uint8_t(t);
            // The used tones are spread evenly over 0 to 255: 0, 255 for two tones and 0, 85, 170,
            // 255 for four. Slots past the last tone are 0.
            l.values[t] = uint8_t(t < l.tones ? t * 255 / (l.tones - 1) : 0);
        }
        // One byte per palette colour, naming the tone of this layer that the colour uses. Layer 0
        // has 1 throughout, layer 1 has 1, 2, 3, 0, 1 and layer 2 has 2, 3, 0, 1, 2. The size 5
        // must follow in->colors.
        l.tone_bytes = static_cast<uint8_t *>(UFX_Alloc(5));
        for (int i = 0; i < 5; i++)
            l.tone_bytes[i] = uint8_t(j == 0 ? 1 : (i + j) % l.tones);
    }
    in->colorway_count = 2;
    in->colorways = static_cast<UfxColorway *>(UFX_Alloc(2 * sizeof(UfxColorway)));
    for (int k = 0; k < 2; k++) {
        UfxColorway &cw = in->colorways[k];
        snprintf(cw.name, sizeof cw.name, "Variant %d", k + 1);
        // One entry per layer, so the 3 has to follow layer_count. The three entries cover the
        // kinds 0, 1 and 2.
        cw.entries = static_cast<UfxColorEntry *>(UFX_Alloc(3 * sizeof(UfxColorEntry)));
        cw.entries[0] = entry(255, 255, 255, 0, "");
        cw.entries[1] = entry(uint8_t(k * 100), 10, 200, 1, "AB123");
        cw.entries[2] = entry(200, uint8_t(k * 50), 0, 2, "Lab red");
    }
}

TEST(UfxDesign, RoundTripThroughTheSuitesFormat)
{
    TempDir dir;
    const int w = 1500, h = 12;  // two blocks a row
    // The name has no dzn extension, so the format comes from the mode string; the other tests
    // here do the reverse, with a .dzn name and a plain "w".
    std::string p = dir / "design.out";
    UfxHandle o = UFX_Open(p.c_str(), "w,dzn");
    ASSERT_TRUE(o) << UFX_GetError();
    fill_design(o->info, w, h);
    // The info has to be complete before this call, and the rows follow it from top to bottom.
    ASSERT_EQ(UFX_WriteInfo(o), 0) << UFX_GetError();
    for (int y = 0; y < h; y++)
        ASSERT_EQ(UFX_WriteRLELine(o, design_row(y, w).data(), 6), 0) << y;
    ASSERT_EQ(UFX_Close(o), 0) << UFX_GetError();

    // Both modes must report the same info; rows are read in mode "r" alone.
    for (const char *mode : {"i", "r"}) {
        SCOPED_TRACE(mode);
        UfxHandle in = UFX_Open(p.c_str(), mode);
        ASSERT_TRUE(in) << UFX_GetError();
        const UfxImageInfo &r = *in->info;
        EXPECT_STREQ(r.description, "Varonte");
        EXPECT_EQ(r.format_id, UFX_TYPE_DESIGN);
        EXPECT_EQ(r.width, w);
        EXPECT_EQ(r.height, h);
        EXPECT_EQ(r.repeat_width, 40);
        EXPECT_EQ(r.repeat_height, 30);
        EXPECT_EQ(r.step_x, 7);
        EXPECT_EQ(r.step_y, 3);
        EXPECT_EQ(r.pivot_x, 5);
        EXPECT_EQ(r.pivot_y, 6);
        EXPECT_NEAR(r.x_res, 11.811, 1e-6);
        EXPECT_NEAR(r.y_res, 11.811, 1e-6);
        EXPECT_EQ(r.repeat_mode, 1);
        EXPECT_EQ(r.marker_variant, 1);
        // The same 6 that was passed with the run words: 5 bits of index plus the marker.
        EXPECT_EQ(r.index_bits, 6);
        EXPECT_EQ(r.image_mode, 6);  // layered
        ASSERT_EQ(r.colors, 5);
        uint8_t *want = test_palette(5);
        // Palette entries are 4 bytes with red, green and blue in bytes 1 to 3. Byte 0 is left out
        // of the comparison.
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(memcmp(r.palette + i * 4 + 1, want + i * 4 + 1, 3), 0) << i;
        // The expected palette is handed to a short-lived writer that is closed at once, so want
        // must not be used after this point.
        UfxHandle tmp = UFX_Open((dir / "x.tif").c_str(), "w");
        tmp->info->palette = want;
        UFX_Close(tmp);
        ASSERT_EQ(r.layer_count, 3);
        EXPECT_STREQ(r.layers[1].name, "Blue");
        EXPECT_EQ(r.layers[1].tones, 4);
        EXPECT_EQ(r.layers[1].b, 255);
        EXPECT_EQ(r.layers[2].r, 255);
        EXPECT_EQ(r.layers[2].opacity, 15);
        EXPECT_EQ(r.layers[2].values[3], 255);
        // The same tones are checked in two layouts: per layer in tone_bytes, and per colour in
        // combos, where the layers of one colour lie side by side. Colour 2 in layer 1 has tone (2
        // + 1) % 4 = 3, found at combos[2 * 3 + 1].
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 5; i++) {
                uint8_t t = uint8_t(j == 0 ? 1 : (i + j) % r.layers[j].tones);
                EXPECT_EQ(r.layers[j].tone_bytes[i], t) << j << "," << i;
                EXPECT_EQ(r.combos[i * 3 + j], t) << j << "," << i;
            }
        ASSERT_EQ(r.colorway_count, 2);
        EXPECT_STREQ(r.colorways[1].name, "Variant 2");
        ASSERT_EQ(r.colorways[1].count, 3);
        const UfxColorEntry &dev = r.colorways[1].entries[1];
        // The second colourway has k = 1, hence 1 * 100.
        EXPECT_EQ(dev.r, 100);
        EXPECT_EQ(dev.kind, 1);
        EXPECT_STREQ(dev.name, "AB123");
        EXPECT_EQ(dev.device[2], 300);
        const UfxColorEntry &lab = r.colorways[1].entries[2];
        EXPECT_EQ(lab.kind, 2);
        // The Lab values chosen are exact in binary floating point, so storing them as floats
        // loses nothing.
        EXPECT_FLOAT_EQ(lab.lab[0], 50.5f);
        EXPECT_FLOAT_EQ(lab.lab[1], -20.25f);
        if (mode[0] == 'r') {
            std::vector<uint32_t> row(static_cast<size_t>(w));
            // Reading from the last row up shows that rows can be fetched in another order than
            // they were written.
            for (int y = h - 1; y >= 0; y--) {
                ASSERT_EQ(UFX_ReadIndexLine(in, y, row.data()), 0);
                EXPECT_EQ(row, expand(design_row(y, w))) << y;
            }
        }
        UFX_Close(in);
    }
}

TEST(UfxDesign, RowsOfAnotherWidthAndForeignCopies)
{
    TempDir dir;
    const int w = 300, h = 4;
    std::vector<uint32_t> idx = test_indices(w, h, 200);
    // Run words of the width the container picks for 200 colours (9), then 16-bit rows.
    for (int bits : {9, 16}) {
        SCOPED_TRACE(bits);
        std::string p = dir / "b.dzn";
        UfxHandle o = UFX_Open(p.c_str(), "w");
        ASSERT_TRUE(o);
        o->info->width = w;
        o->info->height = h;
        o->info->colors = 200;
        o->info->palette = test_palette(200);
        ASSERT_EQ(UFX_WriteInfo(o), 0);
        for (int y = 0; y < h; y++) {
            // Each word is a bare index. At 9 bits the part above the index is zero, which means a
            // run of one pixel; at 16 bits the value fills the word and leaves no room for a
            // length.
            std::vector<uint16_t> words;
            for (int x = 0; x < w; x++)
                words.push_back(uint16_t(idx[size_t(y) * w + x]));
            ASSERT_EQ(UFX_WriteRLELine(o, words.data(), bits), 0);
        }
        ASSERT_EQ(UFX_Close(o), 0);
        UfxHandle in = UFX_Open(p.c_str(), "r");
        ASSERT_TRUE(in);
        std::vector<uint32_t> row(static_cast<size_t>(w));
        for (int y = 0; y < h; y++) {
            ASSERT_EQ(UFX_ReadIndexLine(in, y, row.data()), 0);
            EXPECT_TRUE(std::equal(row.begin(), row.end(), idx.begin() + y * w));
        }
        UFX_Close(in);
        // A design copies into TIFF with its colours.
        std::vector<uint8_t> rgb = ufx_read_rgb(p);
        UfxHandle src = UFX_Open(p.c_str(), "r");
        UfxHandle dst = UFX_Open((dir / "copy.tif").c_str(), "w");
        *dst->info = *src->info;  // palette and all: the copy owns none of it
        ASSERT_EQ(UFX_WriteInfo(dst), 0);
        for (int y = 0; y < h; y++) {
            ASSERT_EQ(UFX_ReadIndexLine(src, y, row.data()), 0);
            // Index rows are read as 32-bit values but written here as 16-bit ones; 200 colours
            // fit without loss.
            std::vector<uint16_t> r16(row.begin(), row.end());
            ASSERT_EQ(UFX_WriteIndexLine(dst, r16.data()), 0);
        }
        // The copied info still points into buffers of src, so dst is finished and closed while
        // src is open.
        ASSERT_EQ(UFX_Close(dst), 0);
        UFX_Close(src);
        // Comparing colours instead of indices checks the copied palette and the pixels together.
        EXPECT_EQ(ufx_read_rgb(dir / "copy.tif"), rgb);
    }
    // RGB rows make a design of their exact colours, in the order they first appear.
    const std::vector<uint8_t> rgb_rows = {9, 8, 7, 1, 2, 3, 1, 2, 3, 9, 8, 7, 200, 100, 0, 9, 8, 7};
    ASSERT_EQ(ufx_write_rgb(dir / "rgb.dzn", "w", 3, 2, rgb_rows), 0) << UFX_GetError();
    UfxHandle in = UFX_Open((dir / "rgb.dzn").c_str(), "r");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->info->colors, 3);
    uint32_t got[3];
    ASSERT_EQ(UFX_ReadIndexLine(in, 1, got), 0);
    // The distinct colours are numbered 9,8,7 = 0, then 1,2,3 = 1, then 200,100,0 = 2. The second
    // row holds the first, third and first of them.
    EXPECT_EQ(std::vector<uint32_t>(got, got + 3), (std::vector<uint32_t>{0, 2, 0}));
    UFX_Close(in);
    EXPECT_EQ(ufx_read_rgb(dir / "rgb.dzn"), rgb_rows);
}

// A colourway entry here stands for a group, not a layer. The difference between the entry and the
// group's own colour is added to each member colour, and the result is held within 0 to 255.
TEST(UfxDesign, ColourwaysDeliveredOnRequest)
{
    TempDir dir;
    std::string p = dir / "cw.dzn";
    const int n = 4;
    UfxHandle o = UFX_Open(p.c_str(), "w");
    o->info->width = n;
    o->info->height = 1;
    o->info->colors = n;
    o->info->palette = test_palette(n);
    // Colour groups: {0, 1} around red, {3} around grey; the colourway moves them.
    o->info->group_count = 2;
    o->info->groups = static_cast<UfxGroup *>(UFX_Alloc(2 * sizeof(UfxGroup)));
    // Index lists are 32-bit, so 8 and 4 bytes hold the two members and the one member given as
    // counts below.
    uint32_t *g0 = static_cast<uint32_t *>(UFX_Alloc(8));
    uint32_t *g1 = static_cast<uint32_t *>(UFX_Alloc(4));
    g0[0] = 0;
    g0[1] = 1;
    g1[0] = 3;
    o->info->groups[0] = {100, 0, 0, 2, g0};
    o->info->groups[1] = {50, 50, 50, 1, g1};
    o->info->colorway_count = 1;
    o->info->colorways = static_cast<UfxColorway *>(UFX_Alloc(sizeof(UfxColorway)));
    snprintf(o->info->colorways[0].name, 256, "Shifted");
    // One entry per group, in group order.
    o->info->colorways[0].entries = static_cast<UfxColorEntry *>(UFX_Alloc(2 * sizeof(UfxColorEntry)));
    o->info->colorways[0].entries[0] = entry(110, 0, 0, 0, "");    // +10 red
    o->info->colorways[0].entries[1] = entry(50, 40, 250, 0, "");  // -10 green, +200 blue
    ASSERT_EQ(UFX_WriteInfo(o), 0);
    // Pixel x shows colour x, so the bytes from x * 3 on in a row read back are that colour's red,
    // green and blue.
    uint16_t row[n] = {0, 1, 2, 3};
    ASSERT_EQ(UFX_WriteIndexLine(o, row), 0);
    ASSERT_EQ(UFX_Close(o), 0);

    UfxHandle in = UFX_Open(p.c_str(), "r");
    ASSERT_TRUE(in);
    ASSERT_EQ(in->info->group_count, 2);
    ASSERT_EQ(in->info->colorway_count, 1);
    uint8_t own[n * 3], shifted[n * 3];
    // Read before a colourway is chosen, this row is the reference for both the shifted and the
    // restored one.
    ASSERT_EQ(UFX_ReadRGBLine(in, 0, own), 0);
    ASSERT_EQ(UFX_SetColorways(in, 0), 0);
    ASSERT_EQ(UFX_ReadRGBLine(in, 0, shifted), 0);
    uint8_t *pal = test_palette(n);
    for (int i = 0; i < n; i++)
        EXPECT_EQ(memcmp(own + i * 3, pal + i * 4 + 1, 3), 0) << i;
    EXPECT_EQ(shifted[0], std::min(255, pal[1] + 10));
    EXPECT_EQ(shifted[3], std::min(255, pal[5] + 10));
    EXPECT_EQ(memcmp(shifted + 6, own + 6, 3), 0);  // in no group
    // Bytes 10 and 11 are green and blue of colour 3, whose palette entry starts at byte 12; its
    // green and blue are therefore pal[14] and pal[15].
    EXPECT_EQ(shifted[10], std::max(0, pal[14] - 10));
    EXPECT_EQ(shifted[11], std::min(255, pal[15] + 200));
    // With one colourway, 0 is the only valid index and 1 must be refused.
    EXPECT_NE(UFX_SetColorways(in, 1), 0);
    // -1 goes back to the design's own colours, and the same row must then match own in all 12
    // bytes.
    ASSERT_EQ(UFX_SetColorways(in, -1), 0);
    ASSERT_EQ(UFX_ReadRGBLine(in, 0, shifted), 0);
    EXPECT_EQ(memcmp(shifted, own, sizeof own), 0);
    UFX_Close(in);
    UfxHandle tmp = UFX_Open((dir / "x.tif").c_str(), "w");
    tmp->info->palette = pal;
    UFX_Close(tmp);
}

TEST(UfxDesign, DamagedDesignsAreRefused)
{
    TempDir dir;
    std::vector<uint8_t> head = {'P', 'R', 'R', 'U', 99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    write_bytes(dir / "v99.dzn", head);
    // The first file is already on disk, so the buffer can be reused. Replacing the 99 leaves the
    // entry count as the reason for refusal.
    head[4] = 14;
    head[8] = 200;  // entries far beyond the file
    write_bytes(dir / "cut.dzn", head);
    for (const char *name : {"v99.dzn", "cut.dzn"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(UFX_Open((dir / name).c_str(), "r"), nullptr);
        // The code is fetched straight after the failed open. Either error is accepted for either
        // file.
        int e = UFX_GetError();
        EXPECT_TRUE(e == UFX_ERR_VERSION || e == UFX_ERR_HEADER) << e;
    }
}

} // namespace
