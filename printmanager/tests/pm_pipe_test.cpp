// The raster preview on pipes: the real print daemon's pipe form gives the raster server's
// rows for the record, and a child that sends too much or too little cannot spoil the buffer.
#include "libs/base/tests/test_util.h"
#include "printmanager/printmgr.h"
#include "vt-printd/raster_stream.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

std::string fake() { return FAKE_PRINTD; }

std::vector<uint8_t> some_record()
{
    std::vector<uint8_t> r(JOB_RECORD_SIZE);
    for (size_t i = 0; i < r.size(); i++)
        r[i] = uint8_t(i * 7);
    return r;
}

// Runs the fake child: it answers width x height and sends `rows` rows.
std::vector<uint32_t> with_fake(int width, int height, int rows, int bw, int bh, std::string *copy, int *result)
{
    TempDir dir;
    std::string copy_path = dir.at("in.bin"), w = std::to_string(width), h = std::to_string(height),
                n = std::to_string(rows);
    const char *args[] = {"-p", copy_path.c_str(), w.c_str(), h.c_str(), n.c_str(), nullptr};
    PipeChild c;
    EXPECT_TRUE(pipe_spawn(fake().c_str(), args, &c));
    std::vector<uint32_t> buf(size_t(bw) * size_t(bh), 0x123456);
    std::vector<uint8_t> rec = some_record();
    *result = printmgr_raster_exchange(&c, rec.data(), 30, 20, buf.data(), bw, bh);
    pipe_close_child(&c);
    *copy = read_file_bytes(copy_path);
    return buf;
}

} // namespace

TEST(RasterPreview, RecordAndBoxGoOutRowsComeBackInTheBuffer)
{
    std::string copy;
    int r = 0;
    std::vector<uint32_t> buf = with_fake(4, 3, 3, 6, 5, &copy, &r);
    EXPECT_EQ(r, 1);
    std::vector<uint8_t> rec = some_record();
    std::string want(reinterpret_cast<const char *>(rec.data()), rec.size());
    int32_t box[2] = {30, 20};
    want.append(reinterpret_cast<const char *>(box), 8);
    EXPECT_EQ(copy, want);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++) {
            uint32_t want_px = x < 4 && y < 3 ? (0x070000u | uint32_t(y) << 8 | uint32_t(x)) : 0xFFFFFFu;
            EXPECT_EQ(buf[size_t(y * 6 + x)], want_px) << x << "," << y;
        }
}

TEST(RasterPreview, ExcessIsClampedAndShortfallLeftWhite)
{
    std::string copy;
    int r = 0;
    // Wider and taller than the buffer: cut to it.
    std::vector<uint32_t> buf = with_fake(9, 8, 8, 5, 4, &copy, &r);
    EXPECT_EQ(r, 1);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(buf[size_t(y * 5 + x)], 0x070000u | uint32_t(y) << 8 | uint32_t(x));
    // A child that ends after two of its five rows: the rest is white.
    buf = with_fake(3, 5, 2, 3, 5, &copy, &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(buf[size_t(1 * 3 + 2)], 0x070102u);
    for (int y = 2; y < 5; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(buf[size_t(y * 3 + x)], 0xFFFFFFu);
    // A child that never answers: nothing drawn, the buffer white.
    buf = with_fake(0, 0, 0, 3, 2, &copy, &r);
    for (uint32_t px : buf)
        EXPECT_EQ(px, 0xFFFFFFu);
    // No such program.
    PipeChild c;
    const char *args[] = {"-p", nullptr};
    EXPECT_FALSE(pipe_spawn("/nonexistent/vt-printd", args, &c));
}

TEST(RasterPreview, TheDaemonsPipeFormGivesTheRasterServersRows)
{
    TempHome home;
    PrinterRecord printer = make_printer("Plotter A");
    write_printer_list(home.varonte() + "/PrinterList", {printer});
    const std::string image = home.path + "/roses.dzn";
    TestImage t;
    t.width = 40;
    t.height = 20;
    t.res = 4;
    t.palette = {0x102030, 0xE0C0A0, 0x00FF00};
    t.pixel = [](int x, int y) { return uint32_t((x / 3 + y / 2) % 3); };
    ASSERT_TRUE(write_image(image, t));

    PrintDialogPrefs p;
    prefs_defaults(&p);
    PmImageInfo img;
    ASSERT_EQ(printmgr_read_image_info(image.c_str(), &img), 0);
    PmLayout l;
    l.across = 2;
    l.last_pw = 40;
    l.last_ph = 30;
    l.tile_cw[1] = 1;
    PmIdentity id{};
    copy_text(id.host, sizeof id.host, "studio");
    PrintJobRecord r;
    ASSERT_EQ(printmgr_fill_record(p, printer, img, l, image.c_str(), "", id, "127.0.0.1", &r), 0);
    uint8_t rec[JOB_RECORD_SIZE];
    job_record_write(&r, rec);
    const int w = 80, h = 60, bw = 70, bh = 64;

    // The raster server of the library, on a pipe in and a file out.
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    int32_t box[2] = {w, h};
    ASSERT_EQ(write(in[1], rec, sizeof rec), ssize_t(sizeof rec));
    ASSERT_EQ(write(in[1], box, 8), 8);
    close(in[1]);
    std::string out_path = home.path + "/rows.bin";
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    raster_session.in_fd = in[0];
    raster_session.out_fd = out;
    printd_raster_server(RASTER_FORM_PIPE);
    close(in[0]);
    close(out);
    std::string ref = read_file_bytes(out_path);
    ASSERT_GE(ref.size(), 8u);
    uint32_t rw, rh;
    memcpy(&rw, ref.data(), 4);
    memcpy(&rh, ref.data() + 4, 4);
    ASSERT_GT(rw, 0u);
    ASSERT_EQ(ref.size(), 8 + size_t(rw) * rh * 4);

    // The program through its child process.
    PipeChild c;
    const char *args[] = {"-p", nullptr};
    ASSERT_TRUE(pipe_spawn(bin_program("vt-printd").c_str(), args, &c));
    std::vector<uint32_t> buf(size_t(bw) * bh, 0);
    EXPECT_EQ(printmgr_raster_exchange(&c, rec, w, h, buf.data(), bw, bh), 1);
    pipe_close_child(&c);
    int differ = 0;
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++) {
            uint32_t want = 0xFFFFFF;
            if (uint32_t(x) < rw && uint32_t(y) < rh) {
                const auto *px = reinterpret_cast<const uint8_t *>(ref.data() + 8 + (size_t(y) * rw + size_t(x)) * 4);
                want = uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
            }
            differ += buf[size_t(y) * bw + size_t(x)] != want;
        }
    EXPECT_EQ(differ, 0);
}
