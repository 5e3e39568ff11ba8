/*
 * Checks how separation records are kept, how the selection methods turn palette colours into
 * densities, and how records become layers of the design. The methods and the builder share the
 * globals cur_doc, sep_selected, sep_items, sep_density, sep_grey and sep_records. A case makes a
 * design, adds a record, fills the selection by hand or through a method, saves it into the
 * record's own file and then builds layers from the saved records. Because the selection is
 * shared, it must be saved for one record before it is filled for the next. Cases free their
 * records at the end, and make_design clears leftovers as well.
 */
#include "varonte/document/tests/doc_fixture.h"
#include "libs/colour/convert.h"
#include "libs/colour/screen.h"
#include "varonte/document/layer.h"
#include "varonte/document/palette.h"
#include "varonte/printing/ui/sep.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

namespace {

// An indexed design whose palette holds `colours` and whose pixels cycle through them.
void make_design(const std::vector<PaletteEntry> &pal, int width = 16, int height = 4)
{
    make_doc(width, height, int(pal.size()));
    Document &d = cur_doc;
    std::copy(pal.begin(), pal.end(), d.palette);
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int r = 0; r < height; r++) {
        for (int x = 0; x < width; x++)
            row[size_t(x)] = uint32_t((x + r) % int(pal.size()));
        // The row's present segments are freed before the new pixels are stored in their place.
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[r][c]);
        seg_store_row(r, -1, row.data());
    }
    // The palette was written directly, so an HSV table and records belonging to an earlier design
    // are dropped before the state is sized for these colours.
    pal_hsv_table_free();
    sep_records_free();
    sep_state_alloc(d.colours);
}

std::vector<PaletteEntry> greys(int n)
{
    // The colours are not grey: red rises while green falls, so the entries differ from one
    // another. For n = 6, entry 1 is (51, 204, 7). The max keeps n = 1 from dividing by zero, and
    // blue wraps past 255 from entry 37 on.
    std::vector<PaletteEntry> p;
    for (int i = 0; i < n; i++)
        p.push_back({0, uint8_t(i * 255 / std::max(n - 1, 1)), uint8_t(255 - i * 255 / std::max(n - 1, 1)), uint8_t(i * 7)});
    return p;
}

// The table holds layer_count tones for each palette index, one row after another. The count is
// read at the call, so a row fetched after a build follows the new layers.
const uint8_t *combo(int index) { return cur_doc.combo_table + size_t(index) * size_t(cur_doc.layer_count); }

TEST(SepRecords, CapOf47AndDuplicatesAtTheCapAreRefused)
{
    make_design(greys(6));
    EXPECT_EQ(sep_record_delete(0), 0); // nothing to delete
    // Records 0 to 46 fill the list; after that both a new record and a duplicate return -1.
    for (int i = 0; i < SEP_MAX_RECORDS; i++)
        ASSERT_EQ(sep_record_new(2), i);
    EXPECT_EQ(sep_record_new(2), -1);
    EXPECT_EQ(sep_record_duplicate(0), -1);
    // Deleting the last record while it is the current one moves the current one back to 45, so
    // that it never points past the end.
    sep_current = 46;
    EXPECT_EQ(sep_record_delete(46), 1);
    EXPECT_EQ(sep_current, 45);
    // These three are reset in a duplicate, while method settings such as the wheel's hue are
    // copied. The copy also needs a selection file of its own, or saving one record would
    // overwrite the other's selection.
    sep_records[3].user_color = 1;
    sep_records[3].dens_valid = 1;
    sep_records[3].mode = 2;
    sep_records[3].wheel.hue = 77;
    int k = sep_record_duplicate(3);
    ASSERT_EQ(k, 46);
    EXPECT_EQ(sep_records[k].user_color + sep_records[k].dens_valid + sep_records[k].mode, 0);
    EXPECT_EQ(sep_records[k].wheel.hue, 77);
    EXPECT_STRNE(sep_records[k].sel_file, sep_records[3].sel_file);
    // The last remaining record cannot be deleted, so the loop stops at one and the next call
    // returns 0.
    while (sep_record_count > 1)
        sep_record_delete(0);
    EXPECT_EQ(sep_record_delete(0), 0);
    sep_records_free();
}

TEST(SepRecords, SelectionFileRoundTripAndDamagedFilesEmptyTheSelection)
{
    make_design(greys(5));
    ASSERT_EQ(sep_record_new(4), 0);
    ASSERT_EQ(sep_record_new(2), 1);
    sep_selected = {0, 1, 1, 0, 1};
    sep_items = {{1, 10}, {2, 20}, {4, 200}};
    sep_density = {5, 6, 7, 0, 0};
    sep_records[0].tone_map[9] = 99;
    ASSERT_EQ(sep_record_save(0), 1);
    sep_record_save(1);
    // The shared selection is cleared first, so what is found after the load can only come from
    // the file.
    sep_selected.assign(5, 0);
    sep_items.clear();
    ASSERT_EQ(sep_record_load(0), 1);
    EXPECT_EQ(sep_selected, (std::vector<uint8_t>{0, 1, 1, 0, 1}));
    ASSERT_EQ(sep_items.size(), 3u);
    EXPECT_EQ(sep_items[2].value, 200);
    EXPECT_EQ(sep_density[2], 7);

    // Cut short, or written for another colour count: nothing of record 0 stays.
    std::string text = read_file_text(sep_records[1].sel_file);
    // The cuts run from an empty file to one that lacks just its last byte.
    for (int cut : {0, 3, 9, int(text.size()) - 1}) {
        SCOPED_TRACE(cut);
        // Record 0 is loaded before each cut, so there is a selection to lose. Without it, a
        // failed load that left the old selection in place would go unnoticed.
        ASSERT_EQ(sep_record_load(0), 1);
        FILE *f = fopen(sep_records[1].sel_file, "wb");
        fwrite(text.data(), 1, size_t(cut), f);
        fclose(f);
        sep_records[1].saved = 1;
        EXPECT_EQ(sep_record_load(1), 0);
        EXPECT_EQ(sep_records[1].saved, 0);
        EXPECT_EQ(sep_selected, std::vector<uint8_t>(5, 0));
        EXPECT_TRUE(sep_items.empty());
    }
    // The file of record 0 was written for 5 colours, so with state for 6 it no longer matches and
    // is refused.
    sep_state_alloc(6); // the palette grew
    sep_records[0].saved = 1;
    EXPECT_EQ(sep_record_load(0), 0);
    sep_records_free();
}

// Pixels of the design before a build, then the tone of each in layer `layer` after it.
std::vector<int> tones_after(const std::vector<uint32_t> &before_px, const std::vector<uint32_t> &after_px, int layer)
{
    // A pixel after the build is an index into the combinations, whose row gives its tone in each
    // layer. The old pixels only set the length here.
    std::vector<int> t(before_px.size());
    for (size_t i = 0; i < t.size(); i++)
        t[i] = combo(int(after_px[i]))[layer];
    return t;
}

TEST(SepBuild, TwoToneRecordIsAMaskAndEqualDensitiesShareATone)
{
    make_design(greys(6));
    // The build renumbers the pixels, so the old colour of each one has to be kept beforehand.
    std::vector<uint32_t> before = decode_all();
    ASSERT_EQ(sep_record_new(2), 0);
    sep_selected = {0, 1, 0, 1, 0, 0};
    sep_items_from_selection();
    sep_records[0].color = 0xFF0000;
    // Saving here stores the shared selection for record 0 before the lines below replace it for
    // record 1.
    sep_record_save(0);
    ASSERT_EQ(sep_record_new(8), 1);
    sep_current = 1;
    sep_selected = {1, 1, 1, 0, 0, 0};
    sep_items = {{0, 200}, {1, 10}, {2, 100}};
    sep_density = {40, 40, 255, 0, 0, 0}; // by item
    sep_records[1].dens_valid = 1;
    sep_records[1].color = 0x0000FF;
    sep_record_save(1);

    // An argument of 1 keeps the layers in the design. There are 3 of them: layer 0, then one for
    // each record in order.
    ASSERT_EQ(sep_build_layers(1), 1);
    const Document &d = cur_doc;
    EXPECT_EQ(d.image_mode, MODE_LAYERS);
    ASSERT_EQ(d.layer_count, 3);
    EXPECT_EQ(d.layers[1].tones, 2);
    EXPECT_EQ(d.layers[2].tones, 8);
    EXPECT_EQ(d.layers[1].r, 255);
    EXPECT_EQ(d.layers[2].b, 255);
    std::vector<uint32_t> after = decode_all();
    auto mask = tones_after(before, after, 1), eight = tones_after(before, after, 2);
    for (size_t i = 0; i < before.size(); i++) {
        uint32_t c = before[i];
        // Two tones leave no room for densities: a selected colour is tone 1 and the others are
        // tone 0.
        EXPECT_EQ(mask[i], c == 1 || c == 3) << i;
        // Each item keeps its density: colours 0 and 1 share density 40, colour 2 has 255.
        int want = c == 0 || c == 1 ? layer_nearest_tone(2, 40) : c == 2 ? 7 : 0;
        EXPECT_EQ(eight[i], want) << "colour " << c;
    }
    sep_records_free();
}

TEST(SepBuild, PreviewPutsTheDesignsLayersBackExactly)
{
    make_design(greys(7));
    ASSERT_EQ(sep_record_new(4), 0);
    sep_selected = {1, 0, 1, 0, 1, 0, 1};
    sep_items_from_selection();
    sep_record_save(0);
    // The first build is kept, so the preview below starts from a design that already has layers,
    // combinations and ramps to put back.
    ASSERT_EQ(sep_build_layers(1), 1); // a layered design
    Document &d = cur_doc;
    const int n = d.layer_count, colours = d.colours;
    // These are copies of the contents, not pointers, since the build works on the same document
    // and tables. For the hash the pointer itself is kept, as the very same slots must be back
    // afterwards.
    std::vector<uint8_t> layers(reinterpret_cast<uint8_t *>(d.layers), reinterpret_cast<uint8_t *>(d.layers + n));
    std::vector<uint8_t> combos(d.combo_table, d.combo_table + size_t(colours) * size_t(n));
    std::vector<uint8_t> pal(reinterpret_cast<uint8_t *>(d.palette), reinterpret_cast<uint8_t *>(d.palette + colours));
    std::vector<uint8_t> index(&layer_tone_index[0][0], &layer_tone_index[0][0] + sizeof layer_tone_index);
    std::vector<uint32_t> ramp(&layer_ramp[0][0], &layer_ramp[0][0] + LAYER_MAX * 256);
    const uint32_t *hash = layer_hash.slots;

    sep_records_free();
    // The build may have changed the number of colours, so the selection state is sized again
    // before new records are made.
    sep_state_alloc(colours);
    for (int r = 0; r < 3; r++) {
        ASSERT_EQ(sep_record_new(r ? 16 : 2), r);
        sep_current = r;
        sep_selected.assign(size_t(colours), 0);
        sep_selected[size_t(r % colours)] = 1;
        sep_items_from_selection();
        sep_records[r].color = 0x102030u * uint32_t(r + 1);
        sep_record_save(r);
    }
    // An argument of 0 builds and then restores the design, which is what a preview needs.
    ASSERT_EQ(sep_build_layers(0), 1);
    EXPECT_EQ(d.layer_count, n);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(d.layers), reinterpret_cast<uint8_t *>(d.layers + n)), layers);
    EXPECT_EQ(std::vector<uint8_t>(d.combo_table, d.combo_table + size_t(colours) * size_t(n)), combos);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(d.palette), reinterpret_cast<uint8_t *>(d.palette + colours)), pal);
    EXPECT_EQ(std::vector<uint8_t>(&layer_tone_index[0][0], &layer_tone_index[0][0] + sizeof layer_tone_index), index);
    EXPECT_EQ(std::vector<uint32_t>(&layer_ramp[0][0], &layer_ramp[0][0] + LAYER_MAX * 256), ramp);
    EXPECT_EQ(layer_hash.slots, hash);
    EXPECT_EQ(sep_selected[size_t(2 % colours)], 1); // the current record's selection is loaded again
    sep_records_free();
}

TEST(SepBuild, OneLayerPerColour)
{
    auto pal = greys(46);
    // A width of 64 lets all 46 colours occur in a row.
    make_design(pal, 64, 2);
    ASSERT_EQ(sep_layer_per_colour(), 1);
    const Document &d = cur_doc;
    ASSERT_EQ(d.layer_count, 47);
    EXPECT_EQ(d.image_mode, MODE_LAYERS);
    // Layer 0 is extra, so colour i owns layer i + 1: its combination is 1 there and 0 in the
    // other 46 layers.
    for (int i = 0; i < 46; i++) {
        EXPECT_EQ(d.layers[i + 1].tones, 2);
        EXPECT_EQ(d.layers[i + 1].r, pal[size_t(i)].r);
        for (int l = 0; l < 47; l++)
            EXPECT_EQ(combo(i)[l], l == i + 1) << i << " " << l;
    }
    // The combination lookup must know the new rows too, and lead from the tones of row 5 back to
    // index 5.
    EXPECT_EQ(layer_find_combo(combo(5)), 5);
}

// HSV of a palette colour as the methods see it.
void hsv(const PaletteEntry &p, float *h, float *s, float *v) { color_rgb_to_hsv(p.r / 255.f, p.g / 255.f, p.b / 255.f, *h, *s, *v); }

TEST(SepMethods, WheelValuesAreClampedAndFollowTheGauss)
{
    const std::vector<PaletteEntry> pal = {{0, 0, 0, 10}, {0, 0, 0, 255}, {0, 255, 0, 0}, {0, 128, 128, 128}, {0, 40, 40, 200}};
    make_design(pal);
    sep_record_new(2);
    SeparationRecord &r = sep_records[0];
    for (int invert : {0, 1}) {
        SCOPED_TRACE(invert);
        // The second number is the width of the bell curve and the third turns the lightness
        // round: without it dark colours get more ink, with it light ones do.
        r.wheel = {120, 30, invert}; // centre 1 - 120/360: blue
        sep_wheel_compute(&r);
        std::vector<int> want(pal.size());
        for (size_t i = 0; i < pal.size(); i++) {
            float h, s, v;
            hsv(pal[i], &h, &s, &v);
            int l = sep_luma(pal[i].r, pal[i].g, pal[i].b);
            // Hue is a circle from 0 to 1, so the distance is the shorter way round: 0.9 apart
            // counts as 0.1.
            double m = std::fabs(h - 2 / 3.0);
            m = std::min({m, 1 - m});
            double w = std::exp(-std::pow(m / (30 / 256.0), 2));
            want[i] = std::clamp(int(std::pow(s + 0.1, 0.2) * (invert ? l : 255 - l) * w), 0, 255);
            // The preview grey is the density turned round, so full ink shows as 0.
            EXPECT_EQ(sep_grey[i], 255 - want[i]) << i;
        }
        if (!invert) {
            EXPECT_EQ(want[0], 255); // 258 before the clamp
        }
        // Only colours with a density above 0 become items. Red and grey lie a third of the circle
        // from blue, where the curve brings them to 0.
        size_t listed = 0;
        for (size_t i = 0; i < pal.size(); i++)
            listed += want[i] != 0;
        EXPECT_EQ(sep_items.size(), listed);
    }
    EXPECT_EQ(r.color, 0x0000FFu);
    // Once user_color is set, computing with another hue must leave the record's colour alone.
    r.user_color = 1;
    r.color = 0x123456;
    r.wheel.hue = 0;
    sep_wheel_compute(&r);
    EXPECT_EQ(r.color, 0x123456u);
    sep_records_free();
}

TEST(SepMethods, SectorChannelsAndSliders)
{
    const std::vector<PaletteEntry> pal = {{0, 255, 0, 0}, {0, 255, 255, 0}, {0, 128, 128, 128}, {0, 200, 100, 50}, {0, 0, 0, 0}};
    make_design(pal);
    // Channels 0 to 11 go round the hues: R', Y', G', C', B', M' at the even places and the mean
    // of both neighbours, cut to a whole number, at the odd ones. Channel 11 lies between M' and
    // R'. Channels 12 and 13 are white and black. For colour 3, channel 5 is (50 + 0) / 2 = 25 and
    // channel 11 is (100 + 150) / 2 = 125.
    std::vector<uint8_t> ch[14];
    sep_sector_channels(cur_doc.palette, cur_doc.colours, ch);
    struct Case {
        int colour;
        std::vector<int> v;
    } cases[] = {
        {0, {255, 255, 255, 127, 0, 0, 0, 0, 0, 127, 255, 255, 0, 0}},
        {1, {255, 255, 255, 255, 255, 127, 0, 0, 0, 0, 0, 127, 0, 0}},
        {2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 127}},
        {3, {}},
        {4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}},
    };
    // Colour 3: C M Y = 55 155 205, k = 55: C' 0, M' 100, Y' 150; w = 50: R' 150, G' 50, B' 0.
    cases[3].v = {150, 150, 150, 100, 50, 25, 0, 0, 0, 50, 100, 125, 50, 55};
    for (const Case &c : cases)
        for (int k = 0; k < 14; k++)
            EXPECT_EQ(ch[k][size_t(c.colour)], c.v[size_t(k)]) << "colour " << c.colour << " channel " << k;
    EXPECT_EQ(sep_sector_colour(0), 0xFF0000u);
    EXPECT_EQ(sep_sector_colour(4), 0x00FF00u);
    EXPECT_EQ(sep_sector_colour(12), 0xFFFFFFu);
    EXPECT_EQ(sep_sector_colour(13), 0u);

    sep_record_new(2);
    SeparationRecord &r = sep_records[0];
    // With all sliders at 0 the density is the channel itself: colour 3 has R' 150 and so the grey
    // 105.
    r.sectors = {{0, 0, 0, 0, 0, 0, 0, 0}, 0}; // channel R'
    sep_sectors_compute(&r, ch);
    EXPECT_EQ(std::vector<uint8_t>(sep_grey.begin(), sep_grey.end()), (std::vector<uint8_t>{0, 0, 255, 105, 255}));
    r.sectors.weight[7] = 1.0f; // K: t += 2 k
    r.sectors.weight[1] = -1.0f; // G: t -= 2 G'
    sep_sectors_compute(&r, ch);
    // Colour 0: 255 clamped; 1: 255 - 510 -> 0; 3: 150 - 100 + 110 = 160; 2 and 4 have no R'.
    EXPECT_EQ(std::vector<uint8_t>(sep_grey.begin(), sep_grey.end()), (std::vector<uint8_t>{0, 255, 255, 95, 255}));
    // Black has k = 255, so its slider would add 510, yet colour 4 gets no item: sliders change
    // only colours that the chosen channel already holds.
    ASSERT_EQ(sep_items.size(), 2u);
    EXPECT_EQ(sep_items[1].index, 3);
    EXPECT_EQ(r.color, 0xFF0000u);
    sep_records_free();
}

TEST(SepMethods, DiagramWrapsTheHueWindowAndDefinesZeroSpreads)
{
    // Hues 356, 0, 15, 17, 180 at full saturation and value, and a darker 0 (hues scale by 359).
    auto from_hue = [](double deg, double v) {
        float r, g, b;
        color_hsv_to_rgb(float(deg / 360), 1, float(v), r, g, b);
        return PaletteEntry{0, uint8_t(std::lround(r * 255)), uint8_t(std::lround(g * 255)), uint8_t(std::lround(b * 255))};
    };
    const std::vector<PaletteEntry> pal = {from_hue(356, 1), from_hue(0, 1), from_hue(15, 1), from_hue(17, 1), from_hue(180, 1),
                                           from_hue(0, 0.5)};
    make_design(pal);
    sep_record_new(2);
    SeparationRecord &r = sep_records[0];
    sep_diagram_defaults(&r.diagram, 0);
    EXPECT_EQ(r.diagram.marker, 5);
    EXPECT_EQ(r.diagram.h0, 0);
    EXPECT_EQ(r.diagram.sat[3], 1); // 255 + 10 limited to 256
    // The window is 5 - 10 to 5 + 10, from 355 through 0 to 15. Hue 356 scales to 355 and hue 15
    // to just under 15, so both are in, while 17 is out. Inner and outer limits are equal, so
    // there is no ramp and those inside get 255. The low limits of -255 let the darker colour 5
    // in.
    r.diagram.h0 = 5;
    r.diagram.hue[0] = -10, r.diagram.hue[1] = -10, r.diagram.hue[2] = 10, r.diagram.hue[3] = 10;
    r.diagram.sat[0] = r.diagram.sat[1] = -255;
    r.diagram.val[0] = r.diagram.val[1] = -255;
    sep_diagram_compute(&r, 0);
    std::vector<int> inside;
    for (const SepItem &it : sep_items)
        inside.push_back(it.index);
    EXPECT_EQ(inside, (std::vector<int>{0, 1, 2, 5}));
    for (const SepItem &it : sep_items)
        EXPECT_EQ(it.value, 255);

    // Every density mode; modes 2 and 5 over colours alike in value or saturation.
    struct Case {
        int mode;
        std::vector<int> values; // of colours 0, 1, 2, 5
    } cases[] = {{0, {255, 255, 255, 255}}, {1, {0, 0, 0, 128}}, {2, {0, 0, 0, 255}}, {4, {255, 255, 255, 255}},
                 {5, {255, 255, 255, 255}}};
    // The values wanted for mode 1 are 255 less the brightness, and for mode 2 the same stretched
    // so that the darkest colour gets 255. In mode 5 the saturations are all alike, and that zero
    // spread must give the full density, not a division by zero. The tolerance of 1 allows for
    // rounding.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        sep_diagram_compute(&r, c.mode);
        ASSERT_EQ(sep_items.size(), 4u);
        for (size_t k = 0; k < 4; k++)
            EXPECT_NEAR(sep_items[k].value, c.values[k], 1) << k;
    }
    // Mode 3 with one inside colour: distance 0 of 0 gives the full density.
    r.diagram.h0 = 180;
    sep_diagram_compute(&r, 3);
    ASSERT_EQ(sep_items.size(), 1u);
    EXPECT_EQ(sep_items[0].index, 4);
    EXPECT_EQ(sep_items[0].value, 255);

    // Ramps: outer -10, inner -5 around hue 0 gives 355 the fraction 5/5 -> edge cases.
    r.diagram.h0 = 0;
    // Both inner limits are now 0, so the density is full only at hue 0. It climbs from 350 and
    // falls off to 20.
    r.diagram.hue[0] = -10, r.diagram.hue[1] = 0, r.diagram.hue[2] = 0, r.diagram.hue[3] = 20;
    sep_diagram_compute(&r, 0);
    // Items are looked up by their colour index, as the wider window lets in further colours.
    for (const SepItem &it : sep_items) {
        if (it.index == 0) { // hue 356 (355 on the 359 scale): 5 of the 10 degrees up the ramp
            EXPECT_NEAR(it.value, 127, 1);
        }
        if (it.index == 2) { // hue 15: 5 of 20 from the outer end
            EXPECT_NEAR(it.value, 63, 1);
        }
    }
    EXPECT_EQ(r.color, 0xFF0000u);
    sep_records_free();
}

TEST(SepMethods, PolygonMarksSelectAndCtrlDeselects)
{
    const std::vector<PaletteEntry> pal = {{0, 10, 20, 30}, {0, 20, 40, 60}, {0, 255, 255, 255}};
    make_design(pal);
    sep_record_new(2);
    sep_current = 0;
    sep_marks = {1, 1, 0};
    // An argument of 0 adds the marked colours to the selection; 1, for Ctrl, takes them out.
    sep_polygon_apply(0);
    EXPECT_EQ(sep_selected, (std::vector<uint8_t>{1, 1, 0}));
    ASSERT_EQ(sep_items.size(), 2u);
    EXPECT_EQ(sep_items[1].value, 255 - sep_luma(20, 40, 60));
    // The record's colour is the mean of the selected ones: (10 + 20) / 2 = 15, then 30 and 45,
    // which is 0F 1E 2D. With colour 0 taken out below, it is colour 1 unchanged.
    EXPECT_EQ(sep_records[0].color, 0x0F1E2Du);
    sep_marks = {1, 0, 0};
    sep_polygon_apply(1);
    EXPECT_EQ(sep_selected, (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(sep_records[0].color, 0x14283Cu);
    sep_records[0].user_color = 1;
    sep_marks = {0, 0, 1};
    sep_polygon_apply(0);
    EXPECT_EQ(sep_records[0].color, 0x14283Cu);
    sep_records_free();
}

TEST(SepTones, LinearCurvesAndNearestLevels)
{
    ScreenRecord s = {};
    s.levels = 5;
    // The two tables serve different questions. Linearity looks at level_table, evenly spaced here
    // as 0, 63, 127, 191, 255, while the nearest tone is sought in level_values, which are 0, 60,
    // 120, 180, 240.
    for (int k = 0; k < 5; k++)
        s.level_table[k] = uint8_t(k * 255 / 4), s.level_values[k] = uint8_t(k * 60);
    EXPECT_EQ(sep_tone_is_linear(&s), 1);
    s.level_table[2] = 100;
    EXPECT_EQ(sep_tone_is_linear(&s), 0);
    // A screen without levels counts as linear, so that a missing curve is not taken for a bent
    // one.
    s.levels = 0;
    EXPECT_EQ(sep_tone_is_linear(&s), 1);
    s.levels = 5;
    EXPECT_EQ(sep_nearest_tone(&s, 0), 0);
    EXPECT_EQ(sep_nearest_tone(&s, 30), 0); // ties take the first
    EXPECT_EQ(sep_nearest_tone(&s, 31), 1);
    EXPECT_EQ(sep_nearest_tone(&s, 255), 4);
    uint8_t t[256];
    sep_nearest_tone_table(&s, t);
    // 91 is 31 above 60 and 29 below 120, so the table gives level 2.
    EXPECT_EQ(t[91], 2);
}

} // namespace
