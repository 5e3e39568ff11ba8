// The colour library window on the headless display: geometry, picking, paging, search,
// zoom, applying a colour, the layout dialog and the printing of a page.
#include "clib_fixture.h"
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/colourtools/colour_list.h"
#include "varonte/document/doc.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/prefs.h"
#include "libs/base/msg.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

ClibHome *home;

struct Env : ::testing::Environment {
    void SetUp() override
    {
        home = new ClibHome;
        XwInit("clibtest", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        XwWin *main = XwCreateWindow(-7, 100, 100, 800, 600, nullptr);
        XwShowWindow(main, 1);
        xw_drain();
    }
    void TearDown() override { delete home; }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

void pump() { XwFlushEvents(-1, 1); }

XwWin *open_library(const char *name)
{
    clib.modified = 0;
    clib_window_proc(4);
    EXPECT_EQ(clib_load_by_name(name, 0), 1);
    clib_window_proc(3);
    pump();
    return ui_state.library_window;
}

// Clicks the cell of entry i on the shown page.
void click_entry(int i)
{
    XwWin *w = ui_state.library_window;
    ClibGeometry g = clib_geometry(clib.library, w->w, w->h, clib.docked, clib.zoom);
    int column, row, x, y, cw, ch;
    clib_cell_of(clib.library, i, &column, &row);
    clib_cell_rect(g, column, row, &x, &y, &cw, &ch);
    DpyRect r = dpy_get_screen_client(w->native);
    xw_click(r.x + x + cw / 2, r.y + y + ch / 2);
    pump();
}

void key(int vk)
{
    dpy_headless_key(vk, 1);
    dpy_headless_key(vk, 0);
    pump();
}

struct Call {
    std::string what;
    int x, y, w, h;
    uint32_t rgb;
    int angle;
    std::string text;
};
std::vector<Call> calls;

} // namespace

void canvas_fill_rect(LabelCanvas *, int x, int y, int w, int h, uint32_t rgb)
{
    calls.push_back({"fill", x, y, w, h, rgb, 0, ""});
}
void canvas_draw_text(LabelCanvas *, int size, const char *text, int x, int y, uint32_t rgb, int, int angle)
{
    calls.push_back({"text", x, y, 0, size, rgb, angle, text});
}
void prt_draw_patch(LabelCanvas *, int x, int y, int w, int h, uint32_t foreground, uint32_t background)
{
    calls.push_back({"mark", x, y, w, h, foreground, int(background), ""});
}

TEST(LibraryWindow, PatchGeometry)
{
    ColorLibrary *lib = make_library(306, 17, 18);
    ClibGeometry g = clib_geometry(lib, 271, 304, 0, 1);
    EXPECT_DOUBLE_EQ(g.pw, 256.0 / 17);
    EXPECT_DOUBLE_EQ(g.ph, 271.0 / 18);
    clib.offset_x = clib.offset_y = 0;
    int x, y, w, h;
    clib_cell_rect(g, 3, 2, &x, &y, &w, &h);
    EXPECT_EQ(x, int(256.0 / 17 * 3));
    EXPECT_EQ(y, 34 + int(271.0 / 18 * 2));
    EXPECT_EQ(w, int(256.0 / 17 * 4 - int(256.0 / 17 * 3)));
    lib->flags |= CL_COLUMN_MAJOR;
    g = clib_geometry(lib, 271, 304, 0, 2);
    EXPECT_DOUBLE_EQ(g.pw, (1 + 2 * 271) / 17.0);
    EXPECT_DOUBLE_EQ(g.ph, (1 + 2 * 254) / 18.0);
    g = clib_geometry(lib, 271, 304, 1, 1);
    EXPECT_EQ(g.area_x, 2);
    EXPECT_DOUBLE_EQ(g.pw, (1 + 267) / 17.0);
    EXPECT_DOUBLE_EQ(g.ph, (1 + 267) / 18.0);
    // Entry order on a page: row by row, or column by column.
    int column, row;
    clib_cell_of(lib, 306 + 20, &column, &row);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(row, 2);
    lib->flags &= ~CL_COLUMN_MAJOR;
    clib_cell_of(lib, 20, &column, &row);
    EXPECT_EQ(column, 3);
    EXPECT_EQ(row, 1);
    free(lib);
}

TEST(LibraryWindow, PickPageAndClose)
{
    XwWin *w = open_library("TN RGB Test Page");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(clib.pages, 9);
    click_entry(10);
    EXPECT_EQ(clib.selection, 10);
    EXPECT_STREQ(color_current.name, clib_entries(clib.library)[10].name);
    char buf[XW_TEXT_SIZE];
    EXPECT_STREQ(XwGetText(XwFindToolbarItem(w, 515), buf), color_current.name);
    key(DPY_VK_END);
    EXPECT_EQ(clib.first, 8 * 81);
    key(DPY_VK_NEXT); // page down on the last page stays
    EXPECT_EQ(clib.first, 8 * 81);
    key(DPY_VK_HOME);
    EXPECT_EQ(clib.first, 0);
    key(DPY_VK_PRIOR);
    EXPECT_EQ(clib.first, 0);
    key(DPY_VK_NEXT);
    EXPECT_EQ(clib.first, 81);
    click_entry(81);
    EXPECT_EQ(clib.selection, 81);
    // An empty slot clears the selection.
    clib_entries(clib.library)[82].flags = 0;
    click_entry(82);
    EXPECT_EQ(clib.selection, -1);
    // Closing while a dialog holds the window beeps and keeps it.
    int beeps = dpy_headless_beeps();
    clib_window_proc(10);
    clib_window_proc(4);
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1);
    EXPECT_NE(ui_state.library_window, nullptr);
    clib_window_proc(11);
    clib_window_proc(4);
    EXPECT_EQ(ui_state.library_window, nullptr);
    clib_window_proc(7);
    EXPECT_NE(ui_state.library_window, nullptr);
    clib_window_proc(7);
    EXPECT_EQ(ui_state.library_window, nullptr);
}

// An imported text list shows at once, patches and title, under the file's name.
TEST(LibraryWindow, ImportedTextListShowsAtOnceUnderItsName)
{
    XwWin *w = open_library("TN RGB Test Page");
    ASSERT_NE(w, nullptr);
    std::string path = home->dir + "/greens.txt";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("Green,0,200,0\nBlue,10,20,250\n", f);
    fclose(f);
    ASSERT_EQ(clib_import_text_file(path.c_str(), 4), 1);
    pump();
    // What the window shows is what a fresh drawing of the imported library shows.
    auto patches = [w] {
        ClibGeometry g = clib_geometry(clib.library, w->w, w->h, clib.docked, clib.zoom);
        std::vector<uint32_t> px;
        for (int i = 0; i < 2; i++) {
            int column, row, x, y, cw, ch;
            clib_cell_of(clib.library, i, &column, &row);
            clib_cell_rect(g, column, row, &x, &y, &cw, &ch);
            px.push_back(dpy_read_pixel(w->native, x + cw / 3, y + ch / 3));
        }
        return px;
    };
    std::vector<uint32_t> shown = patches();
    clib_draw_page();
    pump();
    EXPECT_EQ(shown, patches());
    EXPECT_NE(shown[0], shown[1]);
    char buf[XW_TEXT_SIZE];
    std::string title = XwGetText(w, buf);
    EXPECT_NE(title.find(": greens - "), std::string::npos) << title;
    clib.modified = 0;
    clib_window_proc(4);
}

TEST(LibraryWindow, SearchByNamePrefix)
{
    open_library("TN RGB Test Page");
    ColorEntry *e = clib_entries(clib.library);
    for (int i = 0; i < clib.library->count; i++)
        snprintf(e[i].name, sizeof e[i].name, "n%d", i);
    strcpy(e[5].name, "Only");
    strcpy(e[100].name, "Twin a");
    strcpy(e[600].name, "Twin b");
    struct Case {
        const char *text;
        int command, selection, want;
    };
    const Case cases[] = {
        {"Only", 515, -1, 5},    {"only", 515, -1, -1},   // case-sensitive
        {"Only", 586, 5, 5},     {"Only", 585, 5, 5},     // the whole library, back to itself
        {"Twin", 586, 100, 600}, {"Twin", 586, 600, 100}, // wraps
        {"Twin", 585, 0, 600},   {"Twin", 585, 1, 600},   // from 0 or 1: starts at entry 0
        {"Twin", 585, -1, 600},  {"Twin", 585, 600, 100}, {"Twin", 515, 700, 100},
        {"Nothing", 586, 3, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.command) + " " + std::to_string(c.selection));
        snprintf(clib.search, sizeof clib.search, "%s", c.text);
        clib.selection = c.selection;
        int beeps = dpy_headless_beeps();
        EXPECT_EQ(clib_search(c.command), c.want);
        if (c.want >= 0) {
            EXPECT_EQ(clib.selection, c.want);
            EXPECT_EQ(clib.first, c.want / 81 * 81); // the page jumps to it
        }
        // A miss beeps; the first search beeps when it finds.
        EXPECT_EQ(dpy_headless_beeps() - beeps, c.want < 0 || c.command == 515 ? 1 : 0);
    }
    // The search field's command takes its text and blinks the patch 12 times.
    XwSetText(XwFindToolbarItem(ui_state.library_window, 515), "Only");
    XwCurrentEvent.id = 515;
    clib_window_proc(EV_TOOLBARSELECT);
    EXPECT_EQ(clib.selection, 5);
    EXPECT_EQ(clib.blink, 1);
    for (int k = 0; k < 40 && clib.blink; k++) {
        dpy_headless_advance(100);
        while (XwNextEvent(-1) != EV_SENTINEL) {
        }
    }
    EXPECT_EQ(clib.blink, 0);
}

TEST(LibraryWindow, ZoomOffsetsStayOnThePage)
{
    XwWin *w = open_library("RGB Palette");
    ClibGeometry g1 = clib_geometry(clib.library, w->w, w->h, 0, 1);
    clib.selection = -1;
    clib.zoom = 10;
    clib_compute_offsets();
    EXPECT_NEAR(clib.offset_x, -4.5 * g1.area_w, 1);
    EXPECT_NEAR(clib.offset_y, -4.5 * g1.area_h, 1);
    clib.selection = 0; // the top-left cell: clamped at the page's edge
    clib_compute_offsets();
    EXPECT_EQ(clib.offset_x, 0);
    EXPECT_EQ(clib.offset_y, 0);
    clib.selection = 305;
    clib_compute_offsets();
    EXPECT_EQ(clib.offset_x, -9 * g1.area_w);
    EXPECT_EQ(clib.offset_y, -9 * g1.area_h);
    XwCurrentEvent.id = 274;
    for (int k = 0; k < 12; k++)
        clib_window_proc(EV_TOOLBARSELECT);
    EXPECT_EQ(clib.zoom, 1);
    EXPECT_EQ(clib.offset_x, 0);
}

TEST(LibraryWindow, IndexedModeBeepsOncePerEqualPaletteColour)
{
    open_library("RGB Palette");
    PaletteEntry palette[8] = {};
    palette[0] = {0, 255, 255, 255};
    palette[1] = {0, 1, 2, 3};
    palette[2] = {0, 255, 255, 255};
    Document saved = cur_doc;
    cur_doc.image_mode = 3;
    cur_doc.palette = palette;
    cur_doc.palette_room = 8;
    cur_doc.colours = 3;
    cur_doc.display_table = nullptr;
    for (int command : {0, 90}) {
        command_set(command, 0);
        int beeps = dpy_headless_beeps();
        clib_select_entry(8 * 17 + 8, 0); // the white centre
        EXPECT_EQ(dpy_headless_beeps() - beeps, command == 90 ? 0 : 2);
        EXPECT_EQ(palette[3].r + palette[3].g + palette[3].b, 3 * 255);
        EXPECT_EQ(ui_current_colour(), 3);
    }
    command_set(0, 0);
    cur_doc = saved;
}

TEST(LibraryWindow, LayoutDialogClampsItsFields)
{
    open_library("RGB Palette");
    auto enter = [](int id, const char *text) {
        XwWin *d = XwFindWindow(dpy_get_foreground());
        XwWin *f = XwFindChild(d, id);
        XwSetText(f, text);
        XwSetFocus(f);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    };
    auto &script = xw_script();
    script.push_back([=] { enter(469, "many"); });
    script.push_back([=] { enter(470, "0"); });
    script.push_back([=] { enter(472, "99"); });
    script.push_back([=] { enter(468, "3"); });
    script.push_back([] { xw_click_win(XwFindChild(XwFindWindow(dpy_get_foreground()), 185)); });
    clib_from_palette_dialog(0);
    EXPECT_EQ(clib.library->columns, 1);
    EXPECT_EQ(clib.library->rows, 1);
    EXPECT_EQ(clib.library->flags & CL_GAP_MASK, 15u);
    EXPECT_EQ(clib.library->count, 3);
    EXPECT_EQ(clib.modified, 1);
    // The pages stop where the 16-bit count would overflow.
    script.push_back([=] { enter(469, "64"); });
    script.push_back([=] { enter(470, "64"); });
    script.push_back([=] { enter(468, "250"); });
    script.push_back([=] { enter(472, "-3"); });
    script.push_back([] { xw_click_win(XwFindChild(XwFindWindow(dpy_get_foreground()), 185)); });
    clib_from_palette_dialog(0);
    EXPECT_EQ(clib.library->count, 15 * 4096);
    EXPECT_EQ(clib.library->flags & CL_GAP_MASK, 0u);
    // A new library closed without OK gives the old one back.
    clib.modified = 0;
    open_library("TN RGB Test Page");
    script.push_back([=] { enter(469, "3"); });
    script.push_back([] { XwPostEvent(XwFindWindow(dpy_get_foreground()), EV_KILLWIN, 0, 0, 0); });
    clib_from_palette_dialog(1);
    EXPECT_EQ(clib.library->count, 729);
    EXPECT_EQ(clib.library->columns, 9);

    // A new library from the palette: the palette taken, a field entered (the library
    // grows anew), the palette let go again; each step works on the library of the moment.
    PaletteEntry palette[8] = {};
    for (int i = 0; i < 5; i++)
        palette[i] = {0, uint8_t(i * 50), uint8_t(i), 7};
    Document saved = cur_doc;
    cur_doc.image_mode = 3;
    cur_doc.palette = palette;
    cur_doc.palette_room = 8;
    cur_doc.colours = 5;
    clib.modified = 0;
    auto tick = [] { xw_click_win(XwFindChild(XwFindWindow(dpy_get_foreground()), 473)); };
    script.push_back(tick);
    script.push_back([=] { enter(469, "4"); });
    script.push_back(tick);
    script.push_back(tick);
    script.push_back([] { xw_click_win(XwFindChild(XwFindWindow(dpy_get_foreground()), 185)); });
    clib_from_palette_dialog(1);
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(clib.library->columns, 4);
    EXPECT_EQ(clib.library->count, 4 * clib.library->rows);
    cur_doc = saved;
}

// Writes an sRGB gamut into the home under name (a name on disk) and applies it to the library.
static void apply_srgb_gamut_file(const std::string &name)
{
    ColorProfileHandle h = make_srgb_gamut();
    ASSERT_GT(h, 0);
    const std::string path = home->dir + "/" + name;
    ASSERT_EQ(gamut_write(h, path.c_str()), 1);
    color_profile_close(h);
    clib_apply_gamut_file(path.c_str());
}

TEST(LibraryWindow, GamutMarksAndConversion)
{
    open_library("TN RGB Test Page");
    clib.modified = 0;
    // A file that is no profile ends the command quietly.
    clib_apply_gamut_file((home->dir + "/Missing-Profile.icc").c_str());
    EXPECT_EQ(clib.modified, 0);
    EXPECT_EQ(clib_entries(clib.library)[0].flags & COLOR_KIND_MASK, COLOR_KIND_RGB);

    ASSERT_NO_FATAL_FAILURE(apply_srgb_gamut_file("Printer-Glossy.gamut"));
    const ColorEntry &e = clib_entries(clib.library)[0];
    EXPECT_EQ(e.flags & COLOR_KIND_MASK, COLOR_KIND_LAB);
    EXPECT_STREQ(e.name, "Printer255 0 255 (Glossy)");
    EXPECT_NEAR(e.values.f[0], 60, 5); // magenta
    EXPECT_GT(e.values.f[1], 80);
    EXPECT_EQ(clib.modified, 1); // a later load asks first
    // Clearing the marks converts the Lab entries again at the next drawing.
    EXPECT_TRUE(e.flags & CE_RGB_DERIVED);
    clib_window_proc(4);
    clib_clear_gamut_marks();
    EXPECT_FALSE(e.flags & CE_RGB_DERIVED);
    clib.modified = 0;
}

// The printer and profile of a gamut file's name on disk go into the colour names as text.
TEST(LibraryWindow, GamutFileNamesBecomeText)
{
    open_library("TN RGB Test Page");
    ASSERT_NO_FATAL_FAILURE(apply_srgb_gamut_file("Impr\xC3\xA9s-Mat\xC3\xA9.gamut"));
    EXPECT_STREQ(clib_entries(clib.library)[0].name, "Impr\xE9s255 0 255 (Mat\xE9)");
    clib.modified = 0;
}

TEST(LibraryWindow, PrintOnePage)
{
    ColorLibrary *lib = make_library(12, 3, 2); // two pages
    clib_entries(lib)[6].flags |= CE_OUT_OF_GAMUT;
    clib_entries(lib)[6].r = clib_entries(lib)[6].g = clib_entries(lib)[6].b = 0;
    strcpy(clib_entries(lib)[7].name, "Red|Light");
    clib_entries(lib)[8].flags = 0;
    calls.clear();
    clib_print_page(nullptr, nullptr, 10, 8, 0.1, 0, 0, 0, 1000, 1000, 4.0, 3, 0, lib);
    EXPECT_TRUE(calls.empty());
    clib_print_page(nullptr, nullptr, 10, 8, 0.1, 0, 100, 50, 1000, 1000, 4.0, 2, 0, lib);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].what, "text");
    EXPECT_NE(calls[0].text.find(": 2 - "), std::string::npos);
    EXPECT_EQ(calls[0].h, 16); // caption 4h high
    int fills = 0, marks = 0, lines = 0;
    for (const Call &c : calls) {
        if (c.what == "fill") {
            fills++;
            EXPECT_EQ(c.w, int((10 + 0.1) * 4) - 1); // a gap below one pixel is one pixel
            EXPECT_EQ(c.h, 32);
            EXPECT_GE(c.y, 50 + 16);
        } else if (c.what == "mark") {
            marks++;
            EXPECT_EQ(c.w, int(56.0 / 400 * 4 * 25.4));
            EXPECT_EQ(c.h, int(44.0 / 400 * 4 * 25.4));
            EXPECT_EQ(c.rgb, 0xFFFFFFu); // white on the black patch
        } else if (c.text == "Red" || c.text == "Light") {
            lines++;
        }
    }
    EXPECT_EQ(fills, 5); // entry 8 is empty
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(lines, 2);
    calls.clear();
    clib_print_page(nullptr, nullptr, 10, 8, 0, 0, 100, 50, 1000, 1000, 4.0, 1, 1, lib);
    EXPECT_EQ(calls[0].angle, 270);
    EXPECT_EQ(calls[0].x, 1100);
    free(lib);
}

// Find previous and next are enabled only while there is a search text; they never show pressed.
TEST(LibraryWindow, FindButtonsFollowTheSearchText)
{
    XwWin *w = open_library("TN RGB Test Page");
    ASSERT_NE(w, nullptr);
    for (const char *text : {"", "c1"}) {
        SCOPED_TRACE(text);
        snprintf(clib.search, sizeof clib.search, "%s", text);
        clib_draw_page();
        for (int id : {585, 586}) {
            XwWin *b = XwFindToolbarItem(w, id);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(dpy_is_enabled(b->native) != 0, text[0] != 0);
            EXPECT_EQ(XwGetValue(b), 0);
        }
    }
    clib.search[0] = 0;
}

// A library saved under a new name is in the Open submenu at once.
TEST(LibraryWindow, SavedLibraryIsInTheOpenSubmenu)
{
    msg_load_from(VT_MSGS_DIR); // the library menu's button is a popup button by its text
    write_library(home->colours + "/First.cfd", 4, 2, 2);
    XwWin *w = open_library("First");
    ASSERT_NE(w, nullptr);
    XwWin *popup = XwFindToolbarItem(w, 584);
    ASSERT_NE(popup, nullptr);
    auto open_entries = [&] {
        DpyMenu library = XwBuildMenu(static_cast<XwMenuItem *>(popup->range));
        return dpy_menu_count(dpy_menu_submenu(library, 1));
    };
    const int before = open_entries();
    EXPECT_EQ(before, 3); // "RGB Palette", the separator, First
    xw_script().push_back([] {
        XwWin *dlg = XwFindWindow(dpy_get_foreground());
        ASSERT_NE(dlg, nullptr);
        XwSetFocus(XwFindChild(dlg, 2));
        for (const char *c = "Second"; *c; c++)
            dpy_headless_char(*c);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    XwCurrentEvent.id = 25;
    clib_window_proc(EV_TOOLBARSELECT);
    pump();
    EXPECT_TRUE(xw_script().empty());
    ASSERT_EQ(access((home->colours + "/Second.cfd").c_str(), F_OK), 0);
    EXPECT_EQ(open_entries(), before + 1);
    clib_window_proc(4);
}

// A library colour picked in an indexed design becomes the spare palette slot after the
// last colour; the colour information panel shows it with its number.
TEST(LibraryWindow, PickedColourShowsInTheColourInformation)
{
    open_library("RGB Palette");
    PaletteEntry palette[8] = {};
    palette[0] = {0, 255, 255, 255};
    palette[1] = {0, 1, 2, 3};
    Document saved = cur_doc;
    cur_doc.image_mode = 3;
    cur_doc.palette = palette;
    cur_doc.palette_room = 8;
    cur_doc.colours = 2;
    cur_doc.display_table = nullptr;
    cur_doc.state = DOC_SAVED;
    colinfo_proc(2, 0);
    clib_select_entry(5, 0);
    ASSERT_EQ(ui_current_colour(), 2);
    const ColorEntry &e = clib_entries(clib.library)[5];
    ColinfoHalf left, right;
    colinfo_content(&left, &right);
    EXPECT_EQ(left.shown, 1);
    EXPECT_EQ(left.rgb, uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b);
    EXPECT_STREQ(left.main, "3");
    cur_doc = saved;
}

// In the library file dialog a click on a row only names it; a double click opens it.
TEST(LibraryWindow, FileDialogOpensADoubleClickedRow)
{
    write_library(home->colours + "/Alpha.cfd", 4, 2, 2);
    write_library(home->colours + "/Beta.cfd", 6, 3, 2);
    clib.modified = 0;
    auto click_row = [](const char *name) {
        XwWin *list = XwFindChild(XwFindWindow(dpy_get_foreground()), 1);
        ASSERT_NE(list, nullptr);
        int row = 0;
        while (dpy_list_text(list->native, row) && strcmp(dpy_list_text(list->native, row), name) != 0)
            row++;
        ASSERT_NE(dpy_list_text(list->native, row), nullptr) << name;
        DpyRect r = dpy_get_screen_client(list->native);
        xw_click(r.x + 20, r.y + 1 + 16 * row + 8);
    };
    xw_script().push_back([&] { click_row("Alpha.cfd"); });
    xw_script().push_back([] { dpy_headless_advance(1000); });
    xw_script().push_back([&] {
        click_row("Beta.cfd");
        click_row("Beta.cfd");
    });
    EXPECT_EQ(clib_load_by_name(nullptr, 0), 1);
    EXPECT_TRUE(xw_script().empty());
    xw_script().clear();
    EXPECT_STREQ(clib.name, "Beta");
    EXPECT_EQ(clib.library->count, 6);
    pump();
}

// Library files named on disk in UTF-8 show as text in the window's list and in the file
// dialog's; chosen there, each loads under the name it shows.
TEST(LibraryWindow, ListsShowTheFilesNamesAsText)
{
    const char *const disk = "\xC3\x89t\xC3\xA9.cfd", *const shown = "\xC9t\xE9.cfd";
    write_library(home->colours + "/" + disk, 4, 2, 2);
    open_library("RGB Palette");
    // The list submenu: "RGB Palette", a separator, then the files by name.
    const std::vector<DirItem> files = sys_list_dir(home->colours.c_str(), "*.cfd|*.aco", SYS_LIST_FILES, SYS_SORT_NAME);
    int i = 0;
    while (size_t(i) < files.size() && files[size_t(i)].name != disk)
        i++;
    ASSERT_LT(size_t(i), files.size());
    XwCurrentEvent.id = 10002 + i;
    clib_window_proc(EV_MENUSELECT);
    EXPECT_STREQ(clib.name, "\xC9t\xE9");
    EXPECT_EQ(clib.library->count, 4);

    clib.modified = 0;
    open_library("RGB Palette");
    xw_script().push_back([&] {
        XwWin *list = XwFindChild(XwFindWindow(dpy_get_foreground()), 1);
        ASSERT_NE(list, nullptr);
        int row = 0;
        while (dpy_list_text(list->native, row) && strcmp(dpy_list_text(list->native, row), shown) != 0)
            row++;
        ASSERT_NE(dpy_list_text(list->native, row), nullptr) << "the file shows as its name";
        DpyRect r = dpy_get_screen_client(list->native);
        xw_click(r.x + 20, r.y + 1 + 16 * row + 8);
        xw_click(r.x + 20, r.y + 1 + 16 * row + 8);
    });
    EXPECT_EQ(clib_load_by_name(nullptr, 0), 1);
    EXPECT_TRUE(xw_script().empty());
    xw_script().clear();
    EXPECT_STREQ(clib.name, "\xC9t\xE9");
    EXPECT_EQ(clib.library->count, 4);
    pump();
    unlink((home->colours + "/" + disk).c_str());
}

// In the library file dialog a click on a row names it; a second click on that row, slow or
// quick, opens it; a click on another row only names that one.
TEST(LibraryWindow, FileDialogOpensARowClickedTwice)
{
    write_library(home->colours + "/Alpha.cfd", 4, 2, 2);
    write_library(home->colours + "/Beta.cfd", 6, 3, 2);
    struct Click {
        const char *row;
        int after; // ms after the previous click
    };
    struct Case {
        const char *what;
        std::vector<Click> clicks;
        const char *opened; // nullptr: the dialog stays open, naming the last row clicked
    };
    const Case cases[] = {
        {"a first click selects", {{"Alpha.cfd", 0}}, nullptr},
        {"a second click on the same row accepts", {{"Alpha.cfd", 0}, {"Alpha.cfd", 1000}}, "Alpha"},
        {"a click on another row only selects", {{"Alpha.cfd", 0}, {"Beta.cfd", 1000}}, nullptr},
        {"a double click accepts", {{"Beta.cfd", 0}, {"Beta.cfd", 0}}, "Beta"},
        {"a second click after another row's", {{"Beta.cfd", 0}, {"Alpha.cfd", 1000}, {"Alpha.cfd", 1000}}, "Alpha"},
    };
    auto dialog = [] { return XwFindWindow(dpy_get_foreground()); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clib.modified = 0;
        snprintf(clib.name, sizeof clib.name, "Before");
        std::string named;
        for (const Click &k : c.clicks)
            xw_script().push_back([&dialog, k] {
                dpy_headless_advance(1000 + k.after);
                XwWin *list = XwFindChild(dialog(), 1);
                ASSERT_NE(list, nullptr);
                int row = 0;
                while (dpy_list_text(list->native, row) && strcmp(dpy_list_text(list->native, row), k.row) != 0)
                    row++;
                ASSERT_NE(dpy_list_text(list->native, row), nullptr) << k.row;
                DpyRect r = dpy_get_screen_client(list->native);
                xw_click(r.x + 20, r.y + 1 + 16 * row + 8);
            });
        if (!c.opened)
            xw_script().push_back([&] {
                char buf[XW_TEXT_SIZE];
                named = XwGetText(XwFindChild(dialog(), 2), buf);
                xw_click_win(XwFindChild(dialog(), 186));
            });
        EXPECT_EQ(clib_load_by_name(nullptr, 0), c.opened ? 1 : -1);
        EXPECT_TRUE(xw_script().empty());
        xw_script().clear();
        if (c.opened) {
            EXPECT_STREQ(clib.name, c.opened);
        } else {
            EXPECT_EQ(named, c.clicks.back().row);
            EXPECT_STREQ(clib.name, "Before");
        }
        pump();
    }
}

// Library files whose names show alike ("????" for two Cyrillic names) each load their own
// file from the window's list and from the file dialog; a typed "What?" saves as such, and
// leaves "What\u2615" (shown as "What?") alone.
TEST(LibraryWindow, NamesThatShowAlikeKeepTheirOwnFiles)
{
    const std::string summer = "\xD0\x9B\xD0\xB5\xD1\x82\xD0\xBE.cfd", rose = "\xD0\xA0\xD0\xBE\xD0\xB7\xD0\xB0.cfd";
    const std::string cup = home->colours + "/What\xE2\x98\x95.cfd";
    write_library(home->colours + "/" + summer, 4, 2, 2);
    write_library(home->colours + "/" + rose, 6, 3, 2);
    write_library(cup, 8, 2, 2);
    auto bytes = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string cup_bytes = bytes(cup);
    struct Case {
        const std::string *file;
        int count;
    };
    for (const Case c : {Case{&summer, 4}, Case{&rose, 6}}) {
        SCOPED_TRACE(c.count);
        // The list submenu's entry of the file.
        open_library("RGB Palette");
        const std::vector<DirItem> files = sys_list_dir(home->colours.c_str(), "*.cfd|*.aco", SYS_LIST_FILES, SYS_SORT_NAME);
        int i = 0;
        while (size_t(i) < files.size() && files[size_t(i)].name != *c.file)
            i++;
        ASSERT_LT(size_t(i), files.size());
        XwCurrentEvent.id = 10002 + i;
        clib_window_proc(EV_MENUSELECT);
        EXPECT_EQ(clib.library->count, c.count) << "the list's entry";
        EXPECT_STREQ(clib.name, "????");

        // The file dialog's row of the file, double clicked: the rows in the list's order.
        open_library("RGB Palette");
        const std::vector<DirItem> rows = sys_list_dir(home->colours.c_str(), "*.cfd|*.atl|*.aco", SYS_LIST_FILES,
                                                       SYS_SORT_NAME);
        int row = 0;
        while (size_t(row) < rows.size() && rows[size_t(row)].name != *c.file)
            row++;
        ASSERT_LT(size_t(row), rows.size());
        xw_script().push_back([row] {
            XwWin *list = XwFindChild(XwFindWindow(dpy_get_foreground()), 1);
            ASSERT_NE(list, nullptr);
            ASSERT_STREQ(dpy_list_text(list->native, row), "????.cfd");
            DpyRect r = dpy_get_screen_client(list->native);
            xw_click(r.x + 20, r.y + 1 + 16 * row + 8);
            xw_click(r.x + 20, r.y + 1 + 16 * row + 8);
        });
        EXPECT_EQ(clib_load_by_name(nullptr, 0), 1);
        EXPECT_TRUE(xw_script().empty());
        xw_script().clear();
        EXPECT_EQ(clib.library->count, c.count) << "the dialog's row";
        pump();
    }

    // Save, the name typed: a new file; a question (or the dialog again) would mean another
    // file was taken for it, and is cancelled.
    xw_script().push_back([] {
        XwWin *field = XwFindChild(XwFindWindow(dpy_get_foreground()), 2);
        ASSERT_NE(field, nullptr);
        xw_click_win(field);
        for (char ch : std::string("What?"))
            dpy_headless_char((unsigned char)ch);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    xw_script().push_back([] {
        if (XwWin *cancel = XwFindChild(XwFindWindow(dpy_get_foreground()), 186))
            xw_click_win(cancel);
    });
    clib_save_cfd();
    xw_script().clear();
    pump();
    ColorLibrary *saved = cfd_read((home->colours + "/What?.cfd").c_str());
    ASSERT_NE(saved, nullptr) << "no What?.cfd";
    EXPECT_EQ(saved->count, 6);
    free(saved);
    EXPECT_TRUE(bytes(cup) == cup_bytes) << "What\u2615 changed";
}

