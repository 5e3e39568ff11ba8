// The main window headless: the layout of its children, its size, scroll-bar, timer and
// open-document events, the instrument reading; the compare view with a snapshot and a
// reference file, and what happens to it when the design changes.
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/prru_records.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "platform/ufx/ufx.h"
#include "varonte/colourtools/cwwin.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/compare.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/view.h"

#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Observers of the calls the main window makes.
namespace {
std::vector<std::string> boxes;
int box_answer;
int link_result;
} // namespace

int alert_box(int, const char *text, ...)
{
    boxes.push_back(text ? text : "");
    return box_answer;
}
int cw_instrument_link(int) { return link_result; }
int measure_result, measure_calls;
int spectro_measure(float *)
{
    measure_calls++;
    if (measure_calls == 1)
        mainwin_instrument_tick(); // a timer tick while the reading waits: skipped
    return measure_result;
}
void spectro_last_lab(float *L, float *a, float *b)
{
    *L = 50;
    *a = 10;
    *b = -20;
}
// The rest of the instrument layer the preferences reach, so that the fakes above stand.
int spectro_get_config(char *name, int *port)
{
    name[0] = 0;
    *port = 0;
    return 0;
}
int spectro_set_config(const char *, int) { return 0; }
int spectro_open(const char *, int, int) { return 0; }
int spectro_close() { return 0; }
const char *const *spectro_list_names()
{
    static const char *const none[] = {nullptr};
    return none;
}

namespace {

std::string home;

class MainEnv : public ::testing::Environment {
  public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vt-mainwin-test-XXXXXX";
        home = mkdtemp(tmpl);
        setenv("VARONTE_HOME", home.c_str(), 1);
        setenv("VARONTE_DISPLAY", "headless", 1);
        sys_folder_cache_clear();
        msg_load_from(VT_MSGS_DIR);
        dpy_headless_set_screen(1600, 1200);
        XwInit("mainwintest", "", XW_INIT_NOREG);
        app_init_globals();
        app_make_folders();
        mem_init();
        prefs_defaults(main_prefs, 1600, 1200);
        // The layouts below have no docked band: the measuring, colour information and
        // brush options panels stay closed.
        main_prefs[MP_PANELS + 4 * PANEL_SIZE + PANEL_OPEN] = 0;
        main_prefs[MP_PANELS + 7 * PANEL_SIZE + PANEL_OPEN] = 0;
        main_prefs[MP_PANELS + 11 * PANEL_SIZE + PANEL_OPEN] = 0;
        main_prefs[MP_VIEW] = VIEW_TOOLBAR | VIEW_SCROLLBARS | VIEW_RULERS;
        put_u16le(main_prefs + MP_FRAME, 10);
        put_u16le(main_prefs + MP_FRAME + 2, 10);
        put_u16le(main_prefs + MP_FRAME + 4, 1000);
        put_u16le(main_prefs + MP_FRAME + 6, 700);
        mainwin_create();
    }
    void TearDown() override
    {
        compare_open(COMPARE_CLOSED);
        doc_free();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new MainEnv);

// A design of w x h whose pixel (x, y) holds (x + 3 y) mod colours; palette i = (i, 2i, 3i).
void make_design(int w, int h, int colours)
{
    doc_free();
    Document &d = cur_doc;
    d.width = w;
    d.height = h;
    d.colours = colours;
    d.image_mode = MODE_INDEXED;
    d.x_res = d.y_res = 10;
    pal_alloc(nullptr);
    for (int i = 0; i < colours; i++)
        d.palette[i] = {0, uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)};
    ASSERT_EQ(doc_new_raster(nullptr, 0), 0);
    doc_init_rows(0, 0);
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x)] = uint32_t((x + 3 * y) % colours);
        line_put(row.data(), y, 0, w);
    }
    d.state = DOC_SAVED;
}

uint32_t design_colour(int x, int y, int colours)
{
    uint32_t i = uint32_t((x + 3 * y) % colours);
    return i << 16 | (2 * i & 0xFF) << 8 | (3 * i & 0xFF);
}

// An RGB image of w x h (format by the extension); pixel (x, y) = (x, y, 7); resolution res pixels per mm.
std::string write_image(const std::string &name, int w, int h, double res = 10)
{
    std::string path = home + "/" + name;
    UfxHandle o = UFX_Open(path.c_str(), "w");
    if (!o)
        return "";
    o->info->width = w;
    o->info->height = h;
    o->info->x_res = o->info->y_res = res;
    o->info->format_id = 5;
    if (UFX_WriteInfo(o) != 0)
        return "";
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            rgb[size_t(3 * x)] = uint8_t(x);
            rgb[size_t(3 * x + 1)] = uint8_t(y);
            rgb[size_t(3 * x + 2)] = 7;
        }
        if (UFX_WriteRGBLine(o, rgb.data()) != 0)
            return "";
    }
    return UFX_Close(o) == 0 ? path : "";
}

int open_fds()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

void resize_main(int w, int h)
{
    XwWin *m = ui_state.main_window;
    XwMoveWindow(m, m->x, m->y, w, h);
}

// ---- layout --------------------------------------------------------------------------------

MainLayoutIn in_of(int mw, int mh, uint8_t bits, int across = 1, int down = 1, int compare_open = 0)
{
    MainLayoutIn in{};
    in.mw = mw;
    in.mh = mh;
    in.view_bits = bits;
    in.panes_across = across;
    in.panes_down = down;
    in.compare_open = compare_open;
    return in;
}

// Docked: left and right lists, paint options and measuring panel (0 x 0: not docked), library.
MainLayoutIn docked(MainLayoutIn in, int left, int right, int p11_w, int p11_h, int p4_w, int p4_h, int library)
{
    in.left_w = left;
    in.right_w = right;
    in.p11 = p11_w > 0;
    in.p11_w = p11_w;
    in.p11_h = p11_h;
    in.p4 = p4_w > 0;
    in.p4_w = p4_w;
    in.p4_h = p4_h;
    in.library = library;
    return in;
}

MainLayout layout_of(MainLayoutIn in)
{
    MainLayout L;
    mainwin_compute_layout(in, &L);
    return L;
}

TEST(MainLayout, TableOfOptionsPanesCompareAndDocks)
{
    const uint8_t all = VIEW_TOOLBAR | VIEW_SCROLLBARS | VIEW_RULERS;
    struct Case {
        const char *name;
        MainLayoutIn in;
        int T, S, U, K, W, H, CW, CH, canvas_x, canvas_y;
    };
    const Case cases[] = {
        // toolbar, scroll bars and rulers: 1000 - 16 - 24 = 960; 700 - 34 - 16 - 24 - 25 = 601
        {"all", in_of(1000, 700, all), 34, 16, 24, 0, 960, 601, 0, 0, 24, 58},
        {"no toolbar", in_of(1000, 700, VIEW_SCROLLBARS | VIEW_RULERS), 0, 16, 24, 0, 960, 635, 0, 0, 24, 24},
        // scroll bars off give 16 more pixels both ways
        {"no scroll bars", in_of(1000, 700, VIEW_TOOLBAR | VIEW_RULERS), 34, 0, 24, 0, 976, 617, 0, 0, 24, 58},
        {"bare", in_of(1000, 700, 0), 0, 0, 0, 0, 1000, 675, 0, 0, 0, 0},
        // more than one pane: neither bars nor rulers, whatever the options
        {"2x2 panes", in_of(1000, 700, all, 2, 2), 34, 0, 0, 0, 1000, 641, 0, 0, 0, 34},
        {"3x1 panes", in_of(1000, 700, all, 3, 1), 34, 0, 0, 0, 1000, 641, 0, 0, 0, 34},
        // compare: W = V / 2 + S + U, CW = V - W - S - U - G, CH = H + S + U
        {"compare", in_of(1000, 700, all, 1, 1, 1), 34, 16, 24, 0, 540, 601, 420, 641, 444, 58},
        // without rulers a 3-pixel gap separates the pane from the canvas
        {"compare no rulers", in_of(1000, 700, VIEW_TOOLBAR | VIEW_SCROLLBARS, 1, 1, 1), 34, 16, 0, 0, 516, 625, 465,
         641, 468, 34},
        // docks: left 150, right 200; the band is the tallest docked panel
        {"docks", docked(in_of(1000, 700, all), 150, 200, 300, 90, 250, 120, 0), 34, 16, 24, 120, 610, 481, 0, 0, 174,
         58},
        {"library band", docked(in_of(1000, 700, all), 0, 0, 300, 90, 0, 0, 1), 34, 16, 24, 140, 960, 461, 0, 0, 24,
         58},
        // a tiny client or a tall band keeps the canvas at least 1 x 1
        {"tiny", docked(in_of(30, 40, all), 0, 0, 10, 500, 0, 0, 0), 34, 16, 24, 500, 1, 1, 0, 0, 24, 58},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MainLayout L = layout_of(c.in);
        EXPECT_EQ(L.T, c.T);
        EXPECT_EQ(L.S, c.S);
        EXPECT_EQ(L.U, c.U);
        EXPECT_EQ(L.K, c.K);
        EXPECT_EQ(L.W, c.W);
        EXPECT_EQ(L.H, c.H);
        EXPECT_EQ(L.CW, c.CW);
        EXPECT_EQ(L.CH, c.CH);
        EXPECT_EQ(L.canvas.x, c.canvas_x);
        EXPECT_EQ(L.canvas.y, c.canvas_y);
        EXPECT_EQ(L.canvas.w, L.W);
        EXPECT_EQ(L.canvas.h, L.H);
        // bars and rulers frame the canvas; the status bar ends the client area
        EXPECT_EQ(L.hscroll.x, L.canvas.x);
        EXPECT_EQ(L.hscroll.y, L.canvas.y + L.H);
        EXPECT_EQ(L.vscroll.x, L.canvas.x + L.W);
        EXPECT_EQ(L.hruler.x + L.G, L.canvas.x);
        EXPECT_EQ(L.vruler.x + L.U + L.G, L.canvas.x);
        EXPECT_EQ(L.vruler.y, L.canvas.y);
        EXPECT_EQ(L.status.y, c.in.mh - 25);
        EXPECT_EQ(L.status.w, c.in.mw);
        if (c.in.compare_open) {
            EXPECT_EQ(L.compare.x, c.in.left_w);
            EXPECT_EQ(L.compare.x + L.CW + L.U + L.G, L.canvas.x);
        }
    }
    // the docked places
    MainLayout L = layout_of(cases[8].in);
    EXPECT_EQ(L.left.x, 0);
    EXPECT_EQ(L.left.y, 34);
    EXPECT_EQ(L.left.w, 150);
    EXPECT_EQ(L.left.h, 700 - 25 - 120 - 34);
    EXPECT_EQ(L.right.x, 1000 - 200 + 2);
    EXPECT_EQ(L.right.w, 198);
    EXPECT_EQ(L.p11.x, 0);
    EXPECT_EQ(L.p11.y, 700 - 25 - 120);
    EXPECT_EQ(L.p4.x, 300);
    EXPECT_EQ(L.p4.h, 120);
    L = layout_of(cases[9].in);
    EXPECT_EQ(L.library.x, 300);
    EXPECT_EQ(L.library.w, 700);
    EXPECT_EQ(L.library.h, 140);
}

TEST(MainWindow, ChildrenArePlacedAndAPureMoveKeepsTheLayout)
{
    resize_main(1000, 700);
    const MainLayout &L = mainwin_last_layout;
    EXPECT_EQ(L.W, 960);
    EXPECT_EQ(L.H, 601);
    XwWin *c = ui_state.canvas;
    ASSERT_TRUE(c);
    EXPECT_EQ(c->w, 960);
    EXPECT_EQ(c->h, 601);
    ASSERT_TRUE(ui_state.hscroll && ui_state.vscroll && ui_state.hruler && ui_state.vruler);
    EXPECT_EQ(ui_state.hscroll->id, 191);
    EXPECT_EQ(ui_state.vscroll->id, 192);
    EXPECT_EQ(ui_state.vscroll->h, 601);
    EXPECT_EQ(ui_state.hruler->w, 960 + 16);

    // scroll bars off: 16 more pixels both ways, the bars hidden
    main_prefs[MP_VIEW] &= uint8_t(~VIEW_SCROLLBARS);
    mainwin_layout();
    EXPECT_EQ(ui_state.canvas->w, 976);
    EXPECT_EQ(ui_state.canvas->h, 617);
    main_prefs[MP_VIEW] |= VIEW_SCROLLBARS;
    mainwin_layout();

    // a move keeps the size: the frame is remembered, no layout
    XwWin *m = ui_state.main_window;
    mainwin_last_layout.W = -5; // a layout would set it again
    XwMoveWindow(m, 40, 50, m->w, m->h);
    EXPECT_EQ(mainwin_last_layout.W, -5);
    EXPECT_EQ(get_i16le(main_prefs + MP_FRAME + 4), m->w);
    EXPECT_EQ(ui_state.main_x, m->x);
    // a resize lays out again
    resize_main(900, 650);
    EXPECT_EQ(mainwin_last_layout.W, 860);
    // maximised: the frame stays out of the preferences
    main_prefs[MP_VIEW] |= VIEW_MAXIMISED;
    resize_main(910, 660);
    EXPECT_EQ(get_i16le(main_prefs + MP_FRAME + 4), 900);
    EXPECT_EQ(ui_state.main_w, 910);
    main_prefs[MP_VIEW] &= uint8_t(~VIEW_MAXIMISED);
    resize_main(1000, 700);
}

TEST(MainWindow, DraggingAScrollBarMovesTheOriginInStepsOfTheZoomOut)
{
    resize_main(1000, 700);
    make_design(4000, 3000, 16);
    mainwin_layout(); // the view takes the design's size
    ui_state.zoom_in = 1;
    ui_state.zoom_out = 4;
    ui_state.origin_x = ui_state.origin_y = 0;
    XwEvent &e = XwCurrentEvent;
    // the event value becomes the origin asked for; the clamps then keep at most 50
    // screen pixels of margin (y: (3000 - 1000) / 4 = 500 < 601 - 50, so 796)
    struct Step {
        int id, value, x, y, asked;
    } steps[] = {{191, 10, 40, 0, 40}, {191, 11, 44, 0, 44}, {192, 3, 44, 12, 12}, {192, 250, 44, 796, 1000}};
    for (const Step &s : steps) {
        e.id = s.id;
        e.value = s.value;
        EXPECT_EQ(mainwin_proc(EV_VALUECHANGING), EV_APP_SCROLLED);
        EXPECT_EQ(ui_state.origin_x, s.x);
        EXPECT_EQ(ui_state.origin_y, s.y);
        EXPECT_EQ(e.value, s.asked);
    }
    // no move, no scroll
    e.id = 192;
    e.value = 250;
    EXPECT_EQ(mainwin_proc(EV_VALUECHANGING), 0);
}

TEST(MainWindow, OpenDocumentRequestChangesFolderAndKeepsTheName)
{
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    fs::create_directories(home + "/work");
    std::string work = fs::canonical(home + "/work").string();
    doc_free();
    boxes.clear();
    XwEvent &e = XwCurrentEvent;
    struct Case {
        std::string path;
        const char *folder, *name;
    } cases[] = {
        {work + "/a.dzn", "/work", "a.dzn"},
        {work + "\\b.dzn", "/work", "b.dzn"},
        {work + "/sub\\c.dzn", "/work/sub", "c.dzn"}, // the last '\' wins
    };
    fs::create_directories(work + "/sub");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(chdir(cwd) == 0);
        e.value = intptr_t(c.path.c_str());
        EXPECT_EQ(mainwin_proc(EV_APP_OPEN_DOCUMENT), 0);
        char now[4096];
        ASSERT_TRUE(getcwd(now, sizeof now));
        EXPECT_EQ(std::string(now), fs::canonical(home).string() + c.folder);
        EXPECT_STREQ(ui_state.document_path, c.name);
    }
    // a refused discard does nothing
    ASSERT_TRUE(chdir(cwd) == 0);
    make_design(8, 8, 4);
    cur_doc.state = DOC_MODIFIED;
    box_answer = 0;
    std::string other = work + "/z.dzn";
    e.value = intptr_t(other.c_str());
    mainwin_proc(EV_APP_OPEN_DOCUMENT);
    char now[4096];
    ASSERT_TRUE(getcwd(now, sizeof now));
    EXPECT_STREQ(now, cwd);
    EXPECT_STRNE(ui_state.document_path, "z.dzn");
    EXPECT_EQ(cur_doc.width, 8);
    // a path without an end within the bound is refused
    std::string huge(MAINWIN_OPEN_MAX + 10, 'a');
    cur_doc.state = DOC_SAVED;
    e.value = intptr_t(huge.c_str());
    mainwin_proc(EV_APP_OPEN_DOCUMENT);
    EXPECT_EQ(cur_doc.width, 8);
    ASSERT_TRUE(chdir(cwd) == 0);
}

TEST(MainWindow, InstrumentReadingFillsTheCurrentEntry)
{
    mainwin_instrument_reset();
    link_result = 0; // the calibration fails
    mainwin_instrument_tick();
    EXPECT_FALSE(mainwin_instrument_ready());
    link_result = 1;
    mainwin_instrument_tick(); // not ready: nothing until the marks are reset
    EXPECT_FALSE(mainwin_instrument_ready());
    mainwin_instrument_reset();
    EXPECT_TRUE(mainwin_instrument_ready());

    // a failed reading leaves the entry; a reading fills it and tells the main window
    ColorEntry *c = ui_current_color_entry();
    memset(c, 0, sizeof *c);
    strcpy(c->name, "old");
    measure_calls = 0;
    measure_result = 0;
    mainwin_instrument_tick();
    EXPECT_EQ(measure_calls, 1); // the nested tick did not measure
    EXPECT_STREQ(c->name, "old");
    EXPECT_EQ(c->flags, 0);
    XwFlushEvents(intptr_t(0), 0);
    measure_result = 1;
    mainwin_instrument_tick();
    EXPECT_EQ(measure_calls, 2);
    EXPECT_STREQ(c->name, "");
    EXPECT_EQ(c->flags, COLOR_KIND_LAB | CE_PRESENT);
    EXPECT_FLOAT_EQ(c->values.f[0], 50);
    EXPECT_FLOAT_EQ(c->values.f[1], 10);
    EXPECT_FLOAT_EQ(c->values.f[2], -20);
    int measured = 0;
    for (int i = 0; i < 10; i++)
        measured += XwPollEvent(intptr_t(0), 0) == EV_APP_MEASURED;
    EXPECT_EQ(measured, 1);
}

TEST(MainWindow, MenusToolbarAndTimersReachTheirHandlers)
{
    ui_state.repeat_frame_on = 0;
    XwCurrentEvent.id = 115; // the repeat frame toggle
    EXPECT_EQ(mainwin_proc(EV_MENUSELECT), 0);
    EXPECT_EQ(ui_state.repeat_frame_on, 1);
    EXPECT_EQ(mainwin_proc(EV_TOOLBARSELECT), 0);
    EXPECT_EQ(ui_state.repeat_frame_on, 0);
    XwCurrentEvent.value = MAINWIN_TIMER_REMINDER;
    EXPECT_EQ(mainwin_proc(EV_TIMER), 0);
    EXPECT_EQ(mainwin_proc(EV_SELECT), 0);
    EXPECT_EQ(mainwin_proc(EV_MOVE), EV_MOVE);
}

// ---- compare view ----------------------------------------------------------------------------

TEST(Compare, ReferenceFileIsMappedAndShownAndGoesAtClose)
{
    resize_main(1000, 700);
    make_design(3, 2, 16);
    std::string path = write_image("ref.tif", 3, 2, 0.5);
    ASSERT_FALSE(path.empty());
    int fds = open_fds();
    ASSERT_EQ(compare_open_file(path.c_str()), 1);
    EXPECT_EQ(ui_state.compare_mode, COMPARE_FILE);
    EXPECT_EQ(open_fds(), fds + 1); // only the mapping's descriptor; its file is gone
    EXPECT_DOUBLE_EQ(compare.x_res, 10); // below 1 px/mm counts as 10
    ASSERT_TRUE(compare.pixels);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(compare.pixels[y * 3 + x], uint32_t(x << 16 | y << 8 | 7));
    // the pane sits left of the canvas with its own store
    EXPECT_EQ(compare.cw, mainwin_last_layout.CW);
    EXPECT_EQ(ui_state.compare_pane->w, compare.cw);
    EXPECT_GT(ui_state.canvas->x, compare.cw);
    // same size as the design: automatic zoom with the canvas's zoom
    EXPECT_TRUE(compare.auto_zoom);
    // the pane shows the image centred: find pixel (2, 1) at the mapped place
    int zin = compare.zin, zout = compare.zout;
    int sx = (2 - compare.origin_x) * zin / zout, sy = (1 - compare.origin_y) * zin / zout;
    ASSERT_GE(sx, 0);
    ASSERT_LT(sx, compare.cw);
    EXPECT_EQ(compare.store[size_t(sy) * compare.cw + sx], uint32_t(2 << 16 | 1 << 8 | 7));
    EXPECT_EQ(compare.store[0], 0x808080u);

    ASSERT_EQ(compare_open(COMPARE_CLOSED), 1);
    EXPECT_EQ(ui_state.compare_mode, COMPARE_CLOSED);
    EXPECT_EQ(open_fds(), fds);
    EXPECT_FALSE(compare.store);
    EXPECT_EQ(mainwin_last_layout.CW, 0);
    EXPECT_FALSE(ui_state.compare_pane->bits & XW_BIT_SHOWN);
    // no temporary file is left
    int left = 0;
    for (const auto &f : fs::recursive_directory_iterator(home + "/temp"))
        left += f.path().extension() == ".temp";
    EXPECT_EQ(left, 0);
}

TEST(Compare, UnreadableReferenceShowsTheErrorAndLeavesNothing)
{
    resize_main(1000, 700);
    make_design(40, 30, 16);
    std::string path = write_image("cut.png", 200, 300, 20);
    ASSERT_FALSE(path.empty());
    // a view of another size: fitted, not automatic
    ASSERT_EQ(compare_open_file(path.c_str()), 1);
    EXPECT_FALSE(compare.auto_zoom);
    EXPECT_DOUBLE_EQ(compare.x_res, 20);
    EXPECT_EQ(compare.zout, compare_fit_zoom());
    int fds = open_fds();
    // the file loses its last rows: opening it again fails at the first missing one
    fs::resize_file(path, fs::file_size(path) / 2);
    boxes.clear();
    EXPECT_EQ(compare_open_file(path.c_str()), 0);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(ui_state.compare_mode, COMPARE_CLOSED);
    EXPECT_EQ(open_fds(), fds - 1); // the old view's mapping went too
    // a missing file: the error, the view stays as it was (closed)
    boxes.clear();
    EXPECT_EQ(compare_open_file((home + "/none.tif").c_str()), 0);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(open_fds(), fds - 1);
}

TEST(Compare, SnapshotKeepsItsColoursAndClosesWhenTheDesignChanges)
{
    resize_main(1000, 700);
    make_design(50, 40, 16);
    ASSERT_EQ(compare_open(COMPARE_SNAPSHOT), 1);
    EXPECT_EQ(ui_state.compare_mode, COMPARE_SNAPSHOT);
    EXPECT_TRUE(compare.auto_zoom);
    auto pane_pixel = [](int x, int y) {
        int sx = (x - compare.origin_x) * compare.zin / compare.zout;
        int sy = (y - compare.origin_y) * compare.zin / compare.zout;
        return compare.store[size_t(sy) * compare.cw + sx];
    };
    EXPECT_EQ(pane_pixel(5, 7), design_colour(5, 7, 16));
    // a palette edit leaves the pane's colours as they were
    cur_doc.palette[(5 + 21) % 16] = {0, 255, 255, 255};
    compare_render();
    EXPECT_EQ(pane_pixel(5, 7), design_colour(5, 7, 16));
    // the rows are the design's current ones
    uint32_t v = 3;
    line_put(&v, 7, 5, 1);
    compare_render();
    EXPECT_EQ(pane_pixel(5, 7), design_colour(3, 0, 16));

    // a design of another size replaces it: the snapshot closes rather than read old rows
    make_design(20, 10, 4);
    EXPECT_EQ(ui_state.compare_mode, COMPARE_CLOSED);
    EXPECT_FALSE(compare.palette);
    compare_render(); // nothing to draw, nothing read

    // the store replaced without doc_free (a crop, a new index width): caught at the next render
    ASSERT_EQ(compare_open(COMPARE_SNAPSHOT), 1);
    compare.rows = reinterpret_cast<const void *>(uintptr_t(0x10));
    compare_render();
    EXPECT_EQ(ui_state.compare_mode, COMPARE_CLOSED);
    // an empty document has no snapshot
    doc_free();
    EXPECT_EQ(compare_open(COMPARE_SNAPSHOT), 0);
    EXPECT_EQ(ui_state.compare_mode, COMPARE_CLOSED);
}

TEST(Compare, SecondOpenReleasesTheFirst)
{
    resize_main(1000, 700);
    make_design(30, 20, 8);
    std::string path = write_image("two.tif", 30, 20);
    int fds = open_fds();
    ASSERT_EQ(compare_open_file(path.c_str()), 1);
    ASSERT_EQ(compare_open_file(path.c_str()), 1);
    EXPECT_EQ(open_fds(), fds + 1);
    ASSERT_EQ(compare_open(COMPARE_SNAPSHOT), 1);
    EXPECT_EQ(open_fds(), fds);
    EXPECT_FALSE(compare.pixels);
    compare_open(COMPARE_CLOSED);
}

TEST(Compare, SampleRowAcrossBrickAndDropTiles)
{
    make_design(4, 3, 4);
    std::string path = write_image("tile.tif", 4, 3);
    ASSERT_EQ(compare_open_file(path.c_str()), 1);
    struct Case {
        int brick, drop;
    } cases[] = {{0, 0}, {2, 0}, {0, 1}, {3, 0}, {0, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.brick << "/" << c.drop);
        compare.step_x = c.brick;
        compare.step_y = c.drop;
        for (int row : {-7, -1, 0, 2, 5, 11}) {
            uint32_t out[9];
            compare_sample_row(row, -9, 9, 2, out);
            for (int i = 0; i < 9; i++) {
                // brute force: walk tile by tile
                int x = -9 + 2 * i, y = row;
                int tx = 0, ty = 0;
                while (x < 0) { x += 4; tx--; }
                while (x >= 4) { x -= 4; tx++; }
                y += c.drop ? (3 - c.drop) * tx : 0;
                while (y < 0) { y += 3; ty--; }
                while (y >= 3) { y -= 3; ty++; }
                if (!c.drop && c.brick) {
                    x = ((x + (4 - c.brick) * ty) % 4 + 4) % 4;
                }
                EXPECT_EQ(out[i], uint32_t(x << 16 | y << 8 | 7)) << row << " " << i;
            }
        }
    }
    compare_open(COMPARE_CLOSED);
}

TEST(Compare, PaneKeysZoomAndClampWithoutAutomaticZoom)
{
    resize_main(1000, 700);
    make_design(10, 10, 4);
    std::string path = write_image("keys.tif", 300, 200);
    ASSERT_EQ(compare_open_file(path.c_str()), 1);
    ASSERT_FALSE(compare.auto_zoom);
    ASSERT_EQ(compare.zin, 1);
    ASSERT_EQ(compare.zout, 1);
    // centred in the pane: origin = (S - P) / 2
    EXPECT_EQ(compare.origin_x, (300 - compare.cw) / 2);
    XwEvent &e = XwCurrentEvent;
    e.state = 0;
    e.x = compare.cw / 2;
    e.y = compare.ch / 2;
    EXPECT_EQ(compare_set_view(KEY_F10), 1);
    EXPECT_EQ(compare.zin, 2);
    EXPECT_EQ(compare_set_view(263 + 1), 1); // F9 back
    EXPECT_EQ(compare.zin, 1);
    EXPECT_EQ(compare_set_view(0), 0);
    // the popup's entries: automatic zoom toggles on and follows the canvas
    compare.auto_zoom = 1;
    ui_state.zoom_in = 2;
    ui_state.zoom_out = 1;
    EXPECT_EQ(compare_set_view(0), 1);
    EXPECT_EQ(compare.zin, 2);
    ui_state.zoom_in = 1;
    compare_open(COMPARE_CLOSED);
}

TEST(Compare, AutomaticZoomMovesCanvasAndPaneTogether)
{
    resize_main(1000, 700);
    make_design(3000, 2000, 16);
    mainwin_layout();
    ASSERT_EQ(compare_open(COMPARE_SNAPSHOT), 1);
    ASSERT_TRUE(compare.auto_zoom);
    ui_state.zoom_in = ui_state.zoom_out = 1;
    ui_state.origin_x = ui_state.origin_y = 400;
    view_set_zoom(0);
    compare_set_view(0);
    EXPECT_EQ(compare.origin_x, ui_state.origin_x);
    XwEvent &e = XwCurrentEvent;
    e.state = 0;
    e.x = e.y = 100;
    int canvas_x = ui_state.origin_x;
    EXPECT_EQ(compare_set_view(KEY_RIGHT), 0); // the canvas moved; the pane followed
    EXPECT_GT(ui_state.origin_x, canvas_x);
    EXPECT_EQ(compare.origin_x, ui_state.origin_x);
    EXPECT_EQ(compare.origin_y, ui_state.origin_y);
    // without automatic zoom the key moves the pane alone
    compare.auto_zoom = 0;
    canvas_x = ui_state.origin_x;
    EXPECT_EQ(compare_set_view(KEY_LEFT), 1);
    EXPECT_EQ(ui_state.origin_x, canvas_x);
    EXPECT_LT(compare.origin_x, canvas_x);
    compare_open(COMPARE_CLOSED);
}

TEST(Compare, DocumentReplacedWhileAFileIsComparedFitsAgain)
{
    resize_main(1000, 700);
    make_design(30, 20, 8);
    std::string path = write_image("refit.tif", 30, 20);
    ASSERT_EQ(compare_open_file(path.c_str()), 1);
    EXPECT_TRUE(compare.auto_zoom);
    make_design(60, 20, 8); // another size: no longer automatic
    EXPECT_EQ(ui_state.compare_mode, COMPARE_FILE);
    EXPECT_FALSE(compare.auto_zoom);
    compare_open(COMPARE_CLOSED);
}

} // namespace

// A layout places the docked panels and leaves the floating ones shown where they are:
// the brush options panel floats on through an Open, as do the other panels that can
// float (stood in for by tool windows of their own).
TEST(MainWindow, FloatingPanelsStayShownThroughALayoutAndAnOpen)
{
    resize_main(1000, 700);
    uint8_t *slot = main_prefs + MP_PANELS + 11 * PANEL_SIZE;
    slot[PANEL_FLAGS] = 0; // floating
    put_u16le(slot, 1100);
    put_u16le(slot + 2, 100);
    brush_panel(3);
    ASSERT_NE(ui_state.paint_options_panel, nullptr);
    XwWin **others[] = {&ui_state.measure_panel, &ui_state.colour_info_panel, &ui_state.colour_list_panel,
                        &ui_state.library_window};
    XwWin *kept[4];
    for (int i = 0; i < 4; i++) {
        XwWin **w = others[i];
        kept[i] = *w;
        *w = XwCreateWindow(-94, 1100, 300, 100, 80, nullptr);
        XwShowWindow(*w, 1);
    }
    auto all_shown = [&] {
        bool on = (ui_state.paint_options_panel->bits & XW_BIT_SHOWN) != 0;
        for (XwWin **w : others)
            on = on && ((*w)->bits & XW_BIT_SHOWN);
        return on;
    };
    mainwin_layout();
    EXPECT_TRUE(all_shown());

    make_design(16, 12, 4);
    const std::string path = home + "/open.dzn";
    ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
    doc_free();
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    XwCurrentEvent.value = intptr_t(path.c_str());
    mainwin_proc(EV_APP_OPEN_DOCUMENT);
    ASSERT_TRUE(chdir(cwd) == 0);
    EXPECT_EQ(cur_doc.width, 16);
    EXPECT_TRUE(all_shown());

    for (int i = 0; i < 4; i++) {
        XwDestroyWindow(*others[i]);
        *others[i] = kept[i];
    }
    brush_panel(4);
    slot[PANEL_OPEN] = 0;
    doc_free();
    mainwin_layout();
}

// The measuring panel docked: it records its size as it opens and the layout shows it in the
// bottom band; a slot that recorded no size (an older preferences file) lays the panel out
// at its own size, not to nothing; closed, the band goes.
TEST(MainWindow, DockedMeasuringPanelTakesItsSizeInTheBand)
{
    resize_main(1000, 700);
    uint8_t *slot = main_prefs + MP_PANELS + 4 * PANEL_SIZE;
    memset(slot, 0, PANEL_SIZE);
    slot[PANEL_FLAGS] = 1; // docked
    measure_proc(3, 0);
    XwWin *w = ui_state.measure_panel;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(get_i16le(slot + 4), 250);
    EXPECT_EQ(get_i16le(slot + 6), 140);
    auto laid_out = [&] {
        const MainLayout &L = mainwin_last_layout;
        EXPECT_EQ(L.K, 140);
        EXPECT_EQ(L.p4.x, 0);
        EXPECT_EQ(L.p4.y, 700 - 25 - 140);
        EXPECT_EQ(w->x, 0);
        EXPECT_EQ(w->y, 700 - 25 - 140);
        EXPECT_EQ(w->w, 250);
        EXPECT_EQ(w->h, 140);
        EXPECT_TRUE(w->bits & XW_BIT_SHOWN);
    };
    laid_out();
    put_u16le(slot + 4, 0);
    put_u16le(slot + 6, 0);
    mainwin_layout();
    laid_out();
    measure_proc(4, 0);
    EXPECT_EQ(ui_state.measure_panel, nullptr);
    EXPECT_EQ(slot[PANEL_OPEN], 0);
    EXPECT_EQ(mainwin_last_layout.K, 0);
}
