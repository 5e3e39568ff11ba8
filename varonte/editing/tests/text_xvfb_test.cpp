// The text tool in Varonte on a real X server (Xvfb): after the baseline's two clicks the
// Fonts window opens and typed letters show over the design in the current colour, at the
// view's scale, before anything is drawn into it.
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/shell/prefs.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr int design_w = 300, design_h = 200;
constexpr uint32_t paint_rgb = 0xC81E1E, ground_rgb = 0xB4DCF0;

// An indexed design of two colours: all ground (entry 1), the paint colour in entry 0.
std::string make_design(const std::string &dir)
{
    setenv("VARONTE_HOME", (dir + "/maker").c_str(), 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    sys_folder_cache_clear();
    mem_init();
    doc_free();
    Document &d = cur_doc;
    d.width = design_w;
    d.height = design_h;
    d.colours = 2;
    d.image_mode = MODE_INDEXED;
    d.x_res = d.y_res = 10;
    pal_alloc(nullptr);
    for (uint32_t i = 0; i < 2; i++) {
        uint32_t c = i ? ground_rgb : paint_rgb;
        d.palette[i] = {0, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    }
    if (doc_new_raster(nullptr, 0) != 0)
        return "";
    doc_init_rows(0, 0);
    std::vector<uint32_t> row(design_w, 1);
    for (int y = 0; y < design_h; y++)
        line_put(row.data(), y, 0, design_w);
    d.state = DOC_MODIFIED;
    std::string path = dir + "/plain.dzn";
    if (dzn_save(path.c_str(), DZN_SAVE) != 0)
        return "";
    doc_free();
    return path;
}

TEST(TextXvfb, FontsWindowAndPreview)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-text-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string design = make_design(dir);
    ASSERT_FALSE(design.empty());
    fs::create_directories(dir + "/home/data/Varonte");
    static uint8_t prefs[PREFS_SIZE];
    prefs_defaults(prefs, 1024, 768);
    prefs[MP_VIEW] |= VIEW_TOOLBAR;
    std::ofstream(dir + "/home/data/Varonte/MainPrefs-979", std::ios::binary)
        .write(reinterpret_cast<const char *>(prefs), sizeof prefs);
    // The catalogue holds the Liberation fonts alone.
    std::ofstream(dir + "/fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>"
                                          "/usr/share/fonts/truetype/liberation</dir><cachedir>"
                                       << dir << "/cache</cachedir></fontconfig>\n";

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VARONTE_DISPLAY", "sdl", 1);
    setenv("VARONTE_TRACE", "1", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // the X and D-Bus client libraries keep some memory
    setenv("VARONTE_HOME", (dir + "/home").c_str(), 1);
    setenv("FONTCONFIG_FILE", (dir + "/fonts.conf").c_str(), 1);
    SysSpawnOptions o;
    o.stdout_fd = fds[1];
    const char *args[] = {design.c_str(), nullptr};
    TestChild app;
    app.pid = sys_spawn_opts(VARONTE, args, &o);
    close(fds[1]);
    unsetenv("DISPLAY");
    unsetenv("VARONTE_DISPLAY");
    unsetenv("VARONTE_TRACE");
    unsetenv("ASAN_OPTIONS");
    unsetenv("FONTCONFIG_FILE");
    int out = fds[0];
    ASSERT_GT(app.pid, 0);

    std::string layout, view, line;
    for (int i = 0; i < 200; i++) {
        line = test_read_line(out, 30000);
        if (line.empty() || line.compare(0, 5, "ready") == 0)
            break;
        if (line.compare(0, 6, "layout") == 0)
            layout = line;
        if (line.compare(0, 5, "view ") == 0)
            view = line;
    }
    int wx, wy, ww, wh;
    ASSERT_EQ(sscanf(line.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << line;
    int mw, mh, T, K, cx, cy, cw, ch;
    ASSERT_EQ(sscanf(layout.c_str(), "layout %d %d %d %d canvas %d %d %d %d", &mw, &mh, &T, &K, &cx, &cy, &cw, &ch),
              8)
        << layout;
    int zin, zout, ox, oy;
    ASSERT_EQ(sscanf(view.c_str(), "view %d %d %d %d", &zin, &zout, &ox, &oy), 4) << view;
    ASSERT_GT(T, 0);
    auto screen_x = [&](int ix) { return wx + cx + (ix - ox) / zout * zin + zin / 2; };
    auto screen_y = [&](int iy) { return wy + cy + (iy - oy) / zout * zin + zin / 2; };
    auto click = [&](int ix, int iy) { snap(display, "click " + std::to_string(screen_x(ix)) + " " + std::to_string(screen_y(iy))); };
    // The letters' part of the design: left of the Fonts window.
    const int left = screen_x(0) - zin / 2, top = screen_y(0) - zin / 2;
    const int width = screen_x(60) - left, height = screen_y(design_h) - zin / 2 - top;
    ASSERT_GT(width, 20);
    auto at = [&](const Shot &s, int ix, int iy) { return s.at(screen_x(ix) - left, screen_y(iy) - top); };
    Shot before = shoot_until(display, dir, left, top, width, height, [](const Shot &s) {
        for (uint32_t p : s.px)
            if (p != ground_rgb)
                return false;
        return true;
    });
    ASSERT_EQ(before.w, width) << "the design never showed";

    // The text tool, the tenth of the drawing tools (28 pixels each).
    snap(display, "click " + std::to_string(wx + 339 + 9 * 28 + 13) + " " + std::to_string(wy + T / 2));
    ASSERT_EQ(expect_line(out, "run 501"), "run 501");
    click(10, 150);
    click(280, 150);
    // The Fonts window at its first place: two white lists (families and styles).
    const int fx = 1024 - 365, fy = 768 - 280;
    Shot fonts = shoot_until(display, dir, fx, fy, 345, 260, [](const Shot &s) {
        int white = 0;
        for (uint32_t p : s.px)
            white += p == 0xFFFFFF;
        return white > 20000;
    });
    int white = 0;
    for (uint32_t p : fonts.px)
        white += p == 0xFFFFFF;
    EXPECT_GT(white, 20000) << "the Fonts window never showed";

    // Two tall letters at the default size of 100 pixels stand on the baseline.
    snap(display, "move " + std::to_string(screen_x(40)) + " " + std::to_string(screen_y(190)));
    snap(display, "type ll");
    auto inked = [&](const Shot &s) {
        int n = 0;
        for (int y = 60; y < 145; y++)
            for (int x = 12; x < 60; x++)
                n += at(s, x, y) == paint_rgb;
        return n;
    };
    Shot preview = shoot_until(display, dir, left, top, width, height, [&](const Shot &s) { return inked(s) > 100; });
    EXPECT_GT(inked(preview), 100);
    EXPECT_EQ(at(preview, 30, 20), ground_rgb);  // above the letters
    EXPECT_EQ(at(preview, 30, 180), ground_rgb); // below the baseline

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
