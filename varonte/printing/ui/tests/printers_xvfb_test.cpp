// A new user's first print, on a real X server (Xvfb) with the pointer and keyboard (XTest):
// Preferences > Printers adds the plotter of the print server on this machine, and File > Print
// prints the open design there; the file the server writes is the plotter's stream.
#include "platform/display/tests/xvfb_server.h"
#include "libs/base/sys.h"
#include "libs/base/tests/test_util.h"
#include "varonte/printing/ui/tests/stripes_golden.h"
#include "vt-printd/tests/program_util.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string expect_line(int fd, const std::string &prefix, int ms = 20000)
{
    for (int i = 0; i < 200; i++) {
        std::string l = test_read_line(fd, ms);
        if (l.empty())
            return "";
        if (l.compare(0, prefix.size(), prefix) == 0)
            return l;
    }
    return "";
}

std::string capture(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

struct Screen {
    std::string display;
    void run(const std::string &args) const
    {
        std::string cmd = std::string(X11SNAP) + " " + display + " " + args + " >/dev/null 2>&1";
        (void)!system(cmd.c_str());
    }
    void click(int x, int y, int button = 1) const
    {
        run("click " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(button));
    }
    std::string pixel(int x, int y) const
    {
        return capture(std::string(X11SNAP) + " " + display + " pixel " + std::to_string(x) + " " + std::to_string(y));
    }
    // Waits until the pixel is no longer `before`.
    bool changes(int x, int y, const std::string &before) const
    {
        return wait_for([&] { return pixel(x, y) != before; }, 15000);
    }
    // A part of the screen as 0xRRGGBB values.
    std::vector<uint32_t> shot(const std::string &file, int x, int y, int w, int h) const
    {
        run("shot " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h) +
            " " + file);
        std::vector<uint32_t> px;
        FILE *f = fopen(file.c_str(), "rb");
        int mw = 0, mh = 0, max = 0;
        if (f && fscanf(f, "P6 %d %d %d", &mw, &mh, &max) == 3 && fgetc(f) != EOF && mw == w && mh == h) {
            std::vector<uint8_t> raw(size_t(w) * h * 3);
            if (fread(raw.data(), 1, raw.size(), f) == raw.size())
                for (size_t i = 0; i < size_t(w) * h; i++)
                    px.push_back(uint32_t(raw[3 * i]) << 16 | uint32_t(raw[3 * i + 1]) << 8 | raw[3 * i + 2]);
        }
        if (f)
            fclose(f);
        return px;
    }
};

TEST(PrintersXvfb, ANewUserAddsThePlotterOfThisMachinesServerAndPrints)
{
    Reaper reaper;
    TestChild server;
    Screen s;
    s.display = xvfb_start(&server, "1280x1024x24", X11SNAP);
    if (s.display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-printers-xvfb-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const int port = test_free_port();
    const std::string port_text = std::to_string(port);

    // The print server of this machine: the plotter writes its stream into a folder.
    const std::string host = dir + "/host", varonte = host + "/data/Varonte";
    ASSERT_EQ(system(("mkdir -p '" + varonte + "/spool' '" + host + "/out' '" + dir + "/home'").c_str()), 0);
    ASSERT_TRUE(write_print_host_settings(varonte, port));
    write_printer_list(varonte + "/PrinterList", {stripes_plotter(CONN_FILE, host + "/out")});
    PrinterRecord remote = stripes_plotter(CONN_REMOTE, "127.0.0.1");
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&remote, key);
    ASSERT_TRUE(write_plain_profile(varonte + "/gamut/" + key));
    const std::string design = dir + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));

    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    PrintHostDaemon netd(host);
    ASSERT_GT(netd.pid, 0);

    // Varonte of a user without printers, with the design open.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    setenv("DISPLAY", s.display.c_str(), 1);
    setenv("VARONTE_DISPLAY", "sdl", 1);
    setenv("VARONTE_TRACE", "1", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("VARONTE_HOME", (dir + "/home").c_str(), 1);
    TestChild app;
    {
        SysSpawnOptions o;
        o.stdout_fd = fds[1];
        const char *args[] = {design.c_str(), nullptr};
        app.pid = sys_spawn_opts(VARONTE, args, &o);
    }
    close(fds[1]);
    for (const char *v : {"DISPLAY", "VARONTE_DISPLAY", "VARONTE_TRACE", "ASAN_OPTIONS", "VARONTE_PRINTSRV_PORT"})
        unsetenv(v);
    const int out = fds[0];
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    std::string menu = expect_line(out, "menu");
    int mx, my, line;
    ASSERT_EQ(sscanf(menu.c_str(), "menu %d %d %d", &mx, &my, &line), 3) << menu;
    auto row = [&](int k, int sep) { return my + 20 + 3 + k * line + sep * 9 + line / 2; };
    auto open_file_menu = [&] {
        const std::string before = s.pixel(mx + 30, row(0, 0));
        s.click(mx + 10, my + 10);
        EXPECT_TRUE(s.changes(mx + 30, row(0, 0), before));
    };
    int x, y;

    // File > Preferences > Printers: an empty list.
    open_file_menu();
    s.click(mx + 30, row(10, 3));
    std::string l = expect_line(out, "prefs dialog");
    ASSERT_EQ(sscanf(l.c_str(), "prefs dialog %d %d", &x, &y), 2) << l;
    const int px = x, py = y;
    ASSERT_TRUE(wait_for([&] { return s.pixel(px + 100, py + 220) == "D4D0C8\n"; }, 15000));
    s.click(px + 80, py + 242);
    l = expect_line(out, "printers dialog");
    ASSERT_EQ(sscanf(l.c_str(), "printers dialog %d %d", &x, &y), 2) << l;
    const int lx = x, ly = y;
    ASSERT_TRUE(wait_for([&] { return s.pixel(lx + 300, ly + 30) == "FFFFFF\n"; }, 15000));

    // Remote: the server's printers, one chosen.
    s.click(lx + 190, ly + 269);
    l = expect_line(out, "remote browse");
    ASSERT_EQ(sscanf(l.c_str(), "remote browse %d %d", &x, &y), 2) << l;
    const int bx = x, by = y;
    ASSERT_TRUE(wait_for([&] { return s.pixel(bx + 130, by + 37) == "FFFFFF\n"; }, 15000));
    s.click(bx + 130, by + 37);
    s.run("type 127.0.0.1");
    s.run("key Return");
    EXPECT_EQ(expect_line(out, "remote printers"), "remote printers 1");
    s.click(bx + 60, by + 82);
    EXPECT_EQ(expect_line(out, "remote printer chosen"), "remote printer chosen 0");
    s.click(bx + 125, by + 243);

    // The list shows it, ticked as offered by the print dialog.
    EXPECT_TRUE(wait_for([&] { return s.pixel(lx + 29, ly + 34) == "000000\n" || s.pixel(lx + 28, ly + 34) == "000000\n"; },
                         15000));
    std::vector<uint32_t> list = s.shot(dir + "/list.ppm", lx + 7, ly + 25, 670, 32);
    ASSERT_EQ(list.size(), size_t(670 * 32));
    int ink_name = 0, ink_conn = 0, ink_second = 0;
    for (int yy = 0; yy < 16; yy++)
        for (int xx = 0; xx < 670; xx++) {
            const bool dark = (list[size_t(yy) * 670 + xx] & 0xFF) < 0x80;
            ink_name += dark && xx >= 46 && xx < 240;
            ink_conn += dark && xx >= 246;
        }
    for (size_t i = 16 * 670; i < list.size(); i++)
        ink_second += list[i] != 0xFFFFFF;
    EXPECT_GT(ink_name, 20);  // "Plotter A"
    EXPECT_GT(ink_conn, 100); // "Connected to remote host '127.0.0.1'"
    EXPECT_EQ(ink_second, 0);

    // A right click closes the printers dialog, then the preferences.
    s.click(lx + 300, ly + 200, 3);
    EXPECT_EQ(expect_line(out, "printers dialog closed"), "printers dialog closed");
    // The preferences come back to the front.
    EXPECT_TRUE(wait_for([&] { return s.pixel(px + 100, py + 220) == "D4D0C8\n"; }, 15000));
    s.click(px + 100, py + 220, 3);
    EXPECT_TRUE(wait_for([&] { return s.pixel(px + 100, py + 220) != "D4D0C8\n"; }, 15000));

    // The printer's profile arrives from the server once the workstation connected to it.
    const std::string placeholder = dir + "/home/data/Varonte/gamut/" + key + "/Plain.cfg";
    ASSERT_TRUE(wait_for([&] { return access(placeholder.c_str(), F_OK) == 0; }, 30000));

    // File > Print, Print.
    open_file_menu();
    s.click(mx + 30, row(8, 2));
    l = expect_line(out, "print dialog");
    ASSERT_EQ(sscanf(l.c_str(), "print dialog %d %d", &x, &y), 2) << l;
    const int dx = x, dy = y;
    EXPECT_EQ(expect_line(out, "print ready"), "print ready 1");
    s.click(dx + 400, dy + 522);
    const std::string file = host + "/out/stripes.prn";
    const std::string golden = stripes_golden_stream();
    EXPECT_TRUE(wait_for([&] { return read_file_bytes(file) == golden; }, 60000))
        << read_file_bytes(host + "/kvtnetd.err");

    app.stop();
    netd.stop();
    close(out);
    reaper.collect(20000);
    (void)!system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
