// The PostScript family: the sample writer's codings against examples and Ghostscript's
// decoding filters, and every page program rendered by Ghostscript at 72 dpi (one pixel a
// point), where the sent pixels must appear at the program's origin, band after band.
#include "output_fixture.h"
#include "vt-printd/devcolour.h"
#include "vt-printd/drivers.h"

#include <gtest/gtest.h>

namespace {

const char *GS = "/usr/bin/gs";

// Takes ints so that a case can list bytes above 127, such as 255 or 129, without a narrowing
// error.
std::string bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s += char(uint8_t(b));
    return s;
}

// The PsSink callback, with the std::string as ctx. It appends, so the writer may deliver a coding
// in any number of pieces.
int collect(void *ctx, const void *data, size_t n)
{
    static_cast<std::string *>(ctx)->append(static_cast<const char *>(data), n);
    return 0;
}

// Codes data into a string and also checks that the sink's own count agrees with the bytes that
// reached the callback.
std::string encode(const std::string &data, int flags)
{
    std::string out;
    PsSink sink{collect, &out};
    EXPECT_EQ(ps_write_to(&sink, data.data(), data.size(), flags), 0);
    EXPECT_EQ(sink.count, long(out.size()));
    return out;
}

void write_file(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// Tests that need Ghostscript ask this first and skip themselves when it is false.
bool have_gs() { return access(GS, X_OK) == 0; }

// Runs Ghostscript on its arguments; true when it ended well.
bool gs(const std::string &args)
{
    // The process id in the name keeps test programs that run at the same time out of each other's
    // log.
    std::string log = "/tmp/vt-gs-" + std::to_string(getpid()) + ".log";
    // decode.ps opens its input and output by path, which needs -dNOSAFER where Ghostscript
    // restricts file access by default.
    std::string cmd = std::string(GS) + " -q -dNOPAUSE -dBATCH -dNOSAFER " + args + " >" + log + " 2>&1";
    bool ok = system(cmd.c_str()) == 0;
    // The log is read here, before the unlink below, and cut to 2000 characters.
    if (!ok)
        ADD_FAILURE() << cmd << "\n" << read_file_bytes(log).substr(0, 2000);
    unlink(log.c_str());
    return ok;
}

// The bytes Ghostscript's filters make of an encoded file.
std::string gs_decode(const std::string &dir, const std::string &encoded, const char *filters)
{
    write_file(dir + "/in.enc", encoded);
    // The loop writes each piece before it tests readstring's flag, because the last, short piece
    // comes together with false. 20002 bytes arrive as four pieces of 4096 and one of 3618;
    // testing first would lose the 3618.
    write_file(dir + "/decode.ps", "/in (" + dir + "/in.enc) (r) file def\n/out (" + dir +
                                       "/out.bin) (w) file def\n/f in " + filters +
                                       " def\n/buf 4096 string def\n"
                                       "{ f buf readstring exch out exch writestring not { exit } if } loop\n"
                                       "out closefile\n");
    // Without this a run that makes no output could be judged by the file of the run before.
    unlink((dir + "/out.bin").c_str());
    if (!gs("-dNODISPLAY " + dir + "/decode.ps"))
        return "<gs failed>";
    return read_file_bytes(dir + "/out.bin");
}

// A rendered page, three bytes a pixel, rows from the top. After a failed read w and h stay 0.
struct Ppm {
    int w = 0, h = 0;
    std::string px;
    // Checks no bounds, so callers compare w and h first. On a page 10 wide, pixel (2, 1) starts
    // at (10 + 2) * 3 = 36.
    const uint8_t *at(int x, int y) const { return reinterpret_cast<const uint8_t *>(px.data()) + (size_t(y) * w + x) * 3; }
};

Ppm read_ppm(const std::string &path)
{
    Ppm p;
    std::string s = read_file_bytes(path);
    // "P6", width, height, 255, one blank, then the pixels; '#' begins a comment line.
    int v[3], n = 0;
    size_t i = 2;
    // Each turn leaves i on the last character it used, and the i++ at the end steps on. After a
    // number that is the character behind its last digit; after a comment it is the start of the
    // next line.
    while (s.compare(0, 2, "P6") == 0 && n < 3 && i < s.size()) {
        if (s[i] == '#')
            i = s.find('\n', i);
        else if (isdigit(uint8_t(s[i])))
            v[n++] = atoi(s.c_str() + i), i = s.find_first_not_of("0123456789", i) - 1;
        // A comment without a line end gives npos. The i++ would wrap that to 0 and the scan would
        // begin again without end.
        if (i == std::string::npos)
            break;
        i++;
    }
    // i now stands on the single blank after 255. In "P6\n170 141\n255\n" that is index 14, so the
    // pixels begin at 15. Anything but three numbers with a maximum of 255 leaves p empty.
    if (n == 3 && v[2] == 255 && i < s.size()) {
        p.w = v[0];
        p.h = v[1];
        p.px = s.substr(i + 1);
    }
    return p;
}

// Renders a program at 72 dpi on a page of gw x gh points; unless fixed, the program may
// choose its own page size.
Ppm render(const std::string &dir, const std::string &program, int gw, int gh, bool fixed = true)
{
    write_file(dir + "/page.ps", program);
    // If Ghostscript fails, the page of an earlier case must not be read in place of this one; the
    // missing file then gives an empty Ppm.
    unlink((dir + "/page.ppm").c_str());
    // -dFIXEDMEDIA with -g holds the page at gw x gh whatever size the program asks for.
    // Interpolation is off because blended edges would not match the exact 0 and 255 of the
    // pattern.
    gs("-sDEVICE=ppmraw -r72 " + (fixed ? "-dFIXEDMEDIA -g" + std::to_string(gw) + "x" + std::to_string(gh) : std::string()) +
       " -dInterpolateControl=0 -sOutputFile=" + dir + "/page.ppm " + dir + "/page.ps");
    return read_ppm(dir + "/page.ppm");
}

// Test pixels: 0 or 255 per channel in blocks of 3, so every colour and grey is exact.
uint32_t pattern(int x, int y)
{
    // One hash per 3 x 3 block, and four separate bits of it switch the four bytes. Block (0, 0)
    // hashes to 0 and gives 0. The block at x = 3, y = 0 hashes to 0x538453D7, where the first and
    // third tests hit, so its pixels are 0x00FF00FF: red and blue full, green 0, byte 3 zero.
    uint32_t r = uint32_t((x / 3) * 7 + (y / 3) * 13) * 2654435761u;
    return (r & 0x100 ? 0xFFu : 0) | (r & 0x2000 ? 0xFF00u : 0) | (r & 0x40000 ? 0xFF0000u : 0) |
           (r & 0x8000000 ? 0xFF000000u : 0);
}

// The rendered image at (left, top) holds the pattern: RGB, or the grey 255 - byte 3.
void expect_pixels(const Ppm &p, int left, int top, int w, int h, bool grey)
{
    // p.at reads without a bounds check, so these two must stop the function first; an empty page
    // from a failed rendering ends here.
    ASSERT_GE(p.w, left + w);
    ASSERT_GE(p.h, top + h);
    int bad = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t v = pattern(x, y);
            const uint8_t *q = p.at(left + x, top + y);
            uint8_t want[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
            // Byte 3 counts as ink: 255 there is black on the page, 0 is white.
            if (grey)
                want[0] = want[1] = want[2] = uint8_t(255 - (v >> 24));
            // bad grows only on a mismatch, so the first five wrong pixels are reported and a
            // shifted image does not flood the log.
            if (memcmp(q, want, 3) != 0 && bad++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(q[0]) << " " << int(q[1]) << " "
                              << int(q[2]) << " instead of " << int(want[0]) << " " << int(want[1]) << " "
                              << int(want[2]);
        }
    // Paper around the image.
    const uint8_t *corner = p.at(left - 1, top - 1);
    // The AND of the three bytes is 255 only if each of them is, that is, for white paper. left
    // and top must be at least 1 for this pixel to exist.
    EXPECT_EQ(corner[0] & corner[1] & corner[2], 255) << "the image starts where the program puts it";
}

} // namespace

TEST(PsWriter, CodingExamples)
{
    struct Case {
        const char *name;
        std::string data;
        int flags;
        std::string coded;
    };
    // 37 bytes make 74 hex digits, a full line; the byte after them has to open the next one.
    const std::string x37(37, '\x11');
    // A line of ASCII85 holds 15 groups of five characters, 60 bytes. The 64 bytes of 0xFF below
    // therefore put their sixteenth group on a second line.
    std::string line85;
    for (int g = 0; g < 15; g++)
        line85 += "s8W-!";
    // In the run-length cases a run of n equal bytes is coded as 257 - n and the byte, and n
    // different ones as n - 1 and the bytes; 128 ends the data. 200 equal bytes split into 128 and
    // 72, hence 129 and 185. In ASCII85, n left-over bytes give n + 1 characters, and only a full
    // group of zeros becomes z, which PS_FIXED85 pads to the five columns of other groups. The
    // ASCII85 end mark comes even without PS_END, that of hex only with it.
    const Case cases[] = {
        {"hex", bytes({0x01, 0xAB}), PS_HEX, "01AB\n\r"},
        {"hex with end", bytes({0x01, 0xAB}), PS_HEX | PS_END, "01AB\n>"},
        {"hex line of 37", x37 + "\x22", PS_HEX, std::string(74, '1') + "\n\r22\n\r"},
        {"ASCII85 zeros", std::string(8, '\0'), PS_ASCII85 | PS_END, "zz~>\n"},
        {"fixed ASCII85 zeros", std::string(8, '\0'), PS_ASCII85 | PS_FIXED85 | PS_END, "z    z    ~>\n"},
        {"ASCII85 group", "Man ", PS_ASCII85, "9jqo^~>\n"},
        {"ASCII85 1 left", "Man M", PS_ASCII85, "9jqo^9`~>\n"},
        {"ASCII85 2 left", "Ma", PS_ASCII85, "9jn~>\n"},
        {"ASCII85 3 left, zeros never z", std::string(3, '\0'), PS_ASCII85, "!!!!~>\n"},
        {"ASCII85 line", std::string(64, '\xFF'), PS_ASCII85, line85 + "\ns8W-!~>\n"},
        {"RunLength 200 equal", std::string(200, 'x'), PS_RUNLENGTH | PS_END, bytes({129, 'x', 185, 'x', 128})},
        {"RunLength mixed", bytes({1, 1, 2, 3, 3, 3, 4}), PS_RUNLENGTH, bytes({255, 1, 0, 2, 254, 3, 0, 4})},
        {"RunLength worst case", bytes({1, 2, 2, 3, 4, 4, 5}), PS_RUNLENGTH | PS_END,
         bytes({0, 1, 255, 2, 0, 3, 255, 4, 0, 5, 128})},
        {"raw", "abc", 0, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.data, c.flags), c.coded);
    }
    // A text goes out unchanged; the run-length coder counts the end byte only when asked.
    std::string t;
    PsSink sink{collect, &t};
    // With length 0 the text is taken up to its terminator.
    EXPECT_EQ(ps_write_to(&sink, "%%BeginSetup\n[{\n", 0, 0), 0);
    EXPECT_EQ(t, "%%BeginSetup\n[{\n");
    uint8_t out[8];
    const uint8_t two[2] = {5, 5};
    // The pair codes as 255 and 5, two bytes; the end byte makes it three.
    EXPECT_EQ(PS_RunLength(two, out, 2, false), 2u);
    EXPECT_EQ(PS_RunLength(two, out, 2, true), 3u);
}

TEST(PsWriter, RandomDataRoundTripsThroughGhostscriptFilters)
{
    if (!have_gs())
        GTEST_SKIP() << "Ghostscript is not installed (Debian package ghostscript)";
    TempHome home;
    std::string data;
    uint32_t r = 1;
    for (int i = 0; i < 20000; i++) {
        // A generator with a fixed start value, so every run tests the same bytes.
        r = r * 1103515245u + 12345u;
        int kind = (r >> 20) % 4;
        int run = 1 + int(r >> 8) % 300;
        // Kind 0 gives zeros, kind 1 repeats one byte through the run, and kinds 2 and 3 step by
        // 31 so that neighbours differ. This exercises the z groups, the long runs and the literal
        // stretches, with switches between them at odd places.
        for (int k = 0; k < run && data.size() < 20000; k++)
            data += kind == 0 ? '\0' : kind == 1 ? char(r >> 24) : char((r >> 16) + k * 31);
    }
    data += "ab"; // a partial last group
    struct Case {
        int flags;
        const char *filters;
    };
    // The filters stand in the reverse order of the coding: the data is run-length coded first and
    // then turned into text, so the text filter sits next to the file.
    const Case cases[] = {{PS_HEX | PS_END, "/ASCIIHexDecode filter"},
                          {PS_ASCII85 | PS_END, "/ASCII85Decode filter"},
                          {PS_ASCII85 | PS_FIXED85 | PS_END, "/ASCII85Decode filter"},
                          {PS_RUNLENGTH | PS_ASCII85 | PS_END, "/ASCII85Decode filter /RunLengthDecode filter"},
                          {PS_RUNLENGTH | PS_HEX | PS_END, "/ASCIIHexDecode filter /RunLengthDecode filter"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filters);
        EXPECT_EQ(gs_decode(home.path, encode(data, c.flags), c.filters), data);
    }
}

namespace {

// A page through a driver at 72 dpi on paper of 60 x 50 mm (170 x 141 pixels).
struct PsRig : DriverRig {
    PsRig(const char *model)
    {
        // this-> is needed because the parameter hides the method of the same name.
        this->model(model);
        printd_job.paper_width = 60;
        printd_job.paper_height = 50;
        printd_job.dpi = 72;
        // The page size in pixels comes from the three fields above, so this has to follow them.
        printd_job_geometry();
    }
};

} // namespace

TEST(PsPrograms, EveryProgramShowsThePixelsAtItsOriginInBands)
{
    if (!have_gs())
        GTEST_SKIP() << "Ghostscript is not installed (Debian package ghostscript)";
    struct Case {
        DriverEntry driver;
        const char *model;
        bool grey;
        int bands; // image operators: bands of one inch (72 rows), or one image
    };
    // 100 rows at 72 dpi make a band of 72 and one of 28, hence the 2; "L1 Color" sends one image
    // for the whole page.
    const Case cases[] = {
        {PostScript_Driver, "L1 Mono", true, 2},   {PostScript_Driver, "L2 Mono", true, 2},
        {PostScript_Driver, "L1 Color", false, 1}, {PostScript_Driver, "L2 Color", false, 2},
        {ColorPass_Driver, "Standard", false, 2},  {ColorPass_Driver, "Direct", false, 2},
        {TekPhaser_Driver, "", false, 2},
    };
    const int w = 101, h = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.driver == TekPhaser_Driver ? "TekPhaser" : c.model));
        PsRig rig(c.model);
        ASSERT_EQ(rig.print(c.driver, w, h, device_rows(w, h, pattern)), 0);
        EXPECT_TRUE(copies_by_printer);
        std::string program = rig.output();
        size_t images = 0;
        // "colorimage" ends in "image" too, so one search counts both operators. at++ moves off
        // the match, or the same one would be found again.
        for (size_t at = 0; (at = program.find("image\n", at)) != std::string::npos; at++)
            images++;
        EXPECT_EQ(images, size_t(c.bands));
        ASSERT_GE(program.size(), 12u);
        // The last 11 bytes: line end, showpage, line end and the end-of-file byte 4.
        EXPECT_EQ(program.substr(program.size() - 11), "\nshowpage\n\004");
        // On exactly the paper, the image 18 points in from its left and top.
        int gw = 170, gh = printd_page_height, left = 18, top = 18;
        bool fixed = true;
        // 101 + 36 = 137 and 100 + 36 = 136. "Direct" writes each number in eight columns, which
        // explains the blanks in the expected text.
        if (c.driver == ColorPass_Driver) {
            // ColorPass asks for a page 36 points larger than the image.
            EXPECT_NE(program.find("/PageSize [" + std::string(strcmp(c.model, "Direct") == 0 ? "     137      136] " : "137 136] ") +
                                   "/MediaType (a4) "),
                      std::string::npos);
            fixed = false;
        }
        if (c.driver == TekPhaser_Driver) {
            // After its prolog, the image 72 points in and 36 below the top of its page.
            size_t start = program.find("%!PS-Adobe-3.0\n");
            ASSERT_NE(start, std::string::npos);
            // The prolog is cut off so that only the document itself is rendered.
            program = program.substr(start);
            // 108 is 72 + 36: the image has 72 points on its left and below it, 36 on its right
            // and above it. The page becomes 209 x 208.
            gw = w + 108;
            gh = h + 108;
            left = 72;
            top = 36;
        }
        Ppm p = render(rig.home.path, program, gw, gh, fixed);
        // The page size was the program's own choice here, so it is checked as well: 137 x 136,
        // which leaves 18 points on each side of the image.
        if (!fixed) {
            EXPECT_EQ(p.w, w + 36);
            EXPECT_EQ(p.h, h + 36);
        }
        // Rows from 72 on come from the second band where there is one, so a gap or an overlap at
        // the seam shows as wrong pixels.
        expect_pixels(p, left, top, w, h, c.grey);
    }
}

TEST(PsPrograms, BandsMediaAndFixedWidths)
{
    {
        // 300 dpi, 700 rows: bands of 300, 300 and 100 rows, each with its own operators.
        PsRig rig("L1 Mono");
        // Set by hand over the rig's 72 dpi. A band of one inch is now 300 rows, and three pixels
        // are 3 x 72 / 300 = 0.72 points wide, the first number of each scale below.
        printd_dpi = 300;
        printd_page_height = 800;
        ASSERT_EQ(rig.print(PostScript_Driver, 3, 700, device_rows(3, 700, pattern)), 0);
        std::string p = rig.output();
        EXPECT_EQ(p.substr(0, 15), "%!PS-Adobe-2.0\n");
        // Top 800 x 72 / 300 - 18 = 174: bands of 72, 72 and 24 points below 174, 102 and 30.
        for (const char *band : {"initgraphics\n18.00 102.00 translate\n0.72 72.00 scale\n3 300 8\n[3 0 0 -300 0 300]\n",
                                 "initgraphics\n18.00 30.00 translate\n0.72 72.00 scale\n3 300 8\n",
                                 "initgraphics\n18.00 6.00 translate\n0.72 24.00 scale\n3 100 8\n[3 0 0 -100 0 100]\n"
                                 "{ currentfile picstr readhexstring pop }\nimage\n"})
            EXPECT_NE(p.find(band), std::string::npos) << band;
    }
    struct Media {
        int w, h;
        const char *name;
    };
    // a4 is chosen only when both sides fit into 210 x 297 mm. One millimetre more in either
    // direction, as in the last two cases, gives a3.
    for (const Media &m : {Media{297, 420, "a3"}, Media{210, 297, "a4"}, Media{211, 200, "a3"}, Media{200, 298, "a3"}}) {
        PsRig rig("Standard");
        printd_job.paper_width = uint16_t(m.w);
        printd_job.paper_height = uint16_t(m.h);
        ASSERT_EQ(rig.print(ColorPass_Driver, 2, 2, device_rows(2, 2, pattern)), 0);
        EXPECT_NE(rig.output().find(std::string("/MediaType (") + m.name + ")  /ImagingBBox"), std::string::npos);
        EXPECT_TRUE(lpr_control_file_wanted && lpr_pause_after_send && !driver_size_known);
    }
    // "Direct": every number in a fixed width, the band header 337 bytes.
    PsRig rig("Direct");
    printd_job.copies = 3;
    ASSERT_EQ(rig.print(ColorPass_Driver, 4, 2, device_rows(4, 2, pattern)), 0);
    // The opposite of "Standard" above: "Direct" knows its length before it sends and goes without
    // the pause, but both want a control file.
    EXPECT_TRUE(lpr_control_file_wanted && !lpr_pause_after_send && driver_size_known);
    std::string p = rig.output();
    // The 3 copies and the row length 4 stand right-aligned in eight columns, so the length of the
    // program does not depend on how many digits they have.
    EXPECT_NE(p.find("/#copies        3 def\n/picstrR        4 string def\n"), std::string::npos);
    // Searched from "string def" on, to find the header of the first band after the definitions.
    size_t band = p.find("initgraphics\n", p.find("string def"));
    // "colorimage" and its line end are 11 bytes, so data is where the pixels begin.
    size_t data = p.find("colorimage\n", band) + 11;
    EXPECT_EQ(data - band, 337u);
}

TEST(PsPrograms, DirectAnnouncesExactlyWhatItSends)
{
    FakeLpd lpd;
    unsigned seed = 3;
    for (int round = 0; round < 6; round++) {
        seed = seed * 1103515245u + 12345u;
        // Widths of 1 to 60 and heights of 1 to 160, so a page takes one, two or three bands at 72
        // dpi.
        int w = 1 + int(seed >> 8) % 60, h = 1 + int(seed >> 18) % 160;
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        // Even columns are 0 and odd ones noise, so the rows hold zeros as well as irregular
        // values.
        std::string rows = device_rows(w, h, [](int x, int y) { return uint32_t(x * 3 + y) * 2654435761u * uint32_t(x & 1); });
        std::string file_bytes;
        {
            // The same page goes to a file first, as the reference. The inner scope ends this rig
            // before the next one is set up, since both work on the same global job.
            PsRig file_rig("Direct");
            ASSERT_EQ(file_rig.print(ColorPass_Driver, w, h, rows), 0);
            file_bytes = file_rig.output();
        }
        PsRig rig("Direct");
        rig.printer.kind = CONN_LPR;
        copy_text(rig.printer.device, sizeof rig.printer.device, "127.0.0.1");
        lpr_port = lpd.port;
        lpr_reply_timeout_ms = 2000;
        int r = rig.print(ColorPass_Driver, w, h, rows);
        // Both globals go back before the ASSERT on r, which would leave the test and hand the
        // changed values to later ones.
        lpr_port = 0;
        lpr_reply_timeout_ms = 60000;
        unlink(".vt-print_job_count");
        ASSERT_EQ(r, 0);
        std::lock_guard<std::mutex> g(lpd.m);
        // The line that announces an LPD data file is byte 3, the length, a blank and the name.
        // The length was sent ahead of the data, so it must match the bytes of the file run.
        EXPECT_EQ(lpd.data_line.substr(0, lpd.data_line.find(' ')), "\003" + std::to_string(file_bytes.size()));
        EXPECT_EQ(lpd.data, file_bytes);
        EXPECT_FALSE(lpd.control.empty()) << "ColorPass sends a control file";
    }
}

TEST(PsPrograms, TekPhaserPrologAndPassword)
{
    PsRig rig("");
    // With option 0 set to 1 the prolog asks for the Enhanced output mode.
    printd_settings.options[0] = 1;
    ASSERT_EQ(rig.print(TekPhaser_Driver, 2, 2, device_rows(2, 2, pattern)), 0);
    const std::string prolog_end = "/OutputMode (Enhanced) def\ncurrentdict end def currentdict end setpagedevice } "
                                   "stopped cleartomark\nfalse (0) startjob pop\n";
    // Only the start of the output is compared. PageSize 110 is the 2 pixels plus 108 points of
    // margin.
    std::string golden = "%!\004\nsystemdict/languagelevel known{languagelevel 2 ge{true (0) startjob dup not\n"
                         "{/exitserver errordict/invalidaccess get exec}if}{false}ifelse}{false}ifelse\n"
                         "not {quit} if\nmark { 3 dict begin /HWResolution [300 300] def\n"
                         "/PostRenderingEnhance true def /PostRenderingEnhanceDetails 1 dict begin\n" +
                         prolog_end + "%!PS-Adobe-3.0\n%%BeginSetup\n[{\n<< /PageSize [110 110]  /ImagingBBox null";
    EXPECT_EQ(rig.output().substr(0, golden.size()), golden);

    // The printer's own password, as a PostScript string whatever it holds.
    copy_text(printd_folder_key, sizeof printd_folder_key, "Phaser,TekPhaser-");
    std::string folder = prt_gamut_folder() + "/" + printd_folder_key;
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    FILE *f = fopen((folder + "/JobServerPassword").c_str(), "w");
    fputs("se(c)r\\et\001\n", f);
    fclose(f);
    // The line end of the file is dropped; the brackets, the backslash and the control byte stay
    // as they are.
    EXPECT_EQ(ps_job_server_password(), "se(c)r\\et\001");
    // A bare bracket or backslash could end or change the PostScript string, so each gets a
    // backslash; byte 1 is written in octal.
    EXPECT_EQ(ps_string_body("se(c)r\\et\001"), "se\\(c\\)r\\\\et\\001");
    // The folder key is global, and left set it would lead later tests to this password.
    printd_folder_key[0] = 0;
}

TEST(PsPrograms, FailuresCancelAndModelsWithoutAProgram)
{
    std::string rows = device_rows(8, 80, pattern);
    for (const char *model : {"L1 Mono", "L2 Color", "Direct"}) {
        SCOPED_TRACE(model);
        DriverEntry d = strcmp(model, "Direct") == 0 ? ColorPass_Driver : PostScript_Driver;
        {
            PsRig rig(model);
            // With 10 as the last argument the page stops on a row read error, and the part
            // already written must not stay behind as out.prn.
            EXPECT_EQ(rig.print(d, 8, 80, rows, 10), PRINTD_ROW_READ_ERROR);
            EXPECT_EQ(access((rig.home.path + "/out.prn").c_str(), F_OK), -1);
        }
        PsRig rig(model);
        // No spool file has this name, which is how a job deleted during printing looks to the
        // driver.
        copy_text(printd_spool_name, sizeof printd_spool_name, "deleted.spl");
        EXPECT_EQ(rig.print(d, 8, 80, rows), 0) << "a job that has gone ends the page without a fault";
    }
    PsRig rig("L3 Color");
    // The driver is called directly here: an unknown model must be refused at setup and also when
    // a page is asked for without it.
    EXPECT_EQ(PostScript_Driver(DRIVER_SETUP), PRINTD_ROW_NO_DRIVER);
    EXPECT_EQ(PostScript_Driver(DRIVER_PRINT_PAGE), PRINTD_ROW_NO_DRIVER);
    rig.model("Fiery");
    EXPECT_EQ(ColorPass_Driver(DRIVER_SETUP), PRINTD_ROW_NO_DRIVER);
    EXPECT_EQ(driver_find_name("TekPhaser"), TekPhaser_Driver);
}
