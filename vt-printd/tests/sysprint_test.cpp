// "Image File" pages written through the image-file library and read back, and system
// printers printed through the printing-system layer: documents of several pages with their
// media and options, rendered by Ghostscript at twice the page's resolution.
#include "fake_raster_host.h"
#include "output_fixture.h"
#include "vt-printd/drivers.h"
#include "platform/spooler/spooler_fake.h"
#include "platform/spooler/tests/private_cups.h"

#include <atomic>
#include <csignal>
#include <cups/cups.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

const char *GS = "/usr/bin/gs";

// The colour is constant over blocks of 4 by 4 pixels, and each channel takes one of two values
// picked by a bit of the hash. The result has red in the low byte, then green, then blue. For x
// and y below 4 the hash is 0, which gives 0x40 | 0x8000 | 0 = 0x008040. The tests shift x by the
// page number so that pages differ from each other.
uint32_t pattern(int x, int y)
{
    uint32_t r = uint32_t((x / 4) * 7 + (y / 4) * 13) * 2654435761u;
    return (r & 0x100 ? 0xFFu : 0x40u) | (r & 0x2000 ? 0xFF00u : 0x8000u) | (r & 0x40000 ? 0xFF0000u : 0u);
}

void write_text(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// A picture that could not be read keeps w and h at 0 with no pixels, so callers check the size
// before they call at().
struct Ppm {
    int w = 0, h = 0;
    std::string px;
    // Packs the three bytes with red lowest, the same layout as pattern(), so that the two compare
    // directly. The coordinates are not checked against w and h.
    uint32_t at(int x, int y) const
    {
        const uint8_t *q = reinterpret_cast<const uint8_t *>(px.data()) + (size_t(y) * w + x) * 3;
        return q[0] | q[1] << 8 | q[2] << 16;
    }
};

Ppm read_ppm(const std::string &path)
{
    Ppm p;
    std::string s = read_file_bytes(path);
    // "P6", width, height, 255, one blank, then the pixels; '#' begins a comment line.
    int v[3], n = 0;
    // Parsing starts behind the two letters. In "P6\n50 40\n255\n" the digit at index 3 gives 50,
    // i is set to the last digit of that number, and the common i++ then moves to the blank after
    // it. After the third number i therefore stands on the single blank before the pixels.
    size_t i = 2;
    while (s.compare(0, 2, "P6") == 0 && n < 3 && i < s.size()) {
        if (s[i] == '#')
            i = s.find('\n', i);
        else if (isdigit(uint8_t(s[i])))
            v[n++] = atoi(s.c_str() + i), i = s.find_first_not_of("0123456789", i) - 1;
        // Reached when a comment line has no end. Digits that run to the end of the data leave i
        // at npos - 1 instead; the increment makes that npos, which ends the loop and fails the
        // size test below.
        if (i == std::string::npos)
            break;
        i++;
    }
    // The count is tested first because v is only filled as far as n. Anything but three numbers
    // with a maximum of 255 returns the empty picture.
    if (n == 3 && v[2] == 255 && i < s.size()) {
        p.w = v[0];
        p.h = v[1];
        p.px = s.substr(i + 1);
    }
    return p;
}

// True only when Ghostscript exits with status 0; its output is discarded. The arguments pass
// through the shell unquoted, so paths in them must not hold blanks. NOSAFER lifts Ghostscript's
// limits on the files it may open.
bool gs(const std::string &args)
{
    return system((std::string(GS) + " -q -dNOPAUSE -dBATCH -dNOSAFER " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Rows on a socket while fn runs, as the raster stream delivers them.
template <class F> int with_rows(int w, int h, const std::string &rows, long rows_sent, F fn)
{
    printd_size_row_buffer(std::max(w, 1));
    raster_width = w;
    raster_height = h;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    // A negative rows_sent sends everything. Otherwise the stream ends after that many rows of
    // four bytes a pixel: 4 rows of width 10 are 160 bytes. The count must not exceed the rows in
    // the string.
    size_t n = rows_sent < 0 ? rows.size() : size_t(rows_sent) * size_t(w) * 4;
    // The rows need a thread of their own: a send blocks once the socket buffer is full, and it is
    // fn that empties it. Sending first and calling fn afterwards could hang on a large page.
    std::thread feeder([&] {
        size_t done = 0;
        while (done < n) {
            ssize_t k = send(sv[1], rows.data() + done, n - done, MSG_NOSIGNAL);
            if (k <= 0)
                break;
            done += size_t(k);
        }
        // Closes only the sending direction, so a reader that wants more rows sees the end of the
        // stream instead of waiting.
        shutdown(sv[1], SHUT_WR);
    });
    raster_session.in_fd = sv[0];
    int r = fn();
    // Must come before the join. If fn returned without reading all rows, the feeder may be
    // blocked in send; the shutdown makes that send fail and its loop ends. MSG_NOSIGNAL turns the
    // broken connection into an error return rather than a fatal SIGPIPE.
    shutdown(sv[0], SHUT_RDWR);
    feeder.join();
    close(sv[0]);
    close(sv[1]);
    raster_session.in_fd = 0;
    return r;
}

// The rows of an image file, read back: TIFF, JPEG through the library, Targa by its layout,
// EPS rendered by Ghostscript at its own resolution.
std::vector<uint32_t> read_back(const std::string &path, const std::string &ext, int w, int h, int dpi)
{
    // Pixels are returned row by row in the layout of pattern(). A file that cannot be opened or
    // has the wrong layout gives an empty vector, which the callers catch by comparing the size
    // with w * h.
    std::vector<uint32_t> px;
    if (ext == "tga") {
        std::string s = read_file_bytes(path);
        // The size is tested first, which makes the header indexes valid. A 24 by 16 picture has
        // 18 + 24 * 16 * 3 = 1170 bytes. The header must say uncompressed true colour (2), 24 bits
        // a pixel, and rows from the top down without alpha bits (0x20).
        if (s.size() != 18 + size_t(w) * h * 3 || s[2] != 2 || uint8_t(s[12]) != (w & 255) || s[16] != 24 ||
            s[17] != 0x20)
            return px;
        // Targa stores blue, green, red, so the third byte of each pixel goes into the low byte.
        for (size_t i = 18; i < s.size(); i += 3)
            px.push_back(uint8_t(s[i + 2]) | uint8_t(s[i + 1]) << 8 | uint8_t(s[i]) << 16);
        return px;
    }
    if (ext == "eps") {
        // At the file's own dpi one device pixel stands for one raster pixel, and EPSCrop cuts the
        // page to the bounding box, so the picture starts at the raster's corner.
        std::string out = path + ".ppm";
        if (!gs("-sDEVICE=ppmraw -dEPSCrop -r" + std::to_string(dpi) + " -sOutputFile=" + out + " " + path))
            return px;
        Ppm p = read_ppm(out);
        // A rendering smaller than the raster yields too few pixels and fails the caller's size
        // check; extra columns or rows are ignored.
        for (int y = 0; y < std::min(h, p.h); y++)
            for (int x = 0; x < std::min(w, p.w); x++)
                px.push_back(p.at(x, y));
        return px;
    }
    UfxHandle img = UFX_Open(path.c_str(), "r");
    if (!img)
        return px;
    EXPECT_EQ(img->info->width, w);
    EXPECT_EQ(img->info->height, h);
    // The library's resolution is compared in pixels per millimetre: 254 dpi is 10.
    EXPECT_NEAR(img->info->x_res, dpi / 25.4, 0.01);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; y++) {
        UFX_ReadRGBLine(img, y, row.data());
        for (int x = 0; x < w; x++)
            px.push_back(row[size_t(x) * 3] | row[size_t(x) * 3 + 1] << 8 | row[size_t(x) * 3 + 2] << 16);
    }
    UFX_Close(img);
    return px;
}

} // namespace

TEST(ImageFile, PagesOfAJobBecomeNumberedFiles)
{
    DriverRig rig;
    copy_text(printd_job.output_file, sizeof printd_job.output_file, "out.tif");
    printd_job.page_count = 3;
    printd_dpi = 254;
    const int w = 20, h = 7;
    for (int page = 0; page < 3; page++) {
        printd_job.current_page = uint8_t(page);
        // Shifting the picture by one pixel a page makes a file with the wrong page's content
        // fail: on page 1 the pixel at x = 3 already belongs to the second block.
        std::string rows = device_rows(w, h, [&](int x, int y) { return pattern(x + page, y); });
        ASSERT_EQ(rig.print(ImageFile_Driver, w, h, rows), 0);
    }
    EXPECT_EQ(access((rig.home.path + "/out.prn").c_str(), F_OK), -1);
    for (int page = 0; page < 3; page++) {
        SCOPED_TRACE(page);
        char name[32];
        snprintf(name, sizeof name, "/out#%02d.tif", page);
        std::vector<uint32_t> px = read_back(rig.home.path + name, "tif", w, h, 254);
        ASSERT_EQ(px.size(), size_t(w * h));
        for (int i = 0; i < w * h; i++)
            ASSERT_EQ(px[size_t(i)], pattern(i % w + page, i / w)) << i;
    }
    // Only the pages are left in the folder: no temporary files.
    std::string cmd = "test $(ls -A '" + rig.home.path + "' | grep -c out) -eq 3";
    // The -A option also lists names that begin with a dot, so a hidden file with "out" in its
    // name would raise the count above three.
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(ImageFile, EveryModelReadsBackAsTheRows)
{
    const int w = 24, h = 16, dpi = 72;
    for (const char *ext : {"tif", "jpg", "tga", "eps"}) {
        SCOPED_TRACE(ext);
        if (strcmp(ext, "eps") == 0 && access(GS, X_OK) != 0) {
            ADD_FAILURE() << "Ghostscript is not installed (Debian package ghostscript)";
            continue;
        }
        DriverRig rig;
        rig.model(ext);
        copy_text(printd_job.output_file, sizeof printd_job.output_file, (std::string("page.") + ext).c_str());
        printd_dpi = dpi;
        ASSERT_EQ(rig.print(ImageFile_Driver, w, h, device_rows(w, h, pattern)), 0);
        std::vector<uint32_t> px = read_back(rig.home.path + "/page." + ext, ext, w, h, dpi);
        ASSERT_EQ(px.size(), size_t(w * h));
        if (strcmp(ext, "jpg") == 0) {
            // Lossy: the mean error of the channels stays small.
            long err = 0;
            for (int i = 0; i < w * h; i++)
                for (int sh = 0; sh < 24; sh += 8)
                    err += abs(int((px[size_t(i)] >> sh) & 255) - int((pattern(i % w, i / w) >> sh) & 255));
            // The sum covers 24 * 16 * 3 = 1152 channel values and the division truncates, so a
            // total error up to 27647 passes.
            EXPECT_LT(err / (w * h * 3), 24);
            continue;
        }
        for (int i = 0; i < w * h; i++)
            ASSERT_EQ(px[size_t(i)], pattern(i % w, i / w)) << "pixel " << i % w << "," << i / w;
    }
}

TEST(ImageFile, FailuresLeaveThePreviousFile)
{
    std::string rows = device_rows(16, 8, pattern);
    struct Case {
        const char *name, *file;
        char kind;
        // Number of rows the feeder delivers before the stream ends; -1 delivers all of them.
        long rows_sent;
        int result;
    };
    const Case cases[] = {
        {"no format for the extension", "out.xyz", CONN_FILE, 0, 9},
        {"rows stop early", "out.tif", CONN_FILE, 3, PRINTD_ROW_READ_ERROR},
        {"not a file printer", "out.tif", CONN_LPR, -1, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig;
        rig.printer.kind = c.kind;
        copy_text(rig.printer.device, sizeof rig.printer.device, "127.0.0.1");
        // For a file printer the device is the output folder; the other kind keeps the loopback
        // address set above.
        if (c.kind == CONN_FILE)
            copy_text(rig.printer.device, sizeof rig.printer.device, rig.home.path.c_str());
        copy_text(printd_job.output_file, sizeof printd_job.output_file, c.file);
        std::string target = rig.home.path + "/" + c.file;
        // The target exists beforehand, so the check below shows that a failed job neither
        // truncates, replaces nor removes it.
        write_text(target, "previous");
        EXPECT_EQ(rig.print(ImageFile_Driver, 16, 8, rows, c.rows_sent), c.result);
        EXPECT_EQ(read_file_bytes(target), "previous");
    }
    {
        // The disk fills up.
        DriverRig rig;
        copy_text(printd_job.output_file, sizeof printd_job.output_file, "big.tga");
        rlimit old, small = {2000, RLIM_INFINITY};
        getrlimit(RLIMIT_FSIZE, &old);
        // Only the soft limit is lowered. An unprivileged process cannot raise its hard limit
        // again, so lowering that too would make the restore fail.
        small.rlim_max = old.rlim_max;
        // Going over the size limit raises SIGXFSZ, which by default kills the process. Ignored,
        // the write fails with an error that the driver can report. The picture has 100 * 100 * 3
        // = 30000 bytes of pixels against a limit of 2000.
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        int r = rig.print(ImageFile_Driver, 100, 100, device_rows(100, 100, pattern));
        // The limit holds for the whole process, so it is put back before the results are checked.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, SIG_DFL);
        EXPECT_EQ(r, 9);
        EXPECT_EQ(access((rig.home.path + "/big.tga").c_str(), F_OK), -1);
    }
    // A job deleted while it prints leaves no file.
    DriverRig rig;
    copy_text(printd_job.output_file, sizeof printd_job.output_file, "gone.tif");
    // Names a spool file that the test does not create. The driver reports 0 for such a job, so
    // the result alone does not tell that a file was written.
    copy_text(printd_spool_name, sizeof printd_spool_name, "deleted.spl");
    EXPECT_EQ(rig.print(ImageFile_Driver, 16, 8, rows), 0);
    EXPECT_EQ(access((rig.home.path + "/gone.tif").c_str(), F_OK), -1);
}

namespace {

// A system printer "Office" on the fake printing system's queue "Office_Laser".
struct SysRig {
    TempHome home;
    SpoolerFake fake;
    const SpoolerDriver *saved;
    PrinterRecord printer = make_printer("Office", CONN_SYSTEM, "Windows");
    std::string cfg_folder;
    SysRig()
    {
        saved = spooler_fake_install(&fake);
        SpoolerFakePrinter p;
        p.info.name = "Office_Laser";
        fake.printers.push_back(p);
        copy_text(printer.device, sizeof printer.device, "Office_Laser");
        copy_text(printer.papers[0].name, sizeof printer.papers[0].name, "iso_a4_210x297mm");
        copy_text(printer.papers[1].name, sizeof printer.papers[1].name, "Letter plus");
        // Physical sizes are in tenths of a millimetre: 2200 by 3005 becomes the media name
        // custom_vt_220x300.5mm. They are used for this entry because its name contains a blank
        // and cannot serve as a media name.
        printer.papers[1].phys_width = 2200;
        printer.papers[1].phys_height = 3005;
        printd_printer = &printer;
        // The key names the printer's settings folder, so it must be filled before the path below
        // is built.
        prt_folder_key(&printer, printd_folder_key);
        cfg_folder = prt_gamut_folder() + "/" + printd_folder_key;
        EXPECT_EQ(system(("mkdir -p '" + cfg_folder + "'").c_str()), 0);
        // Three lines are usable: print-quality, sides with its carriage return removed, and
        // media. The line without an equals sign, the one with an empty name and the one with a
        // control character in its name must be dropped. The media value differs from the job's
        // paper so that a test can tell which one wins.
        write_text(cfg_folder + "/Default.cfg", "print-quality=5\nnot an option\n=x\nsides=two-sided-long-edge\r\n"
                                                "bad\001=1\nmedia=na_letter_8.5x11in\n");
        job_record_clear(&printd_job);
        copy_text(printd_job.job_name, sizeof printd_job.job_name, "host:design\n");
        copy_text(printd_job.profile, sizeof printd_job.profile, "Default");
        copy_text(printd_job.driver, sizeof printd_job.driver, "Windows");
        printd_job.paper_width = 20;
        printd_job.paper_height = 10;
        printd_job.copies = 2;
        printd_dpi = 300;
        printd_spool_name[0] = 0;
        // Both flags start false, so a true value after the setup command was put there by the
        // driver.
        copies_by_printer = document_mode = false;
    }
    ~SysRig()
    {
        // Runs before the members are destroyed, so the spooler layer stops using the fake while
        // it still exists.
        spooler_set_driver(saved);
        printd_printer = nullptr;
        printd_folder_key[0] = 0;
        printd_spool_name[0] = 0;
    }
    // Commands 3, 4 for each page, 5; the results.
    std::vector<int> document(DriverEntry d, int pages, int w, int h, long rows_sent = -1)
    {
        // The results hold pages + 3 entries: setup, start, one for each page, end. Every command
        // is sent even after a failure, so callers can check what the later ones report. Each
        // page's picture is shifted by 4 pixels, one whole block.
        std::vector<int> r;
        r.push_back(d(DRIVER_SETUP));
        r.push_back(d(DRIVER_START_DOCUMENT));
        for (int p = 0; p < pages; p++)
            r.push_back(with_rows(w, h, device_rows(w, h, [&](int x, int y) { return pattern(x + 4 * p, y); }), rows_sent,
                                  [&] { return d(DRIVER_PRINT_DOCUMENT_PAGE); }));
        r.push_back(d(DRIVER_END_DOCUMENT));
        return r;
    }
    std::string option(const SpoolerFakeDocument &doc, const char *name)
    {
        for (const SpoolerOption &o : doc.options)
            if (o.name == name)
                return o.value;
        // A marker rather than an empty string, so that a missing option differs from one with an
        // empty value.
        return "<none>";
    }
};

} // namespace

TEST(SystemPrinter, OneDocumentWithMediaAndOptionsRenderedAtTwiceTheResolution)
{
    SysRig rig;
    const int w = 50, h = 40;
    EXPECT_EQ(rig.document(Windows_Driver, 2, w, h), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(document_mode);
    EXPECT_FALSE(copies_by_printer);
    ASSERT_EQ(rig.fake.documents.size(), 1u);
    const SpoolerFakeDocument &doc = rig.fake.documents[0];
    EXPECT_TRUE(doc.ended);
    EXPECT_EQ(doc.printer, "Office_Laser");
    EXPECT_EQ(doc.title, "host:design");
    EXPECT_EQ(rig.option(doc, "print-quality"), "5");
    EXPECT_EQ(rig.option(doc, "sides"), "two-sided-long-edge");
    EXPECT_EQ(rig.option(doc, "media"), "iso_a4_210x297mm") << "the job's paper wins over the settings";
    EXPECT_EQ(rig.option(doc, "copies"), "<none>");
    // The dropped settings lines would show up here as extra options.
    EXPECT_EQ(doc.options.size(), 3u);
    EXPECT_EQ(doc.data.substr(0, 15), "%!PS-Adobe-3.0\n");
    EXPECT_NE(doc.data.find("%%Page: 2 2\n"), std::string::npos);
    // The page count stands in the trailer, after the last page.
    const std::string tail = "showpage\n%%Trailer\n%%Pages: 2\n%%EOF\n";
    EXPECT_EQ(doc.data.substr(doc.data.size() - tail.size()), tail);

    if (access(GS, X_OK) != 0)
        GTEST_SKIP() << "Ghostscript is not installed (Debian package ghostscript)";
    write_text(rig.home.path + "/doc.ps", doc.data);
    // The %d is filled in by Ghostscript, which writes one file a page and counts from 1. The
    // raster is 300 dpi, so at 600 each of its pixels must cover exactly 2 by 2 device pixels.
    ASSERT_TRUE(gs("-sDEVICE=ppmraw -r600 -sOutputFile=" + rig.home.path + "/p%d.ppm " + rig.home.path + "/doc.ps"));
    for (int page = 0; page < 2; page++) {
        SCOPED_TRACE(page);
        Ppm p = read_ppm(rig.home.path + "/p" + std::to_string(page + 1) + ".ppm");
        EXPECT_NEAR(p.w, 472, 1); // 20 mm at 600 dpi
        ASSERT_GE(p.h, 2 * h);
        // d runs over the four device pixels of one raster pixel: bit 0 is the column, d / 2 the
        // row. Raster pixel 3,5 is checked at columns 6 and 7 of rows 10 and 11.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int d = 0; d < 4; d++)
                    ASSERT_EQ(p.at(2 * x + (d & 1), 2 * y + d / 2), pattern(x + 4 * page, y))
                        << "raster pixel " << x << "," << y << " covers two device pixels each way";
        // Just outside the raster's lower right corner the paper must still be white, which would
        // catch a picture drawn too large.
        EXPECT_EQ(p.at(2 * w + 1, 2 * h + 1), 0xFFFFFFu);
    }
}

TEST(SystemPrinter, FailuresCancelsAndTheMacDriver)
{
    struct Case {
        const char *name;
        // Called on a finished rig, before the first command, so it overrides what the constructor
        // has set.
        std::function<void(SysRig &)> arrange;
        std::vector<int> results;
        size_t documents;
        bool printed;
    };
    // The six results are setup, start, three pages and end. When the start fails, the pages
    // repeat its error and the end returns 0, with no document created. Refused writes appear only
    // at the first page, and then the end fails as well. A deleted job returns 0 throughout, yet
    // its document must not be ended.
    const Case cases[] = {
        {"no settings file", [](SysRig &r) { unlink((r.cfg_folder + "/Default.cfg").c_str()); }, {0, 11, 11, 11, 11, 0}, 0, false},
        {"unknown queue", [](SysRig &r) { copy_text(r.printer.device, sizeof r.printer.device, "Nowhere"); },
         {0, 14, 14, 14, 14, 0}, 0, false},
        {"refused", [](SysRig &r) { r.fake.refuse_documents = true; }, {0, 14, 14, 14, 14, 0}, 0, false},
        {"paper index out of the table", [](SysRig &) { printd_job.paper_index = 200; }, {0, 11, 11, 11, 11, 0}, 0, false},
        {"paper entry empty", [](SysRig &) { printd_job.paper_index = 7; }, {0, 11, 11, 11, 11, 0}, 0, false},
        {"profile name with a path", [](SysRig &) { copy_text(printd_job.profile, sizeof printd_job.profile, "../x"); },
         {0, 11, 11, 11, 11, 0}, 0, false},
        {"job deleted while printing", [](SysRig &) { copy_text(printd_spool_name, sizeof printd_spool_name, "gone.spl"); },
         {0, 0, 0, 0, 0, 0}, 1, false},
        {"writes refused", [](SysRig &r) { r.fake.fail_writes = true; }, {0, 0, 4, 4, 4, 4}, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SysRig rig;
        c.arrange(rig);
        EXPECT_EQ(rig.document(Windows_Driver, 3, 200, 200), c.results);
        ASSERT_EQ(rig.fake.documents.size(), c.documents);
        if (c.documents) {
            EXPECT_EQ(rig.fake.documents[0].ended, c.printed);
        }
    }
    {
        // A page whose rows stop: the document is dropped.
        SysRig rig;
        // Only 4 of 10 rows arrive. The end command reports the pages' error too, so a caller that
        // looks at the last result alone still sees the failure.
        EXPECT_EQ(rig.document(Windows_Driver, 2, 10, 10, 4), (std::vector<int>{0, 0, 3, 3, 3}));
        ASSERT_EQ(rig.fake.documents.size(), 1u);
        EXPECT_TRUE(rig.fake.documents[0].cancelled);
    }
    {
        // The Mac driver prints the same way; the printing system makes the copies. A single
        // page (command 2) is a whole document.
        SysRig rig;
        // Selects the paper whose name is no media name, so the option must carry the custom size.
        printd_job.paper_index = 1;
        ASSERT_EQ(MacOSX_Driver(DRIVER_SETUP), 0);
        EXPECT_TRUE(copies_by_printer && document_mode);
        EXPECT_EQ(with_rows(5, 5, device_rows(5, 5, pattern), -1, [] { return MacOSX_Driver(DRIVER_PRINT_PAGE); }), 0);
        ASSERT_EQ(rig.fake.documents.size(), 1u);
        EXPECT_TRUE(rig.fake.documents[0].ended);
        EXPECT_EQ(rig.option(rig.fake.documents[0], "copies"), "2");
        EXPECT_EQ(rig.option(rig.fake.documents[0], "media"), "custom_vt_220x300.5mm");
    }
}

TEST(SystemPrinter, TheJobLoopPrintsAllPagesAsOneDocument)
{
    TempHome home;
    FakeRasterHost host;
    SpoolerFake fake;
    // Installed before the printers are loaded and the daemon is started, so everything below
    // reaches the fake instead of a real printing system.
    const SpoolerDriver *saved = spooler_fake_install(&fake);
    SpoolerFakePrinter queue;
    queue.info.name = "Office_Laser";
    fake.printers.push_back(queue);
    PrinterRecord printer = make_printer("Office", CONN_SYSTEM, "Windows");
    copy_text(printer.device, sizeof printer.device, "Office_Laser");
    copy_text(printer.papers[0].name, sizeof printer.papers[0].name, "iso_a4_210x297mm");
    write_printer_list(home.varonte() + "/PrinterList", {printer});
    // Removes the wait between attempts for this test; the end of the test sets 10000 again.
    printd_retry_ms = 0;
    ASSERT_EQ(printd_load_printers(), 1);
    ASSERT_EQ(printd_lock_printer("Office"), 1);
    ASSERT_EQ(printd_daemon_start("Office"), 1);
    // The folder key comes from the calls above, so the settings can only be written after them.
    std::string folder = prt_gamut_folder() + "/" + printd_folder_key;
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    write_text(folder + "/Default.cfg", "sides=one-sided\n");
    PrintJobRecord j = make_job("Office", "/pages/name.tif");
    copy_text(j.driver, sizeof j.driver, "Windows");
    copy_text(j.profile, sizeof j.profile, "Default");
    j.page_count = 2;
    write_job(home.spool + "/1000000001.spl", j);
    int code = 0;
    EXPECT_EQ(printd_daemon_pass(&code), PRINTD_PASS_RESTART);
    EXPECT_EQ(access((home.spool + "/1000000001.spl").c_str(), F_OK), -1) << "printed and done";
    ASSERT_EQ(fake.documents.size(), 1u);
    EXPECT_TRUE(fake.documents[0].ended);
    EXPECT_NE(fake.documents[0].data.find("%%Pages: 2\n"), std::string::npos);
    // The daemon asks the raster host for each page under the numbered name made from the job's
    // file, counting from 0.
    EXPECT_EQ(host.pages(), (std::vector<std::string>{"/pages/name#00.tif", "/pages/name#01.tif"}));
    printd_lock_printer(nullptr);
    printd_retry_ms = 10000;
    spooler_set_driver(saved);
    printd_printer = nullptr;
}

TEST(SystemPrinter, OnlySystemDriversPrintOnSystemPrinters)
{
    SysRig rig;
    for (char kind : {CONN_SYSTEM, CONN_MACOSX, CONN_LINUX}) {
        rig.printer.kind = kind;
        for (const char *driver : {"HP-RTL", "PostScript", "Windows", "MacOSX"}) {
            SCOPED_TRACE(testing::Message() << kind << " " << driver);
            copy_text(printd_job.driver, sizeof printd_job.driver, driver);
            bool system_driver = strcmp(driver, "Windows") == 0 || strcmp(driver, "MacOSX") == 0;
            // The answer depends on the driver alone: for all three kinds of system printer the
            // two system drivers open and the other two are refused with 1.
            EXPECT_EQ(out_open(), system_driver ? 0 : 1);
            out_close();
        }
    }
}

TEST(SystemPrinter, SettingsLinesBecomeOptions)
{
    // Each line tests one rule. Dots, dashes and underscores may stand in a name and blanks in a
    // value. A missing equals sign, an empty name, a blank in a name, a tab in a value or a value
    // of 2000 characters drops that line only. The last line counts without a line end.
    std::string text = "a=1\nb.c-d_e=x y\r\n\nno equals\n=v\nname with space=1\nctl=a\tb\nlong=" +
                       std::string(2000, 'v') + "\nlast=z";
    auto opts = sys_print_options(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    std::vector<std::pair<std::string, std::string>> want = {{"a", "1"}, {"b.c-d_e", "x y"}, {"last", "z"}};
    EXPECT_EQ(opts, want);
    PaperSize p{};
    copy_text(p.name, sizeof p.name, "A4");
    EXPECT_EQ(sys_print_media(p), "A4");
    // Blanks and brackets rule the name out, so the size is used. The physical sizes are zero
    // here, and width and height are taken as whole millimetres.
    copy_text(p.name, sizeof p.name, "A4 (210 x 297)");
    p.width = 210;
    p.height = 297;
    EXPECT_EQ(sys_print_media(p), "custom_vt_210x297mm");
}

namespace {

// Adds nothing to the fixture; the derived name gives these tests a suite of their own.
class SystemPrinterCups : public PrivateCups {};

} // namespace

TEST_F(SystemPrinterCups, ADocumentOfPagesThroughTheScheduler)
{
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    // A raw queue to a printer on loopback (the scheduler's socket backend) that keeps what
    // each job sends.
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lfd, 4), 0);
    // The bind left the port at 0, so the kernel chose a free one; this call reads it back for the
    // queue's address.
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
    std::mutex m;
    std::vector<std::string> received;
    std::atomic<bool> stop{false};
    std::thread printer([&] {
        while (!stop) {
            pollfd p{lfd, POLLIN, 0};
            // The short timeout lets the loop notice the stop flag while no connection arrives.
            if (poll(&p, 1, 50) <= 0)
                continue;
            int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            std::string job;
            char buf[65536];
            ssize_t n;
            // Reads until the sender closes, so one connection becomes one entry in received.
            while ((n = recv(c, buf, sizeof buf, 0)) > 0)
                job.append(buf, size_t(n));
            close(c);
            std::lock_guard<std::mutex> g(m);
            received.push_back(job);
        }
    });
    std::string uri = "socket://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ASSERT_EQ(run({"/usr/sbin/lpadmin", "-p", "Proofer", "-E", "-v", uri.c_str()}), 0);

    SysRig rig;
    // The rig has just installed the fake; this replaces it with the real CUPS layer. The rig's
    // destructor later restores the driver that was set before both.
    spooler_set_driver(spooler_cups_driver());
    copy_text(rig.printer.device, sizeof rig.printer.device, "Proofer");
    const int w = 30, h = 20;
    std::vector<int> results;
    // CUPS keeps its default connection per thread. Running the document in a thread that ends at
    // once gives it a fresh connection, and the join makes results readable here.
    std::thread([&] { results = rig.document(Windows_Driver, 3, w, h); }).join();
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0, 0}));
    std::string printed;
    bool got = wait_until([&] {
        // The printer thread appends to received at the same time, so the first job is copied out
        // under the lock.
        std::lock_guard<std::mutex> g(m);
        if (!received.empty())
            printed = received[0];
        return !received.empty();
    }, 15000);
    // The job kept its media and the profile's options.
    std::thread([&] {
        ipp_t *req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, "ipp://localhost/jobs/1");
        // cupsDoRequest frees the request itself, so only the response is deleted below.
        ipp_t *resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
        ASSERT_TRUE(resp);
        for (const char *attr : {"media", "sides", "job-name"}) {
            char value[256] = "";
            ippAttributeString(ippFindAttribute(resp, attr, IPP_TAG_ZERO), value, sizeof value);
            EXPECT_STREQ(value, strcmp(attr, "media") == 0   ? "iso_a4_210x297mm"
                                : strcmp(attr, "sides") == 0 ? "two-sided-long-edge"
                                                             : "host:design");
        }
        ippDelete(resp);
    }).join();

    // A cancelled document prints nothing.
    copy_text(printd_spool_name, sizeof printd_spool_name, "gone.spl");
    std::thread([&] { results = rig.document(Windows_Driver, 1, w, h); }).join();
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0}));
    std::vector<SpoolerJob> jobs;
    std::thread([&] { spooler_jobs("Proofer", 10, &jobs); }).join();
    EXPECT_TRUE(jobs.empty()) << "no job is left held";
    // Its job, if one was made, was cancelled before the scheduler started it: nothing of it
    // is on its way to the printer.
    std::thread([&] {
        ipp_t *req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, "ipp://localhost/jobs/2");
        ipp_t *resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
        // Two outcomes are accepted: the scheduler knows no second job, or that job is cancelled
        // and its processing time has no value, which means it never began.
        if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
            ASSERT_TRUE(resp);
            EXPECT_EQ(ippGetInteger(ippFindAttribute(resp, "job-state", IPP_TAG_ENUM), 0), IPP_JSTATE_CANCELED);
            EXPECT_EQ(ippGetValueTag(ippFindAttribute(resp, "time-at-processing", IPP_TAG_ZERO)), IPP_TAG_NOVALUE)
                << "the scheduler started it";
        }
        ippDelete(resp);
    }).join();
    // The order matters: the flag ends the loop, the join waits for it, and only then is the
    // socket it polls closed. After the join received can be read without the lock.
    stop = true;
    printer.join();
    close(lfd);
    // Three pages gave one connection, so they were one job; data from the cancelled document
    // would have added a second.
    EXPECT_EQ(received.size(), 1u);

    // The scheduler's error log is attached to the failure because the reason for a job that did
    // not arrive is found there.
    ASSERT_TRUE(got) << get_file(dir + "/log/error_log");
    EXPECT_EQ(printed.substr(0, 15), "%!PS-Adobe-3.0\n");
    EXPECT_NE(printed.find("%%Page: 3 3\n"), std::string::npos);
    EXPECT_EQ(printed.substr(printed.size() - 6), "%%EOF\n");
    if (access(GS, X_OK) == 0) {
        PrivateCups::put_file(rig.home.path + "/doc.ps", printed);
        // Renders the second page alone, whose picture is shifted by 4; it shows that pages keep
        // their order on the way through the scheduler.
        ASSERT_TRUE(gs("-sDEVICE=ppmraw -r600 -dFirstPage=2 -dLastPage=2 -sOutputFile=" + rig.home.path + "/p.ppm " +
                       rig.home.path + "/doc.ps"));
        Ppm p = read_ppm(rig.home.path + "/p.ppm");
        ASSERT_GE(p.h, 2 * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                ASSERT_EQ(p.at(2 * x + 1, 2 * y + 1), pattern(x + 4, y));
    }
}
