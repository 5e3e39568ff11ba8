// VarontePrint on a real X server (Xvfb), its printer chosen with the pointer: whenever Print is
// not offered for the chosen printer, the line under the profile says why, in red: its host
// refuses connections, answers garbage, or has no profile for it. And a selected job's status
// shows whole above the queue. The words are checked by the width of their ink against the text
// laid out with the toolkit.
#include "libs/base/msg.h"
#include "libs/base/tests/test_util.h"
#include "platform/display/display.h"
#include "printmanager/printmgr.h"
#include "printmanager/tests/pm_xvfb.h"
#include "vt-printd/printd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

// The printer combo at (100, 5), 220 x 22, its list dropped below it in rows of 16; the status
// line at (102, 58), 378 x 16; Print at x 95, 30 above the bottom.
enum { COMBO_X = 100, COMBO_Y = 5, COMBO_H = 22, ROW_H = 16, STATUS_X = 102, STATUS_Y = 58, STATUS_W = 378,
       STATUS_H = 16, PRINT_X = 95 };
// The programs' network time-outs: a host that answers out of step is found out within them.
const int NET_TIMEOUT_MS = 5000;

void click(const std::string &display, int x, int y)
{
    (void)!system((std::string(X11SNAP) + " " + display + " click " + std::to_string(x) + " " + std::to_string(y) +
                   " >/dev/null 2>&1")
                      .c_str());
}

// A host that takes every connection and answers it with text of another protocol; the
// connection stays open until the client closes it.
struct GarbageHost {
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
    GarbageHost(const char *address, int port)
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 16) != 0) {
            close(listener);
            listener = -1;
            return;
        }
        thread = std::thread([this] { serve(); });
    }
    void serve()
    {
        std::vector<int> open;
        while (!stop) {
            std::vector<pollfd> p{{listener, POLLIN, 0}};
            for (int s : open)
                p.push_back({s, POLLIN, 0});
            if (poll(p.data(), p.size(), 100) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                static const char text[] = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                if (s >= 0 && send(s, text, sizeof text - 1, MSG_NOSIGNAL) >= 0)
                    open.push_back(s);
                else if (s >= 0)
                    close(s);
            }
            for (size_t i = 1; i < p.size(); i++) {
                char buf[512];
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) && recv(p[i].fd, buf, sizeof buf, 0) <= 0) {
                    close(p[i].fd);
                    std::erase(open, p[i].fd);
                }
            }
        }
        for (int s : open)
            close(s);
    }
    ~GarbageHost()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            close(listener);
    }
};

PrinterRecord remote(const char *name, const char *host)
{
    PrinterRecord r = make_printer(name, CONN_REMOTE);
    copy_text(r.device, sizeof r.device, host);
    copy_text(r.papers[0].name, sizeof r.papers[0].name, "Square");
    r.papers[0].width = r.papers[0].height = 10;
    return r;
}

// The left and right ends of the ink (pixels `is_ink` takes) of a line of the screen at (x, y),
// w x 16: {-1, -1} when there is none, {-2, -2} when the shot failed.
template <typename Ink>
std::array<int, 2> ink_ends(const std::string &display, const std::string &dir, int x, int y, int w, Ink is_ink)
{
    const std::vector<uint32_t> px = pm_screen_rect(display, dir, x, y, w, STATUS_H);
    if (px.empty())
        return {-2, -2};
    std::array<int, 2> ends{-1, -1};
    for (int yy = 0; yy < STATUS_H; yy++)
        for (int xx = 0; xx < w; xx++)
            if (is_ink(px[size_t(yy) * size_t(w) + size_t(xx)])) {
                ends[0] = ends[0] < 0 ? xx : std::min(ends[0], xx);
                ends[1] = std::max(ends[1], xx);
            }
    return ends;
}

// The left and right ends of the strong red ink of the status line, as ink_ends gives them.
std::array<int, 2> red_ink(const std::string &display, const std::string &dir, int x, int y)
{
    return ink_ends(display, dir, x, y, STATUS_W,
                    [](uint32_t p) { return (p >> 16 & 0xFF) > 0xC0 && (p >> 8 & 0xFF) < 0x50 && (p & 0xFF) < 0x50; });
}

std::string no_answer(const char *host)
{
    char text[200];
    snprintf(text, sizeof text, msg_format(816, "The print server %s does not answer."), host);
    return text;
}

} // namespace

TEST(PrinterManagerStatusXvfb, APrinterWithoutPrintSaysWhy)
{
    PmSession pm;
    if (!pm.open_display())
        GTEST_SKIP() << "Xvfb could not start";
    const std::string &display = pm.display;
    const int port = pm.port;
    // 127.0.0.2 serves "Good" (with a profile) and "Bare" (none); nothing listens on
    // 127.0.0.3; 127.0.0.4 answers garbage.
    PrintHostHome host("127.0.0.2", port), user("127.0.0.1", port);
    const PrinterRecord good = remote("Good", "127.0.0.2"), refusing = remote("Refusing", "127.0.0.3"),
                        garbage = remote("Garbage", "127.0.0.4"), bare = remote("Bare", "127.0.0.2");
    PrinterRecord on_host = good, bare_on_host = bare;
    on_host.kind = bare_on_host.kind = CONN_FILE;
    copy_text(on_host.device, sizeof on_host.device, (host.path + "/out").c_str());
    copy_text(bare_on_host.device, sizeof bare_on_host.device, (host.path + "/out").c_str());
    write_printer_list(host.varonte + "/PrinterList", {on_host, bare_on_host});
    write_printer_list(user.varonte + "/PrinterList", {good, refusing, garbage, bare});
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&good, key);
    ASSERT_TRUE(write_plain_profile(host.varonte + "/gamut/" + key));
    const std::string design = user.path + "/roses.dzn";
    ASSERT_TRUE(write_stripes(design));
    GarbageHost garbage_host("127.0.0.4", port);
    ASSERT_GE(garbage_host.listener, 0);
    PrintHostDaemon netd(host);
    ASSERT_TRUE(print_host_serving("127.0.0.2", 30000)) << read_file_bytes(host.path + "/kvtnetd.err");

    const char *args[] = {design.c_str(), nullptr};
    ASSERT_TRUE(pm.start(user.path, args, NET_TIMEOUT_MS));
    const std::string &log_path = pm.log_path;
    const int mx = pm.mx, my = pm.my;
    const int print_x = mx + PRINT_X, print_y = my + PM_WIN_H - 30;
    auto offered = [&] { return pm_button_ink(display, user.path, print_x, print_y) > 20; };
    auto greyed = [&] { return pm_greyed(pm_button_ink(display, user.path, print_x, print_y), 21); };
    auto status = [&] { return red_ink(display, user.path, mx + STATUS_X, my + STATUS_Y); };
    // The good host's printer offers Print and has nothing to say.
    ASSERT_TRUE(wait_for(offered, 60000)) << "Print was never offered: " << read_file_bytes(log_path);
    EXPECT_EQ(status()[0], -1) << "a reason shows while Print is offered";
    // A printer picked as a user does: the combo clicked, its list waited for (its first row lies
    // over the window's ground), the printer's row clicked, the list waited for to close. The
    // ground is the toolkit's face colour, seen drawn before the first click: on a busy machine
    // the window may show its buttons before its ground. A shot that failed shows neither.
    const int gx = mx + COMBO_X + 60, gy = my + COMBO_Y + COMBO_H + 3;
    const uint32_t ground = dpy_sys_color(DPY_COLOR_BTNFACE);
    auto pixel = [&] {
        const std::vector<uint32_t> px = pm_screen_rect(display, user.path, gx, gy, 1, 1);
        return px.empty() ? std::optional<uint32_t>() : px[0];
    };
    auto shut = [&] { return pixel() == ground; };
    auto dropped = [&] {
        const std::optional<uint32_t> p = pixel();
        return p && *p != ground;
    };
    auto pick = [&](int index) {
        // A click the window missed is given again: the combo's while its list is shut, the
        // row's while the list stays.
        bool row_clicked = false;
        return xvfb_click_until(
            shut,
            [&] {
                if (!dropped()) {
                    click(display, mx + COMBO_X + 110, my + COMBO_Y + COMBO_H / 2);
                    if (!wait_for(dropped, 20000))
                        return;
                }
                click(display, gx, my + COMBO_Y + COMBO_H + 1 + ROW_H * index + ROW_H / 2);
                row_clicked = true;
            },
            [&] { return row_clicked && shut(); }, 5, 20000);
    };

    struct Case {
        const char *what;
        int index;
        std::string text;
    } cases[] = {
        {"a host that refuses connections", 1, no_answer("127.0.0.3")},
        {"a host that answers garbage", 2, no_answer("127.0.0.4")},
        {"a host without a profile for the printer", 3, msg_text(814)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(pick(c.index)) << "the printer's list never opened and closed";
        // The host is found out within its time-outs, and the next poll (5 s) after them.
        const int want = XwGetTextWidth(XwFontNormal, c.text.c_str());
        std::array<int, 2> ink{-1, -1};
        const bool told = wait_for(
            [&] {
                ink = status();
                return greyed() && ink[0] >= 0 && std::abs(ink[1] - ink[0] + 1 - want) <= 6;
            },
            2 * NET_TIMEOUT_MS + 20000);
        EXPECT_TRUE(told) << "Print " << (offered() ? "offered" : "greyed") << "; red ink from " << ink[0] << " to "
                          << ink[1] << ", the words \"" << c.text << "\" are " << want << " wide; "
                          << read_file_bytes(log_path);
    }

    // Back to the good printer: Print again, and nothing said.
    ASSERT_TRUE(pick(0)) << "the printer's list never opened and closed";
    EXPECT_TRUE(wait_for([&] { return offered() && status()[0] == -1; }, 30000));
    pm.prog.stop();
    netd.stop();
}

namespace {
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new PmXvfbEnv("pmstatustest"));
} // namespace

// A failed job whose status is longer than its queue line holds: once selected with the
// pointer, the line above the queue shows that status whole.
TEST(PrinterManagerStatusXvfb, ASelectedJobsStatusShowsWhole)
{
    PmSession pm;
    if (!pm.open_display())
        GTEST_SKIP() << "Xvfb could not start";
    const std::string &display = pm.display;
    PrintHostHome home("127.0.0.1", pm.port);
    write_printer_list(home.varonte + "/PrinterList", {make_printer("Plotter A")});
    // A job of a printer no daemon serves, failed as the daemon fails it on a folder it cannot write.
    PrintJobRecord job = make_job("Gone", "/nowhere/x.tif");
    job.state = JOB_ERROR;
    copy_text(job.key, sizeof job.key, "100000000000000");
    copy_text(job.job_name, sizeof job.job_name, "studio:Roses in the garden, second colourway.dzn");
    printd_failed_status(printd_folder_failure("/srv/prints/customers/house/out", EROFS).c_str(), job.status,
                         sizeof job.status);
    write_job(home.spool + "/" + job.key + ".spl", job);
    PrintHostDaemon netd(home);
    ASSERT_TRUE(print_host_serving("127.0.0.1", 30000)) << read_file_bytes(home.path + "/kvtnetd.err");

    ASSERT_TRUE(pm.start(home.path));
    const std::string &log_path = pm.log_path;
    const int mx = pm.mx, my = pm.my;
    // The queue's first line, and the line above the queue.
    const int line_x = mx + 7, line_y = my + 272, above_y = my + 250, w = 476;
    auto red = [](uint32_t p) { return (p >> 16 & 0xFF) > 0xC0 && (p >> 8 & 0xFF) < 0x50 && (p & 0xFF) < 0x50; };
    auto dark = [](uint32_t p) { return (p >> 16 & 0xFF) < 0x50 && (p >> 8 & 0xFF) < 0x50 && (p & 0xFF) < 0x50; };
    ASSERT_TRUE(wait_for([&] { return ink_ends(display, home.path, line_x, line_y, 460, red)[0] >= 0; }, 30000))
        << "the failed job was never listed: " << read_file_bytes(log_path);
    // A shot that failed reads {-2, -2}: taken again.
    std::array<int, 2> unselected{-2, -2};
    ASSERT_TRUE(wait_for([&] { return (unselected = ink_ends(display, home.path, mx + 5, above_y, w, dark))[0] != -2; },
                         30000))
        << "no shot of the line above the queue";
    EXPECT_EQ(unselected[0], -1) << "a status shows with no job selected";
    click(display, line_x + 100, line_y + 8);
    const std::string status = job.status;
    XwFont *font = XwGetTextWidth(XwFontNormal, status.c_str()) > w ? XwFontNarrow : XwFontNormal;
    const int want = XwGetTextWidth(font, status.c_str());
    std::array<int, 2> ink{-1, -1};
    EXPECT_TRUE(wait_for(
        [&] {
            ink = ink_ends(display, home.path, mx + 5, above_y, w, dark);
            return ink[0] >= 0 && std::abs(ink[1] - ink[0] + 1 - want) <= 6;
        },
        20000))
        << "ink from " << ink[0] << " to " << ink[1] << ", the status \"" << status << "\" is " << want << " wide";
    pm.prog.stop();
    netd.stop();
}
