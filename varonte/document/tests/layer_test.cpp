/*
 * Tests the layer, combination, tone, capacity and file code on random layered designs built by
 * the fixture. Most tests share one path: make_layered replaces the global cur_doc, rows of one
 * tone per layer go through layer_find_or_add_combo to get palette indexes, and the results are
 * read back with row_of, palette_rgb or decode_all. Where pixels matter, the indexes are stored as
 * image rows before compaction, tone reduction or saving runs. Since those steps may renumber
 * colours or change the segment format, results are compared by the content of the row rather than
 * by index alone. The lookup hash, layer selection and format are globals too, so a test sets
 * those it depends on.
 */
#include "layer_fixture.h"
#include "observe.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/colour/screen.h"
#include "libs/colour/screen_file.h"
#include "varonte/document/dzn.h"
#include "varonte/document/lut.h"
#include "varonte/document/undo.h"
#include <filesystem>
#include <map>
#include <set>

// Curve files: a name ending in ".crv" loads the inverting curve.
int crv_load_table(const char *path, uint8_t *table)
{
    size_t n = strlen(path);
    // The length test comes first because path + n - 4 would point before the string for a name
    // shorter than four characters. On a refusal the table is left untouched and 0 is returned,
    // which the curve tests use as a load that fails.
    if (n < 4 || strcmp(path + n - 4, ".crv") != 0)
        return 0;
    // Inversion is its own check: a value v must come out as 255 - v, so a curve that was skipped
    // or applied twice shows up at once.
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(255 - i);
    return 1;
}

namespace {

bool is_prime(uint32_t n)
{
    if (n < 2)
        return false;
    // Trial division up to the square root is enough, since a larger factor has a smaller partner.
    // The product is taken in 64 bits because k * k could wrap in 32 bits for n close to the top
    // of the range, and the loop would then not end where it should.
    for (uint32_t k = 2; uint64_t(k) * k <= n; k++)
        if (n % k == 0)
            return false;
    return true;
}

TEST(LayerHash, SizesKeysAndFormula)
{
    // Pairs of index width and expected slot count. The first and last width of a shared size are
    // both listed, so 6 and 14 bits give 128111 while 15 bits already needs 512467.
    const std::pair<int, uint32_t> sizes[] = {{6, 128111},   {14, 128111},  {15, 512467},   {16, 512467},
                                              {17, 1048717}, {19, 1048717}, {20, 2097373},  {21, 2097373},
                                              {22, 4499969}, {23, 8099999}, {24, 16199971}, {25, 32399951}};
    for (auto [bits, size] : sizes) {
        EXPECT_EQ(layer_hash_size_for_bits(bits), size) << bits;
        EXPECT_TRUE(is_prime(size)) << size;
    }
    // Five bits is below the smallest width in the table and yields size 0 rather than the
    // smallest hash.
    EXPECT_EQ(layer_hash_size_for_bits(5), 0u);
}

// Combinations of many layers spread over the slots: random rows, and rows that differ in
// one tone of one layer, land in about as many slots as a random choice would give.
TEST(LayerHash, CombinationsOfManyLayersSpread)
{
    // The fixed seed makes the random rows the same on each run, so the slot counts compared below
    // do not vary from run to run.
    std::mt19937 rng(5);
    for (int layers : {8, 48}) {
        SCOPED_TRACE(layers);
        make_layered(rng, layers);
        // The thresholds further down are worked out for this slot count; with another size they
        // would mean nothing, hence the ASSERT.
        ASSERT_EQ(layer_hash.size, 128111u);
        std::set<uint32_t> random_slots, one_tone_slots;
        std::vector<uint8_t> row(static_cast<size_t>(layers));
        for (int k = 0; k < 10000; k++) {
            for (uint8_t &t : row)
                t = uint8_t(rng() % 16);
            random_slots.insert(layer_combo_hash(row.data()));
        }
        int one_tone = 0;
        // Takes each nonzero byte value in each layer, whatever the tone count of that layer,
        // because the hash is tested here on raw bytes. That gives 8 * 255 = 2040 keys for 8
        // layers and 48 * 255 = 12240 for 48.
        for (int i = 0; i < layers; i++)
            for (int v = 1; v < 256; v++, one_tone++) {
                // Resetting the whole row leaves a single nonzero byte per key. Without it the
                // tones of earlier layers would stay in the row and the keys would no longer
                // differ in one tone only.
                std::fill(row.begin(), row.end(), 0);
                row[size_t(i)] = uint8_t(v);
                one_tone_slots.insert(layer_combo_hash(row.data()));
            }
        // 10,000 keys in 128,111 slots: about 380 collide.
        EXPECT_GT(random_slots.size(), 9450u);
        // At least nine tenths must be distinct: more than 1836 slots for 2040 keys, more than
        // 11016 for 12240. Random placement of 12240 keys would lose roughly 5 percent, so the
        // limit leaves room for chance but not for clustering.
        EXPECT_GT(one_tone_slots.size(), size_t(one_tone) * 9 / 10);
    }
}

// Random combinations added in any order: one index per combination, every one
// found again, palette colours mixed, the index widened and the hash grown on the way.
TEST(LayerCombos, FindOrAddKeepsEveryCombination)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        // The rounds use 3, 7 and 11 layers with up to 256 tones each, so tone bytes reach the
        // full range.
        make_layered(rng, 3 + round * 4, 64, 4, 256);
        Document &d = cur_doc;
        std::map<std::vector<uint8_t>, int> seen;
        // The model starts with the empty combination at index 0, since a random row can be all
        // zeros and must then return 0. Both row_of and random_row pad with zeros to LAYER_MAX,
        // which lets their vectors serve as the same map key whatever the layer count.
        seen[row_of(0)] = 0;
        bool widened_past_14 = false;
        for (int k = 0; k < 9000; k++) {
            std::vector<uint8_t> row = random_row(rng);
            if (k % 7 == 0 && !seen.empty())
                row = std::next(seen.begin(), long(rng() % seen.size()))->first; // a repeat
            int before_bits = d.index_bits;
            int idx = layer_find_or_add_combo(row.data());
            ASSERT_GE(idx, 0);
            // emplace leaves an existing entry alone, so it->second is the index given when the
            // row was first seen. The comparison therefore checks repeats against their first
            // index, and fresh tells whether a new colour should have been appended at the end.
            auto [it, fresh] = seen.emplace(row, idx);
            EXPECT_EQ(it->second, idx);
            if (fresh) {
                EXPECT_EQ(idx, d.colours - 1);
                auto ref = reference_mix(row.data(), layer_sel.all);
                EXPECT_EQ(palette_rgb(idx), uint32_t(ref[0] << 16 | ref[1] << 8 | ref[2]));
            }
            if (before_bits == 14 && d.index_bits == 15) {
                widened_past_14 = true;
                EXPECT_EQ(d.colours, 8193);
                EXPECT_EQ(layer_hash.size, 512467u);
                EXPECT_EQ(layer_bits_widened, 1);
            }
        }
        EXPECT_EQ(int(seen.size()), d.colours);
        EXPECT_EQ(widened_past_14, d.colours > 8192);
        // Looked up once more after all additions, because an index that was right when handed out
        // could be lost when the hash is rebuilt at a larger size.
        for (const auto &[row, idx] : seen)
            ASSERT_EQ(layer_find_combo(row.data()), idx);
        // A combination not present: negative, with a free slot in the low bits.
        std::vector<uint8_t> absent(LAYER_MAX, 0);
        absent[1] = uint8_t(d.layers[1].tones - 1);
        absent[2] = uint8_t(d.layers[2].tones - 1);
        absent[0] = 1;
        if (!seen.count(absent)) {
            // The mask removes the top bit, which makes the result negative, and leaves a slot
            // number. A stored 0 means the slot is free. The surrounding test on seen is needed
            // because the random rows may have produced this combination already.
            int r = layer_find_combo(absent.data());
            ASSERT_LT(r, 0);
            EXPECT_EQ(layer_hash.slots[uint32_t(r) & 0x7FFFFFFF], 0u);
        }
    }
}

TEST(LayerCombos, EmptyFabricCurrentAndAddRgb)
{
    std::mt19937 rng(2);
    make_layered(rng, 4);
    EXPECT_EQ(layer_empty_combo(0), 0);
    // With argument 1 the result is the bare fabric: tone 1 in layer 0 and nothing in the others.
    // It is a different combination from the all-zero row, and only the latter counts as empty
    // below.
    int fabric = layer_empty_combo(1);
    EXPECT_EQ(fabric, 1);
    EXPECT_EQ(row_of(1)[0], 1);
    EXPECT_EQ(layer_combo_is_empty(0), 1);
    EXPECT_EQ(layer_combo_is_empty(1), 0);
    // Only layer 2 is selected, at full paint level. The current combination must then hold the
    // last tone of layer 2, whose level is 255, and 0 in the unselected layer 1.
    memset(layer_sel.selected, 0, sizeof layer_sel.selected);
    layer_sel.selected[2] = 1;
    layer_sel.paint_level[2] = 255;
    int cur = layer_current_combo();
    EXPECT_EQ(row_of(cur)[2], cur_doc.layers[2].tones - 1);
    EXPECT_EQ(row_of(cur)[1], 0);
    uint8_t row[LAYER_MAX] = {0, 1, 1, 1};
    // The colour is given by the caller instead of being mixed from the layers, and reaches both
    // the palette and the display table: 10, 20, 30 is 0x0A141E. Adding the same row again with
    // another colour returns the existing index.
    int k = layer_add_combo_rgb(row, 10, 20, 30);
    EXPECT_EQ(palette_rgb(k), 0x0A141Eu);
    EXPECT_EQ(cur_doc.display_table[k], 0x0A141Eu);
    EXPECT_EQ(layer_add_combo_rgb(row, 1, 2, 3), k);
    // Here the caller keeps the count. The new row gets the index equal to the document's own
    // colour count, and only the caller's count ends one higher, so the document does not yet
    // include the row.
    int count = cur_doc.colours;
    uint8_t other[LAYER_MAX] = {0, 0, 1, 1};
    int j = layer_add_combo(other, &count);
    EXPECT_EQ(j, cur_doc.colours);
    EXPECT_EQ(count, cur_doc.colours + 1);
}

// Per-colour flags of new combinations follow the exclusion flags.
TEST(LayerCombos, NewCombinationFlags)
{
    std::mt19937 rng(3);
    make_layered(rng, 3);
    memset(layer_sel.excluded, 0, sizeof layer_sel.excluded);
    layer_sel.excluded[2] = 1;
    uint8_t *flags = cur_doc.selection->selection;
    struct Case { uint8_t row[3]; int excl0; int flag; };
    // Layer 2 is excluded throughout, layer 0 only where excl0 is 1. A new combination gets flag 1
    // when none of its inked layers is excluded: {1, 1, 0} passes with layer 0 included, {1, 1, 1}
    // fails through layer 2, and {0, 1, 0} passes although layer 0 is excluded, as it does not ink
    // it. The rows are all different, so each one is really added and not just found.
    const Case cases[] = {
        {{1, 1, 0}, 0, 1}, {{1, 1, 1}, 0, 0}, {{0, 1, 1}, 1, 0}, {{1, 0, 0}, 1, 0}, {{0, 1, 0}, 1, 1},
    };
    for (const Case &c : cases) {
        layer_sel.excluded[0] = uint8_t(c.excl0);
        int k = layer_find_or_add_combo(c.row);
        EXPECT_EQ(flags[k], c.flag) << int(c.row[0]) << int(c.row[1]) << int(c.row[2]) << " excl0 " << c.excl0;
    }
    // The empty combination while layer 0 is excluded.
    layer_sel.excluded[0] = 1;
    // The empty combination already exists at index 0 and would simply be found, with its old
    // flag. Setting the count to 0 and clearing the slots, four bytes each, forces it to be added
    // afresh so that its flag is worked out under the new exclusion.
    cur_doc.colours = 0;
    memset(layer_hash.slots, 0, layer_hash.size * 4u);
    uint8_t empty[3] = {};
    EXPECT_EQ(flags[layer_find_or_add_combo(empty)], 0);
}

// A pixel recorded by what it shows rather than by its index, because compaction is free to
// renumber the palette.
struct Pixel {
    std::vector<uint8_t> row;
    uint32_t rgb;
    bool marker;
};

// Paints the design with random combinations from a pool, then a few pixels
// change (combinations no longer used); compaction keeps each pixel's
// combination, colour and marker and drops the unused ones.
TEST(LayerCompact, KeepsEveryPixelAndDropsUnused)
{
    std::mt19937 rng(21);
    for (int variant = 0; variant < 2; variant++) {
        SCOPED_TRACE(variant);
        make_layered(rng, 5, 1500, 5, 8, variant);
        Document &d = cur_doc;
        std::vector<int> pool;
        for (int k = 0; k < 300; k++)
            pool.push_back(layer_find_or_add_combo(random_row(rng).data()));
        const SegmentFormat *f = seg_format_current;
        // Sized to whole segments, which can be more than the width. Entries past the width keep
        // 0, the index of the empty combination.
        std::vector<uint32_t> px(size_t(d.segs_per_row) * SEG_PIXELS);
        for (int r = 0; r < d.height; r++) {
            // An entry lasts 7 pixels, and 1500 pixels give steps 0 to 214, so each row passes
            // through all 150 entries. The second half of the pool stays unused unless it repeats
            // a row from the first half.
            for (int x = 0; x < d.width; x++) {
                // Only combinations from the first half of the pool; runs as painting leaves them.
                uint32_t v = uint32_t(pool[(x / 7 + r * 13) % 150]);
                // Every fifth pixel carries the marker where the format has one. The bit sits
                // beside the index in the same value, so index and marker must be masked apart
                // when decoding.
                if (f->variant && (x % 5 == 0))
                    v |= f->marker_bit;
                px[size_t(x)] = v;
            }
            // The segments now held by the row are freed first, as storing puts new ones in their
            // place and the old ones would be lost.
            for (int c = 0; c < d.segs_per_row; c++)
                free_i(d.rows[r][c]);
            seg_store_row(r, -1, px.data());
        }
        std::vector<Pixel> before;
        for (uint32_t v : decode_all()) {
            uint32_t idx = v & f->index_mask;
            before.push_back({row_of(int(idx)), palette_rgb(int(idx)), f->variant && (v & f->marker_bit)});
        }
        std::set<std::vector<uint8_t>> used;
        for (const Pixel &p : before)
            used.insert(p.row);
        std::vector<uint8_t> empty(LAYER_MAX, 0), fabric(LAYER_MAX, 0);
        fabric[0] = 1;
        // Compaction keeps the empty and the bare fabric combination even when no pixel uses them.
        // With 120 distinct used rows that include neither, 122 colours are expected; with one of
        // them in use, 121.
        size_t expect = used.size() + !used.count(empty) + !used.count(fabric);
        layer_compact_palette(0);
        EXPECT_EQ(size_t(d.colours), expect);
        EXPECT_EQ(undo_counts[0], 0);
        EXPECT_EQ(undo_counts[1], 0);
        EXPECT_EQ(d.state, DOC_MODIFIED);
        // The format is fetched again because compaction may change the index width. The old index
        // and marker masks must not be applied to the new pixels.
        f = seg_format_current;
        EXPECT_EQ(f->bits, seg_bits_for_colors(uint32_t(d.colours)));
        std::vector<uint32_t> after = decode_all();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); i++) {
            uint32_t idx = after[i] & f->index_mask;
            ASSERT_LT(idx, uint32_t(d.colours));
            ASSERT_EQ(row_of(int(idx)), before[i].row) << i;
            ASSERT_EQ(palette_rgb(int(idx)), before[i].rgb) << i;
            ASSERT_EQ(f->variant && (after[i] & f->marker_bit), before[i].marker) << i;
        }
        // insert reports false for a row already present, which reveals two indexes with the same
        // combination. The lookup beside it shows that the hash gives the new indexes, not those
        // from before compaction.
        std::set<std::vector<uint8_t>> rows;
        for (int k = 0; k < d.colours; k++) {
            EXPECT_TRUE(rows.insert(row_of(k)).second) << "duplicate row " << k;
            EXPECT_EQ(layer_find_combo(row_of(k).data()), k);
        }
        EXPECT_GE(layer_find_combo(empty.data()), 0);
        EXPECT_GE(layer_find_combo(fabric.data()), 0);
    }
}

TEST(LayerCompact, OneCombinationImage)
{
    std::mt19937 rng(8);
    make_layered(rng, 3, 2048, 3);
    uint8_t row[LAYER_MAX] = {1, 1, 1};
    for (int k = 0; k < 40; k++)
        layer_find_or_add_combo(random_row(rng).data());
    // The whole image uses this one combination; of the 40 random ones added before it, none is
    // needed any more unless it happens to be the same row.
    uint32_t idx = uint32_t(layer_find_or_add_combo(row));
    std::vector<uint32_t> px(2048, idx);
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < cur_doc.segs_per_row; c++)
            free_i(cur_doc.rows[r][c]);
        seg_store_row(r, -1, px.data());
    }
    layer_compact_palette(0);
    // Three colours remain: the used combination, the empty one and the bare fabric. The used one
    // comes first, so the empty combination is not tied to index 0 after compaction and has to be
    // looked up.
    ASSERT_EQ(cur_doc.colours, 3);
    EXPECT_EQ(row_of(0), std::vector<uint8_t>(row, row + LAYER_MAX));
    for (uint32_t v : decode_all())
        ASSERT_EQ(v, 0u);
}

// Near the capacity (a lowered threshold stands for it) the layers with the most
// tones are halved, never below two; at two tones nothing is halved.
TEST(LayerCapacity, HalvesTheLargestToneCounts)
{
    std::mt19937 rng(4);
    make_layered(rng, 4, 300, 3);
    Document &d = cur_doc;
    // Fixed tone counts replace the random ones so that the result of halving is known: layers 1
    // and 3 share the maximum of 8, layer 2 has 4.
    layer_set_tone_count(1, 8);
    layer_set_tone_count(2, 4);
    layer_set_tone_count(3, 8);
    EXPECT_EQ(layer_ensure_capacity(100), 0);
    std::vector<uint32_t> px(300);
    for (int r = 0; r < 3; r++) {
        // Within a row x runs through all 64 pairs of tones of layers 1 and 3, and r adds 0, 1 or
        // 2 in layer 2. The image thus uses 64 * 3 = 192 combinations, far above the lowered
        // threshold.
        for (int x = 0; x < 300; x++) {
            uint8_t row[LAYER_MAX] = {1, uint8_t(x % 8), uint8_t(r), uint8_t((x / 8) % 8)};
            px[size_t(x)] = uint32_t(layer_find_or_add_combo(row));
        }
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[r][c]);
        seg_store_row(r, -1, px.data());
    }
    // The threshold is a global that outlives the test, so the old value is kept and put back at
    // the end.
    uint32_t saved = layer_reduce_threshold;
    layer_reduce_threshold = 3;
    // One call halves only the layers that share the largest count: 8 becomes 4 in layers 1 and 3,
    // while layer 2 stays at 4 and the fabric at 2.
    EXPECT_EQ(layer_ensure_capacity(0), 1);
    EXPECT_EQ(d.layers[1].tones, 4);
    EXPECT_EQ(d.layers[2].tones, 4);
    EXPECT_EQ(d.layers[3].tones, 4);
    EXPECT_EQ(d.layers[0].tones, 2);
    // 4 x 3 x 4 combinations of layers 1-3 at most remain, each valid and found.
    EXPECT_LE(d.colours, 4 * 3 * 4 + 2);
    // No row may keep a tone its layer no longer has, and each row must be found at its own index,
    // which also rules out duplicates left by merged tones.
    for (int k = 0; k < d.colours; k++) {
        for (int i = 0; i < d.layer_count; i++)
            ASSERT_LT(row_of(k)[size_t(i)], d.layers[i].tones);
        ASSERT_EQ(layer_find_combo(row_of(k).data()), k);
    }
    for (int i = 1; i < 4; i++)
        layer_set_tone_count(i, 2);
    // The call still returns 1 when nothing can be halved, so the result alone does not tell that
    // a tone count changed.
    EXPECT_EQ(layer_ensure_capacity(0), 1);
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(d.layers[i].tones, 2);
    layer_reduce_threshold = saved;
}

// At the palette capacity a new combination compacts the palette first; the
// pixels keep their combination and the new one is added after the compaction.
TEST(LayerCapacity, FullPaletteCompactsBeforeAdding)
{
    std::mt19937 rng(13);
    make_layered(rng, 3, 40, 2);
    Document &d = cur_doc;
    uint8_t used[LAYER_MAX] = {1, 1, 0};
    uint32_t k = uint32_t(layer_find_or_add_combo(used));
    std::vector<uint32_t> px(40, k);
    for (int r = 0; r < 2; r++) {
        free_i(d.rows[r][0]);
        seg_store_row(r, -1, px.data());
    }
    // Only the count is raised; no rows are written for the added indexes. The index width goes to
    // its maximum along with it, since the pixels must be able to hold indexes of a full palette.
    d.colours = PAL_CAPACITY; // every other index unused
    ASSERT_EQ(pal_set_index_bits(SEG_MAX_BITS, 0), 0);
    uint8_t fresh[LAYER_MAX] = {1, 0, 1};
    int idx = layer_find_or_add_combo(fresh);
    EXPECT_EQ(idx, 3); // after the used combination, the empty and the fabric one
    EXPECT_EQ(d.colours, 4);
    EXPECT_EQ(d.index_bits, 6);
    EXPECT_EQ(row_of(idx), std::vector<uint8_t>(fresh, fresh + LAYER_MAX));
    for (uint32_t v : decode_all())
        ASSERT_EQ(row_of(int(v)), std::vector<uint8_t>(used, used + LAYER_MAX));
}

// Writes a 2 x 2 screen with the given number of tones into the Rasters folder where tone sets are
// looked up by name. It returns void because the ASSERT macros of GoogleTest can only be used in
// such functions.
void write_screen(const std::string &name, int levels)
{
    std::string dir = std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/(Varonte)/Rasters";
    std::filesystem::create_directories(dir);
    ScreenRecord rec{};
    ScreenRecord *s = screen_alloc(&rec, 2, 2);
    ASSERT_NE(s, nullptr);
    s->levels = uint16_t(levels);
    // Levels rise in steps of two up to 254 and then stay at 255, while the values fall from 255.
    // The two tables differ on purpose, so a mix-up of level and value is noticed: tone 1 has
    // level 2 and value 254.
    for (int i = 0; i < 256; i++) {
        s->level_table[i] = uint8_t(i * 2 < 256 ? i * 2 : 255);
        s->level_values[i] = uint8_t(255 - i);
    }
    ASSERT_EQ(screen_write((dir + "/" + name).c_str(), s), 0);
    screen_free(s);
}

TEST(LayerTones, ToneSpecifications)
{
    write_screen("fine.efx", 4);
    snprintf(msg_table[737], MSG_SLOT_SIZE, "Bitmap"); // "[" texts naming it give two tones
    std::filesystem::create_directories(std::string(getenv("VARONTE_HOME")) + "/x");
    struct Case { const char *spec; int count; std::vector<std::pair<int, int>> level_at; };
    // Each pair is a grey and the level expected for it, the nearest one available. "#5" has
    // levels 0, 63, 127, 191 and 255, so grey 31 goes to 0 and 32 to 63. "fine.efx" has 0, 2, 4
    // and 6; grey 5 lies midway between 4 and 6 and takes the lower. A count above 256 is capped,
    // and a name that gives no usable screen falls back to 256 tones, each grey its own level.
    const Case cases[] = {
        {"#5", 5, {{0, 0}, {31, 0}, {32, 63}, {100, 127}, {160, 191}, {255, 255}}},
        {"#1", 1, {{0, 0}, {255, 0}}},
        {"#0", 0, {}},
        {"#300", 256, {{17, 17}}},
        {"[Bitmap]", 2, {{127, 0}, {128, 255}}},
        {"[Grey]", 256, {{77, 77}}},
        {"missing.efx", 256, {{5, 5}}},
        {"../../x", 256, {{9, 9}}},
        {"fine.efx", 4, {{0, 0}, {1, 0}, {2, 2}, {5, 4}, {255, 6}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        uint8_t levels[256], values[256];
        EXPECT_EQ(layer_parse_tone_spec(c.spec, values, levels), c.count);
        for (auto [v, level] : c.level_at)
            EXPECT_EQ(levels[v], level) << "grey " << v;
    }
    uint8_t levels[256], values[256];
    layer_parse_tone_spec("fine.efx", values, levels);
    EXPECT_EQ(values[2], 254); // the value of the tone whose level is nearest
    // "#5": the values equal the levels.
    layer_parse_tone_spec("#5", values, levels);
    EXPECT_EQ(values[200], 191);
}

TEST(LayerTones, ToneSetsAndCurves)
{
    write_screen("fine.efx", 4);
    std::string path = std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/(Varonte)/Rasters/fine.efx";
    ScreenRecord *s = screen_read(path.c_str());
    ASSERT_NE(s, nullptr);
    uint8_t tone[256], step[256];
    // These tables, computed directly from the screen, are the reference for the values that the
    // layer takes from the same file.
    screen_tone_tables(s, tone, step);
    screen_free(s);
    std::mt19937 rng(14);
    make_layered(rng, 3);
    LayerRecord &l = cur_doc.layers[1];
    layer_set_tone_count(1, 5);
    const int level[5] = {0, 63, 127, 191, 255};
    // Loading a tone set changes only the values: the layer keeps its five tones and evenly spaced
    // levels, and each value is read from the set at the level of its tone.
    layer_load_tone_set(1, "fine.efx");
    EXPECT_STREQ(l.tone_set, "fine.efx");
    ASSERT_EQ(l.tones, 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(l.levels[i], level[i]);
        EXPECT_EQ(l.values[i], tone[level[i]]) << i;
    }
    // A curve maps the values; its base name is kept, cut to 39 characters.
    std::string curve = "/some/folder/" + std::string(50, 'c') + ".crv";
    // The curve acts on top of the tone set, so the expected value is 255 - tone[level] and not
    // 255 - level.
    layer_set_curve_file(1, curve.c_str());
    EXPECT_EQ(std::string(l.curve_name), std::string(39, 'c'));
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(l.values[i], 255 - tone[level[i]]) << i;
    // The top byte of a ramp entry follows the changed values. With opacity 50 and value 200, for
    // example, it is 255 - 50 * 200 / 100 = 155.
    EXPECT_EQ(layer_ramp[1][4] >> 24, uint32_t(255 - std::abs(l.opacity) * l.values[4] / 100) & 255);
    // The name on disk is UTF-8; the record keeps it as text.
    layer_set_curve_file(1, "/some/f\xC3\xA9/Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.crv");
    EXPECT_STREQ(l.curve_name, "Ros\xE9 d'\xE9t\xE9.crv");
    // A curve that does not load is cleared.
    layer_set_curve_file(1, "/some/folder/none.txt");
    EXPECT_STREQ(l.curve_name, "");
    // Clearing the curve brings back the plain tone set value; the inversion from the previous
    // curve does not linger.
    EXPECT_EQ(l.values[4], tone[255]);
    // Names that reach out of the folder give uniform tones and no name.
    for (const char *bad : {"../Rasters/fine.efx", "/etc/passwd", "..", ""}) {
        // A valid set is loaded before each bad name, so that there is a name and there are values
        // for the refusal to reset.
        layer_load_tone_set(1, "fine.efx");
        layer_load_tone_set(1, bad);
        EXPECT_STREQ(l.tone_set, "") << bad;
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(l.values[i], level[i]) << bad;
    }
}

TEST(LayerTones, NearestToneTablesAndOneTone)
{
    std::mt19937 rng(1);
    make_layered(rng, 3);
    Document &d = cur_doc;
    LayerRecord &l = d.layers[1];
    // The tone count and levels are written straight into the record, which does not touch the
    // derived tables, so layer_build_tone_tables has to be called before they are read.
    l.tones = 3;
    l.levels[0] = 0, l.levels[1] = 10, l.levels[2] = 255;
    layer_build_tone_tables(1);
    EXPECT_EQ(layer_nearest_tone(1, 5), 0); // a tie goes to the lower tone
    EXPECT_EQ(layer_nearest_tone(1, 6), 1);
    // The midpoint between levels 10 and 255 is 132.5, so 132 still belongs to tone 1 and 133 to
    // tone 2. The position is the fractional form of the same scale: grey 5, halfway from level 0
    // to 10, is 0.5.
    EXPECT_EQ(layer_tone_index[1][132], 1);
    EXPECT_EQ(layer_tone_index[1][133], 2);
    EXPECT_FLOAT_EQ(layer_tone_position[1][0], 0.0f);
    EXPECT_FLOAT_EQ(layer_tone_position[1][5], 0.5f);
    EXPECT_EQ(layer_tone_fraction[1][5], 16383);
    EXPECT_FLOAT_EQ(layer_tone_position[1][255], 2.0f);
    // Levels out of order leave no position unset.
    l.levels[1] = 200, l.levels[2] = 100;
    layer_build_tone_tables(1);
    for (int v = 0; v < 256; v++) {
        ASSERT_TRUE(std::isfinite(layer_tone_position[1][v])) << v;
        ASSERT_GE(layer_tone_position[1][v], 0.0f) << v;
        ASSERT_LE(layer_tone_position[1][v], 2.0f) << v;
    }
    // One tone: a single level 0, no division by zero; zero tones are refused.
    layer_set_tone_count(1, 1);
    EXPECT_EQ(l.tones, 1);
    EXPECT_EQ(l.levels[0], 0);
    layer_set_tone_count(1, 0);
    EXPECT_EQ(l.tones, 1);
    layer_requantise(1, 1);
    EXPECT_EQ(l.tones, 1);
    // With 256 tones the levels are the identity, so the last tone index, 255, still fits a tone
    // byte.
    layer_set_tone_count(2, 256);
    EXPECT_EQ(d.layers[2].levels[255], 255);
    EXPECT_EQ(d.layers[2].levels[128], 128);
}

TEST(LayerTones, RequantiseMovesToNearestLevel)
{
    std::mt19937 rng(6);
    make_layered(rng, 3);
    Document &d = cur_doc;
    layer_set_tone_count(1, 8); // levels 0, 36, 72, 109, 145, 182, 218, 255
    // Index 0 is the empty combination, so tone t lands at index t + 1, which the checks below
    // rely on.
    for (int t = 0; t < 8; t++) {
        uint8_t row[LAYER_MAX] = {1, uint8_t(t), 1};
        ASSERT_EQ(layer_find_or_add_combo(row), t + 1);
    }
    layer_requantise(1, 4); // levels 0, 85, 170, 255
    EXPECT_EQ(d.layers[1].tones, 4);
    // The new tone is the one nearest to the old level: tone 1 at 36 is closer to 0 than to 85 and
    // becomes 0, tone 6 at 218 is closer to 255 than to 170 and becomes 3. Rows are changed in
    // place and keep their indexes, even where two of them now agree in this layer.
    const int expect[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    for (int t = 1; t < 8; t++)
        EXPECT_EQ(row_of(t + 1)[1], expect[t]) << t;
    EXPECT_EQ(row_of(1)[1], 0); // tone 0 stays
}

TEST(LayerAppend, WidensRowsUpToFortyEight)
{
    std::mt19937 rng(9);
    make_layered(rng, 45);
    Document &d = cur_doc;
    std::vector<std::vector<uint8_t>> rows;
    for (int k = 0; k < 50; k++)
        layer_find_or_add_combo(random_row(rng).data());
    // The count comes from the document, not from the 50 calls, because the empty combination is
    // present and random rows can repeat.
    for (int k = 0; k < d.colours; k++)
        rows.push_back(row_of(k));
    std::vector<LayerRecord> add(10);
    for (LayerRecord &l : add) {
        l.tones = 300;     // capped
        l.opacity = -120;  // clamped
        l.r = 200;
    }
    // Only three of the ten layers fit between 45 and 48, and the return value is the number
    // really added. Rows lie in the table one after another at a stride of layer_count, so each
    // has to move to its new place; row_of already reads with the new stride.
    EXPECT_EQ(layer_append(10, add.data()), 3);
    EXPECT_EQ(d.layer_count, 48);
    EXPECT_EQ(d.layers[47].tones, 256);
    EXPECT_EQ(d.layers[47].opacity, -100);
    for (int k = 0; k < d.colours; k++) {
        EXPECT_EQ(row_of(k), rows[size_t(k)]) << k; // new columns 0
        EXPECT_EQ(layer_find_combo(row_of(k).data()), k);
    }
    EXPECT_EQ(layer_append(1, add.data()), 0);
}

TEST(LayerMarks, HiddenMaskTruthTable)
{
    std::mt19937 rng(12);
    make_layered(rng, 3);
    Document &d = cur_doc;
    layer_set_tone_count(1, 4);
    layer_set_tone_count(2, 4);
    // In order these take indexes 0 to 5, the first being the empty combination that exists
    // already. The flags of each case below are listed in the same order.
    const uint8_t rows[][3] = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {1, 0, 3}, {1, 2, 3}, {0, 1, 0}};
    for (const auto &r : rows)
        layer_find_or_add_combo(r);
    ASSERT_EQ(d.colours, 6);
    struct Case { const char *what; int mark_layer, mark_tone; uint8_t excl[3]; uint8_t flags[6]; };
    // Exclusion of layer 1 hides rows 2, 4 and 5, which ink it, unless a marked tone brings a row
    // back: marking tone 2 of layer 1 flags rows 2 and 4. Marking fabric tone 0 flags the empty
    // row only, not row 5, although that has tone 0 there too. The empty row is otherwise flagged
    // only when the fabric is not excluded.
    const Case cases[] = {
        {"nothing marked, all excluded", -1, 0, {1, 1, 1}, {0, 0, 0, 0, 0, 0}},
        {"tone 2 of layer 1 marked", 1, 2, {1, 1, 1}, {0, 0, 1, 0, 1, 0}},
        {"fabric tone 0 marked", 0, 0, {1, 1, 1}, {1, 0, 0, 0, 0, 0}},
        {"layer 2 included", -1, 0, {1, 1, 0}, {0, 1, 0, 1, 0, 0}},
        {"layer 2 included, fabric not excluded", -1, 0, {0, 1, 0}, {1, 1, 0, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Marks persist in the selection, so those of the previous case are removed before the
        // mask is built again.
        memset(d.selection->layer_marks, 0, sizeof d.selection->layer_marks);
        if (c.mark_layer >= 0)
            layer_mark_tone(c.mark_layer, c.mark_tone, 1);
        memcpy(layer_sel.excluded, c.excl, 3);
        layer_build_hidden_mask();
        for (int k = 0; k < 6; k++)
            EXPECT_EQ(d.selection->selection[k], c.flags[k]) << k;
    }
    memset(layer_sel.excluded, 1, sizeof layer_sel.excluded);
    memset(d.selection->layer_marks, 0, sizeof d.selection->layer_marks);
    // Combination 2 is {1, 2, 0}: a single layer is inked above the fabric, so its tone can be
    // marked. Tone t is stored at position t + 2 of the layer's marks, hence the 2 + 2.
    EXPECT_EQ(layer_toggle_combo_tone(2), 1);
    EXPECT_EQ(d.selection->layer_marks[1][2 + 2] & 1, 1);
    EXPECT_EQ(layer_toggle_combo_tone(4), 0); // two layers inked
    layer_mark_tone(1, 2, 7);
    EXPECT_EQ(d.selection->layer_marks[1][2 + 2] & 1, 0);
}

// A layered design saved and opened again has the same layers and combination
// table, and every combination its image uses is found at its index.
TEST(LayerFile, SaveAndReopenKeepsCombinations)
{
    std::mt19937 rng(31);
    make_layered(rng, 6, 1100, 4, 32);
    Document &d = cur_doc;
    std::vector<int> idx;
    for (int k = 0; k < 400; k++)
        idx.push_back(layer_find_or_add_combo(random_row(rng).data()));
    std::vector<uint32_t> px(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int r = 0; r < d.height; r++) {
        // Pixels use the first 300 of the 400 picks. The rest may occur only in the table, and the
        // comparison after reopening requires that they are saved as well, with no compaction on
        // the way.
        for (int x = 0; x < d.width; x++)
            px[size_t(x)] = uint32_t(idx[size_t((x / 3 + r * 7) % 300)]);
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[r][c]);
        seg_store_row(r, -1, px.data());
    }
    int colours = d.colours;
    std::vector<uint8_t> table(d.combo_table, d.combo_table + size_t(colours) * 6);
    std::vector<uint8_t> layers(reinterpret_cast<uint8_t *>(d.layers),
                                reinterpret_cast<uint8_t *>(d.layers) + 6 * sizeof(LayerRecord));
    std::string path = std::string(getenv("VARONTE_HOME")) + "/layered.dzn";
    ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
    // The document and the hash are both released before opening, so a lookup that succeeds
    // afterwards must come from what was read from the file.
    doc_free();
    layer_hash_free();
    dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
    ASSERT_EQ(cur_doc.colours, colours);
    ASSERT_EQ(cur_doc.layer_count, 6);
    EXPECT_EQ(std::vector<uint8_t>(cur_doc.combo_table, cur_doc.combo_table + table.size()), table);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(cur_doc.layers),
                                   reinterpret_cast<uint8_t *>(cur_doc.layers) + layers.size()),
              layers);
    const SegmentFormat *f = seg_format_current;
    for (uint32_t v : decode_all()) {
        int k = int(v & f->index_mask);
        ASSERT_EQ(layer_find_combo(row_of(k).data()), k);
    }
    // A new combination after the reopen gets the next index, an old one its own.
    EXPECT_EQ(layer_find_or_add_combo(row_of(idx[0]).data()), idx[0]);
}

// A file's layer fields out of range: opacities are clamped, tone bytes beyond a
// layer's tones print its last tone, a mix mode past 5 mixes as mode 0.
TEST(LayerFile, FieldsOutOfRange)
{
    std::mt19937 rng(32);
    make_layered(rng, 3, 40, 1, 4);
    Document &d = cur_doc;
    // Written directly into the records, past the clamping that other paths apply, so the file
    // really holds the out-of-range numbers and the limits must be enforced on opening.
    d.layers[1].opacity = -128;
    d.layers[2].opacity = 127;
    uint8_t row[LAYER_MAX] = {1, 1, 1};
    int k = layer_find_or_add_combo(row);
    // Rows are three bytes wide here, so + 1 addresses the tone of layer 1.
    d.combo_table[size_t(k) * 3 + 1] = 200; // beyond the 4 tones at most
    std::string path = std::string(getenv("VARONTE_HOME")) + "/ranges.dzn";
    ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
    doc_free();
    dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
    ASSERT_EQ(cur_doc.layer_count, 3);
    EXPECT_EQ(cur_doc.layers[1].opacity, -100);
    EXPECT_EQ(cur_doc.layers[2].opacity, 100);
    cur_doc.mix_mode = 7;
    // Recomputes the colours while the mode is still 7. The mode is set to 0 only afterwards, for
    // reference_mix, which would otherwise follow its own branch for modes above 2.
    lut_update(0xE0);
    uint8_t last[LAYER_MAX] = {1, uint8_t(cur_doc.layers[1].tones - 1), 1};
    cur_doc.mix_mode = 0;
    EXPECT_EQ(palette_rgb(k), pack3(reference_mix(last, layer_sel.all)));
}

// A curve's name that a version before the record kept text kept as the disk has it (UTF-8)
// reads back as text, as a text does.
TEST(LayerFile, CurveNamesKeptBeforeTheyWereText)
{
    std::mt19937 rng(33);
    make_layered(rng, 3, 40, 1, 4);
    Document &d = cur_doc;
    // One name is stored as UTF-8, the other as single-byte text. The Cyrillic letter in the first
    // has no place in that text and becomes "?". In the second, E9 followed by a space is not
    // valid UTF-8, so the name must be left as it is; both then read back the same.
    snprintf(d.layers[1].curve_name, sizeof d.layers[1].curve_name, "Ros\xC3\xA9 \xD0\xA0.crv");
    snprintf(d.layers[2].curve_name, sizeof d.layers[2].curve_name, "Ros\xE9 ?.crv");
    std::string path = std::string(getenv("VARONTE_HOME")) + "/curves.dzn";
    ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
    doc_free();
    dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
    ASSERT_EQ(cur_doc.layer_count, 3);
    EXPECT_STREQ(cur_doc.layers[1].curve_name, "Ros\xE9 ?.crv");
    EXPECT_STREQ(cur_doc.layers[2].curve_name, "Ros\xE9 ?.crv");
}

} // namespace
