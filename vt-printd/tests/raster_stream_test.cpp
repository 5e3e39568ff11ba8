// The raster stream: the server's exchange byte for byte in both byte orders and both forms,
// hostile requests, and the client's checks of what a server answers.
#include "libs/base/printsrv.h"
#include "printd_fixtures.h"
#include "vt-printd/driver.h"
#include "vt-printd/devcolour.h"
#include "vt-printd/raster_stream.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>

namespace {

// Runs the raster server inside the test process over pipes and the raster client over socket
// pairs, and compares the raw bytes each side produces. A request is put together by
// record_bytes(), settings_bytes() and u32(); serve() feeds it to printd_raster_server() and
// returns its result code and its whole output. Client tests work the other way round: the
// server's answer is written first, then the client runs and its request is read back. Both sides
// work through process globals such as printd_job, printd_settings and raster_session, so the
// helpers and fixtures set these before a run and reset raster_session after it.
struct Served {
    int rc;
    std::string out;
};

// Runs the server on pipes: the input is written by one thread, the output drained by another.
Served serve(int form, const std::string &input)
{
    // The server only borrows in[0] and out[1]. All four ends are closed in this function, in[1]
    // by the writer thread.
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    // The server runs on this thread, so without the two helpers a request or raster larger than a
    // pipe's buffer would block for good.
    std::thread writer([&] {
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        // End of input is what turns a request cut short into a failed read for the server,
        // instead of an endless wait.
        close(in[1]);
    });
    std::string output;
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            output.append(buf, size_t(n));
    });
    raster_session.in_fd = in[0];
    raster_session.out_fd = out[1];
    int rc = printd_raster_server(form);
    // The reader sees end of file only once the last write end is gone; without this close
    // reader.join() would hang.
    close(out[1]);
    // Whatever the server left unread is drained so the writer ends.
    char buf[4096];
    while (read(in[0], buf, sizeof buf) > 0) {
    }
    // Closed after the drain has met end of file. Closing it earlier could raise SIGPIPE in a
    // writer that still has bytes to send.
    close(in[0]);
    writer.join();
    reader.join();
    close(out[0]);
    // The session still names descriptors that are now closed and whose numbers may be reused.
    raster_session = RasterSession{};
    return {rc, output};
}

// The record is first written little-endian. For a big-endian client each 16-bit field listed in
// job_record_u16_offsets is then swapped in place and the first byte becomes 'M'.
std::string record_bytes(const PrintJobRecord &j, bool big_endian = false)
{
    uint8_t rec[JOB_RECORD_SIZE];
    job_record_write(&j, rec);
    if (big_endian) {
        for (int off : job_record_u16_offsets)
            put_u16be(rec + off, get_u16le(rec + off));
        rec[0] = 'M';
    }
    return std::string(reinterpret_cast<char *>(rec), sizeof rec);
}

// The sixteen 16-bit values at offsets 40 to 70 are swapped for a big-endian client; the bytes
// before them stay as they are. Gamma is the first, so 180 is sent as B4 00 little-endian and 00
// B4 big-endian.
std::string settings_bytes(uint16_t gamma, bool big_endian)
{
    ProfileSettings s{};
    copy_text(s.name, sizeof s.name, "Plain");
    s.gamma = gamma;
    s.contrast = 100;
    s.ink_limit = 100;
    uint8_t b[PROFILE_SETTINGS_SIZE];
    profile_settings_write(&s, b);
    if (big_endian)
        for (int off = 40; off < 72; off += 2)
            put_u16be(b + off, get_u16le(b + off));
    return std::string(reinterpret_cast<char *>(b), sizeof b);
}

std::string u32(uint32_t v, bool big_endian)
{
    uint8_t b[4];
    put_u32(b, v, big_endian);
    return std::string(reinterpret_cast<char *>(b), 4);
}

// The member order matters: image is built from home.path and job from image, and members are
// initialised in the order they are declared.
struct StreamTest : ::testing::Test {
    TempHome home;
    std::string image = home.path + "/page.img";
    PrintJobRecord job = make_job("P", image.c_str());
    StreamTest()
    {
        // Two pixels of different colour in one row, so that a swapped channel or a swapped pixel
        // shows in the output.
        TestImage t;
        t.width = 2;
        t.height = 1;
        t.pixel = [](int x, int) { return x ? 0x445566u : 0x112233u; };
        EXPECT_TRUE(write_image(image, t));
    }
};

TEST_F(StreamTest, HandoverGoldenBytesInBothByteOrders)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian client" : "little-endian client");
        std::string profile = "not a profile";
        // A handover request is the job record, one byte-order mark, the settings, a 32-bit
        // profile length and then that many profile bytes. The length follows the client's order
        // too.
        std::string in = record_bytes(job, big) + std::string(1, big ? 'M' : 'I') + settings_bytes(180, big) +
                         u32(uint32_t(profile.size()), big) + profile;
        driver_override = RowRecorder_Driver;
        Served s = serve(RASTER_FORM_HANDOVER, in);
        // The override is global, so it is taken back before anything else runs.
        driver_override = nullptr;
        EXPECT_EQ(s.rc, 0);
        // Read without the swap, the big-endian 180 would come out as 0xB400, or 46080.
        EXPECT_EQ(printd_settings.gamma, 180) << "settings swapped to host order";
        EXPECT_EQ(printd_job.dpi, 254);
        // Mode 0 packing from the driver's setup, through the gamma's tone table: R, G, B,
        // 255 - luminance; rows never swapped.
        auto px = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
        // Only the two size words change with the client's byte order. px() copies the packed
        // pixel as it lies in this machine's memory, so the eight pixel bytes are the same in both
        // passes.
        std::string expect = u32(2, big) + u32(1, big) + px(ras_pack_rgb(0x11, 0x22, 0x33)) +
                             px(ras_pack_rgb(0x44, 0x55, 0x66));
        EXPECT_EQ(s.out, expect);
        EXPECT_EQ(s.out[8], char(ras_tone_table[0x11])) << "the tone table of gamma 180 is applied";
        // Shows that the table really changes this value; with an identity table the check above
        // would pass without any gamma applied.
        EXPECT_NE(ras_tone_table[0x11], 0x11);
    }
}

TEST_F(StreamTest, FailuresAnswerWidthZeroAndTheRow)
{
    // Each case spoils its own copy of a good job through set, and row is the number expected in
    // the second word of the answer.
    struct Case {
        const char *what;
        std::function<void(PrintJobRecord &)> set;
        uint32_t row;
    };
    // The large paper comes to 65535 * 65535 / 25.4, about 169 million pixels a side, and the
    // product alone is past a signed 32-bit int. The tiles are 3 * 13 = 39.
    const Case cases[] = {
        {"missing image", [](PrintJobRecord &j) { copy_text(j.image_path, 256, "/nonexistent/x.img"); }, 1},
        {"unknown driver", [](PrintJobRecord &j) { copy_text(j.driver, 80, "Teletype"); }, 12},
        {"paper of 0 mm", [](PrintJobRecord &j) { j.paper_width = 0; }, 13},
        {"paper of 65535 mm at 65535 dpi", [](PrintJobRecord &j) { j.paper_width = 65535, j.dpi = 65535; }, 13},
        {"39 tiles", [](PrintJobRecord &j) { j.tiles_across = 3, j.tiles_down = 13; }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PrintJobRecord j = job;
        c.set(j);
        Served s = serve(RASTER_FORM_HANDOVER, record_bytes(j) + "I" + settings_bytes(100, false) + u32(0, false));
        EXPECT_EQ(s.rc, -1);
        // A request that arrived whole but can't be printed is still answered. The unknown driver
        // gives four zero bytes and then 0C 00 00 00.
        EXPECT_EQ(s.out, u32(0, false) + u32(c.row, false)) << "exactly 8 bytes";
    }
}

TEST_F(StreamTest, HostileRequestsEndTheServerWithoutAnAnswer)
{
    // These requests are cut short or announce too much, and unlike a job that merely fails they
    // get no bytes back at all. The last case announces 100 profile bytes and brings 10.
    const std::string rec = record_bytes(job);
    const std::string head = rec + "I" + settings_bytes(100, false);
    struct Case {
        const char *what;
        std::string in;
    };
    const Case cases[] = {
        {"empty", ""},
        {"short job record", rec.substr(0, 600)},
        {"no settings", rec + "I"},
        {"profile length beyond the cap", head + u32(RASTER_MAX_PROFILE + 1, false)},
        {"profile length of 4 GB", head + u32(0xFFFFFFFFu, false)},
        {"profile shorter than its length", head + u32(100, false) + std::string(10, '!')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Served s = serve(RASTER_FORM_HANDOVER, c.in);
        EXPECT_EQ(s.rc, -1);
        EXPECT_EQ(s.out, "");
    }
}

TEST_F(StreamTest, PipeFormScalesThePageIntoTheBox)
{
    // 400 x 100 mm at 254 dpi is 4000 x 1000 pixels; a 1000 x 500 box gives s = 4.
    PrintJobRecord j = job;
    j.paper_width = 400;
    j.paper_height = 100;
    j.size_height = 2; // stretch over the page
    // The pipe form carries no mark, settings or profile: the two box sides follow the job record
    // directly, in this machine's byte order.
    int32_t box[2] = {1000, 500};
    Served s = serve(RASTER_FORM_PIPE, record_bytes(j) + std::string(reinterpret_cast<char *>(box), 8));
    ASSERT_EQ(s.rc, 0);
    // The larger of 4000 / 1000 = 4 and 1000 / 500 = 2 is the divisor, so the whole page fits:
    // 1000 x 250 pixels, and 254 / 4 = 63.5 dpi.
    EXPECT_EQ(printd_page_width, 1000);
    EXPECT_EQ(printd_page_height, 250);
    EXPECT_FLOAT_EQ(printd_fdpi, 63.5f);
    ASSERT_EQ(s.out.size(), 8u + 1000u * 250u * 4u);
    EXPECT_EQ(s.out.substr(0, 8), u32(1000, false) + u32(250, false));
    // Screen packing: B, G, R; the left half of the page is the first image pixel.
    EXPECT_EQ(s.out.substr(8, 3), "\x33\x22\x11");
    // Pixel 999 is the last of the first row and must show the second image pixel. Only three of
    // its four bytes are compared.
    EXPECT_EQ(s.out.substr(8 + 999 * 4, 3), "\x66\x55\x44");

    // A zero side, a negative side and sides of 2147483647 all get the same failure answer, width
    // 0 and row 13.
    for (auto bad : {std::pair{0, 500}, std::pair{1000, -1}, std::pair{INT32_MAX, INT32_MAX}}) {
        int32_t b[2] = {bad.first, bad.second};
        Served f = serve(RASTER_FORM_PIPE, record_bytes(j) + std::string(reinterpret_cast<char *>(b), 8));
        EXPECT_EQ(f.rc, -1);
        EXPECT_EQ(f.out, u32(0, false) + u32(13, false));
    }
}

// A 2 x 2 RGB TIFF of one row per strip whose second strip lies past the end of the file.
std::string tiff_with_lost_row()
{
    // The length is given because the header holds zero bytes, which would end a plain C string.
    // Its last four bytes say that the directory starts at offset 8.
    std::string t("II*\0\x08\0\0\0", 8);
    auto u16 = [&](uint16_t v) { t += char(v & 0xFF); t += char(v >> 8); };
    auto u32v = [&](uint32_t v) { for (int i = 0; i < 4; i++) t += char(v >> (8 * i)); };
    // A directory entry is 12 bytes. A single 16-bit value sits in the first half of the value
    // field; for everything else here the field holds a 32-bit value or the offset of the data.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag), u16(type), u32v(count);
        if (type == 3 && count == 1)
            u16(uint16_t(value)), u16(0);
        else
            u32v(value);
    };
    // The directory ends at 8 + 2 + 10 * 12 + 4 = 134. The three sample sizes take 6 bytes, the
    // strip offsets 8 and the strip counts 8, which puts the first strip at 156. Adding an entry
    // moves all of these by 12.
    const uint32_t bps = 134, offsets = 140, counts = 148, strip0 = 156;
    // The number of entries that follow. TIFF wants them in ascending order of tag.
    u16(10);
    entry(256, 3, 1, 2);              // width
    entry(257, 3, 1, 2);              // height
    entry(258, 3, 3, bps);            // 8, 8, 8
    entry(259, 3, 1, 1);              // no compression
    entry(262, 3, 1, 2);              // RGB
    entry(273, 4, 2, offsets);
    entry(277, 3, 1, 3);
    entry(278, 3, 1, 1);              // one row a strip
    entry(279, 4, 2, counts);
    entry(284, 3, 1, 1);
    u32v(0);
    u16(8), u16(8), u16(8);
    // The file ends at 156 + 6 = 162, so a strip at 100000 can't be read although the directory
    // itself is well formed.
    u32v(strip0), u32v(100000);
    u32v(6), u32v(6);
    t += std::string("\x11\x22\x33\x44\x55\x66", 6);
    return t;
}

TEST_F(StreamTest, ARowThatCannotBeReadEndsTheStreamShort)
{
    std::string lost = home.path + "/lost.tif";
    FILE *f = fopen(lost.c_str(), "wb");
    std::string bytes = tiff_with_lost_row();
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    PrintJobRecord j = job;
    copy_text(j.image_path, sizeof j.image_path, lost.c_str());
    driver_override = RowRecorder_Driver;
    Served s = serve(RASTER_FORM_HANDOVER, record_bytes(j) + "I" + settings_bytes(100, false) + u32(0, false));
    driver_override = nullptr;
    // The size and the first row; the lost row is neither sent as paper nor padded.
    EXPECT_EQ(s.rc, -1);
    // A full page would be 8 + 2 * 8 = 24 bytes. The size had already gone out when the second row
    // failed, so the client can learn of the failure only from the missing bytes.
    ASSERT_EQ(s.out.size(), 8u + 8u);
    EXPECT_EQ(s.out.substr(0, 8), u32(2, false) + u32(2, false));
    EXPECT_EQ(s.out[8], char(ras_tone_table[0x11]));
}

// Client end: a server's answer is written ahead into a socket pair.
struct ClientTest : StreamTest {
    // sv[0] is the client's end; the test plays the server on sv[1].
    int sv[2];
    // The geometry is worked out from printd_job, and the row buffer from the page width that
    // gives, so the three steps can't change places.
    ClientTest()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        printd_job = job;
        printd_job_geometry(); // 100 x 100 pixels
        printd_size_row_buffer(printd_page_width);
    }
    ~ClientTest() override
    {
        close(sv[0]);
        close(sv[1]);
        raster_session = RasterSession{};
    }
    // No thread is needed, as these answers are small enough to wait in the socket's buffer until
    // the client reads them.
    void answer(const std::string &bytes) { ASSERT_EQ(write(sv[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    std::string request()
    {
        // Ends the client's sending side so that the loop below meets end of file. The client can
        // send nothing more on this pair afterwards.
        shutdown(sv[0], SHUT_WR);
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(sv[1], buf, sizeof buf)) > 0)
            s.append(buf, size_t(n));
        return s;
    }
};

TEST_F(ClientTest, SendsHandoverJobMarkSettingsAndNoProfile)
{
    printd_settings = ProfileSettings{};
    printd_settings.gamma = 150;
    // Written before the client starts, because the client waits for the size on this same thread.
    answer(u32(2, false) + u32(1, false) + std::string(8, 'x'));
    ASSERT_EQ(printd_raster_client(sv[0]), 0);
    EXPECT_EQ(raster_width, 2);
    EXPECT_EQ(raster_height, 1);
    EXPECT_EQ(printd_receive_row(0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(printd_row.data()), 8), std::string(8, 'x'));
    std::string req = request();
    // The mark is at 4 + 1248 = 1252, the settings run from 1253 to 1324 and the profile length
    // starts at 1325.
    ASSERT_EQ(req.size(), 4u + 1248u + 1u + 72u + 4u);
    EXPECT_EQ(req.substr(0, 4), std::string("KVT\x08", 4));
    EXPECT_EQ(req.substr(4, 1248), record_bytes(job));
    EXPECT_EQ(req[1252], 'I');
    EXPECT_EQ(get_u16le(reinterpret_cast<const uint8_t *>(req.data()) + 1253 + 40), 150);
    // Takes everything up to the end, so it also shows that nothing follows a zero length.
    EXPECT_EQ(req.substr(1325), u32(0, false));
}

TEST_F(ClientTest, SendsTheProfileFileOfThePrinterFolder)
{
    PrinterRecord p = make_printer("P");
    // The folder's name is the key derived from the printer record, and the client looks there
    // without being handed a path.
    prt_folder_key(&p, printd_folder_key);
    std::string folder = home.varonte() + "/gamut/" + printd_folder_key;
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    FILE *f = fopen((folder + "/Plain.icc").c_str(), "wb");
    fputs("ICC!", f);
    fclose(f);
    // A failure answer is enough here, since only the request is looked at.
    answer(u32(0, false) + u32(2, false));
    ASSERT_EQ(printd_raster_client(sv[0]), 0);
    std::string req = request();
    EXPECT_EQ(req.substr(1325), u32(4, false) + "ICC!");
    copy_text(printd_job.profile, sizeof printd_job.profile, "../../Plain");
    char path[1024];
    printd_find_profile_file(path, sizeof path);
    EXPECT_STREQ(path, "") << "a profile name that leaves the printer's folder";
}

TEST_F(ClientTest, AnswersBeyondThePageOrTheTableAreRefused)
{
    // A refused answer leaves raster_width at 0 and a row number in raster_height: 13 is passed
    // on, 99 becomes 1, and a size past the 100 x 100 page becomes 3. A size equal to the page is
    // accepted.
    struct Case {
        const char *what;
        uint32_t w, h;
        int width, row;
    };
    const Case cases[] = {
        {"failure row 13", 0, 13, 0, 13},
        {"failure row past the table", 0, 99, 0, 1},
        {"width past the page", 101, 1, 0, 3},
        {"height past the page", 10, 101, 0, 3},
        {"huge width", 0x7FFFFFFF, 1, 0, 3},
        {"whole page", 100, 100, 100, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int p[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
        std::string a = u32(c.w, false) + u32(c.h, false);
        ASSERT_EQ(write(p[1], a.data(), a.size()), 8);
        // The client returns 0 for refused answers too, so a caller has to look at raster_width.
        ASSERT_EQ(printd_raster_client(p[0]), 0);
        EXPECT_EQ(raster_width, c.width);
        EXPECT_EQ(raster_height, c.row);
        close(p[0]);
        close(p[1]);
    }
}

TEST_F(ClientTest, ShortRowIsAReadError)
{
    // Rows of 4 pixels take 16 bytes, so row 0 is whole and row 1 has only 5 of its bytes.
    answer(u32(4, false) + u32(2, false) + std::string(16 + 5, 'r'));
    // Makes the short row end in end of file at once rather than in a time-out.
    shutdown(sv[1], SHUT_WR);
    ASSERT_EQ(printd_raster_client(sv[0]), 0);
    EXPECT_EQ(printd_receive_row(0), 0);
    testing::internal::CaptureStderr();
    EXPECT_NE(printd_receive_row(1), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // An rfind() that may match only at position 0 tests for a prefix; the rest of the message is
    // left open.
    EXPECT_EQ(err.rfind("Read Error line 1 ", 0), 0u) << err;
}

// The rows are one long transfer: a server slower than the reply time-out over the whole page
// is read to its end while it keeps a pace above the floor of progress; one that trickles below
// it fails the row it is on, however short each pause.
TEST_F(ClientTest, RowsBelowTheFloorOfProgressFail)
{
    struct Case {
        const char *what;
        int reply_ms;
        uint32_t height;
        size_t piece;
        int pause_ms;
        bool read;
    };
    // The steady server sends 40 * 400 = 16000 bytes in 20 pieces, about 2 seconds against a
    // time-out of 1. The trickling one would need 4 seconds for its 400 bytes, yet pauses only 10
    // ms at a time against a time-out of 300.
    const Case cases[] = {
        {"steady, 8000 bytes a second", 1000, 40, 800, 100, true},
        {"trickling, 100 bytes a second", 300, 1, 1, 10, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int old_connect, old_reply;
        // The time-outs are global to the process and are put back at the end of each case.
        net_get_timeouts(&old_connect, &old_reply);
        net_set_timeouts(0, c.reply_ms);
        int p[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
        std::string size = u32(100, false) + u32(c.height, false);
        ASSERT_EQ(write(p[1], size.data(), size.size()), 8);
        std::string rows(size_t(c.height) * 400, 'r');
        std::atomic<bool> done{false};
        std::thread server([&] {
            for (size_t at = 0; at < rows.size() && !done; at += c.piece) {
                // The test shuts the other end down while this thread may still be sending;
                // without MSG_NOSIGNAL that would kill the process with SIGPIPE.
                if (send(p[1], rows.data() + at, std::min(c.piece, rows.size() - at), MSG_NOSIGNAL) <= 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
            }
        });
        ASSERT_EQ(printd_raster_client(p[0]), 0);
        ASSERT_EQ(raster_width, 100);
        int failed = 0;
        testing::internal::CaptureStderr();
        for (int y = 0; y < int(c.height) && !failed; y++)
            failed = printd_receive_row(y);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed == 0, c.read);
        // The flag and the shutdown stop a server that is still trickling. The join comes before
        // the closes so that the thread never sends on a descriptor already given up.
        done = true;
        shutdown(p[0], SHUT_RDWR);
        server.join();
        close(p[0]);
        close(p[1]);
        net_set_timeouts(old_connect, old_reply);
    }
}

} // namespace
