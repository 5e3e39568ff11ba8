// The printer manager's Print given up by quitting while the submission is under way, and one
// whose host did not confirm it, against a print server of the build behind a gate that holds
// its replies on the way.
#include "libs/base/job_submit.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/reply_gate.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/tests/xw_fixture.h"
#include "printmanager/printmgr.h"
#include "printmanager/tests/pm_start.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

enum { ID_PRINT = 26, TIMER_REQUESTS = 3 };

PrinterRecord printer(const char *name, char kind, const std::string &device)
{
    PrinterRecord r = make_printer(name, kind, "HP-RTL");
    copy_text(r.device, sizeof r.device, device.c_str());
    copy_text(r.papers[0].name, sizeof r.papers[0].name, "Small");
    r.papers[0].width = 10;
    r.papers[0].height = 10;
    r.dpi = 254;
    return r;
}

XwWin *control(int id) { return XwFindChild(pm_main_win, id); }

void fire_timer(int id)
{
    XwCurrentEvent.window = pm_main_win;
    XwCurrentEvent.value = id;
    printmgr_event(EV_TIMER);
}

// The window's loop: what is pending is handled, and the timers that take in replies and
// ended requests fire (the 5-second poll stays off).
void turn()
{
    XwFlushEvents(0, 1);
    fire_timer(TIMER_REQUESTS);
    fire_timer(2);
    XwSetTimer(pm_main_win, 1, 0);
}

std::vector<int> spooled(const std::string &folder)
{
    std::vector<int> states;
    DIR *d = opendir(folder.c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        const std::string name = e->d_name;
        PrintJobRecord j;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".spl") == 0 && name[0] != '.')
            states.push_back(read_job(folder + "/" + name, &j) ? j.state : -1);
    }
    if (d)
        closedir(d);
    return states;
}

struct TimeOuts {
    explicit TimeOuts(int port)
    {
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        setenv("VARONTE_NET_CONNECT_MS", "1000", 1);
        setenv("VARONTE_NET_REPLY_MS", "1000", 1);
        setenv("VARONTE_DISPLAY", "headless", 1);
    }
    ~TimeOuts()
    {
        unsetenv("VARONTE_PRINTSRV_PORT");
        unsetenv("VARONTE_NET_CONNECT_MS");
        unsetenv("VARONTE_NET_REPLY_MS");
    }
};

} // namespace

// Print to a host reached through the gate (127.0.0.3, the server on 127.0.0.2), its replies
// held from a chosen request on:
// - the program quits while the new key is on its way: no upload reaches the host;
// - it quits while the upload's reply is on its way: the job is withdrawn, nothing stays;
// - as that, with the withdrawal's reply never coming: the user is told it may still print;
// - no quit, the upload's reply never coming: the user is told the host did not confirm the
//   job, not that it does not answer; one key asked, and the job found held is released.
TEST(GiveUp, APrintGivenUpAtQuitDoesNotPrintAndAnUnconfirmedOneIsToldSo)
{
    enum Fault { BEFORE_UPLOAD, AFTER_UPLOAD, CANCEL_UNANSWERED, UNCONFIRMED };
    const char *names[] = {"before the upload", "after the upload", "withdrawal unanswered", "unconfirmed"};
    job_settle_pause_ms = 100;
    job_settle_tries = 60;
    for (Fault fault : {BEFORE_UPLOAD, AFTER_UPLOAD, CANCEL_UNANSWERED, UNCONFIRMED}) {
        SCOPED_TRACE(names[fault]);
        Reaper reaper;
        const int port = test_free_port();
        TimeOuts timeouts(port);
        PrintHostHome here("127.0.0.1", port), remote("127.0.0.2", port);
        const PrinterRecord remote_b = printer("Remote B", CONN_REMOTE, "127.0.0.3");
        write_printer_list(here.varonte + "/PrinterList", {remote_b});
        write_printer_list(remote.varonte + "/PrinterList", {printer("Remote B", CONN_FILE, remote.path + "/out")});
        char key[PRT_FOLDER_KEY_SIZE];
        prt_folder_key(&remote_b, key);
        ASSERT_TRUE(write_plain_profile(remote.varonte + "/gamut/" + key));
        PrintHostDaemon netd(remote);
        ReplyGate gate("127.0.0.3", "127.0.0.2", port);
        ASSERT_TRUE(gate.listening());
        ASSERT_TRUE(print_host_serving("127.0.0.3"));
        const std::string image = here.path + "/stripes.dzn";
        ASSERT_TRUE(write_stripes(image));
        ASSERT_NO_FATAL_FAILURE(start_printmgr(here));
        ASSERT_TRUE(wait_for([] {
            fire_timer(1);
            fire_timer(2);
            return pm.profile_count == 1;
        }, 20000));
        XwSetTimer(pm_main_win, 1, 0);
        printmgr_set_image(image.c_str());
        printmgr_enable_buttons();
        ASSERT_TRUE(dpy_is_enabled(control(ID_PRINT)->native));
        job_submit_notices();

        const int held = fault == BEFORE_UPLOAD ? PRINTSRV_NEW_JOB_ID : PRINTSRV_PUT_SPOOL;
        gate.hold(held);
        const std::string unconfirmed = job_submit_unconfirmed_text("127.0.0.3");
        const std::string may_print = job_submit_not_withdrawn_text("127.0.0.3");
        char no_answer[200];
        snprintf(no_answer, sizeof no_answer, msg_format(816, "%s"), "127.0.0.3");
        std::vector<std::string> told;
        auto read_box = [&] {
            for (const std::string *t : {&unconfirmed, &may_print})
                if (xw_box_shows(t->c_str()))
                    told.push_back(*t);
            if (xw_box_shows(no_answer))
                told.push_back(no_answer);
            xw_press_box_button(0);
        };
        turn();
        xw_click_win(control(ID_PRINT));
        ASSERT_TRUE(wait_for([&] {
            turn();
            return gate.seen(held) > 0;
        }, 20000));
        if (fault == UNCONFIRMED) {
            xw_script().push_back(read_box);
            EXPECT_TRUE(wait_for([&] {
                turn();
                return !told.empty();
            }, 20000));
            gate.release(held);
        } else {
            // Quitting: the replies come on once the submission was given up.
            std::thread host([&] {
                if (!wait_for([] { return job_submit_given_up() > 0; }, 20000))
                    ADD_FAILURE() << "not given up";
                if (fault == CANCEL_UNANSWERED)
                    gate.hold(PRINTSRV_CANCEL);
                gate.release(held);
            });
            xw_script().push_back(read_box);
            printmgr_give_up_submissions(20000);
            host.join();
            xw_script().clear();
        }
        EXPECT_TRUE(job_submit_wait(30000));
        gate.release(PRINTSRV_CANCEL);
        const std::vector<int> states = spooled(remote.spool);
        if (fault == UNCONFIRMED) {
            EXPECT_EQ(told, std::vector<std::string>{unconfirmed});
            EXPECT_EQ(gate.seen(PRINTSRV_NEW_JOB_ID), 1);
            EXPECT_LE(states.size(), 1u);
            for (int s : states)
                EXPECT_NE(s, JOB_HELD);
        } else {
            EXPECT_TRUE(states.empty()) << states.size() << " job(s) left on the host";
            EXPECT_EQ(told, fault == CANCEL_UNANSWERED ? std::vector<std::string>{may_print} : std::vector<std::string>{});
        }
        if (fault == BEFORE_UPLOAD) {
            EXPECT_EQ(gate.seen(PRINTSRV_PUT_SPOOL), 0);
        }
        if (fault == AFTER_UPLOAD || fault == CANCEL_UNANSWERED) {
            EXPECT_GE(gate.seen(PRINTSRV_CANCEL), 1);
        }
        // The request's end is taken in: nothing more is told.
        for (int i = 0; i < 5; i++)
            turn();
        printmgr_close_all_slots();
    }
}
