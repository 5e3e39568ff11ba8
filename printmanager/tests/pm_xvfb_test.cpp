// VarontePrint on a real X server (Xvfb) through the SDL2 driver, with a print server that
// holds jobs in several states and a design given on the command line: the queue shows the
// state colours and the preview its tile with the design's chips. The screenshot is left
// beside the test for a look ("printmgr_xvfb.ppm"). And a design printed, with the pointer, on
// a print host's file printer, and a held job deleted with the pointer lets the job behind it
// print. And a job left waiting while its print server restarts prints when it starts again.
#include "platform/display/tests/xvfb_server.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/give_up_cases.h"
#include "libs/base/tests/test_util.h"
#include "printmanager/printmgr.h"
#include "printmanager/tests/pm_xvfb.h"
#include "varonte/printing/host_output.h"
#include "vt-printd/printd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// Colour counts of a binary PPM.
std::map<uint32_t, int> colours(const std::string &ppm)
{
    std::map<uint32_t, int> n;
    int w = 0, h = 0, max = 0, at = 0;
    if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &max, &at) != 3)
        return n;
    const auto *p = reinterpret_cast<const uint8_t *>(ppm.data()) + at + 1;
    if (ppm.size() < size_t(at + 1) + size_t(w) * h * 3)
        return n;
    for (int i = 0; i < w * h; i++, p += 3)
        n[uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]]++;
    return n;
}

} // namespace

TEST(PrinterManagerXvfb, QueueColoursAndPreviewTiles)
{
    PmSession pm;
    if (!pm.open_display())
        GTEST_SKIP() << "Xvfb could not start";
    const std::string &display = pm.display;
    TempHome home;
    const int port = pm.port;
    const std::string varonte = home.varonte();
    ASSERT_TRUE(write_print_host_settings(varonte, port));

    PrinterRecord printer = make_printer("Plotter A");
    copy_text(printer.papers[0].name, sizeof printer.papers[0].name, "Square");
    printer.papers[0].width = 100;
    printer.papers[0].height = 100;
    write_printer_list(varonte + "/PrinterList", {printer});
    // Jobs of a printer no daemon serves: waiting, retrying, skipped, held, failed.
    const int states[] = {JOB_WAITING, JOB_RETRY, JOB_SKIPPED, JOB_HELD, JOB_ERROR};
    for (int i = 0; i < 5; i++) {
        PrintJobRecord j = make_job("Gone", "/nowhere/x.tif");
        j.state = uint8_t(states[i]);
        copy_text(j.key, sizeof j.key, "100000000000000");
        j.key[14] = char('0' + i);
        snprintf(j.job_name, sizeof j.job_name, "studio:job%d.tif", i);
        write_job(home.spool + "/" + j.key + ".spl", j);
    }
    // Settings: window at the screen's corner, chips on.
    PrintDialogPrefs p;
    prefs_defaults(&p);
    p.win_x = 0;
    p.win_y = 0;
    p.chips_on = 1;
    p.caption_on = 1;
    uint8_t rec[PREFS_SIZE];
    prefs_write(&p, rec);
    write_file(varonte + "/PrintDialogPrefs", std::string(reinterpret_cast<char *>(rec), sizeof rec));
    // A design 60 x 40 mm with distinct chip colours.
    const std::string image = home.path + "/roses.dzn";
    TestImage t;
    t.width = 600;
    t.height = 400;
    t.res = 10;
    t.palette = {0x20C0E0, 0xE02090};
    t.pixel = [](int x, int) { return uint32_t(x / 50 % 2); };
    ASSERT_TRUE(write_image(image, t));

    PrintHostDaemon netd(home.path);
    ASSERT_TRUE(print_host_serving("127.0.0.1"));

    const char *args[] = {image.c_str(), nullptr};
    ASSERT_TRUE(pm.start(home.path, args));
    const std::string &log_path = pm.log_path;

    // Wait until the queue and the preview are drawn.
    std::string shot = home.path + "/shot.ppm";
    std::map<uint32_t, int> seen;
    int snap_status = -1;
    auto drawn = [&] {
        std::string cmd = std::string(X11SNAP) + " " + display + " shot 0 0 1024 768 " + shot + " 2>/dev/null";
        snap_status = system(cmd.c_str());
        if (snap_status != 0)
            return false;
        seen = colours(read_file_bytes(shot));
        return seen[0xFFFF00] > 460 * 16 && seen[0xFF0000] > 460 * 16 && seen[0x20C0E0] > 20 && seen[0xE02090] > 20;
    };
    bool ok = wait_for(drawn, 60000);
    const size_t shades = seen.size();
    std::string program = "running";
    if (!ok) {
        int status = sys_process_wait(pm.prog.pid, 0);
        if (status >= 0) {
            program = "ended with " + std::to_string(status);
            pm.prog.pid = -1;
        }
    }
    EXPECT_TRUE(ok) << "yellow " << seen[0xFFFF00] << " red " << seen[0xFF0000] << " chips " << seen[0x20C0E0] << "/"
                    << seen[0xE02090] << "; snapshot status " << snap_status << ", colours " << shades
                    << ", program " << program << ", its errors:\n"
                    << read_file_bytes(log_path);
    // Two waiting lines in yellow, two failed ones in red (each 460 x 16).
    EXPECT_GE(seen[0xFFFF00], 2 * 460 * 16 - 2 * 460 * 3);
    EXPECT_GE(seen[0xFF0000], 2 * 460 * 16 - 2 * 460 * 3);
    usleep(500000); // the picture left for a look shows the controls too
    drawn();
    if (system(("cp '" + shot + "' '" + home.old_cwd + "/printmgr_xvfb.ppm'").c_str()) != 0) {
    }
}

namespace {

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new PmXvfbEnv("pmxvfbtest"));

// Print lies at x 95 of VarontePrint's window.
enum { PRINT_X = 95 };

void snap(const std::string &display, const std::string &args)
{
    (void)!system((std::string(X11SNAP) + " " + display + " " + args + " >/dev/null 2>&1").c_str());
}

void click(const std::string &display, int x, int y)
{
    snap(display, "click " + std::to_string(x) + " " + std::to_string(y));
}

std::vector<std::array<int, 4>> shown_windows(const std::string &display, const char *title)
{
    return xvfb_windows_titled(X11SNAP, display, title);
}

// The state and status of every job in a spool folder, for a failure's message.
std::string spooled_jobs(const std::string &spool)
{
    std::string all;
    for (const DirItem &e : sys_list_dir(spool.c_str(), "*.spl", SYS_LIST_FILES, SYS_SORT_NAME)) {
        PrintJobRecord j;
        if (read_job(spool + "/" + e.name, &j))
            all += std::string(" [") + std::to_string(j.state) + " \"" + j.status + "\" out \"" + j.output_file + "\"]";
    }
    return all.empty() ? "none" : all;
}

// The home as a print host on port: one file printer, "Plotter A", writing pages of a 10 mm
// square paper (a print of a moment) into the folder out, with its plain profile.
bool serve_square_file_printer(const TempHome &home, int port, const std::string &out)
{
    const std::string varonte = home.varonte();
    if (!write_print_host_settings(varonte, port) || mkdir(out.c_str(), 0755) != 0)
        return false;
    PrinterRecord printer = make_printer("Plotter A", CONN_FILE);
    copy_text(printer.device, sizeof printer.device, out.c_str());
    copy_text(printer.papers[0].name, sizeof printer.papers[0].name, "Square");
    printer.papers[0].width = printer.papers[0].height = 10;
    write_printer_list(varonte + "/PrinterList", {printer});
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&printer, key);
    return write_plain_profile(varonte + "/gamut/" + key);
}

} // namespace

// A print host on 127.0.0.2 with "Generic File Output", its file printer, and a user whose
// VarontePrint prints on it as a printer of that host ('H'), Print pressed with the pointer.
// While the host's list has that printer as another host's, a box names it and nothing goes to
// the host (a job taken there would wait for ever: no daemon of that host prints it); while the
// host's printer names no folder, a box says so and nothing goes to the host; once it names one,
// the design's page is written into it.
TEST(PrinterManagerXvfb, APrintOnAHostsFilePrinterIsWrittenIntoItsFolder)
{
    PmSession pm;
    if (!pm.open_display())
        GTEST_SKIP() << "Xvfb could not start";
    const std::string &display = pm.display;
    PrintHostHome host("127.0.0.2", pm.port), user("127.0.0.1", pm.port);

    PrinterRecord files = prt_model_templates()[0];
    ASSERT_STREQ(files.name, "Generic File Output");
    memset(files.papers, 0, sizeof files.papers);
    copy_text(files.papers[0].name, sizeof files.papers[0].name, "Small");
    files.papers[0].width = files.papers[0].height = 20;
    PrinterRecord on_host = files, remote = files;
    on_host.kind = CONN_FILE;
    remote.kind = CONN_REMOTE;
    copy_text(remote.device, sizeof remote.device, "127.0.0.2");
    PrinterRecord elsewhere = remote;
    copy_text(elsewhere.device, sizeof elsewhere.device, "127.0.0.3");
    write_printer_list(host.varonte + "/PrinterList", {elsewhere}); // another host's printer there
    write_printer_list(user.varonte + "/PrinterList", {remote});
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&remote, key);
    ASSERT_TRUE(write_plain_profile(host.varonte + "/gamut/" + key));
    const std::string design = user.path + "/roses.dzn";
    TestImage t;
    t.width = 60;
    t.height = 40;
    t.res = 10;
    t.palette = {0x20C0E0, 0xE02090};
    t.pixel = [](int x, int) { return uint32_t(x / 5 % 2); };
    ASSERT_TRUE(write_image(design, t));

    // The host's print daemon reads the design through this machine's server (the raster host).
    PrintHostDaemon netd(host), netd_here(user);
    ASSERT_TRUE(print_host_serving("127.0.0.2", 30000)) << read_file_bytes(host.path + "/kvtnetd.err");
    ASSERT_TRUE(print_host_serving("127.0.0.1", 30000)) << read_file_bytes(user.path + "/kvtnetd.err");

    const char *args[] = {design.c_str(), nullptr};
    ASSERT_TRUE(pm.start(user.path, args));
    const std::string &log_path = pm.log_path;
    const int print_x = pm.mx + PRINT_X, print_y = pm.my + PM_WIN_H - 30;
    // Offered once the design is read and the host sent the printer's profile.
    auto offered = [&] { return pm_button_ink(display, user.path, print_x, print_y) > 20; };
    ASSERT_TRUE(wait_for(offered, 60000)) << "Print was never offered: " << read_file_bytes(log_path);
    // Print pressed again until `taken`, as a user would: the program greys it for a moment
    // while it reads the host's lists again, and while it sends a print (so no second one goes).
    auto print_until = [&](const std::function<bool()> &taken) {
        return wait_for(
            [&] {
                if (!taken() && offered())
                    click(display, print_x + 42, print_y + 12);
                return wait_for(taken, 5000);
            },
            90000);
    };

    // Another host's printer on the host, then no folder: each time the box tells it in words
    // (it is the size of the box laid out for them), and the host has no job.
    const char *box_title = "Varonte III Printer Interface";
    for (int outcome : {HOST_OUTPUT_ELSEWHERE, HOST_OUTPUT_NO_FOLDER}) {
        SCOPED_TRACE(outcome);
        if (outcome == HOST_OUTPUT_NO_FOLDER)
            write_printer_list(host.varonte + "/PrinterList", {on_host});
        const std::string text = prt_host_output_text(outcome, &remote);
        const XwBoxLayout want = pm_ok_box_layout(text.c_str());
        auto told_or_sent = [&] {
            return !shown_windows(display, box_title).empty() || !spooled_states(host.spool).empty();
        };
        ASSERT_TRUE(print_until(told_or_sent)) << "no box told why nothing was sent; " << read_file_bytes(log_path);
        EXPECT_EQ(spooled_states(host.spool).size(), 0u) << "a job went to the host: " << spooled_jobs(host.spool);
        std::array<int, 4> box;
        ASSERT_TRUE(pm_wait_window(display, box_title, &box)) << "no box, or more than one";
        EXPECT_EQ((std::array<int, 2>{box[2], box[3]}), (std::array<int, 2>{want.w, want.h}))
            << "the box is not the one for \"" << text << "\"";
        ASSERT_TRUE(pm_press_ok(display, box_title, box, want)) << "the box never closed";
    }

    // The host's printer writes into its folder now: the page is there, and the job ended.
    on_host = files;
    on_host.kind = CONN_FILE;
    ASSERT_LT(host.path.size() + 4, sizeof on_host.device);
    copy_text(on_host.device, sizeof on_host.device, (host.path + "/out").c_str());
    write_printer_list(host.varonte + "/PrinterList", {on_host});
    const std::string page = host.path + "/out/roses.tif";
    ASSERT_TRUE(print_until([&] { return access(page.c_str(), F_OK) == 0 || !spooled_states(host.spool).empty(); }))
        << "the print never reached the host: " << read_file_bytes(log_path);
    EXPECT_TRUE(wait_for([&] { return access(page.c_str(), F_OK) == 0 && spooled_states(host.spool).empty(); }, 60000))
        << "the page is not in the host's folder; its jobs: " << spooled_jobs(host.spool) << "; its server says:\n"
        << read_file_bytes(host.path + "/kvtnetd.err");
    UfxHandle image = UFX_Open(page.c_str(), "i");
    ASSERT_NE(image, nullptr);
    EXPECT_GT(image->info->width, 0);
    UFX_Close(image);
    EXPECT_TRUE(shown_windows(display, box_title).empty());
    pm.prog.stop();
    netd.stop();
    netd_here.stop();
}

// A held job stops its printer's queue; the job behind it waits. Selected in VarontePrint's
// queue with the pointer and deleted, the held job goes and the job behind it prints at once,
// though nothing else reaches the host: within seconds of the delete (the page is tiny), where
// a queue that moved only with the host's next upload would not move at all.
TEST(PrinterManagerXvfb, AHeldJobDeletedLetsTheJobBehindItPrint)
{
    PmSession pm;
    if (!pm.open_display())
        GTEST_SKIP() << "Xvfb could not start";
    const std::string &display = pm.display;
    TempHome home;
    const int port = pm.port;
    const std::string out = home.path + "/out";
    ASSERT_TRUE(serve_square_file_printer(home, port, out));
    const std::string design = home.path + "/behind.dzn";
    ASSERT_TRUE(write_stripes(design));
    // The held job first in the queue, the one behind it waiting.
    const std::string held_spool = home.spool + "/100000000000001.spl", behind_spool = home.spool + "/100000000000002.spl";
    PrintJobRecord held = make_job("Plotter A", "/nowhere/held.tif");
    held.state = JOB_HELD;
    copy_text(held.key, sizeof held.key, "100000000000001");
    copy_text(held.job_name, sizeof held.job_name, "studio:held.tif");
    copy_text(held.output_file, sizeof held.output_file, "held.prn");
    write_job(held_spool, held);
    PrintJobRecord behind = make_job("Plotter A", design.c_str());
    copy_text(behind.key, sizeof behind.key, "100000000000002");
    copy_text(behind.job_name, sizeof behind.job_name, "studio:behind.dzn");
    copy_text(behind.output_file, sizeof behind.output_file, "behind.prn");
    write_job(behind_spool, behind);

    PrintHostDaemon netd(home.path);
    ASSERT_TRUE(print_host_serving("127.0.0.1"));
    ASSERT_TRUE(pm.start(home.path));
    // Queue lines 16 high and 460 wide from (7, 272) inside the window, Delete at x 220.
    const int wx = pm.mx, wy = pm.my;
    // A line holds a job (dark text on white) or is selected (mostly black).
    auto line = [&](int i, bool selected) {
        const std::vector<uint32_t> px = pm_screen_rect(display, home.path, wx + 7, wy + 272 + 16 * i, 460, 16);
        const long dark = std::count_if(px.begin(), px.end(), [](uint32_t p) { return (p & 0xFFFFFF) < 0x303030; });
        return px.size() == 460 * 16 && (selected ? dark > 460 * 16 / 2 : dark > 20 && dark < 460 * 16 / 2);
    };
    ASSERT_TRUE(wait_for([&] { return line(0, false) && line(1, false); }, 30000)) << "the queue never listed both jobs";
    ASSERT_TRUE(wait_for(
        [&] {
            click(display, wx + 7 + 100, wy + 272 + 8);
            return wait_for([&] { return line(0, true); }, 3000);
        },
        30000))
        << "the held job's line never showed selected";
    click(display, wx + 220 + 42, wy + PM_WIN_H - 30 + 12);
    ASSERT_TRUE(wait_for([&] { return access(held_spool.c_str(), F_OK) != 0; }, 30000)) << "the held job was not deleted";
    EXPECT_TRUE(wait_for([&] { return access((out + "/behind.prn").c_str(), F_OK) == 0; }, 60000))
        << "the job behind the deleted one did not print; its spool file "
        << (access(behind_spool.c_str(), F_OK) == 0 ? "stays" : "went") << "; the host's output:\n"
        << read_file_bytes(home.path + "/kvtnetd.err");
    EXPECT_TRUE(wait_for([&] { return access(behind_spool.c_str(), F_OK) != 0; }, 30000));
    EXPECT_NE(access((out + "/held.prn").c_str(), F_OK), 0) << "the deleted job printed";
}

// A job waits while its printer is busy (another daemon holds the printer's lock); the print
// server stops, the printer is freed and the server starts again, with nothing uploaded since:
// the job prints within seconds, and VarontePrint, which showed it waiting, shows it gone and
// the other printer's held job still listed. A server that started the daemons only after an
// upload left the job waiting for good.
TEST(PrinterManagerXvfb, AJobWaitingWhileItsHostRestartsPrints)
{
    PmSession pm;
    if (!pm.open_display())
        GTEST_SKIP() << "Xvfb could not start";
    const std::string &display = pm.display;
    TempHome home;
    const int port = pm.port;
    const std::string out = home.path + "/out";
    ASSERT_TRUE(serve_square_file_printer(home, port, out));
    const std::string design = home.path + "/waiting.dzn";
    ASSERT_TRUE(write_stripes(design));
    const std::string waiting_spool = home.spool + "/100000000000001.spl";
    PrintJobRecord waiting = make_job("Plotter A", design.c_str());
    copy_text(waiting.key, sizeof waiting.key, "100000000000001");
    copy_text(waiting.job_name, sizeof waiting.job_name, "studio:waiting.dzn");
    copy_text(waiting.output_file, sizeof waiting.output_file, "waiting.prn");
    write_job(waiting_spool, waiting);
    // Another printer's held job stays listed throughout: the queue is read again after the restart.
    PrintJobRecord held = make_job("Gone", "/nowhere/held.tif");
    held.state = JOB_HELD;
    copy_text(held.key, sizeof held.key, "100000000000002");
    copy_text(held.job_name, sizeof held.job_name, "studio:held.tif");
    write_job(home.spool + "/100000000000002.spl", held);

    // The printer is busy: its lock is held as a running daemon holds it.
    char lock_name[100];
    printd_lock_name("Plotter A", lock_name, sizeof lock_name);
    int busy = open((home.spool + "/" + lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(flock(busy, LOCK_EX | LOCK_NB), 0);

    auto netd = std::make_unique<PrintHostDaemon>(home.path);
    ASSERT_TRUE(print_host_serving("127.0.0.1"));
    ASSERT_TRUE(pm.start(home.path));
    const int wx = pm.mx, wy = pm.my;
    // Line i of the queue holds a job's text (dark on its ground) or is empty.
    auto listed = [&](int n) {
        for (int i = 0; i < 3; i++) {
            const std::vector<uint32_t> px = pm_screen_rect(display, home.path, wx + 7, wy + 272 + 16 * i, 460, 16);
            const long dark = std::count_if(px.begin(), px.end(), [](uint32_t p) { return (p & 0xFFFFFF) < 0x303030; });
            if (px.size() != 460 * 16 || (dark > 20) != (i < n))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(wait_for([&] { return listed(2); }, 30000)) << "the queue never listed both jobs";

    // The server stops, the printer is freed, the server starts again.
    netd->stop();
    close(busy);
    ASSERT_EQ(access(waiting_spool.c_str(), F_OK), 0) << "the job printed while the printer was busy";
    netd = std::make_unique<PrintHostDaemon>(home.path);
    ASSERT_TRUE(print_host_serving("127.0.0.1"));
    EXPECT_TRUE(wait_for([&] { return access((out + "/waiting.prn").c_str(), F_OK) == 0; }, 30000))
        << "the waiting job did not print; its spool file " << (access(waiting_spool.c_str(), F_OK) == 0 ? "stays" : "went")
        << "; the host's output:\n" << read_file_bytes(home.path + "/kvtnetd.err");
    EXPECT_TRUE(wait_for([&] { return access(waiting_spool.c_str(), F_OK) != 0; }, 30000));
    EXPECT_TRUE(wait_for([&] { return listed(1); }, 30000)) << "the queue does not show the held job alone";
    pm.prog.stop();
    netd->stop();
}

// A design whose folder's path is 138 characters long, longer than a text buffer, given on the
// command line: a click into the Image field, End and Return leave the path the image, and
// Print prints it on a host's file printer. A field read cut short named no file: the image
// was dropped and Print greyed.
TEST(PrinterManagerXvfb, ALongImagePathConfirmedUnchangedIsPrinted)
{
    PmSession pm;
    if (!pm.open_display())
        GTEST_SKIP() << "Xvfb could not start";
    const std::string &display = pm.display;
    PrintHostHome host("127.0.0.2", pm.port), user("127.0.0.1", pm.port);

    PrinterRecord files = prt_model_templates()[0];
    memset(files.papers, 0, sizeof files.papers);
    copy_text(files.papers[0].name, sizeof files.papers[0].name, "Small");
    files.papers[0].width = files.papers[0].height = 20;
    PrinterRecord on_host = files, remote = files;
    on_host.kind = CONN_FILE;
    ASSERT_LT(host.path.size() + 4, sizeof on_host.device);
    copy_text(on_host.device, sizeof on_host.device, (host.path + "/out").c_str());
    remote.kind = CONN_REMOTE;
    copy_text(remote.device, sizeof remote.device, "127.0.0.2");
    write_printer_list(host.varonte + "/PrinterList", {on_host});
    write_printer_list(user.varonte + "/PrinterList", {remote});
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&remote, key);
    ASSERT_TRUE(write_plain_profile(host.varonte + "/gamut/" + key));
    std::string folder = user.path + "/";
    ASSERT_LT(folder.size(), 100u);
    folder += std::string(100 - folder.size(), 'd') + "/" + std::string(37, 'e');
    ASSERT_EQ(folder.size(), 138u);
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string design = folder + "/green.dzn";
    TestImage t;
    t.width = 60;
    t.height = 40;
    t.res = 10;
    t.palette = {0x20C040, 0x108020};
    t.pixel = [](int x, int) { return uint32_t(x / 5 % 2); };
    ASSERT_TRUE(write_image(design, t));

    // The host's print daemon reads the design through this machine's server (the raster host).
    PrintHostDaemon netd(host), netd_here(user);
    ASSERT_TRUE(print_host_serving("127.0.0.2", 30000)) << read_file_bytes(host.path + "/kvtnetd.err");
    ASSERT_TRUE(print_host_serving("127.0.0.1", 30000)) << read_file_bytes(user.path + "/kvtnetd.err");

    const char *args[] = {design.c_str(), nullptr};
    ASSERT_TRUE(pm.start(user.path, args));
    const std::string &log_path = pm.log_path;
    const int print_x = pm.mx + PRINT_X, print_y = pm.my + PM_WIN_H - 30;
    auto offered = [&] { return pm_button_ink(display, user.path, print_x, print_y) > 20; };
    ASSERT_TRUE(wait_for(offered, 60000)) << "Print was never offered: " << read_file_bytes(log_path);

    // The Image field (380 x 22 at 105, 75): a click, End, Return, nothing typed. The keys come
    // before the presses on Print below, which act only once Print is offered again.
    click(display, pm.mx + 105 + 190, pm.my + 75 + 11);
    snap(display, "key End");
    snap(display, "key Return");
    const std::string page = host.path + "/out/green.tif";
    EXPECT_TRUE(wait_for(
        [&] {
            if (access(page.c_str(), F_OK) != 0 && spooled_states(host.spool).empty() && offered())
                click(display, print_x + 42, print_y + 12);
            return wait_for([&] { return access(page.c_str(), F_OK) == 0; }, 5000);
        },
        90000))
        << "the design was not printed; Print " << (offered() ? "offered" : "greyed") << "; the host's jobs "
        << spooled_jobs(host.spool) << "; " << read_file_bytes(log_path);
    UfxHandle image = UFX_Open(page.c_str(), "i");
    ASSERT_NE(image, nullptr);
    EXPECT_GT(image->info->width, 0);
    UFX_Close(image);
    pm.prog.stop();
    netd.stop();
    netd_here.stop();
}
