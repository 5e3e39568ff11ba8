// The drop-watcher station on a real X server (Xvfb) with the pointer (XTest), against a
// scripted head controller on loopback: Varonte "-dw" connects, File > New Head layout makes
// the test image, Send image uploads its column packets, Start and Stop fire, and the panel
// shows the controller's temperature; File > Load waveform sends a waveform and keeps its name.
#include "platform/display/tests/xvfb_server.h"
#include "fake_hcc.h"
#include "libs/base/sys.h"
#include "vt-printd/tests/program_util.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string expect_line(int fd, const std::string &prefix, int ms = 20000)
{
    for (int i = 0; i < 200; i++) {
        std::string l = test_read_line(fd, ms);
        if (l.empty())
            return "";
        if (l.compare(0, prefix.size(), prefix) == 0)
            return l;
    }
    return "";
}

struct Screen {
    std::string display;
    void run(const std::string &args) const
    {
        std::string cmd = std::string(X11SNAP) + " " + display + " " + args + " >/dev/null 2>&1";
        (void)!system(cmd.c_str());
    }
    void click(int x, int y) const { run("click " + std::to_string(x) + " " + std::to_string(y) + " 1"); }
    // A part of the screen as 0xRRGGBB values.
    std::vector<uint32_t> shot(const std::string &file, int x, int y, int w, int h) const
    {
        run("shot " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h) +
            " " + file);
        std::vector<uint32_t> px;
        FILE *f = fopen(file.c_str(), "rb");
        int mw = 0, mh = 0, max = 0;
        if (f && fscanf(f, "P6 %d %d %d", &mw, &mh, &max) == 3 && fgetc(f) != EOF && mw == w && mh == h) {
            std::vector<uint8_t> raw(size_t(w) * h * 3);
            if (fread(raw.data(), 1, raw.size(), f) == raw.size())
                for (size_t i = 0; i < size_t(w) * h; i++)
                    px.push_back(uint32_t(raw[3 * i]) << 16 | uint32_t(raw[3 * i + 1]) << 8 | raw[3 * i + 2]);
        }
        if (f)
            fclose(f);
        return px;
    }
};

// "drop watcher <state> <loaded> send <x> <y> start <x> <y>"
struct DwLine {
    int state = -9, loaded = -1, send_x = 0, send_y = 0, start_x = 0, start_y = 0;
};
DwLine parse(const std::string &l)
{
    DwLine d;
    if (sscanf(l.c_str(), "drop watcher %d %d send %d %d start %d %d", &d.state, &d.loaded, &d.send_x, &d.send_y,
               &d.start_x, &d.start_y) != 6)
        d.state = -9;
    return d;
}

TEST(DropWatcherXvfb, SendsTheTestImageAndFiresAgainstTheController)
{
    Reaper reaper;
    TestChild server;
    Screen s;
    s.display = xvfb_start(&server, "1280x1024x24", X11SNAP);
    if (s.display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-dw-xvfb-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    setenv("VARONTE_HOME", dir.c_str(), 1);
    sys_folder_cache_clear();
    sys_mkdir(sys_special_folder(SYS_FOLDER_PROFILE));
    // The controller's address and ports go to the settings Varonte reads.
    FakeHcc hcc;
    hcc.temperature = 3250;

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    setenv("DISPLAY", s.display.c_str(), 1);
    setenv("VARONTE_DISPLAY", "sdl", 1);
    setenv("VARONTE_TRACE", "1", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    TestChild app;
    {
        SysSpawnOptions o;
        o.stdout_fd = fds[1];
        const char *args[] = {"-dw", nullptr};
        app.pid = sys_spawn_opts(VARONTE, args, &o);
    }
    close(fds[1]);
    for (const char *v : {"DISPLAY", "VARONTE_DISPLAY", "VARONTE_TRACE", "ASAN_OPTIONS"})
        unsetenv(v);
    const int out = fds[0];
    ASSERT_GT(app.pid, 0);
    // Connected (ready, nothing loaded) and the window up, in either order.
    std::string menu, ready;
    DwLine d;
    for (int i = 0; i < 400 && (menu.empty() || d.state != 2); i++) {
        std::string l = test_read_line(out, 20000);
        if (l.empty())
            break;
        if (l.compare(0, 5, "menu ") == 0)
            menu = l;
        else if (l.compare(0, 6, "ready ") == 0)
            ready = l;
        else if (l.compare(0, 16, "drop watcher 2 0") == 0)
            d = parse(l);
    }
    int mx, my, line, wx, wy, ww, wh;
    ASSERT_EQ(sscanf(menu.c_str(), "menu %d %d %d", &mx, &my, &line), 3) << menu;
    ASSERT_EQ(sscanf(ready.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << ready;
    ASSERT_EQ(d.state, 2);
    ASSERT_GT(d.send_x, 0);
    std::vector<int> codes = hcc.codes();
    codes.resize(3);
    EXPECT_EQ(codes, (std::vector<int>{HCC_BITSTREAM_VERSION, HCC_GET_INFO, HCC_READ_TEMPERATURE}));

    // File menu entry `row` (after the one separator above New Blank Image).
    auto file_entry = [&](int row, const std::string &trace) {
        s.click(mx + 10, my + 10);
        const int y = my + 20 + 3 + row * line + 9 + line / 2;
        for (int i = 0; i < 50; i++) {
            s.click(mx + 30, y);
            if (test_read_line(out, 500) == trace)
                return true;
            if (i % 5 == 4)
                s.click(mx + 10, my + 10);
        }
        return false;
    };

    // File > Load waveform, chosen in the dialog (which opens in the station's folder):
    // the controller gets it and "lastwf" names it for the next start.
    const std::string folder = std::string(VARONTE).substr(0, std::string(VARONTE).rfind('/')) + "/DropWatcher";
    sys_mkdir(folder.c_str());
    const std::string wave_name = "dwtest" + std::to_string(getpid()) + ".wf", lastwf = folder + "/lastwf";
    std::vector<uint8_t> wave(HCC_WAVEFORM_BYTES);
    for (size_t i = 0; i < wave.size(); i++)
        wave[i] = uint8_t(i * 7);
    {
        FILE *f = fopen((folder + "/" + wave_name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(wave.data(), 1, wave.size(), f);
        fclose(f);
    }
    unlink(lastwf.c_str());
    ASSERT_TRUE(file_entry(5, "menu 675"));
    ASSERT_TRUE(wait_for(
        [&] {
            int white = 0;
            for (uint32_t p : s.shot(dir + "/dialog.ppm", wx + ww / 2 - 50, wy + wh / 2 - 100, 100, 150))
                white += p == 0xFFFFFF;
            return white > 5000;
        },
        15000))
        << "the waveform dialog never showed";
    s.run("type " + wave_name);
    s.run("key Return");
    EXPECT_TRUE(wait_for(
        [&] {
            std::lock_guard<std::mutex> hold(hcc.lock);
            return hcc.waveform == wave;
        },
        15000));
    std::string stored;
    ASSERT_TRUE(wait_for(
        [&] {
            stored.clear();
            if (FILE *f = fopen(lastwf.c_str(), "rb")) {
                for (int c; (c = fgetc(f)) != EOF;)
                    stored += char(c);
                fclose(f);
            }
            return !stored.empty();
        },
        15000));
    EXPECT_EQ(stored, wave_name + std::string(1, '\0'));
    unlink((folder + "/" + wave_name).c_str());

    // File > New Head layout: the test image.
    ASSERT_TRUE(file_entry(4, "menu 677"));

    // Send image: busy, then loaded with every column sent.
    s.click(d.send_x, d.send_y);
    DwLine busy = parse(expect_line(out, "drop watcher 3"));
    ASSERT_EQ(busy.state, 3);
    ASSERT_EQ(parse(expect_line(out, "drop watcher 2 1", 60000)).state, 2) << hcc.seen(&FakeHcc::packets).size() << " " << ::testing::PrintToString(hcc.codes());
    {
        std::lock_guard<std::mutex> hold(hcc.lock);
        EXPECT_EQ(hcc.packets.size(), 2774u);
        bool header = false;
        for (const HccCommand &b : hcc.blocks)
            header |= b.word[0] == HCC_JOB_HEADER && b.word[1] == 2774;
        EXPECT_TRUE(header);
    }

    // Start fires, Stop (the same button) ends the firing.
    s.click(d.start_x, d.start_y);
    EXPECT_EQ(parse(expect_line(out, "drop watcher 4 1")).state, 4);
    s.click(d.start_x, d.start_y);
    EXPECT_EQ(parse(expect_line(out, "drop watcher 2 1")).state, 2);
    std::vector<HccCommand> fires;
    {
        std::lock_guard<std::mutex> hold(hcc.lock);
        for (const HccCommand &b : hcc.blocks)
            if (b.word[0] == HCC_FIRE)
                fires.push_back(b);
    }
    ASSERT_EQ(fires.size(), 2u);
    EXPECT_NE(fires[0].word[2], 0); // the firing's frequency word
    EXPECT_EQ(fires[1].word[2], 0);

    // The panel in the screen's bottom right corner shows the status text.
    std::vector<uint32_t> panel;
    ASSERT_TRUE(wait_for(
        [&] {
            panel = s.shot(dir + "/panel.ppm", 1280 - 360, 1024 - 180, 360, 180);
            int ink = 0;
            for (uint32_t p : panel)
                ink += (p & 0xFF) < 0x40 && (p >> 16) < 0x40;
            return ink > 100;
        },
        15000));

    app.stop();
    close(out);
    server.stop(); // a child too: the wait is for the others
    reaper.collect(20000);
    (void)!system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
