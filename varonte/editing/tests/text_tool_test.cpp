// The text tool driven headless by injected pointer and key input: typing, Backspace and
// the 199-character limit, the baseline dragged whole, apply as one undo step equal to
// drawing the same text directly, closing without apply leaving the design untouched,
// the size field's range; the preview's cells by floor division, mixed from layer tones.
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/document/undo.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/font_catalog.h"
#include "varonte/editing/text_tool.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/tests/canvas_fixture.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/view_render.h"

#include <fstream>

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasEnv);

// A font configuration naming only the Liberation fonts.
class FontConfEnv : public ::testing::Environment {
  public:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/vt-text-tool-XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>"
                                              "/usr/share/fonts/truetype/liberation</dir><cachedir>"
                                           << dir << "/cache</cachedir></fontconfig>\n";
        setenv("FONTCONFIG_FILE", (dir + "/fonts.conf").c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};
::testing::Environment *const fonts = ::testing::AddGlobalTestEnvironment(new FontConfEnv);

// The tool's point input ends when nothing more is to come.
int input_next_event()
{
    int t = XwNextEvent(0);
    return t == EV_SENTINEL ? EV_APP_COMMAND : input_global_keys();
}

namespace {

const int W = 200, H = 150;

std::vector<uint32_t> pixels()
{
    std::vector<uint32_t> v(size_t(W) * H);
    for (int r = 0; r < H; r++)
        line_get(v.data() + size_t(r) * W, r, 0, W);
    return v;
}

std::vector<uint8_t> stored()
{
    line_set_mode(LINE_FLUSH);
    std::vector<uint8_t> s;
    for (int r = 0; r < cur_doc.height; r++)
        for (int c = 0; c < cur_doc.segs_per_row; c++) {
            RowSegment seg = seg_at(r, c);
            size_t n = *seg.size_word & SEG_SIZE_MASK;
            s.insert(s.end(), {uint8_t(n), uint8_t(n >> 8), *seg.format});
            s.insert(s.end(), *seg.data, *seg.data + n);
        }
    return s;
}

class TextToolTest : public CanvasTest {
  protected:
    void SetUp() override
    {
        make_doc(W, H, 256);
        canvas(W, H);
        std::vector<uint32_t> row(W, 20);
        for (int r = 0; r < H; r++)
            line_put(row.data(), r, 0, W);
        undo_reset();
        brush_settings_defaults(&brush_settings);
        brush_settings.opacity = 255;
        brush_settings.tone = 255;
        text_state.size = 40;
        pending_command = TEXT_TOOL_CMD;
        dpy_headless_set_idle(xw_idle_sentinel);
        move_to(100, 140);
        XwFlushEvents(0, 1);
    }
    void TearDown() override
    {
        dpy_headless_set_idle(nullptr);
        xw_script().clear();
        XwFlushEvents(0, 0);
        CanvasTest::TearDown();
        doc_free();
    }
    void move_to(int x, int y)
    {
        int sx, sy;
        screen_of(x, y, &sx, &sy);
        dpy_headless_mouse_move(sx, sy);
    }
    void click(int x, int y)
    {
        move_to(x, y);
        dpy_headless_button(1, 1);
        dpy_headless_button(1, 0);
    }
    static void type(const char *s)
    {
        for (; *s; s++)
            dpy_headless_char(static_cast<unsigned char>(*s));
    }
    static void size_field(const char *text)
    {
        XwWin *w = text_font_window();
        ASSERT_NE(w, nullptr);
        XwSetText(XwFindChild(w, 369), text);
        XwCurrentEvent.window = w;
        XwCurrentEvent.id = 369;
        text_font_dialog(EV_TEXTCHANGED);
    }
};

TEST_F(TextToolTest, TypedTextDraggedAndAppliedIsOneUndoStep)
{
    cur_doc.image_mode = MODE_GREY;
    const auto bytes = stored();
    const int level = ui_state.overlay_level;
    click(30, 100);
    click(170, 100);
    auto &script = xw_script();
    script.push_back([] {
        type("Hix");
        dpy_headless_key(DPY_VK_BACK, 1);
        dpy_headless_key(DPY_VK_BACK, 0);
    });
    // Pressed away from both points: the whole baseline moves with the pointer.
    script.push_back([this] {
        move_to(100, 60);
        dpy_headless_button(1, 1);
        move_to(110, 50);
        dpy_headless_button(1, 0);
    });
    script.push_back([] { xw_click_win(XwFindChild(text_font_window(), 185)); });
    script.push_back([] { command_set(0, 1); });
    text_tool();

    EXPECT_EQ(text_font_window(), nullptr);
    EXPECT_EQ(ui_state.overlay_level, level);
    EXPECT_STREQ(text_state.text, "Hi");
    EXPECT_EQ(text_state.points[0].x, 40);
    EXPECT_EQ(text_state.points[0].y, 90);
    EXPECT_EQ(text_state.points[1].x, 180);
    EXPECT_EQ(text_state.points[1].y, 90);
    ASSERT_EQ(undo_counts[UNDO_STACK], 1);
    const auto drawn = pixels();
    undo_revert_step();
    EXPECT_EQ(stored(), bytes);

    // The same text drawn directly at the moved baseline.
    StrokePoint p[2] = {{40, 90, 1, 0}, {180, 90, 1, 0}};
    text_draw_image(font_text_face(), p, "Hi", 40, 1);
    EXPECT_EQ(pixels(), drawn);
    int inked = 0;
    for (uint32_t v : drawn)
        inked += v != 20;
    EXPECT_GT(inked, 100);
}

// A size typed into the Fonts window's size box, without Return or Tab, is the size drawn
// when Apply is pressed.
TEST_F(TextToolTest, ASizeTypedWithoutReturnIsTheSizeApplied)
{
    cur_doc.image_mode = MODE_GREY;
    click(30, 100);
    click(170, 100);
    auto &script = xw_script();
    script.push_back([] { type("Hi"); });
    script.push_back([] { xw_click_win(XwFindChild(text_font_window(), 369)); });
    script.push_back([] { type("20"); });
    script.push_back([] { xw_click_win(XwFindChild(text_font_window(), 185)); });
    script.push_back([] { command_set(0, 1); });
    text_tool();

    EXPECT_TRUE(script.empty());
    EXPECT_EQ(text_state.size, 20);
    ASSERT_EQ(undo_counts[UNDO_STACK], 1);
    const auto drawn = pixels();
    undo_revert_step();
    StrokePoint p[2] = {{30, 100, 1, 0}, {170, 100, 1, 0}};
    text_draw_image(font_text_face(), p, "Hi", 20, 1);
    EXPECT_EQ(pixels(), drawn);
}

TEST_F(TextToolTest, TextStopsAt199AndClosingLeavesTheDesign)
{
    cur_doc.image_mode = MODE_INDEXED;
    const auto bytes = stored();
    click(20, 60);
    click(180, 60);
    const int beeps = dpy_headless_beeps();
    std::string long_text(TEXT_MAX + 1, 'a');
    auto &script = xw_script();
    script.push_back([&] { type(long_text.c_str()); });
    script.push_back([] {
        // Hard edges on an indexed design: the Antialias box is disabled.
        XwWin *box = XwFindChild(text_font_window(), 216);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->flags & WF_ENABLED, 0u);
        EXPECT_EQ(text_state.antialias, 0);
        // Sizes outside 1-10000 pixels are ignored.
        size_field("36");
        EXPECT_EQ(text_state.size, 36);
        size_field("0");
        size_field("20000");
        size_field("x");
        EXPECT_EQ(text_state.size, 36);
    });
    // Closing the window ends the tool.
    script.push_back([] { XwPostEvent(text_font_window(), EV_KILLWIN, 0, 0, 0); });
    text_tool();
    EXPECT_EQ(text_font_window(), nullptr);
    EXPECT_EQ(pending_command, 0);
    EXPECT_EQ(text_state.length, TEXT_MAX);
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1);
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
    EXPECT_EQ(stored(), bytes);
}

TEST_F(TextToolTest, AnotherCommandEndsTheToolAndStaysPending)
{
    click(20, 60);
    click(180, 60);
    xw_script().push_back([] { command_set(128, 1); });
    text_tool();
    EXPECT_EQ(text_font_window(), nullptr);
    EXPECT_EQ(pending_command, 128);
}

TEST_F(TextToolTest, PreviewCellsUseFloorDivision)
{
    canvas(60, 45, 3);
    // Coverage 255 in every pixel of a 4 x 2 glyph, its left edge 4 pixels left of the canvas.
    const uint8_t cov[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    TextGlyph g = {cov, 2, 4, 4, 0, 0, 0};
    font_blend_display(-4, 5, g, 0xFF0000, 255, 1);
    // x -4 is cell -2: glyph columns 2 and 3 land in cells 0 and 1; y 5 is cell 1.
    for (int cell = 0; cell < 3; cell++)
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 3; i++) {
                int x = cell * 3 + i, y = 3 + j;
                EXPECT_EQ(px(x, y), cell < 2 ? 0xFF0000u : pattern(x, y)) << x << "," << y;
            }
    EXPECT_EQ(px(0, 6), 0xFF0000u); // second glyph row
    EXPECT_EQ(px(0, 9), pattern(0, 9));
    // Half coverage mixes each channel.
    const uint8_t half[1] = {128};
    TextGlyph h = {half, 1, 1, 1, 0, 0, 0};
    font_blend_display(30, 30, h, 0xFFFFFF, 255, 1);
    uint32_t old = pattern(30, 30), want = 0;
    for (int s = 0; s <= 16; s += 8)
        want |= uint32_t((int(old >> s & 255) * 127 + 255 * 128) / 255) << s;
    EXPECT_EQ(px(32, 32), want);

    // A layered design: the cell shows the mix of the combination's tones changed as in the image.
    std::mt19937 rng(3);
    make_layered(rng, 3, W, H, 8);
    canvas(60, 45, 3);
    show_cells();
    layer_sel = {};
    layer_sel.selected[2] = 1;
    for (int k = 0; k < 3; k++) {
        layer_sel.all[k] = 1;
        layer_sel.paint_level[k] = 255;
    }
    uint8_t tones[LAYER_MAX] = {1, 1, 0};
    const int code = layer_find_or_add_combo(tones);
    ASSERT_GE(code, 0);
    index[4 * view_canvas_w + 2] = code; // cell (2, 4)
    font_blend_display(6, 12, h, 0, 255, 1);
    layer_sel.selected[2] = 0;
    int r, gr, b;
    uint8_t mixed[LAYER_MAX] = {1, 1, layer_tone_index[2][std::min(255, (cur_doc.layers[2].levels[0] * 127 + 255 * 128) / 255)]};
    layer_mix_combo_rgb(mixed, layer_sel.all, &r, &gr, &b);
    const uint32_t shown = uint32_t(r) << 16 | uint32_t(gr) << 8 | uint32_t(b);
    EXPECT_EQ(px(6, 12), shown);
    EXPECT_EQ(px(8, 14), shown);
    EXPECT_EQ(px(9, 12), pattern(9, 12));
}

} // namespace
