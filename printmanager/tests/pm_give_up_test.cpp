// The printer manager's Print given up by quitting while the submission is under way, one whose
// host did not confirm it or never saw it, and a quit while such a print is being settled,
// against a print server of the build behind a gate that holds its replies on the way.
#include "libs/base/job_submit.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/give_up_cases.h"
#include "libs/base/tests/reply_gate.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/tests/xw_fixture.h"
#include "libs/xw/xw_aside.h"
#include "printmanager/printmgr.h"
#include "printmanager/tests/pm_start.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <unistd.h>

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

std::function<void()> *step_of_turn;

// A wait with nothing to deliver: the user reads the box in front (a loop's idle).
void turn_idle()
{
    if (step_of_turn && *step_of_turn)
        (*step_of_turn)();
    usleep(2000);
    XwPostEvent(nullptr, EV_SENTINEL, 0, 0, 0);
}

struct HostPort {
    explicit HostPort(int port)
    {
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        setenv("VARONTE_DISPLAY", "headless", 1);
    }
    ~HostPort() { unsetenv("VARONTE_PRINTSRV_PORT"); }
};

} // namespace

// Print to a host reached through the gate (127.0.0.3, the server on 127.0.0.2), its replies
// held from a chosen request on (GiveUpFault). The program quits (giving the print up) while
// the new key, the upload's or the release's reply is on its way: nothing prints, or the user
// is told that it may; once the host's printer took the job (it stays printing: its LPR
// server refuses the connection, and the daemon retries), the user is told that it may have
// printed. A withdrawal unanswered, or a host that answers nothing more during the quit, is
// told as a job that may stay held, once: the quit's wait for the program's other requests
// does not tell the print again as not done. Not given up, an upload whose reply never came
// is told as not confirmed, one key asked, and the job found held is released; one the host
// never saw is told, while the program runs, as not reached. Quitting while such a settling
// goes on leaves the job to its host (it is not withdrawn) and tells the user.
TEST(GiveUp, APrintGivenUpAtQuitDoesNotPrintUntoldAndAnUnconfirmedOneIsToldWhatBecameOfIt)
{
    job_settle_pause_ms = 100;
    job_settle_tries = 60;
    std::function<void()> step;
    step_of_turn = &step;
    xw_aside_watch_ms = 0; // the user's moves come at idle waits, which timers would skip
    for (GiveUpFault fault : {BEFORE_UPLOAD, AFTER_UPLOAD, CANCEL_UNANSWERED, AFTER_RELEASE, PRINTING, UNCONFIRMED,
                              LOST, QUIT_HOST_STOPPED, QUIT_SETTLING}) {
        SCOPED_TRACE(give_up_fault_name(fault));
        give_up_reply_ms(REPLY_HELD_FOR_GOOD_MS);
        Reaper reaper;
        const int port = test_free_port();
        HostPort host_port(port);
        PrintHostHome here("127.0.0.1", port), remote("127.0.0.2", port);
        const PrinterRecord remote_b = printer("Remote B", CONN_REMOTE, "127.0.0.3");
        write_printer_list(here.varonte + "/PrinterList", {remote_b});
        write_printer_list(remote.varonte + "/PrinterList",
                           {fault == PRINTING ? printer("Remote B", CONN_LPR, "127.0.0.1")
                                              : printer("Remote B", CONN_FILE, remote.path + "/out")});
        // The LPR server of the host's printer: nothing listens there.
        setenv("VARONTE_LPD_PORT", std::to_string(test_free_port()).c_str(), 1);
        char key[PRT_FOLDER_KEY_SIZE];
        prt_folder_key(&remote_b, key);
        ASSERT_TRUE(write_plain_profile(remote.varonte + "/gamut/" + key));
        // After the release the host's printer is busy: the job waits, not begun, as the
        // program quits, so that its withdrawal is the one path taken.
        char lock_name[100];
        printd_lock_name("Remote B", lock_name, sizeof lock_name);
        std::unique_ptr<BusyPrinter> busy;
        if (fault == AFTER_RELEASE) {
            busy = std::make_unique<BusyPrinter>(remote.spool + "/" + lock_name);
            ASSERT_TRUE(busy->busy());
        }
        PrintHostDaemon netd(remote);
        unsetenv("VARONTE_LPD_PORT");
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
        }, 60000));
        XwSetTimer(pm_main_win, 1, 0);
        printmgr_set_image(image.c_str());
        printmgr_enable_buttons();
        ASSERT_TRUE(dpy_is_enabled(control(ID_PRINT)->native));
        job_submit_notices();

        const bool quit = fault != UNCONFIRMED && fault != LOST;
        const bool released = fault == AFTER_RELEASE || fault == PRINTING;
        const int held = fault == BEFORE_UPLOAD ? PRINTSRV_NEW_JOB_ID : PRINTSRV_PUT_SPOOL;
        if (fault == LOST)
            gate.cut(PRINTSRV_PUT_SPOOL);
        else
            gate.hold(held, released ? 1 : 0); // after the release: its reply
        // The settling cannot see the host's queue until the quit; the window's own connection,
        // made before, still lists it.
        if (fault == QUIT_SETTLING)
            gate.hold_new(PRINTSRV_JOB_LIST);
        if (upload_runs_out(fault))
            gate.hang_up(PRINTSRV_PUT_SPOOL);
        GiveUpTold told("127.0.0.3");
        // What the quit's wait for the other requests would tell of the print.
        PmIdentity me;
        printmgr_identity(&me);
        char not_done[300];
        snprintf(not_done, sizeof not_done, msg_format(894, "Not done, the program ended: %s"),
                 (job_machine_name(me.host) + ":stripes.dzn (127.0.0.3)").c_str());
        step = [&] {
            if (told.read(xw_box_shows)) {
                xw_press_box_button(0);
            } else if (xw_box_shows(not_done)) {
                told.told.push_back(not_done);
                xw_press_box_button(0);
            }
        };
        dpy_headless_set_idle(turn_idle);
        turn();
        xw_click_win(control(ID_PRINT));
        const int sent = released ? 2 : 1;
        ASSERT_TRUE(wait_for([&] {
            turn();
            return fault == LOST ? job_submit_under_way() > 0 && gate.seen(PRINTSRV_NEW_JOB_ID) > 0
                                 : gate.seen(held) >= sent && (fault != PRINTING || printer_took_a_job(remote.spool));
        }, 60000));
        if (!quit || fault == QUIT_SETTLING) {
            // Told once the upload's reply ran out, and (lost) once the settling found it, while
            // the program runs.
            EXPECT_TRUE(wait_for([&] {
                turn();
                return told.was(told.unconfirmed) && (fault != LOST || told.was(told.lost));
            }, 120000));
        }
        // As the program quits: its submissions given up and waited for, then its other requests.
        auto quit_program = [](int ms) {
            for (int t : {1, 2, int(TIMER_REQUESTS)}) // the queue is no longer polled
                XwSetTimer(pm_main_win, t, 0);
            printmgr_give_up_submissions(ms);
            printmgr_requests_quit(ms);
        };
        if (fault == QUIT_SETTLING) {
            gate.release(held);
            quit_program(2000);
            gate.release(PRINTSRV_JOB_LIST);
        } else if (quit) {
            // Quitting: the replies come on once the submission was given up; a stopped host
            // answers nothing during the quit.
            std::thread host([&] {
                if (!wait_for([] { return job_submit_given_up() > 0; }, 60000))
                    ADD_FAILURE() << "not given up";
                if (fault == CANCEL_UNANSWERED) {
                    // The withdrawal is never answered.
                    gate.hold(PRINTSRV_CANCEL);
                    gate.hang_up(PRINTSRV_CANCEL);
                }
                if (fault == QUIT_HOST_STOPPED) {
                    gate.hold(PRINTSRV_JOB_LIST);
                    gate.hold(PRINTSRV_CANCEL);
                } else {
                    gate.release(held);
                }
            });
            // A stopped host: the quit's waits end while the upload's reply is still awaited.
            quit_program(fault == QUIT_HOST_STOPPED ? 300 : 120000);
            host.join();
        }
        // The host answers everything again: what the print left to settle ends.
        for (int c : {PRINTSRV_PUT_SPOOL, PRINTSRV_NEW_JOB_ID, PRINTSRV_CANCEL, PRINTSRV_JOB_LIST})
            gate.release(c);
        EXPECT_TRUE(job_submit_wait(120000));
        const std::vector<int> states = spooled_states(remote.spool);
        const bool printed = files_in(remote.path + "/out") > 0;
        EXPECT_FALSE(told.was(told.no_answer));
        switch (fault) {
        case BEFORE_UPLOAD:
        case AFTER_UPLOAD:
        case CANCEL_UNANSWERED:
            EXPECT_TRUE(states.empty()) << states.size() << " job(s) left on the host";
            EXPECT_FALSE(printed);
            EXPECT_EQ(told.told, fault == CANCEL_UNANSWERED ? std::vector<std::string>{told.held}
                                                            : std::vector<std::string>{});
            break;
        case AFTER_RELEASE:
            // Withdrawn from its printer's queue: nothing printed, nothing to tell.
            EXPECT_TRUE(states.empty()) << states.size() << " job(s) left on the host";
            EXPECT_FALSE(printed);
            EXPECT_EQ(told.told, std::vector<std::string>{});
            EXPECT_GE(gate.seen(PRINTSRV_CANCEL), 1);
            break;
        case PRINTING:
            // Withdrawn from the host's queue, but its printer had it.
            EXPECT_EQ(told.told, std::vector<std::string>{told.may_have_printed});
            EXPECT_TRUE(states.empty()) << states.size() << " job(s) left on the host";
            EXPECT_GE(gate.seen(PRINTSRV_CANCEL), 1);
            break;
        case QUIT_HOST_STOPPED:
            // The host keeps the upload held: that is what the user reads, once.
            EXPECT_EQ(told.told, std::vector<std::string>{told.held});
            break;
        case QUIT_SETTLING:
            // Not withdrawn: released by the settling once the host's queue answered again.
            EXPECT_EQ(told.told, (std::vector<std::string>{told.unconfirmed, told.held}));
            EXPECT_TRUE(!states.empty() || printed);
            for (int s : states)
                EXPECT_NE(s, JOB_HELD);
            break;
        case UNCONFIRMED:
            EXPECT_EQ(told.told, std::vector<std::string>{told.unconfirmed});
            EXPECT_EQ(gate.seen(PRINTSRV_NEW_JOB_ID), 1);
            EXPECT_LE(states.size(), 1u);
            for (int s : states)
                EXPECT_NE(s, JOB_HELD);
            break;
        default: // LOST
            EXPECT_EQ(told.told, (std::vector<std::string>{told.unconfirmed, told.lost}));
            EXPECT_TRUE(states.empty());
            break;
        }
        if (fault == BEFORE_UPLOAD) {
            EXPECT_EQ(gate.seen(PRINTSRV_PUT_SPOOL), 0);
        }
        if (fault == AFTER_UPLOAD || fault == CANCEL_UNANSWERED) {
            EXPECT_GE(gate.seen(PRINTSRV_CANCEL), 1);
        }
        // The request's end is taken in: nothing more is told.
        const size_t before = told.told.size();
        for (int i = 0; i < 5; i++)
            turn();
        EXPECT_EQ(told.told.size(), before);
        EXPECT_TRUE(job_submit_notices().empty());
        dpy_headless_set_idle(xw_idle_sentinel);
        step = nullptr;
        printmgr_close_all_slots();
    }
    give_up_reply_ms(30000);
    step_of_turn = nullptr;
}
