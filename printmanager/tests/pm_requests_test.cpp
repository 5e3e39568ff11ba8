// The printer manager's queue actions and submissions against print hosts that misbehave,
// headless: a host that accepts and never replies, or whose connect never completes, holds
// neither the window's loop nor its input, and the user is told when the time-out ends. And
// two hosts that hand out the same job key: each job is its own host's.
#include "libs/base/bytes.h"
#include "libs/base/job_submit.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/tests/xw_fixture.h"
#include "printmanager/printmgr.h"
#include "printmanager/tests/pm_start.h"
#include "varonte/printing/tests/test_host.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

enum { ID_CAPTION_ON = 17, ID_PRINT = 26, ID_HOLD = 48, ID_RELEASE = 49, ID_DELETE = 50 };
enum { TIMER_REQUESTS = 3 };

PrinterRecord printer(const char *name, const char *host)
{
    PrinterRecord r = make_printer(name, CONN_REMOTE, "HP-RTL");
    copy_text(r.device, sizeof r.device, host);
    copy_text(r.papers[0].name, sizeof r.papers[0].name, "Small");
    r.papers[0].width = 10;
    r.papers[0].height = 10;
    r.dpi = 254;
    return r;
}

PrintJobRecord job(const char *key, const char *printer_name, const char *name, int state = JOB_QUEUED)
{
    PrintJobRecord j = make_job(printer_name, "/nowhere/x.tif");
    copy_text(j.key, sizeof j.key, key);
    copy_text(j.job_name, sizeof j.job_name, name);
    j.state = uint8_t(state);
    return j;
}

void pump() { pm_pump(); }

XwWin *control(int id) { return XwFindChild(pm_main_win, id); }

bool enabled(int id) { return dpy_is_enabled(control(id)->native); }

void fire_timer(int id)
{
    XwCurrentEvent.window = pm_main_win;
    XwCurrentEvent.value = id;
    printmgr_event(EV_TIMER);
}

// Polls until the queue holds n jobs and the current printer its profile.
bool listed(int n)
{
    bool ok = wait_for([n] {
        fire_timer(1);
        fire_timer(2);
        return pm.job_count == n && pm.profile_count == 1;
    }, 20000);
    XwSetTimer(pm_main_win, 1, 0);
    printmgr_event(6);
    return ok;
}

int line_of(int slot, const char *key)
{
    for (int j = 0; j < pm.job_count; j++)
        if (pm.jobs[j].host_slot == slot && strcmp(pm.jobs[j].key, key) == 0)
            return j;
    return -1;
}

void click_queue_line(int line)
{
    DpyRect r = dpy_get_screen_client(pm_main_win->native);
    xw_click(r.x + 100, r.y + 272 + 16 * line + 8);
    pump();
}

// Whether queue line `line` is drawn as the selected one (white on black): its background
// right of the text.
bool drawn_selected(int line)
{
    return (dpy_read_pixel(pm_main_win->native, 462, 272 + 16 * line + 1) & 0xFFFFFF) == 0;
}

// The window's loop, turned as the program turns it, with the longest turn seen: what is
// pending is handled, and the timers that take in replies and ended requests fire at their
// real pace (the headless display's own loop would jump its clock straight to them).
struct Loop {
    clock_type::time_point next_timer = clock_type::now();
    clock_type::duration longest{};
    void turn(const std::function<void()> &input = {})
    {
        if (input)
            input();
        auto t0 = clock_type::now();
        XwFlushEvents(0, 1);
        if (t0 >= next_timer) {
            fire_timer(TIMER_REQUESTS);
            fire_timer(2);
            XwSetTimer(pm_main_win, 1, 0); // the 5-second poll stays off, as everywhere here
            next_timer = t0 + std::chrono::milliseconds(100);
        }
        longest = std::max(longest, clock_type::now() - t0);
    }
    double longest_ms() const { return std::chrono::duration<double, std::milli>(longest).count(); }
};

// The network time-outs: ms where a test waits one out (a hung host), else the program's own,
// which hosts that answer never reach however busy the machine.
struct HostTimeOuts {
    explicit HostTimeOuts(int port, int ms = 0)
    {
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        if (ms > 0) {
            setenv("VARONTE_NET_CONNECT_MS", std::to_string(ms).c_str(), 1);
            setenv("VARONTE_NET_REPLY_MS", std::to_string(ms).c_str(), 1);
        }
        setenv("VARONTE_DISPLAY", "headless", 1);
    }
    ~HostTimeOuts()
    {
        unsetenv("VARONTE_PRINTSRV_PORT");
        unsetenv("VARONTE_NET_CONNECT_MS");
        unsetenv("VARONTE_NET_REPLY_MS");
    }
};

enum Action { HOLD, RELEASE, DELETE, PRINT, DELETE_IMAGES };

struct HungCase {
    const char *name;
    Action action;
    TestHost::Hang hang;
};

class HungHost : public testing::TestWithParam<HungCase> {};

} // namespace

// Each request the window makes of a host, with the host (or, for a job's images, this
// machine's server) hung: the loop keeps turning, clicks are taken, the job's controls are
// greyed until the request ends, and then the user reads which host did not answer. The
// time-outs are long and a turn of the loop is bounded at a fraction of them: a request
// waited for on the window's thread stands out from what a busy machine adds to a turn.
TEST_P(HungHost, TheWindowKeepsTurningAndTellsWhichHostDidNotAnswer)
{
    const HungCase &c = GetParam();
    Reaper reaper;
    const int port = test_free_port();
    const int timeout_ms = 8000;
    HostTimeOuts timeouts(port, timeout_ms);
    PrintHostHome here("127.0.0.1", port);
    write_printer_list(here.varonte + "/PrinterList", {printer("Remote B", "127.0.0.2")});
    TestHost host("127.0.0.2", port);
    PrintJobRecord j = job("100000000000001", "Remote B", "studio:one.tif", c.action == RELEASE ? JOB_HELD : JOB_QUEUED);
    // Images this machine rastered, to be deleted on its own server.
    std::unique_ptr<TestHost> this_machine;
    if (c.action == DELETE_IMAGES) {
        j.delete_images = 1;
        copy_text(j.raster_host, sizeof j.raster_host, "127.0.0.1");
        this_machine = std::make_unique<TestHost>("127.0.0.1", port);
        this_machine->hang(c.hang);
    }
    host.add_job(j);
    const std::string image = here.path + "/stripes.dzn";
    ASSERT_TRUE(write_stripes(image));

    ASSERT_NO_FATAL_FAILURE(start_printmgr(here));
    ASSERT_TRUE(listed(1));
    ASSERT_EQ(pm.jobs[0].host_slot, 1);
    int button = ID_PRINT;
    if (c.action == PRINT) {
        printmgr_set_image(image.c_str());
        printmgr_enable_buttons();
        ASSERT_TRUE(pm.image.loaded);
    } else {
        click_queue_line(0);
        ASSERT_NE(printmgr_selected_job(), nullptr);
        button = c.action == HOLD ? ID_HOLD : c.action == RELEASE ? ID_RELEASE : ID_DELETE;
    }
    ASSERT_TRUE(enabled(button));
    if (c.action != DELETE_IMAGES)
        host.hang(c.hang);

    const std::string host_text = c.action == DELETE_IMAGES ? "127.0.0.1" : "127.0.0.2";
    char words[160];
    snprintf(words, sizeof words, msg_format(816, "%s"), host_text.c_str());
    bool told = false, told_right = false;
    // The message box runs its own loop: the user reads it and presses OK there.
    xw_script().push_back([&] {
        told = true;
        told_right = xw_box_shows(words);
        xw_press_box_button(0);
    });
    Loop loop;
    auto started = clock_type::now();
    loop.turn([&] { xw_click_win(control(button)); });
    if (c.action == DELETE || c.action == DELETE_IMAGES) {
        // The job is still listed while its delete runs: chosen again, it offers nothing.
        EXPECT_EQ(pm.job_count, 1);
        loop.turn([] {
            DpyRect r = dpy_get_screen_client(pm_main_win->native);
            xw_click(r.x + 100, r.y + 272 + 8);
        });
    }
    bool greyed = c.action == PRINT ? !enabled(ID_PRINT) : !enabled(ID_HOLD) && !enabled(ID_RELEASE) && !enabled(ID_DELETE);
    EXPECT_TRUE(greyed);
    int clicks = 0, taken = 0;
    auto next_click = clock_type::now();
    while (!told && clock_type::now() - started < std::chrono::milliseconds(4 * timeout_ms + 10000)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the user's pace, not a wait for the program
        if (clock_type::now() < next_click) {
            loop.turn();
            continue;
        }
        next_click = clock_type::now() + std::chrono::milliseconds(50);
        int before = pm.prefs.caption_on;
        loop.turn([&] { xw_click_win(control(ID_CAPTION_ON)); });
        clicks++;
        taken += pm.prefs.caption_on != before;
        if (!told && c.action != DELETE && c.action != DELETE_IMAGES && c.action != PRINT)
            greyed = greyed && !enabled(ID_HOLD) && !enabled(ID_RELEASE) && !enabled(ID_DELETE);
    }
    const double waited = std::chrono::duration<double>(clock_type::now() - started).count();
    EXPECT_TRUE(told) << "no word after " << waited << " s";
    EXPECT_TRUE(told_right) << words;
    EXPECT_LT(loop.longest_ms(), timeout_ms / 2.0) << "the window's loop stood still";
    EXPECT_GT(clicks, 3);
    EXPECT_EQ(taken, clicks);
    EXPECT_TRUE(greyed);
    // Told no sooner than the time-out ended; afterwards the controls come back.
    EXPECT_GE(waited, 0.9 * timeout_ms / 1000);
    if (c.action == HOLD || c.action == RELEASE || c.action == PRINT) {
        EXPECT_TRUE(wait_for([&] {
            loop.turn();
            return enabled(button);
        }, 20000));
        EXPECT_EQ(host.changes(), 0);
    }
    if (c.action == DELETE_IMAGES) { // the job itself went; its images are what could not
        EXPECT_TRUE(host.jobs().empty());
    }
    printf("%s: told after %.2f s, longest turn of the loop %.1f ms, %d clicks taken\n", c.name, waited,
           loop.longest_ms(), taken);
}

INSTANTIATE_TEST_SUITE_P(Requests, HungHost,
                         testing::Values(HungCase{"HoldMute", HOLD, TestHost::MUTE},
                                         HungCase{"HoldBacklog", HOLD, TestHost::BACKLOG},
                                         HungCase{"ReleaseMute", RELEASE, TestHost::MUTE},
                                         HungCase{"ReleaseBacklog", RELEASE, TestHost::BACKLOG},
                                         HungCase{"DeleteMute", DELETE, TestHost::MUTE},
                                         HungCase{"DeleteBacklog", DELETE, TestHost::BACKLOG},
                                         HungCase{"PrintMute", PRINT, TestHost::MUTE},
                                         HungCase{"PrintBacklog", PRINT, TestHost::BACKLOG},
                                         HungCase{"DeleteImagesMute", DELETE_IMAGES, TestHost::MUTE},
                                         HungCase{"DeleteImagesBacklog", DELETE_IMAGES, TestHost::BACKLOG}),
                         [](const testing::TestParamInfo<HungCase> &i) { return std::string(i.param.name); });

// Freshly started hosts hand out the same first keys: a job is its host's and its key's.
TEST(SameKeys, TheJobOfTheLineChosenIsTheOneShownHeldAndDeleted)
{
    Reaper reaper;
    const int port = test_free_port();
    HostTimeOuts timeouts(port);
    PrintHostHome here("127.0.0.1", port);
    write_printer_list(here.varonte + "/PrinterList", {printer("Alpha", "127.0.0.2"), printer("Beta", "127.0.0.3")});
    TestHost a("127.0.0.2", port), b("127.0.0.3", port);
    const char *key = "100000000000001";
    a.add_job(job(key, "Alpha", "studio:alpha.tif"));
    b.add_job(job(key, "Beta", "studio:beta.tif"));
    ASSERT_NO_FATAL_FAILURE(start_printmgr(here));
    ASSERT_TRUE(listed(2));
    const int line_a = line_of(1, key), line_b = line_of(2, key);
    ASSERT_GE(line_a, 0);
    ASSERT_GE(line_b, 0);

    click_queue_line(line_b);
    ASSERT_NE(printmgr_selected_job(), nullptr);
    EXPECT_EQ(printmgr_selected_job()->host_slot, 2);
    EXPECT_TRUE(drawn_selected(line_b));
    EXPECT_FALSE(drawn_selected(line_a));

    // The window's own loop: each request's end is taken in by its timer, which then polls
    // the queues; the loop returns once nothing is pending.
    auto finish = [](const std::function<bool()> &done) {
        return wait_for([&] {
            XwNextEvent(0);
            return done();
        }, 20000);
    };
    ASSERT_TRUE(enabled(ID_HOLD));
    xw_click_win(control(ID_HOLD));
    pump();
    EXPECT_TRUE(finish([&] { return enabled(ID_RELEASE) && !enabled(ID_HOLD); }));
    ASSERT_EQ(b.jobs().size(), 1u);
    EXPECT_EQ(b.jobs()[0].state, JOB_HELD);
    ASSERT_EQ(a.jobs().size(), 1u);
    EXPECT_EQ(a.jobs()[0].state, JOB_QUEUED);
    EXPECT_EQ(a.changes(), 0);
    // Still B's line that is chosen, now held: release offered, hold not.
    printmgr_event(6);
    EXPECT_TRUE(drawn_selected(line_of(2, key)));
    EXPECT_FALSE(drawn_selected(line_of(1, key)));

    // A's job printed and left its queue while B's of the same key stays: the poll beeps for
    // it, and B's is still the one chosen.
    pm.prefs.opt_job_end_beep = 1;
    int beeps = dpy_headless_beeps();
    a.remove_job(key);
    ASSERT_TRUE(wait_for([] {
        fire_timer(1);
        return pm.job_count == 1;
    }, 20000));
    XwSetTimer(pm_main_win, 1, 0);
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1);
    EXPECT_TRUE(drawn_selected(line_of(2, key)));
    a.add_job(job(key, "Alpha", "studio:alpha.tif"));
    ASSERT_TRUE(listed(2));
    pm.prefs.opt_job_end_beep = 0;

    xw_click_win(control(ID_DELETE));
    pump();
    EXPECT_TRUE(finish([&] { return b.jobs().empty() && pm.job_count == 1; }));
    EXPECT_TRUE(b.jobs().empty());
    ASSERT_EQ(a.jobs().size(), 1u);
    EXPECT_EQ(a.changes(), 0);
    ASSERT_EQ(pm.job_count, 1);
    EXPECT_EQ(pm.jobs[0].host_slot, 1);
}

// A host stopped whole (lists unanswered too): the window's poll and a printer choice ask it
// and wait only a moment, not the time-out (long here, so that waiting it out stands apart
// from what a busy machine adds to a moment).
TEST(StoppedHost, PollsAndPrinterChoicesWaitOnlyAMoment)
{
    Reaper reaper;
    const int port = test_free_port();
    const int timeout_ms = 8000;
    HostTimeOuts timeouts(port, timeout_ms);
    PrintHostHome here("127.0.0.1", port);
    write_printer_list(here.varonte + "/PrinterList", {printer("Remote B", "127.0.0.2")});
    TestHost host("127.0.0.2", port);
    host.add_job(job("100000000000001", "Remote B", "studio:one.tif"));
    ASSERT_NO_FATAL_FAILURE(start_printmgr(here));
    ASSERT_TRUE(listed(1));
    host.freeze();
    auto took = [](const std::function<void()> &f) {
        auto t0 = clock_type::now();
        f();
        return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
    };
    const double poll = took([] {
        fire_timer(1);
        XwSetTimer(pm_main_win, 1, 0);
    });
    const double choice = took([] { printmgr_select_printer(); });
    EXPECT_LT(poll, timeout_ms / 2.5);
    EXPECT_LT(choice, timeout_ms / 2.5);
    printf("poll %.1f ms, printer choice %.1f ms\n", poll, choice);
}

// Hold or Release pressed on a job that printed and left the host's spool while the window
// still showed it, against the host's real print server: no spool file is made of the old
// record, the queue is read again and the user is told that the job is no longer queued.
TEST(GoneJob, AHoldOrReleaseIsToldAndMakesNoJob)
{
    for (int button : {ID_HOLD, ID_RELEASE}) {
        SCOPED_TRACE(button == ID_HOLD ? "hold" : "release");
        Reaper reaper;
        const int port = test_free_port();
        HostTimeOuts timeouts(port);
        PrintHostHome here("127.0.0.1", port), remote("127.0.0.2", port);
        write_printer_list(here.varonte + "/PrinterList", {printer("Remote B", "127.0.0.2")});
        // The host knows the job's printer: the record, sent again, is one it would take as new.
        write_printer_list(remote.varonte + "/PrinterList", {printer("Remote B", "127.0.0.2")});
        const char *key = button == ID_HOLD ? "100000000000001" : "100000000000002";
        write_job(remote.spool + "/100000000000001.spl", job("100000000000001", "Remote B", "studio:one.tif"));
        write_job(remote.spool + "/100000000000002.spl",
                  job("100000000000002", "Remote B", "studio:two.tif", JOB_HELD));
        const std::string spool = remote.spool + "/" + key + ".spl";
        PrintHostDaemon netd(remote);
        ASSERT_TRUE(print_host_serving("127.0.0.2"));
        ASSERT_NO_FATAL_FAILURE(start_printmgr(here));
        ASSERT_TRUE(wait_for([] {
            fire_timer(1);
            fire_timer(2);
            return pm.job_count == 2;
        }, 20000));
        XwSetTimer(pm_main_win, 1, 0);
        printmgr_event(6);
        click_queue_line(line_of(1, key));
        ASSERT_NE(printmgr_selected_job(), nullptr);
        ASSERT_TRUE(enabled(button));
        ASSERT_EQ(unlink(spool.c_str()), 0); // printed and gone; the window still shows it

        const std::string want = msg_text(890);
        ASSERT_FALSE(want.empty());
        bool told = false, told_right = false, gone_when_told = false;
        xw_script().push_back([&] {
            told = true;
            told_right = xw_box_shows(want.c_str());
            gone_when_told = line_of(1, key) < 0;
            xw_press_box_button(0);
        });
        Loop loop;
        const auto started = clock_type::now();
        loop.turn([&] { xw_click_win(control(button)); });
        while (!told && clock_type::now() - started < std::chrono::seconds(20))
            loop.turn();
        xw_script().clear();
        EXPECT_TRUE(told);
        EXPECT_TRUE(told_right) << want;
        EXPECT_TRUE(gone_when_told);
        EXPECT_NE(access(spool.c_str(), F_OK), 0);
        EXPECT_EQ(pm.job_count, 1);
    }
}

// The table may change before the window draws it again: a click picks the job the user saw
// on the line, not the one the new table has there.
TEST(QueueClick, PicksTheJobOfTheLineAsDrawn)
{
    Reaper reaper;
    const int port = test_free_port();
    HostTimeOuts timeouts(port);
    PrintHostHome here("127.0.0.1", port);
    write_printer_list(here.varonte + "/PrinterList", {printer("Remote B", "127.0.0.2")});
    TestHost host("127.0.0.2", port);
    host.add_job(job("100000000000005", "Remote B", "studio:five.tif"));
    host.add_job(job("100000000000006", "Remote B", "studio:six.tif"));
    ASSERT_NO_FATAL_FAILURE(start_printmgr(here));
    ASSERT_TRUE(listed(2));
    const int line = line_of(1, "100000000000006");
    ASSERT_EQ(line, 1);
    // Five ends and seven comes: the table changes before the window draws it.
    host.remove_job("100000000000005");
    host.add_job(job("100000000000007", "Remote B", "studio:seven.tif"));
    ASSERT_TRUE(wait_for([] {
        printmgr_poll_queue();
        return pm.job_count == 2 && line_of(1, "100000000000007") == 1;
    }, 20000));
    XwSetTimer(pm_main_win, 2, 0);
    click_queue_line(line);
    ASSERT_NE(printmgr_selected_job(), nullptr);
    EXPECT_STREQ(printmgr_selected_job()->key, "100000000000006");
}

// The beep for jobs that ended: the user's own delete is no job that ended, whichever poll
// sees it go first; another job that ended in the same poll is beeped for.
TEST(EndBeep, AnotherJobThatEndedBeepsTheUsersOwnDeleteNot)
{
    struct Case {
        const char *what;
        bool other_ends;     // another job leaves the queue as the deleted one goes
        bool poll_sees_first; // the 5-second poll, not the request's end, sees the job gone
        int beeps;
    } cases[] = {
        {"own delete, seen by the request's end", false, false, 0},
        {"own delete, seen by the poll", false, true, 0},
        {"own delete and another's end, seen by the request's end", true, false, 1},
        {"own delete and another's end, seen by the poll", true, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reaper reaper;
        const int port = test_free_port();
        HostTimeOuts timeouts(port);
        PrintHostHome here("127.0.0.1", port);
        write_printer_list(here.varonte + "/PrinterList", {printer("Remote B", "127.0.0.2")});
        TestHost host("127.0.0.2", port);
        host.add_job(job("100000000000001", "Remote B", "studio:one.tif"));
        host.add_job(job("100000000000002", "Remote B", "studio:two.tif"));
        host.add_job(job("100000000000003", "Remote B", "studio:three.tif"));
        ASSERT_NO_FATAL_FAILURE(start_printmgr(here));
        ASSERT_TRUE(listed(3));
        pm.prefs.opt_job_end_beep = 1;
        const int beeps = dpy_headless_beeps();
        click_queue_line(line_of(1, "100000000000001"));
        ASSERT_TRUE(enabled(ID_DELETE));
        xw_click_win(control(ID_DELETE));
        pump();
        ASSERT_TRUE(wait_for([&] { return host.jobs().size() == 2; }, 20000));
        if (c.other_ends)
            host.remove_job("100000000000002");
        const int left = c.other_ends ? 1 : 2;
        if (c.poll_sees_first) {
            ASSERT_TRUE(wait_for([&] {
                fire_timer(1);
                fire_timer(2);
                return pm.job_count == left;
            }, 20000));
            XwSetTimer(pm_main_win, 1, 0);
        }
        ASSERT_TRUE(wait_for([&] {
            fire_timer(TIMER_REQUESTS);
            fire_timer(2);
            return !printmgr_requests_running() && pm.job_count == left;
        }, 20000));
        XwSetTimer(pm_main_win, 1, 0);
        EXPECT_EQ(dpy_headless_beeps() - beeps, c.beeps);
        pm.prefs.opt_job_end_beep = 0;
    }
}

// A delete the host answers no to, keeping the job (its spool file could not be removed): a box
// tells in words that the host kept it, its page image is not asked to go, the job stays listed,
// and its end later on the host is a job that ended (beeped for), not the user's delete.
TEST(KeptJob, ADeleteTheHostKeptIsToldAndItsLaterEndBeeps)
{
    Reaper reaper;
    const int port = test_free_port();
    HostTimeOuts timeouts(port);
    PrintHostHome here("127.0.0.1", port);
    write_printer_list(here.varonte + "/PrinterList", {printer("Remote B", "127.0.0.2")});
    TestHost host("127.0.0.2", port);
    // Its page image rendered on this machine, where a delete carried out would delete it.
    PrintJobRecord kept = job("100000000000001", "Remote B", "studio:one.tif", JOB_HELD);
    copy_text(kept.image_path, sizeof kept.image_path, "/tmp/Mirelon/.AB12.prntemp");
    copy_text(kept.raster_host, sizeof kept.raster_host, "127.0.0.1");
    kept.delete_images = 1;
    host.add_job(kept);
    host.keep_on_cancel();
    ASSERT_NO_FATAL_FAILURE(start_printmgr(here));
    ASSERT_TRUE(listed(1));
    pm.prefs.opt_job_end_beep = 1;
    click_queue_line(line_of(1, "100000000000001"));
    ASSERT_TRUE(enabled(ID_DELETE));
    const std::string want = job_submit_kept_text("127.0.0.2");
    bool told = false, told_right = false;
    xw_script().push_back([&] {
        told = true;
        told_right = xw_box_shows(want.c_str());
        xw_press_box_button(0);
    });
    Loop loop;
    const auto started = clock_type::now();
    loop.turn([&] { xw_click_win(control(ID_DELETE)); });
    while (!told && clock_type::now() - started < std::chrono::seconds(20))
        loop.turn();
    xw_script().clear();
    EXPECT_TRUE(told) << "the delete was told as done";
    EXPECT_TRUE(told_right) << want;
    EXPECT_EQ(host.log(), std::vector<std::string>{"cancel 100000000000001"});
    EXPECT_EQ(pm.job_count, 1);

    const int beeps = dpy_headless_beeps();
    host.remove_job("100000000000001");
    ASSERT_TRUE(wait_for([&] {
        fire_timer(1);
        fire_timer(2);
        return pm.job_count == 0;
    }, 20000));
    XwSetTimer(pm_main_win, 1, 0);
    fire_timer(2);
    EXPECT_EQ(dpy_headless_beeps() - beeps, 1) << "its end taken for the user's delete";
    pm.prefs.opt_job_end_beep = 0;
}
