// A print the user gives up on the "sending" box does not print, or the user is told that it
// may, from the print dialog and from the profile manager's calibration print, against a print
// server of the build whose replies are held back on the way at chosen requests; an upload
// whose reply never came is told as not confirmed, not as a host that does not answer, and is
// not made twice; one the host never saw is told as such.
#include "libs/base/job_submit.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/give_up_cases.h"
#include "libs/base/tests/reply_gate.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/xw_aside.h"
#include "libs/xw/tests/xw_fixture.h"
#include "libs/xw/xw_modal.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/mem.h"
#include "varonte/printing/print_flow.h"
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
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new PrintHostEnv("giveup"));

std::function<void()> *step_of_turn;

void turn_idle()
{
    if (step_of_turn && *step_of_turn)
        (*step_of_turn)();
    usleep(2000); // as a display server's wait would
    XwPostEvent(nullptr, EV_SENTINEL, 0, 0, 0);
}

enum { ID_PRINT = 29, ID_CANCEL = 186, MSG_SENDING = 143 };

// This machine's server on 127.0.0.1; the host of the 'H' printer is reached as 127.0.0.3,
// a gate in front of the server on 127.0.0.2.
struct Hosts {
    Reaper reaper;
    int port = test_free_port();
    PrintHostHome here{"127.0.0.1", port, "/tmp/vt-gu-XXXXXX"}, remote{"127.0.0.2", port, "/tmp/vt-gu-XXXXXX"};
    std::unique_ptr<PrintHostDaemon> netd_here, netd_remote;
    std::unique_ptr<ReplyGate> gate;
    PrinterRecord local = stripes_plotter(CONN_PARALLEL, "/dev/null");
    PrinterRecord remote_b = stripes_plotter(CONN_REMOTE, "127.0.0.3");

    // The host's printer writes files, or (printing) takes a job and goes on printing it: its
    // LPR server refuses the connection, and the daemon retries until the job is withdrawn.
    explicit Hosts(bool printing)
    {
        copy_text(local.name, sizeof local.name, "Local P");
        copy_text(remote_b.name, sizeof remote_b.name, "Remote B");
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        write_printer_list(here.varonte + "/PrinterList", {local, remote_b});
        PrinterRecord there = printing ? stripes_plotter(CONN_LPR, "127.0.0.1") : stripes_plotter(CONN_FILE, remote.path + "/out");
        copy_text(there.name, sizeof there.name, "Remote B");
        write_printer_list(remote.varonte + "/PrinterList", {there});
        char key[PRT_FOLDER_KEY_SIZE];
        prt_folder_key(&remote_b, key);
        write_plain_profile(remote.varonte + "/gamut/" + key);
        netd_here = std::make_unique<PrintHostDaemon>(here);
        setenv("VARONTE_LPD_PORT", std::to_string(test_free_port()).c_str(), 1); // nothing listens there
        netd_remote = std::make_unique<PrintHostDaemon>(remote);
        unsetenv("VARONTE_LPD_PORT");
        gate = std::make_unique<ReplyGate>("127.0.0.3", "127.0.0.2", port);
        EXPECT_TRUE(gate->listening());
        EXPECT_TRUE(print_host_serving("127.0.0.1"));
        EXPECT_TRUE(print_host_serving("127.0.0.3"));
        setenv("VARONTE_HOME", here.path.c_str(), 1);
        sys_folder_cache_clear();
    }
    bool connected()
    {
        prt_list_thread_start();
        return wait_for([&] { return prt_list_state.load() == 1 && prt_host_slot_of(&remote_b) >= 0; }, 30000);
    }
    ~Hosts()
    {
        prt_list_thread_stop(1);
        gate.reset();
        netd_here.reset();
        netd_remote.reset();
        unsetenv("VARONTE_PRINTSRV_PORT");
    }
};

} // namespace

// Each caller's print to the 'H' printer, the host's replies held from a chosen request on
// (GiveUpFault). Given up on the sending box, the host answering again at once, the print is
// withdrawn and nothing prints, or the user is told that it may: before the upload no upload
// reaches the host; after it the job is withdrawn; with the withdrawal unanswered the user is
// told; after the release (the box waiting for the queue) the released job is withdrawn, or the
// user is told it may print; the release's reply held until the host's printer took the job,
// the job is withdrawn from the host's queue and the user told that it may have printed. Not
// given up: an upload whose reply never came is told as not
// confirmed (not as a host that does not answer), and the job, found held on the host
// afterwards, is released once: one key asked, one job. One the host never saw is told as not
// reached, to be printed again.
TEST(GiveUp, APrintGivenUpDoesNotPrintUntoldAndAnUnconfirmedOneIsToldWhatBecameOfIt)
{
    enum Caller { DIALOG, CALIBRATION };
    const char *caller_names[] = {"print dialog", "calibration print"};
    job_settle_pause_ms = 100;
    job_settle_tries = 60;
    std::function<void()> step;
    step_of_turn = &step;
    prt_dialog_timer_ms = 0;
    xw_aside_watch_ms = 0; // the user's moves come at idle waits, which timers would skip
    prt_submit_poll_ms = REPLY_HELD_FOR_GOOD_MS; // the box waits for the host's queue until it answers
    for (Caller caller : {DIALOG, CALIBRATION})
        for (GiveUpFault fault :
             {BEFORE_UPLOAD, AFTER_UPLOAD, CANCEL_UNANSWERED, AFTER_RELEASE, PRINTING, UNCONFIRMED, LOST}) {
            SCOPED_TRACE(std::string(caller_names[caller]) + ", " + give_up_fault_name(fault));
            give_up_reply_ms(REPLY_HELD_FOR_GOOD_MS);
            Hosts hosts(fault == PRINTING);
            ASSERT_TRUE(hosts.connected());
            // After the release the host's printer is busy: the job waits, not begun, while the
            // box waits for the queue, so that its withdrawal is the one path taken.
            char lock_name[100];
            printd_lock_name("Remote B", lock_name, sizeof lock_name);
            std::unique_ptr<BusyPrinter> busy;
            if (fault == AFTER_RELEASE) {
                busy = std::make_unique<BusyPrinter>(hosts.remote.spool + "/" + lock_name);
                ASSERT_TRUE(busy->busy());
            }
            job_submit_notices();
            ReplyGate &gate = *hosts.gate;
            const bool cancel = fault != UNCONFIRMED && fault != LOST;
            const int held = fault == BEFORE_UPLOAD ? PRINTSRV_NEW_JOB_ID : PRINTSRV_PUT_SPOOL;
            if (fault == LOST)
                gate.cut(PRINTSRV_PUT_SPOOL);
            else
                gate.hold(held, fault == AFTER_RELEASE || fault == PRINTING ? 1 : 0); // after the release: its reply
            if (upload_runs_out(fault))
                gate.hang_up(PRINTSRV_PUT_SPOOL);
            GiveUpTold told("127.0.0.3");
            bool gave_up = false, listing_held = false, answering = false, stuck = false;
            const auto start = Clock::now();
            int phase = 0;
            step = [&] {
                XwWin *dlg = prt_print_dialog_handle();
                if (fault == AFTER_RELEASE && !listing_held && gate.seen(PRINTSRV_PUT_SPOOL) >= 2) {
                    // The release reaches the host and is answered; the box then waits for the
                    // host's queue, which does not answer.
                    gate.hold(PRINTSRV_JOB_LIST);
                    gate.release(PRINTSRV_PUT_SPOOL);
                    listing_held = true;
                }
                const bool ready = fault == AFTER_RELEASE ? listing_held && job_submit_under_way() == 0
                                   : fault == PRINTING
                                       ? gate.seen(PRINTSRV_PUT_SPOOL) >= 2 && printer_took_a_job(hosts.remote.spool)
                                       : gate.seen(held) > 0;
                if (cancel && !gave_up && ready && xw_box_shows(msg_text(MSG_SENDING))) {
                    if (fault == CANCEL_UNANSWERED) {
                        // The withdrawal is never answered.
                        gate.hold(PRINTSRV_CANCEL);
                        gate.hang_up(PRINTSRV_CANCEL);
                    }
                    xw_press_box_button(0); // Cancel
                    gave_up = true;
                } else if (gave_up && !answering && job_submit_given_up() > 0) {
                    // The host answers again once the print was given up.
                    gate.release(held);
                    gate.release(PRINTSRV_JOB_LIST);
                    answering = true;
                } else if (told.read(xw_box_shows)) {
                    xw_press_box_button(0);
                } else if (stuck || Clock::now() - start > std::chrono::minutes(5)) {
                    // A print that never ends fails; its boxes and the dialog are closed.
                    if (!stuck)
                        ADD_FAILURE() << "the print did not end";
                    stuck = true;
                    xw_press_box_button(0);
                    if (dlg && XwModalDepth() <= 1)
                        xw_click_win(XwFindChild(dlg, ID_CANCEL));
                }
                if (caller == DIALOG && phase == 0 && dlg && XwModalDepth() <= 1) {
                    xw_click_win(XwFindChild(dlg, ID_PRINT));
                    phase = 1;
                }
            };
            dpy_headless_set_idle(turn_idle);
            prt_current = 1; // Remote B
            if (caller == DIALOG) {
                TestImage img = stripes_image();
                const std::string path = hosts.here.path + "/stripes.dzn";
                ASSERT_TRUE(write_image(path, img));
                dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
                prt_print_dialog(0, 0, 0, 0, 0);
                doc_free();
                EXPECT_EQ(phase, 1);
            } else {
                prt_list[1].papers[0].width = prt_list[1].papers[0].height = 40;
                prt_calibration_print(3);
            }
            dpy_headless_set_idle(xw_idle_sentinel);
            step = nullptr;
            xw_drain();
            // The host answers everything again: what the print left to settle ends.
            for (int c : {PRINTSRV_PUT_SPOOL, PRINTSRV_NEW_JOB_ID, PRINTSRV_CANCEL, PRINTSRV_JOB_LIST})
                gate.release(c);
            EXPECT_TRUE(job_submit_wait(120000));
            const std::vector<int> states = spooled_states(hosts.remote.spool);
            const std::vector<std::string> notices = job_submit_notices();
            EXPECT_EQ(gave_up, cancel);
            EXPECT_FALSE(told.was(told.no_answer));
            switch (fault) {
            case BEFORE_UPLOAD:
            case AFTER_UPLOAD:
            case CANCEL_UNANSWERED:
                EXPECT_TRUE(states.empty()) << states.size() << " job(s) left on the host";
                EXPECT_EQ(files_in(hosts.remote.path + "/out"), 0u);
                EXPECT_EQ(told.told, fault == CANCEL_UNANSWERED ? std::vector<std::string>{told.held}
                                                                : std::vector<std::string>{});
                break;
            case AFTER_RELEASE:
                // Withdrawn from its printer's queue: nothing printed, nothing to tell.
                EXPECT_TRUE(states.empty()) << states.size() << " job(s) left on the host";
                EXPECT_EQ(files_in(hosts.remote.path + "/out"), 0u);
                EXPECT_EQ(told.told, std::vector<std::string>{});
                EXPECT_GE(gate.seen(PRINTSRV_CANCEL), 1);
                break;
            case PRINTING:
                // Withdrawn from the host's queue, but its printer had it.
                EXPECT_EQ(told.told, std::vector<std::string>{told.may_have_printed});
                EXPECT_TRUE(states.empty()) << states.size() << " job(s) left on the host";
                EXPECT_GE(gate.seen(PRINTSRV_CANCEL), 1);
                break;
            case UNCONFIRMED:
                EXPECT_EQ(told.told, std::vector<std::string>{told.unconfirmed});
                EXPECT_EQ(gate.seen(PRINTSRV_NEW_JOB_ID), 1);
                for (int s : states)
                    EXPECT_NE(s, JOB_HELD);
                EXPECT_LE(states.size(), 1u);
                break;
            default: // LOST: told at once, then once the settling found it (now or later)
                EXPECT_EQ(told.told.at(0), told.unconfirmed);
                EXPECT_EQ(told.told.size() + notices.size(), 2u);
                EXPECT_TRUE(told.was(told.lost) || notices == std::vector<std::string>{told.lost});
                EXPECT_TRUE(states.empty());
                break;
            }
            if (fault == BEFORE_UPLOAD) {
                EXPECT_EQ(gate.seen(PRINTSRV_PUT_SPOOL), 0);
            }
            if (fault == AFTER_UPLOAD || fault == CANCEL_UNANSWERED) {
                EXPECT_GE(gate.seen(PRINTSRV_CANCEL), 1);
            }
            if (fault != LOST) {
                EXPECT_TRUE(notices.empty()) << notices.front();
            }
        }
    give_up_reply_ms(30000);
    prt_submit_poll_ms = 3000;
    step_of_turn = nullptr;
}
