// The painting curves driven headless: the tone curve previews through the grey view while
// the editor is open, keeps its curve for the next opening and puts the view back; the
// pressure curve goes into the preferences and the pressure table.
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/colourtools/curve.h"
#include "varonte/document/doc.h"
#include "varonte/document/lut.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/paint_curves.h"
#include "varonte/shell/command.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/tests/canvas_fixture.h"

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasEnv);

namespace {

class PaintCurves : public CanvasTest {
  protected:
    void SetUp() override
    {
        canvas(100, 80);
        dpy_headless_set_idle(xw_idle_sentinel);
        doc_free();
        cur_doc.width = 8, cur_doc.height = 4, cur_doc.colours = 4;
        cur_doc.image_mode = MODE_GREY;
        pal_alloc(nullptr);
        for (int i = 0; i < 4; i++)
            cur_doc.palette[i] = {0, uint8_t(255 - 60 * i), uint8_t(255 - 60 * i), uint8_t(255 - 60 * i)};
        ASSERT_EQ(doc_new_raster(nullptr, 0), 0);
        for (int i = 0; i < 256; i++)
            paint_tone_table[i] = uint8_t(i);
    }
    void TearDown() override
    {
        dpy_headless_set_idle(nullptr);
        XwFlushEvents(0, 0);
        doc_free();
        CanvasTest::TearDown();
    }
};

TEST_F(PaintCurves, ToneCurvePreviewsWhileOpenAndIsKeptForTheNextOpening)
{
    auto &script = xw_script();
    script.push_back([] {
        EXPECT_NE(crv.window, nullptr);
        EXPECT_EQ(lut_view_mode, LUT_VIEW_GREY);
        ASSERT_NE(lut_grey_curve, nullptr);
        EXPECT_EQ(lut_grey_curve[40], 40); // the identity before any change
        for (int i = 0; i < 256; i++)
            crv.table[i] = uint8_t(255 - i); // the editor's result
        XwPostEvent(nullptr, EV_APP_CURVE_CHANGED, 0, 0, 0);
    });
    script.push_back([] {
        EXPECT_EQ(lut_grey_curve[40], 215);
        // The view shows grey 255 - curve(255 - R): colour 1 (R 195) becomes 195's inverse.
        EXPECT_EQ(cur_doc.display_table[1] & 0xFF, uint32_t(255 - (255 - (255 - 195))));
        XwPostEvent(nullptr, EV_APP_CURVE_CLOSED, 0, 0, 0);
    });
    EXPECT_EQ(paint_tone_curve_dialog(), 1);
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(lut_grey_curve, nullptr);
    EXPECT_NE(lut_view_mode, LUT_VIEW_GREY);
    EXPECT_EQ(crv.window, nullptr);
    EXPECT_EQ(paint_tone_table[10], 245);

    // Opened again, the editor starts from the curve it closed with.
    script.push_back([] {
        ASSERT_NE(crv.base, nullptr);
        EXPECT_EQ(crv.base[10].output, 245);
        XwPostEvent(nullptr, EV_CANCEL, 0, 0, 0);
    });
    EXPECT_EQ(paint_tone_curve_dialog(), 1);
    EXPECT_TRUE(script.empty());
}

TEST_F(PaintCurves, PressureCurveGoesIntoThePreferencesAndTheTable)
{
    for (int i = 0; i < 256; i++)
        main_prefs[MP_PRESSURE + i] = uint8_t(i);
    auto &script = xw_script();
    script.push_back([] {
        ASSERT_NE(crv.base, nullptr);
        EXPECT_EQ(crv.base[200].output, 200);
        for (int i = 0; i < 256; i++)
            crv.table[i] = uint8_t(i / 2);
        XwPostEvent(nullptr, EV_APP_CURVE_CLOSED, 0, 0, 0);
    });
    EXPECT_EQ(paint_pressure_curve_dialog(), 1);
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(main_prefs[MP_PRESSURE + 200], 100);
    EXPECT_EQ(paint_pressure_curve[200], 100);
}

} // namespace
