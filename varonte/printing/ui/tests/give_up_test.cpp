// A print the user gives up on the "sending" box does not print, from the print dialog and from
// the profile manager's calibration print, against a print server of the build whose replies are
// held back on the way at chosen requests; and an upload whose reply never came is told as not
// confirmed, not as a host that does not answer, and is not made twice.
#include "libs/base/job_submit.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/reply_gate.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/xw_aside.h"
#include "libs/xw/tests/xw_fixture.h"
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

// The states of the spool files in a folder.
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

size_t files_in(const std::string &folder)
{
    size_t n = 0;
    DIR *d = opendir(folder.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        n += e->d_name[0] != '.';
    if (d)
        closedir(d);
    return n;
}

enum { ID_PRINT = 29, MSG_SENDING = 143 };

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

    Hosts()
    {
        copy_text(local.name, sizeof local.name, "Local P");
        copy_text(remote_b.name, sizeof remote_b.name, "Remote B");
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        setenv("VARONTE_NET_REPLY_MS", "1500", 1);
        setenv("VARONTE_NET_CONNECT_MS", "1500", 1);
        write_printer_list(here.varonte + "/PrinterList", {local, remote_b});
        PrinterRecord there = stripes_plotter(CONN_FILE, remote.path + "/out");
        copy_text(there.name, sizeof there.name, "Remote B");
        write_printer_list(remote.varonte + "/PrinterList", {there});
        char key[PRT_FOLDER_KEY_SIZE];
        prt_folder_key(&remote_b, key);
        write_plain_profile(remote.varonte + "/gamut/" + key);
        netd_here = std::make_unique<PrintHostDaemon>(here);
        netd_remote = std::make_unique<PrintHostDaemon>(remote);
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
        unsetenv("VARONTE_NET_REPLY_MS");
        unsetenv("VARONTE_NET_CONNECT_MS");
        unsetenv("VARONTE_PRINTSRV_PORT");
    }
};

} // namespace

// Each caller's print to the 'H' printer, the host's replies held from a chosen request on:
// - given up while the new key is on its way: no upload reaches the host;
// - given up while the upload's reply is on its way: the job is withdrawn, nothing stays queued;
// - as that, with the withdrawal's reply never coming: the user is told it may still print;
// - not given up, the upload's reply never coming: the user is told the host did not confirm
//   the job (not that it does not answer), and the job, found held on the host afterwards, is
//   released once: one key asked, one job.
TEST(GiveUp, APrintGivenUpDoesNotPrintAndAnUnconfirmedOneIsToldSo)
{
    enum Caller { DIALOG, CALIBRATION };
    enum Fault { BEFORE_UPLOAD, AFTER_UPLOAD, CANCEL_UNANSWERED, UNCONFIRMED };
    const char *caller_names[] = {"print dialog", "calibration print"};
    const char *fault_names[] = {"before the upload", "after the upload", "withdrawal unanswered", "unconfirmed"};
    job_settle_pause_ms = 100;
    job_settle_tries = 60;
    std::function<void()> step;
    step_of_turn = &step;
    prt_dialog_timer_ms = 0;
    xw_aside_watch_ms = 0; // the user's moves come at idle waits, which timers would skip
    for (Caller caller : {DIALOG, CALIBRATION})
        for (Fault fault : {BEFORE_UPLOAD, AFTER_UPLOAD, CANCEL_UNANSWERED, UNCONFIRMED}) {
            SCOPED_TRACE(std::string(caller_names[caller]) + ", " + fault_names[fault]);
            Hosts hosts;
            ASSERT_TRUE(hosts.connected());
            job_submit_notices();
            ReplyGate &gate = *hosts.gate;
            const int held = fault == BEFORE_UPLOAD ? PRINTSRV_NEW_JOB_ID : PRINTSRV_PUT_SPOOL;
            gate.hold(held);
            const std::string unconfirmed = job_submit_unconfirmed_text("127.0.0.3");
            char no_answer[200];
            snprintf(no_answer, sizeof no_answer, msg_format(816, "%s"), "127.0.0.3");
            bool gave_up = false, told_unconfirmed = false, told_no_answer = false;
            const auto start = Clock::now();
            auto late = [&] { return Clock::now() - start > std::chrono::seconds(30); };
            int phase = 0;
            step = [&] {
                if (fault != UNCONFIRMED && !gave_up && gate.seen(held) > 0 && xw_box_shows(msg_text(MSG_SENDING))) {
                    if (fault == CANCEL_UNANSWERED)
                        gate.hold(PRINTSRV_CANCEL);
                    // The replies come on only once the print was given up (below).
                    xw_press_box_button(0); // Cancel
                    gave_up = true;
                } else if (xw_box_shows(unconfirmed.c_str())) {
                    told_unconfirmed = true;
                    xw_press_box_button(0);
                } else if (xw_box_shows(no_answer)) {
                    told_no_answer = true;
                    xw_press_box_button(0);
                } else if (late()) {
                    xw_press_box_button(0);
                }
                XwWin *dlg = prt_print_dialog_handle();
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
            gate.release(PRINTSRV_PUT_SPOOL);
            gate.release(PRINTSRV_NEW_JOB_ID);
            // A withdrawal's reply is let go only once the submission stopped waiting for it.
            EXPECT_TRUE(job_submit_wait(30000));
            gate.release(PRINTSRV_CANCEL);
            const std::vector<int> states = spooled(hosts.remote.spool);
            const std::vector<std::string> notices = job_submit_notices();
            if (fault == UNCONFIRMED) {
                EXPECT_FALSE(gave_up);
                EXPECT_TRUE(told_unconfirmed);
                EXPECT_FALSE(told_no_answer);
                EXPECT_EQ(gate.seen(PRINTSRV_NEW_JOB_ID), 1);
                for (int s : states)
                    EXPECT_NE(s, JOB_HELD);
                EXPECT_LE(states.size(), 1u);
            } else {
                EXPECT_TRUE(gave_up);
                EXPECT_TRUE(states.empty()) << states.size() << " job(s) left on the host";
                EXPECT_EQ(files_in(hosts.remote.path + "/out"), 0u);
                EXPECT_FALSE(told_no_answer);
            }
            if (fault == BEFORE_UPLOAD) {
                EXPECT_EQ(gate.seen(PRINTSRV_PUT_SPOOL), 0);
            }
            if (fault == AFTER_UPLOAD || fault == CANCEL_UNANSWERED) {
                EXPECT_GE(gate.seen(PRINTSRV_CANCEL), 1);
            }
            const std::string may_print = job_submit_not_withdrawn_text("127.0.0.3");
            const bool told_may_print = std::find(notices.begin(), notices.end(), may_print) != notices.end();
            EXPECT_EQ(told_may_print, fault == CANCEL_UNANSWERED);
        }
    step_of_turn = nullptr;
}
