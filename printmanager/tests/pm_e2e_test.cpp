// The printer manager as a user meets it, headless, against two real print servers on
// loopback (this machine and a remote host on 127.0.0.2, each with its own home) and a host
// that accepts connections but never greets: the queue of both hosts, hold, release and
// delete, and a design printed on a file printer to the end of its HP-RTL stream. And a host
// that greets and then never answers: the window stays live.
#include "libs/base/tests/give_up_cases.h"
#include "libs/base/tests/slow_resolver.h"
#include "libs/base/tests/test_util.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/xw/tests/xw_fixture.h"
#include "platform/ufx/ufx_dialog_ids.h"
#include "printmanager/printmgr.h"
#include "printmanager/tests/pm_start.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <arpa/inet.h>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <atomic>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

// Lookups of names straight through the system, past the resolver's seam, counted when they
// run on the window's thread.
namespace {
std::atomic<std::thread::id> window_thread;
std::atomic<int> direct_lookups{0};
} // namespace

extern "C" int getaddrinfo(const char *name, const char *service, const addrinfo *hints, addrinfo **res)
{
    static auto real = reinterpret_cast<decltype(&getaddrinfo)>(dlsym(RTLD_NEXT, "getaddrinfo"));
    in_addr a;
    if (name && inet_pton(AF_INET, name, &a) != 1 && std::this_thread::get_id() == window_thread.load())
        direct_lookups++;
    return real(name, service, hints, res);
}

namespace {

using Host = PrintHostHome;
using Netd = PrintHostDaemon;
bool serving(const char *addr) { return print_host_serving(addr); }

std::vector<std::string> spool_files(const Host &h)
{
    std::vector<std::string> v;
    for (const DirItem &e : sys_list_dir(h.spool.c_str(), "*.spl", 0, SYS_SORT_NAME))
        v.push_back(h.spool + "/" + e.name);
    return v;
}

PrinterRecord printer(const char *name, char kind, const char *device)
{
    PrinterRecord r = make_printer(name, kind, "HP-RTL");
    copy_text(r.device, sizeof r.device, device);
    copy_text(r.papers[0].name, sizeof r.papers[0].name, "Small");
    r.papers[0].width = 10;
    r.papers[0].height = 10;
    r.dpi = 254;
    return r;
}

void seed_job(const Host &h, const char *key, const char *printer_name, const char *name)
{
    PrintJobRecord j = make_job(printer_name, "/nowhere/x.tif");
    copy_text(j.key, sizeof j.key, key);
    copy_text(j.job_name, sizeof j.job_name, name);
    write_job(h.spool + "/" + key + ".spl", j);
}

bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

void pump() { pm_pump(); }

XwWin *control(int id) { return XwFindChild(pm_main_win, id); }


void click(int id)
{
    ASSERT_NE(control(id), nullptr) << id;
    xw_click_win(control(id));
    pump();
}

void type_into(int id, const std::string &text)
{
    xw_click_win(control(id));
    pump();
    for (char c : text)
        dpy_headless_char((unsigned char)c);
    dpy_headless_key(DPY_VK_RETURN, 1);
    dpy_headless_key(DPY_VK_RETURN, 0);
    pump();
}

// Chooses entry i of a combo as a user does: open it, click the entry.
void pick(int id, int i)
{
    // The open list runs its own loop: the entry is clicked when that loop waits.
    xw_script().push_back([id, i] {
        DpyRect r = dpy_get_screen_client(control(id)->native);
        xw_click(r.x + 20, r.y + 22 + 1 + 16 * i + 8);
    });
    click(id);
    EXPECT_TRUE(xw_script().empty());
}

void click_queue_line(int line)
{
    DpyRect r = dpy_get_screen_client(pm_main_win->native);
    xw_click(r.x + 100, r.y + 272 + 16 * line + 8);
    pump();
}

// The tiles field opens the grid: a click on a cell chooses (col + 1) x (row + 1).
void choose_tiles(int col, int row)
{
    xw_script().push_back([col, row] {
        DpyRect r = dpy_get_screen_client(dpy_get_capture());
        xw_click(r.x + 5 + 18 * col + 9, r.y + 5 + 18 * row + 9);
    });
    xw_click_win(control(8));
    pump();
    EXPECT_TRUE(xw_script().empty());
}

// The poll timer (1) or the timer that takes in late replies (2) of the main window.
void fire_timer(int id)
{
    XwCurrentEvent.window = pm_main_win;
    XwCurrentEvent.value = id;
    printmgr_event(EV_TIMER);
}

// The window's loop until the queue actions and submissions under way have ended: their
// ends are taken in by the window's timer, which then polls the queues.
void finish_requests()
{
    EXPECT_TRUE(wait_for([] {
        XwNextEvent(0);
        return !printmgr_requests_running();
    }, 60000));
}

// The window's loop until it shows a state: a queue's reply comes in when it comes.
bool shows(const std::function<bool()> &state)
{
    return wait_for([&] {
        XwNextEvent(0);
        return state();
    }, 60000);
}

// A print host that greets every connection, then reads requests and never answers.
struct StallingHost {
    int listener = -1;
    std::atomic<bool> stop{false};
    std::atomic<size_t> asked{0}; // request bytes after the greetings
    std::thread thread;
    StallingHost(const char *addr, int port)
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, addr, &a.sin_addr);
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 8) != 0)
            fprintf(stderr, "stalling host not listening\n");
        thread = std::thread([this] { run(); });
    }
    ~StallingHost()
    {
        stop = true;
        thread.join();
        close(listener);
    }
    void run()
    {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        std::vector<size_t> got{0};
        while (!stop) {
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    fds.push_back({c, POLLIN, 0});
                    got.push_back(0);
                }
            }
            for (size_t k = 1; k < fds.size(); k++) {
                if (!(fds[k].revents & (POLLIN | POLLHUP)))
                    continue;
                uint8_t buf[4096];
                ssize_t r = recv(fds[k].fd, buf, sizeof buf, 0);
                if (r <= 0) {
                    fds[k].fd = -1; // closed by the client; the entry stays idle
                    continue;
                }
                size_t before = got[k];
                got[k] += size_t(r);
                if (before < 4 && got[k] >= 4)
                    (void)!send(fds[k].fd, "\1", 1, MSG_NOSIGNAL);
                auto request_bytes = [](size_t n) { return n > 4 ? n - 4 : 0; };
                asked += request_bytes(got[k]) - request_bytes(before);
            }
        }
        for (size_t k = 1; k < fds.size(); k++)
            if (fds[k].fd >= 0)
                close(fds[k].fd);
    }
};

int line_of(const char *key)
{
    for (int j = 0; j < pm.job_count; j++)
        if (strcmp(pm.jobs[j].key, key) == 0)
            return j;
    return -1;
}

std::string record_of(const std::string &path)
{
    std::string b = read_file_bytes(path);
    return b.substr(0, JOB_RECORD_SIZE);
}

// The record the printer manager must send, written from the field offsets.
std::string expected_record(const char *printer_name, const char *image, const char *output, const char *raster,
                            const char *key)
{
    std::string b(JOB_RECORD_SIZE, '\0');
    auto text = [&](size_t at, const std::string &s) { b.replace(at, s.size(), s); };
    char host[64] = {};
    net_host_name(host);
    std::string base = strrchr(image, '/') + 1;
    b[0] = 'I';
    text(2, job_machine_name(host) + ":" + base);
    text(162, printer_name);
    text(243, "HP-RTL");
    text(323, "Model");
    text(363, "Plain");
    b[404] = char(254);
    b[408] = 1;
    text(410, image);
    text(666, output);
    text(922, key);
    text(938, raster);
    text(958, job_machine_name(host));
    text(1022, sys_user_name());
    b[1086] = 1;
    b[1087] = 1;
    b[1094] = 1;
    b[1232] = 10; // the paper: 10 x 10 mm
    b[1234] = 10;
    return b;
}

} // namespace

TEST(PrinterManager, QueuesOfTwoHostsAndAPrintToTheEnd)
{
    Reaper reaper;
    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    setenv("VARONTE_NET_REPLY_MS", "60000", 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    Host here("127.0.0.1", port), remote("127.0.0.2", port);

    // A host that takes connections and never says a word.
    int mute = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.3", &a.sin_addr);
    ASSERT_EQ(bind(mute, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(mute, 8), 0);

    // This machine: a file printer and the printers of the two remote hosts.
    PrinterRecord file_printer = printer("Plotter A", CONN_FILE, (here.path + "/out").c_str());
    PrinterRecord remote_printer = printer("Remote B", CONN_REMOTE, "127.0.0.2");
    PrinterRecord mute_printer = printer("Remote C", CONN_REMOTE, "127.0.0.3");
    write_printer_list(here.varonte + "/PrinterList", {file_printer, remote_printer, mute_printer});
    // The remote host's printer is kept busy: its jobs wait there.
    write_printer_list(remote.varonte + "/PrinterList", {printer("Remote B", CONN_LPR, "127.0.0.1")});
    BusyPrinter busy(printer_lock_file(remote.spool, "Remote B"));
    ASSERT_TRUE(busy.busy());
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&file_printer, key);
    ASSERT_TRUE(write_plain_profile(here.varonte + "/gamut/" + key));
    prt_folder_key(&remote_printer, key);
    ASSERT_TRUE(write_plain_profile(remote.varonte + "/gamut/" + key));
    seed_job(here, "100000000000001", "Gone", "studio:one.tif");
    seed_job(here, "100000000000002", "Gone", "studio:two.tif");
    seed_job(remote, "100000000000003", "Remote B", "studio:three.tif");

    const std::string image = here.path + "/stripes.dzn";
    ASSERT_TRUE(write_stripes(image));

    Netd netd_here(here), netd_remote(remote);
    ASSERT_TRUE(serving("127.0.0.1"));
    ASSERT_TRUE(serving("127.0.0.2"));

    // The printer manager of this machine.
    ASSERT_NO_FATAL_FAILURE(start_printmgr(here));

    // Both hosts' jobs, slot by slot; the mute host stays pending and the poll does not wait on it.
    auto started = std::chrono::steady_clock::now();
    printmgr_poll_queue();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The replies are taken in as they come.
    ASSERT_TRUE(wait_for([] { return pm.job_count == 3 || printmgr_poll_queue() == 3; }, 30000)) << pm.job_count;
    EXPECT_EQ(pm.jobs[line_of("100000000000001")].host_slot, 0);
    EXPECT_EQ(pm.jobs[line_of("100000000000002")].host_slot, 0);
    EXPECT_EQ(pm.jobs[line_of("100000000000003")].host_slot, 1);
    ASSERT_EQ(pm.slot_count, 3);
    EXPECT_STREQ(pm.slots[2].host, "127.0.0.3");
    EXPECT_FALSE(pm.slots[2].connected);

    // Hold, release and delete the remote job: its spool file changes on its host.
    const std::string remote_spl = remote.spool + "/100000000000003.spl";
    printmgr_event(6);
    click_queue_line(line_of("100000000000003"));
    ASSERT_STREQ(pm.selected, "100000000000003");
    EXPECT_TRUE(dpy_is_enabled(control(48)->native));
    EXPECT_FALSE(dpy_is_enabled(control(49)->native));
    click(48);
    finish_requests();
    EXPECT_EQ(record_of(remote_spl)[1], char(JOB_HELD));
    EXPECT_TRUE(shows([] { return !dpy_is_enabled(control(48)->native) && dpy_is_enabled(control(49)->native); }));
    click(49);
    finish_requests();
    EXPECT_EQ(record_of(remote_spl)[1], char(JOB_QUEUED));
    EXPECT_TRUE(shows([] { return dpy_is_enabled(control(48)->native) && !dpy_is_enabled(control(49)->native); }));
    click(50);
    finish_requests();
    EXPECT_FALSE(exists(remote_spl));
    EXPECT_TRUE(shows([] { return pm.job_count == 2; })) << pm.job_count << " jobs";

    // The design, typed; the remote printer; print: the spool record on the remote host.
    type_into(7, image);
    ASSERT_TRUE(pm.image.loaded);
    // Column 3, row 2 of the grid chooses 3 x 2, then back to 1 x 1.
    choose_tiles(2, 1);
    EXPECT_EQ(pm.layout.across, 3);
    EXPECT_EQ(pm.layout.down, 2);
    EXPECT_EQ(std::vector<int>(pm.layout.tile_cw, pm.layout.tile_cw + 7), (std::vector<int>{1, 1, 1, 1, 1, 1, 0}));
    char tiles[XW_TEXT_SIZE];
    EXPECT_STREQ(XwGetText(control(8), tiles), "3x2");
    choose_tiles(0, 0);
    EXPECT_EQ(pm.layout.across, 1);
    EXPECT_EQ(pm.layout.down, 1);

    pick(1, 1);
    ASSERT_EQ(pm.printer, &pm.printers[1]);
    ASSERT_TRUE(shows([] { return pm.profile_count == 1 && dpy_is_enabled(control(26)->native); })) << pm.profile_count;
    click(26);
    finish_requests();
    std::vector<std::string> sent = spool_files(remote);
    ASSERT_EQ(sent.size(), 1u);
    std::string job_key = sent[0].substr(sent[0].size() - 19, 15);
    char raster[20];
    net_local_address(raster, "127.0.0.2");
    EXPECT_EQ(record_of(sent[0]), expected_record("Remote B", image.c_str(), "", raster, job_key.c_str()));
    EXPECT_EQ(pm.jobs[line_of(job_key.c_str())].host_slot, 1);

    // The file printer: the output dialog starts in its folder with the design's name.
    pick(1, 0);
    ASSERT_EQ(pm.printer, &pm.printers[0]);
    auto dialog_ok = [] {
        XwWin *dlg = XwFindWindow(dpy_get_foreground());
        return dlg ? XwFindChild(dlg, UFXD_OK) : nullptr;
    };
    xw_script().push_back(XwStep([=] { return dialog_ok() != nullptr; }, [=] { xw_click_win(dialog_ok()); }));
    click(26);
    EXPECT_TRUE(xw_script().empty());
    finish_requests();
    const std::string plot = here.path + "/out/stripes.prn";
    EXPECT_TRUE(wait_for([&] { return spool_files(here).size() == 2 && exists(plot); }, 60000));

    // The stream equals what the print host makes of the record written from the offsets.
    int c = printsrv_connect("127.0.0.1");
    ASSERT_GE(c, 0);
    char ref_key[16];
    ASSERT_EQ(printsrv_new_job_id(c, ref_key), 1);
    const std::string ref = here.path + "/out/reference.prn";
    std::string rec = expected_record("Plotter A", image.c_str(), ref.c_str(), pm.local_address, ref_key);
    ASSERT_EQ(printsrv_put_spool_file(c, ref_key, reinterpret_cast<const uint8_t *>(rec.data()), JOB_RECORD_SIZE), 1);
    net_close(c);
    EXPECT_TRUE(wait_for([&] { return spool_files(here).size() == 2 && exists(ref); }, 60000));
    std::string out = read_file_bytes(plot);
    EXPECT_EQ(out.rfind("\033%-12345X@PJL JOB NAME", 0), 0u);
    EXPECT_NE(out.find("@PJL EOJ"), std::string::npos);
    EXPECT_EQ(out, read_file_bytes(ref)) << read_file_bytes(here.path + "/kvtnetd.err");

    // The 5-second poll: a job that left the queue beeps when asked to.
    pm.prefs.opt_job_end_beep = 1;
    ASSERT_GE(line_of("100000000000001"), 0);
    unlink((here.spool + "/100000000000001.spl").c_str());
    int beeps = dpy_headless_beeps();
    fire_timer(1);
    XwSetTimer(pm_main_win, 1, 0);
    // The reply is taken in by the reply timer.
    EXPECT_TRUE(wait_for([] {
        fire_timer(2);
        return line_of("100000000000001") == -1;
    }, 20000));
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1);
    EXPECT_EQ(line_of("100000000000002"), 0);

    close(mute);
    unsetenv("VARONTE_PRINTSRV_PORT");
}

TEST(PrinterManager, AHostThatGreetsAndThenNeverAnswersLeavesTheWindowLive)
{
    Reaper reaper;
    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    setenv("VARONTE_NET_REPLY_MS", "20000", 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    Host here("127.0.0.1", port);
    StallingHost host("127.0.0.4", port);
    write_printer_list(here.varonte + "/PrinterList", {printer("Remote D", CONN_REMOTE, "127.0.0.4")});

    using clock = std::chrono::steady_clock;
    auto started = clock::now();
    ASSERT_NO_FATAL_FAILURE(start_printmgr(here));
    // Connected as the window's reply timer takes the greeting in, and asked (for the printer's
    // profiles), with no answer: the window is up anyway.
    EXPECT_TRUE(wait_for([&] {
        fire_timer(2);
        return host.asked > 0;
    }, 5000));
    // Bounds far under the 20-s reply time-out a blocking read would wait, and far over a
    // start on a busy machine.
    EXPECT_LT(clock::now() - started, std::chrono::seconds(10));
    ASSERT_TRUE(pm.slots[1].connected);

    // Clicks and refreshes while the host says nothing: each takes effect at once.
    for (int round = 0; round < 3; round++) {
        auto t0 = clock::now();
        int before = pm.prefs.caption_on;
        click(17);
        EXPECT_NE(pm.prefs.caption_on, before);
        fire_timer(1);
        fire_timer(2);
        printmgr_select_printer(); // as a paper or printer choice does
        EXPECT_LT(clock::now() - t0, std::chrono::seconds(5)) << "round " << round;
    }
    EXPECT_TRUE(pm.slots[1].connected);
    EXPECT_EQ(pm.profile_count, 0);
    EXPECT_FALSE(dpy_is_enabled(control(126)->native)); // no profiles until the host answers
    unsetenv("VARONTE_PRINTSRV_PORT");
}

// The Image field, typed: each part of the path is the entry that shows as the typed text, as
// in the file dialogs, whether the disk names it in UTF-8 or in other bytes; Return on the
// path as it shows keeps the file it names.
TEST(PrinterManager, TheImageFieldFindsATypedPathAsTheDiskShowsIt)
{
    const int port = test_free_port(); // no server: the window needs none for this
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    Host here("127.0.0.1", port);
    write_printer_list(here.varonte + "/PrinterList", {printer("Plotter A", CONN_FILE, (here.path + "/out").c_str())});
    ASSERT_EQ(mkdir((here.path + "/Mod\xE8les").c_str(), 0755), 0);
    const struct {
        const char *what;
        std::string on_disk, typed;
    } cases[] = {
        {"a name in Latin-1 bytes", here.path + "/Ros\xE9.dzn", here.path + "/Ros\xE9.dzn"},
        {"a folder in Latin-1 bytes, the name in UTF-8", here.path + "/Mod\xE8les/F\xC3\xAAte.dzn",
         here.path + "/Mod\xE8les/F\xEAte.dzn"},
        {"a name in UTF-8", here.path + "/\xC3\xA9t\xC3\xA9.dzn", here.path + "/\xE9t\xE9.dzn"},
    };
    for (const auto &c : cases)
        ASSERT_TRUE(write_stripes(c.on_disk)) << c.what;
    ASSERT_NO_FATAL_FAILURE(start_printmgr(here));
    char t[XW_TEXT_SIZE];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XwSetText(control(7), "");
        type_into(7, c.typed);
        EXPECT_TRUE(pm.image.loaded);
        EXPECT_EQ(std::string(pm.image_path), c.on_disk);
        EXPECT_EQ(std::string(XwGetText(control(7), t)), c.typed);
        type_into(7, "");
        EXPECT_EQ(std::string(pm.image_path), c.on_disk);
    }
    unsetenv("VARONTE_PRINTSRV_PORT");
}

TEST(PrinterManager, ThisMachinesServerAddedAsARemoteHostShowsEachJobOnce)
{
    Reaper reaper;
    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    Host here("127.0.0.1", port);
    // The file printer of this machine, and the same server's printer added by address and by name.
    const char *name = "Generic File Output";
    write_printer_list(here.varonte + "/PrinterList", {printer(name, CONN_FILE, (here.path + "/out").c_str()),
                                                       printer(name, CONN_REMOTE, "127.0.0.1"),
                                                       printer(name, CONN_REMOTE, "localhost")});
    seed_job(here, "100000000000001", name, "studio:one.tif");
    Netd netd_here(here);
    ASSERT_TRUE(serving("127.0.0.1"));

    // A slow name server: the window's start, polls and printer choices never wait for it.
    SlowResolver resolver(300);
    ASSERT_NO_FATAL_FAILURE(start_printmgr(here));
    // The slot named "localhost" is linked to this machine's, and never polled.
    ASSERT_TRUE(wait_for([] { return printmgr_poll_queue() > 0 && pm.slots[1].placed == 2; }, 10000));
    EXPECT_EQ(pm.slot_count, 2);
    EXPECT_EQ(pm.slots[1].same_as, 0);
    EXPECT_EQ(pm.job_count, 1);
    for (int i = 0; i < 3; i++) {
        pm.prefs.printer_index = uint8_t(i);
        printmgr_select_printer();
        EXPECT_EQ(printmgr_slot_of_printer(pm.printer), 0) << i;
    }
    EXPECT_EQ(resolver.here(), 0);
    EXPECT_EQ(resolver.elsewhere(), 0); // "localhost" needs no name server
    // The list tells the three apart by their host.
    std::vector<std::string> items;
    DpyWindow list = control(1)->native;
    for (int i = 0; i < dpy_list_count(list); i++)
        items.push_back(dpy_list_text(list, i));
    EXPECT_EQ(items, (std::vector<std::string>{name, std::string(name) + " on 127.0.0.1",
                                               std::string(name) + " on localhost"}));
    unsetenv("VARONTE_PRINTSRV_PORT");
}

TEST(PrinterManager, RasterPreviewPrintDeleteAndRetriesMakeNoLookupOnTheWindowsThread)
{
    Reaper reaper;
    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    setenv("VARONTE_NET_REPLY_MS", "60000", 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    // This machine's server stays down; the remote host is known only by its name.
    Host here("127.0.0.1", port), remote("127.0.0.2", port);
    PrinterRecord file_printer = printer("Plotter A", CONN_FILE, (here.path + "/out").c_str());
    PrinterRecord remote_printer = printer("Remote B", CONN_REMOTE, "printhost");
    write_printer_list(here.varonte + "/PrinterList", {file_printer, remote_printer});
    // The remote host's printer is kept busy: its jobs wait there.
    write_printer_list(remote.varonte + "/PrinterList", {printer("Remote B", CONN_LPR, "127.0.0.1")});
    BusyPrinter busy(printer_lock_file(remote.spool, "Remote B"));
    ASSERT_TRUE(busy.busy());
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&remote_printer, key);
    ASSERT_TRUE(write_plain_profile(remote.varonte + "/gamut/" + key));
    // A job whose images another machine rasters: deleting it deletes none of them.
    PrintJobRecord other = make_job("Remote B", "/nowhere/x.tif");
    copy_text(other.key, sizeof other.key, "100000000000007");
    copy_text(other.raster_host, sizeof other.raster_host, "127.0.0.5");
    other.delete_images = 1;
    write_job(remote.spool + "/100000000000007.spl", other);
    const std::string image = here.path + "/stripes.dzn";
    ASSERT_TRUE(write_stripes(image));
    Netd netd_remote(remote);
    ASSERT_TRUE(serving("127.0.0.2"));

    SlowResolver resolver(1000, {{"printhost", "127.0.0.2"}});
    window_thread = std::this_thread::get_id();
    direct_lookups = 0;
    ASSERT_NO_FATAL_FAILURE(start_printmgr(here));

    // Raster preview of the remote printer while its host is still being looked up.
    type_into(7, image);
    ASSERT_TRUE(pm.image.loaded);
    pick(1, 1);
    ASSERT_EQ(pm.printer, &pm.printers[1]);
    click(37);
    ASSERT_EQ(pm.prefs.raster_preview, 1);
    ASSERT_TRUE(wait_for([] { fire_timer(1); fire_timer(2); return pm.profile_count == 1; }, 20000));
    XwSetTimer(pm_main_win, 1, 0);

    // Layouts changed, each rendered again.
    choose_tiles(1, 1);
    click(17);
    type_into(10, "5");
    choose_tiles(0, 0);
    click(17);

    // Print: the record names this machine as the host's connection to it sees it.
    ASSERT_TRUE(dpy_is_enabled(control(26)->native));
    click(26);
    finish_requests();
    std::vector<std::string> sent = spool_files(remote);
    ASSERT_EQ(sent.size(), 2u);
    std::string job = record_of(sent[0]).find("stripes") != std::string::npos ? sent[0] : sent[1];
    char raster[20];
    ASSERT_EQ(net_local_address(raster, "127.0.0.2"), 1);
    EXPECT_EQ(record_of(job).substr(938, 20), std::string(raster) + std::string(20 - strlen(raster), '\0'));

    // Delete the job of the other machine.
    printmgr_event(6);
    int line = line_of("100000000000007");
    ASSERT_GE(line, 0);
    click_queue_line(line);
    click(50);
    finish_requests();
    EXPECT_EQ(spool_files(remote).size(), 1u);

    // A minute of polls every 5 s with this machine's server down: its slot tries again at each.
    for (int k = 0; k < 12; k++) {
        pm.slots[0].retry_at = 0;
        fire_timer(1);
        fire_timer(2);
        EXPECT_FALSE(pm.slots[0].connected);
    }
    XwSetTimer(pm_main_win, 1, 0);

    EXPECT_EQ(resolver.here(), 0);
    EXPECT_EQ(direct_lookups.load(), 0);
    EXPECT_EQ(resolver.elsewhere(), 1);
    window_thread = std::thread::id();
    unsetenv("VARONTE_PRINTSRV_PORT");
}

// By hand: the lookups on the window's thread in a minute of polls (every 5 s, as the window's
// timer) and printer choices (every 2 s) with a remote printer named by its host's name and a
// name server that answers in 2 s (--gtest_also_run_disabled_tests).
TEST(PrinterManager, DISABLED_LookupsInAMinute)
{
    Reaper reaper;
    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    Host here("127.0.0.1", port);
    const char *name = "Generic File Output";
    write_printer_list(here.varonte + "/PrinterList", {printer(name, CONN_REMOTE, "printhost")});
    seed_job(here, "100000000000001", name, "studio:one.tif");
    Netd netd_here(here);
    ASSERT_TRUE(serving("127.0.0.1"));
    SlowResolver resolver(2000, {{"printhost", "127.0.0.1"}});
    ASSERT_NO_FATAL_FAILURE(start_printmgr(here));
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::minutes(1);
    auto next_poll = clock::now(), next_choice = clock::now();
    while (clock::now() < end) {
        if (clock::now() >= next_poll) {
            printmgr_poll_queue();
            next_poll += std::chrono::seconds(5);
        }
        if (clock::now() >= next_choice) {
            printmgr_select_printer();
            next_choice += std::chrono::seconds(2);
        }
        pump();
        sys_sleep(10);
    }
    printf("lookups on the window's thread in a minute: %d (elsewhere %d), jobs %d\n", resolver.here(),
           resolver.elsewhere(), pm.job_count);
    unsetenv("VARONTE_PRINTSRV_PORT");
}
