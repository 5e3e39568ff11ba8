// Varonte on a real X server (Xvfb) with the pointer: File > Print on a printer of a print host
// ('H') whose own list has that printer as another host's. Print shows a box that names the
// printer and sends nothing; taken, the job would wait on that host for ever, as no print daemon
// of it prints another host's printer.
#include "libs/base/tests/give_up_cases.h"
#include "libs/base/tests/test_util.h"
#include "varonte/editing/tests/xvfb_shot.h"
#include "varonte/printing/host_output.h"
#include "varonte/printing/ui/tests/stripes_golden.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

TEST(ElsewhereXvfb, APrintOnAPrinterItsHostHasAsAnotherHostsIsNotSentAndNamesThePrinter)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1280x1024x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    const int port = test_free_port();
    PrintHostHome host("127.0.0.2", port), user("127.0.0.1", port);
    // The user's printer of the host 127.0.0.2; there, the same name is a printer of 127.0.0.3.
    const PrinterRecord remote = stripes_plotter(CONN_REMOTE, "127.0.0.2");
    write_printer_list(user.varonte + "/PrinterList", {remote});
    write_printer_list(host.varonte + "/PrinterList", {stripes_plotter(CONN_REMOTE, "127.0.0.3")});
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&remote, key);
    ASSERT_TRUE(write_plain_profile(host.varonte + "/gamut/" + key));
    const std::string design = user.path + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    PrintHostDaemon netd(host);
    ASSERT_TRUE(print_host_serving("127.0.0.2", 30000)) << read_file_bytes(host.path + "/kvtnetd.err");

    TestChild app;
    int out = -1;
    start_varonte(display, user.path, design.c_str(), &app, &out);
    unsetenv("VARONTE_PRINTSRV_PORT");
    ASSERT_GT(app.pid, 0);
    KeptTrace trace{out, {}};
    ASSERT_NE(trace.next("ready"), "");
    MenuBar menu{display, user.path};
    ASSERT_TRUE(menu.read(trace.next("menu")));

    // File > Print, Print once the host's profile is offered.
    ASSERT_TRUE(menu.pick(0, {8}));
    const std::string l = trace.next("print dialog");
    int px = 0, py = 0;
    ASSERT_EQ(sscanf(l.c_str(), "print dialog %d %d", &px, &py), 2) << l;
    ASSERT_TRUE(wait_for([&] { return trace.next("print ready", 1000) == "print ready 1"; }, 60000))
        << "the print dialog never offered the printer";
    click(display, px + 400, py + 522);
    std::string said;
    do
        said = trace.next("", 120000);
    while (!said.empty() && said.compare(0, 13, "print result ") != 0 && said.compare(0, 4, "box ") != 0);
    const std::string text = prt_host_output_text(HOST_OUTPUT_ELSEWHERE, &remote);
    int bx = 0, by = 0, at = 0;
    ASSERT_EQ(sscanf(said.c_str(), "box %d %d %n", &bx, &by, &at), 2) << "Print: " << said;
    EXPECT_EQ(said.substr(size_t(at)), text);
    EXPECT_NE(text.find("Plotter A"), std::string::npos) << text;
    EXPECT_TRUE(spooled_states(host.spool).empty()) << "a job went to the host";
    // The box goes with its button, and still nothing went.
    auto shown = [&] { return !shown_windows(display, "Varonte III Error").empty(); };
    EXPECT_TRUE(xvfb_click_until(shown, [&] { click(display, bx, by); }, [&] { return !shown(); }, 10, 3000))
        << "the box never closed";
    EXPECT_TRUE(spooled_states(host.spool).empty());
    app.stop();
    close(out);
    netd.stop();
}
