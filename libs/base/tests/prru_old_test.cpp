// Designs of versions 1, 6, 7 and 8, older layer and colourway records, and
// the layer descriptions that version-2 files carry.
#include "libs/base/bytes.h"
#include "libs/base/prru.h"
#include "prru_fixture.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// One line of 4 pixels in the old run words (the count n itself, not n - 1).
// The flag word of older colour records as the other byte order's bit fields store it.
uint32_t old_flags(uint32_t v, bool big)
{
    if (!big)
        return v;
    // Bits 24 to 27 are single flags, so their order is mirrored: 0x8000000 has hi = 8 and rev =
    // 1, and becomes 0x10.
    uint32_t hi = (v >> 24) & 0xF, rev = ((hi & 1) << 3) | ((hi & 2) << 1) | ((hi & 4) >> 1) | ((hi & 8) >> 3);
    // The low 24 bits move to the top and the top four to the bottom: 0x2010203 becomes
    // 0x01020340.
    return (v & 0xFFFFFF) << 8 | rev << 4 | v >> 28;
}

// Appends two 16-bit words, 4 bytes, which is the block length the builders announce. The value
// fills the low bits and the count sits above: value 1 with 9 bits gives 1 | 3 << 9 = 1537. With
// more than 15 bits the count no longer fits the word.
void old_line(Bytes &f, int bits, uint32_t value)
{
    f.u16(value | 3u << bits); // three pixels
    f.u16(7u | 0u << bits);    // a count of 0 still makes one pixel
}

// Builds a version 1 file: an 8-byte head, a 512-byte header, palette entries of 48 bytes, notes
// of 128, a 576-byte marker record, then the lines. The lines have no offset table; each carries
// its byte length in front.
struct V1 {
    // Here further counts extra palette blocks of 1024 entries, and marker is the variant the
    // reader reports as marker_variant.
    int colours = 64, further = 1, notes = 1, marker = 1;
    int width = 4, height = 3;
    bool bad_block = false, big = false;
    Bytes build() const
    {
        Bytes f;
        f.big = big;
        f.b = big ? std::vector<uint8_t>{'U', 'R', 'R', 'P'} : std::vector<uint8_t>{'P', 'R', 'R', 'U'};
        f.u16(1).u16(0);
        Bytes h;
        h.big = big;
        h.zeros(512);
        // Written little-endian even in a big file, which is why the test of the other byte order
        // expects the value 10.0 and not 11.5.
        put_f64le(&h.b[40], 11.5);
        // Height comes before width here, the reverse of the version 6 header.
        h.put_u16(48, unsigned(height));
        h.put_u16(50, unsigned(width));
        h.put_u16(52, 1);
        h.put_u16(54, 2);
        h.b[56] = 1;
        h.b[57] = uint8_t(further);
        h.b[58] = uint8_t(colours);
        h.b[382] = uint8_t(notes);
        h.b[383] = 1;
        h.put_u16(390, 44);
        f.raw(h.b);
        // Entry i starts with i, i + 1, i + 2, cut to 8 bits, so entry 5 has 7 as its third byte.
        // 3 + 45 bytes make 48.
        for (int i = 0; i < colours + 1024 * further; i++)
            f.u8(unsigned(i)).u8(unsigned(i) + 1).u8(unsigned(i) + 2).zeros(45);
        for (int i = 0; i < notes; i++)
            f.text("old note", 128);
        f.u8(0).u8(0).u8(unsigned(marker)).zeros(573);
        for (int y = 0; y < height; y++) {
            f.u16(bad_block && y == 1 ? 4000 : 4);
            old_line(f, 8, uint32_t(y + 1));
        }
        return f;
    }
};

// Builds files of versions 6 to 8. The header announces the byte size of most later sections, so a
// change to a record's layout must be matched in the sizes computed at the top of build.
struct V6 {
    // The header stores bits8 for all three versions, but the lines use it for version 8; version
    // 6 packs with 9 bits and version 7 with 12.
    int version = 6, bits8 = 10;
    bool big = false;
    int colours = 6, width = 4, height = 2;
    std::vector<int> layer_counts;   // 8242-byte records: colours per layer
    int records2420 = 0;             // 2420-byte records
    bool colorway = false;
    Bytes build() const
    {
        Bytes f;
        f.big = big;
        f.b = big ? std::vector<uint8_t>{'U', 'R', 'R', 'P'} : std::vector<uint8_t>{'P', 'R', 'R', 'U'};
        f.u16(unsigned(version)).u16(unsigned(bits8));
        // A record is 6 bytes of head, 4096 x 2 of colour indices, 2 for the layer's colour and 42
        // zeros: 8242.
        int size8242 = int(layer_counts.size()) * 8242;
        int size2420 = records2420 * 2420;
        // Block B has 32 bytes per colour and exists only beside 2420-byte records.
        int table = records2420 ? colours * 32 : 0;
        // A name of 32 bytes, then 4 + 40 + 4 + 12 + 20 = 80 per colour; with 6 colours that is
        // 512.
        int sizecw = colorway ? 32 + colours * 80 : 0;
        // The resolution is stored in hundredths: 1150 reads back as 11.5. The last four values
        // are the repeat, 40 by 50, and the step, 3 and 4.
        f.u16(1150).u16(unsigned(width)).u16(unsigned(height)).u16(1).u16(1).u8(1).u8(2).u16(40).u16(50).u16(3).u16(4);
        // The 10 and the 3 are the sizes of blocks A and C below and must change with them.
        f.u16(unsigned(colours)).u16(1).u32(10).u32(uint32_t(size8242)).u32(uint32_t(size2420)).u32(uint32_t(table)).u32(3).u32(uint32_t(sizecw));
        f.zeros(80);
        for (int i = 0; i < colours; i++)
            f.u8(unsigned(10 * i)).u8(unsigned(10 * i + 1)).u8(unsigned(10 * i + 2)).zeros(41).u32(0);
        f.text("note six", 128);
        f.zeros(10); // block A
        // Layers take consecutive palette entries: counts 1, 2, 3 give layer 1 colour 0, layer 2
        // colours 1 and 2, layer 3 colours 3 to 5.
        int next = 0;
        for (size_t k = 0; k < layer_counts.size(); k++) {
            Bytes r;
            // raw copies bytes unchanged, so the record needs the byte order itself.
            r.big = big;
            r.u8(0).u8(1).u16(unsigned(layer_counts[k])).u16(0);
            // The list has 4096 slots whatever the count; those past it stay 0.
            for (int j = 0; j < 4096; j++)
                r.u16(j < layer_counts[k] ? unsigned(next + j) : 0u);
            r.u16(unsigned(next)); // the layer's colour: its first palette entry
            r.zeros(42);
            next += layer_counts[k];
            f.raw(r.b);
        }
        for (int k = 0; k < records2420; k++) {
            Bytes r;
            r.big = big;
            // The word after the name is the tone count, so "second" has 4 tones.
            r.text(k ? "second" : "first", 40).u32(unsigned(3 + k)).u32(0);
            for (int j = 0; j < 32; j++)
                r.u16(unsigned(j));
            r.u8(unsigned(100 + k)).u8(0).u8(0);
            // The palette index lies at byte 2164 of the record; 115 bytes are written before the
            // zeros. It is 2 for "second".
            r.zeros(2164 - 115).u16(unsigned(k + 1)).zeros(2420 - 2166);
            f.raw(r.b);
        }
        // Block B: the tone of every colour in each of 32 layers.
        for (int i = 0; i < (records2420 ? colours : 0); i++)
            for (int k = 0; k < 32; k++)
                f.u8(unsigned(k == 1 ? i % 3 : 0));
        f.zeros(3); // block C
        if (colorway) {
            f.text("Autumn", 32);
            for (int i = 0; i < colours; i++) {
                f.u8(unsigned(i)).u8(50).u8(60).u8(0).text("col", 40);
                if (i == 2) { // a Lab colour
                    f.u32(old_flags(0x8000000, big));
                    f.f32(40.0f).f32(-2.0f).f32(9.5f);
                } else if (i == 3) { // a device colour: its values in the low bytes
                    f.u32(old_flags(0x2000000 | 0x010203, big));
                    f.zeros(12);
                } else {
                    f.u32(0).zeros(12);
                }
                f.zeros(20);
            }
        }
        size_t t11 = f.size();
        // The offsets are patched in the last loop, once each line's position is known. The byte
        // lengths, 4 for each line, follow them.
        f.zeros(size_t(height) * 4);
        for (int y = 0; y < height; y++)
            f.u16(4);
        for (int y = 0; y < height; y++) {
            f.put_u32(t11 + size_t(y) * 4, uint32_t(f.size()));
            old_line(f, version == 6 ? 9 : version == 7 ? 12 : bits8, uint32_t(y + 1));
        }
        return f;
    }
};

std::string write(TempDir &dir, const char *name, const Bytes &f) { return dir.file(name, f.str()); }

// Reads one line as pixel values. It uses EXPECT because gtest's ASSERT macros need a function
// returning void; after a failed read the caller still gets a vector of the full width.
std::vector<uint32_t> line_of(PrruFile *f, int y)
{
    std::vector<uint32_t> v(static_cast<size_t>(f->header->width));
    EXPECT_EQ(prru_read_line(f, y, v.data()), 0);
    return v;
}

} // namespace

TEST(PrruOld, Version1InTheOtherByteOrder)
{
    TempDir dir;
    V1 v1;
    v1.big = true;
    PrruFile *f = prru_open(write(dir, "big.dzn", v1.build()).c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->swapped);
    PrruInfo *in;
    ASSERT_EQ(prru_read_tag(f, 100, &in), 1);
    EXPECT_EQ(in->width, 4);
    EXPECT_EQ(in->repeat_width, 44);
    EXPECT_EQ(in->x_resolution, 10.0); // the other machine's double is not taken
    prru_free_tag(&in, 100, 1);
    for (int y : {2, 0})
        EXPECT_EQ(line_of(f, y), (std::vector<uint32_t>{uint32_t(y + 1), uint32_t(y + 1), uint32_t(y + 1), 7}));
    prru_close(f);
}

TEST(PrruOld, Version1)
{
    TempDir dir;
    V1 v1;
    std::string path = write(dir, "v1.dzn", v1.build());
    PrruFile *f = prru_open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mode, PRRU_MODE_V1);
    // Annotations lie behind the palette and its further block.
    EXPECT_EQ(prru_find_tag(f, 3)->offset, 8 + 512 + (64 + 1024) * 48);
    char(*notes)[128];
    ASSERT_EQ(prru_read_tag(f, 3, &notes), 1);
    EXPECT_STREQ(notes[0], "old note");
    prru_free_tag(&notes, 3, 1);
    PrruInfo *in;
    ASSERT_EQ(prru_read_tag(f, 100, &in), 1);
    EXPECT_EQ(in->index_bits, 8);
    EXPECT_EQ(in->marker_variant, 1);
    EXPECT_DOUBLE_EQ(in->x_resolution, 11.5);
    EXPECT_EQ(in->repeat_width, 44);
    EXPECT_EQ(in->colours, 64);
    prru_free_tag(&in, 100, 1);
    PaletteEntry *pal;
    // The further block of 1024 entries is in the file but is not counted here.
    ASSERT_EQ(prru_read_tag(f, 2, &pal), 64);
    EXPECT_EQ(pal[5].flag, 0);
    EXPECT_EQ(pal[5].b, 7);
    prru_free_tag(&pal, 2, 64);
    void *t;
    // Asking for tag 10 is an error with errno set, unlike tags that are merely absent, which give
    // 0.
    EXPECT_EQ(prru_read_tag(f, 10, &t), -1);
    EXPECT_EQ(errno, PRRU_ERR_FORMAT);
    // Any line order; the old counts: 3 stays 3 pixels, 0 makes one.
    for (int y : {2, 0, 1})
        EXPECT_EQ(line_of(f, y), (std::vector<uint32_t>{uint32_t(y + 1), uint32_t(y + 1), uint32_t(y + 1), 7}));
    uint8_t block[PRRU_MAX_BLOCK_BYTES];
    EXPECT_EQ(prru_read_block(f, block, sizeof block), 4);
    // The stored word was 1 | 3 << 8. The block comes back in the newer form, where the count is
    // one less.
    EXPECT_EQ(get_u16le(block), 1 | 2 << 8);
    prru_close(f);

    // Copying upgrades it to version 14 with the same pixels.
    std::string copy = dir.path + "/copy.dzn";
    ASSERT_EQ(prru_copy(path.c_str(), copy.c_str(), nullptr), 0);
    f = prru_open(copy.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mode, PRRU_MODE_V14);
    // The pixels must survive the change of run words: the old count 3 is still three pixels and
    // the old 0 still one.
    EXPECT_EQ(line_of(f, 2), (std::vector<uint32_t>{3, 3, 3, 7}));
    prru_close(f);

    // A block longer than any block is refused.
    v1.bad_block = true;
    f = prru_open(write(dir, "bad.dzn", v1.build()).c_str(), "r");
    ASSERT_NE(f, nullptr);
    uint32_t v[4];
    EXPECT_EQ(prru_read_line(f, 0, v), 0);
    EXPECT_EQ(prru_read_line(f, 2, v), -1);
    prru_close(f);
}

TEST(PrruOld, Versions6To8)
{
    struct Case {
        int version, bits;
    };
    TempDir dir;
    // Versions 6 and 7 each go with one width, while version 8 is tried with two to show that its
    // width comes from the header.
    for (Case c : {Case{6, 9}, Case{7, 12}, Case{8, 10}, Case{8, 17}}) {
        SCOPED_TRACE(c.version);
        for (bool big : {false, true}) {
            V6 v6;
            v6.version = c.version;
            v6.bits8 = c.bits;
            v6.big = big;
            PrruFile *f = prru_open(write(dir, "v6.dzn", v6.build()).c_str(), "r");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->header->index_bits, c.bits);
            EXPECT_EQ(f->swapped, big);
            PrruInfo *in;
            ASSERT_EQ(prru_read_tag(f, 100, &in), 1);
            EXPECT_EQ(in->width, 4);
            EXPECT_EQ(in->colours, 6);
            EXPECT_EQ(in->repeat_height, 50);
            EXPECT_EQ(in->step_y, 4);
            EXPECT_EQ(in->marker_variant, 1);
            EXPECT_DOUBLE_EQ(in->x_resolution, 11.5);
            prru_free_tag(&in, 100, 1);
            PaletteEntry *pal;
            ASSERT_EQ(prru_read_tag(f, 2, &pal), 6);
            EXPECT_EQ(pal[3].r, 30);
            prru_free_tag(&pal, 2, 6);
            // With 17 bits the count does not fit the 16-bit words of old_line, so that case
            // checks just the header and tags.
            if (c.bits <= 15) {
                EXPECT_EQ(line_of(f, 1), (std::vector<uint32_t>{2, 2, 2, 7}));
            }
            prru_close(f);
        }
    }
}

TEST(PrruOld, LayerRecordsOf8242Bytes)
{
    TempDir dir;
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        V6 v6;
        v6.big = big;
        // The counts add up to the 6 palette colours, which the reader requires before it makes
        // layers.
        v6.layer_counts = {1, 2, 3};
        v6.colorway = true;
        PrruFile *f = prru_open(write(dir, "l.dzn", v6.build()).c_str(), "r");
        ASSERT_NE(f, nullptr);
        LayerRecord *l;
        // Three records give four layers, because a white background layer with 16 tones is put in
        // front.
        ASSERT_EQ(prru_read_tag(f, 21, &l), 4);
        EXPECT_EQ(l[0].r, 255);
        EXPECT_EQ(l[0].tones, 16);
        EXPECT_EQ(l[0].levels[15], 255);
        // Layer 3: palette entry 3 (its first colour), n = 3 + 1 tones.
        EXPECT_EQ(l[3].r, 30);
        EXPECT_EQ(l[3].tones, 4);
        EXPECT_STREQ(l[3].tone_set, "#04");
        prru_free_tag(&l, 21, 4);
        uint8_t *combos;
        // One row per colour and one column per layer, background included, so colour i in layer k
        // is at i * 4 + k.
        ASSERT_EQ(prru_read_tag(f, 24, &combos), 6);
        // Colours 3, 4, 5 belong to layer 3: tones (3 - j) x 3 / 4 for j = 0, 1, 2.
        for (int i = 3; i < 6; i++)
            EXPECT_EQ(combos[i * 4 + 3], (3 - (i - 3)) * 3 / 4) << i;
        EXPECT_EQ(combos[1 * 4 + 2], 1); // colour 1 in layer 2: (2 x 2) / 3
        EXPECT_EQ(combos[0 * 4 + 3], 0);
        prru_free_tag(&combos, 24, 6);

        // Colourways list the layers' colours, the background first in white.
        Colorway *cw;
        ASSERT_EQ(prru_read_tag(f, 23, &cw), 1);
        EXPECT_STREQ(cw[0].name, "Autumn");
        ASSERT_EQ(cw[0].count, 4);
        EXPECT_EQ(cw[0].entries[0].r, 255);
        EXPECT_EQ(cw[0].entries[0].flags, CE_PRESENT);
        EXPECT_EQ(cw[0].entries[1].r, 0); // layer 1 is palette colour 0
        EXPECT_EQ(cw[0].entries[2].r, 1); // layer 2 is palette colour 1
        EXPECT_EQ(cw[0].entries[3].r, 3); // layer 3 is palette colour 3, a device colour
        EXPECT_EQ(cw[0].entries[3].flags, CE_PRESENT | COLOR_KIND_DEVICE);
        // The low 24 bits are split from the high byte down: 0x010203 gives 1, 2, 3.
        EXPECT_EQ(cw[0].entries[3].values.i[0], 1);
        EXPECT_EQ(cw[0].entries[3].values.i[2], 3);
        prru_free_tag(&cw, 23, 1);
        prru_close(f);
    }
    // Counts that do not add up to the palette: no layers.
    V6 bad;
    // These add up to 5, one short of the palette's 6.
    bad.layer_counts = {1, 2, 2};
    PrruFile *f = prru_open(write(dir, "bad.dzn", bad.build()).c_str(), "r");
    ASSERT_NE(f, nullptr);
    LayerRecord *l = nullptr;
    EXPECT_EQ(prru_read_tag(f, 21, &l), 0);
    EXPECT_EQ(l, nullptr);
    // Without layers the colourway would list every colour; there is none here.
    prru_close(f);
}

TEST(PrruOld, ColourwaysWithoutLayersAndRecordsOf2420Bytes)
{
    TempDir dir;
    V6 v6;
    v6.colorway = true;
    v6.records2420 = 2;
    // The other byte order reads to the same layer.
    v6.big = true;
    PrruFile *f = prru_open(write(dir, "c.dzn", v6.build()).c_str(), "r");
    ASSERT_NE(f, nullptr);
    LayerRecord *lb;
    // Unlike the 8242-byte records, these get no background layer in front.
    ASSERT_EQ(prru_read_tag(f, 21, &lb), 1);
    EXPECT_STREQ(lb[0].name, "second");
    EXPECT_EQ(lb[0].tones, 4);
    prru_free_tag(&lb, 21, 1);
    prru_close(f);
    v6.big = false;
    f = prru_open(write(dir, "c.dzn", v6.build()).c_str(), "r");
    ASSERT_NE(f, nullptr);
    // Two records: the last takes the place of the first, leaving one layer.
    LayerRecord *l;
    ASSERT_EQ(prru_read_tag(f, 21, &l), 1);
    EXPECT_STREQ(l[0].name, "second");
    // The builder's 100 + k with k = 1, from the record itself and not from the palette.
    EXPECT_EQ(l[0].r, 101);
    EXPECT_EQ(l[0].tones, 4);
    EXPECT_EQ(l[0].levels[3], 255);
    prru_free_tag(&l, 21, 1);
    // Six colours in one layer need one byte each.
    uint8_t combos[6];
    ASSERT_EQ(prru_get_tag(f, 24, combos, sizeof combos), 1);
    EXPECT_EQ(combos[4], 1); // colour 4, column 1 of the tone table
    Colorway *cw;
    ASSERT_EQ(prru_read_tag(f, 23, &cw), 1);
    ASSERT_EQ(cw[0].count, 1); // one layer, colour index 2 (palette index of the record)
    // The single layer is also the first, and the first is listed in white, so this is 255 and not
    // the 2 stored for colour 2.
    EXPECT_EQ(cw[0].entries[0].r, 255);
    prru_free_tag(&cw, 23, 1);
    prru_close(f);

    // With neither kind of layer record, the colourway lists all 6 palette colours with their own
    // values.
    v6.records2420 = 0;
    f = prru_open(write(dir, "d.dzn", v6.build()).c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(prru_read_tag(f, 23, &cw), 1);
    ASSERT_EQ(cw[0].count, 6);
    EXPECT_EQ(cw[0].entries[2].flags, CE_PRESENT | COLOR_KIND_LAB);
    EXPECT_FLOAT_EQ(cw[0].entries[2].values.f[2], 9.5f);
    EXPECT_EQ(cw[0].entries[5].r, 5);
    prru_free_tag(&cw, 23, 1);
    prru_close(f);
}

TEST(PrruOld, LevelTables)
{
    PrruLayerDesc d = {};
    d.tones = 5;
    prru_level_table(&d);
    // Level t is t x 255 / (tones - 1), rounded down: 255 / 4 = 63.75 gives 63.
    EXPECT_EQ(std::vector<uint8_t>(d.levels, d.levels + 5), (std::vector<uint8_t>{0, 63, 127, 191, 255}));
    EXPECT_EQ(d.levels_copy[4], 255);
    // 200 is 9 away from level 3 (191) and 55 away from level 4 (255).
    EXPECT_EQ(d.nearest[200], 3);
    d.tones = 3; // levels 0, 127, 255: 191 is as far from 127 as from 255
    prru_level_table(&d);
    // A tie goes to the lower level: 191 is 64 from both neighbours, while 192 is 65 from 127 and
    // 63 from 255.
    EXPECT_EQ(prru_nearest_level(&d, 191), 1);
    EXPECT_EQ(prru_nearest_level(&d, 192), 2);
    // Fewer than two tones leave no step between levels, and tones - 1 would be 0 for a single
    // one; everything maps to level 0.
    for (int t : {0, 1}) {
        d.tones = uint8_t(t);
        prru_level_table(&d);
        EXPECT_EQ(d.nearest[255], 0);
        EXPECT_EQ(d.levels[0], 0);
    }
}

TEST(PrruOld, Version2LayerDescriptionsRoundTrip)
{
    // Three layers and three colours: both odd, so every record is followed by a pad byte.
    TempDir dir;
    std::vector<LayerRecord> layers(3);
    for (int k = 0; k < 3; k++) {
        std::memset(&layers[size_t(k)], 0, sizeof(LayerRecord));
        layers[size_t(k)].r = uint8_t(k * 40);
        // The layers have 2, 3 and 4 tones, so their records differ in content and a mix-up shows.
        layers[size_t(k)].tones = int16_t(k + 2);
        layers[size_t(k)].opacity = int8_t(-10 * k);
        snprintf(layers[size_t(k)].name, 40, "ink %d", k);
        for (int t = 0; t < k + 2; t++) {
            layers[size_t(k)].levels[t] = uint8_t(t * 255 / (k + 1));
            // Kept apart from the levels on purpose of the check below: levels_copy[1] must read
            // 10, which comes from values and not from levels.
            layers[size_t(k)].values[t] = uint8_t(t * 10);
        }
    }
    // Rows are colours and columns are layers: colour 1 has tones 0, 1 and 2 in the three layers.
    std::vector<uint8_t> table = {1, 0, 1, 0, 1, 2, 1, 1, 3};
    PrruInfo in = {};
    in.width = 3;
    in.height = 1;
    in.colours = 3;
    in.image_mode = 6;
    std::string path = dir.path + "/v2.dzn";
    PrruFile *w = prru_open(path.c_str(), "w");
    // The mode is set before the first tag is written, so that the whole file is laid out as
    // version 2.
    w->mode = PRRU_MODE_V2;
    ASSERT_EQ(prru_write_tag(w, 100, &in, 1), 0);
    ASSERT_EQ(prru_write_tag(w, 21, layers.data(), 3), 0);
    ASSERT_EQ(prru_write_tag(w, 24, table.data(), 1), 0);
    uint32_t line[3] = {0, 1, 2};
    ASSERT_EQ(prru_write_line(w, line), 0);
    ASSERT_EQ(prru_close(w), 0);

    PrruFile *f = prru_open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->data_start % 2, 0);
    PrruLayerDesc *d;
    // Tag 7 was never written by this test; it results from tags 21 and 24 when the file is
    // written as version 2.
    ASSERT_EQ(prru_read_tag(f, 7, &d), 3);
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(d[k].tones, k + 2);
        EXPECT_EQ(d[k].r, k * 40);
        EXPECT_EQ(d[k].opacity, -10 * k);
        EXPECT_STREQ(d[k].name, layers[size_t(k)].name);
        EXPECT_EQ(d[k].levels_copy[1], 10);
        // A description holds one column of the table: layer 2 gets the tones 1, 2, 3.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(d[k].tone_bytes[i], table[size_t(i * 3 + k)]);
    }
    EXPECT_EQ(d[2].nearest[255], 3);
    prru_free_tag(&d, 7, 3);
    prru_close(f);

    // The same descriptions alone (no tag 21) become the layers and the combination table.
    std::string only = dir.path + "/only7.dzn";
    f = prru_open(path.c_str(), "r");
    PrruLayerDesc *descs;
    ASSERT_EQ(prru_read_tag(f, 7, &descs), 3);
    // The descriptions stay valid after the file is closed; they belong to the caller until
    // prru_free_tag.
    prru_close(f);
    w = prru_open(only.c_str(), "w");
    w->mode = PRRU_MODE_V2;
    ASSERT_EQ(prru_write_tag(w, 100, &in, 1), 0);
    ASSERT_EQ(prru_write_tag(w, 7, descs, 3), 0);
    ASSERT_EQ(prru_write_line(w, line), 0);
    ASSERT_EQ(prru_close(w), 0);
    prru_free_tag(&descs, 7, 3);
    f = prru_open(only.c_str(), "r");
    LayerRecord *l;
    ASSERT_EQ(prru_read_tag(f, 21, &l), 3);
    EXPECT_EQ(l[1].tones, 3);
    EXPECT_EQ(l[2].opacity, -20);
    EXPECT_STREQ(l[2].name, "ink 2");
    // The name is made from the tone count, as two digits.
    EXPECT_STREQ(l[0].tone_set, "#02");
    EXPECT_EQ(l[1].levels[2], 255);
    prru_free_tag(&l, 21, 3);
    uint8_t got[9];
    ASSERT_EQ(prru_get_tag(f, 24, got, sizeof got), 1);
    // The columns held by the three descriptions are put together again into the table by colour.
    EXPECT_EQ(std::vector<uint8_t>(got, got + 9), table);
    prru_close(f);

    // A single description is not enough to describe layers.
    w = prru_open(only.c_str(), "w");
    w->mode = PRRU_MODE_V2;
    prru_write_tag(w, 100, &in, 1);
    PrruLayerDesc one = {};
    one.tones = 2;
    ASSERT_EQ(prru_write_tag(w, 7, &one, 1), 0);
    ASSERT_EQ(prru_write_line(w, line), 0);
    ASSERT_EQ(prru_close(w), 0);
    f = prru_open(only.c_str(), "r");
    // The file opens normally, but tags 21 and 24 both come back as absent, with 0 and not an
    // error.
    EXPECT_EQ(prru_read_tag(f, 21, &l), 0);
    EXPECT_EQ(prru_get_tag(f, 24, got, sizeof got), 0);
    prru_close(f);
}
