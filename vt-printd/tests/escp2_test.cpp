// Epson ESC/P2 and Canon BJC: exact streams of small pages built from the command layouts,
// the weaving schedule rebuilt into planes by a decoder of the passes, exact announcements
// over LPR, and the entries that have nothing to print.
#include "output_fixture.h"
#include "vt-printd/devcolour.h"
#include "vt-printd/drivers.h"

#include <gtest/gtest.h>
#include <map>

namespace {

std::string bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s += char(uint8_t(b));
    return s;
}

// The length and position arguments of these commands go low byte first: 400 becomes 90 01 in hex.
std::string u16(int v) { return bytes({v & 255, (v >> 8) & 255}); }

// Pixels as C, M, Y, K bytes of 0 or 255: every dithering makes exactly those dots.
uint32_t cmyk(bool c, bool m, bool y, bool k)
{
    // C sits in the lowest byte and K in the highest, so yellow with black is 0xFFFF0000. Each
    // flag gives a full byte because samples between 0 and 255 would make the dots depend on the
    // dithering method.
    return (c ? 0xFFu : 0) | (m ? 0xFF00u : 0) | (y ? 0xFF0000u : 0) | (k ? 0xFF000000u : 0);
}

// A 12 x 2 page: row 0 C+M+Y (black) at 0-3, C at 4-7, M at 8-11; row 1 Y everywhere,
// K at 11.
std::string small_rows()
{
    // The page covers both ways to get black: pixels 0-3 of row 0 reach it only through C+M+Y, and
    // pixel 11 of row 1 has K on top of yellow. In the planes below both leave a K dot alone,
    // which is why row 1 has yellow as FF E0, pixels 0-10, and not FF F0.
    return device_rows(12, 2, [](int x, int y) {
        if (y == 0)
            return x < 4 ? cmyk(1, 1, 1, 0) : x < 8 ? cmyk(1, 0, 0, 0) : cmyk(0, 1, 0, 0);
        return cmyk(0, 0, 1, x == 11);
    });
}
// Its planes C, M, Y, K per row, 2 bytes each.
const std::string small_planes[2][4] = {
    {bytes({0x0F, 0}), bytes({0, 0xF0}), bytes({0, 0}), bytes({0xF0, 0})},
    {bytes({0, 0}), bytes({0, 0}), bytes({0xFF, 0xE0}), bytes({0, 0x10})},
};
// The colour numbers that follow ESC r and ESC i, indexed in the plane order C, M, Y, K used by
// the rest of these tests.
const int codes[4] = {2, 1, 4, 0};

// The commands expected before any raster data. The unit u is 3600 / dpi, so 10 stands for 360 dpi
// and 5 for 720. The first 14 bytes end just after it, and one test compares only those.
std::string escp2_head(int u, int weave, int dot)
{
    return bytes({0x1B, '@', 0x1B, '(', 'G', 1, 0, 1, 0x1B, '(', 'U', 1, 0, u, 0x1B, 'U', 1, 0x1B, '(', 'i', 1, 0,
                  weave, 0x1B, '(', 'e', 2, 0, 0, dot});
}

// An LPR printer on a fake daemon.
struct LprPrinter : DriverRig {
    // Prints go to the daemon listening on this port of the loopback address. The short reply
    // timeout makes a missing answer fail the test in seconds rather than a minute.
    explicit LprPrinter(int port)
    {
        printer.kind = CONN_LPR;
        copy_text(printer.device, sizeof printer.device, "127.0.0.1");
        lpr_port = port;
        lpr_reply_timeout_ms = 2000;
    }
    // The port and timeout are globals, so without this later tests would still talk to the fake
    // daemon. The body runs before the DriverRig base is destroyed, and the counter file is
    // removed relative to the directory current at that moment.
    ~LprPrinter()
    {
        lpr_port = 0;
        lpr_reply_timeout_ms = 60000;
        unlink(".vt-print_job_count");
    }
};

// The four plane rows of every raster row, rebuilt from a weaving stream; false when the
// stream does not parse or a row comes twice.
struct Woven {
    // One map per plane in the order C, M, Y, K, from raster row to its packed bytes. Blank rows
    // are not stored, so a missing key means a row without dots.
    std::map<int, std::string> rows[4];
    bool ok = true;
    int passes = 0;
};

// Walks the stream pass by pass from start, the offset just after the head. A pass is its vertical
// position followed by four colour blocks of n nozzle rows, b bytes each; nozzle k of a pass at p
// prints raster row p + k * step. For a width of 12, b is 2.
Woven decode_weave(const std::string &s, size_t start, int n, int step, int pitch, int unit, int w)
{
    Woven out;
    int b = (w + 7) / 8;
    size_t i = start;
    // Moves past the expected bytes only when they match, so a mismatch leaves i at the command
    // that differs.
    auto take = [&](const std::string &expect) {
        if (s.compare(i, expect.size(), expect) != 0)
            return false;
        i += expect.size();
        return true;
    };
    while (i < s.size() && s[i] == 0x1B) {
        if (!take(bytes({0x1B, '(', 'V', 2, 0}))) {
            out.ok = false;
            return out;
        }
        int p = uint8_t(s[i]) | uint8_t(s[i + 1]) << 8;
        i += 2;
        out.passes++;
        for (int c = 0; c < 4; c++) {
            if (!take(bytes({0x1B, 'r', codes[c], 0x1B, '$', 0, 0, 0x1B, '.', 0, pitch, unit, n}) + u16(w))) {
                out.ok = false;
                return out;
            }
            for (int k = 0; k < n; k++, i += size_t(b)) {
                std::string row = s.substr(i, size_t(b));
                // Nozzles with nothing to print still send zero bytes. Leaving these out keeps a
                // blank row from counting as a second print of a row that another pass fills.
                if (row == std::string(size_t(b), '\0'))
                    continue;
                // emplace refuses a key that is already there, which is how a row with dots sent
                // by two passes is caught. With step 4, nozzle 2 of the pass at 63 gives row 71.
                if (!out.rows[c].emplace(p + k * step, row).second)
                    out.ok = false;
            }
        }
    }
    // The loop stops at the first byte that is not ESC, here the form feed. What remains must be
    // exactly the form feed and the closing reset, so stray bytes at the end also fail.
    out.ok = out.ok && s.substr(i) == "\x0C\x1B@";
    return out;
}

} // namespace

// The same page and options go through three model groups. Group 0 sends planes with ESC r and ESC
// ., while groups 1 and 2 share a form that adds ESC ( D to the head and sends planes with ESC i.
TEST(Escp2, FourColourFormsByModelGroup)
{
    struct Case {
        const char *model;
        int group;
    };
    for (const Case &c : {Case{"Standard", 0}, Case{"Model 9600", 1}, Case{"Model 10000", 2}}) {
        SCOPED_TRACE(c.model);
        DriverRig rig;
        rig.model(c.model);
        printd_dpi = 360;
        printd_settings.options[1] = 0; // variable diffusion with level table B
        printd_settings.options[3] = 2; // dot size
        printd_settings.options[4] = 1; // microweave
        ASSERT_EQ(rig.print(ESCP2_Driver, 12, 2, small_rows()), 0);
        std::string golden = escp2_head(10, 2, 2);
        if (c.group)
            golden += bytes({0x1B, '(', 'D', 4, 0, 0x40, 0x0B, 8, 8});
        for (int y = 0; y < 2; y++) {
            golden += bytes({0x1B, '(', 'V', 2, 0, y, 0});
            for (int k = 0; k < 4; k++) {
                // The two forms count the width differently: ESC . takes 12 pixels, after a row
                // count of 1, while ESC i takes 2 bytes and then 1 row.
                if (c.group == 0)
                    golden += bytes({0x1B, 'r', codes[k], 0x1B, '$', 0, 0, 0x1B, '.', 0, 10, 10, 1, 12, 0});
                else
                    golden += bytes({0x1B, '$', 0, 0, 0x1B, 'i', codes[k], 0, 1, 2, 0, 1, 0});
                golden += small_planes[y][k];
            }
        }
        golden += "\x0C\x1B@";
        EXPECT_EQ(rig.output(), golden);
        EXPECT_EQ(ras_packer, &ras_pack_cmyk_ucr);
    }
}

TEST(Escp2, HighQualityLaysThePageOutAt720)
{
    struct Case {
        int dpi, quality;
        int dpi_after, width_after;
    };
    // 100 mm of paper: 1417 pixels at 360 dpi, 1181 at 300, 2834 at 720.
    const Case cases[] = {{360, 1, 720, 2834}, {360, 0, 360, 1417}, {720, 1, 720, 2834}, {300, 1, 720, 2834}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, quality " << c.quality);
        DriverRig rig;
        printd_job.dpi = uint16_t(c.dpi);
        // The geometry is worked out at the job's own resolution first, so the width checked below
        // shows whether setup laid the page out again. At 720 dpi, 100 mm is 2834.6 pixels, cut
        // down to 2834.
        ASSERT_TRUE(printd_job_geometry());
        printd_settings.options[0] = uint16_t(c.quality);
        ASSERT_EQ(ESCP2_Driver(DRIVER_SETUP), 0);
        EXPECT_EQ(printd_dpi, c.dpi_after);
        EXPECT_EQ(printd_fdpi, float(c.dpi_after));
        EXPECT_EQ(printd_page_width, c.width_after);
        EXPECT_TRUE(driver_size_known);
    }
    // The unit of the head: 3600 / 720.
    DriverRig rig;
    printd_dpi = 360;
    printd_page_width = printd_page_height = 200;
    printd_settings.options[0] = 1;
    ASSERT_EQ(rig.print(ESCP2_Driver, 12, 2, small_rows()), 0);
    // Fourteen bytes reach just past the unit, so the microweave and dot size arguments given here
    // play no part.
    EXPECT_EQ(rig.output().substr(0, 14), escp2_head(5, 1, 0).substr(0, 14));
}

// Checks the schedule's numbers directly, then that the driver's setup accepts and refuses the
// same resolutions as escp2_weave_params.
TEST(Escp2, WeavingScheduleAndRefusedResolutions)
{
    Escp2Weave w;
    ASSERT_TRUE(escp2_weave_params("Model 3000", 720, &w));
    EXPECT_EQ(w.nozzles, 63);
    EXPECT_EQ(w.step, 4);
    // From first to last nozzle the head spans 62 * 4 + 1 = 249 rows, which fit in 256.
    EXPECT_EQ(w.ring, 256);
    std::vector<std::pair<int, int>> passes;
    escp2_weave_schedule(w, 400, [&](int, int p, int n) { passes.emplace_back(p, n); });
    // Rows 0-3 start with 63, 47, 31 and 15 nozzles; the pass at 4 has none and is not sent.
    std::vector<std::pair<int, int>> first(passes.begin(), passes.begin() + 7);
    // The shortened first passes make the later ones join without gaps or repeats. The pass at 1
    // has 47 nozzles and ends at row 1 + 46 * 4 = 185, and the pass at 189 carries on 4 rows
    // further. In the same way 2 ends at 122 before 126, and 3 ends at 59 before 63.
    EXPECT_EQ(first, (std::vector<std::pair<int, int>>{{0, 63}, {1, 47}, {2, 31}, {3, 15}, {63, 63}, {126, 63}, {189, 63}}));

    struct Case {
        const char *model;
        int dpi;
        bool ok;
        int step, ring;
    };
    const Case cases[] = {
        {"Model 5000", 360, true, 2, 128}, {"Model 5000", 180, true, 1, 128}, // 64 rows would lose a row
        {"PhotoEX", 720, true, 8, 128},    {"PhotoEX", 90, true, 1, 32},
        {"Model 3000", 150, false, 0, 0},  {"Model 3000", 7200, false, 0, 0}, // unit or step 0
        {"Model 3000", 600, false, 0, 0},  {"Model 3000", 1440, false, 0, 0}, // rows would be missed
        {"PhotoEX", 60, false, 0, 0},      {"PhotoEX", 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " at " << c.dpi);
        Escp2Weave v{};
        ASSERT_EQ(escp2_weave_params(c.model, c.dpi, &v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v.step, c.step);
            EXPECT_EQ(v.ring, c.ring);
        }
        DriverRig rig;
        rig.model(c.model);
        printd_dpi = c.dpi;
        // A refused resolution has to stop the job at setup, with 10, before anything is printed.
        EXPECT_EQ(ESCP2_Driver(DRIVER_SETUP), c.ok ? 0 : 10);
    }
}

TEST(Escp2, WovenPassesRebuildThePlanes)
{
    struct Case {
        const char *model;
        int dpi, w, h;
    };
    const Case cases[] = {{"PhotoEX", 720, 12, 2}, {"PhotoEX", 360, 19, 70}, {"Model 3000", 720, 9, 300},
                          {"Model 5000", 360, 12, 130}, {"Model 3000", 180, 8, 65}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " at " << c.dpi << ", " << c.w << " x " << c.h);
        DriverRig rig;
        rig.model(c.model);
        printd_dpi = c.dpi;
        printd_settings.options[1] = 0; // Floyd-Steinberg: 0 and 255 make exactly their dots
        // Must depend on x and y alone: it is called once to make the device rows and again below
        // to work out the expected planes. Each ink follows its own bit of the hash, so mixtures
        // of inks turn up across the page.
        auto px = [](int x, int y) {
            uint32_t r = uint32_t(x * 7919 + y * 104729) * 2654435761u;
            return cmyk(r & 0x100, r & 0x2000, r & 0x40000, r & 0x8000000);
        };
        ASSERT_EQ(rig.print(ESCP2_Driver, c.w, c.h, device_rows(c.w, c.h, px)), 0);
        Escp2Weave w;
        ASSERT_TRUE(escp2_weave_params(c.model, c.dpi, &w));
        std::string head = escp2_head(w.unit, 0, 0) + (c.dpi != 720 ? bytes({0x1B, '+', 0x0F}) : "");
        std::string out = rig.output();
        ASSERT_EQ(out.substr(0, head.size()), head);
        Woven woven = decode_weave(out, head.size(), w.nozzles, w.step, w.pitch, w.unit, c.w);
        ASSERT_TRUE(woven.ok);
        // Without a callback the schedule only counts its passes, which must equal the number
        // found in the stream.
        EXPECT_EQ(woven.passes, escp2_weave_schedule(w, c.h, nullptr));
        int b = (c.w + 7) / 8;
        // Going 300 rows past the page shows that no nozzle puts dots below its end: the expected
        // planes stay blank there.
        for (int y = 0; y < c.h + 300; y++) {
            std::string planes[4];
            for (std::string &p : planes)
                p.assign(size_t(b), '\0');
            for (int x = 0; x < c.w && y < c.h; x++) {
                uint32_t v = px(x, y);
                // Black is printed where K is set or where all three inks meet, and the other
                // three planes then give way to it.
                bool k = (v >> 24) || ((v & 0xFF) && (v & 0xFF00) && (v & 0xFF0000));
                bool on[4] = {!k && (v & 0xFF), !k && (v & 0xFF00), !k && (v & 0xFF0000), k};
                for (int p = 0; p < 4; p++)
                    if (on[p])
                        planes[p][size_t(x / 8)] |= char(0x80 >> (x % 8));
            }
            for (int p = 0; p < 4; p++) {
                auto it = woven.rows[p].find(y);
                std::string got = it == woven.rows[p].end() ? std::string(size_t(b), '\0') : it->second;
                ASSERT_EQ(got, planes[p]) << "row " << y << " plane " << p;
            }
        }
    }
}

// LPR names the size of the data file before sending it, so the driver has to know the length of
// its stream in advance. Each page is printed to a file first, and that output gives both the size
// and the bytes the daemon must receive.
TEST(Escp2, AnnouncementsEqualTheBytesSent)
{
    FakeLpd lpd;
    struct Case {
        const char *model;
        int dpi;
    };
    const Case cases[] = {{"Standard", 360}, {"Model 9500", 720}, {"PhotoEX", 720}, {"Model 3000", 360}, {"Model 5000", 180}};
    unsigned seed = 7;
    for (const Case &c : cases) {
        for (int round = 0; round < 3; round++) {
            seed = seed * 1103515245u + 12345u;
            // The seed sequence is fixed, so each run tries the same sizes. Shifting before the
            // cast keeps the values positive, giving widths of 1-40 and heights of 1-150.
            int w = 1 + int(seed >> 8) % 40, h = 1 + int(seed >> 16) % 150;
            SCOPED_TRACE(testing::Message() << c.model << " " << w << " x " << h);
            std::string rows = device_rows(w, h, [](int x, int y) { return uint32_t(x * 31 + y * 17) * 2654435761u; });
            std::string file_bytes;
            {
                // This rig is gone before the LPR one is built, since both work on the same global
                // printer and settings.
                DriverRig file_rig;
                file_rig.model(c.model);
                printd_dpi = c.dpi;
                printd_settings.options[1] = 1;
                ASSERT_EQ(file_rig.print(ESCP2_Driver, w, h, rows), 0);
                file_bytes = file_rig.output();
            }
            LprPrinter rig(lpd.port);
            rig.model(c.model);
            printd_dpi = c.dpi;
            printd_settings.options[1] = 1;
            ASSERT_EQ(rig.print(ESCP2_Driver, w, h, rows), 0);
            // The daemon fills these fields from outside the test's thread, so they are read under
            // its lock.
            std::lock_guard<std::mutex> g(lpd.m);
            // The line is the byte 3, the size in decimal, a space and then more text; only the
            // part before the space is compared.
            EXPECT_EQ(lpd.data_line.substr(0, lpd.data_line.find(' ')), "\003" + std::to_string(file_bytes.size()));
            EXPECT_EQ(lpd.data, file_bytes);
        }
    }
}

TEST(CanonBjc, StreamAndDithering)
{
    DriverRig rig;
    printd_dpi = 360;
    printd_page_width = 2880;  // 80 units of 36 pixels
    printd_page_height = 3960; // 110
    printd_settings.options[0] = 2;
    printd_settings.options[1] = 0; // error diffusion
    ASSERT_EQ(rig.print(CanonBJC_Driver, 12, 2, small_rows()), 0);
    EXPECT_FALSE(driver_size_known);
    // The packer is not the one ESC/P2 uses, yet the small page must come out as the same four
    // planes, with C+M+Y turned into K.
    EXPECT_EQ(ras_packer, &ras_pack_cmyk);
    // Counts after a command letter are low byte first, but the resolution is high byte first: 01
    // 68 is 360. The page size goes out in the 36-pixel units above, as 110 and 80.
    std::string golden = bytes({0x1B, '[', 'K', 2, 0, 0, 0x0F, 0x1B, '(', 'd', 2, 0, 0x01, 0x68, 0x1B, '(', 'c', 3, 0,
                                0x10, 11, 0, 0x1B, '(', 'g', 3, 0, 110, 1, 80, 0x1B, '(', 'a', 1, 0, 1});
    // The count of 3 covers the colour letter and two data bytes. C, M and Y end with a carriage
    // return so the next plane lands on the same row; only after K does ESC ( e move down by one.
    for (int y = 0; y < 2; y++)
        for (int k = 0; k < 4; k++)
            golden += bytes({0x1B, '(', 'A', 3, 0, "CMYK"[k]}) + small_planes[y][k] +
                      (k < 3 ? bytes({0x0D}) : bytes({0x1B, '(', 'e', 2, 0, 0, 1}));
    EXPECT_EQ(rig.output(), golden + "\x0C");
}

TEST(Escp2, FailuresAndEntriesThatPrintNothing)
{
    std::string rows = device_rows(16, 40, [](int, int) { return 0x80808080u; });
    for (const char *model : {"Standard", "Model 9000", "PhotoEX"}) {
        SCOPED_TRACE(model);
        DriverRig rig;
        rig.model(model);
        printd_dpi = 720;
        // The last argument ends the raster stream early, at 5 for a page of 40 rows.
        EXPECT_EQ(rig.print(ESCP2_Driver, 16, 40, rows, 5), PRINTD_ROW_READ_ERROR);
        EXPECT_EQ(access((rig.home.path + "/out.prn").c_str(), F_OK), -1) << "a failed page leaves no file";
        DriverRig gone;
        gone.model(model);
        printd_dpi = 720;
        // No spool file of this name is made here, which the driver takes as a job deleted by its
        // client. That counts as a normal end, so the result is 0 and not an error.
        copy_text(printd_spool_name, sizeof printd_spool_name, "deleted.spl");
        EXPECT_EQ(gone.print(ESCP2_Driver, 16, 40, rows), 0);
    }
    // These entries refuse both setup and printing with the no-driver row. The table may still
    // find them by name, as IRIS Realist below, and the job then fails at its first call.
    for (DriverEntry d : {CanonBJ_Driver, CanonCLC_Driver, IrisSmartJet_Driver, IrisRealist_Driver}) {
        DriverRig rig;
        EXPECT_EQ(d(DRIVER_SETUP), PRINTD_ROW_NO_DRIVER);
        EXPECT_EQ(d(DRIVER_PRINT_PAGE), PRINTD_ROW_NO_DRIVER);
    }
    EXPECT_EQ(driver_find_name("Epson ESC/P2"), ESCP2_Driver);
    EXPECT_EQ(driver_find_name("Canon BJC"), CanonBJC_Driver);
    EXPECT_EQ(driver_find_name("IRIS Realist"), IrisRealist_Driver);
}
