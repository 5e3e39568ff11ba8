// A new user's first print, on a real X server (Xvfb) with the pointer and keyboard (XTest):
// Preferences > Printers adds the plotter of the print server on this machine, and File > Print
// prints the open design there; the file the server writes is the plotter's stream.
#include "libs/base/sys.h"
#include "libs/base/tests/test_util.h"
#include "varonte/editing/tests/xvfb_shot.h"
#include "varonte/printing/ui/tests/printers_driver.h"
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

TEST(PrintersXvfb, ANewUserAddsThePlotterOfThisMachinesServerAndPrints)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1280x1024x24", X11SNAP);
    if (display.empty())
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
    TestChild app;
    int out = -1;
    start_varonte(display, dir + "/home", design.c_str(), &app, &out);
    unsetenv("VARONTE_PRINTSRV_PORT");
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));

    // File > Preferences > Printers, Remote: the server's printer. The list shows it, ticked
    // as offered by the print dialog: its name and connection in the first row, nothing in
    // the second.
    int ink_name = 0, ink_conn = 0, ink_second = 0;
    ASSERT_TRUE(add_server_printer(display, dir, out, [&] { return menu.pick(0, {10}); }, "127.0.0.1",
                                   [&](int lx, int ly) {
                                       const Shot list = shoot(display, dir, lx + 7, ly + 25, 670, 32);
                                       for (int y = 0; y < list.h; y++)
                                           for (int x = 0; x < list.w; x++) {
                                               const bool dark = (list.at(x, y) & 0xFF) < 0x80;
                                               ink_name += y < 16 && dark && x >= 46 && x < 240;
                                               ink_conn += y < 16 && dark && x >= 246;
                                               ink_second += y >= 16 && list.at(x, y) != 0xFFFFFF;
                                           }
                                   }));
    EXPECT_GT(ink_name, 20);  // "Plotter A"
    EXPECT_GT(ink_conn, 100); // "Connected to remote host '127.0.0.1'"
    EXPECT_EQ(ink_second, 0);

    // The printer's profile arrives from the server once the workstation connected to it.
    const std::string placeholder = dir + "/home/data/Varonte/gamut/" + key + "/Plain.cfg";
    ASSERT_TRUE(wait_for([&] { return access(placeholder.c_str(), F_OK) == 0; }, 30000));

    // File > Print, Print.
    ASSERT_TRUE(menu.pick(0, {8}));
    int x, y;
    std::string l = expect_line(out, "print dialog");
    ASSERT_EQ(sscanf(l.c_str(), "print dialog %d %d", &x, &y), 2) << l;
    const int dx = x, dy = y;
    EXPECT_EQ(expect_line(out, "print ready"), "print ready 1");
    snap(display, "click " + std::to_string(dx + 400) + " " + std::to_string(dy + 522));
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
