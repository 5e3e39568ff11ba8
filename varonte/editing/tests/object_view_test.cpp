// Floating objects on a headless canvas: the point-in-polygon rule, row decoding, the
// status line, composition after moves against a full redraw (zooms, repeat view) and
// the hit tests.
#include "libs/base/msg.h"
#include "libs/base/prru.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/object.h"
#include "varonte/editing/object_ui.h"
#include "varonte/editing/object_view.h"
#include "varonte/editing/xf_frame.h"
#include "object_view_fixture.h"
#include "varonte/shell/view_render.h"
#include <map>
#include <set>
#include <string>
#include <unistd.h>

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasEnv);

namespace {

// The design's display colours: index i shows as pattern(i, 0).
uint32_t design_table[(1 << 8) + 20];

class ObjectView : public CanvasTest {
  protected:
    TestObject objs[3];
    void SetUp() override
    {
        canvas(160, 120);
        show_cells();
        for (int y = 0; y < view_canvas_h; y++)
            for (int x = 0; x < view_canvas_w; x++)
                index[y * view_canvas_w + x] = (x + y) % 7;
        for (int i = 0; i < (1 << 8) + 20; i++)
            design_table[i] = pattern(i, 0);
        cur_doc.display_table = design_table;
        cur_doc.index_bits = 8;
        cur_doc.width = 200, cur_doc.height = 150;
        cur_doc.repeat_width = cur_doc.width, cur_doc.repeat_height = cur_doc.height;
        cur_doc.repeat_mode = 0;
        obj_count = 0;
        obj_current = -1;
    }
    void TearDown() override
    {
        obj_count = 0;
        obj_current = -1;
        cur_doc.repeat_mode = 0;
        cur_doc.step_x = cur_doc.step_y = 0;
        cur_doc.width = cur_doc.height = 0;
        cur_doc.display_table = nullptr;
        cur_doc.index_bits = 0;
        for (int i = 0; i < 3; i++)
            obj_table[i] = Document{};
        CanvasTest::TearDown();
    }
    // The view drew the design again into every store.
    void rerender()
    {
        view_recolor_visible();
        for (int l = 1; l <= ui_state.overlay_level; l++)
            memcpy(view_stores[l], view_stores[0], size_t(view_canvas_w) * view_canvas_h * 4);
    }
    uint32_t design_at(int x, int y) { return design_table[index[y * view_canvas_w + x]] & 0xFFFFFF; }
    std::vector<uint32_t> shown()
    {
        uint32_t *t = top();
        return {t, t + size_t(view_canvas_w) * view_canvas_h};
    }
};

TEST(ObjectPolygon, EdgeRuleAndConcaveOutline)
{
    const int32_t box[] = {0, 0, 10, 0, 10, 10, 0, 10, 0, 0};
    struct {
        int x, y, in;
    } box_cases[] = {{10, 5, 1}, {0, 5, 0}, {5, 10, 1}, {5, 0, 0}, {5, 5, 1}, {11, 5, 0}, {-1, 5, 0}};
    for (auto c : box_cases)
        EXPECT_EQ(obj_point_in_polygon(box, 5, c.x, c.y), c.in) << c.x << "," << c.y;
    // A U shape: the notch between the arms is outside.
    const int32_t u[] = {0, 0, 4, 0, 4, 6, 6, 6, 6, 0, 10, 0, 10, 10, 0, 10};
    EXPECT_EQ(obj_point_in_polygon(u, 8, 2, 3), 1);
    EXPECT_EQ(obj_point_in_polygon(u, 8, 5, 3), 0);
    EXPECT_EQ(obj_point_in_polygon(u, 8, 8, 3), 1);
    EXPECT_EQ(obj_point_in_polygon(u, 8, 5, 8), 1);
    EXPECT_EQ(obj_point_in_polygon(u, 2, 5, 8), 0); // fewer than three points
}

TEST(ObjectUnpack, ThreeStoragesWithStartAndStep)
{
    Document o{};
    // Run words of 8 bits: 3 x 5, 4 x 9, 1 x 7, then a run overrunning any width.
    o.index_bits = 8;
    const uint8_t runs[] = {5, 2, 9, 3, 7, 0, 1, 200};
    int32_t out[16] = {};
    ASSERT_EQ(row_unpack_indices(&o, 1, 4, 2, runs, 6, out), 4);
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{5, 9, 9, 7}));
    ASSERT_EQ(row_unpack_indices(&o, 6, 3, 1, runs, 6, out), 2); // the row ends early
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(row_unpack_indices(&o, 0, 3, 1, runs, 7, out), 3); // an odd byte is ignored
    // Raw 16-bit.
    o.index_bits = 16;
    const uint8_t raw16[] = {1, 0, 2, 1, 3, 2, 4, 3};
    ASSERT_EQ(row_unpack_indices(&o, 1, 2, 2, raw16, 8, out), 2);
    EXPECT_EQ(out[0], 0x0102);
    EXPECT_EQ(out[1], 0x0304);
    EXPECT_EQ(row_unpack_indices(&o, 1, 4, 2, raw16, 7, out), 1); // short row
    // Raw 24-bit, big-endian, the marker bit kept.
    o.index_bits = 17, o.marker_variant = 1;
    const uint8_t raw24[] = {0x01, 0x00, 0x05, 0, 0, 7, 0, 1, 0};
    ASSERT_EQ(row_unpack_indices(&o, 0, 3, 1, raw24, 9, out), 3);
    EXPECT_EQ(out[0], 0x10005);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(out[2], 0x100);
}

TEST(ObjectStatus, TextOfTheBlendModeEdgeDensityAndOpacity)
{
    Document o{};
    o.obj.blend_mode = 3, o.obj.soft_edge = 51, o.obj.density = 255, o.obj.opacity = 128;
    char text[512];
    obj_status_format(&o, text, sizeof text);
    std::string want = std::string(msg_text(240)) + ": " + msg_text(228) + " - " + msg_text(383) + ": 20 mm - " +
                       msg_text(366) + ": 50%";
    EXPECT_EQ(text, want);
    o.obj.blend_mode = 6, o.obj.soft_edge = 0, o.obj.density = 100, o.obj.opacity = 255;
    obj_status_format(&o, text, sizeof text);
    EXPECT_EQ(std::string(text), std::string(msg_text(240)) + ": " + msg_text(663) + " - " + msg_text(234) + ": 39%");
}

// The toolbar's combo, the blend submenu and the status line name every blend mode, each
// apart from the others.
TEST(ObjectStatus, EveryBlendModeHasItsOwnName)
{
    std::set<std::string> names;
    for (int mode = 0; mode <= 6; mode++) {
        const std::string name = msg_text(obj_blend_name_message(mode));
        EXPECT_FALSE(name.empty()) << "blend mode " << mode;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 7u);
}

// After any sequence of moves the canvas equals a full redraw at the last place.
TEST_F(ObjectView, MovesEqualAFullRedraw)
{
    struct Zoom {
        int zin, zout, repeat, brick;
    } zooms[] = {{1, 1, 0, 0}, {2, 1, 0, 0}, {1, 2, 0, 0}, {1, 1, 1, 0}, {1, 1, 1, 70}};
    for (const Zoom &z : zooms) {
        SCOPED_TRACE(::testing::Message() << "zin " << z.zin << " zout " << z.zout << " repeat " << z.repeat);
        ui_state.zoom_in = uint8_t(z.zin), ui_state.zoom_out = uint8_t(z.zout);
        cur_doc.repeat_mode = uint8_t(z.repeat);
        cur_doc.step_x = z.brick;
        if (z.repeat)
            cur_doc.width = 90, cur_doc.height = 70, cur_doc.repeat_width = 200, cur_doc.repeat_height = 150;
        objs[0].make(0, 30, 20, 5, 8, stripes);
        objs[1].make(1, 25, 25, 60, 40, [](int x, int y) { return uint32_t((x + y) % 3); });
        obj_count = 2;
        obj_current = 0;
        overlay_stack(OVERLAY_PUSH);
        rerender();
        obj_redraw_all(1);
        const struct {
            int x, y;
        } moves[] = {{12, 10}, {14, 9}, {13, 30}, {80, 60}, {-8, -6}, {50, 35}, {55, 41}, {150, 100}, {40, 20}};
        for (auto m : moves)
            obj_move_to(m.x, m.y);
        obj_show_preview(1);
        std::vector<uint32_t> moved = shown();
        rerender();
        obj_redraw_all(1);
        std::vector<uint32_t> full = shown();
        int bad = 0;
        for (size_t i = 0; i < full.size(); i++)
            bad += (moved[i] & 0xFFFFFF) != (full[i] & 0xFFFFFF);
        EXPECT_EQ(bad, 0);
        // The object shows its display colour where it is opaque, the design where not.
        int cx = (40 + 3 - 0) / z.zout * z.zin, cy = (20 + 0) / z.zout * z.zin;
        if (!z.repeat && z.zout == 1) {
            EXPECT_EQ(px(cx, cy), objs[0].display[size_t(stripes(3, 0))] & 0xFFFFFF);
            EXPECT_EQ(px(0, 0), design_at(0, 0));
        }
        while (ui_state.overlay_level)
            overlay_stack(OVERLAY_POP);
    }
}

// A merge leaves the design equal to what the object showed over it; hidden afterwards,
// the object leaves the merged design, not the design as it was under it.
TEST_F(ObjectView, AHiddenObjectLeavesTheDesignItWasMergedInto)
{
    objs[0].make(0, 30, 20, 5, 8, stripes);
    obj_count = 1;
    obj_current = -1;
    rerender();
    obj_redraw_all(1);
    const std::vector<uint32_t> merged = shown();
    ASSERT_NE(merged[size_t(10) * view_canvas_w + 10] & 0xFFFFFF, design_at(10, 10));
    // The merge wrote indices that show as the object did: the view draws the same pixels.
    std::map<uint32_t, int> merged_index;
    for (int y = 0; y < view_canvas_h; y++)
        for (int x = 0; x < view_canvas_w; x++) {
            uint32_t c = merged[size_t(y) * view_canvas_w + x] & 0xFFFFFF;
            if (c == design_at(x, y))
                continue;
            auto [at, added] = merged_index.emplace(c, 100 + int(merged_index.size()));
            ASSERT_LT(at->second, 1 << 8);
            design_table[at->second] = c;
            index[y * view_canvas_w + x] = at->second;
        }
    rerender();
    obj_view_design_redrawn();
    obj_table[0].obj.hidden = 1;
    obj_redraw_all(1);
    const std::vector<uint32_t> after = shown();
    int bad = 0;
    for (size_t i = 0; i < after.size(); i++)
        bad += (after[i] & 0xFFFFFF) != (merged[i] & 0xFFFFFF);
    EXPECT_EQ(bad, 0);
}

TEST_F(ObjectView, PickPrefersTheCurrentAndSkipsHidden)
{
    objs[0].make(0, 40, 40, 10, 10, stripes);
    objs[1].make(1, 40, 40, 30, 30, stripes);
    objs[2].make(2, 40, 40, 30, 30, stripes);
    obj_count = 3;
    obj_current = -1;
    pointer_at(35, 35);
    EXPECT_EQ(obj_pick(), 0);
    obj_current = 2;
    EXPECT_EQ(obj_pick(), 2);
    obj_table[2].obj.hidden = 1;
    EXPECT_EQ(obj_pick(), 0);
    pointer_at(65, 65);
    EXPECT_EQ(obj_pick(), 1);
    pointer_at(100, 100);
    EXPECT_EQ(obj_pick(), -1);
    // With the repeat view the copy one tile right is hit too.
    cur_doc.repeat_mode = 1;
    cur_doc.width = 90, cur_doc.height = 70, cur_doc.repeat_width = 200, cur_doc.repeat_height = 150;
    pointer_at(110, 20);
    EXPECT_EQ(obj_pick(), 0);
}

TEST_F(ObjectView, HitTestAtReadsThePreviewAndAnswersNoneOutsideIt)
{
    // Larger than the canvas: only the visible part is in the preview.
    objs[0].make(0, 400, 300, -50, -20, stripes);
    obj_count = 1;
    obj_current = 0;
    obj_redraw_all(1);
    ASSERT_EQ(obj_table[0].obj.preview_skip_x, 50);
    ASSERT_EQ(obj_table[0].obj.preview_skip_y, 20);
    int ox = -1, oy = -1;
    EXPECT_EQ(obj_hit_test_at(10, 7, &ox, &oy), int(stripes(60, 27)));
    EXPECT_EQ(ox, 60);
    EXPECT_EQ(oy, 27);
    // Inside the object but beyond the preview.
    ui_state.origin_x = 250;
    EXPECT_EQ(obj_hit_test_at(100, 10, &ox, &oy), -1);
    ui_state.origin_x = 0;
    EXPECT_EQ(obj_hit_test_at(155, 115, nullptr, nullptr), int(stripes(205, 135)));
    obj_current = -1;
    EXPECT_EQ(obj_hit_test_at(10, 7, nullptr, nullptr), -1);
}

} // namespace

namespace {

TEST(ObjectMapping, ListEditsAndTheFullList)
{
    Document o{};
    o.colours = 4;
    ASSERT_EQ(obj_map_set(&o, 2, 0, 5, 7), 0);
    ASSERT_NE(o.obj.map_lists, nullptr);
    EXPECT_EQ(o.obj.map_list_count, 4);
    ASSERT_EQ(obj_map_set(&o, 2, 9, OBJ_MAP_ANY, OBJ_MAP_ANY), 0); // past the end: appended
    ASSERT_EQ(obj_map_set(&o, 2, 2, 1, 2), 0);
    ASSERT_EQ(obj_map_set(&o, 2, 1, 6, 8), 0); // edited in place
    const uint32_t *l = o.obj.map_lists[2];
    EXPECT_EQ(obj_map_pairs(l), 3);
    EXPECT_EQ(std::vector<uint32_t>(l, l + 8), (std::vector<uint32_t>{5, 7, 6, 8, 1, 2, OBJ_MAP_END, OBJ_MAP_END}));
    obj_map_delete(&o, 2, 0); // the following pairs move up
    l = o.obj.map_lists[2];
    EXPECT_EQ(std::vector<uint32_t>(l, l + 6), (std::vector<uint32_t>{6, 8, 1, 2, OBJ_MAP_END, OBJ_MAP_END}));
    EXPECT_EQ(obj_map_set(&o, 4, 0, 1, 1), -1); // no such colour
    obj_map_delete(&o, 2, 1);
    obj_map_delete(&o, 2, 0);
    EXPECT_EQ(o.obj.map_lists[2], nullptr); // an emptied list is freed
    obj_map_tidy(&o);
    EXPECT_EQ(o.obj.map_lists, nullptr);
    // 31 pairs fill a list; the 32nd is refused and the end mark stays.
    for (int k = 0; k < int(OBJ_MAP_PAIRS) - 1; k++)
        ASSERT_EQ(obj_map_set(&o, 0, k, uint32_t(k), uint32_t(k + 1)), 0);
    EXPECT_EQ(obj_map_set(&o, 0, OBJ_MAP_PAIRS - 1, 99, 99), -1);
    EXPECT_EQ(o.obj.map_lists[0][2 * (OBJ_MAP_PAIRS - 1)], OBJ_MAP_END);
    EXPECT_EQ(obj_map_pairs(o.obj.map_lists[0]), OBJ_MAP_PAIRS - 1);
    obj_map_set(&o, 0, 3, 42, 43); // a full list still takes edits
    EXPECT_EQ(o.obj.map_lists[0][6], 42u);
    while (obj_map_pairs(o.obj.map_lists[0]))
        obj_map_delete(&o, 0, 0);
    obj_map_tidy(&o);
    EXPECT_EQ(o.obj.map_lists, nullptr);
}

TEST(ObjectPanel, RowLabelsAndRampPicks)
{
    Document o{};
    char text[16];
    o.obj.index_offset = 10;
    obj_panel_row_label(&o, 0, text, sizeof text);
    EXPECT_STREQ(text, "11");
    obj_panel_row_label(&o, 98, text, sizeof text);
    EXPECT_STREQ(text, "109");
    obj_panel_row_label(&o, 99, text, sizeof text);
    EXPECT_STREQ(text, "...");
    o.layer_count = 3, o.obj.first_layer = 4;
    cur_doc.layer_count = 5;
    obj_panel_row_label(&o, 0, text, sizeof text);
    EXPECT_STREQ(text, "S");
    obj_panel_row_label(&o, 2, text, sizeof text);
    EXPECT_STREQ(text, "6");
    cur_doc.layer_count = 0;
    EXPECT_EQ(obj_ramp_pick(7, 256), 0);
    EXPECT_EQ(obj_ramp_pick(518, 256), 255);
    EXPECT_EQ(obj_ramp_pick(519, 256), 255); // the ramp's last column stays inside
    EXPECT_EQ(obj_ramp_pick(519, 10), 9);
    EXPECT_EQ(obj_ramp_pick(263, 4), 2);
    EXPECT_EQ(obj_ramp_pick(0, 4), 0);
}

TEST_F(ObjectView, ColourPanelClickTogglesTransparency)
{
    objs[0].make(0, 30, 20, 5, 8, stripes);
    obj_count = 1;
    obj_current = 0;
    cur_doc.image_mode = MODE_INDEXED;
    obj_colour_panel(3);
    XwWin *panel = obj_colour_panel_window();
    ASSERT_NE(panel, nullptr);
    XwCurrentEvent = XwEvent{};
    XwCurrentEvent.window = panel;
    XwCurrentEvent.x = 30, XwCurrentEvent.y = 18 + 24 + 5; // row 1, left of the mapping columns
    obj_colour_panel(EV_SELECT);
    EXPECT_EQ(objs[0].transparent[1], 1);
    obj_colour_panel(EV_SELECT);
    EXPECT_EQ(objs[0].transparent[1], 0);
    obj_colour_panel(7); // closes
    EXPECT_EQ(obj_colour_panel_window(), nullptr);
    cur_doc.image_mode = 0;
    XwFlushEvents(0, 0);
}

} // namespace

// A blend mode is not named after a paint mode that does something else: blend mode 0, a
// plain copy, once read "Sum limit". In every shipped language.
TEST(ObjectStatus, BlendModesAreNotNamedAfterPaintModes)
{
    for (const char *file : {"vt-msgs", "locales/vt-msgs.it"}) {
        SCOPED_TRACE(file);
        FILE *f = fopen((std::string(VT_MSGS_DIR) + "/" + file).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(msg_parse(f), 0);
        fclose(f);
        std::set<std::string> paint;
        for (const PaintModeRow *r = paint_mode_table; r->id || r->name_slot; r++)
            if (r->name_slot)
                paint.insert(msg_text(r->name_slot));
        for (int mode = 0; mode <= 6; mode++)
            EXPECT_FALSE(paint.count(msg_text(obj_blend_name_message(mode))))
                << "blend mode " << mode << " reads \"" << msg_text(obj_blend_name_message(mode)) << "\"";
    }
    msg_load_from(VT_MSGS_DIR);
}
