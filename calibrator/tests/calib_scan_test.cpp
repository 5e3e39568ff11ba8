// The SpectroScan table on a pseudo-terminal: its head reads what lies under it.
#include "calibrator/tests/calib_fixture.h"

#include <cmath>
#include <mutex>

namespace {

// The sheet: a light mark at (275, 75), a dark one at (3305, 2395), patches elsewhere;
// reflectances in the four decimals the instrument sends.
double sheet_at(int x, int y);
double sheet(int x, int y) { return std::round(sheet_at(x, y) * 1e4) / 1e4; }
double sheet_at(int x, int y)
{
    double d1 = std::hypot(x - 275, y - 75), d2 = std::hypot(x - 3305, y - 2395);
    if (d1 < 400)
        return 0.9 - d1 * 0.001;
    if (d2 < 400)
        return 0.02 + d2 * 0.001;
    return 0.1 + ((x * 7 + y * 13) % 600) / 1000.0;
}

struct Table {
    Responder r;
    std::mutex lock;
    int x = 0, y = 0;
    int head_down = 0;
    std::atomic<int> silent_after{1 << 30};
    std::atomic<int> moves{0};
    std::atomic<int> home_asks{0};
    Table()
    {
        r.answer = [this](const std::string &c) -> std::string {
            if (c == "; 208 0 0 0 0\r\n")
                home_asks++;
            if (r.commands > silent_after)
                return "";
            std::lock_guard<std::mutex> g(lock);
            int a, nx, ny;
            if (sscanf(c.c_str(), "; 208 0 %d %d %d", &a, &nx, &ny) == 3) {
                x = nx, y = ny;
                head_down = 0;
                moves++;
                return ": 208 0 0\r\n";
            }
            if (c == "; 208 4\r\n")
                head_down = 1;
            if (c == "; 208 3\r\n")
                head_down = 0;
            if (c.rfind("; 208", 0) == 0)
                return ": 208 0 0\r\n";
            if (c == "; 0\r\n")
                return ": 11 0 0 0 0 1\r\n";
            if (c == "; 77 30\r\n" || c == "; 77 155\r\n")
                return ": 31\r\n";
            if (c == "; 34 9 7\r\n")
                return ": 37 0\r\n";
            if (c == "; 32\r\n")
                return head_down ? ": 37\r\n" : ": 36\r\n";
            if (c == "; 7\r\n")
                return ": 18 1\r\n";
            if (c == "; 5 9 0\r\n")
                return gretag_flat(sheet(x, y));
            return ": 0\r\n";
        };
    }
};

// Only for a table that falls silent: one that answers keeps the instrument's own time-outs, which
// a busy machine's replies need.
void quick_serial(int id)
{
    if (id == 0) { // a silent table costs little time here
        spectro_state()->short_timeout = 300;
        spectro_state()->retries = 2;
    }
}

TEST_F(CalibTest, TableFindsTheMarksAndReadsEveryPatchInPlace)
{
    Table t;
    use_serial("Gretag SpectroScan", t.r);
    EXPECT_EQ(calib_spectroscan("k", "p"), 1);
    // Marks at (275, 75) and (3305, 2395): pitch 101 x 100.87.
    const float px = 3030 / 30.0f, py = 2320 / 23.0f;
    for (int a = 1; a <= 729; a++) {
        int column, row;
        calib_scan_position(a, &column, &row);
        float lab[3];
        flat_lab(sheet(int(column * px + 275.0f), int(row * py + 75.0f)), lab);
        ASSERT_NEAR(calib_samples[a - 1].L, lab[0], 1e-3) << a;
    }
    EXPECT_GT(file_size(gamut_dir() + "/k/p.gamut"), 0);
    EXPECT_EQ(t.x, 0); // home again
    EXPECT_EQ(t.y, 0);
}

TEST_F(CalibTest, SilentTableEndsTheRunWithoutAGamut)
{
    for (int after : {40, 400}) { // during the mark search, during the reading
        SCOPED_TRACE(after);
        Table t;
        t.silent_after = after;
        use_serial("Gretag SpectroScan", t.r);
        calib_tick_hook = quick_serial;
        answer_box(0); // the error box
        EXPECT_EQ(calib_spectroscan("k", "p"), 0);
        EXPECT_TRUE(xw_script().empty());
        EXPECT_EQ(file_size(gamut_dir() + "/k/p.gamut"), -1);
        EXPECT_EQ(spectro_state()->open, 0);
        spectro_close();
    }
}

TEST_F(CalibTest, AlignmentStepAndCancel)
{
    Table t;
    use_serial("Gretag SpectroScan", t.r);
    ASSERT_TRUE(spectro_open("Gretag SpectroScan", 1, SPECTRO_TABLE));
    spectro_state()->readings_left = 100;
    // From (255, 65) towards the light mark: one step moves down and right.
    int x = 255, y = 65, mask = 0, failed = 0;
    EXPECT_EQ(calib_align_step(&x, &y, 1, &mask, &failed), 1);
    EXPECT_EQ(x, 265);
    EXPECT_EQ(y, 75);
    EXPECT_EQ(mask, (4 | 8) ^ 0xFF);
    // On the mark nothing is lighter: no move, and an equal neighbour does not count.
    x = 275, y = 75, mask = 0;
    EXPECT_EQ(calib_align_step(&x, &y, 1, &mask, &failed), 0);
    EXPECT_EQ(mask, 0xFF);
    EXPECT_EQ(failed, 0);
    spectro_close();

    // Cancelled while reading: no gamut, no resume file.
    calib_tick_hook = [](int id) {
        if (id == 85 && calib_current > 40)
            click_child(121);
    };
    EXPECT_EQ(calib_spectroscan("k", "p"), 0);
    EXPECT_EQ(calib_ended, 1);
    EXPECT_EQ(file_size(gamut_dir() + "/k/p.gamut"), -1);
    EXPECT_EQ(file_size(gamut_dir() + "/k/p.temp"), -1);
}

// Cancel while the table has stopped answering: the run ends at once although every call of
// the reading thread waits out its time-out.
Table *falling_silent = nullptr;
std::chrono::steady_clock::time_point cancelled_at;

TEST_F(CalibTest, CancelWithASilentTableDoesNotWaitForTheReadingThread)
{
    Table t;
    falling_silent = &t;
    use_serial("Gretag SpectroScan", t.r);
    calib_tick_hook = [](int id) {
        if (id == 0) {
            spectro_state()->short_timeout = spectro_state()->long_timeout = 3000;
            spectro_state()->retries = 2;
        }
        if (id == 85 && calib_current > 40 && falling_silent->silent_after > falling_silent->r.commands) {
            falling_silent->silent_after = int(falling_silent->r.commands);
            cancelled_at = std::chrono::steady_clock::now();
            click_child(121);
        }
    };
    EXPECT_EQ(calib_spectroscan("k", "p"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(3));
    EXPECT_EQ(calib_ended, 1);
    EXPECT_EQ(calib_window, nullptr);
    EXPECT_EQ(file_size(gamut_dir() + "/k/p.gamut"), -1);
    // The thread ends by itself once its calls have timed out, the table sent home.
    for (int k = 0; k < 600 && calib_scan_running(); k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(calib_scan_running());
    EXPECT_GT(t.home_asks, 0);
    falling_silent = nullptr;
}

} // namespace
