// Annotations in Varonte on a real X server (Xvfb): a saved design opened from the recent
// documents, an annotation typed in the View menu's dialog, then File > Quit asks whether
// to drop the unsaved change.
#include "varonte/editing/tests/xvfb_shot.h"
#include "varonte/shell/prefs.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(AnnotXvfb, EditedAnnotationsAskToSaveOnQuit)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-annot-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string design =
        make_test_design(dir, "plain.dzn", 200, 150, {0xC81E1E, 0xB4DCF0}, [](int, int) { return 1u; });
    ASSERT_FALSE(design.empty());
    const std::string home = dir + "/home";
    write_main_prefs(home, [](uint8_t *) {});
    // The design is the first of the recent documents: opened from there it is saved work.
    std::vector<char> recent(RECENT_COUNT * RECENT_SLOT, 0);
    design.copy(recent.data(), RECENT_SLOT - 1);
    std::ofstream(home + "/data/Varonte/RecentLoaded", std::ios::binary).write(recent.data(), std::streamsize(recent.size()));

    TestChild app;
    int out = -1;
    start_varonte(display, home, nullptr, &app, &out);
    ASSERT_GT(app.pid, 0);
    ASSERT_FALSE(read_until_ready(out).ready.empty());
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu ")));

    // File > Recent documents > the first.
    ASSERT_TRUE(menu.pick(0, {1, 0}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 642");
    ASSERT_EQ(expect_line(out, design), design);
    // The command loop's next turn sets the menu bar for the design: only then is View where
    // the keys below look for it.
    ASSERT_EQ(expect_line(out, "bar 1"), "bar 1");
    // View > Annotations: the dialog; a click on the grid and a typed text.
    ASSERT_TRUE(menu.pick(7, {7}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 122");
    const std::string annot = expect_line(out, "annot ");
    int ax, ay, row_h;
    ASSERT_EQ(sscanf(annot.c_str(), "annot %d %d %d", &ax, &ay, &row_h), 3) << annot;
    auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    // The grid's part of the dialog: an annotation being edited has a red frame, and its
    // typed letters add dark pixels.
    const int gx = ax + 5, gy = ay + 5, gw = 805, gh = 25 * row_h + 5;
    auto count = [](const Shot &s, auto pick) {
        int n = 0;
        for (uint32_t p : s.px)
            n += pick(p);
        return n;
    };
    auto red = [](uint32_t p) { return p == 0xFF0000; };
    auto dark = [](uint32_t p) { return (p >> 16) < 0x80 && (p >> 8 & 255) < 0x80 && (p & 255) < 0x80; };
    Shot grid = shoot_until(display, dir, gx, gy, gw, gh, [](const Shot &s) { return s.at(20, 20) == 0xFFFFFF; });
    ASSERT_EQ(grid.at(20, 20), 0xFFFFFFu) << "the dialog never showed";
    // A click in cell (30, 10): the new annotation's window opens on that cell.
    snap(display, "click " + at(ax + 7 + 30 * 10 + 5, ay + 7 + 10 * row_h + row_h / 2));
    Shot editing = shoot_until(display, dir, gx, gy, gw, gh, [&](const Shot &s) { return count(s, red) > 20; });
    ASSERT_GT(count(editing, red), 20) << "no annotation is edited";
    // The top left corner of the red frame in a shot of the grid.
    auto frame_at = [&](const Shot &s) {
        int left = gw, top = gh;
        for (int y = 0; y < gh; y++)
            for (int x = 0; x < gw; x++)
                if (red(s.at(x, y))) {
                    left = std::min(left, x);
                    top = std::min(top, y);
                }
        return std::make_pair(left, top);
    };
    const auto cell = std::make_pair(7 + 30 * 10 - 5, 7 + 10 * row_h - 5);
    EXPECT_EQ(frame_at(editing), cell);
    // Typed, it grows and stays on its cell.
    const int before = count(editing, dark);
    snap(display, "type rose");
    Shot typed =
        shoot_until(display, dir, gx, gy, gw, gh, [&](const Shot &s) { return count(s, dark) > before + 10; });
    ASSERT_GT(count(typed, dark), before + 10) << "the text never showed";
    EXPECT_EQ(frame_at(typed), cell);
    const int h = 25 * row_h + 45;
    snap(display, "click " + at(ax + 814 - 45, ay + h - 18)); // the close button

    // File > Quit: the question whether to drop the change (the box opens at the pointer,
    // parked in the middle of the screen); go on.
    ASSERT_TRUE(menu.pick(0, {11}, 500, 400));
    EXPECT_EQ(expect_line(out, "menu "), "menu 32");
    std::string box = expect_line(out, "box");
    int bx, by;
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d", &bx, &by), 2) << "quit asked nothing: " << box;
    // The box's first button (the face colour left of its text) before it is pressed.
    Shot button = shoot_until(display, dir, bx - 35, by, 1, 1, [](const Shot &s) { return s.px[0] == 0xD4D0C8; });
    ASSERT_EQ(button.at(0, 0), 0xD4D0C8u) << "the question never showed";
    snap(display, "click " + at(bx, by));
    EXPECT_EQ(expect_line(out, "quit"), "quit");
    EXPECT_EQ(sys_process_wait(app.pid, 20000), 0);
    app.pid = -1;
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
