// Device colour: packers, tone table, black generation, palettes of colourways and chip codes.
#include "vt-printd/devcolour.h"
#include "vt-printd/ras_colour.h"
#include "libs/colour/tests/gamut_fixture.h"

#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Splits a packed pixel into its four bytes, lowest first, so 0xED1E140A gives {10, 20, 30, 237}.
// They are ints so that they compare directly with the expected lists and a mismatch prints as
// numbers.
std::vector<int> bytes(uint32_t p) { return {int(p & 255), int(p >> 8 & 255), int(p >> 16 & 255), int(p >> 24)}; }

// An image record with a palette, held by the test.
struct Image {
    // The record handed to the functions under test. Its pointers lead into the vectors below, so
    // a copied Image would still point into the original's storage.
    UfxImageInfo info{};
    std::vector<uint8_t> palette;
    std::vector<UfxColorEntry> entries;
    UfxColorway way{};
    std::vector<UfxLayer> layers;
    // tones[j] belongs to layers[j] and holds one byte per palette index: the level at which that
    // layer prints there.
    std::vector<std::vector<uint8_t>> tones;
    std::vector<UfxGroup> groups;
    std::vector<uint32_t> indices;

    // Room for 16 entries up front keeps the references returned by entry() valid while more are
    // added. A 17th entry would reallocate and leave them dangling.
    Image() { entries.reserve(16); }
    // Each colour takes four palette bytes, a leading 0 and then R, G, B.
    void colours(std::initializer_list<std::array<int, 3>> rgb)
    {
        palette.clear();
        for (auto c : rgb)
            palette.insert(palette.end(), {0, uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])});
        info.colors = int32_t(rgb.size());
        info.palette = palette.data();
    }
    UfxColorEntry &entry(int r, int g, int b)
    {
        UfxColorEntry e{};
        e.r = uint8_t(r), e.g = uint8_t(g), e.b = uint8_t(b);
        entries.push_back(e);
        return entries.back();
    }
    // Links the vectors into the record. Call it after the last entry, layer, tone list and group
    // is added, since growing a vector later can move its storage; changing existing elements in
    // place remains fine. There must be at least as many tone lists as layers.
    void finish()
    {
        way.entries = entries.data();
        way.count = int32_t(entries.size());
        info.colorways = &way;
        info.colorway_count = 1;
        for (size_t j = 0; j < layers.size(); j++)
            layers[j].tone_bytes = tones[j].data();
        info.layers = layers.empty() ? nullptr : layers.data();
        info.layer_count = int32_t(layers.size());
        info.groups = groups.empty() ? nullptr : groups.data();
        info.group_count = int32_t(groups.size());
    }
};

} // namespace

TEST(DeviceColour, PackersByMode)
{
    struct Case {
        int mode, ink;
        int r, g, b;
        std::vector<int> px;
    };
    // lum(10, 20, 30) = trunc(18.1) = 18.
    const Case cases[] = {
        {0, 100, 10, 20, 30, {10, 20, 30, 237}},
        {1, 100, 10, 20, 30, {245, 235, 225, 237}},
        {2, 100, 0, 0, 0, {160, 160, 160, 255}},
        {2, 50, 0, 0, 0, {80, 80, 80, 255}},
        {2, 0, 0, 0, 0, {160, 160, 160, 255}},
        {2, 100, 255, 0, 0, {0, 255, 255, 0}},
        {2, 100, 5, 5, 5, {80, 80, 80, 250}}, // below the black start: halfway to the preset
        {3, 100, 10, 20, 30, {0, 0, 0, 237}},
        {4, 100, 128, 128, 128, {0, 0, 0, 115}}, // a neutral keeps black only
        {4, 100, 255, 0, 0, {0, 255, 255, 0}},
        {5, 100, 10, 20, 30, {30, 20, 10, 237}},
    };
    // The colour mode is global state, so each case sets it again before packing. With gamma and
    // contrast both at 100 the tone table is the identity and only the mode and the ink matter.
    // Byte 3 is not the luminance formula in every mode: pure red would give 255 - 76 = 179, yet
    // modes 2 and 4 expect 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " ink " << c.ink);
        ras_set_color_mode(c.mode, 100, 100, c.ink);
        EXPECT_EQ(bytes(ras_pack_rgb(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b))), c.px);
        EXPECT_EQ(ras_black_pixel >> 24, 255u);
        EXPECT_EQ(ras_white_pixel >> 24, 0u);
    }
    // Mode 9 does not exist, so the packer of the last case has to survive. That case is mode 5,
    // and a row with another mode added after it would break this check.
    ras_set_color_mode(9, 100, 100, 100);
    EXPECT_EQ(ras_packer, ras_pack_bgrk) << "an unknown mode keeps the packer";
}

// The row form packs as the packers do, colour for colour, in every mode and with ink
// scaling, through its cache and its fast paths alike.
TEST(DeviceColour, RowPackingMatchesThePackers)
{
    std::vector<uint8_t> rgb;
    // All three steps divide 255, so both ends of each channel are included: 18 x 16 x 52 = 14976
    // colours. The only neutrals among them are black and white, because 255 is the least common
    // multiple of the steps; the next loop adds the dark and light greys.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 5)
                rgb.insert(rgb.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    for (int v : {0, 1, 3, 9, 10, 11, 254, 255}) // near and at the black preset
        for (int k = 0; k < 4; k++)
            rgb.insert(rgb.end(), {uint8_t(v), uint8_t(k == 1 ? 0 : v), uint8_t(k == 2 ? 1 : v)});
    int n = int(rgb.size() / 3);
    std::vector<int> columns(size_t(n) * 2);
    // 7919 shares no factor with n = 15008, so the first n columns visit each source colour once
    // in scattered order and the second n repeat that order. The largest product is about 238
    // million and fits an int.
    for (int i = 0; i < n * 2; i++)
        columns[size_t(i)] = (i * 7919) % n; // colours met again, out of order
    for (int mode = 0; mode < 6; mode++) {
        for (int ink : {100, 90}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", ink " << ink);
            // Gamma 120 and contrast 110 move the tone table away from the identity, so a row form
            // that skipped the table would show up.
            ras_set_color_mode(mode, 120, 110, ink);
            std::vector<uint32_t> row(columns.size());
            ras_pack_rgb_columns(rgb.data(), columns.data(), int(columns.size()), row.data());
            // Mismatches are counted and checked once, so a broken mode reports one number instead
            // of up to 30016 failures.
            int wrong = 0;
            for (size_t i = 0; i < columns.size(); i++) {
                const uint8_t *p = &rgb[size_t(columns[i]) * 3];
                uint32_t want = ras_pack_rgb(p[0], p[1], p[2]);
                if (mode == RAS_MODE_GRAY)
                    want &= 0xFF000000u; // only byte 3 is defined
                wrong += (mode == RAS_MODE_GRAY ? row[i] & 0xFF000000u : row[i]) != want;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(DeviceColour, ToneTableFromGammaAndContrast)
{
    // The table is rebuilt by each call from gamma (second argument) and contrast (third). Results
    // are cut, not rounded: the square root below gives 180.67 and is expected as 180, and the
    // upper contrast half gives 223.99 and is expected as 223.
    ras_set_color_mode(0, 100, 100, 100);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(ras_tone_table[i], i);
    ras_set_color_mode(0, 200, 100, 100);
    EXPECT_EQ(ras_tone_table[128], 180); // sqrt(128 / 255) x 255
    // The last argument chooses whether the tone table is applied: red 128 becomes 180 with it and
    // stays 128 without.
    EXPECT_EQ(bytes(ras_pack_rgbk(128, 0, 255, true))[0], 180);
    EXPECT_EQ(bytes(ras_pack_rgbk(128, 0, 255, false))[0], 128);
    EXPECT_EQ(bytes(ras_pack_bgrk(128, 0, 255, true))[2], 128) << "the screen packer ignores the table";
    ras_set_color_mode(0, 100, 200, 100);
    EXPECT_EQ(ras_tone_table[64], 32); // (64 / 127)^2 x 127
    EXPECT_EQ(ras_tone_table[192], 223); // 255 - (63 / 128)^2 x 128
    // A gamma or contrast of 0 from a damaged or unset settings file prints as 100.
    ras_set_color_mode(0, 0, 0, 100);
    EXPECT_EQ(ras_tone_table[77], 77);
    EXPECT_EQ(ras_tone_table[200], 200);
}

TEST(DeviceColour, PaletteClass)
{
    struct Case {
        std::vector<std::array<int, 3>> colours;
        int cls;
    };
    const Case cases[] = {
        {{{0, 0, 0}, {255, 255, 255}}, RAS_CLASS_BLACK_WHITE},
        {{{0, 0, 0}, {128, 128, 128}, {255, 255, 255}}, RAS_CLASS_GREY},
        {{{0, 0, 0}, {128, 128, 128}, {255, 0, 0}}, RAS_CLASS_COLOUR},
        {{{10, 20, 30}}, RAS_CLASS_COLOUR},
    };
    for (const Case &c : cases) {
        Image im;
        // The palette is laid out by hand here because colours() takes an initializer list, which
        // a vector from the case table cannot become.
        im.palette.clear();
        for (auto rgb : c.colours)
            im.palette.insert(im.palette.end(), {0, uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2])});
        im.info.colors = int32_t(c.colours.size());
        im.info.palette = im.palette.data();
        ras_classify_palette(&im.info);
        EXPECT_EQ(ras_palette_class, c.cls);
    }
    // A record with no colours and a null palette has to count as colour, and the call must not
    // read the palette.
    UfxImageInfo rgb{};
    ras_classify_palette(&rgb);
    EXPECT_EQ(ras_palette_class, RAS_CLASS_COLOUR);
}

TEST(DeviceColour, LayersCombineWithOverprint)
{
    ras_set_color_mode(0, 100, 100, 100);
    struct Case {
        const char *name;
        int mode, overprint;
        std::vector<int> index1; // R, G, B of palette index 1
    };
    // Ground white, layer 1 cyan at full density: T = (0, 255, 255), w = 255 - 255 x |o| / 100.
    const Case cases[] = {
        {"multiply", 0, 0, {0, 254, 254}},
        {"negative overprint", 0, -50, {127, 255, 255}},
        {"positive overprint", 0, 50, {0, 255, 255}},
        {"mix mode, half overprint", 1, 50, {0, 254, 254}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image im;
        // These palette colours match none of the expected results, so an index that wrongly kept
        // its own colour would be noticed.
        im.colours({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}});
        im.entry(255, 255, 255);
        im.entry(0, 255, 255);
        im.layers.resize(2);
        im.tones.resize(2);
        im.layers[0].tones = 1;
        im.layers[0].values[0] = 255;
        // Two levels: level 0 keeps the value 0 and leaves the layer absent, level 1 prints at
        // full density. The tone bytes below pick between them for each palette index.
        im.layers[1].tones = 2;
        im.layers[1].values[1] = 255;
        im.layers[1].levels[1] = 255;
        im.layers[1].opacity = int8_t(c.overprint);
        im.tones[0] = {0, 0, 0, 0};
        im.tones[1] = {0, 1, 7, 0}; // index 2 names a level the layer does not have
        im.info.combination_mode = c.mode;
        im.finish();
        std::vector<uint32_t> out(4);
        ras_build_colorway_palette(&im.info, 0, out.data(), 4);
        EXPECT_EQ(bytes(out[0]), (std::vector<int>{255, 255, 255, 0})) << "layer absent: the ground";
        std::vector<int> want = c.index1;
        // The black byte follows from the expected R, G, B with one truncating division. For {0,
        // 254, 254} the luminance is 17780 / 100 = 177, which leaves 78.
        want.push_back(255 - (30 * want[0] + 59 * want[1] + 11 * want[2]) / 100);
        EXPECT_EQ(bytes(out[1]), want);
        EXPECT_EQ(out[2], out[0]) << "a level beyond the layer's count is absent";
    }
    // A ground layer without levels is paper white instead of a read before the table.
    Image im;
    im.colours({{1, 1, 1}});
    // Black as the entry and (1, 1, 1) as the palette colour mean that white can only come from
    // the rule for a ground without levels.
    im.entry(0, 0, 0);
    im.layers.resize(1);
    im.tones = {{0}};
    im.finish();
    uint32_t out = 0;
    ras_build_colorway_palette(&im.info, 0, &out, 1);
    EXPECT_EQ(bytes(out), (std::vector<int>{255, 255, 255, 0}));
}

TEST(DeviceColour, GroupsShiftTheirColoursAndPlainColourwaysReplace)
{
    ras_set_color_mode(0, 100, 100, 100);
    Image im;
    im.colours({{100, 100, 100}, {50, 60, 70}, {9, 9, 9}});
    im.entry(110, 90, 255);
    // Index 99 lies beyond the three palette colours and must be skipped without touching memory
    // outside the palette.
    im.indices = {0, 1, 99};
    UfxGroup g{};
    // The group's reference colour is 100 in each channel, and the entry (110, 90, 255) lies +10,
    // -10 and +155 from it. Every member moves by that offset, so (50, 60, 70) becomes (60, 50,
    // 225).
    g.r = g.g = g.b = 100;
    g.count = 3;
    g.indices = im.indices.data();
    im.groups.push_back(g);
    im.finish();
    std::vector<uint32_t> out(3);
    ras_build_colorway_palette(&im.info, 0, out.data(), 3);
    EXPECT_EQ(bytes(out[0]), bytes(ras_pack_rgbk(110, 90, 255, true)));
    EXPECT_EQ(bytes(out[1]), bytes(ras_pack_rgbk(60, 50, 225, true)));
    EXPECT_EQ(bytes(out[2]), bytes(ras_pack_rgbk(9, 9, 9, true))) << "outside the group: own colour";
    // Colourway -1 selects none, so the group does not shift and index 0 keeps its own (100, 100,
    // 100).
    ras_build_colorway_palette(&im.info, -1, out.data(), 3);
    EXPECT_EQ(bytes(out[0]), bytes(ras_pack_rgbk(100, 100, 100, true)));

    Image plain;
    plain.colours({{1, 2, 3}, {4, 5, 6}});
    plain.entry(200, 0, 0);
    plain.finish();
    // Without layers or groups, entry i simply replaces palette colour i. Index 1 has no entry
    // here.
    ras_build_colorway_palette(&plain.info, 0, out.data(), 2);
    EXPECT_EQ(bytes(out[0]), bytes(ras_pack_rgbk(200, 0, 0, true)));
    EXPECT_EQ(bytes(out[1]), bytes(ras_pack_rgbk(4, 5, 6, true))) << "no entry: own colour";
}

TEST(DeviceColour, ColourwayEntriesResolveThroughTheProfile)
{
    ScratchDir dir;
    std::unique_ptr<Gamut, void (*)(Gamut *)> g(make_gamut(5, srgb_model), gamut_free);
    std::string path = dir.at("p.gamut");
    ASSERT_EQ(gamut_save(g.get(), path.c_str(), 1), 1);
    ColorProfileHandle h = color_profile_open(path.c_str());
    ASSERT_GT(h, 0);
    Image im;
    im.colours({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    UfxColorEntry &alt = im.entry(1, 2, 3);
    alt.kind = 1;
    // Device values outside 0 to 255 are clamped, so 300 becomes 255 and -4 becomes 0; the entry's
    // initial (1, 2, 3) must be overwritten.
    alt.device[0] = 300, alt.device[1] = 20, alt.device[2] = -4;
    UfxColorEntry &inside = im.entry(0, 0, 0);
    inside.kind = 2;
    inside.lab[0] = 50, inside.lab[1] = 0, inside.lab[2] = 0;
    UfxColorEntry &outside = im.entry(0, 0, 0);
    outside.kind = 2;
    outside.lab[0] = 50, outside.lab[1] = 150, outside.lab[2] = 0;
    im.finish();
    uint8_t oog[64] = {};
    // Works in place: way.entries points at im.entries, so the results are read back from there.
    // The last argument receives one flag per entry, 1 where the Lab colour is out of gamut.
    ras_resolve_colorway_colors(&im.info, &im.way, h, oog);
    EXPECT_EQ((std::vector<int>{im.entries[0].r, im.entries[0].g, im.entries[0].b}), (std::vector<int>{255, 20, 0}));
    EXPECT_EQ(oog[1], 0);
    EXPECT_EQ(oog[2], 1);
    // A neutral of L 50 is about 119 in sRGB. The wide limits leave room for the error of a coarse
    // profile.
    EXPECT_GT(im.entries[1].r, 90) << "mid grey";
    EXPECT_LT(im.entries[1].r, 160);
    color_profile_close(h);
}

TEST(DeviceColour, ChipCodes)
{
    struct Case {
        int kind;
        int r, g, b;
        const char *name;
        const char *code;
    };
    // The number codes fit five base-28 digits of the channels read as one 24-bit number with blue
    // lowest. Blue 28 gives 00010, and white, 16777215, gives the digits 27, 8, 7, 14, 7, written
    // W87G7. Kinds 0 and 2 put the code in brackets, kind 1 does not, and a name replaces the code
    // altogether.
    const Case cases[] = {
        {0, 255, 255, 255, "", "(W87G7)"},
        {0, 0, 0, 0, "", "(00000)"},
        {2, 0, 0, 28, "", "(00010)"},
        {1, 255, 255, 255, "", "W87G7"},
        {0, 1, 2, 3, "Red 12", "Red 12"},
    };
    for (const Case &c : cases) {
        UfxColorEntry e{};
        e.kind = uint8_t(c.kind);
        e.r = uint8_t(c.r), e.g = uint8_t(c.g), e.b = uint8_t(c.b);
        // Device values repeat r, g, b, so the expected code is the same whichever set a kind is
        // read from.
        e.device[0] = c.r, e.device[1] = c.g, e.device[2] = c.b;
        snprintf(e.name, sizeof e.name, "%s", c.name);
        char text[40];
        ras_color_code(text, sizeof text, &e);
        EXPECT_STREQ(text, c.code);
    }
}
