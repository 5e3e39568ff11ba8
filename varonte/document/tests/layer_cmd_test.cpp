/*
 * Runs the layer commands and the layer dialog on small designs and compares each pixel's
 * combination of tones with one worked out here from the old combination. Design::build makes the
 * known design and keeps the combinations in pixels; a command then changes the global cur_doc,
 * and expect_design decodes the picture and checks it along with the table, palette and undo
 * stacks. Commands that let the user pick layers get the contents of picks, which must be set
 * before the call. Boxes and answers go through observe. Since the design, selection and undo
 * counts are shared, tests build their design afresh.
 */
#include "layer_fixture.h"
#include "observe.h"
#include "libs/base/msg.h"
#include "varonte/document/colorway.h"
#include "varonte/document/layer_cmd.h"
#include "varonte/document/lut.h"
#include "varonte/document/undo.h"
#include <functional>
#include <set>

// The picking loop answers with the layers a test puts here.
static std::vector<int> picks;
static int pick_caption;
int layer_pick_layers(int caption, int, int *items, int room)
{
    pick_caption = caption;
    // The caller's array has space for room entries, so a longer list is cut there.
    int n = std::min<int>(int(picks.size()), room);
    std::copy(picks.begin(), picks.begin() + n, items);
    return n;
}

namespace {

using Row = std::vector<uint8_t>;

// Tone t of n evenly spread tones lies at level t * 255 / (n - 1); the nearest
// tone of m tones to a level, written out independently of the store.
int level_of(int t, int n) { return n <= 1 ? 0 : t * 255 / (n - 1); }
// On a tie the lower tone wins, because only a strictly smaller distance replaces the best. Tone 1
// of 4 lies at 85; among 8 tones the neighbours are 72 and 109, so the answer is tone 2.
int nearest(int level, int m)
{
    int best = 0;
    for (int k = 1; k < m; k++)
        if (std::abs(level_of(k, m) - level) < std::abs(level_of(best, m) - level))
            best = k;
    return best;
}

// Five layers: the fabric, three equal reds of 4 tones and a blue of 8 tones.
// Row 0 holds every combination of a few tones of layers 1-4 once; row 1 the same
// backwards. Layer i is named "L<i>"; one colourway names its entries the same.
struct Design {
    std::vector<Row> pixels; // combination of every pixel, layer 0..4

    // The ASSERTs here only leave build itself, so a caller that must not go on with half a design
    // has to ask HasFatalFailure.
    void build()
    {
        std::mt19937 rng(3);
        for (int t1 = 0; t1 < 4; t1++)
            for (int t2 = 0; t2 < 4; t2++)
                for (int t3 : {0, 2, 3})
                    for (int t4 : {0, 5, 7})
                        pixels.push_back(Row{1, uint8_t(t1), uint8_t(t2), uint8_t(t3), uint8_t(t4)});
        // The loops give 4 * 4 * 3 * 3 = 144 combinations, which is also the width of the design.
        const int w = int(pixels.size());
        for (int i = 0; i < w; i++)
            pixels.push_back(pixels[size_t(w - 1 - i)]);
        make_layered(rng, 5, w, 2);
        Document &d = cur_doc;
        const uint32_t rgb[5] = {0xFFFFFF, 0xE01010, 0xE01010, 0xE01010, 0x1020C0};
        const int tones[5] = {2, 4, 4, 4, 8};
        for (int i = 0; i < 5; i++) {
            layer_set_rgb(i, rgb[i]);
            layer_set_tone_count(i, tones[i]);
            d.layers[i].opacity = 0;
        }
        // A row is stored in whole segments, so the buffer is rounded up to them; the pixels past
        // the width stay 0.
        std::vector<uint32_t> px(size_t(d.segs_per_row) * SEG_PIXELS), first;
        for (int r = 0; r < 2; r++) {
            for (int x = 0; x < w; x++) {
                // The table takes rows of LAYER_MAX tones, so the five of the design are padded
                // with zeros, the tone without ink.
                Row row(LAYER_MAX, 0);
                std::copy(pixels[size_t(r * w + x)].begin(), pixels[size_t(r * w + x)].end(), row.begin());
                int k = layer_find_or_add_combo(row.data());
                ASSERT_GE(k, 0);
                px[size_t(x)] = uint32_t(k);
            }
            // The row's present segments are released by hand before seg_store_row puts new ones
            // in their place.
            for (int c = 0; c < d.segs_per_row; c++)
                free_i(d.rows[r][c]);
            seg_store_row(r, -1, px.data());
            if (r == 0)
                first = px;
        }
        // The colourway is added once the five layers are there, and gets an entry for each. The
        // names let a test see whether the entries moved along with their layers.
        ASSERT_EQ(cw_add(), 0);
        for (int i = 0; i < 5; i++)
            snprintf(d.colourways[0].entries[i].name, sizeof d.colourways[0].entries[i].name, "L%d", i);
        doc_set_mode(MODE_LAYERS);
        // A step to undo, which every layer command must drop.
        undo_reset();
        undo_begin_step(UNDO_SEGMENTS);
        line_put(first.data(), 0, 0, 8); // the same values again
        undo_close_step();
        // A command that refuses or has nothing to do must leave this count at 1; one that changed
        // the design leaves 0.
        ASSERT_EQ(undo_counts[UNDO_STACK], 1);
    }
};

void select_layers(std::initializer_list<int> layers)
{
    memset(layer_sel.selected, 0, sizeof layer_sel.selected);
    for (int i : layers)
        layer_sel.selected[i] = 1;
    // The flags are written directly, so the selection's count has to be brought up to date before
    // a command relies on it.
    layer_count_selected();
}

std::vector<std::string> layer_names()
{
    std::vector<std::string> v;
    for (int i = 0; i < cur_doc.layer_count; i++)
        v.emplace_back(cur_doc.layers[i].name);
    return v;
}

std::vector<std::string> colourway_names()
{
    std::vector<std::string> v;
    const Colorway &cw = cur_doc.colourways[0];
    for (int i = 0; i < cw.count; i++)
        v.emplace_back(cw.entries[i].name);
    return v;
}

// The state every layer command leaves: each pixel's combination as expected,
// the table free of duplicates and found through the hash, every palette colour
// the mix of its combination, undo and redo empty.
void expect_design(const std::vector<Row> &want)
{
    const Document &d = cur_doc;
    const SegmentFormat *f = seg_format_current;
    std::vector<uint32_t> px = decode_all();
    ASSERT_EQ(px.size(), want.size());
    for (size_t i = 0; i < px.size(); i++) {
        // Indices are checked against the colour count before row_of uses them, since a stale
        // index would read beyond the table.
        uint32_t k = px[i] & f->index_mask;
        ASSERT_LT(k, uint32_t(d.colours));
        Row got = row_of(int(k));
        // The row is cut to the layers that exist, as the expected rows hold only those.
        got.resize(size_t(d.layer_count));
        ASSERT_EQ(got, want[i]) << "pixel " << i;
    }
    std::set<Row> rows;
    for (int k = 0; k < d.colours; k++) {
        Row r = row_of(k);
        EXPECT_TRUE(rows.insert(r).second) << "row " << k << " twice";
        // Looking the row up must lead back to its own index. This fails if a command rewrote the
        // table but left the hash as it was.
        EXPECT_EQ(layer_find_combo(r.data()), k);
        for (int i = 0; i < d.layer_count; i++)
            EXPECT_LT(r[size_t(i)], d.layers[i].tones) << "row " << k << " layer " << i;
        int cr, cg, cb;
        // The mix is made with all layers in the set, not just the selected ones, as the palette
        // shows the whole design.
        layer_mix_combo_rgb(r.data(), layer_sel.all, &cr, &cg, &cb);
        EXPECT_EQ(palette_rgb(k), uint32_t(cr << 16 | cg << 8 | cb)) << "colour " << k;
    }
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
    EXPECT_EQ(undo_counts[REDO_STACK], 0);
    EXPECT_EQ(d.image_mode, MODE_LAYERS);
}

struct Case {
    const char *name;
    std::function<void()> run;
    std::function<Row(const Row &)> expect; // the new combination of an old one
    std::vector<std::string> layers;        // names after the command
    std::vector<std::string> entries = {};  // colourway entries, when not named as the layers
};

TEST(LayerCommands, CommandTable)
{
    const std::vector<std::string> all = {"L0", "L1", "L2", "L3", "L4"};
    const Case cases[] = {
        {"delete 2 and 4",
         [] {
             select_layers({2, 4});
             EXPECT_EQ(layer_delete_selected(0), 1);
         },
         [](const Row &r) { return Row{r[0], r[1], r[3]}; },
         {"L0", "L1", "L3"}},
        {"delete keeps layer 0",
         [] {
             select_layers({0, 2});
             EXPECT_EQ(layer_delete_selected(0), 1);
         },
         [](const Row &r) { return Row{r[0], r[1], r[3], r[4]}; },
         {"L0", "L1", "L3", "L4"}},
        {"delete all but layer 0",
         [] {
             select_layers({1, 2, 3, 4});
             EXPECT_EQ(layer_delete_selected(0), 1);
         },
         [](const Row &r) { return Row{r[0]}; },
         {"L0"}},
        {"clear selected with layer 0",
         [] {
             // Unlike deleting, clearing does reach layer 0: its tone goes from 1 to 0 while the
             // layer stays.
             select_layers({0, 3});
             layer_clear_selected(0);
         },
         [](const Row &r) { return Row{0, r[1], r[2], 0, r[4]}; },
         all},
        {"clear one layer", [] { layer_clear(4); }, [](const Row &r) { return Row{r[0], r[1], r[2], r[3], 0}; }, all},
        {"merge equal layers",
         [] { layer_merge_identical(1); },
         [](const Row &r) { return Row{r[0], std::max({r[1], r[2], r[3]}), r[4]}; },
         {"L0", "L1", "L4"},
         {"L0", "L3", "L4"}}, // members take the last member's entry
        {"merge a picked group",
         [] {
             picks = {2, 4};
             layer_merge_identical(0);
         },
         // The head is layer 4 (most tones): its tone nearest the higher level.
         [](const Row &r) {
             // The tone counts differ, so tones are compared by level. Tone 2 of 4 is at 170 and
             // tone 5 of 8 at 182, so the result is tone 5; tone 1 of 4 at 85 over no ink becomes
             // tone 2.
             int level = std::max(level_of(r[2], 4), level_of(r[4], 8));
             return Row{r[0], r[1], r[3], uint8_t(nearest(level, 8))};
         },
         {"L0", "L1", "L3", "L4"}},
        {"reorder 3 then 1",
         [] {
             // The picked layers follow layer 0 in the order of picking, and the others come after
             // them in their old order.
             picks = {3, 1};
             layer_reorder();
         },
         [](const Row &r) { return Row{r[0], r[3], r[1], r[2], r[4]}; },
         {"L0", "L3", "L1", "L2", "L4"}},
        {"remove 2 where 2 and 3 overlap",
         [] { EXPECT_EQ(layer_remove_overlap(2, uint64_t(1) << 3), 1); },
         [](const Row &r) { return Row{r[0], r[1], uint8_t(r[2] && r[3] ? 0 : r[2]), r[3], r[4]}; },
         all},
        {"forty tones",
         [] { EXPECT_EQ(layer_cmy_tones_40(), 1); },
         [](const Row &r) {
             // Tone 1 of 4 at level 85 becomes tone 13 of 40, since 13 * 255 / 39 is 85 too. Tone
             // 0 stays 0, and layer 4 keeps its 8 tones.
             Row o = r;
             for (int i = 1; i <= 3; i++)
                 o[size_t(i)] = uint8_t(r[size_t(i)] ? nearest(level_of(r[size_t(i)], 4), 40) : 0);
             return o;
         },
         all},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        observe::reset();
        picks.clear();
        Design design;
        design.build();
        // A failed build would otherwise let the command run on an incomplete design and bury the
        // real cause under later failures.
        if (HasFatalFailure())
            return;
        c.run();
        std::vector<Row> want;
        // The expected picture comes from the combinations noted before the command ran, never
        // from the design it has changed.
        for (const Row &r : design.pixels)
            want.push_back(c.expect(r));
        expect_design(want);
        EXPECT_EQ(layer_names(), c.layers);
        EXPECT_EQ(colourway_names(), c.entries.empty() ? c.layers : c.entries);
        EXPECT_EQ(cur_doc.layer_count, int(c.layers.size()));
    }
}

TEST(LayerCommands, MergeColoursAndHeads)
{
    Design design;
    design.build();
    Document &d = cur_doc;
    // Picked 4 then 1, 2 then 3: the last member's colour goes to every member;
    // the heads are 4 (most tones) and 3 (of equals, the one picked last).
    picks = {4, 1, -1, 2, 3};
    layer_merge_identical(0);
    EXPECT_EQ(pick_caption, 509);
    EXPECT_EQ(layer_names(), (std::vector<std::string>{"L0", "L3", "L4"}));
    // Layers 1 and 2 are gone, so the old layer 4 is now at index 2.
    EXPECT_EQ(d.layers[2].r, 0xE0); // layer 4 took the colour of layer 1
    EXPECT_EQ(d.layers[2].b, 0x10);
    std::vector<Row> want;
    for (const Row &r : design.pixels) {
        // Layers 1 and 4 have 4 and 8 tones and are compared by level; layers 2 and 3 both have 4,
        // so the larger tone is the higher level.
        int t4 = nearest(std::max(level_of(r[4], 8), level_of(r[1], 4)), 8);
        want.push_back(Row{r[0], std::max(r[2], r[3]), uint8_t(t4)});
    }
    expect_design(want);

    // Nothing picked, or a separator first, changes nothing.
    for (std::vector<int> p : {std::vector<int>{}, std::vector<int>{-1, 1, 2}}) {
        Design again;
        again.build();
        int colours = cur_doc.colours;
        picks = p;
        layer_merge_identical(0);
        EXPECT_EQ(cur_doc.layer_count, 5);
        EXPECT_EQ(cur_doc.colours, colours);
        // The step made by build is still there, which shows that the command stopped before it
        // touched the design.
        EXPECT_EQ(undo_counts[UNDO_STACK], 1);
    }
}

TEST(LayerCommands, ConfirmationsAndRefusals)
{
    for (int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        Design design;
        design.build();
        // The reset comes after build and before the answer is set, so that the box counts start
        // at the command and the answer is not reset away.
        observe::reset();
        observe::confirm_answer = answer;
        select_layers({2});
        EXPECT_EQ(layer_delete_selected(1), answer);
        ASSERT_EQ(observe::boxes.size(), 1u);
        EXPECT_EQ(observe::boxes[0].text, msg_text(506));
        EXPECT_EQ(cur_doc.layer_count, answer ? 4 : 5);
        select_layers({1});
        layer_clear_selected(1);
        ASSERT_EQ(observe::boxes.size(), 2u);
        EXPECT_EQ(observe::boxes[1].text, msg_text(623));
        // A refused clear must leave ink of layer 1 somewhere in the table, and a confirmed one
        // must leave none.
        bool inked = false;
        for (int k = 0; k < cur_doc.colours; k++)
            inked |= row_of(k)[1] != 0;
        EXPECT_EQ(inked, !answer);
        EXPECT_EQ(undo_counts[UNDO_STACK], answer ? 0 : 1);
    }
    // Forty tones needs layers 1-3.
    std::mt19937 rng(1);
    // Three layers are numbered 0 to 2, so layer 3 is missing and the command has to refuse
    // without changing the tones of layer 1.
    make_layered(rng, 3, 64, 2);
    EXPECT_EQ(layer_cmy_tones_40(), 0);
    EXPECT_NE(cur_doc.layers[1].tones, 40);
    // A set no larger than the target removes nothing; reorder with nothing picked.
    Design design;
    design.build();
    int colours = cur_doc.colours;
    // The set holds layer 2 alone, which is the target itself, so there is nothing to overlap
    // with.
    EXPECT_EQ(layer_remove_overlap(2, uint64_t(1) << 2), 0);
    picks.clear();
    layer_reorder();
    EXPECT_EQ(layer_names(), (std::vector<std::string>{"L0", "L1", "L2", "L3", "L4"}));
    EXPECT_EQ(cur_doc.colours, colours);
    EXPECT_EQ(undo_counts[UNDO_STACK], 1);
}

// Layers past the 32nd take part in the overlap set.
TEST(LayerCommands, OverlapBeyondThirtyTwoLayers)
{
    std::mt19937 rng(9);
    make_layered(rng, 40, 4, 1, 2);
    Document &d = cur_doc;
    // Each line lists the inked layers of one pixel, with 0 for none. The pixels have both 35 and
    // 38, only 35, both with layer 3 as well, and only 38.
    const int rows[4][3] = {{35, 38, 0}, {35, 0, 0}, {35, 38, 3}, {0, 38, 0}};
    std::vector<uint32_t> px(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int x = 0; x < 4; x++) {
        uint8_t row[LAYER_MAX] = {};
        for (int l : rows[x])
            if (l)
                row[l] = 1;
        px[size_t(x)] = uint32_t(layer_find_or_add_combo(row));
    }
    free_i(d.rows[0][0]);
    seg_store_row(0, -1, px.data());
    // The 1 has to be 64 bits wide before the shift: shifting a 32-bit int by 35 is undefined.
    EXPECT_EQ(layer_inked_mask(int(px[0])), uint64_t(1) << 35 | uint64_t(1) << 38);
    ASSERT_EQ(layer_remove_overlap(35, uint64_t(1) << 38), 1);
    std::vector<uint32_t> after = decode_all();
    // Layer 35 loses its ink where 38 is inked too, in pixels 0 and 2. Pixel 1 has no 38 and keeps
    // it, and pixel 3 had none to lose.
    const bool keeps35[4] = {false, true, false, false};
    for (int x = 0; x < 4; x++) {
        Row r = row_of(int(after[size_t(x)] & seg_format_current->index_mask));
        EXPECT_EQ(r[35] != 0, keeps35[x]) << x;
        EXPECT_EQ(r[38] != 0, rows[x][1] == 38) << x;
    }
}

TEST(LayerDialog, NewLayers)
{
    // A design without layers: the first layer becomes layer 0 of a layered design.
    make_doc(32, 2, 3);
    LayerEdit e;
    // The second argument is 1 for a new layer, which goes on to layer_edit_append, and 0 for
    // editing the selection with layer_edit_apply.
    layer_edit_init(&e, 1);
    EXPECT_STREQ(e.rec.name, "Layer 1");
    EXPECT_EQ(e.tones, 64);
    layer_edit_append(&e);
    Document &d = cur_doc;
    ASSERT_EQ(d.layer_count, 1);
    EXPECT_EQ(d.image_mode, MODE_LAYERS);
    EXPECT_STREQ(d.layers[0].name, "Layer 1");
    EXPECT_EQ(d.layers[0].tones, 64);
    // With 64 tones the highest is number 63, and it lies at full level.
    EXPECT_EQ(d.layers[0].levels[63], 255);
    // The next ones are appended with their own colour and tone count.
    layer_edit_init(&e, 1);
    EXPECT_STREQ(e.rec.name, "Layer 2");
    e.tones = 5;
    e.rec.r = 1, e.rec.g = 2, e.rec.b = 3;
    layer_edit_append(&e);
    ASSERT_EQ(d.layer_count, 2);
    EXPECT_EQ(d.layers[1].tones, 5);
    EXPECT_EQ(d.layers[1].b, 3);
    EXPECT_EQ(layer_sel.selected[1], 1);
}

TEST(LayerDialog, PropertiesOfSeveralAndOneLayer)
{
    Design design;
    design.build();
    Document &d = cur_doc;
    select_layers({1, 2, 4});
    LayerEdit e;
    layer_edit_init(&e, 0);
    // Several selected layers have no single colour or name to show, so the dialog starts with a
    // middle grey and an empty name.
    EXPECT_EQ(e.rec.r, 128);
    EXPECT_EQ(e.rec.name[0], 0);
    e.tones = 16;
    e.rec.opacity = -40;
    // With several layers only the flagged fields are applied. The grey and the empty name above
    // must not reach the layers, as the name and colour checks below confirm.
    e.flags = LAYER_EDIT_TONES | LAYER_EDIT_OPACITY;
    layer_edit_apply(&e);
    for (int i : {1, 2, 4}) {
        EXPECT_EQ(d.layers[i].tones, 16) << i;
        EXPECT_EQ(d.layers[i].opacity, -40) << i;
    }
    EXPECT_EQ(d.layers[3].tones, 4);
    EXPECT_EQ(layer_names(), (std::vector<std::string>{"L0", "L1", "L2", "L3", "L4"}));
    EXPECT_EQ(d.layers[4].r, 0x10);
    std::vector<Row> want;
    for (const Row &r : design.pixels) {
        Row o = r;
        // Sixteen tones lie 17 levels apart: tone 1 of 4 at 85 becomes tone 5 exactly, and tone 5
        // of 8 at 182 becomes tone 11 at 187. Tone 0 stays without ink.
        o[1] = uint8_t(r[1] ? nearest(level_of(r[1], 4), 16) : 0);
        o[2] = uint8_t(r[2] ? nearest(level_of(r[2], 4), 16) : 0);
        o[4] = uint8_t(r[4] ? nearest(level_of(r[4], 8), 16) : 0);
        want.push_back(o);
    }
    expect_design(want);

    // One selected layer: name, colour and opacity are its own.
    select_layers({3});
    layer_edit_init(&e, 0);
    EXPECT_STREQ(e.rec.name, "L3");
    snprintf(e.rec.name, sizeof e.rec.name, "Red");
    e.rec.g = 200;
    e.rec.opacity = 30;
    // For a single layer the name, colour and opacity are applied without flags. The tone count is
    // left alone, so the number of colours may not change, though the colours have to be mixed
    // anew.
    e.flags = 0;
    int colours = d.colours;
    layer_edit_apply(&e);
    EXPECT_STREQ(d.layers[3].name, "Red");
    EXPECT_EQ(d.layers[3].g, 200);
    EXPECT_EQ(d.layers[3].opacity, 30);
    EXPECT_EQ(d.colours, colours);
    for (int k = 0; k < d.colours; k++) {
        int cr, cg, cb;
        layer_mix_combo_rgb(row_of(k).data(), layer_sel.all, &cr, &cg, &cb);
        ASSERT_EQ(palette_rgb(k), uint32_t(cr << 16 | cg << 8 | cb)) << k;
    }

    // Counts from 2 to 256 are accepted, with blanks around them; 0 stands for anything else,
    // including digits followed by a letter.
    const std::pair<const char *, int> counts[] = {{"16", 16}, {"2", 2},  {"256", 256}, {" 7 ", 7}, {"1", 0},
                                                   {"257", 0}, {"-4", 0}, {"x", 0},     {"", 0},    {"9x", 0}};
    for (auto [text, n] : counts)
        EXPECT_EQ(layer_parse_tone_count(text), n) << text;
}

TEST(LayerDialog, OpacityPreviewKeepsStoredValues)
{
    Design design;
    design.build();
    Document &d = cur_doc;
    select_layers({4});
    // This combination has ink of layer 4 at its highest tone and none of layers 1 to 3, so a
    // change of that layer's opacity shows in its colour.
    uint8_t row[LAYER_MAX] = {1, 0, 0, 0, 7};
    int k = layer_find_combo(row);
    ASSERT_GE(k, 0);
    uint32_t before = palette_rgb(k);
    layer_set_opacity_selected(100);
    // The preview changes the palette only; the stored opacity keeps its value.
    EXPECT_EQ(d.layers[4].opacity, 0);
    // To get the expected colour, the opacity is stored for a moment and the layer's tone colours
    // are rebuilt, because the mix works from those. Both are put back before the palette is
    // compared.
    d.layers[4].opacity = 100;
    layer_build_tone_rgb(4, nullptr);
    int cr, cg, cb;
    layer_mix_combo_rgb(row, layer_sel.all, &cr, &cg, &cb);
    d.layers[4].opacity = 0;
    layer_build_tone_rgb(4, nullptr);
    EXPECT_EQ(palette_rgb(k), uint32_t(cr << 16 | cg << 8 | cb));
    EXPECT_NE(palette_rgb(k), before);
}

} // namespace
