// Palette renumbering, compaction, image-mode conversions and colourway edits.
#include "layer_fixture.h"
#include "varonte/document/dzn.h"
#include "varonte/document/colorway.h"
#include "varonte/document/layer.h"
#include "varonte/document/palette.h"
#include "varonte/shell/alert.h"
#include "varonte/document/undo.h"
#include <set>

static int alert_answer = 0;
static int alerts = 0;
// Answers at once with the scripted value and shows nothing. The answer is not consumed: it holds
// for later questions until some code sets it again.
int alert_box(int, const char *, ...)
{
    alerts++;
    return alert_answer;
}

namespace {

uint32_t rgb_of(uint32_t idx)
{
    const PaletteEntry &p = cur_doc.palette[idx];
    return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
}

// Writes the palette entry alone and leaves pixels and colourways as they are. The channels come
// from the high byte down, so 0x804020 gives r 0x80, g 0x40 and b 0x20.
void set_rgb(uint32_t i, uint32_t rgb)
{
    cur_doc.palette[i] = {0, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
}

// Colour of every pixel (marker bit dropped) and its marker bit.
std::vector<uint64_t> colours_of_pixels()
{
    // The colour takes the low 24 bits and the marker bit goes to bit 32, above it: a marked red
    // pixel gives 0x100FF0000, an unmarked one 0xFF0000. A lost marker therefore shows up as a
    // difference too.
    const SegmentFormat *f = seg_format_current;
    std::vector<uint64_t> out;
    for (uint32_t v : decode_all())
        out.push_back(uint64_t(rgb_of(v & f->index_mask)) | (uint64_t((v & f->marker_bit) != 0) << 32));
    return out;
}

// A design whose pixels use the given indices in turn.
void fill_indices(const std::vector<uint32_t> &idx)
{
    Document &d = cur_doc;
    // The row is as long as its whole segments, not as the design is wide; the pixels past the
    // width stay at index 0.
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
    // Runs on from row to row instead of restarting. With 3 indices and a width of 50, the second
    // row begins at idx[50 % 3], the third index.
    size_t k = 0;
    for (int r = 0; r < d.height; r++) {
        for (int x = 0; x < d.width; x++)
            row[size_t(x)] = idx[k++ % idx.size()];
        // Releases the segments the row holds now. Nothing may decode the row between this and the
        // store that follows.
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[r][c]);
        seg_store_row(r, -1, row.data());
    }
}

std::string temp_dir_for_import()
{
    const char *home = getenv("VARONTE_HOME");
    return home ? home : "/tmp";
}

// Leaves alert_answer at 1, so a test that wants another answer has to set it after this call. The
// ASSERT ends this helper on failure, not the test that called it.
void add_colourway()
{
    alert_answer = 1;
    ASSERT_GE(cw_add(), 0);
}

} // namespace

TEST(Palette, CompactionMergesTheLaterDuplicateIntoTheFirstAndDropsUnused)
{
    make_doc(300, 3, 8);
    const uint32_t cols[8] = {0x000001, 0x000002, 0xFF0000, 0x000003, 0x000004, 0xFF0000, 0x000006, 0x000007};
    // Entries 2 and 5 are both red, and the pixels below use 0, 2, 5 and 7. Merging 5 into 2 and
    // dropping the unused entries leaves 0, 2 and 7, renumbered 0, 1 and 2.
    for (uint32_t i = 0; i < 8; i++)
        set_rgb(i, cols[i]);
    fill_indices({0, 5, 2, 7, 5});
    auto before = colours_of_pixels();
    // With argument 1 the compaction merges and drops without depending on alert_answer, which
    // this test leaves unset.
    ASSERT_EQ(pal_compact(1), 1);
    EXPECT_EQ(cur_doc.colours, 3);
    EXPECT_EQ(colours_of_pixels(), before);
    std::set<uint32_t> px;
    for (uint32_t v : decode_all())
        px.insert(v);
    EXPECT_EQ(px, (std::set<uint32_t>{0, 1, 2}));
    // Red sat at index 2 and moves down one place, because the unused index 1 before it is gone.
    EXPECT_EQ(rgb_of(1), 0xFF0000u);
    EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
}

TEST(Palette, AskedCompactionFollowsTheButtons)
{
    struct Case {
        int answer, colourways, result, colours;
    } cases[] = {
        {2, 0, 1, 2}, // merge and drop
        {1, 0, 1, 3}, // drop only
        {0, 0, 0, 4}, // cancel
        {1, 1, 1, 3}, // with colourways duplicates stay
        {0, 1, 0, 4},
    };
    // Entries 0 and 2 share a colour and entry 3 is unused. Dropping leaves 3 colours; merging as
    // well leaves 2.
    for (const Case &c : cases) {
        make_doc(64, 2, 4);
        set_rgb(0, 0x123456), set_rgb(1, 0xABCDEF), set_rgb(2, 0x123456), set_rgb(3, 0x000000);
        fill_indices({0, 1, 2});
        if (c.colourways) {
            add_colourway();
            cur_doc.colourways[0].entries[2].flags = 1; // not blank: it stays
        }
        auto before = colours_of_pixels();
        // Has to come after add_colourway, which sets the answer to 1.
        alert_answer = c.answer;
        EXPECT_EQ(pal_compact(0), c.result) << c.answer << " " << c.colourways;
        EXPECT_EQ(cur_doc.colours, c.colours) << c.answer << " " << c.colourways;
        EXPECT_EQ(colours_of_pixels(), before);
        if (c.colourways && c.result) {
            // The colourway loses the entry of the dropped colour as well, so its count stays in
            // step with the palette. Entry 2 keeps its place because the dropped entry lies behind
            // it.
            EXPECT_EQ(cur_doc.colourways[0].count, 3);
            EXPECT_EQ(cur_doc.colourways[0].entries[2].flags, 1);
        }
        cw_delete_all(0);
    }
}

TEST(Palette, CompactionKeepsEveryPixelsColourOnRandomDesigns)
{
    struct Case {
        int width, height;
        uint32_t colours, distinct;
        int variant;
    } cases[] = {
        {1500, 20, 200, 40, 0},
        {2100, 9, 5000, 700, 1},
        {1024, 160, 70000, 20000, 0},   // above 16-bit indices
        {1024, 1024, 1u << 20, 1u << 19, 0},
    };
    // The fixed seed makes a failure repeatable. The generator runs on through the cases, so
    // removing or reordering one changes the data of those after it.
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        make_doc(c.width, c.height, int(c.colours), 0, c.variant);
        // The remainder limits how many different colours occur, 40 among 200 entries in the first
        // case, which forces duplicates. The multiplier is odd, so different remainders still give
        // different 24-bit colours.
        for (uint32_t i = 0; i < c.colours; i++)
            set_rgb(i, rng() % c.distinct * 2654435761u & 0xFFFFFF);
        fill_random(rng);
        auto before = colours_of_pixels();
        ASSERT_EQ(pal_compact(1), 1);
        EXPECT_EQ(colours_of_pixels(), before) << c.colours;
        std::set<uint32_t> seen;
        for (int i = 0; i < cur_doc.colours; i++)
            EXPECT_TRUE(seen.insert(rgb_of(uint32_t(i))).second) << "duplicate left at " << i;
    }
}

TEST(Palette, RemapAppliesAPermutationToPaletteSelectionColourwaysAndPixels)
{
    for (int variant : {0, 1}) {
        for (int colours : {40, 3000, 70000}) {
            make_doc(1100, 4, colours, 0, variant);
            std::mt19937 rng{uint32_t(colours)};
            // The odd multiplier gives each index its own colour, so a pixel sent to a wrong index
            // changes colour and is noticed.
            for (int i = 0; i < colours; i++)
                set_rgb(uint32_t(i), uint32_t(i) * 2654435761u & 0xFFFFFF);
            // Wraps at 256: entry 40 holds 280 - 256 = 24.
            for (int i = 0; i < colours; i++)
                cur_doc.selection->selection[i] = uint8_t(i * 7);
            add_colourway();
            auto ref = fill_random(rng);
            auto before = colours_of_pixels();
            std::vector<uint32_t> map(static_cast<size_t>(colours));
            // Reverses the order: with 40 colours, index 3 becomes 36. The map is read as old
            // index to new index.
            for (int i = 0; i < colours; i++)
                map[size_t(i)] = uint32_t(colours - 1 - i);
            std::vector<uint8_t> used(static_cast<size_t>(colours));
            pal_remap_indices("t", map.data(), used.data());
            EXPECT_EQ(colours_of_pixels(), before);
            const SegmentFormat *f = seg_format_current;
            auto now = decode_all();
            bool same = true;
            for (size_t k = 0; k < now.size(); k++) {
                uint32_t v = ref.px[k];
                // Bits outside the index mask, such as the marker, must survive unchanged; just
                // the index part goes through the map.
                same &= now[k] == ((v & ~f->index_mask) | map[v & f->index_mask]);
                // The used array is indexed by the new numbers, so it is looked up with the
                // pixel's value after the remap.
                same &= used[now[k] & f->index_mask] == 1;
            }
            // One flag gathers the result for all pixels, so a broken remap reports one failure
            // instead of thousands.
            EXPECT_TRUE(same) << colours << " " << variant;
            for (int i = 0; i < colours; i++) {
                uint32_t j = map[size_t(i)];
                ASSERT_EQ(cur_doc.selection->selection[j], uint8_t(i * 7));
                // A colourway holds at most 32,767 entries.
                if (i < cur_doc.colourways[0].count && j < uint32_t(cur_doc.colourways[0].count)) {
                    ASSERT_EQ(cur_doc.colourways[0].entries[j].r, uint8_t((uint32_t(i) * 2654435761u) >> 16));
                }
            }
            cw_delete_all(0);
        }
    }
}

TEST(Palette, GreyConversionNumbersByInverseLuma)
{
    make_doc(50, 2, 3);
    set_rgb(0, 0xFFFFFF), set_rgb(1, 0x000000), set_rgb(2, 0x804020);
    fill_indices({0, 1, 2});
    doc_to_grey();
    EXPECT_EQ(cur_doc.image_mode, MODE_GREY);
    EXPECT_EQ(cur_doc.colours, 256);
    // Index i holds grey 255 - i: white at 0, black at 255. The factor 0x010101 copies the grey
    // into the three channels.
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(rgb_of(uint32_t(i)), uint32_t(255 - i) * 0x010101u);
    // For 0x804020: 38.27 + 37.54 + 3.66 = 79.47, cut to 79, so the pixel gets index 255 - 79 =
    // 176. The weights add up to slightly more than 1, so cutting off the fraction does not lower
    // a pure grey by one.
    int luma = int(0.299001 * 0x80 + 0.586601 * 0x40 + 0.114401 * 0x20);
    auto px = decode_all();
    EXPECT_EQ(px[0], 0u);
    EXPECT_EQ(px[1], 255u);
    EXPECT_EQ(px[2], uint32_t(255 - luma));
}

TEST(Palette, BitmapThresholdSplitsAtTheGivenLuma)
{
    make_doc(40, 1, 4);
    // Greys 127 and 128 lie on either side of the threshold of 128: a luma equal to it counts as
    // white, one below it as black.
    set_rgb(0, 0x7F7F7F), set_rgb(1, 0x808080), set_rgb(2, 0x000000), set_rgb(3, 0xFFFFFF);
    fill_indices({0, 1, 2, 3});
    ASSERT_EQ(doc_to_bitmap_apply(128), 1);
    EXPECT_EQ(cur_doc.image_mode, MODE_BITMAP);
    EXPECT_EQ(cur_doc.colours, 2);
    EXPECT_EQ(rgb_of(0), 0xFFFFFFu);
    EXPECT_EQ(rgb_of(1), 0x000000u);
    auto px = decode_all();
    // Index 0 is white and 1 is black, so the dark colours 0 and 2 become 1 and the light ones 0.
    EXPECT_EQ(std::vector<uint32_t>(px.begin(), px.begin() + 4), (std::vector<uint32_t>{1, 0, 1, 0}));
}

TEST(Palette, ARefusedColourwayQuestionChangesNothing)
{
    make_doc(40, 1, 2);
    set_rgb(0, 0x7F7F7F), set_rgb(1, 0x808080);
    add_colourway();
    // Set after add_colourway, which would overwrite the refusal with 1.
    alert_answer = 0;
    EXPECT_EQ(doc_to_bitmap_apply(128), 0);
    doc_to_grey();
    doc_to_cmyk();
    // The grey and CMYK calls give no result to check here, so the mode and the counts must show
    // that they changed nothing.
    EXPECT_EQ(cur_doc.image_mode, MODE_INDEXED);
    EXPECT_EQ(cur_doc.colours, 2);
    EXPECT_EQ(cur_doc.colourway_count, 1);
    cw_delete_all(0);
}

TEST(Palette, BlackGenerationFollowsTheCurveAndNeverGoesNegative)
{
    uint8_t identity[256], high[256];
    for (int i = 0; i < 256; i++)
        identity[i] = uint8_t(i), high[i] = uint8_t(std::min(255, i * 2));
    // The rows fit k = curve[min(c, m, y)] and each ink rescaled to (ink - k) * 255 / (255 - k),
    // not below 0. For 0x40C000 the inks are 191, 63 and 255; high[63] gives k = 126, so c = 65 *
    // 255 / 129 = 128, m is clamped to 0 and y stays 255. Black has k = 255, where that divisor is
    // 0, and expects no other ink.
    struct Case {
        uint32_t rgb;
        const uint8_t *curve;
        int c, m, y, k;
    } cases[] = {
        {0x000000, identity, 0, 0, 0, 255},
        {0xFFFFFF, identity, 0, 0, 0, 0},
        {0x00FFFF, identity, 255, 0, 0, 0},
        {0x808080, identity, 0, 0, 0, 127},
        {0x408000, high, 0, 0, 255, 254}, // curve above the diagonal: k beyond c and m
        {0x40C000, high, 128, 0, 255, 126},
    };
    for (const Case &c : cases) {
        int out[4];
        pal_black_generation(int(c.rgb >> 16), int(c.rgb >> 8 & 255), int(c.rgb & 255), c.curve, out);
        EXPECT_EQ((std::vector<int>{out[0], out[1], out[2], out[3]}), (std::vector<int>{c.c, c.m, c.y, c.k}))
            << std::hex << c.rgb;
    }
}

TEST(Palette, CmykConversionGivesEachColourItsTones)
{
    make_doc(40, 1, 2);
    set_rgb(0, 0x000000), set_rgb(1, 0x00FFFF);
    fill_indices({0, 1});
    doc_to_cmyk();
    Document &d = cur_doc;
    ASSERT_EQ(d.image_mode, MODE_FABRIC_CMYK);
    ASSERT_EQ(d.layer_count, 5);
    ASSERT_NE(d.combo_table, nullptr);
    const uint8_t *t = d.combo_table;
    // The table has five bytes a colour, one for each layer, and each byte is a position in that
    // layer's levels, not the level itself. For colour 1 and layer 1 the byte is t[6].
    auto level = [&](int i, int l) { return d.layers[l].levels[t[i * 5 + l]]; };
    EXPECT_EQ((std::vector<int>{level(0, 1), level(0, 2), level(0, 3), level(0, 4)}), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ((std::vector<int>{level(1, 1), level(1, 2), level(1, 3), level(1, 4)}), (std::vector<int>{255, 0, 0, 0}));
    // Bytes 0 and 5 belong to layer 0 of the two colours; the ink layers are 1 to 4.
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[5], 0);
    doc_to_indexed();
    EXPECT_EQ(d.image_mode, MODE_INDEXED);
    EXPECT_EQ(d.layer_count, 0);
}

TEST(Colourways, NewNamesTakeTheFirstFreeNumber)
{
    make_doc(10, 1, 3);
    add_colourway();
    add_colourway();
    strcpy(cur_doc.colourways[0].name, "# 3");
    strcpy(cur_doc.colourways[1].name, "Spring");
    add_colourway();
    // "# 1" and "# 2" are free too, yet "# 4" is expected: this fits a search that starts at the
    // new colourway's own number, 3, and finds it taken.
    EXPECT_STREQ(cur_doc.colourways[2].name, "# 4");
    EXPECT_EQ(cur_doc.colourways[2].count, 3);
    cw_delete(0);
    EXPECT_EQ(cur_doc.colourway_count, 2);
    EXPECT_STREQ(cur_doc.colourways[0].name, "Spring");
    // With argument 1 the deletion can be refused; with 0 it goes ahead although the answer is
    // still 0.
    alert_answer = 0;
    EXPECT_EQ(cw_delete_all(1), 0);
    EXPECT_EQ(cur_doc.colourway_count, 2);
    EXPECT_EQ(cw_delete_all(0), 1);
    EXPECT_EQ(cur_doc.colourway_count, 0);
}

TEST(Colourways, EntryEditsUndoAndRedoByteExact)
{
    make_doc(10, 1, 400);
    add_colourway();
    add_colourway();
    cw_undo_clear();
    std::mt19937 rng(3);
    auto snapshot = [] {
        std::vector<uint8_t> s;
        for (int k = 0; k < cur_doc.colourway_count; k++) {
            auto *p = reinterpret_cast<const uint8_t *>(cur_doc.colourways[k].entries);
            s.insert(s.end(), p, p + size_t(cur_doc.colourways[k].count) * sizeof(ColorEntry));
        }
        return s;
    };
    // states[n] is the design after n edits, and states[0] the one before the first.
    std::vector<std::vector<uint8_t>> states{snapshot()};
    for (int n = 0; n < 60; n++) {
        // The last edit is fixed at entry 300, a number too large for one byte, so an undo record
        // that cut the entry number short would restore the wrong place.
        int cw = int(rng() % 2), entry = n == 59 ? 300 : int(rng() % 400);
        // Must come before the bytes change, because it records the entry as it is now.
        cw_undo_push(cw, entry);
        auto *e = reinterpret_cast<uint8_t *>(&cur_doc.colourways[cw].entries[entry]);
        for (size_t b = 0; b < sizeof(ColorEntry); b++)
            e[b] = uint8_t(rng());
        states.push_back(snapshot());
    }
    EXPECT_EQ(cw_undo_stack.count, CW_UNDO_DEPTH);
    for (int n = 0; n < 55; n++)
        cw_undo(); // the last five find an empty stack
    // Sixty edits went in but the stack keeps the latest CW_UNDO_DEPTH, so undo stops at the state
    // left by the edits that fell off, not at states[0].
    EXPECT_EQ(snapshot(), states[60 - CW_UNDO_DEPTH]);
    for (int n = 0; n < 20; n++)
        cw_redo();
    EXPECT_EQ(snapshot(), states[60 - CW_UNDO_DEPTH + 20]);
    cw_undo_push(0, 1); // an edit after undo empties redo
    EXPECT_EQ(cw_redo_stack.count, 0);
    cw_delete_all(0);
}


namespace {
// Leaves the saved design in cur_doc, so the caller has to build its own target before importing.
// A nonzero layer count makes a layered design and the colour count is then ignored.
std::string saved_design(int colours, int layers)
{
    // Numbers the files across calls, so two designs saved in one test do not overwrite each
    // other.
    static int n;
    std::string path = temp_dir_for_import() + "/import" + std::to_string(n++) + ".dzn";
    std::mt19937 rng(11);
    if (layers)
        make_layered(rng, layers);
    else
        make_doc(32, 2, colours);
    // Gives each entry a recognisable red: entry 0 is 0x100007 and entry 9 is 0xA00007. The
    // pattern fits 24 bits up to 15 colours.
    for (int i = 0; i < cur_doc.colours; i++)
        set_rgb(uint32_t(i), 0x100000u * uint32_t(i + 1) + 7);
    // Layers are told apart by green instead: layer 2 gets 0x000309, the value the import test
    // looks for.
    for (int i = 0; i < cur_doc.layer_count; i++)
        layer_set_rgb(i, 0x000100u * uint32_t(i + 1) + 9);
    EXPECT_EQ(dzn_save(path.c_str(), DZN_SAVE_SNAPSHOT), 0);
    return path;
}
} // namespace

TEST(Palette, ImportTakesTheOtherDesignsColours)
{
    std::string ten = saved_design(10, 0), layered = saved_design(0, 3);
    make_doc(32, 2, 6);
    ASSERT_EQ(pal_import_file(ten.c_str()), 0);
    EXPECT_EQ(cur_doc.colours, 10);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(rgb_of(uint32_t(i)), 0x100000u * uint32_t(i + 1) + 7) << i;

    std::mt19937 rng(12);
    make_layered(rng, 4);
    uint32_t fabric = layer_tone_rgb(0, 0);
    uint32_t rgb0 = uint32_t(cur_doc.layers[0].r) << 16 | uint32_t(cur_doc.layers[0].g) << 8 | cur_doc.layers[0].b;
    ASSERT_EQ(pal_import_file(ten.c_str()), 0);
    EXPECT_EQ((uint32_t(cur_doc.layers[0].r) << 16 | uint32_t(cur_doc.layers[0].g) << 8 | cur_doc.layers[0].b), rgb0);
    // The file's colours start at layer 1, since layer 0 keeps its own: colour 0, 0x100007, lands
    // in layer 1 and colour 2, 0x300007, in layer 3.
    EXPECT_EQ(cur_doc.layers[1].r, 0x10);
    EXPECT_EQ(cur_doc.layers[3].r, 0x30);
    (void)fabric;

    // The other direction: each of the three layers of the file becomes a palette entry, and the
    // two colours of the target grow to three.
    make_doc(32, 2, 2);
    ASSERT_EQ(pal_import_file(layered.c_str()), 0);
    EXPECT_EQ(cur_doc.colours, 3);
    EXPECT_EQ(rgb_of(2), 0x000309u);
}

TEST(Palette, ImportOfABadFileChangesNothing)
{
    std::string good = saved_design(10, 0);
    std::string bytes = read_file_text(good);
    std::string bad = temp_dir_for_import() + "/bad.dzn";
    // An empty file, one cut after 16 bytes and one cut in the middle. Each gets a fresh design,
    // so damage from one cut cannot hide behind another.
    for (size_t cut : {size_t(0), size_t(16), bytes.size() / 2}) {
        FILE *f = fopen(bad.c_str(), "wb");
        fwrite(bytes.data(), 1, cut, f);
        fclose(f);
        make_doc(32, 2, 3);
        set_rgb(0, 0xABCDEF);
        EXPECT_EQ(pal_import_file(bad.c_str()), -1) << cut;
        EXPECT_EQ(cur_doc.colours, 3);
        EXPECT_EQ(rgb_of(0), 0xABCDEFu);
    }
    EXPECT_EQ(pal_import_file("/nonexistent/x.dzn"), -1);
}

TEST(Palette, LayeredCompactionKeepsEveryPixelsCombination)
{
    std::mt19937 rng(31);
    make_layered(rng, 4, 700, 3, 6);
    Document &d = cur_doc;
    const int n = 40;
    // The index width has to suit 40 combinations before entries up to 39 are written below.
    ASSERT_EQ(pal_set_index_bits(seg_bits_for_colors(n), 1), 0);
    for (int i = 1; i < n; i++) {
        auto row = random_row(rng);
        memcpy(d.combo_table + size_t(i) * 4, row.data(), 4);
        d.palette[i] = {0, 9, 9, 9}; // one display colour for all: nothing may merge
    }
    d.colours = n;
    // The rows were written straight into combo_table, past the hash, so it is dropped and built
    // anew once the count is set.
    layer_hash_free();
    layer_hash_resize(1);
    // Five different indices are in use, which is the count expected after compaction.
    fill_indices({0, 5, 7, 12, 39, 5});
    auto combos = [&] {
        std::vector<std::vector<uint8_t>> out;
        for (uint32_t v : decode_all())
            out.push_back(row_of(int(v & seg_format_current->index_mask)));
        return out;
    };
    auto before = combos();
    ASSERT_EQ(pal_compact(1), 1);
    EXPECT_EQ(d.colours, 5);
    EXPECT_EQ(combos(), before);
    for (int i = 0; i < d.colours; i++) { // the hash finds every combination again
        int k = layer_find_combo(row_of(i).data());
        ASSERT_GE(k, 0) << i;
        // Compares the rows and not the indices, so a hit on another entry with the same
        // combination is accepted.
        EXPECT_EQ(row_of(k), row_of(i)) << i;
    }
}

TEST(Colourways, SettingAColourAdvancesByTheOptions)
{
    make_doc(10, 1, 3);
    set_rgb(0, 0x010101), set_rgb(1, 0x020202), set_rgb(2, 0x030303);
    add_colourway();
    add_colourway();
    // Option 1 steps the entry and option 2 the colourway. With 3 the entry steps first and the
    // colourway follows when the entry wraps: from colourway 1, entry 2, both return to 0.
    struct Case {
        int options, cw, entry, cw_after, entry_after;
    } cases[] = {
        {0, 0, 1, 0, 1},
        {1, 0, 1, 0, 2},
        {1, 1, 2, 1, 0}, // wraps inside the colourway
        {3, 0, 2, 1, 0}, // last entry: next colourway
        {3, 1, 2, 0, 0},
        {2, 0, 1, 1, 1}, // next colourway, same entry
        {2, 1, 1, 0, 2}, // wrapped to the first colourway: next entry
    };
    for (const Case &c : cases) {
        int cw = c.cw, e = c.entry;
        cw_advance(c.options, &cw, &e);
        EXPECT_EQ(cw, c.cw_after) << c.options << " " << c.cw << " " << c.entry;
        EXPECT_EQ(e, c.entry_after) << c.options << " " << c.cw << " " << c.entry;
    }
    // A layered design starts the next colourway at its first layer after the fabric.
    std::mt19937 rng(2);
    make_layered(rng, 3);
    add_colourway();
    add_colourway();
    int cw = 0, e = 2;
    cw_advance(3, &cw, &e);
    EXPECT_EQ(cw, 1);
    EXPECT_EQ(e, 1);
    cw_delete_all(0);
    // These globals outlive the test, so they are put back to 0 for the tests that run after it.
    cw_current = cw_current_entry = 0;
}
