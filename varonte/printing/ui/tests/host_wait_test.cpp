// The windows' requests to print hosts that do not answer, on the headless display against
// print servers of the build on loopback: the windows keep turning, the user is told; and the
// queue window acts on the job of the host it was chosen on.
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/refuse_threads.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/tests/xw_fixture.h"
#include "libs/xw/xw_aside.h"
#include "libs/xw/xw_modal.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/mem.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/ui/print_dialog.h"
#include "varonte/printing/ui/profile_manager.h"
#include "varonte/printing/ui/tests/print_host_env.h"
#include "varonte/printing/ui/tests/stripes_golden.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new PrintHostEnv("hostwait"));

// The network time-outs where a host that does not answer is the case: long beside what a busy
// machine adds to a turn of the loop, so a window that waits on a host stands out; a gap between
// turns is bounded at a third of them. Elsewhere a host is waited for until it answers.
const int NET_TIMEOUT_MS = 6000;
const int NET_HELD_FOR_GOOD_MS = 3600 * 1000;
const double TURN_GAP_S = NET_TIMEOUT_MS / 3000.0;

// A listener whose accept queue is full: a connect to it never completes.
struct FullListener {
    int fd = -1;
    std::vector<int> fillers;
    FullListener(const char *address, int port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 0) != 0) {
            ADD_FAILURE() << "listener on " << address << " not made";
            return;
        }
        // Connects until one stays pending: the queue is full.
        for (int i = 0; i < 8; i++) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers.push_back(c);
            connect(c, (sockaddr *)&a, sizeof a);
            pollfd p{c, POLLOUT, 0};
            if (poll(&p, 1, 300) == 0)
                break;
        }
    }
    ~FullListener()
    {
        for (int c : fillers)
            close(c);
        close(fd);
    }
};

// The loop's turns: every wait of the window thread's loop with nothing to deliver comes here.
struct Turns {
    bool measuring = false;
    Clock::time_point last;
    double worst = 0; // longest gap between two turns while measuring, in seconds
    std::function<void()> step; // the user's doings, at each turn
};
Turns *turns;

void turn_idle()
{
    Turns &t = *turns;
    const auto now = Clock::now();
    if (t.measuring)
        t.worst = std::max(t.worst, std::chrono::duration<double>(now - t.last).count());
    t.last = now;
    if (t.step)
        t.step();
    usleep(2000); // as a display server's wait would, without holding the loop up
    XwPostEvent(nullptr, EV_SENTINEL, 0, 0, 0);
}

std::string no_answer(const char *host)
{
    char text[200];
    snprintf(text, sizeof text, msg_format(816, "%s"), host);
    return text;
}

void pump()
{
    for (int i = 0; i < 30; i++)
        XwNextEvent(0);
}

void click_at(XwWin *w, int x, int y)
{
    DpyRect r = dpy_get_screen_client(w->native);
    xw_click(r.x + x, r.y + y);
}

int job_state(const std::string &spool)
{
    PrintJobRecord j;
    return read_job(spool, &j) ? j.state : -1;
}

// The line of the job so named in the joined table, -1 when not listed.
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

enum { ID_DELETE = 175, ID_RELEASE = 615, ID_HOLD = 616, ID_CLOSE = 126, ID_PRINT = 29, ID_CANCEL = 186 };

PrinterRecord printer(const char *name, char kind, const std::string &device)
{
    PrinterRecord r = stripes_plotter(kind, device);
    copy_text(r.name, sizeof r.name, name);
    return r;
}

void seed(const PrintHostHome &h, const char *key, const char *name, int state, bool images = false)
{
    PrintJobRecord j = make_job("Remote B", "/nowhere/x.tif");
    copy_text(j.key, sizeof j.key, key);
    copy_text(j.job_name, sizeof j.job_name, name);
    j.state = uint8_t(state);
    j.delete_images = images ? 1 : 0;
    write_job(h.spool + "/" + key + ".spl", j);
}

// Two hosts: this machine on 127.0.0.1 and host B on 127.0.0.2, same port.
struct Hosts {
    Reaper reaper;
    int port = test_free_port();
    PrintHostHome here{"127.0.0.1", port, "/tmp/vt-hw-XXXXXX"}, remote{"127.0.0.2", port, "/tmp/vt-hw-XXXXXX"};
    std::unique_ptr<PrintHostDaemon> netd_here, netd_remote;
    std::unique_ptr<FullListener> here_full;
    PrinterRecord local = printer("Local P", CONN_PARALLEL, "/dev/null");
    PrinterRecord remote_b = printer("Remote B", CONN_REMOTE, "127.0.0.2");

    // here_listens: a print server on this machine, else a full accept queue; net_ms the
    // network time-outs.
    // Host B's printer is kept busy from the start, as by a long job, so its print daemon leaves
    // the jobs the tests list, hold and take away as they are.
    int busy = -1;
    explicit Hosts(bool here_listens, int net_ms = NET_HELD_FOR_GOOD_MS)
    {
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        setenv("VARONTE_NET_REPLY_MS", std::to_string(net_ms).c_str(), 1);
        setenv("VARONTE_NET_CONNECT_MS", std::to_string(net_ms).c_str(), 1);
        write_printer_list(here.varonte + "/PrinterList", {local, remote_b});
        write_printer_list(remote.varonte + "/PrinterList", {printer("Remote B", CONN_FILE, remote.path + "/out")});
        char key[PRT_FOLDER_KEY_SIZE];
        prt_folder_key(&remote_b, key);
        write_plain_profile(remote.varonte + "/gamut/" + key);
        if (here_listens)
            netd_here = std::make_unique<PrintHostDaemon>(here);
        else
            here_full = std::make_unique<FullListener>("127.0.0.1", port);
        busy = open((remote.spool + "/Remote_B").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(flock(busy, LOCK_EX | LOCK_NB), 0);
        netd_remote = std::make_unique<PrintHostDaemon>(remote);
        EXPECT_TRUE(print_host_serving("127.0.0.2"));
        if (here_listens) {
            EXPECT_TRUE(print_host_serving("127.0.0.1"));
        }
        setenv("VARONTE_HOME", here.path.c_str(), 1);
        sys_folder_cache_clear();
    }
    // Starts the job list and waits until the named jobs are listed.
    bool listing(std::vector<const char *> names)
    {
        prt_list_thread_start();
        return wait_for(
            [&] {
                prt_jobs_poll_now();
                for (const char *n : names)
                    if (line_of(n) < 0)
                        return false;
                return prt_list_state.load() == 1;
            },
            30000);
    }
    // A SIGSTOP returns once every thread of the host stands still: nothing it answers
    // afterwards was made after the call.
    void stop(PrintHostDaemon *d, int sig)
    {
        if (!d || d->pid <= 0)
            return;
        kill(pid_t(d->pid), sig);
        if (sig == SIGSTOP) {
            EXPECT_TRUE(wait_for([&] { return all_stopped(pid_t(d->pid)); }, 30000));
        }
    }
    static bool all_stopped(pid_t pid)
    {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR *dir = opendir(tasks.c_str());
        if (!dir)
            return false;
        bool all = true;
        while (dirent *e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string stat = read_file(tasks + "/" + e->d_name + "/stat");
            const size_t end = stat.rfind(')');
            if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'T' && stat[end + 2] != 't')
                all = false;
        }
        closedir(dir);
        return all;
    }
    ~Hosts()
    {
        stop(netd_here.get(), SIGCONT);
        stop(netd_remote.get(), SIGCONT);
        prt_list_thread_stop(1);
        netd_here.reset();
        netd_remote.reset();
        if (busy >= 0)
            close(busy);
        unsetenv("VARONTE_NET_REPLY_MS");
        unsetenv("VARONTE_NET_CONNECT_MS");
        unsetenv("VARONTE_PRINTSRV_PORT");
    }
};

} // namespace

// Hold, Release and Delete in the queue window, Print's submit and the output-folder request
// of the print dialog, against a host that takes the request and never answers (stopped), and
// Delete of a job whose page images live on a server whose connect never completes (a host
// never connected gives no job to act on, and the print dialog does not print to it): the
// window thread's loop keeps turning, the window takes input, and once the time-out ends the
// user is told which host did not answer.
TEST(HostWait, TheWindowsTurnWhileAHostDoesNotAnswer)
{
    enum Caller { HOLD, RELEASE, DELETE, PRINT, FOLDER, CALIBRATION };
    struct Case {
        const char *what;
        Caller caller;
        bool connect_hangs; // else the host takes the request and never answers
        const char *told;   // the host named, null when nothing is to be told
    } cases[] = {
        {"hold", HOLD, false, "127.0.0.2"},
        {"release", RELEASE, false, "127.0.0.2"},
        {"delete", DELETE, false, "127.0.0.2"},
        {"print", PRINT, false, "127.0.0.1"},
        {"output folder", FOLDER, false, "127.0.0.2"},
        {"calibration print", CALIBRATION, false, "127.0.0.1"},
        // The job's images live on this machine, whose server never takes the connection; the
        // job itself goes.
        {"delete, images", DELETE, true, nullptr},
    };
    Turns t;
    turns = &t;
    prt_queue_timer_ms = 0;
    prt_dialog_timer_ms = 0;
    xw_aside_watch_ms = 0; // the user's moves come at idle waits, which timers would skip
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.connect_hangs ? ", connect never completes" : ", no answer"));
        const bool here_listens = !(c.connect_hangs && (c.caller == PRINT || c.caller == DELETE));
        Hosts hosts(here_listens, NET_TIMEOUT_MS);
        seed(hosts.remote, "100000000000002", "studio:queued.tif", JOB_QUEUED, c.connect_hangs);
        seed(hosts.remote, "100000000000003", "studio:held.tif", JOB_HELD);
        if (here_listens)
            seed(hosts.here, "100000000000002", "studio:here.tif", JOB_QUEUED);
        std::vector<const char *> listed{"studio:queued.tif", "studio:held.tif"};
        if (here_listens)
            listed.push_back("studio:here.tif");
        ASSERT_TRUE(hosts.listing(listed));
        const std::string queued_spool = hosts.remote.spool + "/100000000000002.spl";
        const std::string want = c.told ? no_answer(c.told) : "";

        t = Turns{};
        bool told = false, other_taken = false, own_greyed = false;
        int box_seen = 0;
        auto hang = [&] {
            if (c.connect_hangs)
                return;
            const bool here = c.caller == PRINT || c.caller == CALIBRATION;
            hosts.stop(here ? hosts.netd_here.get() : hosts.netd_remote.get(), SIGSTOP);
        };
        // Whatever the user is told: the expected words are pressed away.
        auto watch_boxes = [&] {
            // The wait's box, which keeps the program's menus locked.
            if (XwModalDepth() > 0 && xw_box_shows(msg_text(143)))
                box_seen++;
            if (c.told && xw_box_shows(want.c_str())) {
                told = true;
                xw_press_box_button(0);
            }
        };
        dpy_headless_set_idle(turn_idle);
        const auto start = Clock::now();
        auto late = [&] { return Clock::now() - start > std::chrono::milliseconds(4 * NET_TIMEOUT_MS + 10000); };

        if (c.caller == HOLD || c.caller == RELEASE || c.caller == DELETE) {
            prt_queue_window(3);
            XwWin *q = prt_queue_handle();
            ASSERT_NE(q, nullptr);
            xw_drain();
            const char *name = c.caller == RELEASE ? "studio:held.tif" : "studio:queued.tif";
            const int line = line_of(name);
            ASSERT_GE(line, 0);
            click_at(q, 50, 25 + 16 * line + 8);
            pump();
            ASSERT_EQ(prt_queue_selected(), line);
            const int id = c.caller == HOLD ? ID_HOLD : c.caller == RELEASE ? ID_RELEASE : ID_DELETE;
            ASSERT_TRUE(enabled(id));
            const char *other_name = c.caller == RELEASE ? "studio:queued.tif" : "studio:held.tif";
            int phase = 0, other_clicks = 0;
            auto pressed_at = Clock::now();
            t.step = [&] {
                watch_boxes();
                const int other = line_of(other_name);
                const bool on_other = other >= 0 && prt_queue_selected() == other;
                if (phase == 0) {
                    hang();
                    xw_click_win(XwFindChild(q, id));
                    t.measuring = true;
                    pressed_at = Clock::now();
                    phase = 1;
                } else if (phase == 1 && Clock::now() - pressed_at > std::chrono::milliseconds(300) && !told) {
                    // The window takes a click on another job, and its buttons, meanwhile.
                    click_at(q, 50, 25 + 16 * other + 8);
                    other_clicks = 1;
                    phase = 2;
                } else if (phase == 2 && !on_other && other_clicks < 5) {
                    // The click met lines drawn before the table changed (the job went from its
                    // host): clicked again, as the user would.
                    click_at(q, 50, 25 + 16 * other + 8);
                    other_clicks++;
                } else if (phase == 2 && line_of(name) < 0) {
                    // Gone from the host already: nothing of it is left to act on.
                    other_taken = on_other && enabled(ID_DELETE);
                    own_greyed = true;
                    phase = 4;
                } else if (phase == 2) {
                    other_taken = on_other && enabled(ID_DELETE);
                    click_at(q, 50, 25 + 16 * line_of(name) + 8);
                    phase = 3;
                } else if (phase == 3) {
                    // The job whose request is on its way takes no other meanwhile.
                    own_greyed = prt_queue_selected() == line_of(name) && !enabled(ID_DELETE) &&
                                 !enabled(ID_HOLD) && !enabled(ID_RELEASE);
                    phase = 4;
                }
            };
            auto done = [&] {
                return c.told ? told : access(queued_spool.c_str(), F_OK) != 0 && phase >= 4;
            };
            while (!done() && !late())
                XwNextEvent(0);
            // The request ends on its own (a host that answered nothing is left alone).
            t.measuring = false;
            for (int i = 0; i < 50; i++)
                XwNextEvent(0);
            EXPECT_TRUE(other_taken);
            EXPECT_TRUE(own_greyed);
            if (!c.told) {
                EXPECT_NE(access(queued_spool.c_str(), F_OK), 0);
            }
            t.step = nullptr;
            xw_click_win(XwFindChild(q, ID_CLOSE));
            pump();
        } else if (c.caller == CALIBRATION) {
            // The profile manager's page of this machine's printer, on a small sheet.
            prt_current = 0;
            prt_list[0].papers[0].width = prt_list[0].papers[0].height = 40;
            t.step = [&] {
                watch_boxes();
                if (late())
                    xw_press_box_button(0);
            };
            hang();
            t.measuring = true;
            t.last = Clock::now();
            EXPECT_EQ(prt_calibration_print(3), -2);
            t.measuring = false;
            t.step = nullptr;
            EXPECT_GT(box_seen, 0);
        } else {
            prt_current = uint8_t(c.caller == PRINT ? 0 : 1);
            {
                TestImage img = stripes_image();
                const std::string path = hosts.here.path + "/stripes.dzn";
                ASSERT_TRUE(write_image(path, img));
                dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
                ASSERT_EQ(cur_doc.width, 6);
            }
            int phase = 0;
            t.step = [&] {
                watch_boxes();
                XwWin *dlg = prt_print_dialog_handle();
                if (phase == 0 && dlg) {
                    hang();
                    xw_click_win(XwFindChild(dlg, ID_PRINT));
                    t.measuring = true;
                    phase = 1;
                } else if (phase == 1 && told) {
                    // A dialog left open when its host did not answer is closed.
                    t.measuring = false;
                    phase = 2;
                } else if (phase == 2 && dlg && XwModalDepth() <= 1) {
                    xw_click_win(XwFindChild(dlg, ID_CANCEL));
                    phase = 3;
                } else if (late()) {
                    t.measuring = false;
                    xw_press_box_button(0);
                    if (dlg)
                        xw_click_win(XwFindChild(dlg, ID_CANCEL));
                }
            };
            prt_print_dialog(0, 0, 0, 0, 0);
            t.measuring = false;
            t.step = nullptr;
            doc_free();
            // Waited for in a box that kept the program's menus locked.
            if (!c.connect_hangs) {
                EXPECT_GT(box_seen, 0);
            }
        }
        dpy_headless_set_idle(xw_idle_sentinel);
        EXPECT_TRUE(!c.told || told) << "not told: " << want;
        EXPECT_LT(t.worst, TURN_GAP_S) << "the window's loop stood still";
        printf("%s%s: longest gap between loop turns %.3f s\n", c.what,
               c.connect_hangs ? " (connect never completes)" : "", t.worst);
    }
    turns = nullptr;
}

// Two hosts hand out the same key: the job chosen on host B is acted on there only, even when
// the table changed under the selection before the button was pressed.
TEST(HostWait, ASameKeyOnTwoHostsActsOnTheChosenHostsJob)
{
    prt_queue_timer_ms = 0;
    xw_aside_watch_ms = 0;
    for (int caller : {ID_DELETE, ID_HOLD}) {
        SCOPED_TRACE(caller == ID_DELETE ? "delete" : "hold");
        Hosts hosts(true);
        const char *key = "100000000000005";
        seed(hosts.here, key, "studio:a.tif", JOB_QUEUED);
        seed(hosts.remote, key, "studio:b.tif", JOB_QUEUED);
        const std::string spool_a = hosts.here.spool + "/" + key + ".spl";
        const std::string spool_b = hosts.remote.spool + "/" + key + ".spl";
        ASSERT_TRUE(hosts.listing({"studio:a.tif", "studio:b.tif"}));
        prt_queue_window(3);
        XwWin *q = prt_queue_handle();
        ASSERT_NE(q, nullptr);
        xw_drain();
        const int b = line_of("studio:b.tif");
        click_at(q, 50, 25 + 16 * b + 8);
        pump();
        ASSERT_EQ(prt_queue_selected(), b);
        // A new job of this machine comes in ahead of both before the window draws again.
        seed(hosts.here, "100000000000001", "studio:new.tif", JOB_QUEUED);
        ASSERT_TRUE(wait_for(
            [] {
                prt_jobs_poll_now();
                return line_of("studio:new.tif") >= 0;
            },
            20000));
        ASSERT_NE(line_of("studio:b.tif"), b);
        // A click on B's line as the window still shows it picks B's job, not the one the new
        // table has on that line.
        click_at(q, 50, 25 + 16 * b + 8);
        pump();
        ASSERT_EQ(prt_queue_selected(), line_of("studio:b.tif"));
        xw_click_win(XwFindChild(q, caller));
        auto acted = [&] {
            return caller == ID_DELETE ? access(spool_b.c_str(), F_OK) != 0 : job_state(spool_b) == JOB_HELD;
        };
        ASSERT_TRUE(wait_for(
            [&] {
                XwNextEvent(0);
                return acted();
            },
            20000));
        // The host acts before it replies: the request ends with the reply, and is told as done
        // (a host torn down before would leave its failure to the next window).
        bool told = false;
        xw_script().push_back(XwStep(xw_box_in_front, [&] {
            told = true;
            xw_press_box_button(0);
        }));
        ASSERT_TRUE(wait_for(
            [&] {
                XwNextEvent(0);
                return prt_queue_requests() == 0;
            },
            60000));
        EXPECT_FALSE(told) << "the request was told as failed";
        xw_script().clear();
        EXPECT_EQ(job_state(spool_a), JOB_QUEUED);
        EXPECT_EQ(job_state(hosts.here.spool + "/100000000000001.spl"), JOB_QUEUED);
        // The selection stays on B's job through the new tables.
        if (caller == ID_HOLD) {
            ASSERT_TRUE(wait_for(
                [&] {
                    prt_jobs_poll_now();
                    prt_queue_window(6);
                    const int line = line_of("studio:b.tif");
                    prt_jobs_lock();
                    bool held = line >= 0 && line < prt_job_count && prt_jobs[line].state == JOB_HELD;
                    prt_jobs_unlock();
                    return held;
                },
                20000));
            EXPECT_EQ(prt_queue_selected(), line_of("studio:b.tif"));
        }
        xw_click_win(XwFindChild(q, ID_CLOSE));
        pump();
    }
}

// Hold or Release pressed on a job that printed and left its host's spool while the window
// still showed it: the host makes no spool file of the old record, the user is told that the
// job is no longer in the queue, and the queue no longer lists it.
TEST(HostWait, AHoldOrReleaseOfAJobThatWentIsToldAndMakesNoJob)
{
    prt_queue_timer_ms = 0;
    xw_aside_watch_ms = 0;
    Turns t;
    turns = &t;
    for (int caller : {ID_HOLD, ID_RELEASE}) {
        SCOPED_TRACE(caller == ID_HOLD ? "hold" : "release");
        Hosts hosts(true);
        seed(hosts.remote, "100000000000002", "studio:queued.tif", JOB_QUEUED);
        seed(hosts.remote, "100000000000003", "studio:held.tif", JOB_HELD);
        ASSERT_TRUE(hosts.listing({"studio:queued.tif", "studio:held.tif"}));
        const char *name = caller == ID_HOLD ? "studio:queued.tif" : "studio:held.tif";
        const std::string spool =
            hosts.remote.spool + (caller == ID_HOLD ? "/100000000000002.spl" : "/100000000000003.spl");
        prt_queue_window(3);
        XwWin *q = prt_queue_handle();
        ASSERT_NE(q, nullptr);
        xw_drain();
        const int line = line_of(name);
        ASSERT_GE(line, 0);
        click_at(q, 50, 25 + 16 * line + 8);
        pump();
        ASSERT_EQ(prt_queue_selected(), line);
        ASSERT_TRUE(enabled(caller));
        // The job prints and goes while its line is still shown; the host stands still from
        // before, so no poll takes the line away before the request is on its way.
        hosts.stop(hosts.netd_remote.get(), SIGSTOP);
        ASSERT_EQ(unlink(spool.c_str()), 0);
        xw_click_win(XwFindChild(q, caller));
        ASSERT_TRUE(wait_for(
            [] {
                XwNextEvent(0);
                return prt_queue_requests() == 1;
            },
            20000));
        hosts.stop(hosts.netd_remote.get(), SIGCONT);

        const std::string want = msg_text(890);
        ASSERT_FALSE(want.empty());
        bool told = false, gone_when_told = false;
        t = Turns{};
        t.step = [&] {
            if (!told && xw_box_shows(want.c_str())) {
                told = true;
                gone_when_told = line_of(name) < 0;
                xw_press_box_button(0);
            }
        };
        dpy_headless_set_idle(turn_idle);
        const auto start = Clock::now();
        while (!told && Clock::now() - start < std::chrono::seconds(20))
            XwNextEvent(0);
        t.step = nullptr;
        dpy_headless_set_idle(xw_idle_sentinel);
        EXPECT_TRUE(told) << "not told: " << want;
        EXPECT_TRUE(gone_when_told);
        EXPECT_NE(access(spool.c_str(), F_OK), 0);
        xw_click_win(XwFindChild(q, ID_CLOSE));
        pump();
    }
    turns = nullptr;
}

// A request that no thread could take would wait on its host on the window's thread: it is not
// sent, and the user is told.
intptr_t no_thread(void (*)(void *), void *) { return -1; }

TEST(HostWait, ARequestWithoutAThreadIsNotSentButTold)
{
    prt_queue_timer_ms = 0;
    Hosts hosts(true);
    seed(hosts.remote, "100000000000002", "studio:queued.tif", JOB_QUEUED);
    const std::string spool = hosts.remote.spool + "/100000000000002.spl";
    ASSERT_TRUE(hosts.listing({"studio:queued.tif"}));
    prt_queue_window(3);
    XwWin *q = prt_queue_handle();
    ASSERT_NE(q, nullptr);
    xw_drain();
    click_at(q, 50, 25 + 16 * line_of("studio:queued.tif") + 8);
    pump();
    ASSERT_TRUE(enabled(ID_HOLD));
    char want[200];
    snprintf(want, sizeof want, msg_format(895, "%s"), "studio:queued.tif");
    bool told = false;
    xw_script().push_back([&] {
        told = xw_box_shows(want);
        xw_press_box_button(0);
    });
    xw_aside_spawn = no_thread;
    xw_click_win(XwFindChild(q, ID_HOLD));
    pump();
    xw_aside_spawn = sys_start_thread;
    EXPECT_TRUE(told) << want;
    EXPECT_EQ(job_state(spool), JOB_QUEUED);
    xw_script().clear();
    xw_click_win(XwFindChild(q, ID_CLOSE));
    pump();
}

// A print whose sending could not start its work (no thread for it) ends at once: the user is
// told why, once; nothing is given up or sent, no box waits for a sending that never ran, and
// the page it rendered for the host is removed. Threads are refused for that one start only: a
// wait begun after it would wait on.
// The page files rendered for print hosts, in the temporary folder.
std::vector<std::string> page_files()
{
    std::vector<std::string> names;
    const std::string folder = sys_special_folder(SYS_FOLDER_TEMP);
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (strstr(e->d_name, "prntemp"))
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

intptr_t no_thread_once(void (*)(void *), void *)
{
    xw_aside_spawn = sys_start_thread;
    return -1;
}

TEST(HostWait, APrintWhoseSendingCouldNotStartEndsAtOnceTold)
{
    prt_dialog_timer_ms = 0;
    xw_aside_watch_ms = 0;
    Turns t;
    turns = &t;
    Hosts hosts(true);
    ASSERT_TRUE(hosts.listing({}));
    // This machine's printer has its host: Print is offered.
    ASSERT_TRUE(wait_for([&] { return prt_host_slot_of(&hosts.local) == 0; }, 30000));
    prt_current = 0;
    {
        TestImage img = stripes_image();
        const std::string path = hosts.here.path + "/stripes.dzn";
        ASSERT_TRUE(write_image(path, img));
        dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
        ASSERT_EQ(cur_doc.width, 6);
    }
    const int under_way = job_submit_under_way(), given_up = job_submit_given_up();
    const std::vector<std::string> pages_before = page_files();
    char not_done[200];
    snprintf(not_done, sizeof not_done, msg_format(895, "%s"), msg_text(143));
    int told = 0, waits = 0;
    bool pressed = false;
    const auto start = Clock::now();
    t.step = [&] {
        XwWin *dlg = prt_print_dialog_handle();
        if (!pressed && dlg) {
            xw_aside_spawn = no_thread_once;
            xw_click_win(XwFindChild(dlg, ID_PRINT));
            pressed = true;
        } else if (xw_box_shows(not_done)) {
            told++;
            xw_press_box_button(0);
        } else if (XwModalDepth() > 0 && xw_box_shows(msg_text(143))) {
            waits++; // a wait for the sending, given up
            xw_press_box_button(0);
        } else if (dlg && Clock::now() - start > std::chrono::seconds(60)) {
            xw_click_win(XwFindChild(dlg, ID_CANCEL));
        }
    };
    dpy_headless_set_idle(turn_idle);
    prt_print_dialog(0, 0, 0, 0, 0);
    dpy_headless_set_idle(xw_idle_sentinel);
    t.step = nullptr;
    turns = nullptr;
    xw_aside_spawn = sys_start_thread;
    xw_drain();
    doc_free();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(job_submit_given_up(), given_up);
    EXPECT_EQ(job_submit_under_way(), under_way);
    EXPECT_EQ(page_files(), pages_before);
    EXPECT_EQ(sys_list_dir(hosts.here.spool.c_str(), "*.spl", 0, 0).size(), 0u);
}

// The job list started while no thread can start: the print dialog tells that it could not be
// done, not that the list is not ready yet; opened once threads start again, it starts the
// list. And hosts whose sync threads could not start (the job-list thread alone did) are
// connected once threads start again, not left as hosts that do not answer.
TEST(HostWait, ThreadsThatCouldNotStartAreToldOrStartedAgain)
{
    Hosts hosts(true);
    char not_done[200];
    snprintf(not_done, sizeof not_done, msg_format(895, "%s"), msg_text(811));
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "no thread" : "threads again");
        ASSERT_EQ(prt_list_state.load(), 0);
        const char *want = refused ? not_done : msg_text(812);
        bool told = false;
        xw_script().push_back([&] {
            told = xw_box_shows(want);
            xw_press_box_button(0);
        });
        {
            RefuseThreads none(refused ? 0 : -1);
            prt_print_dialog(0, 0, 0, 0, 0);
        }
        xw_script().clear();
        EXPECT_TRUE(told) << want;
        EXPECT_EQ(prt_print_dialog_handle(), nullptr);
    }
    EXPECT_TRUE(wait_for([] { return prt_list_state.load() == 1; }, 30000));
    prt_list_thread_stop(1);

    {
        RefuseThreads one(1);
        prt_list_thread_start();
        ASSERT_TRUE(wait_for([] { return prt_list_state.load() == 1 && prt_host_count.load() == 2; }, 30000));
        prt_host_slot_serving(""); // under the slots' lock: the starts of the slots' threads are over
    }
    EXPECT_TRUE(wait_for([&] { return prt_host_slot_of(&hosts.local) == 0 && prt_host_slot_of(&hosts.remote_b) == 1; }, 30000))
        << "a host whose sync thread could not start stayed unconnected";
}
