/*
 * Checks the client side of the head controller: how blocks, column packets and upload lines are
 * encoded, and how connecting, updating, sending an image and sending a waveform go against a
 * FakeHcc. The client finds the fake through the ports it puts in the registry, so a fake is
 * created before each connection. State, sockets and clock are global to the client; the fixture
 * closes the sockets and resets the state before each test that uses them. Client threads are
 * joined before their results are checked. The client's sleeps only advance a counter, so waits of
 * many seconds take no real time.
 */
#include "fake_hcc.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "varonte/printing/ui/hcc.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>

namespace {

// Moved on by fake_sleep alone and not reset between tests, so tests compare differences. Atomic
// because client threads use it too.
std::atomic<int64_t> fake_now{0};
int64_t fake_ms() { return fake_now.load(); }
void fake_sleep(int ms) { fake_now += ms; }

std::string status()
{
    char s[HCC_STATUS_MAX + 1];
    hcc_status(s);
    return s;
}

// Puts a file where the client looks for it. The folder is made first, since each test starts with
// a new, empty home.
void write_file(const char *name, const std::string &text)
{
    char folder[1024], path[1200];
    hcc_folder(folder, sizeof folder);
    sys_mkdir(folder);
    hcc_file(name, path, sizeof path);
    FILE *f = fopen(path, "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

void remove_file(const char *name)
{
    char path[1200];
    hcc_file(name, path, sizeof path);
    remove(path);
}

// Runs the connect thread to its end (bounded).
void connect_now()
{
    // The connect thread does nothing while the state is above 0, so a state left by an earlier
    // attempt would turn this into a run without a connection.
    hcc_state = HCC_IDLE;
    std::thread t(hcc_connect_thread, nullptr);
    t.join();
}

// Gives each test its own home folder, the fake clock and a client that is not connected.
class Hcc : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char home[] = "/tmp/vt-hcc-test-XXXXXX";
        home_ = mkdtemp(home);
        setenv("VARONTE_HOME", home_.c_str(), 1);
        // Has to follow the change of VARONTE_HOME, or a folder remembered from the previous test
        // could still be used.
        sys_folder_cache_clear();
        hcc_clock = {fake_ms, fake_sleep};
        net_set_timeouts(2000, 2000);
        hcc_close_sockets();
        hcc_state = HCC_IDLE;
        hcc_job_loaded = 0;
    }
    void TearDown() override
    {
        hcc_close_sockets();
        std::string cmd = "rm -rf '" + home_ + "'";
        (void)!system(cmd.c_str());
    }
    std::string home_;
};

// The packet layout written out bit by bit: rows 0..2555 four to a byte, first row highest;
// rows 2556 and 2557 in bits 3-2 and 1-0 of byte 667.
std::vector<uint8_t> reference_packet(const std::vector<uint8_t> &tones, int width, int x)
{
    std::vector<uint8_t> p(HCC_PACKET_BYTES, 0);
    for (int row = 0; row < HCC_ROWS; row++) {
        int t = tones[size_t(row) * size_t(width) + size_t(x)];
        // Row 0 goes to byte 28 shifted by 6, row 5 to byte 29 shifted by 4, row 2555 to byte 666
        // unshifted.
        int byte = 28 + row / 4, shift = 6 - 2 * (row % 4);
        // The general rule would put these two rows in the upper half of byte 667; the layout has
        // them in the lower half and leaves the upper half zero.
        if (row >= 2556)
            shift = row == 2556 ? 2 : 0;
        // Four rows share a byte, so each is merged into what the earlier ones left.
        p[size_t(byte)] |= uint8_t(t << shift);
    }
    return p;
}

// Word n starts at byte 4n, low byte first: 2774 is 0x0AD6, so byte 4 is 0xD6 and byte 5 is 0x0A;
// 20000 is 0x4E20. The lists name only some bytes; reading the block back and comparing it whole
// covers the rest.
TEST(HccBlocks, WordsAreLittleEndianWithDropSizesInBytes28To30)
{
    struct Case {
        const char *what;
        HccCommand c;
        std::vector<std::pair<int, uint8_t>> bytes; // offset, value
    };
    const Case cases[] = {
        {"job header 2774, mode 2", hcc_job_header(2774, 2),
         {{0, 9}, {4, 0xD6}, {5, 0x0A}, {8, 0x58}, {9, 2}, {12, 2}, {16, 40}, {20, 2}, {24, 1}, {28, 2}, {29, 3}, {30, 4}, {31, 0}, {32, 0}, {36, 0}}},
        {"job header, mode 0", hcc_job_header(100, 0), {{16, 10}, {28, 1}, {29, 2}, {30, 3}}},
        {"fire start", hcc_fire_block(1, 20000, 1), {{0, 98}, {4, 1}, {8, 0x20}, {9, 0x4E}, {12, 10}, {28, 1}, {29, 2}, {30, 3}}},
        {"fire stop", hcc_fire_block(0, 20000, 2), {{4, 1}, {8, 0}, {9, 0}, {12, 40}, {28, 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t b[HCC_BLOCK_BYTES];
        hcc_command_write(&c.c, b);
        for (auto [at, v] : c.bytes)
            EXPECT_EQ(b[at], v) << "byte " << at;
        HccCommand back;
        hcc_command_read(b, &back);
        EXPECT_EQ(memcmp(&back, &c.c, sizeof back), 0);
    }
    // Negative words go out in two's complement: -2 is 0xFFFFFFFE, so byte 4 is 0xFE and the bytes
    // above it 0xFF.
    HccCommand neg = {};
    neg.word[1] = -2;
    uint8_t b[HCC_BLOCK_BYTES];
    hcc_command_write(&neg, b);
    EXPECT_EQ(b[4], 0xFE);
    EXPECT_EQ(b[7], 0xFF);
}

TEST(HccBlocks, ColumnPacketsMatchTheLayoutAndPercentIsDefinedForOneColumn)
{
    const int width = 7;
    // A fixed seed, so that a failure repeats with the same tones.
    std::mt19937 rng(5);
    std::vector<uint8_t> tones(size_t(HCC_ROWS) * width);
    for (auto &t : tones)
        t = uint8_t(rng() % 4);
    // Known values for the last two rows of column 3: 3 in bits 3-2 and 1 in bits 1-0 make byte
    // 667 equal to 0x0D below.
    tones[size_t(2556) * width + 3] = 3;
    tones[size_t(2557) * width + 3] = 1;
    for (int x = 0; x < width; x++) {
        uint8_t p[HCC_PACKET_BYTES];
        hcc_pack_column(tones.data(), width, x, p);
        EXPECT_EQ(std::vector<uint8_t>(p, p + HCC_PACKET_BYTES), reference_packet(tones, width, x)) << x;
        EXPECT_EQ(p[667] >> 4, 0);
    }
    uint8_t p[HCC_PACKET_BYTES];
    hcc_pack_column(tones.data(), width, 3, p);
    EXPECT_EQ(p[667], 0x0D);
    // The last column counts as 100, so the divisor is the width less one: column 50 of 101 gives
    // 50 * 100 / 100 = 50. For a single column that divisor would be 0, and the answer is 100.
    EXPECT_EQ(hcc_percent(0, 1), 100);
    EXPECT_EQ(hcc_percent(50, 101), 50);
    EXPECT_EQ(hcc_percent(99, 100), 100);
}

TEST(HccPieces, LinesAreCutAt119AndLoseCrAndLf)
{
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> pieces;
    };
    const std::string long_line(250, 'a');
    // 250 characters come out as 119, 119 and 12. A line of exactly 119 fills its piece before its
    // end is seen, so the CR LF that follows yields an empty piece of its own.
    const Case cases[] = {
        {"LF", "S1\nS22\n", {"S1", "S22"}},
        {"CR LF", "S1\r\nS22\r\n", {"S1", "S22"}},
        {"no final end", "S1\nS22", {"S1", "S22"}},
        {"empty line", "A\n\nB\n", {"A", "", "B"}},
        {"long line", long_line + "\n", {long_line.substr(0, 119), long_line.substr(119, 119), long_line.substr(238)}},
        {"exactly 119 then CR LF", long_line.substr(0, 119) + "\r\nB", {long_line.substr(0, 119), "", "B"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FILE *f = tmpfile();
        fwrite(c.text.data(), 1, c.text.size(), f);
        rewind(f);
        std::vector<std::string> got;
        char piece[HCC_LINE_MAX + 1];
        // A length of 0 is an empty line and only a negative one is the end of the file, hence >=
        // 0.
        for (int n; (n = hcc_read_piece(f, piece)) >= 0;)
            got.emplace_back(piece, size_t(n));
        fclose(f);
        EXPECT_EQ(got, c.pieces);
    }
    // The sum covers the line as sent, with its leading byte 1 and its CR and LF (13 + 10 = 23):
    // "AB" gives 1 + 65 + 66 + 23 = 155. With signed bytes, 0xFF would count as -1.
    EXPECT_EQ(hcc_piece_checksum("AB", 2), 1u + 'A' + 'B' + 23u);
    EXPECT_EQ(hcc_piece_checksum("\xff", 1), 1u + 255u + 23u); // bytes count unsigned
}

TEST_F(Hcc, SilenceATrickleOrNoControllerFailsWithBothSocketsClosed)
{
    {
        // Nobody listens: refused every 3 s until 30 s have passed.
        FakeHcc gone;
        // Must come after the constructor, which has just written the fake's real port.
        reg_set_dword("HCCControlPort", 1); // nothing listens on port 1
        int64_t before = fake_now;
        connect_now();
        EXPECT_EQ(hcc_state.load(), HCC_BUSY);
        EXPECT_EQ(status(), "Initialization failed!");
        // With a try every 3 s the limit can be overrun by one pause at most, hence the 33 s
        // below.
        EXPECT_GE(fake_now - before, 30000);
        EXPECT_LE(fake_now - before, 33000);
        EXPECT_EQ(gone.seen(&FakeHcc::control_connections), 0);
    }
    {
        FakeHcc quiet;
        quiet.silent = true;
        // The 150 ms stay in force for the trickling controller below, whose 20 ms pauses each
        // fall within them.
        net_set_timeouts(2000, 150);
        connect_now();
        EXPECT_EQ(hcc_state.load(), HCC_BUSY);
        EXPECT_EQ(status(), "Initialization failed!");
        EXPECT_EQ(hcc_get_temperature(), 0.0); // the control socket is closed
    }
    {
        // Each byte of its replies well in time, the whole block far beyond the time-out.
        FakeHcc slow;
        slow.trickle_ms = 20;
        connect_now();
        EXPECT_EQ(hcc_state.load(), HCC_BUSY);
        EXPECT_EQ(status(), "Initialization failed!");
    }
    // A failed connection is not retried while the state stays above 0.
    FakeHcc fine;
    // Not connect_now(), which would set the state back to idle and so allow the attempt.
    std::thread(hcc_connect_thread, nullptr).join();
    EXPECT_EQ(hcc_state.load(), HCC_BUSY);
    EXPECT_EQ(fine.seen(&FakeHcc::control_connections), 0);
}

// The wire has tenths of a volt and hundredths of a degree in both directions: 3250 is read as
// 32.5, and setting 40 degrees and 2.5 sends 4000 and 25. Connecting takes three blocks, so the
// two set commands are blocks 3 and 4.
TEST_F(Hcc, ConnectReadsOffsetAndTemperature)
{
    FakeHcc hcc;
    hcc.voltage_x10 = -12;
    connect_now();
    ASSERT_EQ(hcc_state.load(), HCC_READY);
    EXPECT_EQ(status(), "Initialization done.");
    EXPECT_DOUBLE_EQ(hcc_voltage_offset.load(), -1.2);
    EXPECT_DOUBLE_EQ(hcc_temperature.load(), 32.5);
    EXPECT_EQ(hcc.codes(), (std::vector<int>{HCC_BITSTREAM_VERSION, HCC_GET_INFO, HCC_READ_TEMPERATURE}));
    EXPECT_EQ(hcc_set_temperature(40), 1);
    EXPECT_EQ(hcc_set_voltage_offset(2.5), 1);
    auto blocks = hcc.seen(&FakeHcc::blocks);
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[3].word[1], 4000);
    EXPECT_EQ(blocks[4].word[1], 25);
}

TEST_F(Hcc, UpdateRequestUploadsFirmwareThenReconnects)
{
    FakeHcc hcc;
    // The first information reply asks for the update; with the list used up the next one says 1,
    // and the second connection goes through.
    hcc.set_info_word2({0});
    write_file("dw_firmware.srec", "S00600004844521B\r\nS1130000285F245F2212226A000424290008237C2A\r\nS9030000FC\r\n");
    write_file("dw_bitstream.mcs", "!BSTRM_1_2_3_4\nABC\n");
    connect_now(); // version 112514005 is current: no bitstream
    ASSERT_EQ(hcc_state.load(), HCC_READY);
    EXPECT_EQ(hcc.seen(&FakeHcc::control_connections), 2);
    // Version, information, firmware start and firmware end, then on the new connection version,
    // information and temperature.
    ASSERT_EQ(hcc.codes(), (std::vector<int>{15, 1, 14, 37, 15, 1, 3}));
    auto blocks = hcc.seen(&FakeHcc::blocks);
    auto lines = hcc.seen(&FakeHcc::lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "\x01S00600004844521B\r\n");
    EXPECT_EQ(blocks[2].word[1], 3);
    uint32_t sum = 0;
    for (const std::string &l : lines)
        sum += hcc_piece_checksum(l.data() + 1, int(l.size()) - 3);
    EXPECT_EQ(uint32_t(blocks[3].word[1]), sum);
}

TEST_F(Hcc, OldBitstreamIsUploadedWithoutItsHeader)
{
    FakeHcc hcc;
    hcc.version = 1;
    hcc.set_info_word2({0});
    write_file("dw_bitstream.mcs", "!BSTRM_1_2_3_4\r\n:10000000\r\n" + std::string(130, 'F') + "\r\n");
    int64_t before = fake_now;
    connect_now();
    ASSERT_EQ(hcc_state.load(), HCC_READY);
    ASSERT_EQ(hcc.codes(), (std::vector<int>{15, 1, 42, 43, 15, 1, 3}));
    auto blocks = hcc.seen(&FakeHcc::blocks);
    // The "!BSTRM" line is not counted or sent; the 130 F's are cut into 119 and 11, which with
    // the line before them makes three.
    EXPECT_EQ(blocks[2].word[3], 3);
    EXPECT_EQ(blocks[2].word[1], 0);
    auto lines = hcc.seen(&FakeHcc::lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "\x01:10000000\r\n");
    EXPECT_EQ(lines[1], "\x01" + std::string(119, 'F') + "\r\n");
    EXPECT_EQ(lines[2], "\x01" + std::string(11, 'F') + "\r\n");
    EXPECT_GE(fake_now - before, 20000); // the controller loads the bitstream
}

TEST_F(Hcc, SpoiledOrRefusedEchoAbortsWithoutEndCommand)
{
    write_file("dw_firmware.srec", "S0\nS1\nS2\nS9\n");
    struct Case {
        int spoil, refuse;
    } cases[] = {{1, -1}, {-1, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spoil);
        // Sockets of the previous pass lead to a fake that no longer exists.
        hcc_close_sockets();
        FakeHcc hcc;
        // The first two requests each start an upload that breaks off at the bad line; the third
        // ends the attempt to connect.
        hcc.set_info_word2({0, 0, 0});
        hcc.spoil_echo = c.spoil;
        hcc.refuse_echo = c.refuse;
        connect_now();
        EXPECT_EQ(hcc_state.load(), HCC_BUSY); // the third request fails
        for (int code : hcc.codes())
            EXPECT_NE(code, HCC_FIRMWARE_END);
        EXPECT_EQ(hcc.seen(&FakeHcc::lines).size(), size_t(2 * ((c.spoil >= 0 ? c.spoil : c.refuse) + 1)));
        EXPECT_EQ(status(), "Initialization failed!");
    }
}

TEST_F(Hcc, JobSendsOnePacketPerColumnAndStopsAtAFailedOne)
{
    FakeHcc hcc;
    connect_now();
    ASSERT_EQ(hcc_state.load(), HCC_READY);
    const int width = 2774;
    std::mt19937 rng(7);
    // The copy is for the comparison later: once handed to the thread, the job is not touched or
    // freed by the test.
    auto make_job = [&](std::vector<uint8_t> *copy) {
        auto *job = new HccJob{width, 2, static_cast<uint8_t *>(malloc(size_t(HCC_ROWS) * width))};
        for (size_t i = 0; i < size_t(HCC_ROWS) * width; i++)
            job->tones[i] = uint8_t(rng() % 4);
        copy->assign(job->tones, job->tones + size_t(HCC_ROWS) * width);
        return job;
    };
    std::vector<uint8_t> tones;
    hcc_state = HCC_BUSY;
    std::thread(hcc_send_job_thread, make_job(&tones)).join();
    EXPECT_EQ(hcc_state.load(), HCC_READY);
    EXPECT_EQ(hcc_job_loaded.load(), 1);
    auto packets = hcc.seen(&FakeHcc::packets);
    ASSERT_EQ(packets.size(), size_t(width));
    // A sample with the first and last column; comparing all 2774 would only repeat the layout
    // test.
    for (int x : {0, 1, 1000, width - 1})
        EXPECT_EQ(packets[size_t(x)], reference_packet(tones, width, x)) << x;
    auto codes = hcc.codes();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[codes.size() - 2], HCC_PREPARE_JOB);
    EXPECT_EQ(hcc.seen(&FakeHcc::blocks).back().word[1], width);
    EXPECT_EQ(status(), "Processing image...");

    EXPECT_EQ(hcc_fire(1), 1);
    EXPECT_EQ(hcc.codes().back(), HCC_FIRE);

    // The controller drops the data connection mid-image.
    hcc.close_data_after = 10;
    // Cleared so that the 0 expected after the failure is not simply left over from the first job,
    // which set it to 1.
    hcc_job_loaded = 0;
    hcc_state = HCC_BUSY;
    std::thread(hcc_send_job_thread, make_job(&tones)).join();
    EXPECT_EQ(hcc_state.load(), HCC_FAILED_COMMAND);
    EXPECT_EQ(hcc_job_loaded.load(), 0);
    // The record holds both images: 2774 packets of the first and the 10 taken before the close
    // are far fewer than two whole images, 5548.
    EXPECT_LT(hcc.seen(&FakeHcc::packets).size(), size_t(2 * width));
}

TEST_F(Hcc, WaveformNeeds224BytesAndRecordsItsName)
{
    FakeHcc hcc;
    connect_now();
    ASSERT_EQ(hcc_state.load(), HCC_READY);
    char folder[1024];
    hcc_folder(folder, sizeof folder);
    sys_mkdir(folder);
    // Backslashes are ordinary characters in a file name here, so this is one file in the folder;
    // the name recorded is what follows the last backslash.
    std::string shortf = std::string(folder) + "/short.wf", good = std::string(folder) + "/a\\b\\pulse.wf";
    FILE *f = fopen(shortf.c_str(), "wb");
    fwrite(std::string(223, 'x').data(), 1, 223, f);
    fclose(f);
    f = fopen(good.c_str(), "wb");
    // Longer than the 224 bytes sent, and those are all different, so a shifted or overlong
    // transfer would show.
    std::string wave(300, 0);
    for (size_t i = 0; i < wave.size(); i++)
        wave[i] = char(i);
    fwrite(wave.data(), 1, wave.size(), f);
    fclose(f);
    // An earlier record would make the check that the short file leaves none fail.
    remove_file("lastwf");
    EXPECT_EQ(hcc_send_waveform(shortf.c_str()), HCC_NO_REPLY);
    EXPECT_TRUE(hcc.seen(&FakeHcc::waveform).empty());
    char lastwf[1200];
    hcc_file("lastwf", lastwf, sizeof lastwf);
    EXPECT_EQ(access(lastwf, F_OK), -1);

    // The 7 is the fake's second reply, given after the data, and not the 1 that answers the
    // command block.
    EXPECT_EQ(hcc_send_waveform(good.c_str()), 7);
    EXPECT_EQ(hcc.seen(&FakeHcc::waveform), std::vector<uint8_t>(wave.begin(), wave.begin() + 224));
    char name[HCC_NAME_MAX + 1];
    hcc_waveform_name(name);
    EXPECT_STREQ(name, "pulse.wf");
    // One byte more than expected, so that a longer file would be noticed: the name has 8
    // characters and its ending NUL makes 9.
    std::string stored(10, 0);
    f = fopen(lastwf, "rb");
    ASSERT_TRUE(f);
    stored.resize(fread(stored.data(), 1, stored.size(), f));
    fclose(f);
    // The length is given because a string built from the literal alone would stop before the NUL.
    EXPECT_EQ(stored, std::string("pulse.wf\0", 9));
}

// The full text would have 28 + 200 = 228 characters. Expecting exactly the limit shows that it is
// cut to fit, neither dropped nor written past the buffer.
TEST(HccStatus, TextsAreBounded)
{
    hcc_set_status("Temperature: %.1f Waveform: %s", 32.5, std::string(200, 'w').c_str());
    EXPECT_EQ(status().size(), size_t(HCC_STATUS_MAX));
}

} // namespace
