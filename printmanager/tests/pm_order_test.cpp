// The printer manager's queue actions, headless, against held print hosts on loopback: an
// action goes to its job's host or nowhere once the slots are built again, one host's actions
// reach it in the order they were asked, and quitting waits for them or tells which were not
// done.
#include "libs/base/host_order.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/tests/xw_fixture.h"
#include "libs/xw/xw_aside.h"
#include "libs/xw/xw_modal.h"
#include "printmanager/printmgr.h"
#include "printmanager/tests/pm_start.h"
#include "varonte/printing/tests/test_host.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

enum { ID_HOLD = 48, ID_RELEASE = 49, ID_DELETE = 50 };
enum { TIMER_POLL = 1, TIMER_REPLIES = 2, TIMER_REQUESTS = 3 };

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

XwWin *control(int id) { return XwFindChild(pm_main_win, id); }
bool enabled(int id) { return dpy_is_enabled(control(id)->native); }

void fire_timer(int id)
{
    XwCurrentEvent.window = pm_main_win;
    XwCurrentEvent.value = id;
    printmgr_event(EV_TIMER);
}

// Polls until the queue holds n jobs.
bool listed(int n)
{
    bool ok = wait_for([n] {
        fire_timer(TIMER_POLL);
        fire_timer(TIMER_REPLIES);
        return pm.job_count == n;
    }, 20000);
    XwSetTimer(pm_main_win, TIMER_POLL, 0);
    printmgr_event(6);
    return ok;
}

int line_of(const char *name)
{
    for (int j = 0; j < pm.job_count; j++)
        if (strcmp(pm.jobs[j].job_name, name) == 0)
            return j;
    return -1;
}

void select_job(const char *name)
{
    DpyRect r = dpy_get_screen_client(pm_main_win->native);
    xw_click(r.x + 100, r.y + 272 + 16 * line_of(name) + 8);
    pm_pump();
}

void press(int id)
{
    xw_click_win(control(id));
    pm_pump();
}

// The user at the loop's waits: a step of the test's, then any box in front that shows one of
// the texts looked for is read and pressed away.
struct User {
    std::function<void()> step;
    std::vector<std::string> looked_for, read;
};
User *user;

void user_idle()
{
    if (user->step)
        user->step();
    if (XwModalDepth() > 0)
        for (const std::string &t : user->looked_for)
            if (xw_box_shows(t.c_str())) {
                user->read.push_back(t);
                xw_press_box_button(0);
                break;
            }
    XwPostEvent(nullptr, EV_SENTINEL, 0, 0, 0);
}

// The window's loop until done: what is pending is handled, and the timers that take in
// replies and ended requests fire (the headless display's loop would run its clock straight
// to them, for ever while a request runs).
bool turn_until(const std::function<bool()> &done)
{
    return wait_for([&] {
        pm_pump();
        fire_timer(TIMER_REQUESTS);
        fire_timer(TIMER_REPLIES);
        XwSetTimer(pm_main_win, TIMER_POLL, 0);
        return done();
    }, 20000);
}

std::string text_of(int slot, const char *arg)
{
    char text[300];
    snprintf(text, sizeof text, msg_format(slot, "%s"), arg);
    return text;
}

// Held hosts B (127.0.0.2, printer Alpha) and, when asked, C (127.0.0.3, printer Beta); replies
// are waited for until they come, so a held host is one that has not answered yet.
struct Hosts {
    Reaper reaper;
    int port = test_free_port();
    PrintHostHome here{"127.0.0.1", port};
    std::unique_ptr<TestHost> b, c;
    User u;

    explicit Hosts(bool with_c)
    {
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        setenv("VARONTE_NET_CONNECT_MS", "1500", 1);
        setenv("VARONTE_NET_REPLY_MS", "3600000", 1);
        setenv("VARONTE_DISPLAY", "headless", 1);
        std::vector<PrinterRecord> printers{printer("Alpha", "127.0.0.2")};
        if (with_c)
            printers.push_back(printer("Beta", "127.0.0.3"));
        write_printer_list(here.varonte + "/PrinterList", printers);
        b = std::make_unique<TestHost>("127.0.0.2", port);
        if (with_c)
            c = std::make_unique<TestHost>("127.0.0.3", port);
    }
    void start()
    {
        start_printmgr(here);
        user = &u;
        dpy_headless_set_idle(user_idle);
    }
    ~Hosts()
    {
        b->release();
        if (c)
            c->release();
        // Requests left on their way end before the hosts go.
        wait_for([] { return hostorder_open(nullptr) == 0; }, 30000);
        dpy_headless_set_idle(xw_idle_sentinel);
        xw_drain();
        user = nullptr;
        unsetenv("VARONTE_PRINTSRV_PORT");
        unsetenv("VARONTE_NET_CONNECT_MS");
        unsetenv("VARONTE_NET_REPLY_MS");
    }
};

} // namespace

// Hosts B and C hold a job of the same key, and the slots are built again without B's printer,
// so that C has B's slot number: B's job pressed on its line as still shown, or asked while
// another request to B was on its way (so that it waits its turn past the rebuild), reaches
// neither C nor B. Asked before, it is told as not sent.
TEST(PmOrder, AnActionWhoseHostIsNoLongerSetUpReachesNoOtherHost)
{
    for (int id : {ID_HOLD, ID_RELEASE, ID_DELETE})
        for (bool behind : {false, true}) {
            SCOPED_TRACE(std::string(id == ID_HOLD ? "hold" : id == ID_RELEASE ? "release" : "delete") +
                         (behind ? ", behind another request" : ", on the line still shown"));
            Hosts h(true);
            const char *key = "100000000000005";
            const int state = id == ID_RELEASE ? JOB_HELD : JOB_QUEUED;
            h.b->add_job(job(key, "Alpha", "studio:b.tif", state));
            h.c->add_job(job(key, "Beta", "studio:c.tif", state));
            h.b->add_job(job("100000000000006", "Alpha", "studio:other.tif"));
            ASSERT_NO_FATAL_FAILURE(h.start());
            ASSERT_TRUE(listed(3));
            auto rebuild_without_b = [] {
                ASSERT_STREQ(pm.printers[0].name, "Alpha");
                memmove(&pm.printers[0], &pm.printers[1], sizeof(PrinterRecord) * (PRT_MAX_PRINTERS - 1));
                memset(&pm.printers[PRT_MAX_PRINTERS - 1], 0, sizeof(PrinterRecord));
                pm.printer_count--;
                printmgr_build_server_slots();
            };
            const std::string gone = text_of(893, "127.0.0.2");
            h.u.looked_for = {gone};
            if (behind) {
                h.b->hold();
                select_job("studio:other.tif");
                press(ID_HOLD);
                ASSERT_TRUE(turn_until([&] { return h.b->waiting() == 1; }));
                select_job("studio:b.tif");
                ASSERT_TRUE(enabled(id));
                press(id);
                rebuild_without_b();
                h.b->release();
            } else {
                select_job("studio:b.tif");
                ASSERT_TRUE(enabled(id));
                rebuild_without_b();
                press(id);
            }
            EXPECT_TRUE(turn_until([] { return !printmgr_requests_running(); }));
            EXPECT_TRUE(h.c->log().empty()) << h.c->log()[0];
            ASSERT_EQ(h.c->jobs().size(), 1u);
            EXPECT_EQ(h.c->jobs()[0].state, state);
            if (behind) {
                EXPECT_EQ(h.b->log(), std::vector<std::string>{"put 100000000000006 5"});
                EXPECT_EQ(h.u.read, std::vector<std::string>{gone});
            } else {
                EXPECT_TRUE(h.b->log().empty());
            }
        }
}

// B stops answering. Release on job one, then Hold on job two and Delete on job three: job one
// offers nothing while its release is on its way, and once B answers again it gets the three in
// the order asked (a host that serves its connections in any order gets them one at a time),
// then job one's delete.
TEST(PmOrder, ActionsReachTheirHostInTheOrderAsked)
{
    Hosts h(false);
    h.b->add_job(job("100000000000001", "Alpha", "studio:one.tif", JOB_HELD));
    h.b->add_job(job("100000000000002", "Alpha", "studio:two.tif"));
    h.b->add_job(job("100000000000003", "Alpha", "studio:three.tif"));
    ASSERT_NO_FATAL_FAILURE(h.start());
    ASSERT_TRUE(listed(3));
    h.b->hold();
    select_job("studio:one.tif");
    press(ID_RELEASE);
    ASSERT_TRUE(turn_until([&] { return h.b->waiting() == 1; }));
    select_job("studio:one.tif");
    EXPECT_FALSE(enabled(ID_DELETE));
    EXPECT_FALSE(enabled(ID_HOLD));
    EXPECT_FALSE(enabled(ID_RELEASE));
    select_job("studio:two.tif");
    press(ID_HOLD);
    select_job("studio:three.tif");
    press(ID_DELETE);
    // Each request made is at the host or waits its turn.
    ASSERT_TRUE(turn_until([&] {
        return h.b->waiting() == 3 || (h.b->waiting() == 1 && hostorder_open("127.0.0.2") == 3);
    }));
    h.b->release();
    ASSERT_TRUE(turn_until([&] { return h.b->log().size() == 3 && !printmgr_requests_running(); }));
    EXPECT_EQ(h.b->log(), (std::vector<std::string>{"put 100000000000001 0", "put 100000000000002 5",
                                                    "cancel 100000000000003"}));
    ASSERT_TRUE(turn_until([&] {
        fire_timer(TIMER_POLL);
        XwSetTimer(pm_main_win, TIMER_POLL, 0);
        select_job("studio:one.tif");
        return printmgr_selected_job() && enabled(ID_DELETE);
    }));
    press(ID_DELETE);
    ASSERT_TRUE(turn_until([&] { return h.b->log().size() == 4; }));
    EXPECT_EQ(h.b->log()[3], "cancel 100000000000001");
}

// Quitting with a request on its way waits for it: the host that answers during the wait gets
// it and nothing is told. One that does not answer within the wait is told as not done, by the
// job and its host.
TEST(PmOrder, QuitWaitsForRequestsOrTellsWhichWereNotDone)
{
    xw_aside_watch_ms = 0; // the user's moves come at idle waits, which timers would skip
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the host answers" : "the host does not answer");
        Hosts h(false);
        h.b->add_job(job("100000000000001", "Alpha", "studio:one.tif"));
        ASSERT_NO_FATAL_FAILURE(h.start());
        ASSERT_TRUE(listed(1));
        h.b->hold();
        select_job("studio:one.tif");
        press(ID_HOLD);
        ASSERT_TRUE(turn_until([&] { return h.b->waiting() == 1; }));
        bool quitting = false;
        h.u.step = [&] {
            if (quitting && answers)
                h.b->release();
        };
        const std::string not_done = text_of(894, "studio:one.tif (127.0.0.2)");
        h.u.looked_for = {not_done};
        quitting = true;
        // As the program quits: its timers stop, and then it waits.
        for (int t : {TIMER_POLL, TIMER_REPLIES, TIMER_REQUESTS})
            XwSetTimer(pm_main_win, t, 0);
        const bool all = printmgr_requests_quit(answers ? 20000 : 300);
        h.u.step = nullptr;
        EXPECT_FALSE(printmgr_requests_running());
        if (answers) {
            EXPECT_TRUE(all);
            EXPECT_EQ(h.b->log(), std::vector<std::string>{"put 100000000000001 5"});
            EXPECT_TRUE(h.u.read.empty());
        } else {
            EXPECT_FALSE(all);
            EXPECT_TRUE(h.b->log().empty());
            EXPECT_EQ(h.u.read, std::vector<std::string>{not_done});
        }
    }
}
