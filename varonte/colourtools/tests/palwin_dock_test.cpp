// The colour list panel docked in the workstation's main window.
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/shell/app.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/prefs.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string home;

// Builds one headless main window for the whole run, its files kept under a temporary home that
// TearDown deletes.
struct Env : ::testing::Environment {
    void SetUp() override
    {
        // mkdtemp writes the final name into its argument, so this has to be a writable array.
        char tmpl[] = "/tmp/vt-palwin-dock-XXXXXX";
        home = mkdtemp(tmpl);
        setenv("VARONTE_HOME", home.c_str(), 1);
        setenv("VARONTE_DISPLAY", "headless", 1);
        // Cleared once VARONTE_HOME is set and before app_make_folders, so that no folder cached
        // earlier is used.
        sys_folder_cache_clear();
        msg_load_from(VT_MSGS_DIR);
        dpy_headless_set_screen(1600, 3400);
        XwInit("palwindock", "", XW_INIT_NOREG);
        app_init_globals();
        app_make_folders();
        mem_init();
        prefs_defaults(main_prefs, 1600, 3400);
        main_prefs[MP_VIEW] = VIEW_TOOLBAR;
        // The frame is four little-endian 16-bit words: x, y, width, height.
        put_u16le(main_prefs + MP_FRAME, 10);
        put_u16le(main_prefs + MP_FRAME + 2, 10);
        put_u16le(main_prefs + MP_FRAME + 4, 1000);
        put_u16le(main_prefs + MP_FRAME + 6, 700);
        mainwin_create();
    }
    void TearDown() override
    {
        palwin_proc(4);
        doc_free();
        // With an error code passed in, a failed removal does not throw out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
};
// The initialiser registers Env before main runs; googletest then owns and deletes it.
const auto *env = ::testing::AddGlobalTestEnvironment(new Env);

// Each entry keeps its index in the red byte, so a row's colour tells which entry it shows: 150
// gives 0x960000. Past 255 the byte wraps.
void make_design(int colours)
{
    doc_free();
    Document &d = cur_doc;
    d.width = 64, d.height = 8, d.colours = colours, d.image_mode = MODE_INDEXED;
    d.x_res = d.y_res = 10;
    pal_alloc(nullptr);
    for (int i = 0; i < colours; i++)
        d.palette[i] = {0, uint8_t(i), 0, 0};
    ASSERT_EQ(doc_new_raster(nullptr, 0), 0);
}

} // namespace

TEST(PalwinDock, DockedPanelTakesTheRightEdgeAndAllItsRows)
{
    make_design(200);
    // Points into the live preferences, so the checks on PANEL_OPEN below read what the panel
    // itself wrote.
    uint8_t *pp = main_prefs + int(MP_PANELS) + 10 * int(PANEL_SIZE);
    memset(pp, 0, PANEL_SIZE);
    pp[PANEL_FLAGS] = 4; // docked
    // With a 17-pixel header and 24-pixel rows, 3000 pixels hold at most 124 rows, fewer than the
    // 200 colours, so the list can fill the panel.
    XwMoveWindow(ui_state.main_window, 10, 10, 1000, 3000);
    palwin_proc(3);
    ASSERT_NE(palwin.win, nullptr);
    EXPECT_EQ(palwin.docked, 1);
    EXPECT_LE(std::abs(palwin.width - 104), 10);
    EXPECT_GT(palwin.win->x, ui_state.main_window->w / 2);
    // Far more than 80 rows: every one is drawn and cached.
    palwin_proc(5);
    EXPECT_GT(palwin.visible_rows, 100);
    ASSERT_EQ(palwin.row_colours.size(), size_t(palwin.visible_rows));
    // The list starts at entry 0, so the last row k must hold k << 16.
    EXPECT_EQ(palwin.row_colours[size_t(palwin.visible_rows) - 1], uint32_t(palwin.visible_rows - 1) << 16);

    // Width changes of 10 pixels or less leave the layout alone; 11 or more lay out again.
    struct {
        // Measured from 104: 114 and 94 are 10 away, 115 and 93 are 11.
        int width, layouts;
    } cases[] = {{114, 0}, {94, 0}, {115, 1}, {93, 1}};
    for (auto &c : cases) {
        palwin.width = c.width;
        int before = palwin.layouts;
        palwin_proc(5);
        EXPECT_EQ(palwin.layouts - before, c.layouts) << c.width;
        if (c.layouts)
            EXPECT_LE(std::abs(palwin.width - 104), 10) << c.width; // laid out again
        else
            EXPECT_EQ(palwin.width, c.width);
    }

    // A design the panel cannot show closes it; the preference keeps it open for the next one.
    make_design(70000);
    // The same refresh both closes the panel and, as PANEL_OPEN is still 1, opens it again for the
    // 20-colour design.
    palwin_proc(5);
    EXPECT_EQ(palwin.win, nullptr);
    EXPECT_EQ(ui_state.colour_list_panel, nullptr);
    EXPECT_EQ(pp[PANEL_OPEN], 1);
    make_design(20);
    palwin_proc(5);
    EXPECT_NE(palwin.win, nullptr);
    // Unlike the refresh, request 7 also clears PANEL_OPEN as it closes the panel.
    palwin_proc(7);
    EXPECT_EQ(palwin.win, nullptr);
    EXPECT_EQ(pp[PANEL_OPEN], 0);
}
