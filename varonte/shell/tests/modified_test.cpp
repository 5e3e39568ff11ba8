// Every command that changes the design marks it modified: File > Open and Quit then ask
// before the change is dropped.
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "varonte/document/colorway.h"
#include "varonte/document/dzn.h"
#include "varonte/document/imgio.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette.h"
#include "varonte/document/palette_edit.h"
#include "varonte/document/repeat.h"
#include "varonte/document/layer_cmd.h"
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/editing/transform.h"
#include "varonte/shell/tools.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/morph.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/tests/canvas_fixture.h"
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// Holds the text of each box raised since the last clear. The test compares the whole vector, so a
// command that asks twice, or asks something else as well, fails like one that stays silent.
std::vector<std::string> boxes;
// The marker plane case sets this to 1 for its own run and back to 0 at once, because the File >
// Open and Quit questions that follow must be answered with cancel.
int box_answer; // 0: the last button (cancel)
} // namespace

// Takes the place of a dialog that would wait for a user: it stores the text as passed, without
// filling in the variable arguments, and returns the prepared answer. A null text is stored as an
// empty string, since std::string cannot be built from null.
int alert_box(int, const char *text, ...)
{
    boxes.push_back(text ? text : "");
    return box_answer;
}

namespace {

class ShellEnv : public ::testing::Environment {
  public:
    void SetUp() override
    {
        home = shell_headless_start("modified-test", "modifiedtest");
        app_make_folders();
        prefs_load();
        ui_state.main_window = XwCreateWindow(-7, 10, 10, 400, 300, nullptr);
    }
    void TearDown() override
    {
        doc_free();
        // With an error code passed in, a folder that cannot be removed does not throw out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::string home;
};
// The variable exists for its initializer, which registers the environment before main runs the
// tests. GoogleTest owns the object from then on, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment *env = ::testing::AddGlobalTestEnvironment(new ShellEnv);

// Red, blue, green and grey bands, and two more colours, in the given marker variant.
void make_design(int variant)
{
    make_doc(60, 24, 6, 0, variant);
    Document &d = cur_doc;
    const PaletteEntry pal[6] = {{0, 255, 0, 0}, {0, 0, 0, 255}, {0, 0, 255, 0},
                                 {0, 128, 128, 128}, {0, 139, 61, 100}, {0, 0, 0, 0}};
    for (int i = 0; i < 6; i++)
        d.palette[i] = pal[i];
    // The picture uses all six palette entries. Rows 0 to 3 are entry 3, rows 20 to 23 alternate
    // entries 4 and 5, and the rows between hold ten-pixel bands that move one pixel left per row:
    // x = 12, r = 8 gives 20 % 30 / 10 = 2.
    std::vector<uint32_t> row(60);
    for (int r = 0; r < d.height; r++) {
        for (int x = 0; x < 60; x++)
            row[size_t(x)] = r < 4 ? 3u : r >= 20 ? uint32_t(4 + x % 2) : uint32_t((x + r) % 30 / 10);
        line_put(row.data(), r, 0, 60);
    }
    lut_update(LUT_BUILD);
    // Drawing the picture must leave no steps behind, so that the undo and redo cases act on the
    // stroke they made themselves.
    undo_clear_all();
    // The brush settings are global and outlive a design; resetting them keeps a stroke from
    // depending on the cases run before it.
    brush_settings_defaults(&brush_settings);
    brush_settings.paint_mode = 0;
    paint_mode_apply(0);
    ui_set_current_colour(1);
}

// A layered design of four layers with a few combinations painted.
void make_layered_design()
{
    // A fixed seed gives the same layered design on every run.
    std::mt19937 rng(4);
    make_layered(rng, 4, 60, 24, 6);
    std::vector<uint32_t> row(60);
    for (int r = 0; r < 24; r++) {
        for (int x = 0; x < 60; x++) {
            // Each pixel gets a combination with one layer flag set, cycling through layers 1, 2
            // and 3 along the row: x = 4 sets combo[2].
            uint8_t combo[LAYER_MAX] = {};
            combo[1 + x % 3] = 1;
            // A negative result is raised to 0 before the cast, which would otherwise turn it into
            // a huge index.
            row[size_t(x)] = uint32_t(std::max(layer_find_or_add_combo(combo), 0));
        }
        line_put(row.data(), r, 0, 60);
    }
    lut_update(LUT_BUILD);
    undo_clear_all();
    // Layer 2 becomes the only one selected; the count is taken after the flags are written so
    // that it agrees with them.
    memset(layer_sel.selected, 0, sizeof layer_sel.selected);
    layer_sel.selected[2] = 1;
    layer_count_selected();
}

void trap(int knockout)
{
    // Matrix and settings are global, so both are put back first. Then a single cell, [0][1], gets
    // a width, and the two trap cases differ in knockout alone.
    trap_matrix_reset();
    trap_settings = TrapSettings{};
    trap_settings.knockout = knockout;
    trap_matrix.cell[0][1].width = 1;
    morph_trap_run(3);
}

} // namespace

TEST(Modified, EveryChangeAsksAtOpenAndQuit)
{
    // Separates the two parts of a pick list and counts as an entry itself: {0, 1, END, 3} is
    // passed with length 4.
    const uint32_t END = PAL_PICK_END;
    struct Case {
        const char *name;
        std::function<void()> before; // runs before the design counts as saved
        std::function<void()> run;
    };
    const Case cases[] = {
        {"merge", nullptr, [] { const uint32_t p[] = {0, 2}; pal_merge_apply(p, 2); }},
        {"merge many", nullptr, [&] { const uint32_t p[] = {0, 1, END, 3}; pal_merge_apply(p, 4); }},
        {"swap", nullptr, [] { pal_swap_apply(1, 4); }},
        {"reorder", nullptr, [] { const uint32_t p[] = {5, 2}; pal_reorder_apply(p, 2); }},
        {"nearest", nullptr, [] { const uint32_t p[] = {0, 5}; pal_nearest_apply(p, 2); }},
        {"tolerance", nullptr, [] { pal_tolerance_apply(3, 40); }},
        {"keep", nullptr, [&] { const uint32_t p[] = {0, 5, END, 1}; pal_keep_apply(p, 4); }},
        {"keep a typed colour", nullptr,
         [&] {
             // Entry 6 lies just past the six that make_design fills, so the list names a colour
             // that no pixel uses.
             cur_doc.palette[6] = PaletteEntry{0, 1, 2, 3};
             const uint32_t p[] = {0, 5, END, 6};
             pal_keep_apply(p, 4);
         }},
        {"compact", [] { cur_doc.palette[5] = cur_doc.palette[0]; }, [] { pal_compact(1); }},
        {"paint stroke", nullptr, [] { stroke_across(0); }},
        {"blur stroke", nullptr, [] { stroke_across(8); }},
        {"trap", nullptr, [] { trap(0); }},
        {"trap knockout", nullptr, [] { trap(1); }},
        {"matte", nullptr, [] { morph_matte_run(3, {1, 1, 1, 0, 0, 0}, 2); }},
        {"undo", [] { stroke_across(0); }, [] { undo_revert_step(); }},
        {"redo", [] { stroke_across(0); undo_revert_step(); }, [] { undo_redo_step(); }},
        {"colourway", nullptr, [] { cw_add(); }},
        {"repeat step", nullptr, [] { repeat_set_step_x(20); }},
        {"repeat fold", nullptr, [] { repeat_fold_image(30, 12, 0, 0, 60, 24); }},
        {"colourway deleted", [] { cw_add(); }, [] { cw_delete(0); }},
        {"every colourway deleted", [] { cw_add(); }, [] { cw_delete_all(0); }},
        {"colour edited in the list",
         [] { palwin.edited = 2; },
         [] {
             ColorEntry c{};
             c.r = 9, c.g = 8, c.b = 7;
             palwin_apply_color(&c);
         }},
        {"to grey", nullptr, [] { doc_to_grey(); }},
        {"marker plane", nullptr, [] { box_answer = 1; bitplane_op(0); box_answer = 0; }},
        {"canvas tiled", nullptr, [] { xf_tile_canvas(30, 90, 0, 0, 0); }},
        {"quarter turn", nullptr,
         [] {
             // The turned design is read back from the temporary path only when the turn returned
             // 0.
             if (xf_rotate90(&cur_doc, 90) == 0)
                 xf_reload(xf_temp_design_path());
         }},
        {"layers cleared", make_layered_design, [] { layer_clear_selected(0); }},
        {"layers deleted", make_layered_design, [] { layer_delete_selected(0); }},
        {"layers reordered", make_layered_design, [] { const int p[] = {3, 1}; layer_reorder_to(p, 2); }},
        {"layer colour edited", [] { make_layered_design(); palwin.edited = 1; },
         [] {
             ColorEntry c{};
             c.r = 200, c.g = 10, c.b = 30;
             palwin_apply_color(&c);
         }},
        {"layered stroke", make_layered_design, [] { stroke_across(0); }},
        {"import", nullptr,
         [] {
             const std::string path = std::string(sys_special_folder(SYS_FOLDER_TEMP)) + "/import.dzn";
             dzn_save(path.c_str(), DZN_SAVE_SNAPSHOT);
             doc_import(path.c_str(), 20);
             unlink(path.c_str());
         }},
    };
    // Each case runs on a fresh design in both variants. The cases that build a layered design
    // replace it in their before step, which does not pass the variant on.
    for (int variant : {0, 2})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", marker variant " << variant);
            make_design(variant);
            if (c.before)
                c.before();
            // Set after the before step, which may itself modify the design; otherwise a mark left
            // by the preparation would let a command pass that sets none.
            cur_doc.state = DOC_SAVED;
            c.run();
            // ADD_FAILURE with continue, rather than an ASSERT, reports this command by its trace
            // and still runs the remaining ones.
            if (cur_doc.state != DOC_MODIFIED) {
                ADD_FAILURE() << "not marked modified"; // Quit would end the test
                continue;
            }
            boxes.clear();
            // The box is answered with cancel, so the design stays open and modified, and Quit has
            // something to ask about right after.
            menu_command(24); // File > Open
            EXPECT_EQ(boxes, std::vector<std::string>{msg_text(403)});
            boxes.clear();
            EXPECT_EQ(app_quit(), 1); // cancelled: still running
            EXPECT_EQ(boxes, std::vector<std::string>{msg_text(403)});
        }
    cur_doc.state = DOC_EMPTY;
}
