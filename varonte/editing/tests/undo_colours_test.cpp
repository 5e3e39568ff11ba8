// Commands that append palette colours as they change the design: undo gives the design
// back byte for byte, its palette and colourways included, and redo the change.
#include "varonte/document/tests/doc_fixture.h"
#include "libs/base/sys.h"
#include "varonte/document/colorway.h"
#include "varonte/document/dzn.h"
#include "varonte/document/lut.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/morph.h"
#include "varonte/shell/app.h"
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Red, blue and green bands over a field of grey, with a colourway; 30 colours when
// full, so that the colours appended widen the index by a bit.
void make_bands(int colours)
{
    make_doc(60, 24, colours);
    Document &d = cur_doc;
    for (int i = 0; i < colours; i++)
        d.palette[i] = PaletteEntry{0, uint8_t(7 * i), uint8_t(255 - 5 * i), uint8_t(90 + i)};
    d.palette[0] = PaletteEntry{0, 255, 0, 0};
    d.palette[1] = PaletteEntry{0, 0, 0, 255};
    d.palette[2] = PaletteEntry{0, 0, 255, 0};
    d.palette[3] = PaletteEntry{0, 128, 128, 128};
    std::vector<uint32_t> row(60);
    for (int r = 0; r < d.height; r++) {
        for (int x = 0; x < 60; x++)
            row[size_t(x)] = r < 4 || r >= 20 ? 3u : (x + r) % 30 < 10 ? 0u : (x + r) % 30 < 20 ? 1u : 2u;
        line_put(row.data(), r, 0, 60);
    }
    lut_update(LUT_BUILD);
    ASSERT_GE(cw_add(), 0);
    undo_reset();
    brush_settings_defaults(&brush_settings);
    brush_settings.paint_mode = 0;
    paint_mode_apply(0);
    ui_set_current_colour(0);
}

} // namespace

TEST(UndoColours, CommandsThatAppendColoursUndoByteForByte)
{
    struct Case {
        const char *name;
        int colours;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"trap knockout", 4,
         [] {
             trap_matrix_reset();
             trap_settings = TrapSettings{};
             trap_settings.knockout = 1;
             trap_matrix.cell[0][1].width = 1;
             trap_matrix.cell[0][2].width = 1;
             ASSERT_EQ(morph_trap_run(3), 0);
         }},
        {"matte", 4, [] { ASSERT_EQ(morph_matte_run(3, {1, 1, 1, 0}, 2), 1); }},
        {"blur stroke", 4, [] { stroke_across(8, 2); }},
        {"emboss stroke", 4, [] { stroke_across(11, 2); }},
        {"blur stroke widening the index", 32, [] { stroke_across(8, 2); }},
        {"stroke in a typed colour", 4,
         [] {
             cur_doc.palette[4] = PaletteEntry{0, 10, 20, 30}; // typed, not yet an entry
             ui_set_current_colour(4);
             stroke_across(0, 2);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_bands(c.colours);
        const int colours0 = cur_doc.colours;
        const std::string before = design_bytes();
        c.run();
        ASSERT_GT(cur_doc.colours, colours0);
        ASSERT_EQ(undo_counts[UNDO_STACK], 1);
        const std::string after = design_bytes();
        undo_revert_step();
        EXPECT_EQ(cur_doc.colours, colours0);
        EXPECT_EQ(cur_doc.colourways[0].count, colours0);
        EXPECT_TRUE(design_bytes() == before);
        undo_redo_step();
        EXPECT_TRUE(design_bytes() == after);
        undo_revert_step();
        EXPECT_TRUE(design_bytes() == before);
    }
}
