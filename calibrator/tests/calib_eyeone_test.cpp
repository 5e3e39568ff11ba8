// Strip and monitor reading with the simulated Eye-One.
#include "calibrator/tests/calib_fixture.h"
#include "libs/xw/tests/xw_texts.h"

#include <cmath>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>

namespace {

std::string reading_line(double r)
{
    std::string s = "reading";
    char v[32];
    snprintf(v, sizeof v, " %.4f", r);
    for (int i = 0; i < 36; i++)
        s += v;
    return s + "\n";
}

double strip_reflectance(int k) { return 0.1 + 0.03 * k; }

int ticks = 0;

TEST_F(CalibTest, StripsDropAShortStripAndStoreAFullOne)
{
    // A strip of 5 patches (thrown away whole), then one of 22.
    std::string file = "device EyeOne\nstrip 5\n";
    for (int k = 0; k < 5; k++)
        file += reading_line(0.9);
    file += "strip 22\n";
    for (int k = 0; k < 22; k++)
        file += reading_line(strip_reflectance(k));
    use_eyeone(file);

    // A resume file stopped at patch 50 restarts at the start of its strip, 44.
    gamut_chart_samples(9, 0, calib_samples);
    for (int i = 0; i < 50; i++)
        calib_samples[i].L = 33;
    ASSERT_EQ(calib_save_temp("k", "p", 9), 1);

    answer_box(0); // the white calibration
    ticks = 0;
    calib_tick_hook = [](int id) {
        if (id == 0) {
            EXPECT_EQ(calib_current, 44);
        } else if (id == 82 && ++ticks == 3) {
            EXPECT_EQ(calib_current, 66);
            click_child(121);
        }
    };
    EXPECT_EQ(calib_strips("k", "p"), 0);
    EXPECT_EQ(spectro_state()->calibration_interval, 1496);
    for (int k = 0; k < 22; k++) {
        float lab[3];
        flat_lab(strip_reflectance(k), lab);
        ASSERT_NEAR(calib_samples[44 + k].L, lab[0], 1e-3) << k;
    }
    EXPECT_EQ(calib_samples[66].L, 0.0f);
    EXPECT_EQ(calib_samples[729].R, 255); // white fillers
    EXPECT_EQ(calib_load_temp("k", "p", 9), 66);
}

// The display files the monitor run left in the gamut folder.
std::vector<std::string> display_files(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strncmp(e->d_name, "Display-", 8) == 0)
                out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

// XYZ that the simulator turns back into this Lab (its white: D65, 10 degrees).
std::string xyz_line(const float lab[3])
{
    auto finv = [](double t) { return t > 0.206893 ? t * t * t : (t - 16.0 / 116.0) / 7.787; };
    double fy = (lab[0] + 16) / 116.0, fx = fy + lab[1] / 500.0, fz = fy - lab[2] / 200.0;
    char s[96];
    // A display's black still gives a little light.
    snprintf(s, sizeof s, "xyz %.6f %.6f %.6f\n", std::max(finv(fx) * 94.81, 0.01), std::max(finv(fy) * 100.0, 0.01),
             std::max(finv(fz) * 107.33, 0.01));
    return s;
}

TEST_F(CalibTest, MonitorOfAnSrgbDisplay)
{
    // The reference: LittleCMS's sRGB. The display answers white, black, then the 125 patches.
    ColorProfileHandle srgb = color_profile_open("Generic sRGB");
    ASSERT_GT(srgb, 0);
    auto lab_of = [&](int R, int G, int B, float lab[3]) {
        color_profile_rgb_to_lab(srgb, R, G, B, &lab[0], &lab[1], &lab[2]);
    };
    std::string file = "device EyeOneDisplay\n";
    float lab[3];
    lab_of(255, 255, 255, lab);
    file += xyz_line(lab);
    lab_of(0, 0, 0, lab);
    file += xyz_line(lab);
    std::vector<ChartSample> chart(125);
    gamut_chart_samples(5, 0, chart.data());
    for (const ChartSample &s : chart) {
        lab_of(s.R, s.G, s.B, lab);
        file += xyz_line(lab);
    }
    use_eyeone(file);

    answer_box(1); // "LCD"
    calib_clock = [] { return int64_t(5000 + 10 * std::max(int(calib_current), 0)); }; // ten seconds a patch
    calib_tick_hook = [](int id) {
        if (id == 10) {
            EXPECT_STREQ(calib_time_text, "Elapsed: 0:01:40 - Remaining: 0:19:10");
        }
    };
    int beeps = dpy_headless_beeps();
    EXPECT_EQ(calib_monitor(5), 1);
    EXPECT_EQ(dpy_headless_beeps(), beeps); // a display needs no white calibration
    EXPECT_STREQ(eyeone_get_option("ScreenType"), "LCD");

    std::vector<std::string> files = display_files(gamut_dir());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".mcc");
    ColorProfileHandle g = color_profile_open(files[0].c_str());
    ASSERT_GT(g, 0);
    // Between the nodes the gamut interpolates; the white correction scales L by 0.98.
    double sum = 0, worst = 0;
    int count = 0;
    for (int R = 10; R < 256; R += 49)
        for (int G = 30; G < 256; G += 49)
            for (int B = 20; B < 256; B += 49) {
                float want[3], got[3];
                lab_of(R, G, B, want);
                color_profile_rgb_to_lab(g, R, G, B, &got[0], &got[1], &got[2]);
                double e = std::sqrt(std::pow(want[0] - got[0], 2) + std::pow(want[1] - got[1], 2) +
                                     std::pow(want[2] - got[2], 2));
                sum += e;
                worst = std::max(worst, e);
                count++;
            }
    printf("sRGB display gamut: mean dE %.2f, worst %.2f over %d colours\n", sum / count, worst, count);
    EXPECT_LT(sum / count, 3.0);
    EXPECT_LT(worst, 8.0);
}

TEST_F(CalibTest, MonitorEscapeAndFailedReadingWriteNothing)
{
    std::string file = "device EyeOneDisplay\n";
    for (int i = 0; i < 10; i++)
        file += "xyz 40 40 40\n";
    use_eyeone(file);
    answer_box(0); // "CRT"
    calib_tick_hook = [](int id) {
        if (id == 3) {
            dpy_headless_key(DPY_VK_ESCAPE, 1);
            dpy_headless_key(DPY_VK_ESCAPE, 0);
        }
    };
    EXPECT_EQ(calib_monitor(2), 0);
    EXPECT_EQ(calib_ended, 1);
    EXPECT_STREQ(eyeone_get_option("ScreenType"), "CRT");
    EXPECT_TRUE(display_files(gamut_dir()).empty());
    EXPECT_EQ(spectro_state()->open, 0);

    // The instrument stops answering half way: the run ends without a gamut.
    use_eyeone("device EyeOneDisplay\nxyz 40 40 40\nxyz 1 1 1\nxyz 20 20 20\nfail unplugged\n");
    answer_box(1);
    answer_box(0); // the box that tells why
    calib_tick_hook = nullptr;
    EXPECT_EQ(calib_monitor(2), 0);
    EXPECT_EQ(calib_samples[0].L != 0, true);
    EXPECT_EQ(calib_samples[1].L, 0.0f);
    EXPECT_TRUE(display_files(gamut_dir()).empty());

    // Cancelled at the start box: nothing read.
    use_eyeone("device EyeOneDisplay\nxyz 40 40 40\n");
    answer_box(2);
    EXPECT_EQ(calib_monitor(5), 0);
    EXPECT_EQ(calib_current, -3);
}

} // namespace

namespace {

int montest_ticks = 0;

TEST_F(CalibTest, MontestShowsReadingsUntilClosed)
{
    use_eyeone("device EyeOneDisplay\nxyz 20 20 20\n");
    montest_ticks = 0;
    calib_tick_hook = [](int id) {
        if (id != 1)
            return;
        if (++montest_ticks == 2) {
            // The first reading is on show: black text on white.
            EXPECT_EQ(dpy_read_pixel(calib_window->native, 2, 2) & 0xFFFFFF, 0xFFFFFFu);
            XwPostEvent(calib_window, EV_KILLWIN, 0, 0, 0);
        }
    };
    EXPECT_EQ(calib_montest(), 0);
    EXPECT_EQ(montest_ticks, 2);
    EXPECT_EQ(spectro_state()->open, 0);
}

} // namespace

// A reflective chart read with an Eye-One that measures tristimulus values only: the first
// failed reading says why in a box, the next ones read nothing and say nothing more.
std::vector<std::string> box_titles;

TEST_F(CalibTest, AnInstrumentWithoutSpectrumSaysWhyThePatchIsNotRead)
{
    use_eyeone("device EyeOne\nxyz 40 40 40\n");
    answer_box(0); // the white calibration
    box_titles.clear();
    ticks = 0;
    calib_tick_hook = [](int id) {
        if (id != 82)
            return;
        if (++ticks == 1)
            xw_script().push_back(XwStep(xw_box_in_front, [] {
                char title[256] = "";
                XwGetText(XwFindWindow(dpy_get_foreground()), title);
                box_titles.push_back(title);
                xw_press_box_button(0);
            }));
        else if (ticks == 4)
            click_child(121);
    };
    EXPECT_EQ(calib_manual("k", "p"), 0);
    EXPECT_EQ(box_titles, std::vector<std::string>{CALIB_ERROR_TITLE});
    EXPECT_TRUE(xw_script().empty());
    EXPECT_EQ(calib_samples[0].L, 0.0f);
}

// A failing reading in every reading mode: the error box says why while the run's window is
// still up, and what the run keeps afterwards is as before (no strip stored, no gamut).
namespace {

struct Told {
    std::vector<std::string> titles;
    std::vector<bool> shown;   // the box showed the expected words
    std::vector<bool> window;  // the run's window was open behind it
    std::string want;
    int ticks = 0;
} told;

void look_at_box()
{
    xw_script().push_back(XwStep(xw_box_in_front, [] {
        char title[256] = "";
        XwGetText(XwFindWindow(dpy_get_foreground()), title);
        told.titles.push_back(title);
        told.shown.push_back(xw_box_shows(told.want.c_str()));
        told.window.push_back(calib_window != nullptr);
        xw_press_box_button(0);
    }));
}

} // namespace

TEST_F(CalibTest, AFailingReadingSaysWhyInEveryMode)
{
    const std::string no_spectrum = "The instrument gives no spectrum: the patch was not read";
    std::string strip_broken = "device EyeOne\nstrip 22\n";
    for (int k = 0; k < 22; k++)
        strip_broken += k == 5 ? "xyz 40 40 40\n" : reading_line(0.5);
    for (int i = 0; i < 5; i++)
        strip_broken += "fail no strip\n"; // polls after a failure told are not told again
    std::string monitor_spectral = "device EyeOne\n" + reading_line(0.9) + reading_line(0.01) + "xyz 40 40 40\n";
    enum { CHART, STRIPS, DISPLAY, MONITOR }; // MONITOR: a spectral Eye-One on the screen
    struct Case {
        const char *what;
        std::string readings, want;
        int run;
    };
    const Case cases[] = {
        {"chart, instrument failure", "device EyeOne\nfail lamp failure\n", "The reading failed: lamp failure", CHART},
        {"strip, failure at the trigger", "device EyeOne\nfail strip jammed\n", "The reading failed: strip jammed", STRIPS},
        {"strip, no spectrum after the first sample", strip_broken, no_spectrum, STRIPS},
        {"monitor, instrument failure", "device EyeOneDisplay\nxyz 95 100 108\nxyz 0.2 0.2 0.2\nfail unplugged\n",
         "The reading failed: unplugged", DISPLAY},
        {"monitor, no spectrum", monitor_spectral, no_spectrum, MONITOR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp(); // each run from a fresh state: its white calibration is due again
        use_eyeone(c.readings);
        told = Told();
        told.want = c.want;
        xw_script().clear();
        int beeps = dpy_headless_beeps();
        if (c.run == DISPLAY || c.run == MONITOR) {
            if (c.run == DISPLAY) {
                answer_box(1); // "LCD"
            } else {
                answer_box(0); // the white calibration
                answer_box(0); // start
            }
            look_at_box();
            EXPECT_EQ(calib_monitor(2), 0);
            EXPECT_TRUE(display_files(gamut_dir()).empty());
        } else {
            answer_box(0); // the white calibration
            calib_tick_hook = [](int id) {
                if (id != 82)
                    return;
                if (++told.ticks == 1)
                    look_at_box();
                else if (told.ticks == 4)
                    click_child(121);
            };
            EXPECT_EQ(c.run == STRIPS ? calib_strips("k", "p") : calib_manual("k", "p"), 0);
            calib_tick_hook = nullptr;
            EXPECT_EQ(calib_samples[0].L, 0.0f); // nothing stored
            if (c.want == no_spectrum) {
                EXPECT_GT(dpy_headless_beeps(), beeps); // the long beep of a broken strip
            }
        }
        EXPECT_TRUE(xw_script().empty());
        // told once: a failing poll is not told again at every tick
        EXPECT_EQ(told.titles, std::vector<std::string>{CALIB_ERROR_TITLE});
        EXPECT_EQ(told.shown, std::vector<bool>{true}) << c.want;
        EXPECT_EQ(told.window, std::vector<bool>{true});
        spectro_close();
    }
}

// Every window of the reader opened in both shipped languages: each control inside its
// window, its words inside the control, no control over another.
namespace {

std::vector<std::string> layout_faults;
std::string layout_what, layout_key;
// The words each window showed in English, by its opening.
bool layout_in_english = true;
// The program's own fixed texts, alike in every language (its title, the chart's title).
const std::set<std::string> calib_own_texts = {"Varonte III Calibration Reader Version 9.82",
                                               "Calibration page for k p"};
std::map<std::string, std::vector<std::string>> layout_english;
int checked = 0;

void collect_fault(void *, const char *fault) { layout_faults.push_back(layout_what + ": " + fault); }

} // namespace

TEST_F(CalibTest, EveryWindowInEveryLanguage)
{
    std::string strip = "device EyeOne\nstrip 22\n";
    for (int k = 0; k < 22; k++)
        strip += reading_line(0.5);
    const std::string bin = getenv("VARONTE_BIN") ? getenv("VARONTE_BIN") : ".";
    struct Opening {
        const char *what;
        std::string readings;
        std::function<void()> run;
    };
    const Opening openings[] = {
        {"chart", strip, [] { calib_manual("k", "p"); }},
        {"strip chart", strip, [] { calib_strips("k", "p"); }},
        {"gamut progress", strip, [] { calib_build_gamut(CALIB_LEVELS, "k", "p"); }},
        {"monitor test", "device EyeOneDisplay\nxyz 20 20 20\n", [] { calib_montest(); }},
    };
    layout_faults.clear();
    for (const char *language : {"vt-msgs", "locales/vt-msgs.it"}) {
        FILE *f = fopen((bin + "/" + language).c_str(), "rb");
        ASSERT_NE(f, nullptr) << language;
        ASSERT_EQ(msg_parse(f), 0);
        fclose(f);
        for (const Opening &o : openings) {
            SCOPED_TRACE(o.what);
            use_eyeone(o.readings);
            layout_what = std::string(language) + ": " + o.what;
            layout_key = o.what;
            layout_in_english = !strchr(language, '.');
            checked = 0;
            xw_script().clear();
            answer_box(0); // a calibration question
            calib_tick_hook = [](int id) {
                if (id == 0) {
                    checked++;
                    XwLayoutFaults(calib_window, collect_fault, nullptr);
                    if (layout_in_english)
                        layout_english[layout_key] = xw_shown_texts(calib_window);
                    else
                        xw_english_texts(layout_what, calib_window, layout_english[layout_key], calib_own_texts,
                                         &layout_faults);
                    if (XwFindChild(calib_window, 121))
                        click_child(121);
                } else if (id == 1) {
                    XwPostEvent(calib_window, EV_KILLWIN, 0, 0, 0);
                }
            };
            o.run();
            calib_tick_hook = nullptr;
            spectro_close();
            EXPECT_EQ(checked, 1) << "the window did not open";
        }
    }
    msg_load_from(bin.c_str());
    for (const std::string &f : layout_faults)
        ADD_FAILURE() << f;
}
