// The program on a real X server (Xvfb) through the SDL2 driver: the manual and the strip
// chart of a half-read printer chart, and the monitor run's screen behind its first prompt.
// The screenshots are left beside the test for a look.
#include "platform/display/tests/xvfb_server.h"
#include "calibrator/calib.h"
#include "libs/base/sys.h"
#include "platform/registry/registry.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <array>
#include <vector>

namespace {

using Child = TestChild;

std::string start_server(Child *server) { return xvfb_start(server, "1024x768x24", X11SNAP); }

int snap(const std::string &display, const std::string &args)
{
    return system((std::string(X11SNAP) + " " + display + " " + args + " >/dev/null 2>&1").c_str());
}

struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    bool has(uint32_t colour) const { return count(colour) > 0; }
    long count(uint32_t colour) const
    {
        long n = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            if ((uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]) == colour)
                n++;
        return n;
    }
};

Shot read_ppm(const std::string &path)
{
    Shot s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return s;
    int max = 0;
    if (fscanf(f, "P6 %d %d %d", &s.w, &s.h, &max) == 3 && fgetc(f) != EOF && s.w > 0 && s.h > 0) {
        s.rgb.resize(size_t(s.w) * s.h * 3);
        if (fread(s.rgb.data(), 1, s.rgb.size(), f) != s.rgb.size())
            s.rgb.clear();
    }
    fclose(f);
    return s;
}

uint32_t patch_rgb(int i)
{
    auto level = [](int k) { return uint32_t(k * 255 / 8); };
    return level(i / 81) << 16 | level(i / 9 % 9) << 8 | level(i % 9);
}

// Screenshots until the wanted colour shows (for at most a minute: a loaded machine draws
// the chart slowly); the last shot.
Shot shoot_until(const std::string &display, const std::string &file, uint32_t colour)
{
    Shot s;
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
        snap(display, "shot 0 0 1024 768 " + file);
        s = read_ppm(file);
        if (s.has(colour)) {
            usleep(500000); // the rest of the window (its buttons) follows
            snap(display, "shot 0 0 1024 768 " + file);
            return read_ppm(file);
        }
        usleep(100000);
    }
    return s;
}

// A scratch home, made the current one, whose simulated instrument gives `readings`.
std::string instrument_home(const std::string &readings)
{
    char t[] = "/tmp/vt-calib-xvfb-XXXXXX";
    std::string home = mkdtemp(t);
    setenv("VARONTE_HOME", home.c_str(), 1);
    sys_folder_cache_clear();
    std::string path = home + "/readings.txt";
    std::ofstream(path) << readings;
    reg_set_string("EyeOneSimulation", path.c_str());
    reg_set_string("SpectroName", "Gretag Eye-One");
    return home;
}

// One whose instrument never reads a patch: nobody presses its button.
std::string silent_instrument_home() { return instrument_home("device EyeOneDisplay\nidle\n"); }

// VaronteCalibrator started on the display with args, its output dropped; its pid.
intptr_t start_calibrator(const std::string &display, const char *const *args)
{
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VARONTE_DISPLAY", "sdl", 1);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    SysSpawnOptions o;
    o.stdout_fd = devnull;
    intptr_t pid = sys_spawn_opts((std::string(getenv("VARONTE_BIN")) + "/VaronteCalibrator").c_str(), args, &o);
    close(devnull);
    unsetenv("DISPLAY");
    unsetenv("VARONTE_DISPLAY");
    return pid;
}

TEST(CalibXvfb, ChartsHalfRead)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    // An instrument that never reads: the chart stays as its resume file left it.
    std::string home = silent_instrument_home();
    // Half the chart read (by hand 364 patches, by strips 16 strips).
    gamut_chart_samples(9, 0, calib_samples);
    for (int i = 0; i < 364; i++)
        calib_samples[i].L = 50;
    ASSERT_EQ(calib_save_temp("Mimaki JV4", "Silk", 9), 1);
    for (int i = 352; i < 364; i++)
        calib_samples[i].L = 0;
    ASSERT_EQ(calib_save_temp("Mimaki JV4", "Cotton", 9), 1);

    struct Case { const char *mode, *profile, *file; int last_read; };
    for (const Case &c : {Case{"manual", "Silk", "xvfb_calib_manual.ppm", 363},
                          Case{"Stripes", "Cotton", "xvfb_calib_strips.ppm", 351}}) {
        SCOPED_TRACE(c.mode);
        // The chart; started once more when it has not shown after a minute.
        Child prog;
        Shot s;
        for (int attempt = 0; attempt < 2 && !s.has(patch_rgb(c.last_read)); attempt++) {
            prog.stop();
            const char *args[] = {c.mode, "Mimaki JV4", c.profile, nullptr};
            prog.pid = start_calibrator(display, args);
            ASSERT_GT(prog.pid, 0);
            s = shoot_until(display, c.file, patch_rgb(c.last_read));
        }
        EXPECT_TRUE(s.has(patch_rgb(0)));
        EXPECT_TRUE(s.has(patch_rgb(c.last_read)));
        EXPECT_FALSE(s.has(patch_rgb(700))); // unread: grey with a hatch
        EXPECT_TRUE(s.has(0x808080));
        prog.stop();
    }
    unsetenv("VARONTE_HOME");
    sys_folder_cache_clear();
    std::string cmd = "rm -rf '" + home + "'";
    if (system(cmd.c_str())) {
    }
}

TEST(CalibXvfb, MonitorScreenIsBlackWithTheGreyPatchBehindItsPrompt)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    std::string home = silent_instrument_home();

    Child prog;
    const char *args[] = {"mon", "5", nullptr};
    prog.pid = start_calibrator(display, args);
    ASSERT_GT(prog.pid, 0);
    // The prompt (CRT or LCD) is up: around it the screen is black, the 400 x 400 patch grey.
    const std::string file = "xvfb_calib_monitor.ppm";
    Shot s;
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    auto shown = [&] { return s.count(0x808080) > 400 * 400 / 2 && s.count(0x000000) > 1024 * 768 / 2; };
    while (!shown() && std::chrono::steady_clock::now() < until) {
        usleep(100000);
        snap(display, "shot 0 0 1024 768 " + file);
        s = read_ppm(file);
    }
    EXPECT_TRUE(shown()) << "grey " << s.count(0x808080) << " black " << s.count(0x000000);
    prog.stop();
    unsetenv("VARONTE_HOME");
    sys_folder_cache_clear();
    std::string cmd = "rm -rf '" + home + "'";
    if (system(cmd.c_str())) {
    }
}

// Where the window titled `title` shows, waiting for it (at most a minute); empty when it does not.
std::vector<std::array<int, 4>> wait_window(const std::string &display, const std::string &title)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::vector<std::array<int, 4>> w;
    while ((w = xvfb_windows_titled(X11SNAP, display, title)).empty() && std::chrono::steady_clock::now() < until)
        usleep(100000);
    return w;
}

// Return typed into the box in front, as the user confirms it.
void confirm(const std::string &display, const std::array<int, 4> &box)
{
    std::string at = std::to_string(box[0] + box[2] / 2) + " " + std::to_string(box[1] + 12);
    snap(display, "focus " + at);
    snap(display, "key " + at + " Return");
}

// A strip broken after its first sample, and a monitor reading that fails: the error box says so
// over the run's window; the monitor run ends only once it is answered, and writes nothing.
TEST(CalibXvfb, AFailingReadingIsToldInAStripAndOnTheMonitor)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    std::string reading = "reading";
    for (int i = 0; i < 36; i++)
        reading += " 0.5";
    std::string strip = "device EyeOne\nstrip 22\n";
    for (int k = 0; k < 22; k++)
        strip += k == 3 ? "xyz 40 40 40\n" : reading + "\n";
    strip += "fail no strip\n";
    struct Case {
        const char *what;
        std::vector<const char *> args;
        std::string readings, window;
        bool ends; // the run ends once the box is answered
    };
    const Case cases[] = {
        {"strip", {"Stripes", "Mimaki JV4", "Silk", nullptr}, strip, "Calibration page for Mimaki JV4 Silk", false},
        {"monitor", {"mon", "2", nullptr}, "device EyeOneDisplay\nxyz 95 100 108\nxyz 0.2 0.2 0.2\nfail unplugged\n",
         CALIB_TITLE, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string home = instrument_home(c.readings);
        Child prog;
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        prog.pid = test_spawn_on_display(display, home, (std::string(getenv("VARONTE_BIN")) + "/VaronteCalibrator").c_str(),
                                         c.args.data(), devnull);
        close(devnull);
        ASSERT_GT(prog.pid, 0);
        // the white calibration of the strip chart, the start of the monitor run
        auto ask = wait_window(display, CALIB_ASK_TITLE);
        ASSERT_FALSE(ask.empty());
        confirm(display, ask[0]);
        auto told = wait_window(display, CALIB_ERROR_TITLE);
        ASSERT_EQ(told.size(), 1u) << "the failure is not told";
        EXPECT_FALSE(xvfb_windows_titled(X11SNAP, display, c.window).empty()) << "the run's window is gone";
        confirm(display, told[0]);
        if (c.ends) {
            EXPECT_EQ(sys_process_wait(prog.pid, 30000), 0);
            prog.pid = -1;
        }
        prog.stop();
        if (c.ends) { // no gamut (a chart left keeps its resume file)
            EXPECT_EQ(capture("find '" + home + "/data/Varonte/gamut' -type f 2>/dev/null"), "");
        }
        unsetenv("VARONTE_HOME");
        sys_folder_cache_clear();
        std::string cmd = "rm -rf '" + home + "'";
        if (system(cmd.c_str())) {
        }
    }
}

} // namespace
