// One print host on one machine: kvtnetd takes a job, starts the print daemon, which asks
// kvtnetd for a raster server, receives the page's rows, prints every copy into the
// printer's file and removes the job when it is done.
#include "libs/base/tests/test_util.h"
#include "libs/base/printsrv.h"
#include "printd_fixtures.h"
#include "program_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The host's settings, naming port, and the file printer "Plotter A" (HP-RTL, its device
// the home) with a plain profile.
void add_plotter(const TempHome &home, int port)
{
    const std::string varonte = home.varonte();
    ASSERT_TRUE(write_print_host_settings(varonte, port));
    PrinterRecord printer = make_printer("Plotter A", CONN_FILE, "HP-RTL");
    copy_text(printer.device, sizeof printer.device, home.path.c_str());
    write_printer_list(varonte + "/PrinterList", {printer});
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&printer, key);
    ASSERT_TRUE(write_plain_profile(varonte + "/gamut/" + key));
}

// A design of 6 x 3 pixels in two colours, black and white columns by turns.
TestImage stripes()
{
    TestImage t;
    t.width = 6;
    t.height = 3;
    t.palette = {0x000000, 0xFFFFFF};
    t.pixel = [](int x, int) { return uint32_t(x % 2); };
    return t;
}

// A job of image for "Plotter A" under job_key, printed into the home's "plot.rtl".
PrintJobRecord plot_job(const TempHome &home, const std::string &image, const char *job_key)
{
    PrintJobRecord j = make_job("Plotter A", image.c_str());
    copy_text(j.key, sizeof j.key, job_key);
    copy_text(j.output_file, sizeof j.output_file, (home.path + "/plot.rtl").c_str());
    return j;
}

// The job's record sent on the connection c as its spool file.
bool put_job(int c, const char *job_key, const PrintJobRecord &j)
{
    uint8_t rec[JOB_RECORD_SIZE];
    job_record_write(&j, rec);
    return printsrv_put_spool_file(c, job_key, rec, sizeof rec) == 1;
}

TEST(PrintHost, AnUploadedJobIsPrintedToTheEnd)
{
    TempHome home;
    Reaper reaper;
    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(add_plotter(home, port));

    // The design: two colours, shown in its first colourway, 2 x 1 tiles of 6 x 3 pixels.
    const std::string image = home.path + "/stripes.dzn";
    TestImage t = stripes();
    t.ways = {{"Night", {0x102030, 0x405060}, {}}};
    ASSERT_TRUE(write_image(image, t));

    std::string err_path = home.path + "/kvtnetd.err";
    PrintHostDaemon netd(home.path);
    ASSERT_GT(netd.pid, 0);
    ASSERT_TRUE(wait_for(
        [&] {
            int c = printsrv_connect("127.0.0.1");
            if (c >= 0)
                net_close(c);
            return c >= 0;
        },
        10000));

    int c = printsrv_connect("127.0.0.1");
    ASSERT_GE(c, 0);
    char job_key[16];
    ASSERT_EQ(printsrv_new_job_id(c, job_key), 1);
    PrintJobRecord j = plot_job(home, image, job_key);
    j.copies = 2;
    j.tiles_across = 2;
    j.tile_colourway[0] = 1;
    j.tile_colourway[1] = 1;
    j.tile_hspace = 1; // 10 pixels at 254 dpi
    ASSERT_TRUE(put_job(c, job_key, j));
    net_close(c);

    const std::string spool = job_spool_path(home.spool.c_str(), job_key);
    EXPECT_TRUE(wait_for([&] { return access(spool.c_str(), F_OK) != 0; }, 60000)) << "job finished";

    netd.stop();
    EXPECT_EQ(reaper.collect(20000), 0);
    unsetenv("VARONTE_PRINTSRV_PORT");

    // The HP-RTL stream of the page, written anew by each copy.
    std::string out = read_file_bytes(home.path + "/plot.rtl");
    std::string golden = std::string("\033%-12345X@PJL JOB NAME = \"\"\n@PJL SET PALETTESOURCE = SOFTWARE\n"
                                     "@PJL SET RENDERMODE = COLOR\n@PJL SET COLORSPACE = DEVICERGB\n"
                                     "@PJL SET COLORSPACE = DEVICE\n@PJL SET RENDERINTENT = COLORIMETRIC\n"
                                     "@PJL SET PRINTAREA = INKEDAREA\n@PJL SET RESOLUTION = 254\n"
                                     "\033%1BBP5,1;INSC;PS 400,400;IW;QL0;\033%1A\033&a1N\033*v6W") +
                         std::string("\x00\x00\x03\x08\x08\x08", 6) +
                         "\033*v0a255b255c4I\033*v255a0b255c2I\033*v255a255b0c1I\033*v255a0b0c3I"
                         "\033*v0a255b0c5I\033*v0a0b255c6I\033*v0a0b0c7I\033*v255a255b255c0I"
                         "\033*r22S\033*t254R\033*b0M\033*r1A";
    // 22 pixels: tile (0-5), gap (6-15), tile (16-21). The inks of the two colours, 255 minus
    // (10, 20, 30) and (40, 50, 60), go through the square matrix: every tile pixel makes a
    // dot but pixel 3 of the tiles (yellow on rows 1 and 2, magenta on row 2).
    const uint8_t full = 0xFC, gap3 = 0xEC;
    const uint8_t rows[3][3] = {{full, full, full}, {gap3, full, full}, {gap3, gap3, full}}; // Y, M, C
    for (const auto &r : rows)
        for (int p = 0; p < 3; p++)
            golden += std::string(p < 2 ? "\033*b3V" : "\033*b3W") + char(r[p]) + '\0' + char(r[p]);
    golden += "\033*rC\033%1BPG;\033%-12345X@PJL EOJ\r\n";
    EXPECT_EQ(out, golden) << read_file_bytes(err_path);
}

// A host whose settings name another port, with nothing about it in its environment: the
// daemon it starts reaches it on that port.
TEST(PrintHost, AHostOnAnotherPortPrints)
{
    TempHome home;
    Reaper reaper;
    const int port = test_free_port();
    unsetenv("VARONTE_PRINTSRV_PORT");
    ASSERT_NO_FATAL_FAILURE(add_plotter(home, port));
    const std::string image = home.path + "/stripes.dzn";
    ASSERT_TRUE(write_image(image, stripes()));

    PrintHostDaemon netd(home.path);
    ASSERT_GT(netd.pid, 0);
    int c = -1;
    ASSERT_TRUE(wait_for([&] { return (c = printsrv_connect_port("127.0.0.1", port)) >= 0; }, 10000));
    char job_key[16];
    ASSERT_EQ(printsrv_new_job_id(c, job_key), 1);
    ASSERT_TRUE(put_job(c, job_key, plot_job(home, image, job_key)));
    net_close(c);

    const std::string spool = job_spool_path(home.spool.c_str(), job_key);
    EXPECT_TRUE(wait_for([&] { return access(spool.c_str(), F_OK) != 0; }, 60000))
        << "job left in the spool: " << read_file_bytes(spool).substr(82, 80) << "\n"
        << read_file_bytes(home.path + "/kvtnetd.err");
    netd.stop();
    EXPECT_EQ(reaper.collect(20000), 0);
    const std::string out = read_file_bytes(home.path + "/plot.rtl");
    EXPECT_EQ(out.substr(0, 9), "\033%-12345X");
    EXPECT_NE(out.find("@PJL EOJ"), std::string::npos);
}

} // namespace
