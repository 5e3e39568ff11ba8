// The floating object table and placing: import hash, foreign images, byte order, the
// adaptation to each design model, the resolution rule, and the table's operations.
#include "object_fixture.h"
#include "../../document/tests/layer_fixture.h"
#include "../../../libs/base/tests/prru_fixture.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "platform/ufx/ufx.h"
#include "varonte/document/lut.h"
#include "varonte/editing/object.h"
#include "varonte/editing/object_place.h"
#include <cstdarg>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

namespace fs = std::filesystem;

// The shell's answers, observed.
namespace {
int alert_answer = 1;
// Holds the text pointers themselves, not copies, because alerted() compares addresses.
std::vector<const char *> alerts;
std::vector<int> commands;
int zoom_in = 1;
} // namespace

// Defined outside the unnamed namespace so that it has external linkage and the code under test
// can link to it. The variable arguments are dropped, so a test sees which message was raised but
// not the values put into it.
int alert_box(int, const char *text, ...)
{
    alerts.push_back(text);
    return alert_answer;
}
void command_set(int id, int) { commands.push_back(id); }
int view_zoom_in_factor() { return zoom_in; }

namespace {

// Gives each test its own directory and a fresh design. The object table, the design and the
// recorded shell calls are globals, so SetUp and TearDown together have to bring them back to a
// known state.
class ObjectTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // VARONTE_HOME must be set before the tests run, since a path cannot be built from a null
        // pointer. The running number keeps the files of one test away from the next.
        dir = fs::path(getenv("VARONTE_HOME")) / ("obj-" + std::to_string(seq++));
        fs::create_directories(dir);
        alerts.clear();
        commands.clear();
        alert_answer = 1;
        zoom_in = 1;
        make_doc(16, 16, 4);
        // Design colour i is (i * 60, i * 10, 7), so colour 2 is (120, 20, 7), or 0x781407 once
        // packed for display.
        for (int i = 0; i < 4; i++)
            cur_doc.palette[i] = PaletteEntry{0, uint8_t(i * 60), uint8_t(i * 10), 7};
    }
    void TearDown() override
    {
        // The table outlives the fixture, so objects left in it would be counted by the next test.
        // They go first, while their files still exist; the error_code overload then keeps a
        // failed removal from throwing.
        obj_delete_all();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string file(const char *name) const { return (dir / name).string(); }
    // An indexed object file of n colours (colour c = (c, 255 - c % 256, c / 256)).
    std::string indexed_object(const char *name, int n, int w = 2, int h = 2)
    {
        ObjFile o;
        o.w = w;
        o.h = h;
        // The third component keeps colours 256 apart distinct: colour 43 is (43, 212, 0) and
        // colour 299 is (43, 212, 1).
        for (int c = 0; c < n; c++)
            o.pal.push_back(PaletteEntry{0, uint8_t(c), uint8_t(255 - c % 256), uint8_t(c / 256)});
        std::string p = file(name);
        EXPECT_EQ(obj_test_write(p, o), 0);
        return p;
    }
    // Writes a layered object whose combination table runs colour by colour, one tone per layer.
    // Layer 0 gets tone 0 throughout; elsewhere the tone is c * 16 + l, so colour 2 has tone 33 on
    // layer 1.
    std::string layered_object(const char *name, int layers, int colours)
    {
        ObjFile o;
        o.mode = MODE_LAYERS;
        for (int l = 0; l < layers; l++)
            o.layers.push_back(obj_test_layer(uint8_t(l * 5), 100, 200));
        for (int c = 0; c < colours; c++) {
            o.pal.push_back(PaletteEntry{0, uint8_t(c * 40), 0, 0});
            for (int l = 0; l < layers; l++)
                o.combos.push_back(uint8_t(l == 0 ? 0 : (c * 16 + l) & 0xFF));
        }
        std::string p = file(name);
        EXPECT_EQ(obj_test_write(p, o), 0);
        return p;
    }
    // Compares pointers, not characters, so it relies on msg_text giving the same address for a
    // message number here as it gave to the code that raised the alert.
    bool alerted(int message) const
    {
        for (const char *t : alerts)
            if (t == msg_text(message))
                return true;
        return false;
    }
    fs::path dir;
    static int seq;
};
int ObjectTest::seq = 0;

std::string write_png(const std::string &path, int w, int h, const std::vector<uint8_t> &rgb)
{
    UfxHandle o = UFX_Open(path.c_str(), "w");
    EXPECT_TRUE(o);
    o->info->width = w;
    o->info->height = h;
    EXPECT_EQ(UFX_WriteInfo(o), 0);
    for (int y = 0; y < h; y++)
        EXPECT_EQ(UFX_WriteRGBLine(o, &rgb[size_t(y) * size_t(w) * 3]), 0);
    EXPECT_EQ(UFX_Close(o), 0);
    return path;
}

// A separated TIFF of 8-bit inks, one sample vector per pixel.
void write_inks_tiff(const std::string &path, int w, int h, int inks, const std::vector<uint8_t> &s)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(inks));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_INKSET, INKSET_MULTIINK);
    TIFFSetField(t, TIFFTAG_NUMBEROFINKS, uint16_t(inks));
    // The tags above have to be set before the first scanline is written, because libtiff fixes
    // the layout of the data from them. The cast is there because TIFFWriteScanline takes a
    // non-const buffer.
    for (int y = 0; y < h; y++)
        ASSERT_EQ(TIFFWriteScanline(t, const_cast<uint8_t *>(&s[size_t(y) * size_t(w) * size_t(inks)]), uint32_t(y)), 1);
    TIFFClose(t);
}

TEST(ObjectHash, KeyAndFirstAppearanceOrder)
{
    // The key on fixed vectors, computed by hand in wrapping 32-bit arithmetic.
    const uint8_t a[4] = {0, 0, 255, 255};
    // The first byte enters as its value plus one; each later byte is XORed with the prime of its
    // position and multiplied in. The remainder by 16199971 is taken once, at the end, after the
    // product has wrapped.
    uint32_t ka = 1u * (0u ^ 2089u) * (255u ^ 2129u) * (255u ^ 2131u);
    EXPECT_EQ(obj_hash_key(a, 4), ka % 16199971u);
    const uint8_t b[3] = {7, 1, 2};
    EXPECT_EQ(obj_hash_key(b, 3), (8u * (1u ^ 2089u) * (2u ^ 2129u)) % 16199971u);
    uint8_t big[48];
    // 201 is the first byte, 200, plus one. The vector has 48 bytes, the longest length
    // obj_hash_init accepts, as the refusal of 49 below shows.
    uint32_t kb = 201;
    for (int i = 0; i < 48; i++)
        big[i] = uint8_t(200 + i);
    for (int i = 1; i < 48; i++)
        kb *= uint32_t(big[i]) ^ obj_hash_primes[i];
    EXPECT_EQ(obj_hash_key(big, 48), kb % 16199971u);

    ASSERT_EQ(obj_hash_init(4), 0);
    // Red is stored as {0, 0, 255, 255}: a zero, then 255 minus each component. Adding it again
    // returns its old index 0, so four calls leave three entries, numbered in order of first
    // appearance.
    EXPECT_EQ(combo_hash_add_rgb(255, 0, 0), 0);
    EXPECT_EQ(combo_hash_add_rgb(255, 0, 0), 0);
    EXPECT_EQ(combo_hash_add_rgb(255, 255, 255), 1);
    EXPECT_EQ(combo_hash_add_rgb(0, 0, 0), 2);
    EXPECT_EQ(obj_hash.count, 3);
    EXPECT_EQ(memcmp(obj_hash.vectors, a, 4), 0);
    EXPECT_EQ(obj_hash.palette[2].r, 0);
    EXPECT_EQ(obj_hash.palette[0].r, 255);
    // A vector not stored answers the empty slot where its probe ends.
    const uint8_t c[4] = {0, 1, 2, 3};
    // A miss is returned with the top bit set, which makes it negative, and the slot number in the
    // low 31 bits. Here the first slot probed is already empty, so that number is the key itself.
    int miss = obj_hash_find(c);
    ASSERT_LT(miss, 0);
    EXPECT_EQ(uint32_t(miss) & 0x7FFFFFFFu, obj_hash_key(c, 4));
    combo_hash_free();

    // A probe that reaches the last slot goes on at slot 0.
    ASSERT_EQ(obj_hash_init(3), 0);
    uint8_t v[3] = {0, 0, 0};
    bool found = false;
    // Searches the three-byte vectors for one whose key falls in the last 64 slots, so that only a
    // short run up to the end of the table has to be filled below.
    for (int i = 0; i < (1 << 24) && !found; i++) {
        v[0] = uint8_t(i);
        v[1] = uint8_t(i >> 8);
        v[2] = uint8_t(i >> 16);
        found = obj_hash_key(v, 3) >= uint32_t(OBJ_HASH_SLOTS) - 64;
    }
    ASSERT_TRUE(found);
    const uint8_t other[3] = {1, 1, 1};
    // Becomes vector 0. Its own key must not be slot 0, because the wrapped probe has to find that
    // slot empty.
    ASSERT_EQ(obj_hash_add(other), 0);
    ASSERT_NE(obj_hash_key(other, 3), 0u);
    // A slot holds the vector index plus one, with 0 for empty, so 1 points at vector 0. That
    // vector differs from v, which forces the probe past each filled slot, over the end and on to
    // slot 0.
    for (uint32_t s = obj_hash_key(v, 3); s < uint32_t(OBJ_HASH_SLOTS); s++)
        obj_hash.slots[s] = 1;
    // Only the top bit is set: a miss whose empty slot is number 0. The add that follows puts
    // vector 1 there, stored as 2.
    EXPECT_EQ(obj_hash_find(v), int(0x80000000u));
    EXPECT_EQ(obj_hash_add(v), 1);
    EXPECT_EQ(obj_hash.slots[0], 2u);
    EXPECT_EQ(obj_hash_find(v), 1);
    combo_hash_free();
    EXPECT_EQ(obj_hash.slots, nullptr);
    EXPECT_EQ(obj_hash_init(0), -1);
    EXPECT_EQ(obj_hash_init(49), -1);
}

TEST_F(ObjectTest, RgbPngBecomesAFourLayerObject)
{
    // red, red / white, black
    std::string png = write_png(file("a.png"), 2, 2, {255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0});
    char path[512];
    // obj_import_image replaces the path in this buffer with that of the object it wrote, which is
    // why it needs a writable array and its size.
    snprintf(path, sizeof path, "%s", png.c_str());
    ASSERT_EQ(obj_import_image(path, sizeof path), 1);
    EXPECT_NE(png, path);
    ObjRead r;
    ASSERT_TRUE(obj_test_read(path, &r));
    EXPECT_EQ(r.info.image_mode, MODE_LAYERS);
    ASSERT_EQ(r.pal.size(), 3u);
    EXPECT_EQ(r.pal[0].r, 255);
    EXPECT_EQ(r.pal[1].g, 255);
    EXPECT_EQ(r.pal[2].b, 0);
    EXPECT_EQ(r.px, (std::vector<uint32_t>{0, 0, 1, 2}));
    ASSERT_EQ(r.layers.size(), 4u);
    EXPECT_EQ(r.layers[1].r, 0);
    EXPECT_EQ(r.layers[1].g, 255);
    EXPECT_EQ(r.layers[3].b, 0);
    // One row of four tones per colour: red is {0, 0, 255, 255}, white is all zeros and black is
    // {0, 255, 255, 255}. The leading tone belongs to layer 0 and stays 0.
    EXPECT_EQ(r.combos, (std::vector<uint8_t>{0, 0, 255, 255, 0, 0, 0, 0, 0, 255, 255, 255}));

    // Placed into the 4-colour indexed design it shares its palette.
    obj_add_from_file(path, 3, 4, 8, 0);
    ASSERT_EQ(obj_count, 1);
    EXPECT_EQ(obj_current, 0);
    const Document &o = obj_table[0];
    EXPECT_EQ(o.obj.pos_x, 3);
    EXPECT_EQ(o.obj.index_offset, 0);
    EXPECT_EQ(o.obj.keeps_file, 0);
    // The object's own colour 2 is black, so this value can only have come from the design's
    // palette.
    EXPECT_EQ(o.obj.display[2], 0x781407u); // design colour 2
    // Five points close the rectangle by coming back to the first corner. Coordinates lie flat as
    // x, y pairs, so element 4 is the x of the third point, 2 - 1 = 1.
    EXPECT_EQ(o.outline_count, 5);
    EXPECT_EQ(o.outline[4], 1); // (w-1, h-1)
    obj_delete_all();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(ObjectTest, FiveInkTiffKeepsItsChannels)
{
    const int w = 3, h = 2, inks = 5;
    std::vector<uint8_t> s(size_t(w) * h * inks);
    // i / inks is the pixel number. Even pixels get 0, 10, 20, 30, 40 and odd ones 200 for each
    // ink, which leaves two distinct vectors in the whole image.
    for (size_t i = 0; i < s.size(); i++)
        s[i] = uint8_t((i / inks) % 2 ? 200 : i % inks * 10);
    write_inks_tiff(file("c.tif"), w, h, inks, s);
    UfxHandle img = UFX_Open(file("c.tif").c_str(), "i");
    ASSERT_TRUE(img);
    const int c = img->info->layer_count;
    // Copied out before the image is closed, because the layer array belongs to the handle.
    std::vector<UfxLayer> channels(img->info->layers, img->info->layers + c);
    UFX_Close(img);
    char path[512];
    snprintf(path, sizeof path, "%s", file("c.tif").c_str());
    ASSERT_EQ(obj_import_image(path, sizeof path), 1);
    ObjRead r;
    ASSERT_TRUE(obj_test_read(path, &r));
    ASSERT_EQ(int(r.layers.size()), c);
    for (int i = 0; i < c; i++) {
        EXPECT_EQ(r.layers[size_t(i)].r, channels[size_t(i)].r);
        EXPECT_EQ(r.layers[size_t(i)].b, channels[size_t(i)].b);
        EXPECT_EQ(r.layers[size_t(i)].tones, 256);
    }
    // Pixels 0, 2, 4 share (0, 10, ..), pixels 1, 3, 5 are all 200.
    ASSERT_EQ(r.pal.size(), 2u);
    EXPECT_EQ(r.px, (std::vector<uint32_t>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(r.combos[0], 0);
    // Layer 0 comes before the inks, so ink k sits at index k + 1 and the 10 of ink 1 is found at
    // 2. The second colour's row starts at c, which puts its first ink at c + 1.
    EXPECT_EQ(r.combos[2], 10);
    EXPECT_EQ(r.combos[size_t(c) + 1], 200);
    // The converted object was never placed in the table, so obj_delete_all in TearDown would not
    // remove its file.
    unlink(path);
}

TEST_F(ObjectTest, OtherByteOrderWithNarrowIndicesIsCopied)
{
    for (bool big : {true, false}) {
        SCOPED_TRACE(big);
        std::string src = file(big ? "big.dzn" : "little.dzn");
        std::vector<uint8_t> bytes = prru_foreign_fixture(big);
        FILE *f = fopen(src.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        obj_add_from_file(src.c_str(), 0, 0, 4, 0);
        ASSERT_EQ(obj_count, 1);
        const Document &o = obj_table[0];
        EXPECT_EQ(o.colours, 3);
        EXPECT_EQ(o.palette[1].r, 4);
        // The big-endian file is placed through a converted copy that the table owns and deletes
        // with the object. The little-endian one is used where it lies and has to survive the
        // delete.
        EXPECT_EQ(std::string(o.path) != src, big);
        EXPECT_EQ(o.obj.keeps_file, big ? 0 : 1);
        // Taken as a string now, because the record it comes from is gone after obj_delete_all.
        std::string placed = o.path;
        obj_delete_all();
        EXPECT_TRUE(fs::exists(src));
        EXPECT_EQ(fs::exists(placed), !big);
    }
}

TEST_F(ObjectTest, AdaptationToEachDesignModel)
{
    // Object colours: red, dark grey, light grey.
    ObjFile of;
    of.pal = {{0, 255, 0, 0}, {0, 10, 10, 10}, {0, 200, 200, 200}};
    ASSERT_EQ(obj_test_write(file("o.dzn"), of), 0);
    std::string p = file("o.dzn");
    // Red has grey value 76, which falls on the black side in a bitmap, while 200 falls on the
    // white side. In a grey design the flag holds 255 minus the grey value, so 200 gives 55, and
    // the display repeats the grey in all three components.
    struct Case {
        int mode;
        uint8_t flag[3];
        uint32_t display[3];
    } cases[] = {
        {MODE_BITMAP, {1, 1, 0}, {0, 0, 0xFFFFFF}},
        {MODE_GREY, {255 - 76, 255 - 10, 55}, {0x4C4C4C, 0x0A0A0A, 0xC8C8C8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        cur_doc.image_mode = uint8_t(c.mode);
        obj_add_from_file(p.c_str(), 0, 0, 4, 0);
        ASSERT_EQ(obj_count, 1);
        const Document &o = obj_table[0];
        EXPECT_EQ(o.obj.shares_model, 1);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(o.palette[k].flag, c.flag[k]) << k;
            EXPECT_EQ(o.obj.display[k], c.display[k]) << k;
        }
        // The upper half of the colour slots (the marker bit) is transparent.
        size_t slots = size_t(1) << o.index_bits;
        EXPECT_EQ(o.obj.transparent[0], 0);
        EXPECT_EQ(o.obj.transparent[slots / 2], 1);
        EXPECT_EQ(o.obj.transparent[slots - 1], 1);
        obj_delete_all();
    }

    // CMY: design layers copied, tones nearest to 255 - R, G, B.
    std::mt19937 rng(5);
    make_layered(rng, 4);
    // Gives each ink layer a ramp where tone t has level t. The nearest tone to a value is then
    // the value itself, and the expected combinations below are exact.
    for (int l = 1; l < 4; l++) {
        cur_doc.layers[l].tones = 256;
        for (int t = 0; t < 256; t++)
            cur_doc.layers[l].levels[t] = uint8_t(t);
    }
    cur_doc.image_mode = MODE_CMY;
    obj_add_from_file(p.c_str(), 0, 0, 4, 0);
    ASSERT_EQ(obj_count, 1);
    {
        const Document &o = obj_table[0];
        ASSERT_EQ(o.layer_count, 4);
        // Red becomes tones 0, 255, 255 after the zero of layer 0. The literal contains zero
        // bytes, so it has to be compared by length. Rows are four wide: colour 1 starts at 4 with
        // 255 - 10 = 245 next, and colour 2 at 8 ends in 255 - 200 = 55.
        EXPECT_EQ(memcmp(o.combo_table, "\0\0\xff\xff", 4), 0);
        EXPECT_EQ(o.combo_table[4 + 1], 245);
        EXPECT_EQ(o.combo_table[8 + 3], 55);
        EXPECT_EQ(o.layers[2].r, cur_doc.layers[2].r);
    }
    obj_delete_all();
}

TEST_F(ObjectTest, IndexedShareAndAppend)
{
    make_doc(8, 8, 200);
    for (int i = 0; i < 200; i++)
        cur_doc.palette[i] = PaletteEntry{0, 1, 2, uint8_t(i)};
    std::string p = indexed_object("o300.dzn", 300);
    obj_add_from_file(p.c_str(), 0, 0, 4, 0);
    ASSERT_EQ(obj_count, 1);
    // Sharing keeps the design's 200 colours and takes only 200 to 299 from the object. Index 7
    // therefore shows the design's (1, 2, 7), while 250 and 299 show the object's own colours.
    ASSERT_EQ(cur_doc.colours, 300);
    EXPECT_EQ(cur_doc.palette[250].r, 250);
    EXPECT_EQ(cur_doc.palette[250].g, 5);
    EXPECT_EQ(obj_table[0].obj.display[7], 0x010207u); // shared: the design's colour
    EXPECT_EQ(obj_table[0].obj.display[299], 0x2BD401u);
    obj_delete_all();

    // 6 is the 4 used above plus bit 2, which appends the object's colours instead of sharing.
    // Deleting the first object did not shrink the palette, so the offset is 300, the total 600,
    // and object colour 7 lands at 307.
    obj_add_from_file(p.c_str(), 0, 0, 6, 0);
    ASSERT_EQ(obj_count, 1);
    EXPECT_EQ(obj_table[0].obj.index_offset, 300);
    EXPECT_EQ(cur_doc.colours, 600);
    EXPECT_EQ(cur_doc.palette[307].r, 7);
    EXPECT_EQ(obj_table[0].obj.display[7], 0x07F800u);
    EXPECT_TRUE(fs::exists(p)); // the user's file stays
}

TEST_F(ObjectTest, LayeredShareAppendAndRefusals)
{
    std::mt19937 rng(9);
    make_layered(rng, 3);
    std::string two = layered_object("l2.dzn", 2, 3);
    obj_add_from_file(two.c_str(), 0, 0, 4, 0);
    ASSERT_EQ(obj_count, 1);
    EXPECT_EQ(obj_table[0].obj.shares_model, 1);
    // Layer 0 of a placed object starts switched off, which the colour flag test relies on as
    // well.
    EXPECT_EQ(obj_table[0].obj.layer_off[0], 1);
    EXPECT_EQ(cur_doc.layer_count, 3);
    obj_delete_all();

    obj_add_from_file(two.c_str(), 0, 0, 6, 0);
    ASSERT_EQ(obj_count, 1);
    // The object's two layers go behind the design's three, so they start at 3 and the design
    // grows to 5.
    EXPECT_EQ(obj_table[0].obj.first_layer, 3);
    EXPECT_EQ(cur_doc.layer_count, 5);
    obj_delete_all();

    // 40 object layers over a design of 10 are too many to append.
    make_layered(rng, 10);
    std::string forty = layered_object("l40.dzn", 40, 2);
    obj_add_from_file(forty.c_str(), 0, 0, 6, 0);
    EXPECT_EQ(obj_count, 0);
    EXPECT_TRUE(alerted(679));
    EXPECT_EQ(cur_doc.layer_count, 10);

    // A layered design needs an object with layers.
    std::string flat = indexed_object("flat.dzn", 3);
    obj_add_from_file(flat.c_str(), 0, 0, 4, 0);
    EXPECT_EQ(obj_count, 0);
    EXPECT_TRUE(alerted(631));
    EXPECT_TRUE(fs::exists(flat));
}

TEST_F(ObjectTest, ResolutionQuestion)
{
    // The new size is the old one times design / obj, rounded: 100 * 10 / 10.2 gives 98. For 3
    // pixels the result rounds back to 3, so there is nothing to ask. A resolution of 0 counts as
    // unknown and leaves the size alone.
    struct Case {
        int h, w;
        double obj, design;
        int asks, nh, nw;
    } cases[] = {
        {3, 3, 10.2, 10, 0, 3, 3},
        {100, 100, 10.2, 10, 1, 98, 98},
        {100, 50, 10, 10, 0, 100, 50},
        {100, 50, 5, 10, 1, 200, 100},
        {7, 7, 0, 10, 0, 7, 7},
    };
    for (const Case &c : cases) {
        int h, w;
        EXPECT_EQ(obj_resolution_resize(c.h, c.w, c.obj, c.design, &h, &w), c.asks) << c.h << " " << c.obj;
        EXPECT_EQ(h, c.nh);
        EXPECT_EQ(w, c.nw);
    }
    // Placing asks; Cancel leaves the table as it was, Keep places at its size.
    cur_doc.x_res = 10;
    ObjFile big;
    big.w = big.h = 100;
    big.res = 10.2;
    big.pal = {{0, 1, 2, 3}};
    ASSERT_EQ(obj_test_write(file("r.dzn"), big), 0);
    alert_answer = 0;
    obj_add_from_file(file("r.dzn").c_str(), 0, 0, 4, 0);
    EXPECT_EQ(obj_count, 0);
    EXPECT_TRUE(alerted(251));
    alert_answer = 1;
    obj_add_from_file(file("r.dzn").c_str(), 0, 0, 4, 0);
    ASSERT_EQ(obj_count, 1);
    EXPECT_EQ(obj_table[0].width, 100);
}

TEST_F(ObjectTest, DamagedFilesAndAFullTableLeaveTheTable)
{
    // A palette shorter than the header's colour count, a missing file, a non-container.
    std::string p = indexed_object("ok.dzn", 5);
    {
        PrruFile *f = prru_open(file("short.dzn").c_str(), "w");
        PrruInfo info{};
        info.width = info.height = 2;
        // The header announces nine colours but only three palette entries are written below, so
        // the file opens as a container and must be refused later, when its palette is read.
        info.colours = 9;
        info.image_mode = MODE_INDEXED;
        PaletteEntry pal[3] = {};
        ASSERT_EQ(prru_write_tag(f, PRRU_TAG_INFO, &info, 1), 0);
        ASSERT_EQ(prru_write_tag(f, PRRU_TAG_PALETTE, pal, 3), 0);
        std::vector<uint32_t> row(PRRU_BLOCK_PIXELS + 2);
        prru_write_line(f, row.data());
        prru_write_line(f, row.data());
        prru_close(f);
    }
    FILE *junk = fopen(file("junk.dzn").c_str(), "wb");
    fputs("not a design", junk);
    fclose(junk);
    for (const char *name : {"short.dzn", "missing.dzn", "junk.dzn"}) {
        obj_add_from_file(file(name).c_str(), 0, 0, 4, 0);
        EXPECT_EQ(obj_count, 0) << name;
    }
    // A refused object must not have changed the design either: the palette still has the four
    // colours from SetUp.
    EXPECT_EQ(cur_doc.colours, 4);

    for (int i = 0; i < OBJ_MAX; i++)
        obj_add_from_file(p.c_str(), i, 0, 4, 0);
    ASSERT_EQ(obj_count, OBJ_MAX);
    // Cleared so that the message found below can only come from the add that meets the full
    // table.
    alerts.clear();
    obj_add_from_file(p.c_str(), 0, 0, 4, 0);
    EXPECT_EQ(obj_count, OBJ_MAX);
    EXPECT_TRUE(alerted(957));
    obj_duplicate(1);
    EXPECT_EQ(obj_count, OBJ_MAX);
    // The table has a record beyond the OBJ_MAX usable ones. Its path must be empty after the
    // refusals, so nothing half loaded is left there.
    EXPECT_EQ(obj_table[OBJ_MAX].path[0], 0);
}

TEST_F(ObjectTest, DeleteRules)
{
    std::string p = indexed_object("d.dzn", 2);
    for (int i = 0; i < 3; i++)
        obj_add_from_file(p.c_str(), i * 10, 0, 4, 0);
    ASSERT_EQ(obj_count, 3);
    obj_hide(2);
    ASSERT_TRUE(obj_is_hidden(2));
    ASSERT_NE(obj_table[2].obj.thumbnail, nullptr);
    // obj_delete works on the current object and its argument is not a slot number, so each delete
    // here depends on what is selected before it.
    obj_select(0);
    obj_delete(0);
    EXPECT_EQ(obj_count, 2);
    EXPECT_EQ(obj_current, -1); // the last object is hidden
    EXPECT_EQ(obj_table[0].obj.pos_x, 10); // slots moved down in order
    EXPECT_EQ(obj_table[1].obj.pos_x, 20);
    // The hidden object was in slot 2 and moved to slot 1 with the delete. Restoring it drops the
    // thumbnail and sends command 181.
    obj_restore(1);
    EXPECT_FALSE(obj_is_hidden(1));
    EXPECT_EQ(obj_table[1].obj.thumbnail, nullptr);
    EXPECT_EQ(obj_pending, 1); // the object tool takes it when it starts
    EXPECT_EQ(commands.back(), 181);
    obj_select(1);
    obj_delete(0);
    EXPECT_EQ(obj_current, 0);
    commands.clear();
    obj_delete(0);
    EXPECT_EQ(obj_count, 0);
    EXPECT_EQ(obj_current, -1);
    // Stops the test before back() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), 0);
    EXPECT_TRUE(fs::exists(p));
}

TEST_F(ObjectTest, DuplicateIsADeepCopyWithItsOwnFile)
{
    std::string p = indexed_object("u.dzn", 3);
    obj_add_from_file(p.c_str(), 5, 6, 4, 0);
    ASSERT_EQ(obj_count, 1);
    // A list array with gaps: only entry 1 is allocated, so the copy has to carry null entries
    // over as well as duplicate the filled one.
    obj_table[0].obj.map_list_count = 3;
    obj_table[0].obj.map_lists = static_cast<uint32_t **>(calloc(3, sizeof(uint32_t *)));
    obj_table[0].obj.map_lists[1] = static_cast<uint32_t *>(calloc(OBJ_MAP_PAIRS * 2, sizeof(uint32_t)));
    zoom_in = 2;
    obj_duplicate(1);
    ASSERT_EQ(obj_count, 2);
    EXPECT_EQ(obj_current, 1);
    Document &a = obj_table[0], &b = obj_table[1];
    // With the zoom factor at 2 the copy lands 60 further along both axes: (5, 6) becomes (65,
    // 66).
    EXPECT_EQ(b.obj.pos_x, 65);
    EXPECT_EQ(b.obj.pos_y, 66);
    EXPECT_EQ(b.obj.keeps_file, 0);
    EXPECT_NE(std::string(a.path), b.path);
    EXPECT_NE(a.palette, b.palette);
    EXPECT_NE(a.obj.transparent, b.obj.transparent);
    EXPECT_NE(a.obj.map_lists[1], b.obj.map_lists[1]);
    EXPECT_NE(a.outline, b.outline);
    // Writing through the copy and reading the original shows that the two share no memory, beyond
    // the pointers being different.
    b.obj.transparent[0] = 1;
    b.palette[0].r = 99;
    EXPECT_EQ(a.obj.transparent[0], 0);
    EXPECT_NE(a.palette[0].r, 99);
    std::string copy = b.path;
    EXPECT_TRUE(fs::exists(copy));
    obj_delete(0); // the copy is current
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(p));
}

TEST_F(ObjectTest, ThumbnailGeometry)
{
    // The longer side is scaled to 88 and the other in proportion, rounded down: 500 of 1000 gives
    // 44, while 10 of 1000 gives 0, so the first case is background only. The 20 by 20 object is
    // enlarged to fill the square.
    struct Case {
        int w, h, rows, cols;
    } cases[] = {{10, 1000, 88, 0}, {1000, 500, 44, 88}, {20, 20, 88, 88}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        ObjFile o;
        o.w = c.w;
        o.h = c.h;
        o.pal = {{0, 255, 0, 0}, {0, 0, 0, 255}};
        o.px.assign(size_t(c.w) * size_t(c.h), 0);
        o.px[0] = 1; // a transparent corner
        ASSERT_EQ(obj_test_write(file("t.dzn"), o), 0);
        // Built by hand and never put in the table, so its display and transparent pointers may
        // refer to arrays on the stack. With 8 index bits there are 256 transparent slots.
        Document d{};
        snprintf(d.path, sizeof d.path, "%s", file("t.dzn").c_str());
        d.width = c.w;
        d.height = c.h;
        d.colours = 2;
        d.index_bits = 8;
        uint32_t display[2] = {0xFF0000, 0x0000FF};
        uint8_t transparent[256] = {0, 1};
        d.obj.display = display;
        d.obj.transparent = transparent;
        std::vector<uint32_t> t(OBJ_THUMB * OBJ_THUMB);
        ASSERT_EQ(obj_make_thumbnail(d, t.data()), 0);
        // The picture is centred: 44 rows leave (88 - 44) / 2 = 22 background rows above it.
        int y0 = (88 - c.rows) / 2, x0 = (88 - c.cols) / 2;
        double f = std::max(c.w, c.h) / 88.0;
        for (int y = 0; y < 88; y++)
            for (int x = 0; x < 88; x++) {
                bool in = y >= y0 && y < y0 + c.rows && x >= x0 && x < x0 + c.cols;
                // The object's transparent corner pixel is skipped.
                bool corner = int((y - y0) * f) == 0 && int((x - x0) * f) == 0;
                uint32_t want = in && !corner ? 0xFF0000 : 0x808080;
                ASSERT_EQ(t[size_t(y) * 88 + size_t(x)], want) << x << "," << y;
            }
    }
}

TEST_F(ObjectTest, FileNameAndSaveAs)
{
    std::string p = indexed_object("keep.dzn", 3, 4, 3);
    obj_add_from_file(p.c_str(), 0, 0, 4, 0);
    ASSERT_EQ(obj_count, 1);
    EXPECT_STREQ(obj_current_file_name(), "keep.dzn");
    // A backslash separates directories only when the path has no slash, so "/x/y\\z" gives
    // "y\\z". A path without either is returned whole.
    struct {
        const char *path, *name;
    } names[] = {{"C:\\a\\b.dzn", "b.dzn"}, {"plain", "plain"}, {"/x/y\\z", "y\\z"}};
    // Kept so that the true path can be put back after the loop, because the saves below work from
    // it.
    std::string real = obj_table[0].path;
    for (auto &n : names) {
        snprintf(obj_table[0].path, sizeof obj_table[0].path, "%s", n.path);
        EXPECT_STREQ(obj_current_file_name(), n.name);
    }
    snprintf(obj_table[0].path, sizeof obj_table[0].path, "%s", real.c_str());

    // Onto its own file under another spelling: nothing is written.
    struct stat before, after;
    ASSERT_EQ(stat(p.c_str(), &before), 0);
    // The extra "." makes the strings differ while both name one file, so the check has to go by
    // the file and not by its spelling. An unchanged inode and modification time show it was
    // neither replaced nor rewritten.
    std::string other = (dir / "." / "keep.dzn").string();
    EXPECT_EQ(obj_save_as_path(other.c_str()), 0);
    ASSERT_EQ(stat(p.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // A temporary object saved: the copy holds tags, outline and rows; the record owns it.
    std::string q = indexed_object("tmp.dzn", 3, 4, 3);
    // Flag 0 makes the record own its file as a temporary one, and such an object has an empty
    // name.
    obj_add_from_file(q.c_str(), 0, 0, 0, 0);
    ASSERT_EQ(obj_count, 2);
    EXPECT_STREQ(obj_current_file_name(), "");
    // Changed in memory only, so finding 77 in the saved file proves that the palette is written
    // from the record and not copied from the old file.
    obj_table[1].palette[2].r = 77;
    // Onto the other object's file: refused.
    EXPECT_EQ(obj_save_as_path(p.c_str()), 1);
    ASSERT_EQ(stat(p.c_str(), &after), 0);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    // A write that fails leaves the target and the record.
    FILE *old = fopen(file("saved.dzn").c_str(), "w");
    fputs("old", old);
    fclose(old);
    // The limit makes the write fail part way. The lambda's checks come back as rc: the save
    // returned 1, and the record still names its old file, which still exists.
    int rc = with_file_limit(300, [&] {
        return obj_save_as_path(file("saved.dzn").c_str()) == 1 && obj_table[1].obj.keeps_file == 0 &&
               std::string(obj_table[1].path) == q && fs::exists(q);
    });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(read_file(file("saved.dzn")), "old");
    EXPECT_EQ(obj_save_as_path((dir / "none" / "x.dzn").c_str()), 1);
    EXPECT_EQ(std::string(obj_table[1].path), q);

    ASSERT_EQ(obj_save_as_path(file("saved.dzn").c_str()), 0);
    EXPECT_EQ(obj_table[1].obj.keeps_file, 1);
    EXPECT_EQ(std::string(obj_table[1].path), file("saved.dzn"));
    // A successful save moves the record to the new file and removes the temporary one. From then
    // on the file is the user's, so obj_delete_all leaves it in place.
    EXPECT_FALSE(fs::exists(q));
    EXPECT_STREQ(obj_current_file_name(), "saved.dzn");
    ObjRead r;
    ASSERT_TRUE(obj_test_read(file("saved.dzn"), &r));
    EXPECT_EQ(r.pal[2].r, 77);
    EXPECT_EQ(r.outline, 5);
    EXPECT_EQ(r.info.width, 4);
    EXPECT_EQ(r.px.size(), 12u);
    obj_delete_all();
    EXPECT_TRUE(fs::exists(file("saved.dzn")));
}

TEST_F(ObjectTest, ColourFlags)
{
    std::mt19937 rng(3);
    make_layered(rng, 3);
    ObjFile o;
    o.mode = MODE_LAYERS;
    o.layers = {obj_test_layer(255, 255, 255), obj_test_layer(1, 2, 3), obj_test_layer(4, 5, 6)};
    o.pal = {{}, {}, {}, {}};
    // Four colours of three tones: colour 0 has only a tone on layer 0, colour 1 none at all,
    // colour 2 tone 3 on layer 1 and colour 3 tone 9 on layer 2.
    o.combos = {5, 0, 0, /**/ 0, 0, 0, /**/ 0, 3, 0, /**/ 0, 0, 9};
    ASSERT_EQ(obj_test_write(file("f.dzn"), o), 0);
    obj_add_from_file(file("f.dzn").c_str(), 0, 0, 4, 0);
    ASSERT_EQ(obj_count, 1);
    Document &d = obj_table[0];
    // Fabric tone: empty; no tone on a layer in use: the fabric layer's switch (on for objects).
    EXPECT_EQ(obj_colour_is_empty(&d, 0), 1);
    EXPECT_EQ(obj_colour_is_empty(&d, 1), 1);
    EXPECT_EQ(obj_colour_is_empty(&d, 2), 0);
    // Switching off layer 1 takes away the only tone of colour 2, so it now counts as empty, while
    // colour 3 still has its tone on layer 2. The stored transparent flags follow once
    // obj_recompute_colours runs.
    d.obj.layer_off[1] = 1;
    EXPECT_EQ(obj_colour_is_empty(&d, 2), 1);
    EXPECT_EQ(obj_colour_is_empty(&d, 3), 0);
    obj_recompute_colours();
    EXPECT_EQ(d.obj.transparent[2], 1);
    EXPECT_EQ(d.obj.transparent[3], 0);
    // A nonzero flag is stored as 1, whatever its value, so 7 reads back as 1.
    obj_set_colour_flag(3, 7);
    EXPECT_EQ(d.obj.transparent[3], 1);
    obj_set_colour_flag(3, 0);
    EXPECT_EQ(d.obj.transparent[3], 0);
    obj_set_colour_flag(1 << 20, 1); // outside the slots: nothing
}

} // namespace
