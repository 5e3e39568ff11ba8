// The canvas after the layer commands that compact the combination palette: what it shows
// equals a fresh redraw of the design, and a deleted or cleared layer shows nowhere, nor
// in the colour under the pointer.
#include "varonte/colourtools/colinfo.h"
#include "varonte/document/layer_cmd.h"
#include "varonte/document/lut.h"
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/shell/app.h"
#include "varonte/shell/input.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr int W = 120, H = 60;

std::vector<uint32_t> shown() { return {view_stores[0], view_stores[0] + size_t(W) * H}; }

TEST(LayerView, CompactingCommandsEndWithTheDesignShownAsItIs)
{
    const struct {
        const char *what;
        std::function<void()> run;
    } cases[] = {
        {"layer 2 deleted",
         [] {
             layer_sel.selected[2] = 1;
             layer_delete_selected(0);
         }},
        {"layer 2 cleared", [] { layer_clear(2); }},
        {"layer 2 cleared as the one selected",
         [] {
             layer_sel.selected[2] = 1;
             layer_clear_selected(0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(5);
        make_layered(rng, 3, W, H);
        // Layer 1 inked on the left half, layer 2 in a rectangle across the middle.
        uint8_t one[LAYER_MAX] = {0, 1}, both[LAYER_MAX] = {0, 1, 1}, two[LAYER_MAX] = {0, 0, 1};
        const int i1 = layer_find_or_add_combo(one), i12 = layer_find_or_add_combo(both),
                  i2 = layer_find_or_add_combo(two);
        ASSERT_GE(std::min({i1, i12, i2}), 0);
        std::vector<uint32_t> row(static_cast<size_t>(W));
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                const bool rect = x >= 40 && x < 80 && y >= 20 && y < 40;
                row[size_t(x)] = uint32_t(x < W / 2 ? (rect ? i12 : i1) : (rect ? i2 : 0));
            }
            line_put(row.data(), y, 0, W);
        }
        lut_update(LUT_MIX | LUT_BUILD);
        ui_state = UiState{};
        ui_state.panes_across = ui_state.panes_down = 1;
        ASSERT_EQ(view_resize(W, H), 0);
        ui_state.zoom_in = ui_state.zoom_out = 1;
        view_update_limits();
        view_refresh(0);
        const uint32_t left = view_stores[0][10 * W + 10], right = view_stores[0][10 * W + 100];
        ASSERT_NE(view_stores[0][30 * W + 60], right); // the rectangle shows
        memset(layer_sel.selected, 0, sizeof layer_sel.selected);
        // The pointer rests over the rectangle's left half.
        pointer_canvas_x = 50, pointer_canvas_y = 30;
        pointer_index = view_index_at(50, 30);
        c.run();
        const std::vector<uint32_t> after = shown();
        EXPECT_EQ(after[30 * W + 50], left) << "the layer still shows";
        EXPECT_EQ(after[30 * W + 70], right) << "the layer still shows";
        view_refresh(0);
        EXPECT_TRUE(after == shown()) << "the canvas differs from a fresh redraw";
        // The colour information panel's colour under the pointer.
        EXPECT_EQ(pointer_index, view_index_at(50, 30));
        ColinfoHalf current, under;
        colinfo_content(&current, &under);
        EXPECT_EQ(under.rgb, left) << "the colour under the pointer is the deleted layer's";
        memset(layer_sel.selected, 0, sizeof layer_sel.selected);
    }
    doc_free();
}

} // namespace
