/*
 * Exercises the pixel store behind cur_doc: allocating rows and palettes, the header limits,
 * classifying the image mode, recoding indices, and mapping a written container as read-only rows.
 * The raster, palette and mapping tests build their design in the global cur_doc, through make_doc
 * or by setting header fields after doc_free, so each starts by throwing away what the one before
 * left. The mapping tests write the design out with save_segments and map it into a second
 * Document copied from cur_doc. The paint mode is a file-level variable, which a test that changes
 * it has to put back to 0.
 */
#include "doc_fixture.h"
#include "libs/base/sys.h"
#include "varonte/editing/modes.h"
#include "libs/base/prru.h"
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <numeric>

// The paint mode the store asks about, set by the tests.
static int test_paint_mode;
// Defined here so that a test can choose the paint mode the store sees; the marker half of the
// selection flags depends on it.
int paint_mode_current() { return test_paint_mode; }

namespace {

TEST(DocRaster, Geometry)
{
    // Segments are 1024 pixels, so width 3000 gives two full ones and a last of 952. The index
    // bits include one marker bit even when the variant is 0: 64 colours need 6 + 1 = 7 bits, 65
    // need 7 + 1 = 8, 300000 need 19 + 1 = 20. Two colours still get the minimum of 6.
    struct Case { int width, colours, variant; int segs, last, bits; };
    const Case cases[] = {{1, 2, 0, 1, 1, 6}, {1023, 33, 0, 1, 1023, 7}, {1024, 64, 1, 1, 1024, 7},
                          {1025, 65, 0, 2, 1, 8}, {2048, 40000, 2, 2, 1024, 17}, {3000, 300000, 0, 3, 952, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        doc_free();
        Document &d = cur_doc;
        d.width = c.width;
        d.height = 3;
        d.repeat_width = 10;
        d.repeat_height = 50;
        d.colours = c.colours;
        d.marker_variant = uint8_t(c.variant);
        pal_alloc(nullptr);
        ASSERT_EQ(doc_new_raster("x.dzn", 0), 0);
        EXPECT_EQ(d.segs_per_row, c.segs);
        EXPECT_EQ(d.seg_widths[c.segs - 1], c.last);
        EXPECT_EQ(d.index_bits, c.bits);
        // A repeat smaller than the design is raised to its width; a larger one stays, as with
        // width 1 against 10, or height 3 against 50.
        EXPECT_EQ(d.repeat_width, std::max(c.width, 10));
        EXPECT_EQ(d.repeat_height, 50);
        // Variant 1 in the header comes back as 2: a new raster turns every marker variant in use
        // into the tinted one.
        EXPECT_EQ(d.marker_variant, c.variant ? 2 : 0);
        // The format bytes lie in one array across all rows, so with three rows this index is the
        // last segment of the last row.
        EXPECT_EQ(d.format_bytes[3 * c.segs - 1], seg_format_byte(c.bits, c.variant));
        EXPECT_EQ(d.size_rows[2][c.segs - 1], 0);
        EXPECT_EQ(d.state, DOC_MODIFIED);
        EXPECT_STREQ(d.path, "x.dzn");
        // The room covers the index values below the marker bit plus ten spare entries: 8 bits
        // give 128 + 10 = 138. The display table holds two such halves of 4-byte colours, unmarked
        // and marked.
        EXPECT_EQ(d.palette_room, (1 << (c.bits - 1)) + 10);
        EXPECT_GE(mem_mapped_size(d.display_table), size_t(2 * d.palette_room) * 4);
        EXPECT_GT(mem_counters.used_bytes, 0u);
    }
}

TEST(DocRaster, HeadersOutsideTheLimitsAreRefused)
{
    // Each case breaks one limit and leaves the other fields acceptable. For the bits, 7 leave 6
    // for the index, which is 64 values for 100 colours; 9000000 colours need 24 bits, and the
    // marker would be the 25th.
    struct Case { const char *name; int width, height, colours, bits, variant, layers; };
    const Case cases[] = {
        {"width 0", 0, 5, 2, 0, 0, 0},
        {"more than 255 blocks a line", 255 * 1024 + 1, 5, 2, 0, 0, 0},
        {"height beyond the session keys", 10, DOC_MAX_HEIGHT + 1, 2, 0, 0, 0},
        {"row tables beyond a heap block", 255 * 1024, DOC_MAX_HEIGHT, 2, 0, 0, 0},
        {"index bits 26", 10, 5, 2, 26, 0, 0},
        {"index bits 5", 10, 5, 2, 5, 0, 0},
        {"bits too few for the colours", 10, 5, 100, 7, 0, 0},
        {"a marker at 25 bits", 10, 5, 9000000, 0, 2, 0},
        {"marker variant 3", 10, 5, 2, 0, 3, 0},
        {"49 layers", 10, 5, 2, 0, 0, 49},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        doc_free();
        Document &d = cur_doc;
        d.width = c.width;
        d.height = c.height;
        d.colours = c.colours;
        d.index_bits = uint8_t(c.bits);
        d.marker_variant = uint8_t(c.variant);
        d.layer_count = int16_t(c.layers);
        EXPECT_EQ(doc_new_raster(nullptr, 0), -1);
        EXPECT_EQ(d.rows, nullptr);
        // The count of 49 had no layers array behind it, so it goes back to 0 before the next
        // doc_free meets the record.
        d.layer_count = 0;
    }
    // The accepted side of the same limits: exactly 255 segments in a row, and 25 index bits as
    // long as no marker is in use. Turning the marker on makes the same width fail.
    doc_free();
    cur_doc.width = 255 * 1024;
    cur_doc.height = 1;
    cur_doc.colours = 9000000;
    EXPECT_EQ(doc_new_raster(nullptr, 0), 0); // 25 bits without a marker
    EXPECT_EQ(cur_doc.index_bits, 25);
    EXPECT_EQ(pal_set_index_bits(25, 0), 0);
    cur_doc.marker_variant = 2;
    EXPECT_EQ(pal_set_index_bits(25, 0), -1);
}

TEST(DocRaster, InitRowsGivesZerosInEveryStorage)
{
    // Bytes of a full segment of zeros. At 6 bits a 16-bit word has 10 bits left for the run
    // length, so one word covers 1024 pixels. At 15 bits one bit is left, two pixels a word, hence
    // 512 words. At 16 bits each pixel takes two bytes, and at 18 bits three.
    struct Case { int colours, bits; size_t full_bytes; };
    const Case cases[] = {{20, 6, 2}, {1000, 15, 1024}, {30000, 16, 2048}, {100000, 18, 3072}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        make_doc(2500, 3, c.colours, c.bits);
        EXPECT_EQ(cur_doc.size_rows[1][0] & SEG_SIZE_MASK, c.full_bytes);
        EXPECT_EQ(decode_all(), std::vector<uint32_t>(2500 * 3, 0));
    }
}

// An empty document still has a palette with room for 100 entries and a selection record. The
// counters read zero all the same, so these two are not part of the memory they count.
TEST(DocRaster, FreeLeavesAnEmptyDocument)
{
    make_doc(100, 100, 20);
    EXPECT_GT(mem_counters.used_bytes, 0u);
    doc_free();
    EXPECT_EQ(cur_doc.state, DOC_EMPTY);
    EXPECT_EQ(cur_doc.colours, 0);
    EXPECT_EQ(cur_doc.palette_room, 100);
    EXPECT_NE(cur_doc.palette, nullptr);
    EXPECT_NE(cur_doc.selection, nullptr);
    EXPECT_EQ(cur_doc.rows, nullptr);
    EXPECT_EQ(mem_counters.used_bytes, 0u);
    EXPECT_EQ(mem_counters.heap_exists, 0);
}

TEST(DocMode, Classify)
{
    // second_layer is the colour of layer 1, expected near cyan. 0x00FFF0 is 15 steps off in blue
    // and still passes as CMYK; 0x00FFEF is 16 off and makes the design plain layers. For a
    // palette the order matters: white before black is a bitmap, black before white is grey.
    struct Case { const char *name; std::vector<uint32_t> rgb; int layers; uint32_t second_layer; int mode; };
    const Case cases[] = {
        {"white then black", {0xFFFFFF, 0}, 0, 0, MODE_BITMAP},
        {"black then white", {0, 0xFFFFFF}, 0, 0, MODE_GREY},
        {"no entries", {}, 0, 0, MODE_GREY},
        {"greys", {0x101010, 0x808080, 0xFEFEFE}, 0, 0, MODE_GREY},
        {"a colour", {0x101010, 0x808081}, 0, 0, MODE_INDEXED},
        {"five layers near CMYK", {}, 5, 0x00FFF0, MODE_FABRIC_CMYK},
        {"five layers, cyan too far", {}, 5, 0x00FFEF, MODE_LAYERS},
        {"four layers", {}, 4, 0x00FFFF, MODE_LAYERS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // This record borrows the storage of the vectors, so it must never reach doc_free.
        Document d{};
        std::vector<PaletteEntry> pal;
        for (uint32_t x : c.rgb)
            pal.push_back(PaletteEntry{0, uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
        d.palette = pal.data();
        d.colours = int(pal.size());
        std::vector<LayerRecord> layers(size_t(c.layers));
        const uint32_t cmyk[] = {0xFFFFFF, c.second_layer, 0xFF00FF, 0xFFFF00, 0x000000};
        for (int i = 0; i < c.layers; i++) {
            layers[size_t(i)].r = uint8_t(cmyk[i % 5] >> 16);
            layers[size_t(i)].g = uint8_t(cmyk[i % 5] >> 8);
            layers[size_t(i)].b = uint8_t(cmyk[i % 5]);
        }
        d.layers = c.layers ? layers.data() : nullptr;
        d.layer_count = int16_t(c.layers);
        EXPECT_EQ(doc_classify_mode(&d), c.mode);
    }
}

TEST(DocPalette, WideningKeepsEntriesAndSetsTheMarkerHalf)
{
    // With 20 colours the design starts at 6 bits and a room of 42. Going to 8 bits moves the
    // marker half to 128 and the room to 138, so entry 137 is the last new one and must read zero.
    for (int paint_mode : {0, 12}) {
        SCOPED_TRACE(paint_mode);
        test_paint_mode = paint_mode;
        make_doc(10, 10, 20, 0, 2);
        Document &d = cur_doc;
        for (int i = 0; i < 20; i++) {
            d.palette[i] = PaletteEntry{0, uint8_t(i), 1, 2};
            d.selection->selection[i] = uint8_t(i & 1);
        }
        d.selection->selection[25] = 9; // beyond the colours: cleared
        ASSERT_EQ(pal_set_index_bits(8, 0), 0);
        EXPECT_EQ(d.palette_room, 138);
        EXPECT_EQ(d.palette[19].r, 19);
        EXPECT_EQ(d.palette[137].r, 0);
        EXPECT_EQ(d.selection->selection[19], 1);
        EXPECT_EQ(d.selection->selection[25], 0);
        // The flags from 128 to 255 belong to marked pixels. They are set in ordinary paint modes
        // and clear in mode 12; 256 lies past both halves.
        uint8_t mark = paint_mode == 12 ? 0 : 1;
        EXPECT_EQ(d.selection->selection[128], mark);
        EXPECT_EQ(d.selection->selection[255], mark);
        EXPECT_EQ(d.selection->selection[256], 0);
        EXPECT_GE(mem_mapped_size(d.display_table), 2 * 138 * 4u);
    }
    test_paint_mode = 0;
}

TEST(DocPalette, RecodeThroughAMapPermutesTheHistogram)
{
    std::mt19937 rng(6);
    make_doc(2100, 5, 50, 0, 2);
    RefImage ref = fill_random(rng);
    // Read before the recode, because the current format changes with it: 50 colours use marker
    // bit 64, and the 200 colours afterwards use 256.
    uint32_t marker = seg_format_current->marker_bit;
    uint32_t *before = doc_index_histogram(nullptr);
    // The sum reaches every pixel although about half carry the marker, so the histogram counts a
    // marked pixel under its plain index.
    EXPECT_EQ(std::accumulate(before, before + 50, 0u), 2100u * 5);
    std::vector<uint32_t> map(50);
    // 7 has no common factor with 50, so this is a permutation: index 7 goes to (49 + 3) % 50 +
    // 100 = 102. The targets run from 100 to 149, and no two old colours merge.
    for (uint32_t i = 0; i < 50; i++)
        map[i] = (i * 7 + 3) % 50 + 100; // into a wider palette
    doc_recode_segments(200, map.data(), 0);
    EXPECT_EQ(cur_doc.index_bits, 9);
    uint32_t *after = doc_index_histogram(nullptr);
    for (uint32_t i = 0; i < 50; i++)
        EXPECT_EQ(after[map[i]], before[i]) << i;
    // Steps of 37 still land in all three segments, since the last one is 52 pixels wide.
    for (int r = 0; r < 5; r++)
        for (int x = 0; x < 2100; x += 37) {
            uint32_t v = ref.at(r, x);
            EXPECT_EQ(seg_get_pixel(&cur_doc, r, x), map[v & (marker - 1)] | ((v & marker) ? 256u : 0u));
        }
    // The caller owns each histogram and releases it with free.
    free(before);
    free(after);
}

TEST(DocPalette, HistogramSkipsIndicesBeyondTheColours)
{
    // 20 colours are stored in 6 bits, 5 of them for the index, so 31 fits the format while the
    // palette ends at 19.
    make_doc(100, 1, 20);
    std::vector<uint32_t> row(100, 3);
    row[5] = 31; // a stored index the palette does not hold
    // The slot still holds the zero segment from make_doc, which is released before the new data
    // takes its place.
    free_i(cur_doc.rows[0][0]);
    seg_store_row(0, 0, row.data());
    uint32_t *h = doc_index_histogram(nullptr);
    EXPECT_EQ(h[3], 99u);
    free(h);
}

// A design saved segment by segment in the container, then mapped read-only,
// reads the pixels of the original.
std::string save_segments(const char *name)
{
    std::string path = std::string(sys_special_folder(SYS_FOLDER_TEMP)) + "/" + name;
    const Document &d = cur_doc;
    PrruFile *f = prru_open(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    PrruInfo info{};
    info.width = d.width;
    info.height = d.height;
    info.repeat_width = d.repeat_width;
    info.repeat_height = d.repeat_height;
    info.colours = d.colours;
    info.x_resolution = 10;
    info.index_bits = d.index_bits;
    info.marker_variant = d.marker_variant;
    EXPECT_EQ(prru_write_tag(f, PRRU_TAG_INFO, &info, 1), 0);
    EXPECT_EQ(prru_write_tag(f, PRRU_TAG_PALETTE, d.palette, d.colours), 0);
    // Row by row and left to right, the order in which the mapping assigns blocks to segments. The
    // mask keeps the in-memory flag bits out of the block length.
    for (int r = 0; r < d.height; r++)
        for (int c = 0; c < d.segs_per_row; c++)
            EXPECT_EQ(prru_write_block(f, d.rows[r][c], d.size_rows[r][c] & SEG_SIZE_MASK), 0);
    EXPECT_EQ(prru_close(f), 0);
    return path;
}

TEST(DocMap, MapsSegmentsOfASavedDesign)
{
    std::mt19937 rng(12);
    // Bits 0 lets the store choose, which gives run words; 16 and 20 cover the two-byte and
    // three-byte pixel forms.
    for (int bits : {0, 16, 20}) {
        SCOPED_TRACE(bits);
        make_doc(2100, 4, 20, bits, bits == 16 ? 0 : 2);
        RefImage ref = fill_random(rng);
        std::string path = save_segments("mapped.dzn");

        // A shallow copy, sharing its other pointers with cur_doc. Clearing rows makes it count as
        // unmapped, since a record that has rows is left alone.
        Document m = cur_doc; // the header
        m.rows = nullptr;
        m.format_bytes = nullptr;
        snprintf(m.path, sizeof m.path, "%s", path.c_str());
        ASSERT_EQ(doc_map_file(&m), 0);
        EXPECT_EQ(m.container_mode, PRRU_MODE_V14);
        for (int r = 0; r < 4; r++)
            for (int x = 0; x < 2100; x++)
                ASSERT_EQ(seg_get_pixel(&m, r, x), ref.at(r, x)) << r << "," << x;
        uint8_t ***rows = m.rows;
        EXPECT_EQ(doc_map_file(&m), 0); // already mapped: nothing changes
        EXPECT_EQ(m.rows, rows);
        EXPECT_EQ(doc_unmap_file(&m), 0);
        EXPECT_EQ(m.rows, nullptr);
        EXPECT_EQ(m.map_base, nullptr);
        // Unmapping twice is allowed and succeeds.
        EXPECT_EQ(doc_unmap_file(&m), 0);
        unlink(path.c_str());
    }
}

TEST(DocMap, RefusesWhatCannotBeMapped)
{
    make_doc(3000, 3, 20);
    std::string path = save_segments("short.dzn");
    Document m = cur_doc;
    m.rows = nullptr;
    m.format_bytes = nullptr;
    snprintf(m.path, sizeof m.path, "%s", path.c_str());
    // A header taller than the file's segment table.
    m.height = 4;
    // Four rows of three segments need 12 sizes, and the file has 9.
    EXPECT_EQ(doc_map_file(&m), -1);
    m.height = 3;
    EXPECT_EQ(doc_map_file(&m), 0);
    doc_unmap_file(&m);
    // Segment sizes that run past the end of the file.
    PrruFile *f = prru_open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    const PrruTagEntry *e = prru_find_tag(f, PRRU_TAG_BLOCK_LENGTHS);
    ASSERT_NE(e, nullptr);
    long at = long(e->offset);
    prru_close(f);
    FILE *w = fopen(path.c_str(), "r+b");
    ASSERT_NE(w, nullptr);
    // Nine 2-byte sizes, one for each segment. At 8000 each they claim 72000 bytes, while the
    // blocks written were a few bytes each.
    uint8_t big[18];
    for (int i = 0; i < 9; i++)
        put_u16le(big + 2 * i, 8000);
    fseek(w, at, SEEK_SET);
    fwrite(big, 1, sizeof big, w);
    fclose(w);
    // The directory is intact, so the container opens; only the mapping, which adds up the sizes,
    // can notice.
    f = prru_open(path.c_str(), "r"); // still a readable container
    ASSERT_NE(f, nullptr);
    prru_close(f);
    EXPECT_EQ(doc_map_file(&m), -1);
    EXPECT_EQ(m.rows, nullptr);
    EXPECT_EQ(m.map_base, nullptr);
    // Not a container, and a missing file.
    FILE *g = fopen(path.c_str(), "wb");
    fputs("not a design", g);
    fclose(g);
    EXPECT_EQ(doc_map_file(&m), -1);
    EXPECT_EQ(m.rows, nullptr);
    unlink(path.c_str());
    EXPECT_EQ(doc_map_file(&m), -1);
    // A record that has rows is left alone.
    EXPECT_EQ(doc_map_file(&cur_doc), 0);
    EXPECT_EQ(cur_doc.map_base, nullptr);
}

} // namespace
