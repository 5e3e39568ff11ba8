// The printers dialog: its rules, the dialog on the headless display, and the printers of print
// servers of the build on loopback.
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/refuse_threads.h"
#include "libs/base/tests/slow_resolver.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/document/mem.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/ui/printers_dialog.h"
#include "varonte/printing/ui/prt_dialog.h"
#include "varonte/shell/app.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <atomic>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        mem_init();
        XwInit("printers", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        ui_state.main_window = XwCreateWindow(-7, 100, 100, 800, 600, nullptr);
        XwShowWindow(ui_state.main_window, 1);
        xw_drain();
    }
    void TearDown() override
    {
        xw_drain();
        delete home;
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

std::string list_text(const PrinterRecord &r)
{
    char t[200];
    prt_conn_list_text(&r, t, sizeof t);
    return t;
}

std::string popup_text(const PrinterRecord &r)
{
    char t[200];
    prt_conn_popup_text(&r, t, sizeof t);
    return t;
}

TEST(PrintersRules, ConnectionItemsKindsAndTexts)
{
    struct Case {
        int id;
        char kind;
        int b0, b1;
        const char *list, *popup;
    };
    const Case cases[] = {
        {PRT_CONN_SCSI + 3 * 16 + 1, 'S', 3, 1, "Varonte - SCSI Controller 1 Device 3", "SCSI controller 1 device 3"},
        {0x5020, 'P', 2, 0, "Varonte - Parallel port 2", "Parallel port 2"},
        {PRT_CONN_NETWORK, 'N', 0, 0, "Varonte - LPR network printer at ", "LPR network printer"},
        {PRT_CONN_FILE, 'F', 0, 0, "Varonte - Output to file  ", "Output to file"},
        {0, 0, 0, 0, "System printer", "Undefined"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        PrinterRecord r = make_printer("P", 'N');
        copy_text(r.device, sizeof r.device, "old");
        copy_text(r.second, sizeof r.second, "queue");
        prt_conn_item_apply(&r, c.id);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.device[0], c.b0);
        EXPECT_EQ(r.device[1], c.b1);
        EXPECT_EQ(r.second[0], 0);
        EXPECT_EQ(list_text(r), c.list);
        EXPECT_EQ(popup_text(r), c.popup);
    }
    // The port mask: parallel 4, network 2, file 1 or 4, command pipe 2 or 4, SCSI never.
    EXPECT_TRUE(prt_conn_item_enabled(4, 0x5010));
    EXPECT_FALSE(prt_conn_item_enabled(2, 0x5010));
    EXPECT_TRUE(prt_conn_item_enabled(2, PRT_CONN_NETWORK));
    EXPECT_FALSE(prt_conn_item_enabled(1, PRT_CONN_NETWORK));
    EXPECT_TRUE(prt_conn_item_enabled(1, PRT_CONN_FILE));
    EXPECT_FALSE(prt_conn_item_enabled(2, PRT_CONN_FILE));
    EXPECT_FALSE(prt_conn_item_enabled(7, PRT_CONN_SCSI + 17));

    PrinterRecord r = make_printer("P", 'F');
    copy_text(r.device, sizeof r.device, "/srv/out");
    EXPECT_EQ(list_text(r), "Varonte - Output to file into dir /srv/out");
    r.kind = 'H';
    copy_text(r.device, sizeof r.device, "studio");
    EXPECT_EQ(list_text(r), "Connected to remote host 'studio'");
}

TEST(PrintersRules, NetworkFieldDriverChoiceAndOk)
{
    PrinterRecord r = make_printer("P", 'N');
    EXPECT_EQ(prt_typed_store(prt_setup_typed(&r, "", "host7,raw", "", "")), nullptr);
    EXPECT_STREQ(r.device, "host7");
    EXPECT_STREQ(r.second, "raw");
    EXPECT_EQ(list_text(r), "Varonte - LPR network printer at host7,raw");
    EXPECT_EQ(prt_typed_store(prt_setup_typed(&r, "", "host7", "", "")), nullptr);
    EXPECT_STREQ(r.second, "");
    EXPECT_EQ(list_text(r), "Varonte - LPR network printer at host7");
    char t[100];
    prt_net_field_text(&r, t, sizeof t);
    EXPECT_STREQ(t, "host7");

    // The image file driver only writes files: its printer is 'F' at once.
    prt_setup_choose_driver(&r, prt_driver_find("Image File"));
    EXPECT_EQ(r.kind, 'F');
    EXPECT_EQ(r.dpi, 300);
    EXPECT_TRUE(prt_setup_ok_enabled(&r));
    prt_setup_choose_driver(&r, prt_driver_find("HP-RTL"));
    EXPECT_EQ(r.kind, 0);
    EXPECT_FALSE(prt_setup_ok_enabled(&r)); // a connection must be chosen
    prt_conn_item_apply(&r, PRT_CONN_FILE);
    EXPECT_TRUE(prt_setup_ok_enabled(&r));
    prt_setup_choose_driver(&r, prt_driver_find("IRIS Realist")); // mask 0: no connection needed
    EXPECT_TRUE(prt_setup_ok_enabled(&r));
}

// The interface's messages for a test's words, the table as it was afterwards.
struct Messages {
    std::vector<char> keep{&msg_table[0][0], &msg_table[0][0] + sizeof msg_table};
    Messages() { msg_load_from(VT_MSGS_DIR); }
    ~Messages() { memcpy(&msg_table[0][0], keep.data(), keep.size()); }
};

// The setup's typed texts go into their fields whole or not at all: at its field's limit a text
// is stored, one character more is refused in words that name the field and its limit, and the
// field keeps what it held. The other texts that fit are stored.
TEST(PrintersRules, TypedTextsFitTheirFieldsOrAreRefused)
{
    Messages english;
    enum Which { NAME, HOST, QUEUE, CMD, DIR };
    struct Case {
        char kind;
        Which which;
        size_t length;
        const char *refused; // the words, or nullptr when it fits
    };
    const Case cases[] = {
        {'F', DIR, 39, nullptr},
        {'F', DIR, 40, "Dir takes at most 39 characters."},
        {'F', DIR, 45, "Dir takes at most 39 characters."},
        {'C', CMD, 39, nullptr},
        {'C', CMD, 40, "Cmd takes at most 39 characters."},
        {'N', HOST, 39, nullptr},
        {'N', HOST, 40, "IP addr takes at most 39 characters."},
        {'N', QUEUE, 40, nullptr},
        {'N', QUEUE, 41, "Queue takes at most 40 characters."},
        {'F', NAME, 79, nullptr},
        {'F', NAME, 80, "Name takes at most 79 characters."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.kind) + " " + std::to_string(c.which) + " " + std::to_string(c.length));
        PrinterRecord r = make_printer("Old", c.kind);
        copy_text(r.device, sizeof r.device, "old");
        copy_text(r.second, sizeof r.second, "oldq");
        const PrinterRecord before = r;
        // A path-like text, so that a cut would end on a '/' or inside a name.
        std::string text;
        while (text.size() < c.length)
            text += "/abcdefg";
        text.resize(c.length);
        std::string name = "New", net = "host", command = "lpr", folder = "/srv/out";
        std::string &typed = c.which == NAME ? name : c.which == CMD ? command : c.which == DIR ? folder : net;
        typed = c.which == HOST ? text + ",q" : c.which == QUEUE ? "host," + text : text;

        const std::vector<PrtTypedText> texts = prt_setup_typed(&r, name.c_str(), net.c_str(), command.c_str(), folder.c_str());
        const PrtTypedText *refused = prt_typed_store(texts);
        const char *field = c.which == NAME ? r.name : c.which == QUEUE ? r.second : r.device;
        const char *was = c.which == NAME ? before.name : c.which == QUEUE ? before.second : before.device;
        if (!c.refused) {
            EXPECT_EQ(refused, nullptr);
            EXPECT_EQ(field, text);
            continue;
        }
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(prt_text_too_long(refused->label, refused->size), c.refused);
        EXPECT_STREQ(field, was);
        // The texts beside it that fit are taken.
        if (c.which != NAME) {
            EXPECT_STREQ(r.name, "New");
        }
        if (c.which == HOST) {
            EXPECT_STREQ(r.second, "q");
        }
    }
}

// A "PrinterList" image: mark, then the records (big-endian numbers for another mark than 'I').
std::vector<uint8_t> list_image(uint8_t mark, const std::vector<PrinterRecord> &printers)
{
    std::vector<uint8_t> data(PRINTER_LIST_SIZE, 0);
    data[0] = mark;
    for (size_t i = 0; i < printers.size(); i++) {
        uint8_t *p = data.data() + 1 + i * PRINTER_RECORD_SIZE;
        printer_record_write(&printers[i], p);
        if (mark == 'I')
            continue;
        std::swap(p[200], p[201]);
        for (int k = 0; k < PRT_MAX_PAPERS && p[202 + k * PAPER_SIZE_SIZE]; k++) {
            uint8_t *paper = p + 202 + k * PAPER_SIZE_SIZE;
            std::swap(paper[40], paper[41]);
            std::swap(paper[42], paper[43]);
        }
    }
    return data;
}

// A host as a search finds it; names are answered by the test's table, never a name server.
NetHostAddresses host_of(const char *text)
{
    NetHostAddresses h;
    net_host_resolve(text, &h);
    return h;
}

// The server's printers that a search of host offers, compared with prt_list.
int offered(uint8_t first, const std::vector<uint8_t> &image, size_t n, const char *host, PrinterRecord *out,
            int room, int *left_out = nullptr)
{
    return prt_browse_records(first, image.data() + 1, n, host_of(host), prt_listed_remotes(prt_list), out, room,
                              left_out);
}

std::vector<PrinterRecord> server_printers()
{
    PrinterRecord lpr = make_printer("Lpr", 'N'), remote = make_printer("Elsewhere", 'H'),
                  files = make_printer("Files", 'F');
    lpr.dpi = 600;
    copy_text(lpr.papers[0].name, sizeof lpr.papers[0].name, "A3");
    lpr.papers[0].width = 297;
    lpr.papers[0].height = 420;
    copy_text(lpr.device, sizeof lpr.device, "10.0.0.9");
    copy_text(lpr.second, sizeof lpr.second, "raw");
    return {lpr, remote, files};
}

TEST(PrintersRules, ServerPrintersOfferedAsRemote)
{
    SlowResolver names(0, {{"studio", "10.0.0.7"}, {"loft", "10.0.0.8"}});
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    for (uint8_t mark : {uint8_t('I'), uint8_t('M')}) {
        SCOPED_TRACE(mark);
        std::vector<uint8_t> image = list_image(mark, server_printers());
        PrinterRecord out[PRT_MAX_PRINTERS];
        int n = offered(image[0], image, image.size() - 1, "studio", out, PRT_MAX_PRINTERS);
        ASSERT_EQ(n, 2);
        EXPECT_STREQ(out[0].name, "Lpr");
        EXPECT_STREQ(out[1].name, "Files");
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(out[i].kind, 'H');
            EXPECT_STREQ(out[i].device, "studio");
            EXPECT_STREQ(out[i].second, "");
        }
        EXPECT_EQ(out[0].dpi, 600);
        EXPECT_EQ(out[0].papers[0].width, 297);
        EXPECT_EQ(out[0].papers[0].height, 420);
        // Short data holds whole records only; the room is kept.
        EXPECT_EQ(offered(image[0], image, PRINTER_RECORD_SIZE + 10, "studio", out, 64), 1);
        EXPECT_EQ(offered(image[0], image, image.size() - 1, "studio", out, 1), 1);
    }
    std::vector<uint8_t> image = list_image('I', server_printers());
    PrinterRecord out[2];
    // A printer added from that host already (its name written otherwise) is not offered again;
    // one of the same name on this machine, or on another host, is no hindrance.
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    PrinterRecord listed = server_printers()[0];
    listed.kind = CONN_REMOTE;
    copy_text(listed.device, sizeof listed.device, "Studio");
    prt_list[0] = server_printers()[2];
    prt_list[1] = listed;
    int left_out = -1;
    ASSERT_EQ(offered('I', image, image.size() - 1, "studio", out, 2, &left_out), 1);
    EXPECT_STREQ(out[0].name, "Files");
    EXPECT_EQ(left_out, 1);
    // Another name of the same address is the same host.
    EXPECT_EQ(offered('I', image, image.size() - 1, "10.0.0.7", out, 2, &left_out), 1);
    EXPECT_EQ(left_out, 1);
    EXPECT_EQ(offered('I', image, image.size() - 1, "loft", out, 2, &left_out), 2);
    EXPECT_EQ(left_out, 0);
    // The lists show a remote printer with its host.
    char label[200];
    prt_printer_label(&out[1], label, sizeof label);
    EXPECT_STREQ(label, "Files on loft");
    prt_printer_label(&prt_list[0], label, sizeof label);
    EXPECT_STREQ(label, "Files");
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    EXPECT_EQ(offered(0, image, image.size() - 1, "studio", out, 2), 0);
    EXPECT_EQ(offered('I', image, image.size() - 1, std::string(40, 'h').c_str(), out, 2), 0);
}

TEST(PrintersRules, ListAndPaperTables)
{
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    for (const char *n : {"A", "B", "C"}) {
        PrinterRecord r = make_printer(n);
        ASSERT_TRUE(prt_list_append(&r));
    }
    prt_current = 2;
    EXPECT_TRUE(prt_list_remove(1));
    EXPECT_EQ(prt_list_count(prt_list), 2);
    EXPECT_STREQ(prt_list[1].name, "C");
    EXPECT_EQ(prt_current, 1);
    EXPECT_EQ(prt_list[2].name[0], 0);
    EXPECT_FALSE(prt_list_remove(2));
    for (int i = 2; i < PRT_MAX_PRINTERS; i++) {
        PrinterRecord r = make_printer(("P" + std::to_string(i)).c_str());
        ASSERT_TRUE(prt_list_append(&r));
    }
    PrinterRecord extra = make_printer("extra");
    EXPECT_FALSE(prt_list_append(&extra));
    EXPECT_TRUE(prt_list_remove(PRT_MAX_PRINTERS - 1));
    EXPECT_EQ(prt_list_count(prt_list), PRT_MAX_PRINTERS - 1);
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    prt_current = 0;

    int w = 0, h = 0;
    EXPECT_TRUE(prt_paper_parse("A3R: 420x297", &w, &h));
    EXPECT_EQ(w, 420);
    EXPECT_EQ(h, 297);
    EXPECT_FALSE(prt_paper_parse("Roll", &w, &h));
    PrinterRecord r = make_printer("P");
    for (int i = 0; i < PRT_MAX_PAPERS; i++)
        ASSERT_TRUE(prt_paper_add(&r, ("p" + std::to_string(i)).c_str(), 100 + i, 200));
    EXPECT_FALSE(prt_paper_add(&r, "one more", 1, 1)); // the table is full
    EXPECT_TRUE(prt_paper_remove(&r, 0));
    EXPECT_STREQ(r.papers[0].name, "p1");
    EXPECT_EQ(r.papers[PRT_MAX_PAPERS - 1].name[0], 0);
    EXPECT_TRUE(prt_paper_add(&r, "one more", 1, 1));
    EXPECT_STREQ(r.papers[PRT_MAX_PAPERS - 1].name, "one more");
}

XwWin *front() { return XwFindWindow(dpy_get_foreground()); }

// The browse dialog in front, its host field given text and Return pressed there: a search.
XwWin *search_host(const char *text)
{
    XwWin *dlg = front();
    XwWin *host = XwFindChild(dlg, 614);
    XwSetText(host, text);
    XwSetFocus(host);
    dpy_headless_key(DPY_VK_RETURN, 1);
    dpy_headless_key(DPY_VK_RETURN, 0);
    return dlg;
}

void click_at(XwWin *w, int x, int y, int button = 1)
{
    DpyRect r = dpy_get_screen_client(w->native);
    xw_click(r.x + x, r.y + y, button);
}

PrinterRecord saved_printer(int i)
{
    std::string raw = read_file_bytes(prt_list_path());
    PrinterRecord list[PRT_MAX_PRINTERS];
    if (prt_list_parse(reinterpret_cast<const uint8_t *>(raw.data()), raw.size(), list) <= i)
        return PrinterRecord{};
    return list[i];
}

TEST(PrintersDialog, TitledInTheInterfacesLanguage)
{
    std::vector<char> keep(&msg_table[0][0], &msg_table[0][0] + sizeof msg_table);
    msg_load_from(VT_MSGS_DIR);
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    std::string title;
    xw_script().push_back([&] {
        char t[200];
        title = XwGetText(front(), t);
        click_at(front(), 300, 200, 2);
    });
    prt_printers_dialog(3);
    EXPECT_TRUE(xw_script().empty());
    EXPECT_EQ(title, "Printers");
    memcpy(&msg_table[0][0], keep.data(), keep.size());
}

TEST(PrintersDialog, NewPrinterHiddenToggleAndDelete)
{
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    prt_current = 0;
    auto &script = xw_script();
    XwWin *list = nullptr;
    std::string setup_title;
    // New: the setup of the first template, OK.
    script.push_back([&] {
        list = front();
        xw_click_win(XwFindChild(list, 598));
    });
    script.push_back([&] {
        XwWin *setup = front();
        char title[200];
        setup_title = XwGetText(setup, title);
        xw_click_win(XwFindChild(setup, 185));
    });
    // The tick of row 0 hides the printer; a right click closes the dialog.
    script.push_back([&] { click_at(list, 29, 25 + 8); });
    script.push_back([&] { click_at(list, 300, 200, 2); });
    prt_printers_dialog(3);
    EXPECT_TRUE(script.empty());
    PrinterRecord p = saved_printer(0);
    EXPECT_STREQ(p.name, "Generic File Output");
    EXPECT_STREQ(p.driver, "Image File");
    EXPECT_EQ(p.kind, 'F');
    EXPECT_EQ(p.hidden, 1);
    EXPECT_TRUE(access((prt_printer_folder(&p) + "/Default.cfg").c_str(), F_OK) == 0);

    // Select, delete, confirm.
    script.push_back([&] {
        list = front();
        click_at(list, 300, 25 + 8);
    });
    script.push_back([&] {
        EXPECT_TRUE(dpy_is_enabled(XwFindChild(list, 175)->native));
        EXPECT_TRUE(dpy_is_enabled(XwFindChild(list, 600)->native));
        xw_click_win(XwFindChild(list, 175));
    });
    script.push_back([] { xw_press_box_button(0); });
    script.push_back([&] { click_at(list, 300, 200, 2); });
    prt_printers_dialog(3);
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(prt_list_count(prt_list), 0);
    EXPECT_EQ(saved_printer(0).name[0], 0);
}

TEST(PrintersDialog, TheListScrolls)
{
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    for (int i = 0; i < 20; i++) {
        PrinterRecord r = make_printer(("P" + std::to_string(i)).c_str(), 'N');
        ASSERT_TRUE(prt_list_append(&r));
    }
    auto &script = xw_script();
    XwWin *list = nullptr;
    script.push_back([&] {
        list = front();
        XwPostEvent(list, EV_VALUECHANGED, 383, 6, 0);
    });
    script.push_back([&] { click_at(list, 300, 25 + 8); }); // the first row shown: P6
    script.push_back([&] { xw_click_win(XwFindChild(list, 175)); });
    script.push_back([] { xw_press_box_button(0); });
    script.push_back([&] { click_at(list, 300, 200, 2); });
    prt_printers_dialog(3);
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(prt_list_count(prt_list), 19);
    EXPECT_STREQ(prt_list[5].name, "P5");
    EXPECT_STREQ(prt_list[6].name, "P7");
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
}

// The delete questions name what goes, on a line above the question: the printer selected
// in the list (not the one beside it), the paper selected among its sizes. No keeps both.
TEST(PrintersDialog, TheDeleteQuestionsNameWhatGoes)
{
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    PrinterRecord a = make_printer("Plotter A", 'N'), b = make_printer("Plotter B", 'N');
    memset(b.papers, 0, sizeof b.papers);
    copy_text(b.papers[0].name, sizeof b.papers[0].name, "A4");
    copy_text(b.papers[1].name, sizeof b.papers[1].name, "Roll 914");
    b.papers[0].width = b.papers[1].width = 210;
    b.papers[0].height = 297;
    ASSERT_TRUE(prt_list_append(&a));
    ASSERT_TRUE(prt_list_append(&b));
    const std::string printer_q = std::string("Plotter B\n") + msg_text(57);
    const std::string paper_q = std::string("Roll 914\n") + msg_text(57);
    const std::vector<const char *> yes_no = {msg_text(175), msg_text(41)};
    bool printer_named = false, paper_named = false;
    auto &script = xw_script();
    XwWin *list = nullptr, *papers = nullptr;
    script.push_back([&] {
        list = front();
        click_at(list, 300, 25 + 16 + 8); // row 1
    });
    script.push_back([&] { xw_click_win(XwFindChild(list, 175)); });
    script.push_back(XwStep(xw_box_in_front, [&] {
        printer_named = xw_box_shows_with(printer_q.c_str(), yes_no);
        xw_press_box_button(1);
    }));
    script.push_back([&] { xw_click_win(XwFindChild(list, 602)); });
    script.push_back([&] {
        papers = front();
        DpyRect r = dpy_get_screen_client(XwFindChild(papers, 602)->native);
        xw_click(r.x + 20, r.y + 1 + 16 + 8); // row 1
    });
    script.push_back([&] { xw_click_win(XwFindChild(papers, 175)); });
    script.push_back(XwStep(xw_box_in_front, [&] {
        paper_named = xw_box_shows_with(paper_q.c_str(), yes_no);
        xw_press_box_button(1);
    }));
    script.push_back([&] { XwPostEvent(papers, EV_KILLWIN, 0, 0, 0); });
    script.push_back([&] { click_at(list, 300, 200, 2); });
    prt_printers_dialog(3);
    EXPECT_TRUE(script.empty());
    EXPECT_TRUE(printer_named) << printer_q;
    EXPECT_TRUE(paper_named) << paper_q;
    EXPECT_EQ(prt_list_count(prt_list), 2);
    EXPECT_STREQ(prt_list[1].papers[1].name, "Roll 914");
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
}

TEST(PrintersDialog, SetupOfAnLprPrinter)
{
    PrinterRecord r = make_printer("Plotter", 0, "HP-RTL");
    auto &script = xw_script();
    script.push_back([&] {
        XwWin *setup = front();
        EXPECT_FALSE(dpy_is_enabled(XwFindChild(setup, 185)->native)); // no connection yet
        XwPostEvent(setup, EV_NOTIFY, PRT_CONN_NETWORK, 1, 0);
    });
    script.push_back([&] {
        XwWin *setup = front();
        XwWin *net = XwFindChild(setup, 609);
        XwSetText(net, "host7,raw");
        XwSetFocus(net);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    script.push_back([&] { xw_click_win(XwFindChild(front(), 185)); });
    EXPECT_TRUE(prt_printer_setup_dialog("Plotter", &r));
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(r.kind, 'N');
    EXPECT_STREQ(r.device, "host7");
    EXPECT_STREQ(r.second, "raw");

    script.push_back([&] { xw_click_win(XwFindChild(front(), 186)); });
    PrinterRecord before = r;
    EXPECT_FALSE(prt_printer_setup_dialog("Plotter", &r));
    EXPECT_EQ(memcmp(&before, &r, sizeof r), 0);
}

// A print host finds a job's printer by its name: the setup refuses, in words, a name another
// printer of the list has, and stays open to take another. A Dir that is no folder of this
// machine is kept only when the user says so in the box that tells it; a folder typed with
// accented letters that exists on disk is taken without a word.
TEST(PrintersDialog, TheSetupRefusesATakenNameAndAsksOfADirThatIsNoFolder)
{
    Messages english;
    TempDir tmp;
    ASSERT_EQ(mkdir((tmp.path + "/D\xC3\xA9signs").c_str(), 0755), 0);
    const std::string accented = tmp.path + "/D\xE9signs", missing = tmp.path + "/Gone";
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    PrinterRecord first = prt_model_templates()[0];
    ASSERT_TRUE(prt_list_append(&first));
    PrinterRecord other = make_printer("Plotter", 'N');
    ASSERT_TRUE(prt_list_append(&other));

    auto &script = xw_script();
    XwWin *dlg = nullptr;
    bool taken_told = false, asked = false;
    std::string kept;
    auto type = [&](int id, const std::string &text) { XwSetText(XwFindChild(dlg, id), text.c_str()); };
    auto ok = [&] { xw_click_win(XwFindChild(dlg, 185)); };
    // A new printer from the first template: its name is the first printer's.
    script.push_back([&] {
        dlg = front();
        type(613, accented);
        ok();
    });
    script.push_back([&] {
        taken_told = xw_box_shows("A printer named Generic File Output is already in the list.");
        xw_press_box_button(0);
    });
    script.push_back([&] {
        EXPECT_EQ(front(), dlg);
        type(603, "Second");
        type(613, missing);
        ok();
    });
    // The box asks; its second button goes back to the setup, the Dir as typed.
    script.push_back([&] {
        XwWin *box = front();
        asked = box != dlg && XwFindChild(box, 10002) != nullptr;
        xw_press_box_button(1);
    });
    script.push_back([&] {
        EXPECT_EQ(front(), dlg);
        kept = prt_dlg_text(dlg, 613);
        type(613, accented);
        ok();
    });
    PrinterRecord r = prt_model_templates()[0];
    EXPECT_TRUE(prt_printer_setup_dialog("New printer", &r, -1));
    EXPECT_TRUE(script.empty());
    script.clear();
    xw_drain();
    EXPECT_TRUE(taken_told);
    EXPECT_TRUE(asked);
    EXPECT_EQ(kept, missing);
    EXPECT_STREQ(r.name, "Second");
    EXPECT_EQ(std::string(r.device), accented) << "the record holds the folder's text";

    // Editing a printer keeps its own name; a Dir that is no folder is kept when the user
    // says so (the box's first button).
    script.push_back([&] {
        dlg = front();
        type(613, missing);
        ok();
    });
    script.push_back([&] {
        XwWin *box = front();
        asked = box != dlg && XwFindChild(box, 10002) != nullptr;
        xw_press_box_button(0);
    });
    PrinterRecord edited = prt_list[0];
    asked = false;
    EXPECT_TRUE(prt_printer_setup_dialog("Generic File Output", &edited, 0));
    EXPECT_TRUE(script.empty());
    script.clear();
    xw_drain();
    EXPECT_TRUE(asked);
    EXPECT_STREQ(edited.name, "Generic File Output");
    EXPECT_EQ(std::string(edited.device), missing);
    // The same name given to the other printer is refused.
    EXPECT_EQ(prt_name_taken(prt_list, "Generic File Output", 1), 0);
    EXPECT_EQ(prt_name_taken(prt_list, "Generic File Output", 0), -1);
    EXPECT_EQ(prt_name_taken(prt_list, "generic file output", -1), -1) << "a host tells names apart by case";
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
}

// A list saved before names were kept apart holds a printer of this machine and a print
// host's printer of one name: each keeps it (and so stays editable), neither is told apart by
// name but by its place; no other printer, new or renamed, may take a name the list has.
TEST(PrintersDialog, ANameIsFreeUnlessAnotherPrinterHasIt)
{
    std::vector<PrinterRecord> list(PRT_MAX_PRINTERS);
    const char *const names[] = {"Generic File Output", "Generic File Output", "Plotter"};
    for (size_t i = 0; i < std::size(names); i++)
        copy_text(list[i].name, sizeof list[i].name, names[i]);
    list[1].kind = CONN_REMOTE;
    struct Case {
        const char *name;
        int self;
        bool free;
    } const cases[] = {
        {"Generic File Output", 0, true},  {"Generic File Output", 1, true}, {"Generic File Output", -1, false},
        {"Generic File Output", 2, false}, {"Generic File Output", 3, false}, {"Plotter", 0, false},
        {"Plotter", 2, true},              {"Studio", 0, true},               {"Studio", -1, true},
        {"plotter", -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " for " + std::to_string(c.self));
        EXPECT_EQ(prt_name_free(list.data(), c.name, c.self), c.free);
    }
}

// Texts too long for their fields, typed into the dialogs: OK (Return for a print server's
// host) is refused in a box that names the field and its limit; the dialog stays open with
// what was typed, and takes a text that fits.
TEST(PrintersDialog, TextsTooLongForTheirFieldsAreRefusedInWords)
{
    Messages english;
    struct Case {
        const char *what;
        int field;
        size_t length;
        const char *words;
        std::function<bool()> open; // the dialog; its result
    };
    PrinterRecord setup = prt_model_templates()[0];
    char paper[40] = "A4";
    int w = 210, h = 297;
    PrinterRecord browsed{};
    const Case cases[] = {
        {"printer setup", 613, 45, "Dir takes at most 39 characters.",
         [&] { return prt_printer_setup_dialog("New printer", &setup); }},
        {"paper", 411, 40, "Name takes at most 39 characters.", [&] { return prt_paper_size_dialog(paper, &w, &h); }},
        {"print server", 614, 40, "Print server takes at most 39 characters.",
         [&] { return prt_remote_printer_browse(&browsed); }},
    };
    auto path = [](size_t n) {
        std::string t;
        while (t.size() < n)
            t += "/Textile designs";
        t.resize(n);
        return t;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool browse = c.field == 614;
        const std::string typed = path(c.length), fits = path(39);
        auto &script = xw_script();
        XwWin *dlg = nullptr;
        bool told = false;
        std::string kept;
        auto enter = [&](const std::string &text) {
            XwWin *f = XwFindChild(dlg, c.field);
            XwSetText(f, text.c_str());
            if (browse) {
                XwSetFocus(f);
                dpy_headless_key(DPY_VK_RETURN, 1);
                dpy_headless_key(DPY_VK_RETURN, 0);
            } else {
                xw_click_win(XwFindChild(dlg, 185));
            }
        };
        script.push_back([&] {
            dlg = front();
            enter(typed);
        });
        script.push_back([&] {
            told = xw_box_shows(c.words);
            xw_press_box_button(0);
        });
        script.push_back([&] {
            EXPECT_EQ(front(), dlg);
            kept = prt_dlg_text(dlg, c.field);
            if (browse) // no search went out: Cancel
                xw_click_win(XwFindChild(dlg, 186));
            else
                enter(fits);
        });
        if (c.field == 613) // the folder is no folder of this machine: kept, as the box asks
            script.push_back([&] { xw_press_box_button(0); });
        const bool ok = c.open();
        EXPECT_TRUE(script.empty());
        script.clear();
        xw_drain();
        EXPECT_TRUE(told);
        EXPECT_EQ(kept, typed);
        EXPECT_EQ(ok, !browse);
        EXPECT_EQ(prt_remote_searches_running(), 0);
    }
    EXPECT_EQ(setup.kind, 'F');
    EXPECT_EQ(std::string(setup.device), path(39));
    EXPECT_EQ(std::string(paper), path(39));
}

// A print server of the build with its own home, port and printer list image.
struct Server {
    std::string path;
    std::unique_ptr<PrintHostDaemon> netd;
    int port = 0;
    explicit Server(const std::vector<uint8_t> &list)
    {
        char tmpl[] = "/tmp/vt-printers-XXXXXX";
        path = mkdtemp(tmpl);
        port = test_free_port();
        const std::string varonte = path + "/data/Varonte";
        EXPECT_EQ(system(("mkdir -p '" + varonte + "/spool'").c_str()), 0);
        EXPECT_TRUE(write_print_host_settings(varonte, port));
        FILE *f = fopen((varonte + "/PrinterList").c_str(), "wb");
        fwrite(list.data(), 1, list.size(), f);
        fclose(f);
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        netd = std::make_unique<PrintHostDaemon>(path);
    }
    ~Server()
    {
        netd.reset();
        unsetenv("VARONTE_PRINTSRV_PORT");
        (void)!system(("rm -rf '" + path + "'").c_str());
    }
    bool up() const
    {
        return print_host_serving("127.0.0.1", 20000);
    }
};

// A script step that lets the dialog run until its search thread has ended (bounded); the
// step after it runs once the dialog has taken the search's answer.
std::function<void()> searched(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() +
                                                                          std::chrono::seconds(20))
{
    return [until] {
        if (prt_remote_searches_running() > 0 && std::chrono::steady_clock::now() < until) {
            sys_sleep(5);
            xw_script().push_front(searched(until));
        }
    };
}

// The browse dialog on a host (127.0.0.1 unless told): the names it lists, and the record
// chosen by OK on the first row (kind 0 when none could be chosen).
std::vector<std::string> browse(PrinterRecord *chosen, const char *host_text = "127.0.0.1")
{
    std::vector<std::string> names;
    auto &script = xw_script();
    XwWin *dlg = nullptr;
    script.push_back([&] { dlg = search_host(host_text); });
    script.push_back(searched());
    script.push_back([&] {
        XwWin *l = XwFindChild(dlg, 601);
        for (int i = 0; i < dpy_list_count(l->native); i++) {
            const char *t = dpy_list_text(l->native, i);
            names.push_back(t ? t : "");
        }
        if (!names.empty())
            click_at(l, 50, 6);
    });
    script.push_back([&] { xw_click_win(XwFindChild(dlg, names.empty() ? 186 : 185)); });
    *chosen = PrinterRecord{};
    prt_remote_printer_browse(chosen);
    EXPECT_TRUE(script.empty());
    return names;
}

TEST(PrintersDialog, BrowseTheServersPrinters)
{
    Reaper reaper;
    {
        Server server(list_image('M', server_printers())); // a machine of the other byte order
        ASSERT_TRUE(server.up()) << read_file_bytes(server.path + "/kvtnetd.err");
        PrinterRecord r;
        EXPECT_EQ(browse(&r), (std::vector<std::string>{"Lpr", "Files"}));
        EXPECT_STREQ(r.name, "Lpr");
        EXPECT_EQ(r.kind, 'H');
        EXPECT_STREQ(r.device, "127.0.0.1");
        EXPECT_EQ(r.dpi, 600);
        EXPECT_EQ(r.papers[0].height, 420);
    }
    {
        // A list longer than any printer list is refused whole.
        std::vector<uint8_t> big = list_image('I', server_printers());
        big.resize(big.size() + 4096, 0);
        Server server(big);
        ASSERT_TRUE(server.up());
        PrinterRecord r;
        EXPECT_TRUE(browse(&r).empty());
        EXPECT_EQ(r.kind, 0);
    }
    reaper.collect(20000);
}

// A name server that answers "printhost" (127.0.0.1) on other threads only once the test opens
// it; a lookup on the test's (the window's) thread is counted and answered at once.
struct GatedResolver {
    static inline std::atomic<bool> open{false};
    static inline std::atomic<int> here{0}, elsewhere{0}, waiting{0};
    static inline std::thread::id owner;
    GatedResolver()
    {
        open = false;
        here = elsewhere = waiting = 0;
        owner = std::this_thread::get_id();
        net_set_resolve_hook(hook);
    }
    ~GatedResolver()
    {
        open = true;
        net_set_resolve_hook(nullptr);
    }
    static int hook(const char *host, NetHostAddresses *out)
    {
        if (std::this_thread::get_id() == owner) {
            here++;
        } else {
            elsewhere++;
            waiting++;
            while (!open.load())
                sys_sleep(5);
            waiting--;
        }
        if (strcasecmp(host, "printhost") == 0)
            out->address[out->count++] = htonl(INADDR_LOOPBACK);
        return 1;
    }
};

// A step that lets the dialog run until cond holds (bounded).
std::function<void()> until(std::function<bool()> cond,
                            std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() +
                                                                        std::chrono::seconds(20))
{
    return [cond, end] {
        if (!cond() && std::chrono::steady_clock::now() < end) {
            sys_sleep(5);
            xw_script().push_front(until(cond, end));
        }
    };
}

// Return in the host field searches on a thread of its own: while the name server keeps it
// waiting, the dialog goes on taking input and Cancel closes it; the window's thread never
// looks a host up, and a printer the list has from that host by another name is not offered.
TEST(PrintersDialog, TheSearchWaitsOnItsOwnThread)
{
    Reaper reaper;
    Server server(list_image('I', server_printers()));
    ASSERT_TRUE(server.up()) << read_file_bytes(server.path + "/kvtnetd.err");
    std::vector<PrinterRecord> keep(prt_list, prt_list + PRT_MAX_PRINTERS);
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    PrinterRecord files = server_printers()[2];
    files.kind = CONN_REMOTE;
    copy_text(files.device, sizeof files.device, "PRINTHOST");
    prt_list[0] = files;
    GatedResolver names;

    auto &script = xw_script();
    XwWin *dlg = nullptr;
    std::string typed;
    int waited = -1;
    script.push_back([&] { dlg = search_host("printhost"); });
    script.push_back(until([] { return GatedResolver::waiting.load() > 0; }));
    script.push_back([&] {
        waited = GatedResolver::waiting.load();
        dpy_headless_char('s'); // the dialog still takes the keyboard
    });
    script.push_back([&] {
        typed = prt_dlg_text(dlg, 614);
        xw_click_win(XwFindChild(dlg, 186));
    });
    PrinterRecord r{};
    EXPECT_FALSE(prt_remote_printer_browse(&r));
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(typed, "printhosts");
    // Closed while its search still waits for the name server; the search then ends unseen.
    EXPECT_EQ(GatedResolver::waiting.load(), 1);
    EXPECT_EQ(prt_remote_searches_running(), 1);
    GatedResolver::open = true;
    EXPECT_TRUE(wait_for([] { return prt_remote_searches_running() == 0; }, 20000));
    EXPECT_EQ(r.kind, 0);
    xw_drain();

    // Answered: the server's printers but the one the list has from that host.
    EXPECT_EQ(browse(&r, "printhost"), (std::vector<std::string>{"Lpr"}));
    EXPECT_STREQ(r.name, "Lpr");
    EXPECT_STREQ(r.device, "printhost");
    EXPECT_EQ(GatedResolver::here.load(), 0);
    EXPECT_EQ(GatedResolver::elsewhere.load(), 3); // each search its host, the answered one the list's too
    std::copy(keep.begin(), keep.end(), prt_list);
}

// The printers of a server asked for while no thread can start: the user is told that it was
// not done, not left with an empty list, as of a server without printers.
TEST(PrintersDialog, ASearchNoThreadTookIsToldNotDone)
{
    std::vector<char> keep(&msg_table[0][0], &msg_table[0][0] + sizeof msg_table);
    msg_load_from(VT_MSGS_DIR);
    char want[200];
    snprintf(want, sizeof want, msg_format(895, "%s"), msg_text(725));
    auto &script = xw_script();
    XwWin *dlg = nullptr;
    bool told = false;
    script.push_back([&] { dlg = search_host("127.0.0.1"); });
    script.push_back([&] {
        told = xw_box_shows(want);
        if (told)
            xw_press_box_button(0);
    });
    script.push_back([&] { xw_click_win(XwFindChild(dlg, 186)); });
    PrinterRecord r{};
    {
        RefuseThreads none;
        EXPECT_FALSE(prt_remote_printer_browse(&r));
    }
    EXPECT_TRUE(script.empty());
    EXPECT_TRUE(told) << want;
    EXPECT_EQ(prt_remote_searches_running(), 0);
    xw_drain();
    memcpy(&msg_table[0][0], keep.data(), keep.size());
}

} // namespace

TEST(PrintersRules, AHostAddedByAnotherNameOffersNothingTwice)
{
    std::vector<uint8_t> image = list_image('I', server_printers());
    PrinterRecord out[PRT_MAX_PRINTERS];
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    int left_out = -1;
    ASSERT_EQ(offered('I', image, image.size() - 1, "127.0.0.1", out, PRT_MAX_PRINTERS), 2);
    prt_list[0] = out[0];
    prt_list[1] = out[1];
    EXPECT_EQ(offered('I', image, image.size() - 1, "localhost", out, PRT_MAX_PRINTERS, &left_out), 0);
    EXPECT_EQ(left_out, 2);
    const std::vector<PrtListedRemote> listed = prt_listed_remotes(prt_list);
    EXPECT_TRUE(prt_remote_listed(listed, "Files", host_of("LOCALHOST")));
    EXPECT_FALSE(prt_remote_listed(listed, "Files", host_of("127.0.0.2")));
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
}
