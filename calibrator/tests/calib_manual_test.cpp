// Reading a printer chart by hand with a serial instrument on a pseudo-terminal: stopped,
// resumed, finished into a gamut file.
#include "calibrator/tests/calib_fixture.h"

#include <memory>
#include <sys/stat.h>

namespace {

// A Gretag instrument whose key is always pressed: every reading gives the next reflectance.
struct Gretag {
    Responder r;
    std::atomic<int> readings{0};
    std::atomic<int> calibrations{0};
    static double reflectance(int k) { return 0.05 + (k % 700) / 800.0; }
    Gretag()
    {
        r.answer = [this](const std::string &c) -> std::string {
            if (c == "; 0\r\n")
                return ": 11 0 0 0 0 1\r\n";
            if (c == "; 77 31\r\n" || c == "; 77 30\r\n" || c == "; 77 155\r\n")
                return ": 31\r\n";
            if (c == "; 34 9 1\r\n" || c == "; 34 9 7\r\n") {
                calibrations++;
                return ": 37 0\r\n";
            }
            if (c == "; 7\r\n")
                return ": 18 1\r\n";
            if (c == "; 5 9 0\r\n")
                return gretag_flat(reflectance(readings++));
            return ": 0\r\n";
        };
    }
};

int stop_at = 0;
int ticks = 0;

struct CalibManual : CalibTest {
    void SetUp() override
    {
        CalibTest::SetUp();
        spectro_state()->calibration_interval = 81;
        ticks = 0;
    }
};

TEST_F(CalibManual, StoppedResumedAndFinished)
{
    Gretag spm;
    use_serial("Gretag Spectrolino", spm.r);
    const char *key = "HP 650C,HP-RTL-Standard", *profile = "Silk";
    // The white calibration is asked for at the start and after every 81 readings.
    for (int i = 0; i < 12; i++)
        answer_box(0);

    // First sitting: stopped with the stop button after 100 patches.
    stop_at = 100;
    calib_tick_hook = [](int id) {
        if (id == 82 && calib_current == stop_at)
            click_child(121);
    };
    EXPECT_EQ(calib_manual(key, profile), 0);
    int stopped = calib_current;
    EXPECT_GE(stopped, 100);
    EXPECT_LE(stopped, 101);
    std::string temp = gamut_dir() + "/" + key + "/Silk.temp";
    EXPECT_EQ(file_size(temp), 20412);
    EXPECT_EQ(spm.calibrations, 2);
    EXPECT_EQ(spectro_state()->open, 0);
    float lab[3];
    flat_lab(Gretag::reflectance(0), lab);
    EXPECT_FLOAT_EQ(calib_samples[0].L, lab[0]);

    // Second sitting: starts where the first stopped and runs to the end of the chart;
    // readings after the last patch have no place, the finish button builds the gamut.
    memset(calib_samples, 0, sizeof calib_samples);
    stop_at = stopped;
    calib_tick_hook = [](int id) {
        if (id == 0 && stop_at >= 0) {
            EXPECT_EQ(calib_current, stop_at);
            stop_at = -1; // the progress window comes with 0 too
        }
        if (id == 82 && calib_current == -1 && ++ticks == 3)
            click_child(67);
    };
    EXPECT_EQ(calib_manual(key, profile), 1);
    EXPECT_EQ(file_size(temp), -1);
    EXPECT_GE(spm.readings, 729); // and a few more after the last patch, with no place
    flat_lab(Gretag::reflectance(728), lab);
    EXPECT_FLOAT_EQ(calib_samples[728].L, lab[0]);

    std::unique_ptr<Gamut, void (*)(Gamut *)> g(gamut_load((gamut_dir() + "/" + key + "/Silk.gamut").c_str()),
                                                gamut_free);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->version, 2);
    ASSERT_EQ(g->node_count, 729);
    for (int i = 0; i < 729; i++) {
        const GamutNode &n = g->nodes[size_t(i)];
        const ChartSample &s = calib_samples[i];
        ASSERT_NEAR(n.L, s.L, 1e-3) << i;
        ASSERT_NEAR(n.a, s.a, 1e-3) << i;
        ASSERT_NEAR(n.b, s.b, 1e-3) << i;
        ASSERT_EQ(n.R, s.R) << i;
        ASSERT_EQ(n.B, s.B) << i;
    }
    EXPECT_STREQ(g->description, "Calibration for HP 650C,HP-RTL-Standard (Silk)");

    // A gamut that cannot be written (a folder in its place) is said in a box, keeps the
    // readings in the resume file and makes the run end as a failure.
    std::string blocked = gamut_dir() + "/" + key + "/Satin";
    ASSERT_EQ(mkdir((blocked + ".gamut").c_str(), 0755), 0);
    calib_tick_hook = nullptr;
    calib_gamut_unwritten = 0;
    xw_script().clear();
    answer_box(0);
    EXPECT_EQ(calib_build_gamut(CALIB_LEVELS, key, "Satin"), 0);
    EXPECT_EQ(calib_gamut_unwritten, 1);
    EXPECT_EQ(file_size(blocked + ".temp"), 20412);
    EXPECT_TRUE(xw_script().empty()); // the box was there to answer
    calib_gamut_unwritten = 0;
}

TEST_F(CalibManual, KeysClicksAndRefusals)
{
    // An instrument that is not configured, or lacks the mode, ends the run at the error box.
    reg_set_string("SpectroName", "");
    answer_box(0);
    EXPECT_EQ(calib_manual("k", "p"), 0);
    EXPECT_TRUE(xw_script().empty());
    Gretag spm;
    use_serial("Gretag SPM", spm.r);
    answer_box(0);
    EXPECT_EQ(calib_strips("k", "p"), 0); // no strip scanning
    EXPECT_TRUE(xw_script().empty());

    // A click and keys choose the patch; the calibration box answered "cancel" stops with
    // the chart saved.
    calib_tick_hook = [](int id) {
        if (id == 0) {
            int x, y;
            calib_manual_cell(300, &x, &y);
            DpyRect r = dpy_get_screen_client(calib_window->native);
            xw_click(r.x + x + 5, r.y + y + 5);
            for (int vk : {DPY_VK_NEXT, DPY_VK_RIGHT}) {
                dpy_headless_key(vk, 1);
                dpy_headless_key(vk, 0);
            }
        } else if (id == 82) {
            EXPECT_EQ(calib_current, 390);
        }
    };
    answer_box(1);
    EXPECT_EQ(calib_manual("k", "p"), 0);
    EXPECT_EQ(file_size(calib_temp_path("k", "p")), 20412);
    EXPECT_EQ(spm.readings, 0);
}

} // namespace
