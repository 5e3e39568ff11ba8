// The print dialog, the design print page and the print queue window on the headless display;
// end to end through a print server of the build on loopback.
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/host_named.h"
#include "libs/base/tests/slow_resolver.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/tests/xw_fixture.h"
#include "platform/ufx/tests/ufx_dialog_driver.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/mem.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/ui/print_dialog.h"
#include "varonte/printing/ui/tests/stripes_golden.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        mem_init();
        doc_free();
        XwInit("printdlg", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        ui_state.main_window = XwCreateWindow(-7, 100, 100, 800, 600, nullptr);
        XwShowWindow(ui_state.main_window, 1);
        xw_drain();
        prefs_defaults(main_prefs, 1024, 768);
    }
    void TearDown() override
    {
        doc_free();
        delete home;
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

std::string home_path() { return getenv("VARONTE_HOME"); }

// The stripes design: two colours in alternate columns, 6 x 3 pixels at 10 px/mm, one
// colourway "Night".
std::string open_stripes()
{
    std::string path = home_path() + "/stripes.dzn";
    TestImage t = stripes_image();
    EXPECT_TRUE(write_image(path, t));
    dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
    EXPECT_EQ(cur_doc.width, 6);
    EXPECT_EQ(cur_doc.colourway_count, 1);
    EXPECT_DOUBLE_EQ(cur_doc.x_res, 10);
    EXPECT_EQ(cur_doc.height, 3);
    return path;
}

void pump()
{
    for (int i = 0; i < 30; i++)
        XwNextEvent(0);
}

// Pumps until the queue window's job actions have come back from their hosts.
void settle()
{
    EXPECT_TRUE(wait_for(
        [] {
            XwNextEvent(0);
            return prt_queue_requests() == 0;
        },
        30000));
    pump();
}

PrintLayout plain_layout()
{
    PrintLayout l{};
    l.caption_size = 3;
    l.chip_width = 5;
    l.chip_height = 4;
    l.spacing_x = l.spacing_y = 2;
    return l;
}

// The page of p, *w x *h pixels, drawn on a new white canvas (*c, freed by the caller).
void draw_page(ChartParams *p, int *w, int *h, LabelCanvas **c)
{
    *c = canvas_new(*w, *h);
    ASSERT_NE(*c, nullptr);
    canvas_set_origin(*c, 0, 0);
    canvas_fill(*c, 0xffffff);
    p->canvas = *c;
    ASSERT_EQ(prt_page_image(PAGE_PREPARE, p, w, h), 0);
    prt_page_image(PAGE_DRAW, p, w, h);
    prt_page_image(PAGE_RELEASE, p, w, h);
}

TEST(PrintLayoutMath, FitTilesPagesAndAtlasText)
{
    PrintLayout l = plain_layout();
    ChartParams p{};
    p.page_width = 210;
    p.page_height = 297;
    p.cols = 2;
    p.rows = 1;
    prt_fit(&p, &l, 100, 50, 1, 1); // min(105 / 100, 297 / 50)
    EXPECT_DOUBLE_EQ(p.item_width, 105);
    EXPECT_DOUBLE_EQ(p.item_height, 52.5);
    // Charts: 6 x 4 patches per item, a 4 mm label line, 0.5 mm gaps.
    p.kind = 1;
    p.cols = p.rows = 1;
    p.gap_x = p.gap_y = 0.5;
    prt_fit(&p, &l, 0, 0, 6, 4);
    EXPECT_DOUBLE_EQ(p.item_width, 210.0 / 6 - 0.5);
    EXPECT_DOUBLE_EQ(p.item_height, (297.0 - 4) / 4 - 0.5);
    p.rotate = 1;
    prt_fit(&p, &l, 0, 0, 6, 4);
    EXPECT_DOUBLE_EQ(p.item_height, (210.0 - 4) / 4 - 0.5);
    EXPECT_DOUBLE_EQ(p.item_width, 297.0 / 6 - 0.5);

    p.cols = p.rows = 2;
    prt_tile_colourways(&p, 3);
    EXPECT_EQ(std::vector<int>(p.tile_colourway, p.tile_colourway + 5), (std::vector<int>{1, 2, 3, 0, 0}));
    prt_tile_colourways(&p, 0);
    EXPECT_EQ(std::vector<int>(p.tile_colourway, p.tile_colourway + 5), (std::vector<int>{1, 1, 1, 1, 0}));

    EXPECT_EQ(prt_library_pages(50, 6, 4), 3);
    EXPECT_EQ(prt_library_pages(48, 6, 4), 2);
    EXPECT_EQ(prt_library_pages(0, 6, 4), 1);

    struct Atlas {
        const char *text;
        int page, sub, step;
    } cases[] = {{"3.5/123", 3, 5, 120}, {"7.200/10", 7, 1, 100}, {"12", 12, 1, 100}, {"4/500", 4, 1, 500}};
    for (const Atlas &c : cases) {
        int page = -1, sub = 1, step = 100;
        prt_atlas_parse(c.text, &page, &sub, &step);
        EXPECT_EQ(page, c.page) << c.text;
        EXPECT_EQ(sub, c.sub) << c.text;
        EXPECT_EQ(step, c.step) << c.text;
    }
}

TEST(DesignPage, GeometryByChipsCaptionAndPage)
{
    // 10 px/mm, design 20 x 10 mm: a tile of 200 x 100; chips 50 x 40 with a label band of 35;
    // caption 30 high with a 5 px margin; tiles 20 apart.
    ChartParams p{};
    p.ppmm = 10;
    p.item_width = 20;
    p.item_height = 10;
    p.cols = p.rows = 1;
    p.tiling = 1;
    struct Case {
        uint8_t chips, caption_on, caption_position;
        int count;
        int left, right, top, bottom;
    } cases[] = {
        {0, 0, 0, 10, 0, 0, 0, 0},
        {0, 1, 0, 10, 0, 0, 35, 0},
        {0, 1, 1, 10, 0, 0, 0, 35},
        {CHIP_ON | 0 << 2 | 1 << 4, 1, 1, 10, 0, 0, 75, 35}, // above with labels before them
        {CHIP_ON | 1 << 2 | 0 << 4, 0, 0, 10, 0, 0, 0, 40},  // below, no labels
        {CHIP_ON | 1 << 2 | 4 << 4, 0, 0, 63, 0, 0, 0, 75},
        {CHIP_ON | 2 << 2, 0, 0, 10, 0, 50, 0, 0},
        {CHIP_ON | 3 << 2, 0, 0, 10, 50, 0, 0, 0},
        {CHIP_ON | CHIP_INSIDE | 3 << 2, 0, 0, 10, 0, 0, 0, 0},
        {CHIP_ON | 3 << 2, 0, 0, 64, 0, 0, 0, 0}, // 64 colours and more: no chips
        {3 << 2, 0, 0, 10, 0, 0, 0, 0},           // chips off
    };
    for (const Case &c : cases) {
        PrintLayout l = plain_layout();
        l.chip_flags = c.chips;
        l.caption_on = c.caption_on;
        l.caption_position = c.caption_position;
        DesignPageGeometry g;
        ASSERT_TRUE(prt_page_geometry(&p, &l, 200, c.count, &g));
        SCOPED_TRACE(testing::Message() << int(c.chips) << " " << int(c.caption_on) << " " << c.count);
        EXPECT_EQ(g.left, c.left);
        EXPECT_EQ(g.right, c.right);
        EXPECT_EQ(g.top, c.top);
        EXPECT_EQ(g.bottom, c.bottom);
        EXPECT_EQ(g.tile_w, 200);
        EXPECT_EQ(g.width, c.left + 200 + c.right);
        EXPECT_EQ(g.height, c.top + 100 + c.bottom);
        EXPECT_EQ(g.pitch_x, g.width + 20);
    }
    // 2 x 1 tiles of 200 mm on A4 at 1 px/mm: limited to fit without tiling, kept with it.
    p.ppmm = 1;
    p.item_width = 200;
    p.item_height = 150;
    p.cols = 2;
    p.page_width = 210;
    p.page_height = 297;
    PrintLayout l = plain_layout();
    DesignPageGeometry g;
    p.tiling = 0;
    ASSERT_TRUE(prt_page_geometry(&p, &l, 2000, 10, &g));
    EXPECT_EQ(g.tile_w, (210 - 2) / 2);
    EXPECT_LE(g.width, 210);
    p.tiling = 1;
    ASSERT_TRUE(prt_page_geometry(&p, &l, 2000, 10, &g));
    EXPECT_EQ(g.tile_w, 200);
    // A width of 0 (typed) cannot be laid out.
    p.item_width = 0;
    EXPECT_FALSE(prt_page_geometry(&p, &l, 2000, 10, &g));

    EXPECT_EQ(prt_chip_text_colour(0x282828), 0xffffffu);
    EXPECT_EQ(prt_chip_text_colour(0xc8c8c8), 0x000000u);
    EXPECT_EQ(prt_chip_text_colour(0x0000ff), 0xffffffu);
}

TEST(DesignPage, TilesInColourwaysAndChips)
{
    open_stripes();
    uint8_t keep[PREFS_SIZE];
    memcpy(keep, main_prefs, sizeof keep);
    PrintLayout l = plain_layout();
    l.spacing_x = 1;
    l.chip_flags = CHIP_ON | 1 << 2; // chips below, no labels
    prt_layout_store(&l);
    ChartParams p{};
    p.ppmm = 10;
    p.item_width = 0.6;
    p.item_height = 0.3;
    p.cols = 3;
    p.rows = 1;
    p.tiling = 1;
    p.tile_colourway[0] = 1;
    p.tile_colourway[1] = 0;  // empty
    p.tile_colourway[2] = 50; // no such colourway: empty
    int w = 0, h = 0;
    ASSERT_EQ(prt_page_image(PAGE_SIZE, &p, &w, &h), 0);
    // Tiles of 6 px with chips of 50 px beside each other under them: cells of 100 + 10.
    ASSERT_EQ(prt_cell_pitch_x, 6 + 10 + 0);
    EXPECT_EQ(h, 3 + 40);
    LabelCanvas *c = nullptr;
    ASSERT_NO_FATAL_FAILURE(draw_page(&p, &w, &h, &c));
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 6; x++) {
            EXPECT_EQ(*canvas_pixel(c, x, y), x % 2 ? 0x405060u : 0x102030u) << x << "," << y;
            EXPECT_EQ(*canvas_pixel(c, 16 + x, y), 0xffffffu);
            EXPECT_EQ(*canvas_pixel(c, 32 + x, y), 0xffffffu);
        }
    // The chips are cut to the cell: the first chip's inside (after a 5 px border) shows the
    // first colour; the empty tiles have none.
    EXPECT_EQ(*canvas_pixel(c, 5, 3 + 20), 0x102030u);
    EXPECT_EQ(*canvas_pixel(c, 4, 3 + 20), 0xffffffu);
    EXPECT_EQ(*canvas_pixel(c, 16 + 5, 3 + 20), 0xffffffu);
    canvas_free(c);
    memcpy(main_prefs, keep, sizeof keep);
    doc_free();
}

// A file printer's folder typed with accented letters: the record holds its text, the disk
// its UTF-8 name. The "Printer output" dialog opens in that folder and the page goes there.
TEST(PrintOutput, TheSaveDialogOpensInAFolderTypedWithAccentedLetters)
{
    TempDir tmp;
    const std::string on_disk = tmp.path + "/D\xC3\xA9signs-\xC3\xA9\xC3\xA0\xC3\xBC";
    ASSERT_EQ(mkdir(on_disk.c_str(), 0755), 0);
    FILE *f = fopen((on_disk + "/earlier.prn").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    PrinterRecord p = make_printer("Plotter", CONN_FILE, "HP-RTL");
    copy_text(p.device, sizeof p.device, (tmp.path + "/D\xE9signs-\xE9\xE0\xFC").c_str());
    std::vector<std::string> listed;
    auto &script = xw_script();
    script.push_back([&] {
        listed = ufxd_items(UFXD_FILES);
        xw_click_win(ufxd_control(UFXD_NAME));
    });
    script.push_back([] {
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    char out[256] = "";
    EXPECT_TRUE(prt_output_file_name(&p, "rose.dzn", out, sizeof out));
    EXPECT_TRUE(script.empty());
    script.clear();
    xw_drain();
    EXPECT_EQ(listed, std::vector<std::string>{"earlier.prn"});
    EXPECT_EQ(std::string(out), on_disk + "/rose.prn");

    // The proposal is the design's name as the disk has it, not the job's text, which has a
    // '?' for each letter Windows-1252 lacks: "Ros\xC3\xA9.dzn" proposes "Ros\xC3\xA9.prn", and
    // a Cyrillic name shows in the field as text.
    script.push_back([] { xw_click_win(ufxd_control(UFXD_NAME)); });
    script.push_back([] {
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    EXPECT_TRUE(prt_output_file_name(&p, "/d/Ros\xC3\xA9.dzn", out, sizeof out));
    EXPECT_TRUE(script.empty());
    script.clear();
    xw_drain();
    EXPECT_EQ(std::string(out), on_disk + "/Ros\xC3\xA9.prn");
    char field[XW_TEXT_SIZE] = "";
    script.push_back([&] {
        XwGetText(ufxd_control(UFXD_NAME), field);
        xw_click_win(ufxd_control(UFXD_CANCEL));
    });
    EXPECT_FALSE(prt_output_file_name(&p, "\xD0\xA0\xD0\xBE\xD0\xB7\xD0\xB0.dzn", out, sizeof out));
    EXPECT_TRUE(script.empty());
    script.clear();
    xw_drain();
    EXPECT_STREQ(field, "????");
}

TEST(PrintOutput, FileTypesOfFilePrinters)
{
    PrinterRecord p = make_printer("Files", CONN_FILE, "Image File");
    copy_text(p.model, sizeof p.model, "jpg");
    const char *names[32], *patterns[32];
    int first = -1;
    int n = prt_output_file_types(&p, names, patterns, 32, &first);
    ASSERT_GT(n, 1);
    ASSERT_GE(first, 0);
    EXPECT_NE(strstr(patterns[first], "jpg"), nullptr);
    for (int i = 0; i < n; i++)
        EXPECT_EQ(strstr(patterns[i], "dzn"), nullptr) << patterns[i]; // designs are not RGB images
    p = make_printer("Plotter", CONN_FILE, "HP-RTL");
    n = prt_output_file_types(&p, names, patterns, 32, &first);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(names[0], "Printer output");
    EXPECT_STREQ(patterns[0], "*.prn");
    EXPECT_EQ(first, 0);
    // Other printers print from a new temporary page image.
    p.kind = CONN_REMOTE;
    char out[300];
    ASSERT_TRUE(prt_output_file_name(&p, "rose.dzn", out, sizeof out));
    EXPECT_NE(strstr(out, ".prntemp"), nullptr);
    unlink(out);
    // A temporary folder whose path a job's record cannot hold whole: refused in a box, not
    // cut into another file's name, and the page file made for it is gone.
    const std::string old = home_path();
    setenv("VARONTE_HOME", long_folder(old, 243).c_str(), 1);
    sys_folder_cache_clear();
    std::string title;
    xw_script().push_back(XwStep(xw_box_in_front, [&] {
        title = XwFindWindow(dpy_get_foreground())->name;
        xw_press_box_button(0);
    }));
    PrintJobRecord job;
    EXPECT_FALSE(prt_output_file_name(&p, "rose.dzn", job.image_path, sizeof job.image_path));
    EXPECT_EQ(title, "Varonte III Error");
    int left = 0;
    for (const auto &e : std::filesystem::directory_iterator(sys_special_folder(SYS_FOLDER_TEMP)))
        left += e.path().string().find(".prntemp") != std::string::npos;
    EXPECT_EQ(left, 0);
    setenv("VARONTE_HOME", old.c_str(), 1);
    sys_folder_cache_clear();
}

TEST(PrintQueue, ButtonsOfAJob)
{
    PrintJobRecord j;
    job_record_clear(&j);
    struct Case {
        int state;
        const char *key;
        int buttons; // bit 0 delete, 1 release, 2 hold
    } cases[] = {
        {JOB_QUEUED, "100000000000001", 1 | 4}, {JOB_SKIPPED, "100000000000001", 1 | 4},
        {JOB_HELD, "100000000000001", 1 | 2},   {JOB_ERROR, "100000000000001", 1 | 2},
        {JOB_QUEUED, "*3-1", 1},                {JOB_SPOOLER_HELD, "*3-1", 1},
    };
    for (const Case &c : cases) {
        j.state = uint8_t(c.state);
        copy_text(j.key, sizeof j.key, c.key);
        EXPECT_EQ(prt_queue_buttons(&j), c.buttons) << c.state << " " << c.key;
    }
}

// ---- End to end ----

struct Host : PrintHostHome {
    explicit Host(int port) : PrintHostHome("127.0.0.1", port, "/tmp/vt-prtdlg-XXXXXX") {}
};
using Netd = PrintHostDaemon;

PrinterRecord plotter(char kind, const std::string &device) { return stripes_plotter(kind, device); }

int job_state(const std::string &spool)
{
    PrintJobRecord j;
    return read_job(spool, &j) ? j.state : -1;
}

void click_at(XwWin *w, int x, int y)
{
    DpyRect r = dpy_get_screen_client(w->native);
    xw_click(r.x + x, r.y + y);
}

// With no printer set up the dialog does not open, and says where printers are set up.
TEST(PrintDialogWindow, NoPrinterIsSaid)
{
    std::vector<PrinterRecord> keep(prt_list, prt_list + PRT_MAX_PRINTERS);
    int state = prt_list_state.load();
    std::fill(prt_list, prt_list + PRT_MAX_PRINTERS, PrinterRecord{});
    prt_list_state = 1;
    std::string title;
    xw_script().push_back([&] {
        XwWin *box = XwFindWindow(dpy_get_foreground());
        title = box ? box->name : "";
        xw_press_box_button(0);
    });
    prt_print_dialog(0, 0, 0, 0, 0);
    EXPECT_EQ(title, "Varonte III Info");
    EXPECT_TRUE(xw_script().empty());
    EXPECT_EQ(prt_print_dialog_handle(), nullptr);
    std::copy(keep.begin(), keep.end(), prt_list);
    prt_list_state = state;
    xw_drain();
}

// The English interface shows English texts: the chip and caption positions, and a remote
// printer told from a local one of the same name by its host.
TEST(PrintDialogWindow, EnglishTextsAndPrintersWithTheirHost)
{
    std::vector<char> keep_msgs(&msg_table[0][0], &msg_table[0][0] + sizeof msg_table);
    msg_load_from(VT_MSGS_DIR);
    std::vector<PrinterRecord> keep(prt_list, prt_list + PRT_MAX_PRINTERS);
    const int state = prt_list_state.load();
    std::fill(prt_list, prt_list + PRT_MAX_PRINTERS, PrinterRecord{});
    prt_list[0] = make_printer("Files", CONN_FILE, "Image File");
    prt_list[1] = make_printer("Files", CONN_REMOTE, "Image File");
    copy_text(prt_list[1].device, sizeof prt_list[1].device, "studio");
    prt_current = 0;
    prt_list_state = 1;
    open_stripes();
    prt_dialog_timer_ms = 0;
    auto items = [](int id) {
        std::vector<std::string> v;
        XwWin *w = XwFindChild(prt_print_dialog_handle(), id);
        for (int i = 0; w && dpy_list_text(w->native, i); i++)
            v.push_back(dpy_list_text(w->native, i));
        return v;
    };
    std::vector<std::string> printers, chip_pos, chip_labels, caption_pos;
    xw_script().push_back([&] {
        printers = items(489);
        chip_pos = items(638);
        chip_labels = items(553);
        caption_pos = items(641);
        xw_click_win(XwFindChild(prt_print_dialog_handle(), 186));
    });
    prt_print_dialog(0, 0, 0, 0, 0);
    EXPECT_TRUE(xw_script().empty());
    using V = std::vector<std::string>;
    EXPECT_EQ(printers, (V{"Files", "Files on studio"}));
    EXPECT_EQ(chip_pos, (V{"Above", "Below", "On the right", "On the left"}));
    EXPECT_EQ(chip_labels, (V{"None", "Above", "At the top", "At the bottom", "Below"}));
    EXPECT_EQ(caption_pos, (V{"Above", "Below"}));
    doc_free();
    std::copy(keep.begin(), keep.end(), prt_list);
    prt_list_state = state;
    memcpy(&msg_table[0][0], keep_msgs.data(), keep_msgs.size());
    xw_drain();
}

// The lookups made on this thread while the print window stays open for open_ms with its
// status timer at timer_ms, its printer a remote one named by its host's name; each lookup
// of the name server takes lookup_ms.
int lookups_while_open(int timer_ms, int open_ms, int lookup_ms)
{
    std::vector<PrinterRecord> keep(prt_list, prt_list + PRT_MAX_PRINTERS);
    const int state = prt_list_state.load();
    const int timer = prt_dialog_timer_ms;
    std::fill(prt_list, prt_list + PRT_MAX_PRINTERS, PrinterRecord{});
    prt_list[0] = make_printer("Files", CONN_REMOTE, "Image File");
    copy_text(prt_list[0].device, sizeof prt_list[0].device, "printhost");
    prt_current = 0;
    prt_list_state = 1;
    open_stripes();
    prt_dialog_timer_ms = timer_ms;
    SlowResolver resolver(lookup_ms, {{"printhost", "127.0.0.1"}});
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(open_ms);
    // The user waits with the window open, then cancels it. With the timer running the loop
    // is never idle (the headless clock jumps to each tick): the cancel comes from elsewhere.
    std::function<void()> wait = [&] {
        if (std::chrono::steady_clock::now() < end) {
            sys_sleep(10);
            xw_script().push_front(wait);
        } else {
            xw_click_win(XwFindChild(prt_print_dialog_handle(), 186));
        }
    };
    std::thread closer;
    if (timer_ms > 0)
        closer = std::thread([&] {
            std::this_thread::sleep_until(end);
            XwPostEvent(prt_print_dialog_handle(), EV_CANCEL, 0, 0, 0);
        });
    else
        xw_script().push_back(wait);
    prt_print_dialog(0, 0, 0, 0, 0);
    if (closer.joinable())
        closer.join();
    EXPECT_TRUE(xw_script().empty());
    doc_free();
    std::copy(keep.begin(), keep.end(), prt_list);
    prt_list_state = state;
    prt_dialog_timer_ms = timer;
    xw_drain();
    return resolver.here();
}

// The status line, drawn when the window is shown and at every tick of its timer, never waits
// for a name server.
TEST(PrintDialogWindow, TheStatusLineNeverLooksUpARemotePrintersHost)
{
    EXPECT_EQ(lookups_while_open(0, 300, 20), 0);
}

// By hand: the lookups on the main thread in a minute with the window open and a name server
// that answers in 2 s (--gtest_also_run_disabled_tests).
TEST(PrintDialogWindow, DISABLED_LookupsInAMinute)
{
    printf("lookups on the main thread in a minute: %d\n", lookups_while_open(1500, 60000, 2000));
}

// On a machine named "*.local" the stream's job name is the record's: the machine without
// the suffix.
TEST(PrintDialogWindow, ADesignPrintedThroughTheDialogIsTheGoldenStream)
{
    HostNamed named("studio.local");
    Reaper reaper;
    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    setenv("VARONTE_NET_REPLY_MS", "60000", 1);
    Host host(port);
    // The host writes the plotter's stream into a file; this workstation reaches it as a
    // printer of that host.
    write_printer_list(host.varonte + "/PrinterList", {plotter(CONN_FILE, host.path + "/out")});
    PrinterRecord here = plotter(CONN_REMOTE, "127.0.0.1");
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&here, key);
    ASSERT_TRUE(write_plain_profile(host.varonte + "/gamut/" + key));
    // A job that waits on the host for another printer, for the queue window.
    PrintJobRecord waiting = make_job("Elsewhere", "/nowhere/x.tif");
    copy_text(waiting.key, sizeof waiting.key, "100000000000007");
    copy_text(waiting.job_name, sizeof waiting.job_name, "studio:waiting.tif");
    const std::string waiting_spool = host.spool + "/100000000000007.spl";
    write_job(waiting_spool, waiting);

    std::string common = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte";
    ASSERT_EQ(system(("mkdir -p '" + common + "'").c_str()), 0);
    // A printer of this machine that writes image files.
    PrinterRecord files = plotter(CONN_FILE, home_path() + "/images");
    copy_text(files.name, sizeof files.name, "Files");
    copy_text(files.driver, sizeof files.driver, "Image File");
    copy_text(files.model, sizeof files.model, "tif");
    ASSERT_EQ(system(("mkdir -p '" + home_path() + "/images'").c_str()), 0);
    write_printer_list(common + "/PrinterList", {here, files});
    const std::string design = open_stripes();

    Netd netd(host);
    ASSERT_GT(netd.pid, 0);
    prt_list_thread_start();
    const std::string placeholder = prt_gamut_folder() + "/" + key + "/Plain.cfg";
    ASSERT_TRUE(wait_for(
        [&] { return prt_list_state.load() == 1 && prt_host_slot_of(&here) == 0 && access(placeholder.c_str(), F_OK) == 0; },
        30000))
        << read_file_bytes(host.path + "/kvtnetd.err");

    // Cancel prints nothing; Print renders the page image and submits the job. (The status
    // line's timer would keep the headless clock from ever going idle.)
    prt_dialog_timer_ms = 0;
    prt_queue_timer_ms = 0;
    auto &script = xw_script();
    script.push_back([] { xw_click_win(XwFindChild(prt_print_dialog_handle(), 186)); });
    prt_print_dialog(0, 0, 0, 0, 0);
    EXPECT_EQ(prt_print_dialog_handle(), nullptr);
    EXPECT_EQ(read_file_bytes(host.path + "/out/stripes.prn"), "");

    // The host's printer names no folder: Print tells so in words, sends nothing and leaves the
    // dialog open (Cancel then closes it).
    write_printer_list(host.varonte + "/PrinterList", {plotter(CONN_FILE, "")});
    std::vector<char> keep_msgs(&msg_table[0][0], &msg_table[0][0] + sizeof msg_table);
    msg_load_from(VT_MSGS_DIR);
    const std::string no_folder = prt_host_output_text(HOST_OUTPUT_NO_FOLDER, &here);
    bool told = false;
    int looks = 0;
    std::function<void()> answer = [&] {
        if (xw_box_shows(no_folder.c_str())) {
            told = true;
            xw_press_box_button(0);
        } else if (++looks < 20000) {
            sys_sleep(1);
            script.push_front(answer);
        }
    };
    script.push_back([] { xw_click_win(XwFindChild(prt_print_dialog_handle(), 29)); });
    script.push_back(answer);
    script.push_back([] { xw_click_win(XwFindChild(prt_print_dialog_handle(), 186)); });
    prt_print_dialog(0, 0, 0, 0, 0);
    EXPECT_TRUE(told) << no_folder;
    EXPECT_TRUE(script.empty());
    script.clear();
    memcpy(&msg_table[0][0], keep_msgs.data(), keep_msgs.size());
    EXPECT_EQ(prt_print_dialog_handle(), nullptr);
    EXPECT_EQ(sys_list_dir(host.spool.c_str(), "*.spl", SYS_LIST_FILES, SYS_SORT_NAME).size(), 1u) << "a job went to the host";
    write_printer_list(host.varonte + "/PrinterList", {plotter(CONN_FILE, host.path + "/out")});

    bool print_enabled = false;
    script.push_back([&] {
        XwWin *print = XwFindChild(prt_print_dialog_handle(), 29);
        print_enabled = print && dpy_is_enabled(print->native);
        xw_click_win(print);
    });
    prt_print_dialog(0, 0, 0, 0, 0);
    EXPECT_TRUE(script.empty());
    EXPECT_TRUE(print_enabled);
    EXPECT_EQ(prt_print_dialog_handle(), nullptr);
    const std::string out = host.path + "/out/stripes.prn";
    EXPECT_TRUE(wait_for(
        [&] {
            return sys_list_dir(host.spool.c_str(), "*.spl", SYS_LIST_FILES, SYS_SORT_NAME).size() == 1 &&
                   access(out.c_str(), F_OK) == 0;
        },
        60000))
        << read_file_bytes(host.path + "/kvtnetd.err");

    const std::string golden = stripes_golden_stream();
    EXPECT_EQ(read_file_bytes(out), golden) << read_file_bytes(host.path + "/kvtnetd.err");

    // The queue window: the waiting job; hold, release and delete on the host.
    prt_jobs_poll_now();
    prt_queue_window(3);
    XwWin *q = prt_queue_handle();
    ASSERT_NE(q, nullptr);
    pump();
    prt_jobs_lock();
    ASSERT_EQ(prt_job_count.load(), 1);
    EXPECT_STREQ(prt_jobs[0].job_name, "studio:waiting.tif");
    prt_jobs_unlock();
    XwWin *hold = XwFindChild(q, 616), *release = XwFindChild(q, 615), *del = XwFindChild(q, 175);
    EXPECT_FALSE(dpy_is_enabled(hold->native));
    click_at(q, 50, 25 + 8);
    pump();
    EXPECT_EQ(prt_queue_selected(), 0);
    EXPECT_TRUE(dpy_is_enabled(hold->native));
    EXPECT_FALSE(dpy_is_enabled(release->native));
    xw_click_win(hold);
    settle();
    EXPECT_EQ(job_state(waiting_spool), JOB_HELD);
    EXPECT_TRUE(dpy_is_enabled(release->native));
    xw_click_win(release);
    settle();
    EXPECT_EQ(job_state(waiting_spool), JOB_QUEUED);
    // A click below the last job clears the selection.
    click_at(q, 50, 25 + 16 + 8);
    pump();
    EXPECT_EQ(prt_queue_selected(), -1);
    EXPECT_FALSE(dpy_is_enabled(del->native));
    click_at(q, 50, 25 + 8);
    pump();
    xw_click_win(del);
    settle();
    EXPECT_NE(access(waiting_spool.c_str(), F_OK), 0);
    prt_jobs_lock();
    EXPECT_EQ(prt_job_count.load(), 0);
    prt_jobs_unlock();
    xw_click_win(XwFindChild(q, 126));
    pump();
    EXPECT_EQ(prt_queue_handle(), nullptr);

    // The 'F' printer: the save dialog proposes the design's name in the printer's folder with
    // its model's format; the page image is the output and no job goes to a host.
    prt_current = 1;
    script.push_back([] { xw_click_win(XwFindChild(prt_print_dialog_handle(), 29)); });
    script.push_back([] { xw_click_win(XwFindChild(XwFindWindow(dpy_get_foreground()), 1)); });
    prt_print_dialog(0, 0, 0, 0, 0);
    EXPECT_TRUE(script.empty());
    UfxHandle image = UFX_Open((home_path() + "/images/stripes.tif").c_str(), "i");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->info->width, 6);
    EXPECT_EQ(image->info->height, 3);
    UFX_Close(image);
    prt_jobs_poll_now();
    prt_jobs_lock();
    EXPECT_EQ(prt_job_count.load(), 0);
    prt_jobs_unlock();

    prt_list_thread_stop(1);
    doc_free();
    unsetenv("VARONTE_PRINTSRV_PORT");
    (void)design;
}

} // namespace

// 2 x 2 tiles with the chips on the right and the caption below: the caption runs on over the
// chip column black on white, readable, and ends at its cell.
TEST(DesignPage, TheCaptionIsBlackOnWhiteWithinItsCell)
{
    open_stripes();
    canvas_font_override("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
    uint8_t keep[PREFS_SIZE];
    memcpy(keep, main_prefs, sizeof keep);
    PrintLayout l = plain_layout();
    l.spacing_x = l.spacing_y = 1;
    l.chip_flags = CHIP_ON | 2 << 2; // on the right, no labels
    l.caption_on = 1;
    l.caption_position = 1;
    copy_text(l.caption_template, sizeof l.caption_template, "$n printed using Varonte III");
    prt_layout_store(&l);
    ChartParams p{};
    p.ppmm = 10;
    p.item_width = 0.6;
    p.item_height = 0.3;
    p.cols = p.rows = 2;
    p.tiling = 1;
    for (int i = 0; i < 4; i++)
        p.tile_colourway[i] = 1;
    int w = 0, h = 0;
    ASSERT_EQ(prt_page_image(PAGE_SIZE, &p, &w, &h), 0);
    // Tiles of 6 x 3, chips of 50 x 40 stacked from the cell's top, the caption 30 high from y 8.
    const int cell_w = 6 + 50, caption_y = 3 + 5;
    ASSERT_EQ(prt_cell_pitch_x, cell_w + 10);
    LabelCanvas *c = nullptr;
    ASSERT_NO_FATAL_FAILURE(draw_page(&p, &w, &h, &c));
    int ink = 0, chip_under_caption = 0, past_cell = 0;
    for (int y = caption_y; y < caption_y + 30; y++) {
        for (int x = 0; x < cell_w; x++) {
            const uint32_t v = *canvas_pixel(c, x, y);
            ink += (v & 0xff) < 0x80 && v != 0x102030 && v != 0x405060;
            chip_under_caption += v == 0x102030 || v == 0x405060;
        }
        for (int x = cell_w; x < prt_cell_pitch_x; x++)
            past_cell += *canvas_pixel(c, x, y) != 0xffffff;
    }
    EXPECT_GT(ink, 100);
    EXPECT_EQ(chip_under_caption, 0);
    EXPECT_EQ(past_cell, 0);
    // Above the caption the chip column shows the first chip.
    EXPECT_EQ(*canvas_pixel(c, 6 + 25, 6), 0x102030u);
    canvas_free(c);
    canvas_font_override(nullptr);
    memcpy(main_prefs, keep, sizeof keep);
    doc_free();
}
