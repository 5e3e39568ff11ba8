// The print queue window's job actions on the headless display against held print hosts on
// loopback: an action goes to its job's host or nowhere, one host's actions reach it in the
// order they were asked, a job's pending action outlives the window, and quitting waits for
// them or tells which were not done.
#include "libs/base/host_order.h"
#include "libs/base/job_submit.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/tests/xw_fixture.h"
#include "libs/xw/xw_aside.h"
#include "libs/xw/xw_modal.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/tests/test_host.h"
#include "varonte/printing/ui/print_dialog.h"
#include "varonte/printing/ui/tests/print_host_env.h"
#include "varonte/printing/ui/tests/stripes_golden.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new PrintHostEnv("queueorder"));

enum { ID_DELETE = 175, ID_RELEASE = 615, ID_HOLD = 616, ID_CLOSE = 126 };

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
    usleep(1000); // as a display server's wait would
    XwPostEvent(nullptr, EV_SENTINEL, 0, 0, 0);
}

bool turn_until(const std::function<bool()> &done)
{
    return wait_for([&] {
        XwNextEvent(0);
        return done();
    }, 20000);
}

void pump()
{
    for (int i = 0; i < 30; i++)
        XwNextEvent(0);
}

int line_of(const char *name)
{
    prt_jobs_lock();
    int line = -1;
    for (int i = 0; i < prt_job_count && line < 0; i++)
        if (strcmp(prt_jobs[i].job_name, name) == 0)
            line = i;
    prt_jobs_unlock();
    return line;
}

bool enabled(int id) { return dpy_is_enabled(XwFindChild(prt_queue_handle(), id)->native); }

void select_job(const char *name)
{
    XwWin *q = prt_queue_handle();
    DpyRect r = dpy_get_screen_client(q->native);
    xw_click(r.x + 50, r.y + 25 + 16 * line_of(name) + 8);
    pump();
}

void press(int id)
{
    xw_click_win(XwFindChild(prt_queue_handle(), id));
    pump();
}

PrinterRecord remote(const char *name, const char *host)
{
    PrinterRecord r = stripes_plotter(CONN_REMOTE, host);
    copy_text(r.name, sizeof r.name, name);
    return r;
}

PrintJobRecord job(const char *key, const char *name, int state)
{
    PrintJobRecord j = make_job("Remote B", "/nowhere/x.tif");
    copy_text(j.key, sizeof j.key, key);
    copy_text(j.job_name, sizeof j.job_name, name);
    j.state = uint8_t(state);
    return j;
}

std::string text_of(int slot, const char *arg)
{
    char text[300];
    snprintf(text, sizeof text, msg_format(slot, "%s"), arg);
    return text;
}

// This machine's home and held hosts B (127.0.0.2) and, when asked, C (127.0.0.3), each with
// an 'H' printer; replies are waited for until they come, so a held host is one that has not
// answered yet.
struct Hosts {
    int port = test_free_port();
    PrintHostHome here{"127.0.0.1", port, "/tmp/vt-qo-XXXXXX"};
    std::unique_ptr<TestHost> b, c;
    User u;

    explicit Hosts(bool with_c)
    {
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        setenv("VARONTE_NET_REPLY_MS", "3600000", 1);
        setenv("VARONTE_NET_CONNECT_MS", "1500", 1);
        std::vector<PrinterRecord> printers{remote("Remote B", "127.0.0.2")};
        if (with_c)
            printers.push_back(remote("Remote C", "127.0.0.3"));
        write_printer_list(here.varonte + "/PrinterList", printers);
        b = std::make_unique<TestHost>("127.0.0.2", port);
        if (with_c)
            c = std::make_unique<TestHost>("127.0.0.3", port);
        setenv("VARONTE_HOME", here.path.c_str(), 1);
        sys_folder_cache_clear();
        prt_queue_timer_ms = 0;
        user = &u;
        dpy_headless_set_idle(user_idle);
    }
    bool listing(std::vector<const char *> names)
    {
        prt_list_thread_start();
        return wait_for([&] {
            prt_jobs_poll_now();
            for (const char *n : names)
                if (line_of(n) < 0)
                    return false;
            return prt_list_state.load() == 1;
        }, 30000);
    }
    ~Hosts()
    {
        if (prt_queue_handle())
            prt_queue_window(EV_KILLWIN);
        b->release();
        if (c)
            c->release();
        // Requests left on their way end before the hosts go.
        wait_for([] { return hostorder_open(nullptr) == 0; }, 30000);
        prt_list_thread_stop(1);
        dpy_headless_set_idle(xw_idle_sentinel);
        xw_drain();
        user = nullptr;
        unsetenv("VARONTE_NET_REPLY_MS");
        unsetenv("VARONTE_NET_CONNECT_MS");
        unsetenv("VARONTE_PRINTSRV_PORT");
    }
};

} // namespace

// Hosts B and C hold a job of the same key. B's job is chosen, B stops answering while the
// job list asks it (its connection taken), the action is pressed, and B's printer is deleted in
// the printers dialog, so that C now has B's slot number; then B answers again. The action is
// not sent to C (nor to B, no longer set up), and the user is told.
TEST(QueueOrder, AnActionWhoseHostIsNoLongerSetUpReachesNoOtherHost)
{
    for (int id : {ID_HOLD, ID_RELEASE, ID_DELETE}) {
        SCOPED_TRACE(id == ID_HOLD ? "hold" : id == ID_RELEASE ? "release" : "delete");
        Hosts h(true);
        const char *key = "100000000000005";
        const int state = id == ID_RELEASE ? JOB_HELD : JOB_QUEUED;
        h.b->add_job(job(key, "studio:b.tif", state));
        h.c->add_job(job(key, "studio:c.tif", state));
        ASSERT_TRUE(h.listing({"studio:b.tif", "studio:c.tif"}));
        ASSERT_EQ(prt_host_slot_serving("127.0.0.2"), 1);
        prt_queue_window(3);
        ASSERT_NE(prt_queue_handle(), nullptr);
        select_job("studio:b.tif");
        ASSERT_EQ(prt_queue_selected(), line_of("studio:b.tif"));
        ASSERT_TRUE(enabled(id));

        h.b->hold(true);
        prt_jobs_poll.store(1);
        ASSERT_TRUE(wait_for([&] { return h.b->lists_asked() > 0; }, 20000));
        press(id);
        ASSERT_EQ(prt_queue_requests(), 1);
        // The printers dialog closes with B's printer deleted.
        ASSERT_STREQ(prt_list[0].name, "Remote B");
        memmove(&prt_list[0], &prt_list[1], sizeof(PrinterRecord) * (PRT_MAX_PRINTERS - 1));
        memset(&prt_list[PRT_MAX_PRINTERS - 1], 0, sizeof(PrinterRecord));
        prt_host_threads_restart();
        ASSERT_TRUE(wait_for([] {
            return prt_host_slot_serving("127.0.0.3") == 1 && prt_host_slots[1].socket.load() != 0;
        }, 20000));
        const std::string gone = text_of(893, "127.0.0.2");
        h.u.looked_for = {gone};
        h.b->release();
        EXPECT_TRUE(turn_until([&] { return !h.u.read.empty() || !h.c->log().empty(); }));
        EXPECT_EQ(h.u.read, std::vector<std::string>{gone});
        EXPECT_TRUE(h.c->log().empty()) << h.c->log()[0];
        EXPECT_TRUE(h.b->log().empty());
        ASSERT_EQ(h.c->jobs().size(), 1u);
        EXPECT_EQ(h.c->jobs()[0].state, state);
        EXPECT_TRUE(turn_until([] { return prt_queue_requests() == 0; }));
    }
}

// B stops answering. Release on job one, the window closed and opened again: job one offers
// nothing while its release is on its way. Hold on job two and Delete on job three are asked
// meanwhile. B answers again: it gets the three in the order asked, and then job one's delete.
TEST(QueueOrder, ActionsReachTheirHostInTheOrderAskedThroughACloseAndReopen)
{
    Hosts h(false);
    h.b->add_job(job("100000000000001", "studio:one.tif", JOB_HELD));
    h.b->add_job(job("100000000000002", "studio:two.tif", JOB_QUEUED));
    h.b->add_job(job("100000000000003", "studio:three.tif", JOB_QUEUED));
    ASSERT_TRUE(h.listing({"studio:one.tif", "studio:two.tif", "studio:three.tif"}));
    prt_queue_window(3);
    select_job("studio:one.tif");
    ASSERT_TRUE(enabled(ID_RELEASE));
    h.b->hold();
    press(ID_RELEASE);
    ASSERT_TRUE(turn_until([&] { return h.b->waiting() == 1; }));

    press(ID_CLOSE);
    ASSERT_EQ(prt_queue_handle(), nullptr);
    prt_queue_window(3);
    ASSERT_NE(prt_queue_handle(), nullptr);
    select_job("studio:one.tif");
    ASSERT_EQ(prt_queue_selected(), line_of("studio:one.tif"));
    EXPECT_FALSE(enabled(ID_DELETE));
    EXPECT_FALSE(enabled(ID_HOLD));
    EXPECT_FALSE(enabled(ID_RELEASE));
    press(ID_DELETE); // greyed: nothing
    select_job("studio:two.tif");
    press(ID_HOLD);
    select_job("studio:three.tif");
    press(ID_DELETE);
    EXPECT_EQ(prt_queue_requests(), 3);

    h.b->release();
    ASSERT_TRUE(turn_until([&] { return h.b->log().size() == 3 && prt_queue_requests() == 0; }));
    EXPECT_EQ(h.b->log(), (std::vector<std::string>{"put 100000000000001 0", "put 100000000000002 5",
                                                    "cancel 100000000000003"}));
    // Its release done and listed, job one takes the delete asked of it now.
    ASSERT_TRUE(turn_until([&] {
        prt_jobs_poll_now(0);
        prt_queue_window(6);
        select_job("studio:one.tif");
        return prt_queue_selected() >= 0 && enabled(ID_DELETE);
    }));
    press(ID_DELETE);
    ASSERT_TRUE(turn_until([&] { return h.b->log().size() == 4; }));
    EXPECT_EQ(h.b->log()[3], "cancel 100000000000001");
}

// Quitting with an action on its way waits for it: the host that answers during the wait gets
// it and nothing is told. One that does not answer within the wait is told as not done, by the
// job and its host.
TEST(QueueOrder, QuitWaitsForActionsOrTellsWhichWereNotDone)
{
    xw_aside_watch_ms = 0; // the user's moves come at idle waits, which timers would skip
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the host answers" : "the host does not answer");
        Hosts h(false);
        h.b->add_job(job("100000000000001", "studio:one.tif", JOB_QUEUED));
        ASSERT_TRUE(h.listing({"studio:one.tif"}));
        prt_queue_window(3);
        select_job("studio:one.tif");
        h.b->hold();
        press(ID_HOLD);
        ASSERT_TRUE(turn_until([&] { return h.b->waiting() == 1; }));
        // The wait of the quit turns the loop: B answers then.
        bool quitting = false;
        h.u.step = [&] {
            if (quitting && answers)
                h.b->release();
        };
        const std::string not_done = text_of(894, "studio:one.tif (127.0.0.2)");
        h.u.looked_for = {not_done};
        quitting = true;
        const bool all = prt_queue_quit(answers ? 20000 : 300);
        h.u.step = nullptr;
        EXPECT_EQ(prt_queue_handle(), nullptr);
        EXPECT_EQ(prt_queue_requests(), 0);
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

// Hold pressed when no thread could take the request: nothing is sent and the user is told. The
// host's turn taken for it ends with it: Hold pressed again, with threads back, reaches the host.
TEST(QueueOrder, AnActionNoThreadTookLeavesTheNextOnItsHostWorking)
{
    Hosts h(false);
    h.b->add_job(job("100000000000001", "studio:one.tif", JOB_QUEUED));
    ASSERT_TRUE(h.listing({"studio:one.tif"}));
    prt_queue_window(3);
    select_job("studio:one.tif");
    ASSERT_TRUE(enabled(ID_HOLD));
    const std::string no_thread = text_of(895, "studio:one.tif");
    h.u.looked_for = {no_thread};
    xw_aside_spawn = [](void (*)(void *), void *) -> intptr_t { return -1; };
    press(ID_HOLD);
    xw_aside_spawn = sys_start_thread;
    EXPECT_EQ(h.u.read, std::vector<std::string>{no_thread});
    EXPECT_EQ(prt_queue_requests(), 0);
    EXPECT_EQ(hostorder_open("127.0.0.2"), 0);

    select_job("studio:one.tif");
    ASSERT_TRUE(enabled(ID_HOLD));
    press(ID_HOLD);
    EXPECT_TRUE(turn_until([&] { return h.b->log().size() == 1 && prt_queue_requests() == 0; }));
    EXPECT_EQ(h.b->log(), std::vector<std::string>{"put 100000000000001 5"});
    EXPECT_EQ(h.u.read.size(), 1u);
}

// A delete the host answers no to, keeping the job (its spool file could not be removed): a box
// tells in words that the host kept it, as it tells of a host that does not answer, and the job
// stays listed.
TEST(QueueOrder, ADeleteTheHostKeptIsToldAndTheJobStaysListed)
{
    Hosts h(false);
    h.b->add_job(job("100000000000001", "studio:one.tif", JOB_HELD));
    h.b->keep_on_cancel();
    ASSERT_TRUE(h.listing({"studio:one.tif"}));
    prt_queue_window(3);
    select_job("studio:one.tif");
    ASSERT_TRUE(enabled(ID_DELETE));
    const std::string kept = job_submit_kept_text("127.0.0.2");
    h.u.looked_for = {kept};
    press(ID_DELETE);
    ASSERT_TRUE(turn_until([&] { return !h.u.read.empty(); })) << "the delete was told as done";
    EXPECT_EQ(h.u.read, std::vector<std::string>{kept});
    EXPECT_EQ(h.b->log(), std::vector<std::string>{"cancel 100000000000001"});
    EXPECT_GE(line_of("studio:one.tif"), 0);
}
