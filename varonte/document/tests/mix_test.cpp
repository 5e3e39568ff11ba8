#include "layer_fixture.h"

namespace {

uint32_t mixed(const std::vector<uint8_t> &row, const uint8_t *mask)
{
    int r, g, b;
    layer_mix_combo_rgb(row.data(), mask, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

uint32_t pack(const std::array<int, 3> &c) { return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]); }

// Every mode over random layers (all opacities, tone tables of every size) and
// random combinations and masks against the formulas written out per mode.
TEST(Mix, EveryModeMatchesTheFormulas)
{
    std::mt19937 rng(77);
    for (int design = 0; design < 12; design++) {
        make_layered(rng, 2 + design * 4 % 47, 16, 1, 256);
        Document &d = cur_doc;
        // Opacities at the ends of the range and beyond what mode 2 adds up to.
        d.layers[1].opacity = int8_t(design % 3 == 0 ? -100 : design % 3 == 1 ? 100 : 0);
        d.layers[0].r = uint8_t(rng());
        layer_refresh_all();
        for (int mode = 0; mode <= 5; mode++) {
            SCOPED_TRACE(testing::Message() << "design " << design << " mode " << mode);
            d.mix_mode = uint8_t(mode);
            for (int k = 0; k < 300; k++) {
                std::vector<uint8_t> row = random_row(rng), mask(LAYER_MAX, 1);
                if (k & 1)
                    for (auto &m : mask)
                        m = uint8_t(rng() & 1);
                ASSERT_EQ(mixed(row, mask.data()), pack(reference_mix(row.data(), mask.data()))) << k;
            }
        }
    }
}

// One layer over a white base: (name, mode, layer colour, opacity, tone value; expected).
TEST(Mix, SpotValues)
{
    std::mt19937 rng(1);
    make_layered(rng, 5, 16, 1);
    Document &d = cur_doc;
    for (int i = 1; i < 5; i++) {
        layer_set_tone_count(i, 2);
        d.layers[i].opacity = 0;
    }
    layer_set_rgb(1, 0xFF0000);
    layer_refresh_all();
    std::vector<uint8_t> none(LAYER_MAX, 0), red(LAYER_MAX, 0);
    red[1] = 1;
    EXPECT_EQ(mixed(none, layer_sel.all), 0xFFFFFFu); // no ink: the base at its last tone
    EXPECT_EQ(layer_ramp[1][1] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(layer_ramp[1][0] & 0xFFFFFF, 0xFFFFFFu); // value 0: white
    EXPECT_EQ(mixed(red, layer_sel.all), 0xFE0000u);   // overprint divides by 256
    std::vector<uint8_t> mask(LAYER_MAX, 1);
    mask[1] = 0;
    EXPECT_EQ(mixed(red, mask.data()), 0xFFFFFFu);     // masked out

    // Opacity 100 at value 255: the layer colour replaces what lies under it.
    layer_set_rgb(2, 0x3366CC);
    d.layers[2].opacity = 100;
    layer_refresh_all();
    std::vector<uint8_t> both = red;
    both[2] = 1;
    EXPECT_EQ(mixed(both, layer_sel.all), 0x3366CCu);

    // Mode 1 with opacity <= 0 is the plain overprint.
    d.mix_mode = 1;
    d.layers[2].opacity = -40;
    layer_refresh_all();
    int r, g, b;
    layer_mix_combo_rgb(both.data(), layer_sel.all, &r, &g, &b);
    uint32_t base = 0xFE0000, e = 0x3366CC;
    auto over = [](uint32_t x, uint32_t e2, int s) { return int(((e2 >> s & 255) * (x >> s & 255)) >> 8); };
    EXPECT_EQ(r, over(base, e, 16));
    EXPECT_EQ(g, over(base, e, 8));
    EXPECT_EQ(b, over(base, e, 0));

    // Mode 5: four layers of opacity 0 at level 255; the budget runs out at the fourth.
    d.mix_mode = 5;
    for (int i = 1; i < 5; i++) {
        d.layers[i].opacity = 0;
        layer_set_rgb(i, 0x808080);
    }
    layer_refresh_all();
    std::vector<uint8_t> three(LAYER_MAX, 0), four(LAYER_MAX, 0);
    for (int i = 1; i < 4; i++)
        three[size_t(i)] = four[size_t(i)] = 1;
    four[4] = 1;
    EXPECT_EQ(mixed(four, layer_sel.all), mixed(three, layer_sel.all));
    d.mix_mode = 3; // a budget of three full layers leaves the fourth some ink
    EXPECT_NE(mixed(four, layer_sel.all), mixed(three, layer_sel.all));

    // Mode 2: the second inked layer of opacity 0 acts as -25, the third as -50;
    // far below -100 the channels stay in range.
    d.mix_mode = 2;
    d.layers[1].opacity = 0;
    layer_refresh_all();
    std::vector<uint8_t> two(LAYER_MAX, 0);
    two[1] = two[2] = 1;
    {
        std::vector<uint8_t> one(LAYER_MAX, 0);
        one[1] = 1;
        uint32_t x = mixed(one, layer_sel.all);
        int a2 = 255 - 25 * 255 / 100, e2 = 0x80;
        int xc = int(x & 255);
        int expect = ((e2 * a2 / 255 - a2 + 255) * xc) / 255;
        EXPECT_EQ(int(mixed(two, layer_sel.all) & 255), expect);
    }
    for (int i = 1; i < 5; i++)
        d.layers[i].opacity = -100;
    layer_set_rgb(4, 0x00FF00);
    layer_refresh_all();
    layer_mix_combo_rgb(four.data(), layer_sel.all, &r, &g, &b);
    for (int c : {r, g, b}) {
        EXPECT_GE(c, 0);
        EXPECT_LE(c, 255);
    }
}

TEST(Mix, ModeFromMenuAndHelpers)
{
    std::mt19937 rng(2);
    make_layered(rng, 3, 16, 1);
    const std::pair<int, int> ids[] = {{536, 0}, {664, 1}, {635, 2}, {537, 3}, {538, 4}, {539, 5}};
    for (auto [id, mode] : ids) {
        layer_set_mix_mode(id);
        EXPECT_EQ(cur_doc.mix_mode, mode) << id;
    }
    layer_set_mix_mode(100);
    EXPECT_EQ(cur_doc.mix_mode, 5);
    cur_doc.mix_mode = 9; // a damaged mode byte mixes as mode 0
    std::vector<uint8_t> row(LAYER_MAX, 0);
    row[2] = 1;
    uint32_t bad = layer_tone_rgb(2, 1);
    cur_doc.mix_mode = 0;
    EXPECT_EQ(bad, layer_tone_rgb(2, 1));
    EXPECT_EQ(layer_tone_rgb(2, 1), pack(reference_mix(row.data(), layer_sel.all)));
    memset(layer_sel.selected, 0, sizeof layer_sel.selected);
    layer_sel.selected[1] = 1;
    EXPECT_EQ(layer_current_tones_rgb(1), layer_tone_rgb(1, cur_doc.layers[1].tones - 1));
}

} // namespace
