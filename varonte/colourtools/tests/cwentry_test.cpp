// Colourways of grouped and layered designs, choosing and setting entries, the entry
// under the pointer, and the colour entry dialog driven headless.
#include "clib_fixture.h"
#include "libs/xw/tests/xw_fixture.h"
#include "libs/base/msg.h"
#include "varonte/colourtools/cwentry.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/document/colorway.h"
#include "varonte/document/layer.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "libs/base/prru_records.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/app.h"
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/view_render.h"
#include "varonte/printing/printer_list.h"
#include "varonte/printing/ui/gamut_menu.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

ClibHome *home;

struct Env : ::testing::Environment {
    void SetUp() override
    {
        home = new ClibHome;
        mem_init();
        XwInit("cwentrytest", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        XwWin *main = XwCreateWindow(-7, 100, 100, 800, 600, nullptr);
        XwShowWindow(main, 1);
        xw_drain();
    }
    void TearDown() override
    {
        doc_free();
        delete home;
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

uint32_t rgb(const ColorEntry &e) { return uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b; }

void set_entry(int cw, int entry, uint32_t v)
{
    ColorEntry &e = cur_doc.colourways[cw].entries[entry];
    e.r = uint8_t(v >> 16), e.g = uint8_t(v >> 8), e.b = uint8_t(v);
}

void reset_colourways()
{
    cw_delete_all(0);
    cw_tables.clear();
    cw_isolate = 0;
    cw_advance_options = 0;
    cw_current = cw_current_entry = 0;
    memset(cw_pane_value, 0, sizeof cw_pane_value);
    ui_state.panes_across = ui_state.panes_down = 1;
}

// A design of 4 colours in two separation groups (the second also names an index
// beyond the palette, as a damaged file may).
struct Groups {
    uint32_t first[2] = {0, 1}, second[3] = {2, 3, 99};
    SeparationGroup groups[2] = {{0x323232, 2, first}, {0x646464, 3, second}};
    Groups()
    {
        make_doc(8, 1, 4);
        cur_doc.palette[0] = {0, 10, 20, 30};
        cur_doc.palette[1] = {0, 40, 50, 60};
        cur_doc.palette[2] = {0, 250, 5, 0};
        cur_doc.palette[3] = {0, 10, 10, 10};
        cur_doc.sep_groups = groups;
        cur_doc.sep_group_count = 2;
    }
    ~Groups()
    {
        cur_doc.sep_groups = nullptr;
        cur_doc.sep_group_count = 0;
        reset_colourways();
    }
};

} // namespace

TEST(ColourwayGroups, EntriesShiftTheirGroupsPaletteAndIsolateShowsTheGroupBlack)
{
    Groups g;
    ASSERT_EQ(cw_add(), 0);
    ASSERT_EQ(cur_doc.colourways[0].count, 2);
    EXPECT_EQ(rgb(cur_doc.colourways[0].entries[1]), 0x646464u); // made from the groups
    cw_build_rgb_table(0, nullptr);
    EXPECT_EQ(cw_tables[0], (std::vector<uint32_t>{0x0A141E, 0x28323C, 0xFA0500, 0x0A0A0A}));
    set_entry(0, 1, 0x6E5A64); // (+10, -10, 0)
    cw_build_rgb_table(0, nullptr);
    EXPECT_EQ(cw_tables[0], (std::vector<uint32_t>{0x0A141E, 0x28323C, 0xFF0000, 0x14000A}));
    // A Lab entry is converted first.
    ColorEntry &lab = cur_doc.colourways[0].entries[0];
    lab.flags = COLOR_KIND_LAB | CE_PRESENT;
    lab.values.f[0] = 100, lab.values.f[1] = 0, lab.values.f[2] = 0;
    cw_build_rgb_table(0, nullptr);
    EXPECT_GE(lab.r, 250);
    // (10, 20, 30) and (40, 50, 60) + white - (50, 50, 50), clamped.
    EXPECT_EQ(cw_tables[0][0], 0xD7E1EBu);
    EXPECT_EQ(cw_tables[0][1], 0xF5FFFFu);
    cw_isolate = 1;
    cw_current_entry = 1;
    cw_build_rgb_table(0, nullptr);
    EXPECT_EQ(cw_tables[0], (std::vector<uint32_t>{0xFFFFFF, 0xFFFFFF, 0, 0}));
}

TEST(Colourways, SelectingAndSettingEntriesFollowTheOptions)
{
    make_doc(8, 1, 3);
    for (int i = 0; i < 3; i++)
        cur_doc.palette[i] = {0, uint8_t(i), uint8_t(i), uint8_t(i)};
    ASSERT_EQ(cw_add(), 0);
    ASSERT_EQ(cw_add(), 1);
    for (int k = 0; k < 2; k++)
        cw_build_rgb_table(k, nullptr);
    cw_select(3); // modulo the count
    EXPECT_EQ(cw_current, 1);
    EXPECT_EQ(cw_pane_value[0], 2); // one pane shows the current colourway
    uint32_t len = 0;
    EXPECT_EQ(cw_pane_table(0, &len), cw_tables[1].data());
    EXPECT_EQ(len, 3u);
    cw_select(-2);
    EXPECT_EQ(cw_current, 0);
    cw_select_color(5);
    EXPECT_EQ(cw_current_entry, 2);

    // The caller pushes undo; the entry, its table and the advance follow.
    struct Case {
        int options, cw, entry;
        uint32_t colour;
        int cw_after, entry_after;
    } cases[] = {
        {0, 0, 1, 0x112233, 0, 1},
        {CW_ADVANCE_ENTRY, 0, 2, 0x445566, 0, 0},
        {CW_ADVANCE_ENTRY | CW_ADVANCE_COLOURWAY, 0, 2, 0x778899, 1, 0},
        {CW_ADVANCE_COLOURWAY, 1, 1, 0xAABBCC, 0, 2},
    };
    cw_undo_clear();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.colour);
        cw_select(c.cw);
        cw_select_color(c.entry);
        cw_advance_options = c.options;
        ColorEntry e{};
        e.r = uint8_t(c.colour >> 16), e.g = uint8_t(c.colour >> 8), e.b = uint8_t(c.colour);
        cw_set_color_entry(&e);
        EXPECT_EQ(rgb(cur_doc.colourways[c.cw].entries[c.entry]), c.colour);
        EXPECT_EQ(cw_tables[size_t(c.cw)][size_t(c.entry)], c.colour);
        EXPECT_EQ(cw_current, c.cw_after);
        EXPECT_EQ(cw_current_entry, c.entry_after);
    }
    EXPECT_EQ(cw_undo_stack.count, 0);
    // Undo rebuilds the current colourway's table.
    cw_select(0);
    cw_select_color(1);
    cw_advance_options = 0;
    cw_undo_push(0, 1);
    ColorEntry e{};
    e.b = 7;
    cw_set_color_entry(&e);
    EXPECT_EQ(cw_tables[0][1], 7u);
    cw_undo();
    EXPECT_EQ(cw_tables[0][1], 0x112233u);
    reset_colourways();
}

TEST(Colourways, ChoosingALayerEntrySelectsThatLayerOnly)
{
    std::mt19937 rng(5);
    make_layered(rng, 4);
    ASSERT_EQ(cw_add(), 0);
    layer_sel.selected[1] = layer_sel.selected[3] = 1;
    cw_select_color(6);
    EXPECT_EQ(cw_current_entry, 2);
    EXPECT_EQ((std::vector<int>(layer_sel.selected, layer_sel.selected + 4)), (std::vector<int>{0, 0, 1, 0}));
    EXPECT_EQ(layer_sel.last_selected, 2);
    reset_colourways();
}

TEST(Colourways, EntryToRgbConvertsLabOnce)
{
    struct Case {
        uint8_t flags;
        float L;
        bool converted;
    } cases[] = {
        {COLOR_KIND_LAB | CE_OUT_OF_GAMUT, 100, true}, // white; sRGB has no hull: flag cleared
        {COLOR_KIND_LAB | CE_RGB_DERIVED, 100, false},
        {COLOR_KIND_RGB, 100, false},
    };
    for (const Case &c : cases) {
        ColorEntry e{};
        e.r = e.g = e.b = 9;
        e.flags = c.flags;
        e.values.f[0] = c.L;
        cw_entry_to_rgb(&e);
        EXPECT_EQ(e.r >= 250, c.converted) << int(c.flags);
        EXPECT_TRUE(e.flags & CE_RGB_DERIVED);
        EXPECT_EQ(e.flags & CE_OUT_OF_GAMUT, c.converted ? 0 : c.flags & CE_OUT_OF_GAMUT);
    }
}

TEST(Colourways, EntryUnderThePointerInTheGrid)
{
    make_doc(4, 2, 3);
    ASSERT_EQ(cw_add(), 0);
    ASSERT_EQ(cw_add(), 1);
    ASSERT_EQ(cw_add(), 2);
    ui_state.zoom_in = ui_state.zoom_out = 1;
    ui_state.origin_x = ui_state.origin_y = 0;
    ui_state.panes_across = 2, ui_state.panes_down = 1;
    ui_state.view_w = cur_doc.width, ui_state.view_h = cur_doc.height;
    ASSERT_EQ(view_resize(40, 20), 0);
    // Cell (1, 0) holds colour 2 with a marker bit above the index bits.
    view_index_buffer[1] = int32_t(2 | (seg_format_current->index_mask + 1));
    cw_pane_value[0] = 0; // empty
    cw_pane_value[1] = 2; // colourway 1
    cw_current = 2;
    XwCurrentEvent.window = nullptr;
    struct Case {
        int x, found, cw, entry;
    } cases[] = {
        {1, 1, 2, 2},  // empty pane: the current colourway
        {21, 1, 1, 2}, // the second pane's colourway, same pixel
        {-5, 0, 2, 0},
    };
    for (const Case &c : cases) {
        pointer_canvas_x = c.x, pointer_canvas_y = 0;
        int cw = -1, entry = -1;
        EXPECT_EQ(cw_color_under_cursor(&cw, &entry), c.found) << c.x;
        EXPECT_EQ(cw, c.cw) << c.x;
        if (c.found) {
            EXPECT_EQ(entry, c.entry) << c.x;
        }
    }
    view_free_buffers();
    reset_colourways();
}

TEST(Colourways, TheCanvasRecoloursOnlyThePaneWhoseColourwayChanged)
{
    make_doc(4, 2, 3);
    for (int k = 0; k < 3; k++)
        ASSERT_EQ(cw_add(), k);
    cw_changed_pane(); // forget the tables the additions built
    cw_pane_value[0] = 1, cw_pane_value[1] = 3, cw_pane_value[2] = 3;
    struct Case {
        std::vector<int> rebuilt;
        int pane;
    } cases[] = {
        {{0}, 0},     // the pane that shows it
        {{0, 0}, 0},  // the same colourway twice
        {{0, 1}, -1}, // two colourways: every pane
        {{2}, -1},    // shown in two panes
        {{1}, -1},    // shown in none
        {{}, -1},     // nothing rebuilt
    };
    for (const Case &c : cases) {
        for (int k : c.rebuilt)
            cw_build_rgb_table(k, nullptr);
        EXPECT_EQ(cw_changed_pane(), c.pane) << c.rebuilt.size();
    }
    std::fill(cw_pane_value, cw_pane_value + CW_MAX_PANES, int16_t(0));
    reset_colourways();
}

TEST(Colourways, LayeredEntryUnderThePointerNeedsOneInkedLayer)
{
    std::mt19937 rng(9);
    make_layered(rng, 4);
    Document &d = cur_doc;
    const uint8_t rows[3][4] = {{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 0, 0, 0}};
    for (int i = 0; i < 3; i++)
        memcpy(d.combo_table + size_t(i + 1) * 4, rows[i], 4);
    d.colours = 4;
    ASSERT_EQ(cw_add(), 0);
    ui_state.zoom_in = ui_state.zoom_out = 1;
    ui_state.origin_x = ui_state.origin_y = 0;
    ui_state.view_w = cur_doc.width, ui_state.view_h = cur_doc.height;
    ASSERT_EQ(view_resize(40, 20), 0);
    XwCurrentEvent.window = nullptr;
    struct Case {
        int index, found, entry;
    } cases[] = {{1, 1, 2}, {2, 0, 0}, {3, 0, 0}};
    for (const Case &c : cases) {
        view_index_buffer[0] = c.index;
        pointer_canvas_x = pointer_canvas_y = 0;
        int cw = -1, entry = 0;
        EXPECT_EQ(cw_color_under_cursor(&cw, &entry), c.found) << c.index;
        if (c.found) {
            EXPECT_EQ(entry, c.entry);
        }
    }
    view_free_buffers();
    reset_colourways();
}

// ---- the dialog ------------------------------------------------------------------------

namespace {

XwWin *dialog() { return XwFindWindow(dpy_get_foreground()); }

// The dialog opens around the pointer, which stays over it: keys go to the window under it.
void pointer_to_screen_middle() { dpy_headless_mouse_move(400, 300); }

void key(int vk)
{
    dpy_headless_key(vk, 1);
    dpy_headless_key(vk, 0);
}

// Types text into a field of the dialog and presses Return (or Tab).
void type_into(int id, const char *text, int vk = DPY_VK_RETURN)
{
    XwWin *f = XwFindChild(dialog(), id);
    XwSetText(f, text);
    XwSetFocus(f);
    key(vk);
}

void write_library(const char *file, std::vector<std::pair<const char *, uint32_t>> colours)
{
    std::vector<uint8_t> block(sizeof(ColorLibrary) + (colours.size() + 1) * sizeof(ColorEntry));
    auto *lib = reinterpret_cast<ColorLibrary *>(block.data());
    lib->count = uint16_t(colours.size());
    lib->columns = 4, lib->rows = 4;
    for (size_t i = 0; i < colours.size(); i++) {
        ColorEntry &ce = clib_entries(lib)[i];
        snprintf(ce.name, sizeof ce.name, "%s", colours[i].first);
        ce.r = uint8_t(colours[i].second >> 16), ce.g = uint8_t(colours[i].second >> 8), ce.b = uint8_t(colours[i].second);
        ce.flags = CE_PRESENT;
    }
    ASSERT_EQ(cfd_write((home->colours + "/" + file).c_str(), lib), 0);
}

std::string button_text(int id)
{
    char buf[XW_TEXT_SIZE];
    return XwGetText(XwFindChild(dialog(), id), buf);
}

} // namespace

TEST(ColourEntryDialog, TypedValuesAcceptOrBeep)
{
    pointer_to_screen_middle();
    auto &script = xw_script();
    *ui_current_color_entry() = {};
    script.push_back([] { type_into(310, "10 20 30"); });
    EXPECT_EQ(cw_color_entry_dialog(3, nullptr, 0), 1);
    ColorEntry *c = ui_current_color_entry();
    EXPECT_EQ(rgb(*c), 0x0A141Eu);
    EXPECT_EQ(c->flags & COLOR_KIND_MASK, COLOR_KIND_RGB);
    EXPECT_STREQ(c->name, "10 20 30");

    // A bad value beeps and keeps the dialog; an empty value moves on to the name;
    // Escape cancels.
    int beeps = dpy_headless_beeps();
    script.push_back([] { type_into(310, "300 0 0"); });
    script.push_back([] {
        XwWin *d = dialog();
        EXPECT_TRUE(d && XwFindChild(d, 310));
        type_into(310, "", DPY_VK_TAB);
    });
    script.push_back([] { key(DPY_VK_ESCAPE); });
    EXPECT_EQ(cw_color_entry_dialog(3, nullptr, 0), 0);
    EXPECT_EQ(dpy_headless_beeps() - beeps, 1);

    // Lab gets its RGB through the display profile.
    script.push_back([] { type_into(310, "100.0 0 0"); });
    EXPECT_EQ(cw_color_entry_dialog(3, nullptr, 0), 1);
    EXPECT_EQ(c->flags & COLOR_KIND_MASK, COLOR_KIND_LAB);
    EXPECT_GE(c->r, 250);
    EXPECT_TRUE(c->flags & CE_RGB_DERIVED);

    // The close box cancels.
    script.push_back([] { XwPostEvent(dialog(), EV_KILLWIN, 0, 0, 0); });
    EXPECT_EQ(cw_color_entry_dialog(3, nullptr, 0), 0);

    // Tab over the dialog moves between the two fields; the selection-done event accepts.
    script.push_back([] {
        XwSetFocus(dialog());
        key(DPY_VK_TAB);
    });
    script.push_back([] {
        EXPECT_EQ(dpy_get_focus(), XwFindChild(dialog(), 311)->native);
        XwSetFocus(dialog());
        key(DPY_VK_TAB);
    });
    script.push_back([] {
        EXPECT_EQ(dpy_get_focus(), XwFindChild(dialog(), 310)->native);
        XwPostEvent(dialog(), EV_APP_SELECTION_DONE, 0, 0, 0);
    });
    EXPECT_EQ(cw_color_entry_dialog(3, nullptr, 0), 1);
}

TEST(ColourEntryDialog, NamesAreSearchedAndSeveralResultsBrowsed)
{
    pointer_to_screen_middle();
    write_library("Sea.cfd", {{"Blue Sky", 0x0000C0}, {"Blue Deep", 0x000040}, {"Green", 0x00FF00}});
    auto &script = xw_script();
    // A single hit given by the caller is taken without the window.
    EXPECT_EQ(cw_color_entry_dialog(3, "Green", 0), 1);
    EXPECT_EQ(rgb(*ui_current_color_entry()), 0x00FF00u);
    EXPECT_TRUE(script.empty());

    // No hit beeps; several are browsed, kept inside the list, and Return takes one.
    int beeps = dpy_headless_beeps();
    script.push_back([] { type_into(311, "Red"); });
    script.push_back([] { type_into(311, "Blue"); });
    script.push_back([] {
        EXPECT_FALSE(XwFindChild(dialog(), 311)->bits & XW_BIT_SHOWN);
        EXPECT_EQ(button_text(221), "1 / 2");
        key(DPY_VK_DOWN);
        key(DPY_VK_DOWN);
    });
    script.push_back([] {
        EXPECT_EQ(button_text(221), "2 / 2");
        EXPECT_EQ(button_text(313), "Blue Deep");
        EXPECT_EQ(button_text(312), "Sea.cfd");
        EXPECT_EQ(uint32_t(XwFindChild(dialog(), 221)->value), 0x000040u);
        key(DPY_VK_UP);
        key(DPY_VK_UP);
    });
    script.push_back([] {
        EXPECT_EQ(button_text(221), "1 / 2");
        key(DPY_VK_RETURN);
    });
    EXPECT_EQ(cw_color_entry_dialog(3, nullptr, 0), 1);
    EXPECT_EQ(dpy_headless_beeps() - beeps, 1);
    EXPECT_STREQ(ui_current_color_entry()->name, "Blue Sky");

    // Escape while browsing goes back to the empty fields; a second Escape cancels.
    script.push_back([] { type_into(311, "Blue"); });
    script.push_back([] { key(DPY_VK_ESCAPE); });
    script.push_back([] {
        EXPECT_TRUE(XwFindChild(dialog(), 311)->bits & XW_BIT_SHOWN);
        EXPECT_EQ(button_text(311), "");
        EXPECT_EQ(button_text(221), "");
        EXPECT_EQ(uint32_t(XwFindChild(dialog(), 221)->value), 0x808080u);
        key(DPY_VK_ESCAPE);
    });
    EXPECT_EQ(cw_color_entry_dialog(3, nullptr, 0), 0);
    EXPECT_TRUE(script.empty());
}

// The current library is a file whose name is not its text's UTF-8 form (raw Latin-1
// "\xE9t\xE9"): a search shows the colours of that file first, whether it was picked beside
// its UTF-8 twin or reached alone by its name as the preferences keep it (the next start),
// and no file's colours first once a new library replaced it.
TEST(ColourEntryDialog, TheCurrentLibrarysOwnFileIsSearchedFirst)
{
    pointer_to_screen_middle();
    write_library("Alpha.cfd", {{"Azure Alpha", 0x000080}}); // listed before both twins
    write_library("\xE9t\xE9.cfd", {{"Azure Raw", 0x0000C0}});
    struct Case {
        const char *what;
        bool twin;
        std::function<void()> load;
        const char *first;
    };
    const Case cases[] = {
        {"picked beside its twin", true, [] { ASSERT_EQ(clib_load_file("\xE9t\xE9.cfd", 0), 1); }, "Azure Raw"},
        {"by its kept name", false, [] { ASSERT_EQ(clib_load_by_name("\xE9t\xE9", 0), 1); }, "Azure Raw"},
        {"a new library after it", false,
         [] {
             ASSERT_EQ(clib_load_file("\xE9t\xE9.cfd", 0), 1);
             xw_script().push_back([] { xw_click_win(XwFindChild(dialog(), 185)); });
             clib_from_palette_dialog(1);
         },
         "Azure Alpha"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.twin)
            write_library("\xC3\xA9t\xC3\xA9.cfd", {{"Azure Twin", 0x000040}});
        else
            std::filesystem::remove(home->colours + "/\xC3\xA9t\xC3\xA9.cfd");
        c.load();
        clib.modified = 0;
        const size_t results = c.twin ? 3 : 2;
        auto &script = xw_script();
        script.push_back([] { type_into(311, "Azure"); });
        script.push_back([&] {
            EXPECT_EQ(button_text(221), "1 / " + std::to_string(results));
            EXPECT_EQ(button_text(313), c.first);
            key(DPY_VK_RETURN);
        });
        EXPECT_EQ(cw_color_entry_dialog(3, nullptr, 0), 1);
        EXPECT_TRUE(script.empty());
        EXPECT_STREQ(ui_current_color_entry()->name, c.first);
    }
    for (const char *f : {"Alpha.cfd", "\xE9t\xE9.cfd"})
        std::filesystem::remove(home->colours + "/" + f);
}

TEST(ColourEntryDialog, GamutMenuOpensThePrintersGamuts)
{
    // One printer whose folder holds a gamut measured from sRGB and a damaged one.
    memset(prt_list, 0, sizeof prt_list);
    snprintf(prt_list[0].name, sizeof prt_list[0].name, "Jet");
    snprintf(prt_list[0].driver, sizeof prt_list[0].driver, "Raw");
    const std::string folder = prt_printer_folder(&prt_list[0]);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::vector<ChartSample> samples(125);
    gamut_chart_samples(5, 0, samples.data());
    for (ChartSample &c : samples)
        color_profile_rgb_to_lab(ui_state.srgb_profile, c.R, c.G, c.B, &c.L, &c.a, &c.b);
    int g = gamut_from_samples(5, 0, samples.data());
    ASSERT_GT(g, 0);
    ASSERT_EQ(gamut_write(g, (folder + "/Good.gamut").c_str()), 1);
    color_profile_close(g);
    FILE *f = fopen((folder + "/Bad.gamut").c_str(), "wb");
    fputs("not a gamut", f);
    fclose(f);
    // Bad is the newer file: the submenu lists oldest first.
    const std::string bad = folder + "/Bad.gamut";
    struct timespec times[2] = {{2000000000, 0}, {2000000000, 0}};
    utimensat(AT_FDCWD, bad.c_str(), times, 0);

    XwMenuItem *menu = prt_gamut_menu_build();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu[0].id, 10000);
    EXPECT_STREQ(menu[1].text, "Jet");
    auto *sub = reinterpret_cast<XwMenuItem *>(menu[1].id);
    EXPECT_STREQ(sub[0].text, "Good");
    EXPECT_EQ(sub[1].id, 10002);
    EXPECT_EQ(menu[2].text, nullptr);
    char name[80], path[PATH_MAX];
    EXPECT_EQ(prt_gamut_menu_item(10001, name, path), 1);
    EXPECT_STREQ(name, "Jet - Good");
    EXPECT_EQ(std::string(path), folder + "/Good.gamut");
    EXPECT_EQ(prt_gamut_menu_item(10003, name, path), 0);

    pointer_to_screen_middle();
    auto &script = xw_script();
    script.push_back([] { XwPostEvent(dialog(), EV_MENUSELECT, 10001, 0, 0); });
    script.push_back([] {
        EXPECT_EQ(button_text(484), "Jet - Good");
        EXPECT_GT(ui_state.check_profile, 0);
        // RGB input takes its Lab from the chosen gamut.
        type_into(310, "255 255 255");
    });
    EXPECT_EQ(cw_color_entry_dialog(3, nullptr, 0), 1);
    EXPECT_EQ(ui_current_color_entry()->flags & COLOR_KIND_MASK, COLOR_KIND_LAB);
    EXPECT_GT(ui_current_color_entry()->values.f[0], 90);
    EXPECT_STREQ(ui_state.check_printer_name, "Jet - Good");

    // A gamut that does not open shows "no profile" and forgets name and path.
    script.push_back([] { XwPostEvent(dialog(), EV_MENUSELECT, 10002, 0, 0); });
    script.push_back([] {
        EXPECT_EQ(button_text(484), msg_text(280));
        key(DPY_VK_ESCAPE);
    });
    EXPECT_EQ(cw_color_entry_dialog(3, nullptr, 0), 0);
    EXPECT_EQ(ui_state.check_profile, 0);
    EXPECT_STREQ(ui_state.check_printer_name, "");
    EXPECT_STREQ(ui_state.check_profile_path, "");
}
