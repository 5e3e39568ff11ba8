// The colour picker: field ranges, model switching, keep-Lab, the wheel mapping, the
// out-of-gamut flag, the sliders, and the window driven headless.
#include "clib_fixture.h"
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/colourtools/picker.h"
#include "varonte/shell/command.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Checks the colour picker first through its functions and the global picker state, then through
// its real window with simulated keys and clicks. load_rgb puts a known colour into the working
// entry, the test edits a channel, and the result is read back from the shown values, the
// per-model triples and the stored entry. Tests that open a colour profile close it and reset the
// handle, because the picker state outlives each test. The window tests need the main window that
// the environment creates once.
ClibHome *home;

struct Env : ::testing::Environment {
    void SetUp() override
    {
        home = new ClibHome;
        XwInit("pickertest", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        XwWin *main = XwCreateWindow(-7, 100, 100, 800, 600, nullptr);
        XwShowWindow(main, 1);
        // Handles the events from showing the main window, so they do not turn up in the first
        // test.
        xw_drain();
    }
    void TearDown() override { delete home; }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

// Puts the picker in a known state with an RGB colour, then switches to the wanted model. The
// triples are worked out from the entry before the switch, which then shows the values of the new
// model.
void load_rgb(int r, int g, int b, int model)
{
    picker.working = {};
    picker.working.r = uint8_t(r), picker.working.g = uint8_t(g), picker.working.b = uint8_t(b);
    picker.working.flags = CE_PRESENT;
    picker.model = PICKER_RGB;
    // Left on from an earlier test, this would turn the next edit into a Lab entry.
    picker.keep_lab = 0;
    picker_set_from_entry();
    picker_select_model(model);
}

int changes;
// Counts the picker's change callbacks and ignores the colour passed along.
void count_changes(const ColorEntry *) { changes++; }

} // namespace

// Ranges depend on model and channel: -5 is a valid Lab a and is kept, while -3 as HSV saturation
// becomes 0 and -200 as Lab a becomes -127.
TEST(Picker, TypedValuesAreClampedToTheirRange)
{
    struct Case {
        int model, channel, typed;
        float stored;
    };
    const Case cases[] = {
        {PICKER_HSV, 0, 400, 360}, {PICKER_HSV, 1, -3, 0},     {PICKER_LAB, 1, -5, -5},
        {PICKER_LAB, 1, -200, -127}, {PICKER_LAB, 2, 500, 127}, {PICKER_RGB, 2, 256, 255},
        {PICKER_LCH, 2, 361, 360},  {PICKER_CMY, 0, 101, 100},
    };
    for (const Case &c : cases) {
        // Packs model and typed value into one number so that a failure names its case.
        SCOPED_TRACE(c.model * 1000 + c.typed);
        load_rgb(10, 200, 30, c.model);
        picker_set_channel(c.channel, c.typed);
        // The limited value must reach both the shown fields and the triple of the model.
        EXPECT_EQ(picker.values[c.channel], c.stored);
        EXPECT_EQ(picker.triples[c.model][c.channel], c.stored);
    }
}

// What is typed is what the picker stores: every byte into each of R, G and B after the
// colour came in through HSV (the model of a first opening) and RGB was ticked, with the
// Lab of the stored bytes when Lab is kept; Lab values as typed; CMY to the nearest byte.
TEST(Picker, TypedValuesAreStoredAsTyped)
{
    picker.profile = color_profile_open("Generic sRGB");
    ASSERT_GT(picker.profile, 0);
    // A reference, so it follows each edit made to the working entry.
    const ColorEntry &w = picker.working;
    for (int c = 0; c < 3; c++)
        for (int v = 0; v < 256; v++) {
            SCOPED_TRACE(testing::Message() << "channel " << c << " typed " << v);
            // Different multipliers keep the three channels apart while they vary with v: for v =
            // 10 they are 83, 155 and 23.
            int want[3] = {(v * 7 + 13) % 256, (v * 31 + 101) % 256, (v * 53 + 5) % 256};
            load_rgb(want[0], want[1], want[2], PICKER_HSV);
            picker_select_model(PICKER_RGB);
            // Switched on just for the edit, since load_rgb turns it off and the loading should
            // not depend on it.
            picker.keep_lab = 1;
            picker_set_channel(c, v);
            picker.keep_lab = 0;
            // The typed channel alone changes; the other two must come back from the trip through
            // HSV without a byte lost.
            want[c] = v;
            ASSERT_EQ(w.r, want[0]);
            ASSERT_EQ(w.g, want[1]);
            ASSERT_EQ(w.b, want[2]);
            float L, a, b;
            // Exact float equality below holds only if the picker derives Lab from the stored
            // bytes, not from unrounded values.
            color_profile_rgb_to_lab(picker.profile, want[0], want[1], want[2], &L, &a, &b);
            ASSERT_EQ(w.flags & COLOR_KIND_MASK, COLOR_KIND_LAB);
            ASSERT_EQ(w.values.f[0], L);
            ASSERT_EQ(w.values.f[1], a);
            ASSERT_EQ(w.values.f[2], b);
        }
    for (int L : {0, 37, 100})
        for (int ab : {-127, -20, 0, 55, 127}) {
            SCOPED_TRACE(testing::Message() << "Lab " << L << " " << ab);
            load_rgb(230, 210, 80, PICKER_LAB);
            picker_set_channel(0, L);
            picker_set_channel(1, ab);
            // Integer division cuts towards zero, so 55 gives -27 and -127 gives 63, both within
            // the Lab range.
            picker_set_channel(2, -ab / 2);
            int R, G, B;
            // The expected bytes come from the profile itself, so the test asks for the same
            // conversion and not for fixed numbers.
            color_profile_lab_to_device(picker.profile, float(L), float(ab), float(-ab / 2), &R, &G, &B);
            EXPECT_EQ(w.flags & COLOR_KIND_MASK, COLOR_KIND_LAB);
            EXPECT_EQ(w.values.f[0], float(L));
            EXPECT_EQ(w.values.f[1], float(ab));
            EXPECT_EQ(w.values.f[2], float(-ab / 2));
            EXPECT_EQ(w.r, R);
            EXPECT_EQ(w.g, G);
            EXPECT_EQ(w.b, B);
        }
    for (int ink : {0, 1, 2, 3, 33, 50, 67, 98, 99, 100}) {
        SCOPED_TRACE(testing::Message() << "CMY " << ink);
        // The start colour has three unequal channels, so equal bytes at the end prove that each
        // of them was set.
        load_rgb(230, 210, 80, PICKER_CMY);
        for (int c = 0; c < 3; c++)
            picker_set_channel(c, ink);
        // 33 percent ink leaves 67 * 255 / 100 = 170.85, stored as 171, and 50 percent gives
        // 127.5, rounded up to 128.
        const long byte = std::lround((100 - ink) * 255 / 100.0);
        EXPECT_EQ(w.r, byte);
        EXPECT_EQ(w.g, byte);
        EXPECT_EQ(w.b, byte);
    }
    color_profile_close(picker.profile);
    // The picker is global and would otherwise keep the number of a closed profile.
    picker.profile = 0;
}

// The kind of the entry has the last word over the chosen model when an entry is loaded, and
// changing the model for display does not change the entry's kind.
TEST(Picker, ModelsFollowTheEntry)
{
    // RGB into HSV and the other triples.
    load_rgb(255, 0, 0, PICKER_HSV);
    EXPECT_EQ(picker.model, PICKER_HSV);
    EXPECT_FLOAT_EQ(picker.values[0], 0);
    EXPECT_FLOAT_EQ(picker.values[1], 100);
    EXPECT_FLOAT_EQ(picker.values[2], 100);
    EXPECT_FLOAT_EQ(picker.triples[PICKER_CMY][0], 0);
    EXPECT_FLOAT_EQ(picker.triples[PICKER_CMY][1], 100);
    EXPECT_NEAR(picker.triples[PICKER_LAB][0], 54, 2); // sRGB red
    EXPECT_GT(picker.triples[PICKER_LAB][1], 70);
    EXPECT_EQ(picker.working.flags & COLOR_KIND_MASK, COLOR_KIND_RGB);

    // A Lab entry while HSV is chosen switches to Lab; a non-Lab one under Lab to RGB.
    ColorEntry lab = {};
    lab.flags = CE_PRESENT | COLOR_KIND_LAB;
    lab.values.f[0] = 50, lab.values.f[1] = 10, lab.values.f[2] = -20;
    picker.working = lab;
    picker.model = PICKER_HSV;
    picker_set_from_entry();
    EXPECT_EQ(picker.model, PICKER_LAB);
    EXPECT_FLOAT_EQ(picker.values[1], 10);
    EXPECT_EQ(picker.working.flags & COLOR_KIND_MASK, COLOR_KIND_LAB);
    // The bytes of a Lab entry are computed from its Lab values, and the flag records that.
    EXPECT_TRUE(picker.working.flags & CE_RGB_DERIVED);
    picker.working = {};
    // No kind bits are set here, and the checks treat such an entry as RGB.
    picker.working.flags = CE_PRESENT;
    picker.model = PICKER_LCH;
    picker_set_from_entry();
    EXPECT_EQ(picker.model, PICKER_RGB);
    // Switching from HSV to Lab shows the Lab values of the colour.
    load_rgb(255, 255, 255, PICKER_HSV);
    picker_select_model(PICKER_LAB);
    EXPECT_NEAR(picker.values[0], 100, 0.5);
    EXPECT_NEAR(picker.values[1], 0, 0.5);

    // Spot colours stay spot colours and are shown in RGB.
    ColorEntry spot = {};
    spot.flags = CE_PRESENT | COLOR_KIND_SPOT;
    spot.r = 9;
    // An ink byte is planted to show that a later RGB edit leaves the spot amounts alone.
    reinterpret_cast<uint8_t *>(spot.values.i)[0] = 200;
    picker.working = spot;
    picker.model = PICKER_HLS;
    picker_set_from_entry();
    EXPECT_EQ(picker.model, PICKER_RGB);
    // Only the displayed green changes; the kind and the planted ink must remain.
    picker_set_channel(1, 77);
    EXPECT_EQ(picker.working.flags & COLOR_KIND_MASK, COLOR_KIND_SPOT);
    EXPECT_EQ(picker.working.g, 77);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(picker.working.values.i)[0], 200);

    // Keep-Lab turns an HSV edit into a Lab entry.
    load_rgb(0, 0, 255, PICKER_HSV);
    picker.keep_lab = 1;
    // Blue at full value goes to half, and the entry is stored as Lab with its L taken from the
    // picker's Lab triple.
    picker_set_channel(2, 50);
    EXPECT_EQ(picker.working.flags & COLOR_KIND_MASK, COLOR_KIND_LAB);
    EXPECT_EQ(picker.working.b, 128); // 127.5 to the nearest byte
    EXPECT_FLOAT_EQ(picker.working.values.f[0], picker.triples[PICKER_LAB][0]);
    picker.keep_lab = 0;
}

// The flag is worked out anew on each change: a mid grey is inside, strong green is outside, and
// loading an RGB colour clears it.
TEST(Picker, LabOutsideTheDisplayGamutIsFlagged)
{
    picker.profile = make_srgb_gamut();
    ASSERT_GT(picker.profile, 0);
    load_rgb(0, 0, 0, PICKER_LAB);
    picker_set_channel(0, 50);
    picker_set_channel(1, 0);
    picker_set_channel(2, 0);
    EXPECT_EQ(picker.out_of_gamut, 0);
    picker_set_channel(1, -127);
    picker_set_channel(2, 127); // a green far beyond sRGB
    EXPECT_EQ(picker.out_of_gamut, 1);
    EXPECT_TRUE(picker.working.flags & CE_OUT_OF_GAMUT);
    load_rgb(10, 10, 10, PICKER_HSV);
    EXPECT_EQ(picker.out_of_gamut, 0);
    color_profile_close(picker.profile);
    picker.profile = 0;
}

// The wheel image is 153 pixels square with its centre at (77, 77). Hue is a fraction of a full
// turn and saturation a fraction of the radius.
TEST(Picker, WheelAndSliderMapping)
{
    float h, s;
    picker_wheel_xy_to_hs(77, 77, &h, &s);
    EXPECT_FLOAT_EQ(s, 0);
    // The corners lie outside the circle, so saturation is held at 1 there.
    for (auto xy : {std::pair{0, 0}, std::pair{153, 0}, std::pair{0, 153}, std::pair{153, 153}}) {
        picker_wheel_xy_to_hs(xy.first, xy.second, &h, &s);
        EXPECT_FLOAT_EQ(s, 1);
    }
    picker_wheel_xy_to_hs(153, 77, &h, &s);
    EXPECT_NEAR(h, 0, 0.01);
    picker_wheel_xy_to_hs(77, 0, &h, &s); // dy counts upwards
    EXPECT_NEAR(h, 0.25, 0.01);
    for (float hue = 0; hue < 1; hue += 0.07f)
        for (float sat = 0.1f; sat <= 1; sat += 0.15f) {
            int x, y;
            picker_wheel_hs_to_xy(hue, sat, &x, &y);
            float h2, s2;
            picker_wheel_xy_to_hs(x, y, &h2, &s2);
            float dh = std::fabs(h2 - hue);
            // Hue is circular, so the shorter way round counts: 0.98 against 0.02 differs by 0.04
            // and not by 0.96.
            dh = std::min(dh, 1 - dh);
            // The hue error is turned into an arc length in pixels at that radius, because near
            // the centre a single pixel covers a large angle.
            EXPECT_LT(dh * 2 * M_PI * 73 * sat, 1.5) << hue << " " << sat;
            // The two directions scale differently, by 73 when placing a point and by 76.5 when
            // reading one, so radii in pixels are compared.
            EXPECT_NEAR(s2 * 153 / 2, sat * 73, 1.5);
        }
    uint32_t *wheel = picker_wheel_image(PICKER_WHEEL);
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel[77 * PICKER_WHEEL + 77] & 0xFFFFFF, 0xFFFFFFu); // white centre
    // The top byte tells pixels outside the circle, 1, from those inside, 0.
    EXPECT_EQ(wheel[0] >> 24, 1u);                                  // outside the wheel
    EXPECT_EQ(wheel[77 * PICKER_WHEEL + 77] >> 24, 0u);
    EXPECT_EQ(wheel[77 * PICKER_WHEEL + 148] & 0xFF0000, 0xFF0000u); // red to the right
    // The image belongs to the caller.
    free(wheel);

    EXPECT_EQ(picker_slider_value(PICKER_RGB, 0, 24), 0);
    EXPECT_EQ(picker_slider_value(PICKER_RGB, 0, 0), 0);
    EXPECT_EQ(picker_slider_value(PICKER_RGB, 0, 278), 255);
    // The track runs from x 24 to 278. At 151 it is half way, 127 / 254 * 255 = 127.5, which
    // rounds to 128.
    EXPECT_EQ(picker_slider_value(PICKER_RGB, 0, 151), 128);
    EXPECT_EQ(picker_slider_value(PICKER_LAB, 1, 24), -127);
    EXPECT_EQ(picker_slider_value(PICKER_LAB, 1, 400), 127);
}

// Edits stay in the working colour until its swatch is clicked; the caller's record and
// color_current change only then.
TEST(Picker, WindowAcceptsAndReverts)
{
    ColorEntry record = {};
    record.r = 200, record.g = 100, record.b = 50;
    record.flags = CE_PRESENT;
    changes = 0;
    picker_proc(3, count_changes, &record);
    XwWin *w = XwFindWindow(dpy_get_foreground());
    ASSERT_NE(w, nullptr);
    XwFlushEvents(-1, 1);
    EXPECT_EQ(picker.model, PICKER_HSV); // the first opening of a run
    // A typed value changes the working colour and calls back.
    XwWin *field = XwFindChild(w, 459);
    // Setting the text alone is not an entry. The field also needs the focus, so that the Return
    // key reaches it and commits the value.
    XwSetText(field, "50");
    XwSetFocus(field);
    dpy_headless_key(DPY_VK_RETURN, 1);
    dpy_headless_key(DPY_VK_RETURN, 0);
    XwFlushEvents(-1, 1);
    EXPECT_EQ(picker.values[2], 50);
    EXPECT_EQ(picker.working.r, 128); // 127.5 to the nearest byte
    EXPECT_GE(changes, 1);
    EXPECT_EQ(record.r, 200); // not yet accepted
    // A click on the reference swatch reverts; one on the working swatch accepts.
    DpyRect r = dpy_get_screen_client(w->native);
    xw_click(r.x + 200, r.y + 100);
    XwFlushEvents(-1, 1);
    EXPECT_EQ(picker.working.r, 200);
    XwSetText(field, "40");
    XwSetFocus(field);
    dpy_headless_key(DPY_VK_RETURN, 1);
    dpy_headless_key(DPY_VK_RETURN, 0);
    XwFlushEvents(-1, 1);
    dpy_headless_mouse_move(r.x + 200, r.y + 200);
    dpy_headless_button(1, 1);
    dpy_headless_button(1, 0);
    int result = 0;
    // The bound makes a missing event fail the test instead of hanging it.
    for (int k = 0; k < 50 && result != EV_APP_COLOR_PICKED; k++)
        result = XwNextEvent(w);
    EXPECT_EQ(result, EV_APP_COLOR_PICKED);
    EXPECT_EQ(XwCurrentEvent.value, 0);
    // Value 40 scales the largest channel to 255 * 0.4 = 102.
    EXPECT_EQ(record.r, int(255 * 0.4f));
    EXPECT_EQ(color_current.r, record.r);
    // A click on the wheel's centre gives saturation 0.
    dpy_headless_mouse_move(r.x + 7 + 77, r.y + 87 + 77);
    // The wheel sits at (7, 87) in the window, so the pointer is on its centre.
    dpy_headless_button(1, 1);
    dpy_headless_button(1, 0);
    XwFlushEvents(-1, 1);
    EXPECT_NEAR(picker.triples[PICKER_HSV][1], 0, 1);
    EXPECT_EQ(picker_proc(4), EV_APP_PICKER_CLOSED);
}

// The steps are queued before the call because palwin_pick_one_color returns only when the pick is
// over. The first types a hue and the second clicks the button that accepts.
TEST(Picker, ModalPickOfOneColour)
{
    auto &script = xw_script();
    script.push_back([] {
        XwWin *w = XwFindWindow(dpy_get_foreground());
        XwWin *field = XwFindChild(w, 455);
        XwSetText(field, "120"); // hue 120: green
        XwSetFocus(field);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    script.push_back([] { xw_click_win(XwFindChild(XwFindWindow(dpy_get_foreground()), 185)); });
    // Pure red has full saturation and value, so changing the hue to 120 gives exactly pure green.
    uint32_t rgb = 0xFF0000;
    EXPECT_EQ(palwin_pick_one_color(&rgb), 1);
    EXPECT_EQ(rgb, 0x00FF00u);
    // Closing the window cancels: the result is 0 and the caller's colour must stay as it was.
    script.push_back([] { XwPostEvent(XwFindWindow(dpy_get_foreground()), EV_KILLWIN, 0, 0, 0); });
    rgb = 0x123456;
    EXPECT_EQ(palwin_pick_one_color(&rgb), 0);
    EXPECT_EQ(rgb, 0x123456u);
}
