// The colourway editor driven headless: its row arithmetic, panes, names, imports, the
// instrument connection and the loop with synthetic events.
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/colourtools/cards.h"
#include "varonte/colourtools/cwwin.h"
#include "varonte/colourtools/cwtable.h"
#include "libs/base/prru_records.h"
#include "varonte/document/colorway.h"
#include "varonte/document/mem.h"
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/mainwin.h"
#include "libs/base/msg.h"
#include "libs/base/prru.h"
#include "platform/ufx/ufx_dialog_ids.h"

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

XwHome *home;

struct Env : ::testing::Environment {
    void SetUp() override
    {
        home = new XwHome;
        msg_load_from(VT_MSGS_DIR);
        XwInit("cwwintest", "Test", XW_INIT_NOREG);
        dpy_headless_set_idle(xw_idle_sentinel);
        mem_init();
        app_init_globals();
        ui_state.main_window = XwCreateWindow(-7, 50, 50, 800, 600, nullptr);
        XwShowWindow(ui_state.main_window, 1);
        menu_update_bar();
        ui_lock(1);
        xw_drain();
    }
    void TearDown() override
    {
        doc_free();
        delete home;
    }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new Env);

void make_indexed(int colours, int colourways)
{
    make_doc(32, 4, colours);
    for (int i = 0; i < colours; i++)
        cur_doc.palette[i] = {0, uint8_t(i * 10), 0, 0};
    for (int j = 0; j < colourways; j++) {
        int k = cw_add();
        snprintf(cur_doc.colourways[k].name, sizeof cur_doc.colourways[k].name, "Way %d", j);
    }
}

std::string name_of(int k) { return cur_doc.colourways[k].name; }

// The main window hands its toolbar's choices to the installed table's owner, as the
// program's main window does.
void forward_toolbar(bool on)
{
    ui_state.main_window->callback = on ? [](int type) {
        if (type != EV_TOOLBARSELECT)
            return type;
        menu_forward(XwCurrentEvent.id);
        return 0;
    } : XwCallback(nullptr);
}

// A script step pressing toolbar item id where it is: a floating window the editor opened
// may lie over the toolbar.
void press_toolbar(int id)
{
    xw_script().push_back([id] {
        XwWin *b = XwFindToolbarItem(ui_state.main_window, id);
        dpy_post(b->native, DPY_LBUTTONDOWN, DPY_MK_LBUTTON, dpy_make_lparam(8, b->h / 2));
        dpy_post(b->native, DPY_LBUTTONUP, 0, dpy_make_lparam(8, b->h / 2));
    });
}

} // namespace

TEST(CwWindow, KeepsTheCurrentColourwayInView)
{
    make_indexed(3, 10);
    cw_editor = {};
    cw_editor.visible_rows = 3;
    struct {
        int top, current, want;
    } cases[] = {{0, 7, 5}, {5, 2, 2}, {4, 5, 4}, {0, 9, 7}, {3, 3, 3}};
    for (auto &c : cases) {
        cw_editor.top_row = c.top;
        cw_current = c.current;
        cw_window_proc(2);
        EXPECT_EQ(cw_editor.top_row, c.want) << c.top << " " << c.current;
    }
    make_indexed(3, 2); // all fit: the top row is 0
    cw_editor.top_row = 1;
    cw_window_proc(2);
    EXPECT_EQ(cw_editor.top_row, 0);
}

TEST(CwWindow, RowArithmetic)
{
    struct {
        int id, entries, top, row, cell;
    } spots[] = {{1, 3, 0, 0, 0}, {2, 3, 0, 0, 1}, {5, 3, 0, 0, 4}, {6, 3, 0, 1, 0}, {7, 3, 4, 5, 1}, {12, 10, 2, 2, 11}};
    for (auto &c : spots) {
        int row, cell;
        cw_spot_cell(c.id, c.entries, c.top, &row, &cell);
        EXPECT_EQ(row, c.row) << c.id;
        EXPECT_EQ(cell, c.cell) << c.id;
    }
    struct {
        int entries, screen, width;
    } widths[] = {{5, 1024, 283}, {100, 1024, 943}, {2000, 1024, 2143}, {0, 1024, 171}};
    for (auto &c : widths)
        EXPECT_EQ(cw_window_width(c.entries, c.screen), c.width) << c.entries;
}

TEST(CwWindow, TabWrapsToTheFirstColourway)
{
    make_indexed(3, 2);
    struct {
        int cw, entry, want_cw, want_entry;
    } cases[] = {{1, 2, 0, 0}, {0, 1, 0, 2}, {0, 2, 1, 0}};
    for (auto &c : cases) {
        int cw = c.cw, e = c.entry;
        cw_tab_next(&cw, &e);
        EXPECT_EQ(cw, c.want_cw);
        EXPECT_EQ(e, c.want_entry);
    }
    std::mt19937 rng(5);
    make_layered(rng, 4);
    cw_add();
    cw_add();
    int cw = 1, e = 3;
    cw_tab_next(&cw, &e);
    EXPECT_EQ(cw, 0);
    EXPECT_EQ(e, 1); // the fabric is skipped
}

TEST(CwWindow, PanesAfterADelete)
{
    struct {
        int deleted, count;
        uint32_t before[5], after[5];
    } cases[] = {
        {1, 3, {1, 2, 3, 4, 0}, {1, 1, 2, 3, 0}}, // the deleted one's pane shows the one before
        {0, 3, {1, 2, 3, 4, 0}, {0, 1, 2, 3, 0}}, // the first deleted: its pane empties
        {3, 3, {4, 3, 2, 1, 0}, {3, 3, 2, 1, 0}},
        {0, 1, {2, 2, 1, 0, 0}, {1, 1, 0, 0, 0}},
    };
    for (auto &c : cases) {
        uint32_t panes[5];
        memcpy(panes, c.before, sizeof panes);
        cw_panes_after_delete(panes, 5, c.deleted, c.count);
        for (int p = 0; p < 5; p++)
            EXPECT_EQ(panes[p], c.after[p]) << c.deleted << " pane " << p;
    }
}

TEST(CwWindow, SortNumberAndUniqueNames)
{
    make_indexed(2, 3);
    snprintf(cur_doc.colourways[0].name, 250, "b");
    snprintf(cur_doc.colourways[1].name, 250, "B");
    snprintf(cur_doc.colourways[2].name, 250, "a");
    cur_doc.colourways[2].entries[0].r = 77;
    cw_current = 2;
    uint32_t map[3];
    cw_sort_by_name(map);
    EXPECT_EQ(name_of(0), "B");
    EXPECT_EQ(name_of(1), "a");
    EXPECT_EQ(name_of(2), "b");
    EXPECT_EQ(map[1], 2u);
    EXPECT_EQ(cur_doc.colourways[1].entries[0].r, 77);
    EXPECT_EQ(cw_current, 1); // the current colourway follows its record

    char out[250];
    snprintf(cur_doc.colourways[0].name, 250, "Red");
    cw_unique_name("Red", out, sizeof out);
    EXPECT_STREQ(out, "Red-1");
    snprintf(cur_doc.colourways[1].name, 250, "Red-1");
    cw_unique_name("Red", out, sizeof out);
    EXPECT_STREQ(out, "Red-2");
    std::string long_name(249, 'x');
    cw_unique_name(long_name.c_str(), out, sizeof out);
    EXPECT_EQ(strlen(out), 249u);
    EXPECT_STREQ(out + 247, "-1");

    cw_number_names("V");
    EXPECT_EQ(name_of(0), "V1");
    EXPECT_EQ(name_of(2), "V3");
    cw_number_names(long_name.c_str());
    EXPECT_EQ(strlen(cur_doc.colourways[2].name), 249u);
    EXPECT_EQ(cur_doc.colourways[2].name[248], '3');
}

TEST(CwWindow, ImportReadsColourwaysOrASmallPalette)
{
    // A swatch document carries colourways "Way 0" and "Way 1".
    make_indexed(3, 2);
    cur_doc.colourways[1].entries[2].g = 222;
    std::string with_cw = home->dir + "/with.dzn";
    ASSERT_EQ(cw_export_write(with_cw.c_str()), 0);
    // Designs without colourways: palettes of 20 and of 40 colours.
    auto palette_file = [&](int colours) {
        std::string path = home->dir + "/pal" + std::to_string(colours) + ".dzn";
        PrruFile *f = prru_open(path.c_str(), "w");
        PrruInfo info = {};
        info.width = colours, info.height = 1, info.colours = colours, info.image_mode = MODE_INDEXED;
        std::vector<PaletteEntry> pal(static_cast<size_t>(colours));
        for (int i = 0; i < colours; i++)
            pal[size_t(i)] = {0, uint8_t(i), 1, 2};
        std::vector<uint32_t> row(static_cast<size_t>(colours));
        for (int i = 0; i < colours; i++)
            row[size_t(i)] = uint32_t(i);
        EXPECT_EQ(prru_write_tag(f, PRRU_TAG_INFO, &info, 1), 0);
        EXPECT_EQ(prru_write_tag(f, PRRU_TAG_PALETTE, pal.data(), colours), 0);
        EXPECT_EQ(prru_write_line(f, row.data()), 0);
        EXPECT_EQ(prru_close(f), 0);
        return path;
    };
    CwImport imp;
    ASSERT_EQ(cw_import_read(with_cw.c_str(), &imp), 0);
    EXPECT_EQ(imp.count, 2);
    EXPECT_EQ(imp.entries, 3);
    EXPECT_FALSE(imp.layered);
    EXPECT_STREQ(imp.colourways[1].name, "Way 1");
    EXPECT_EQ(imp.colourways[1].entries[2].g, 222);

    // Added under an equal name: asked, then "-1", then "-2"; "no" adds nothing.
    make_indexed(3, 1);
    cw_current = 0;
    xw_script().push_back([] { xw_press_box_button(0); });
    snprintf(imp.colourways[0].name, 250, "Way 0");
    EXPECT_EQ(cw_import_add(&imp, 0), 1);
    EXPECT_EQ(name_of(1), "Way 0-1");
    xw_script().push_back([] { xw_press_box_button(0); });
    EXPECT_EQ(cw_import_add(&imp, 0), 2);
    EXPECT_EQ(name_of(2), "Way 0-2");
    xw_script().push_back([] { xw_press_box_button(1); });
    EXPECT_EQ(cw_import_add(&imp, 0), -1);
    EXPECT_EQ(cur_doc.colourway_count, 3);
    EXPECT_EQ(cw_import_add(&imp, 1), 3); // a new name: no question
    EXPECT_EQ(cur_doc.colourways[3].entries[2].g, 222);
    // Ctrl on a swatch: entries from it on into the current colourway from its current entry.
    cw_current = 0, cw_current_entry = 1;
    cw_import_copy(&imp, 1, 2);
    EXPECT_EQ(cur_doc.colourways[0].entries[1].g, 222);
    xw_drain();
    cw_import_free(&imp);

    ASSERT_EQ(cw_import_read(palette_file(20).c_str(), &imp), 0);
    EXPECT_EQ(imp.count, 1);
    EXPECT_EQ(imp.entries, 20);
    EXPECT_STREQ(imp.colourways[0].name, "# 1");
    EXPECT_EQ(imp.colourways[0].entries[19].r, 19);
    cw_import_free(&imp);
    EXPECT_EQ(cw_import_read(palette_file(40).c_str(), &imp), -247);
    EXPECT_EQ(imp.colourways, nullptr);
    std::string junk = home->dir + "/junk.dzn";
    FILE *f = fopen(junk.c_str(), "wb");
    fputs("PRRU not really", f);
    fclose(f);
    EXPECT_NE(cw_import_read(junk.c_str(), &imp), 0);
    EXPECT_NE(cw_import_read((home->dir + "/missing.dzn").c_str(), &imp), 0);

    // More colourways than the editor holds: the first ones are read and every entry array of
    // the file is freed (the leak checker watches).
    make_indexed(3, CW_EDITOR_MAX + 1);
    std::string many = home->dir + "/many.dzn";
    ASSERT_EQ(cw_export_write(many.c_str()), 0);
    ASSERT_EQ(cw_import_read(many.c_str(), &imp), 0);
    EXPECT_EQ(imp.count, CW_EDITOR_MAX);
    EXPECT_STREQ(imp.colourways[CW_EDITOR_MAX - 1].name, "Way 199");
    cw_import_free(&imp);
}

namespace {

struct FakeInstrument {
    int opens, closes, zero_pending, zero_ok_after, zero_runs, white_pending, measures, asks;
};
FakeInstrument fake;

} // namespace

TEST(CwWindow, InstrumentLinkCountsAndCalibrates)
{
    CwInstrumentOps saved = cw_instrument_ops;
    cw_instrument_ops.get_config = [](char *name, int *port) {
        snprintf(name, 41, "Gretag SPM 50");
        *port = 1;
        return 1;
    };
    cw_instrument_ops.open = [](const char *, int, int) { return ++fake.opens; };
    cw_instrument_ops.close = [] { return ++fake.closes; };
    cw_instrument_ops.needs_zero = [] { return fake.zero_pending; };
    cw_instrument_ops.zero_calibrate = [] {
        if (++fake.zero_runs < fake.zero_ok_after)
            return 0;
        fake.zero_pending = 0;
        return 1;
    };
    cw_instrument_ops.needs_calibration = [] { return fake.white_pending; };
    cw_instrument_ops.calibrate = [] {
        fake.white_pending = 0;
        return 1;
    };
    cw_instrument_ops.measure = [](float *) { return ++fake.measures; };
    cw_instrument_ops.ask = [](const char *, const char *) { return ++fake.asks; };
    XwWin *main = ui_state.main_window;
    ui_state.main_window = nullptr; // the error box stays closed

    fake = {0, 0, 1, 2, 0, 1, 0, 0}; // zero calibration succeeds in the second round
    EXPECT_EQ(cw_instrument_link(1), 1);
    EXPECT_EQ(fake.zero_runs, 2);
    EXPECT_EQ(fake.measures, 2); // one after each successful calibration
    EXPECT_EQ(fake.asks, 3);
    EXPECT_EQ(cw_instrument_link(1), 1); // counted, not opened again
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(cw_instrument_link(0), 1);
    EXPECT_EQ(fake.closes, 0);
    EXPECT_EQ(cw_instrument_session(0), 1);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(cw_instrument_count, 0);
    EXPECT_EQ(cw_instrument_link(0), 0); // nothing open

    fake = {0, 0, 1, 99, 0, 0, 0, 0}; // three failed rounds: not connected
    EXPECT_EQ(cw_instrument_link(1), 0);
    EXPECT_EQ(fake.zero_runs, 3);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(cw_instrument_count, 0);

    cw_instrument_ops.get_config = [](char *name, int *port) {
        name[0] = 0;
        *port = 0;
        return 0;
    };
    fake = {};
    EXPECT_EQ(cw_instrument_link(1), 0); // none configured
    EXPECT_EQ(fake.opens, 0);
    ui_state.main_window = main;
    cw_instrument_ops = saved;
}

// A reading stored as the current colour gives its L* to the grey-step dialogs; any other
// current colour gives none.
TEST(CwWindow, LastLightnessComesFromAStoredReading)
{
    ColorEntry *c = ui_current_color_entry();
    ColorEntry saved = *c;
    *c = {};
    c->flags = COLOR_KIND_LAB | CE_PRESENT;
    c->values.f[0] = 42.5f;
    EXPECT_DOUBLE_EQ(cw_last_lightness(), 42.5);
    c->flags = COLOR_KIND_RGB | CE_PRESENT;
    EXPECT_EQ(cw_last_lightness(), -1.0);
    c->flags = COLOR_KIND_LAB;
    EXPECT_EQ(cw_last_lightness(), -1.0);
    *c = saved;
}

// The editor's loop on synthetic events: it opens with a colourway, adds one, walks the
// entries with Tab, stores a chosen colour and, when closed, copies the first colourway
// into the palette.
TEST(CwWindow, LoopAddsWalksStoresAndEnds)
{
    make_indexed(3, 0);
    cw_advance_options = 0;
    auto post = [](int type) {
        xw_script().push_back([type] { XwPostEvent(cw_editor.window, type, 0, 0, 0); });
    };
    post(KEY_INSERT);
    for (int i = 0; i < 3; i++)
        post(KEY_TAB);
    xw_script().push_back([] {
        EXPECT_EQ(cur_doc.colourway_count, 2);
        EXPECT_EQ(cw_current, 0);
        EXPECT_EQ(cw_current_entry, 0);
        EXPECT_NE(cw_editor.window, nullptr);
        ColorEntry *c = ui_current_color_entry();
        *c = {};
        c->r = 200, c->g = 10, c->b = 20;
        c->flags = CE_PRESENT;
        XwPostEvent(cw_editor.window, EV_APP_COLOR_CHOSEN, 0, 0, 0);
    });
    post(EV_KILLWIN);
    cw_window_proc(3);
    xw_drain();
    EXPECT_EQ(cw_editor.window, nullptr);
    ASSERT_EQ(cur_doc.colourway_count, 2);
    EXPECT_EQ(name_of(0), "# 1");
    EXPECT_EQ(cur_doc.colourways[0].entries[0].r, 200);
    EXPECT_EQ(cur_doc.palette[0].r, 200);
    EXPECT_EQ(cur_doc.palette[0].g, 10);
    EXPECT_EQ(cw_undo_stack.count, 0); // the undo stacks live only while the editor runs
    EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
}

TEST(CwWindow, DragMapMovesOneRowAndShiftsTheOthers)
{
    struct {
        int start, target;
        uint8_t want[5];
    } cases[] = {
        {1, 3, {0, 2, 3, 1, 4}}, {3, 0, {3, 0, 1, 2, 4}}, {2, 2, {0, 1, 2, 3, 4}}, {0, 9, {0, 1, 2, 3, 4}},
    };
    for (auto &c : cases) {
        uint8_t map[5];
        cw_drag_map(c.start, c.target, 5, map);
        for (int k = 0; k < 5; k++)
            EXPECT_EQ(map[k], c.want[k]) << c.start << "->" << c.target << " row " << k;
    }
}

// The card window draws a hot spot for every text it edits and keeps the texts on close.
TEST(CwWindow, CardWindowKeepsItsTextsInDispoText)
{
    make_indexed(3, 2);
    int spots = -1;
    xw_script().push_back([&] {
        XwWin *card = card_window;
        ASSERT_NE(card, nullptr);
        spots = card->hotspots ? card->hotspots->count : 0;
        CardSpot s = card_spot(4 + 6 + 15 + 1 + 1); // row 0, column 1
        EXPECT_EQ(s.kind, CARD_SPOT_CELL);
        EXPECT_EQ(s.row, 0);
        EXPECT_EQ(s.column, 1);
        snprintf(card_layout.texts[0], CARD_TEXT_SIZE, "Spring $y");
        XwPostEvent(card, EV_KILLWIN, 0, 0, 0);
    });
    card_dialog(3);
    xw_drain();
    EXPECT_EQ(spots, 3 + 6 + 15 + 12 * 15);
    card_layout = {};
    ASSERT_EQ(card_texts_load(), 1);
    EXPECT_STREQ(card_layout.texts[0], "Spring $y");
}

// The editor's toggles can be pressed: each shows pressed while its option is on, and a
// click on it flips the option.
TEST(CwWindow, TogglesShowTheirOptionsAndFlipThem)
{
    make_indexed(3, 1);
    cw_advance_options = CW_ADVANCE_ENTRY;
    cw_nearest_library = 0;
    struct Toggle {
        int id;
        bool on_before, on_after;
    };
    const Toggle toggles[] = {{317, true, false}, {318, false, true}, {568, false, true}, {84, false, true}};
    auto check = [&](bool after) {
        for (const Toggle &t : toggles) {
            SCOPED_TRACE(t.id);
            XwWin *b = XwFindToolbarItem(ui_state.main_window, t.id);
            ASSERT_NE(b, nullptr);
            EXPECT_TRUE(dpy_is_enabled(b->native));
            EXPECT_EQ(XwGetValue(b) != 0, after ? t.on_after : t.on_before);
        }
    };
    forward_toolbar(true);
    xw_script().push_back([&] { check(false); });
    for (const Toggle &t : toggles)
        press_toolbar(t.id);
    xw_script().push_back([&] {
        check(true);
        EXPECT_EQ(cw_advance_options, CW_ADVANCE_COLOURWAY);
        EXPECT_EQ(cw_picker_shown, 1);
        EXPECT_EQ(cw_nearest_library, 1);
        XwPostEvent(cw_editor.window, EV_KILLWIN, 0, 0, 0);
    });
    cw_window_proc(3);
    xw_drain();
    EXPECT_TRUE(xw_script().empty());
    EXPECT_EQ(cw_editor.window, nullptr);
    forward_toolbar(false);
    cw_advance_options = 0;
    cw_nearest_library = 0;
}

// The card's Save as proposes the design's name with ".pdf" and writes that file.
TEST(CwWindow, CardSaveProposesThePdfOfTheDesign)
{
    make_indexed(3, 2);
    const std::string folder = home->dir + "/cards";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    snprintf(cur_doc.path, sizeof cur_doc.path, "%s/test.dzn", folder.c_str());
    auto front = [](int id) { return XwFindChild(XwFindWindow(dpy_get_foreground()), id); };
    std::string proposed;
    xw_script().push_back([&] { xw_click_win(XwFindChild(card_window, 185)); });
    xw_script().push_back([&] {
        char buf[XW_TEXT_SIZE];
        proposed = XwGetText(front(UFXD_NAME), buf);
        xw_click_win(front(UFXD_OK));
    });
    xw_script().push_back([] { XwPostEvent(card_window, EV_KILLWIN, 0, 0, 0); });
    card_dialog(3);
    xw_drain();
    EXPECT_EQ(proposed, "test.pdf");
    EXPECT_EQ(access((folder + "/test.pdf").c_str(), F_OK), 0);
    EXPECT_NE(access((folder + "/test.dzn.pdf").c_str(), F_OK), 0);
    cur_doc.path[0] = 0;
}

// After the Name header's popup, numbered or left with Escape, a press on Close ends the
// editor: the header pressed keeps no hold on the pointer.
TEST(CwWindow, CloseAfterTheNameHeaderPopupEndsTheEditor)
{
    forward_toolbar(true);
    auto key = [](int vk) {
        dpy_headless_key(vk, 1);
        dpy_headless_key(vk, 0);
    };
    struct Case {
        const char *how;
        std::function<void()> in_popup;
        const char *first_name;
    };
    const Case cases[] = {
        {"numbered",
         [key] {
             key(DPY_VK_DOWN);
             key(DPY_VK_DOWN);
             key(DPY_VK_RETURN);
             xw_script().push_front([key] { // in the name field that follows
                 dpy_headless_char('V');
                 key(DPY_VK_RETURN);
             });
         },
         "V1"},
        {"Escape", [key] { key(DPY_VK_ESCAPE); }, "Way 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        make_indexed(3, 2);
        xw_script().push_back([] {
            const DpyRect r = dpy_get_screen_client(cw_editor.window->native);
            dpy_headless_mouse_move(r.x + 10, r.y + 5); // the Name header
            dpy_headless_button(1, 1);
        });
        xw_script().push_back([in_popup = c.in_popup] {
            dpy_headless_button(1, 0);
            in_popup();
        });
        xw_script().push_back([] { xw_click_win(XwFindToolbarItem(ui_state.main_window, 186)); });
        // A popup opened again instead is left, and the editor closed by its close box.
        xw_script().push_back([key] {
            key(DPY_VK_ESCAPE);
            xw_script().push_back([] {
                if (cw_editor.window) {
                    ADD_FAILURE() << "Close did not end the editor";
                    XwPostEvent(cw_editor.window, EV_KILLWIN, 0, 0, 0);
                }
            });
        });
        command_set(90, 0);
        cw_window_proc(3);
        EXPECT_NE(xw_script().size(), 0u) << "the editor ended late";
        xw_script().clear(); // the way out for a popup opened again is not needed
        xw_drain();
        EXPECT_EQ(cw_editor.window, nullptr);
        EXPECT_EQ(name_of(0), c.first_name);
    }
    forward_toolbar(false);
}

// "+" (and Insert) copy the current colourway byte for byte, also while the picker shows
// its entries: whatever kind each entry is, the picker shown with it leaves it as it was.
TEST(CwWindow, AddCopiesEntriesByteForByteWithThePickerShown)
{
    make_indexed(4, 1);
    Colorway &first = cur_doc.colourways[0];
    const ColorEntry rgb = {47, 200, 187, CE_PRESENT, "", {}};
    ColorEntry device = {230, 210, 80, COLOR_KIND_DEVICE | CE_PRESENT | CE_RGB_DERIVED, "Dev", {}};
    device.values.i[0] = 230, device.values.i[1] = 210, device.values.i[2] = 80;
    ColorEntry spot = {13, 14, 255, COLOR_KIND_SPOT | CE_PRESENT, "Spot", {}};
    first.entries[0] = rgb;
    first.entries[1] = {101, 0, 254, 0, "", {}}; // from the palette: no flags
    first.entries[2] = device;
    first.entries[3] = spot;
    forward_toolbar(true);
    press_toolbar(568); // the picker, bound to the current entry
    xw_script().push_back([] { EXPECT_EQ(cw_picker_shown, 1); });
    press_toolbar(314);
    xw_script().push_back([] { XwPostEvent(cw_editor.window, KEY_INSERT, 0, 0, 0); });
    xw_script().push_back([] {
        for (int e = 0; e < 4; e++) { // each entry shown in the picker in turn
            cw_select(2);
            cw_select_color(e);
        }
        XwPostEvent(cw_editor.window, EV_KILLWIN, 0, 0, 0);
    });
    command_set(90, 0);
    cw_window_proc(3);
    xw_drain();
    forward_toolbar(false);
    ASSERT_EQ(cur_doc.colourway_count, 3);
    for (int k = 1; k < 3; k++)
        for (int e = 0; e < 4; e++) {
            SCOPED_TRACE(testing::Message() << "colourway " << k << " entry " << e);
            const ColorEntry &a = cur_doc.colourways[0].entries[e], &b = cur_doc.colourways[k].entries[e];
            EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << int(b.r) << " " << int(b.g) << " " << int(b.b) << " flags "
                                                   << int(b.flags);
        }
    EXPECT_EQ(cur_doc.colourways[0].entries[0].r, 47);
    EXPECT_EQ(cur_doc.colourways[0].entries[2].flags, device.flags);
}
