// The brush options without the panel's window: digit sizing against an injected
// clock, dash patterns, presets through the preferences' bytes, percent fields,
// pressure targets and the preview image.
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/engine.h"
#include "libs/xw/xw.h"
#include <gtest/gtest.h>

namespace {

// Feeds the keys one by one, gap milliseconds apart from t0, with alt held for all of them, and
// returns the size they lead to. The time of the last key outlives the call, so calls depend on
// the ones before and their times must rise.
int type_keys(const char *keys, int32_t t0, int gap, int alt = 0)
{
    int32_t t = t0;
    for (const char *k = keys; *k; k++, t += gap)
        brush_size_key_at(*k, alt, t);
    return brush_settings.size;
}

TEST(BrushKeys, DigitSizing)
{
    brush_settings_defaults(&brush_settings);
    brush_settings.size = 40;
    // The first digit comes after a pause and replaces the 40; the others follow within 100 ms and
    // append: 1, 12, 125.
    EXPECT_EQ(type_keys("125", 10000, 100), 125);
    EXPECT_EQ(type_keys("5", 20000, 0), 5);           // after a pause
    // 299 ms after the "5" the digit still appends, 5 * 10 + 7. The next key comes exactly 300 ms
    // later and no longer does, so the limit itself is excluded.
    EXPECT_EQ(type_keys("7", 20299, 0), 57);          // within 300 ms
    EXPECT_EQ(type_keys("8", 20599, 0), 8);           // 300 ms later: a new size
    // A size cannot start with 0, so a late "0" steps down instead, 8 to 7. It still counts as the
    // last key: the "0" 100 ms later appends.
    EXPECT_EQ(type_keys("0", 30000, 0), 7);           // late '0' lowers by 1
    EXPECT_EQ(type_keys("0", 30100, 0), 70);          // quick '0' appends
    EXPECT_EQ(type_keys("0", 40000, 0, 1), 60);       // Alt: by 10
    brush_settings.size = 3;
    EXPECT_EQ(type_keys("0", 50000, 0, 1), 1);        // never below 1
    EXPECT_EQ(type_keys("100", 60000, 50), 100);
    // Only 40 ms have passed since the last "0", but a fourth digit would exceed the largest size.
    EXPECT_EQ(type_keys("4", 60140, 0), 4);           // 100 or more starts again from the digit
    brush_settings.size = 100;
    // A quick "0" at 100 neither appends nor steps down by 1: the size becomes 10.
    EXPECT_EQ(type_keys("0", 60200, 0), 10);
    brush_settings.size = 995;
    // "." is the counterpart of the late "0": it raises by 1, or by 10 with Alt, and 995 + 10
    // stops at 999.
    EXPECT_EQ(type_keys(".", 70000, 0, 1), 999);      // at most 999
    EXPECT_EQ(type_keys(".", 80000, 0), 999);
    brush_settings.size = 20;
    EXPECT_EQ(type_keys(".", 90000, 0), 21);
    brush_settings.pressure_target = PARAM_SIZE;      // ignored while size follows the pen
    EXPECT_EQ(brush_size_key_at('5', 0, 100000), 0);
    EXPECT_EQ(brush_settings.size, 21);
}

TEST(BrushDash, ParseAndMask)
{
    uint16_t p[BRUSH_DASH_MAX];
    ASSERT_EQ(brush_dash_parse("40,40,10,40", p), 4);
    // Building returns the length of one period, the sum of the entries: 40 + 40 + 10 + 40. The
    // mask has one byte for each pixel of it.
    int n = brush_dash_build(p, 4);
    EXPECT_EQ(n, 130);
    int len;
    const uint8_t *m = brush_dash_mask(&len);
    ASSERT_EQ(len, 130);
    // Entries alternate between on and off, starting with on: 0-39 on, 40-79 off, 80-89 on, 90-129
    // off.
    for (int i = 0; i < 130; i++)
        EXPECT_EQ(m[i], i < 40 || (i >= 80 && i < 90) ? 1 : 0) << i;
    // Any of these characters separates numbers, and two in a row, as in "| ", make no empty
    // entry.
    EXPECT_EQ(brush_dash_parse("5| 6;7.8:9-10_11/12", p), 8);
    EXPECT_EQ(p[7], 12);
    EXPECT_EQ(brush_dash_parse("3,4,0,9", p), 2); // a 0 ends it
    // 45 entries are more than the array holds; parsing stops when it is full.
    std::string many;
    for (int i = 0; i < 45; i++)
        many += "7,";
    EXPECT_EQ(brush_dash_parse(many.c_str(), p), BRUSH_DASH_MAX);
    EXPECT_EQ(brush_dash_parse("0", p), 0);
    // An empty pattern still gives a usable mask: two pixels, both on, which is a solid line.
    EXPECT_EQ(brush_dash_build(p, 0), 2);
    m = brush_dash_mask(&len);
    EXPECT_EQ(m[0] + m[1], 2);
    // Entries are 16 bits wide, so a larger number is held at 65535 and does not wrap.
    EXPECT_EQ(brush_dash_parse("99999999", p), 1);
    EXPECT_EQ(p[0], 65535);
}

TEST(BrushPresets, RoundTripAndRangeChecks)
{
    brush_settings_defaults(&brush_settings);
    // Values are set away from one another's defaults on a copy, so the global settings stay at
    // their defaults for the comparison of rejected slots below.
    BrushSettings b = brush_settings;
    b.size = 77;
    b.spacing = 300;
    b.dash[0] = 12;
    b.dash[29] = 4;
    b.dash_on = 1;
    b.paint_mode = 8;
    b.tone = 9;
    b.opacity = 200;
    b.hardness = 30;
    b.shape = 3;
    b.density = 100;
    b.grain = 3;
    b.threshold = 90;
    b.pressure_target = PARAM_FILTER;
    b.pressure_min = 2;
    b.pressure_max = 6;
    b.filter_radius = 5;
    b.mark_op = 2;
    b.aspect = 0.75;
    b.angle = 1.25;
    uint8_t slot[BRUSH_PRESET_SIZE];
    brush_preset_encode(&b, slot);
    EXPECT_EQ(slot[BRUSH_PRESET_STORED], 1);
    BrushSettings got{};
    ASSERT_EQ(brush_preset_decode(slot, &got), 1);
    // Compares the fields that lie before aspect in one go; aspect and angle are checked by value.
    // A field added behind aspect needs a check of its own.
    EXPECT_EQ(memcmp(&got, &b, offsetof(BrushSettings, aspect)), 0);
    EXPECT_EQ(got.aspect, 0.75);
    EXPECT_EQ(got.angle, 1.25);
    // Every field out of range makes the slot empty.
    struct {
        // Byte offsets into the stored slot with a value the decoder must refuse there; offset 65,
        // for one, is the paint mode.
        int offset, value;
    } bad[] = {{0, 0}, {1, 4}, {65, 99}, {69, 6}, {71, 0}, {73, 1}, {76, 8}, {78, 3}, {0x61, 0}};
    for (auto c : bad) {
        // Every case starts from a fresh copy of the good slot, so one bad field alone has to
        // cause the refusal.
        uint8_t s[BRUSH_PRESET_SIZE];
        memcpy(s, slot, sizeof s);
        // The first case clears bytes 0 and 1 together, the others overwrite a single byte.
        if (c.offset == 0)
            s[0] = s[1] = 0;
        else
            s[c.offset] = uint8_t(c.value);
        // A refused slot returns 0 and must leave the caller's settings as they were.
        BrushSettings keep = brush_settings;
        EXPECT_EQ(brush_preset_decode(s, &keep), 0) << c.offset;
        EXPECT_EQ(keep.size, brush_settings.size);
    }
    // Through the preferences: Ctrl-click stores, a plain click restores; a paint
    // mode the image does not allow falls back to 0.
    make_doc(20, 10, 2);
    cur_doc.image_mode = MODE_BITMAP;
    brush_settings = b;
    // Mode 6 is allowed for a bitmap and has to survive the restore; the 8 in b is not and would
    // fall back to 0.
    brush_settings.paint_mode = 6;
    // The click reads the modifier keys from the current event, so Ctrl is set there before the
    // call.
    XwCurrentEvent.state = ST_CTRL;
    brush_preset_click(243);
    // Button 243 is the third preset: index 2 in the preferences, number 3 in brush_panel_preset,
    // where 0 means none.
    EXPECT_EQ(prefs_brush_presets()[2 * BRUSH_PRESET_SIZE + BRUSH_PRESET_STORED], 1);
    EXPECT_EQ(brush_panel_preset, 3);
    brush_preset_click(0);
    EXPECT_EQ(brush_panel_preset, 0);
    // Back to defaults, so the 77 checked below can only come from the stored slot.
    brush_settings_defaults(&brush_settings);
    XwCurrentEvent.state = 0;
    brush_preset_click(243);
    EXPECT_EQ(brush_panel_preset, 3);
    EXPECT_EQ(brush_settings.size, 77);
    EXPECT_EQ(brush_settings.paint_mode, 6);
    brush_preset_click(244); // empty slot
    EXPECT_EQ(brush_panel_preset, 0);
    // Changes the stored paint mode directly, as storing a preset from the panel is not what is
    // tested here.
    prefs_brush_presets()[2 * BRUSH_PRESET_SIZE + 65] = 8; // blur: not for bitmaps
    brush_preset_click(243);
    EXPECT_EQ(brush_settings.paint_mode, 0);
    brush_settings_defaults(&brush_settings);
}

// A restored preset dashes by its own pattern.
TEST(BrushPresets, RestoringBuildsTheDashMask)
{
    make_doc(20, 10, 2);
    brush_settings_defaults(&brush_settings);
    brush_settings.dash_on = 1;
    struct {
        const char *pattern;
        // The lengths are the sums of the patterns: 40 + 40 = 80 and 10 + 10 + 5 + 20 = 45.
        int button, length;
    } presets[] = {{"40,40", 245, 80}, {"10,10,5,20", 246, 45}};
    XwCurrentEvent.state = ST_CTRL;
    for (auto p : presets) {
        // Parsing fills the settings' own pattern and its return value is the count for building,
        // so both agree before the Ctrl-click stores them.
        brush_dash_build(brush_settings.dash, brush_dash_parse(p.pattern, brush_settings.dash));
        brush_preset_click(p.button);
    }
    XwCurrentEvent.state = 0;
    // After the storing loop the mask is still that of the second pattern. Going first, second,
    // first makes each click replace the other preset's mask; one left over shows as a wrong
    // length.
    for (auto p : {presets[0], presets[1], presets[0]}) {
        SCOPED_TRACE(p.pattern);
        brush_preset_click(p.button);
        int len = 0;
        const uint8_t *mask = brush_dash_mask(&len);
        ASSERT_EQ(len, p.length);
        // Both patterns have an even number of entries, so a period starts with an on pixel and
        // ends with an off one.
        EXPECT_EQ(mask[0], 1);
        EXPECT_EQ(mask[p.length - 1], 0);
    }
    brush_settings_defaults(&brush_settings);
    // The mask is kept outside the settings, and resetting those does not rebuild it; the empty
    // pattern leaves a solid line for later tests.
    brush_dash_build(brush_settings.dash, 0);
}

TEST(BrushPanel, PercentFieldsAndPressureBounds)
{
    struct {
        double percent;
        int value;
    } table[] = {{100, 255}, {50, 128}, {0, 0}, {20, 51}, {-5, 0}, {150, 255}};
    for (auto c : table)
        EXPECT_EQ(brush_percent_to_value(c.percent), c.value) << c.percent;
    EXPECT_EQ(brush_value_to_percent(255), 100);
    EXPECT_EQ(brush_value_to_percent(128), 50);
    // Rounded to the nearest percent: 1 of 255 is 0.39 and gives 0, 2 is 0.78 and gives 1.
    EXPECT_EQ(brush_value_to_percent(1), 0);
    EXPECT_EQ(brush_value_to_percent(2), 1);
    brush_settings_defaults(&brush_settings);
    struct {
        int param, lo, hi;
    } bounds[] = {{PARAM_SIZE, 1, 250}, {PARAM_FILTER, 1, 7}, {PARAM_DENSITY, 0, 100},
                  {PARAM_HARDNESS, 0, 100}, {PARAM_NONE, 0, 100}};
    for (auto c : bounds) {
        // Choosing a new target replaces both bounds by that target's full range. The last case
        // leaves PARAM_NONE selected, which the check after the loop relies on.
        brush_pressure_select(c.param);
        EXPECT_EQ(brush_settings.pressure_target, c.param);
        EXPECT_EQ(brush_settings.pressure_min, c.lo);
        EXPECT_EQ(brush_settings.pressure_max, c.hi);
    }
    brush_settings.pressure_max = 50;
    brush_pressure_select(PARAM_NONE); // unchanged target keeps its bounds
    EXPECT_EQ(brush_settings.pressure_max, 50);
}

TEST(BrushPanel, PreviewStaysInsideItsImage)
{
    brush_settings_defaults(&brush_settings);
    // Sizes on both sides of the 80-pixel preview, up to the largest brush, each round and
    // flattened.
    for (int size : {1, 80, 81, 159, 999})
        for (double aspect : {1.0, 0.3}) {
            brush_settings.size = uint16_t(size);
            brush_settings.aspect = aspect;
            // The footprint is not derived from the settings by itself, so it is rebuilt for each
            // size and aspect before the preview is drawn.
            paint_brush_build(0, size, aspect, 0, 0, &brush_footprint);
            // Guard words around the 80 x 80 image.
            std::vector<uint32_t> buf(80 * 80 + 2 * 64, 0xDEADBEEF);
            // The image starts 64 words into the buffer, so a write up to 64 words before or after
            // it changes a guard.
            brush_preview_render(buf.data() + 64, 0);
            for (int i = 0; i < 64; i++) {
                EXPECT_EQ(buf[size_t(i)], 0xDEADBEEFu);
                EXPECT_EQ(buf[buf.size() - 1 - size_t(i)], 0xDEADBEEFu);
            }
            // White is the background; any other value counts as brush.
            int inked = 0;
            for (int i = 0; i < 80 * 80; i++)
                inked += buf[64 + size_t(i)] != 0xFFFFFF;
            EXPECT_GT(inked, 0) << size;
            if (size >= 159 && aspect == 1.0) {
                // The preview has 6400 pixels, so a large round brush must cover nearly half of
                // them.
                EXPECT_GT(inked, 3000) << size; // scaled down to fill the preview
            }
        }
    brush_settings_defaults(&brush_settings);
    // The footprint is shared with other tests, so a one-pixel brush is put back.
    paint_brush_build(0, 1, 1.0, 0, 0, &brush_footprint);
}

} // namespace
