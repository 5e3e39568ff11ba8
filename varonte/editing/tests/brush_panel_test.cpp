// The brush options panel's window headless: in object mode its four rows show and edit
// the current object's blend options (and a merge shows them); its colour row per image
// mode (the tone slider's background, the current colour button, the layers' percentages).
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/colourtools/clib.h"
#include "object_view_fixture.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/engine.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view.h"

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasEnv);

namespace {

XwWin *panel() { return ui_state.paint_options_panel; }
XwWin *widget(int id) { return XwFindChild(panel(), id); }
bool shown(int id) { return widget(id) && (widget(id)->bits & XW_BIT_SHOWN); }

std::string text_of(int id)
{
    char buf[XW_TEXT_SIZE] = "";
    if (XwWin *w = widget(id))
        XwGetText(w, buf);
    return buf;
}

// Handles what is pending as a tool loop waiting on the panel does.
void pump()
{
    while (XwNextEvent(0) != EV_SENTINEL) {
    }
}

// Keys typed into a field of the panel (its text selected by the click), ended by Return.
void type_into(int id, const char *text)
{
    xw_click_win(widget(id));
    pump();
    for (const char *p = text; *p; p++)
        dpy_headless_char(*p);
    dpy_headless_key(DPY_VK_RETURN, 1);
    dpy_headless_key(DPY_VK_RETURN, 0);
    pump();
}

class BrushPanel : public CanvasTest {
  protected:
    void SetUp() override
    {
        canvas(200, 150);
        brush_settings_defaults(&brush_settings);
        dpy_headless_set_idle(xw_idle_sentinel);
        main_prefs[MP_PANELS + 11 * PANEL_SIZE + PANEL_FLAGS] = 0; // floating
    }
    void TearDown() override
    {
        dpy_headless_set_idle(nullptr);
        brush_panel(4);
        brush_panel_object_mode = 0;
        layer_brush_level = 255;
        memset(layer_sel.selected, 0, sizeof layer_sel.selected);
        XwFlushEvents(0, 0);
        doc_free();
        CanvasTest::TearDown();
    }
};

// A grey design of white (ink 0) under an object of ink 200 at half opacity.
class ObjectMode : public BrushPanel {
  protected:
    TestObject obj;
    PaletteEntry inks[4] = {{0, 0, 0, 0}, {200, 55, 55, 55}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    void SetUp() override
    {
        BrushPanel::SetUp();
        make_doc(100, 80, 256);
        cur_doc.image_mode = MODE_GREY;
        for (int i = 0; i < 256; i++)
            cur_doc.palette[i] = PaletteEntry{0, uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)};
        view_update_limits();
        view_refresh(0);
        obj.make(0, 30, 20, 10, 10, [](int, int) { return 1u; });
        Document &o = obj_table[0];
        o.palette = inks;
        o.obj.shares_model = 1;
        o.obj.opacity = 128;
        o.obj.soft_edge = 51;
        obj_count = 1;
        obj_current = 0;
    }
    void TearDown() override
    {
        obj_count = 0;
        obj_current = -1;
        obj_table[0] = Document{};
        BrushPanel::TearDown();
    }
};

// The rows show the object's values, typed percents go to the object (not the brush), a
// pressure row never hides one of them, and the merge uses the opacity typed.
TEST_F(ObjectMode, RowsEditTheCurrentObject)
{
    brush_settings.pressure_target = PARAM_OPACITY;
    brush_panel(3);
    brush_panel_set_units(1);
    EXPECT_EQ(text_of(20217), "50");
    EXPECT_EQ(text_of(20216), "20");
    EXPECT_EQ(text_of(267), "mm");
    EXPECT_TRUE(shown(20217));
    EXPECT_FALSE(shown(288));

    type_into(20189, "50");
    EXPECT_EQ(obj_table[0].obj.density, 128);
    EXPECT_EQ(brush_settings.density, 255);
    type_into(20217, "25");
    EXPECT_EQ(obj_table[0].obj.opacity, 64);
    EXPECT_EQ(brush_settings.opacity, 255);
    EXPECT_EQ(XwGetValue(widget(217)), 64);

    obj_table[0].obj.density = 255;
    obj_table[0].obj.soft_edge = 0;
    ASSERT_EQ(obj_merge(0), 0);
    std::vector<uint32_t> row(100);
    line_get(row.data(), 15, 0, 100);
    EXPECT_EQ(row[20], 51u); // 255 - (55 x 64 + 255 x 191) / 255
    EXPECT_EQ(row[5], 0u);

    // Back to the brush: its own values again.
    brush_panel_set_units(0);
    EXPECT_EQ(text_of(20217), "100");
}

// The tone slider's background and button 221 follow the image mode.
TEST_F(BrushPanel, ColourRowPerImageMode)
{
    struct Case {
        int mode;
        uint32_t left, right; // background ends; 1 for none
        const char *text;     // of button 221, nullptr when hidden
    };
    const Case cases[] = {
        {MODE_BITMAP, 0xFFFFFF, 0x000000, nullptr},
        {MODE_GREY, 0xFFFFFF, 0x000000, nullptr},
        {MODE_INDEXED, 1, 1, "10,20,30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        make_doc(40, 10, c.mode == MODE_BITMAP ? 2 : 256);
        cur_doc.image_mode = uint8_t(c.mode);
        cur_doc.palette[0] = PaletteEntry{0, 10, 20, 30};
        ui_set_current_colour(0);
        brush_panel(3);
        XwWin *slider = widget(219);
        ASSERT_NE(slider, nullptr);
        if (c.left == 1) {
            EXPECT_EQ(slider->background, nullptr);
        } else {
            ASSERT_NE(slider->background, nullptr);
            const XwBrush &b = *slider->background;
            EXPECT_EQ(b.w, slider->w);
            EXPECT_EQ(b.pixels[0] & 0xFFFFFF, c.left);
            EXPECT_EQ(b.pixels[b.w - 1] & 0xFFFFFF, c.right);
            if (c.mode == MODE_BITMAP) { // black from tone 128 on
                EXPECT_EQ(b.pixels[b.w / 2 + 1] & 0xFFFFFF, 0u);
            } else {
                EXPECT_EQ(b.pixels[b.w / 2] & 0xFF, uint32_t(255 - (b.w / 2) * 255 / (b.w - 1)));
            }
        }
        EXPECT_EQ(shown(221), c.text != nullptr);
        if (c.text) {
            EXPECT_EQ(text_of(221), c.text);
        }
        brush_panel(4);
    }
}

// A colour of the colour library made current in an indexed design shows in button 221 at
// once, though the palette takes it only with the first stroke.
TEST_F(BrushPanel, ALibraryColourMadeCurrentShowsAtOnce)
{
    make_doc(40, 10, 2);
    cur_doc.palette[0] = PaletteEntry{0, 10, 20, 30};
    cur_doc.palette[1] = PaletteEntry{0, 40, 50, 60};
    ui_set_current_colour(1);
    brush_panel(3);
    ASSERT_TRUE(shown(221));
    EXPECT_EQ(text_of(221), "40,50,60");
    ColorLibrary *lib = clib_alloc(2);
    for (int i = 0; i < 2; i++) {
        ColorEntry &e = clib_entries(lib)[i];
        e.r = uint8_t(200 + i), e.g = 100, e.b = 50;
        e.flags = CE_PRESENT;
    }
    clib_set_current(lib);
    clib_select_entry(1, 0);
    EXPECT_EQ(cur_doc.colours, 2);
    EXPECT_EQ(text_of(221), "201,100,50");
    EXPECT_EQ(uint32_t(XwGetValue(widget(221))) & 0xFFFFFF, 0xC96432u);
    // and another one after it, still before any stroke
    clib_select_entry(0, 0);
    EXPECT_EQ(text_of(221), "200,100,50");
    clib_set_current(nullptr);
}

// Layered designs: the first selected layer's level is the tone; different levels list
// the other layers' percentages, equal ones lay the ramp to the layers' full tone.
TEST_F(BrushPanel, LayeredColourRow)
{
    std::mt19937 rng(5);
    make_layered(rng, 4, 16, 2, 8);
    memset(layer_sel.selected, 0, sizeof layer_sel.selected);
    layer_sel.selected[1] = layer_sel.selected[3] = 1;
    layer_sel.paint_level[1] = 102;
    layer_sel.paint_level[3] = 51;
    brush_panel(3);
    EXPECT_EQ(XwGetValue(widget(219)), 102);
    EXPECT_EQ(text_of(20219), "40");
    EXPECT_TRUE(shown(221));
    EXPECT_EQ(text_of(221), "20,");
    EXPECT_EQ(widget(219)->background, nullptr);

    // The tone typed sets every selected layer's level: equal levels, the ramp.
    type_into(20219, "80");
    EXPECT_EQ(layer_sel.paint_level[1], 204);
    EXPECT_EQ(layer_sel.paint_level[3], 204);
    EXPECT_FALSE(shown(221));
    ASSERT_NE(widget(219)->background, nullptr);
    const XwBrush &b = *widget(219)->background;
    ASSERT_EQ(b.w, BRUSH_RAMP_STEPS);
    uint32_t ramp[BRUSH_RAMP_STEPS];
    brush_slider_ramp(layer_current_tones_rgb(1) & 0xFFFFFF, ramp);
    EXPECT_EQ(std::vector<uint32_t>(b.pixels, b.pixels + b.w), std::vector<uint32_t>(ramp, ramp + BRUSH_RAMP_STEPS));
    EXPECT_NE(ramp[BRUSH_RAMP_STEPS - 1], ramp[0]);
}

} // namespace

namespace {

// What a tool loop waiting on the canvas does with the events, the panel's own handled
// by the panel: the canvas's press and keys are the tool's, not run here.
void pump_panel_only()
{
    for (int t; (t = XwNextEvent(-1)) != EV_SENTINEL;)
        if (panel() && XwCurrentEvent.window == panel())
            brush_panel(t);
}

} // namespace

// After a value typed into the panel and Return, a press on the canvas takes the keyboard
// back: a 'p' and Return typed over the canvas change no field. A field refuses a text
// that is no number and shows the value it holds; a number out of range shows the bound.
TEST_F(ObjectMode, ThePanelGivesTheKeyboardBackAndRefusesWhatIsNoNumber)
{
    brush_panel(3);
    brush_panel_set_units(1);
    type_into(20189, "50");
    EXPECT_EQ(obj_table[0].obj.density, 128);
    ASSERT_NE(ui_state.canvas, nullptr);
    xw_click_win(ui_state.canvas);
    pump_panel_only();
    EXPECT_EQ(dpy_get_focus(), ui_state.canvas->native);
    dpy_headless_char('p');
    dpy_headless_key(DPY_VK_RETURN, 1);
    dpy_headless_key(DPY_VK_RETURN, 0);
    pump_panel_only();
    EXPECT_EQ(obj_table[0].obj.density, 128);
    EXPECT_EQ(obj_table[0].obj.opacity, 128);
    EXPECT_EQ(obj_table[0].obj.soft_edge, 51);
    EXPECT_EQ(text_of(20189), "50");

    struct Case {
        int id;
        const char *typed;
        std::string shown;
    };
    const Case cases[] = {{20189, "p", "50"}, {20217, " ", "50"}, {20216, "abc", "20"},
                          {20217, "150", "100"}, {20216, " 40 % ", "40"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " into " + std::to_string(c.id));
        type_into(c.id, c.typed);
        EXPECT_EQ(text_of(c.id), c.shown);
    }
    EXPECT_EQ(obj_table[0].obj.density, 128);
    EXPECT_EQ(obj_table[0].obj.opacity, 255);
    EXPECT_EQ(obj_table[0].obj.soft_edge, 102);
}

// In object mode the preview area shows a frame on the panel's face, not a black square.
TEST_F(ObjectMode, PreviewAreaIsAFrame)
{
    brush_panel(3);
    brush_panel_set_units(1);
    pump();
    XwWin *w = ui_state.paint_options_panel;
    ASSERT_NE(w, nullptr);
    const uint32_t middle = dpy_read_pixel(w->native, 23 + 40, 7 + 40) & 0xFFFFFF;
    EXPECT_EQ(middle, 0xC0C0C0u);
}

// A dash pattern typed into the shape and dash dialog's box is the one used when the
// dialog closes without Return, however it closes; the dialog opens again showing it.
TEST_F(BrushPanel, ATypedDashPatternIsTakenWithoutReturn)
{
    // The dialog opens around the pointer, which stays on it.
    static auto dash_dialog = [] {
        int x, y;
        dpy_get_cursor_pos(&x, &y);
        return XwFindWindow(dpy_top_level(dpy_window_from_point(x, y)));
    };
    struct Case {
        const char *close;
        void (*step)();
    };
    const Case cases[] = {
        {"a click on the current shape", [] {
             DpyRect d = dpy_get_screen_client(dash_dialog()->native);
             xw_click(d.x + 5 + 40 * brush_settings.shape + 20, d.y + 20);
         }},
        {"the close box", [] { XwPostEvent(dash_dialog(), EV_KILLWIN, 0, 0, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.close);
        brush_settings_defaults(&brush_settings);
        dpy_headless_mouse_move(400, 300);
        auto &script = xw_script();
        auto box = [] { return XwFindChild(dash_dialog(), 512); };
        script.push_back([box] { xw_click_win(box()); });
        script.push_back([] {
            for (const char *p = "10,10"; *p; p++)
                dpy_headless_char(*p);
        });
        script.push_back(c.step);
        brush_dash_dialog(3);
        EXPECT_TRUE(script.empty());
        EXPECT_EQ(brush_settings.dash_on, 1);
        EXPECT_EQ(brush_settings.dash[0], 10);
        EXPECT_EQ(brush_settings.dash[1], 10);
        EXPECT_EQ(brush_settings.dash[2], 0);

        // Opened again with that pattern set, the box shows it.
        brush_settings.dash[0] = brush_settings.dash[1] = 10;
        brush_settings.dash[2] = 0;
        script.push_back([box] {
            char buf[XW_TEXT_SIZE] = "";
            ASSERT_NE(box(), nullptr);
            EXPECT_STREQ(XwGetText(box(), buf), "10,10");
        });
        script.push_back(c.step);
        brush_dash_dialog(3);
        EXPECT_TRUE(script.empty());
        script.clear();
    }
}
