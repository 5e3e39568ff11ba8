// Printer drivers: the exact streams of HP-RTL (DesignJet 5000 and generic), Encad and
// HP-PCL5 for small pages, and their failures.
#include "output_fixture.h"
#include "vt-printd/devcolour.h"
#include "vt-printd/drivers.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

const char rtl_end[] = "\033*rC\033%1BPG;\033%-12345X@PJL EOJ\r\n";
const char cmy_palette[] = "\033*v0a255b255c4I\033*v255a0b255c2I\033*v255a255b0c1I\033*v255a0b0c3I"
                           "\033*v0a255b0c5I\033*v0a0b255c6I\033*v0a0b0c7I\033*v255a255b255c0I";

std::string bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s += char(b);
    return s;
}

std::string plane(const char *end, std::initializer_list<int> v)
{
    return "\033*b" + std::to_string(v.size()) + end + bytes(v);
}

std::string pjl_head(const char *extra)
{
    return std::string("\033%-12345X@PJL JOB NAME = \"host:design\"\n@PJL SET PALETTESOURCE = SOFTWARE\n") + extra;
}

const std::string colour_pjl = "@PJL SET RENDERMODE = COLOR\n@PJL SET COLORSPACE = DEVICERGB\n"
                               "@PJL SET COLORSPACE = DEVICE\n@PJL SET RENDERINTENT = COLORIMETRIC\n";

} // namespace

TEST(Drivers, DesignJet5000DoublesPixelsAndSendsFourPlanes)
{
    DriverRig rig;
    rig.model("Model 5xxx");
    printd_settings.options[0] = 2; // best quality: "QL100" without ';' on this model
    // Row 0 full C, M and Y: black only. Row 1 cyan only.
    std::string rows = device_rows(10, 2, [](int, int y) { return y ? 0x000000FFu : 0xFFFFFFFFu; });
    ASSERT_EQ(rig.print(HPRTL_Driver, 10, 2, rows), 0);
    std::string config = bytes({7, 6, 1, 0});
    for (int c : {0x00, 0x01, 0x02, 0x03, 0x34, 0x35})
        config += bytes({4, 0xB0, 2, 0x58, 0, 2, 1, c});
    std::string golden = pjl_head("@PJL SET PRINTAREA = INKEDAREA\n@PJL SET RENDERMODE = COLOR\n"
                                  "@PJL SET COLORSPACE = DEVICERGB\n@PJL SET COLORSPACE = DEVICE\n"
                                  "@PJL SET RENDERINTENT = COLORIMETRIC\n@PJL SET ORIENTATION = PORTRAIT\n"
                                  "@PJL SET MARGINS = NORMAL\n") +
                         "\033%1BBP5,1;INSC;PS 8000,4000;IW;QL100\033%1A\033&a1N\033*r20S\033*t300R\033*g52W" +
                         config + "\033*r1A\033*b0M";
    // 20 pixels after doubling: 3 bytes a plane, K, C, M, Y, then two empty planes.
    golden += plane("V", {0xFF, 0xFF, 0xF0}) + plane("V", {0, 0, 0}) + plane("V", {0, 0, 0}) +
              plane("V", {0, 0, 0}) + "\033*b0V\033*b0W";
    golden += plane("V", {0, 0, 0}) + plane("V", {0xFF, 0xFF, 0xF0}) + plane("V", {0, 0, 0}) +
              plane("V", {0, 0, 0}) + "\033*b0V\033*b0W";
    golden += rtl_end;
    EXPECT_EQ(rig.output(), golden);
}

TEST(Drivers, EncadHasNoJobHeaderButTheCommonEnd)
{
    DriverRig rig;
    printd_settings.options[0] = 1;
    std::string rows = device_rows(10, 1, [](int x, int) { return x < 8 ? 0x00FFFF00u : 0x000000FFu; });
    ASSERT_EQ(rig.print(ENRTL_Driver, 10, 1, rows), 0);
    EXPECT_STREQ(printd_job.model, "Encad");
    std::string golden = std::string("\033E\033%1A\033&a1N\033*b0M\033*v6W") + bytes({0, 0, 3, 8, 8, 8}) +
                         cmy_palette + "\033*r10S\033*t300R\033*t5698r25p11V\033*t5698r0p0V\033*b0M\033*r1A";
    // Planes yellow, magenta, cyan: pixels 0-7 magenta and yellow, 8-9 cyan.
    golden += plane("V", {0xFF, 0}) + plane("V", {0xFF, 0}) + plane("W", {0, 0xC0}) + rtl_end;
    EXPECT_EQ(rig.output(), golden);
}

TEST(Drivers, GenericRtlMonoAndPrinterDithering)
{
    struct Case {
        const char *name, *model;
        int dither;
        std::string setup, rows;
    };
    // 4 x 1 page: pixel bytes 0-2 = 10 x, byte 3 = 0, 255, 0, 255.
    const std::string pjl_end = "@PJL SET PRINTAREA = INKEDAREA\n@PJL SET RESOLUTION = 300\n"
                                "\033%1BBP5,1;INSC;PS 8000,4000;IW;QL0;\033%1A\033&a1N\033*v6W";
    std::string grey_palette;
    for (int i = 0; i < 256; i++)
        grey_palette += "\033*v" + std::to_string(i) + "a" + std::to_string(i) + "b" + std::to_string(i) + "c" +
                        std::to_string(i) + "I";
    const Case cases[] = {
        {"mono, square matrix", "Mono", 0,
         pjl_head("@PJL SET RENDERMODE = GRAYSCALE\n") + pjl_end + bytes({0, 1, 1, 0, 0, 0}) +
             "\033*v255a255b255c0I\033*v0a0b0c1I\033*r4S\033*t300R\033*b0M\033*r1A",
         plane("W", {0x50})},
        {"colour, printer dithering", "Designjet", 2,
         pjl_head(colour_pjl.c_str()) + pjl_end + bytes({0, 3, 0, 8, 8, 8}) + "\033*r4S\033*t300R\033*b0M\033*r1A",
         plane("W", {0, 0, 0, 10, 10, 10, 20, 20, 20, 30, 30, 30})},
        {"mono, printer dithering", "Mono", 2,
         pjl_head("@PJL SET RENDERMODE = GRAYSCALE\n") + pjl_end + bytes({0, 1, 8, 0, 0, 0}) + grey_palette +
             "\033*r4S\033*t300R\033*b0M\033*r1A",
         plane("W", {255, 0, 255, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig;
        rig.model(c.model);
        printd_settings.options[1] = uint16_t(c.dither);
        // The rows stand for what the packer made; the driver reads the bytes as they come.
        std::string rows = device_rows(4, 1, [](int x, int) {
            uint32_t v = uint32_t(10 * x);
            return v | v << 8 | v << 16 | (x & 1 ? 255u : 0u) << 24;
        });
        ASSERT_EQ(rig.print(HPRTL_Driver, 4, 1, rows), 0);
        EXPECT_EQ(rig.output(), c.setup + c.rows + rtl_end);
    }
}

TEST(Drivers, QualityAndColourPackersByOption)
{
    struct Case {
        DriverEntry driver;
        const char *model;
        int dither, quality;
        std::string mark; // must appear in the stream
        uint32_t white;   // the white pixel of the packer chosen
    };
    const Case cases[] = {
        {HPRTL_Driver, "Model 5xxx", 0, 2, "IW;QL100\033", 0x00000000},
        {HPRTL_Driver, "Model 5xxx", 1, 0, "IW;QL0;\033", 0x00000000},
        {HPRTL_Driver, "Designjet", 0, 2, "IW;QL100;\033", 0x00000000},
        {HPRTL_Driver, "Designjet", 2, 1, "IW;QL51;\033", 0x00FFFFFF},
        {HPRTL_Driver, "Designjet", 9, 0, std::string("\033*v6W\0\0\3", 8), 0x00000000}, // unknown: matrix
        {HPPCL5_Driver, "Mono", 0, 0, "\033*r1U", 0x00000000},
        {HPPCL5_Driver, "LaserJet", 1, 0, "\033*r-3U", 0x00000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " option " << c.dither);
        DriverRig rig;
        rig.model(c.model);
        printd_settings.options[0] = uint16_t(c.quality);
        printd_settings.options[1] = uint16_t(c.dither);
        ASSERT_EQ(rig.print(c.driver, 2, 1, device_rows(2, 1, [](int, int) { return 0u; })), 0);
        EXPECT_NE(rig.output().find(c.mark), std::string::npos);
        EXPECT_EQ(ras_white_pixel, c.white);
    }
}

TEST(Drivers, Pcl5Streams)
{
    struct Case {
        const char *model;
        int dither;
        std::string golden;
    };
    const std::string tail = "\033*r8S\033*r2T\033*t300R\033*r1A";
    const Case cases[] = {
        // Byte 3 = 255 on row 0 only.
        {"Mono", 0, "\033E\033*b0M\033&l2O\033*r1U" + tail + plane("W", {0xFF}) + plane("W", {0})},
        // C on row 0; K on row 1, printed as C + M + Y with option 1.
        {"LaserJet", 1,
         "\033E\033*b0M\033&l2O\033*r-3U" + tail + plane("V", {0xFF}) + plane("V", {0}) + plane("W", {0}) +
             plane("V", {0xFF}) + plane("V", {0xFF}) + plane("W", {0xFF})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        DriverRig rig;
        rig.model(c.model);
        printd_settings.options[1] = uint16_t(c.dither);
        std::string rows = device_rows(8, 2, [&](int, int y) {
            if (c.dither == 0)
                return y ? 0u : 0xFF000000u;
            return y ? 0xFF000000u : 0x000000FFu;
        });
        ASSERT_EQ(rig.print(HPPCL5_Driver, 8, 2, rows), 0);
        EXPECT_EQ(rig.output(), c.golden + "\033*rC\033E");
    }
}

// Where each driver puts black: a row of 16 pixels, 0-3 black only, 4-7 cyan, magenta and
// yellow, 8-11 cyan only, 12-15 paper. Samples of 0 and 255 dot the same with every method.
TEST(Drivers, BlackAddingOptions)
{
    struct Case {
        const char *what;
        DriverEntry driver;
        const char *model;
        int dither;
        std::string rows; // the row's records, then the end
    };
    const std::string eight_rows = "\033*b0V\033*b0W";
    const Case cases[] = {
        // Generic RTL: yellow, magenta, cyan; black only with variable diffusion, as C + M + Y.
        {"RTL, square matrix", HPRTL_Driver, "Designjet", 0,
         plane("V", {0x0F, 0}) + plane("V", {0x0F, 0}) + plane("W", {0x0F, 0xF0}) + rtl_end},
        {"RTL, variable diffusion", HPRTL_Driver, "Designjet", 1,
         plane("V", {0xFF, 0}) + plane("V", {0xFF, 0}) + plane("W", {0xFF, 0xF0}) + rtl_end},
        {"RTL, fine matrix", HPRTL_Driver, "Designjet", 3,
         plane("V", {0x0F, 0}) + plane("V", {0x0F, 0}) + plane("W", {0x0F, 0xF0}) + rtl_end},
        // DesignJet 5000 (pixels doubled): K, C, M, Y. Black is where all three inks meet,
        // plus the black plane with variable diffusion; the three inks give way to it.
        {"5000, square matrix", HPRTL_Driver, "Model 5xxx", 0,
         plane("V", {0, 0xFF, 0, 0}) + plane("V", {0, 0, 0xFF, 0}) + plane("V", {0, 0, 0, 0}) +
             plane("V", {0, 0, 0, 0}) + eight_rows + rtl_end},
        {"5000, variable diffusion", HPRTL_Driver, "Model 5xxx", 1,
         plane("V", {0xFF, 0xFF, 0, 0}) + plane("V", {0, 0, 0xFF, 0}) + plane("V", {0, 0, 0, 0}) +
             plane("V", {0, 0, 0, 0}) + eight_rows + rtl_end},
        // PCL5: cyan, magenta, yellow; black as C + M + Y with Floyd-Steinberg and the fine matrix.
        {"PCL5, square matrix", HPPCL5_Driver, "LaserJet", 0,
         plane("V", {0x0F, 0xF0}) + plane("V", {0x0F, 0}) + plane("W", {0x0F, 0}) + "\033*rC\033E"},
        {"PCL5, Floyd-Steinberg", HPPCL5_Driver, "LaserJet", 1,
         plane("V", {0xFF, 0xF0}) + plane("V", {0xFF, 0}) + plane("W", {0xFF, 0}) + "\033*rC\033E"},
        {"PCL5, fine matrix", HPPCL5_Driver, "LaserJet", 2,
         plane("V", {0xFF, 0xF0}) + plane("V", {0xFF, 0}) + plane("W", {0xFF, 0}) + "\033*rC\033E"},
    };
    std::string row = device_rows(16, 1, [](int x, int) {
        static const uint32_t quarter[] = {0xFF000000u, 0x00FFFFFFu, 0x000000FFu, 0u};
        return quarter[x / 4];
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DriverRig rig;
        rig.model(c.model);
        printd_settings.options[1] = uint16_t(c.dither);
        ASSERT_EQ(rig.print(c.driver, 16, 1, row), 0);
        std::string out = rig.output();
        ASSERT_GE(out.size(), c.rows.size());
        EXPECT_EQ(out.substr(out.size() - c.rows.size()), c.rows);
    }
}

TEST(Drivers, FailuresAndCancelling)
{
    std::string rows = device_rows(16, 4, [](int, int) { return 0x80808080u; });
    for (DriverEntry d : {HPRTL_Driver, HPPCL5_Driver, ENRTL_Driver}) {
        {
            DriverRig rig;
            FILE *f = fopen((rig.home.path + "/out.prn").c_str(), "w");
            fputs("last page", f);
            fclose(f);
            EXPECT_EQ(rig.print(d, 16, 4, rows, 2), PRINTD_ROW_READ_ERROR) << "the raster stream ended early";
            EXPECT_EQ(rig.output(), "last page") << "a failed page replaces no file";
        }
        {
            // The disk fills up: writes past 100 bytes fail.
            DriverRig rig;
            rlimit old, small = {100, RLIM_INFINITY};
            getrlimit(RLIMIT_FSIZE, &old);
            small.rlim_max = old.rlim_max;
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &small);
            int r = rig.print(d, 16, 4, rows);
            setrlimit(RLIMIT_FSIZE, &old);
            signal(SIGXFSZ, SIG_DFL);
            EXPECT_EQ(r, PRINTD_ROW_WRITE_ERROR) << "the output cannot be written";
            EXPECT_EQ(access((rig.home.path + "/out.prn").c_str(), F_OK), -1);
        }
        {
            // A job deleted by a client stops after the row in hand, ends the page, and its
            // file goes away.
            DriverRig rig;
            copy_text(printd_spool_name, sizeof printd_spool_name, "deleted.spl");
            EXPECT_EQ(rig.print(d, 16, 4, rows), 0);
            EXPECT_EQ(access((rig.home.path + "/out.prn").c_str(), F_OK), -1);
        }
    }
}

TEST(Drivers, TheJobNameCannotInjectPjl)
{
    DriverRig rig;
    copy_text(printd_job.job_name, sizeof printd_job.job_name, "a\"\r\n@PJL FSDELETE NAME = \"0:\\x\"");
    ASSERT_EQ(rig.print(HPRTL_Driver, 2, 1, device_rows(2, 1, [](int, int) { return 0u; })), 0);
    std::string out = rig.output();
    EXPECT_NE(out.find("@PJL JOB NAME = \"a@PJL FSDELETE NAME = 0:\\x\"\n"), std::string::npos);
}

TEST(Drivers, TableFindsDriversByExactName)
{
    EXPECT_EQ(driver_find_name("HP-RTL"), HPRTL_Driver);
    EXPECT_EQ(driver_find_name("EN-RTL"), ENRTL_Driver);
    EXPECT_EQ(driver_find_name("HP-PCL5"), HPPCL5_Driver);
    EXPECT_EQ(driver_find_name("hp-rtl"), nullptr);
}

TEST(Drivers, LanguagesWithoutADriverAreNotFound)
{
    // Their jobs fail with "Driver not found" rather than sending raw device rows.
    for (const char *name : {"Canon BJ", "Canon BJC", "Canon CLC", "Epson ESC/P2", "IRIS SmartJet", "IRIS Realist",
                             "PostScript", "ColorPass", "TekPhaser", "Image File", "MacOSX", "Windows"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(driver_find_name(name), RowRecorder_Driver);
    }
}
