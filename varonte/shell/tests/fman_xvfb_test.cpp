// "Varonte -fman" on a real X server (Xvfb) through the SDL2 driver, driven with injected
// pointer and key events: a click in the folder tree, a Shift-click range in the list,
// PageDown and PageUp, a preview, a rename in place, a copy through the folder dialog; a
// screenshot of the window with the preview is left beside the test.
#include "platform/display/tests/xvfb_server.h"
#include "libs/base/sys.h"
#include "platform/ufx/ufx.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string expect_line(int fd, const std::string &prefix)
{
    for (int i = 0; i < 50; i++) {
        std::string l = test_read_line(fd, 60000);
        if (l.empty())
            return "";
        if (l.compare(0, prefix.size(), prefix) == 0)
            return l;
    }
    return "";
}

void snap(const std::string &display, const std::string &args)
{
    std::string cmd = std::string(X11SNAP) + " " + display + " " + args + " >/dev/null 2>&1";
    (void)!system(cmd.c_str());
}

bool write_tiff(const std::string &path, int w, int h)
{
    UfxHandle o = UFX_Open(path.c_str(), "w");
    if (!o)
        return false;
    o->info->width = w;
    o->info->height = h;
    UFX_SetImageType(o, UFX_TYPE_RGB);
    UFX_WriteInfo(o);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            row[size_t(x) * 3] = uint8_t(x * 255 / w);
            row[size_t(x) * 3 + 1] = uint8_t(y * 255 / h);
            row[size_t(x) * 3 + 2] = 0x60;
        }
        UFX_WriteRGBLine(o, row.data());
    }
    return UFX_Close(o) == 0;
}

// The window listing of x11snap: "x y w h" per shown window.
std::string window_list(const std::string &display)
{
    return capture(std::string(X11SNAP) + " " + display + " windows 2>/dev/null");
}

// The one window shown that the listing `before` lacks, once it shows (about 10 s at most):
// its x, y, w, h; false when none came.
bool new_window(const std::string &display, const std::string &before, int *x, int *y, int *w, int *h)
{
    std::string found;
    for (int i = 0; i < 100 && found.empty(); i++) {
        std::string now = window_list(display);
        for (size_t at_line = 0; at_line < now.size();) {
            size_t end = now.find('\n', at_line);
            std::string l = now.substr(at_line, end - at_line);
            if (!l.empty() && before.find(l) == std::string::npos)
                found = l;
            at_line = end == std::string::npos ? now.size() : end + 1;
        }
        if (found.empty())
            usleep(100000);
    }
    return sscanf(found.c_str(), "%d %d %d %d", x, y, w, h) == 4;
}

// The files of folder, each with its content.
std::map<std::string, std::string> folder_files(const std::string &folder)
{
    std::map<std::string, std::string> files;
    for (const auto &e : fs::directory_iterator(folder)) {
        std::ifstream in(e.path());
        files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

} // namespace

// Names that show with '?' or alike: a double click and Return without typing leaves every
// name on disk as it was, and asks nothing; a typed name is written as typed, in UTF-8.
TEST(FmanXvfb, ARenameLeftAsShownKeepsEveryNameOnDisk)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-fman-names-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string files = dir + "/files";
    for (const char *d : {"/files", "/tmp", "/run"})
        ASSERT_TRUE(fs::create_directories(dir + d));
    const std::vector<std::string> names = {
        "emoji\xF0\x9F\x98\x80.dzn",   // shows as "emoji?.dzn"
        "\xE6\x97\xA5\xE6\x9C\xAC.dzn", // "??.dzn"
        "\xE9t\xE9.dzn",                // raw Latin-1, shows as its UTF-8 twin does
        "\xC3\xA9t\xC3\xA9.dzn",
    };
    for (const std::string &n : names)
        std::ofstream(files + "/" + n) << "content of " << n;
    const std::map<std::string, std::string> before = folder_files(files);

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    TestChild app;
    const char *args[] = {"-fman", nullptr};
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    app.pid = test_spawn_on_display(display, dir + "/home", VARONTE, args, fds[1], -1, files.c_str());
    unsetenv("TMPDIR");
    unsetenv("XDG_RUNTIME_DIR");
    close(fds[1]);
    int out = fds[0];
    ASSERT_GT(app.pid, 0);
    EXPECT_EQ(expect_line(out, "fman folder"), "fman folder " + files + " 4");
    std::string ready = expect_line(out, "fman ready");
    int x, y, w, h;
    ASSERT_EQ(sscanf(ready.c_str(), "fman ready %d %d %d %d", &x, &y, &w, &h), 4) << ready;
    auto at = [&](int px, int py) { return std::to_string(x + px) + " " + std::to_string(y + py); };
    auto list_row = [](int r) { return 55 + 16 * r + 8; };
    // Clicks go to the window once the server shows it there.
    const std::string shown = at(0, 0) + " " + std::to_string(w) + " " + std::to_string(h);
    bool mapped = false;
    for (int i = 0; i < 600 && !(mapped = window_list(display).find(shown) != std::string::npos); i++)
        usleep(100000);
    ASSERT_TRUE(mapped) << window_list(display);

    // Each row: a double click opens the field, Return takes it as it shows.
    std::set<std::string> kept;
    for (int row = 0; row < 4; row++) {
        SCOPED_TRACE(row);
        snap(display, "dclick " + at(400, list_row(row)));
        const std::string field = expect_line(out, "fman rename field ");
        ASSERT_NE(field, "");
        snap(display, "key Return");
        EXPECT_EQ(expect_line(out, "fman rename"), "fman rename kept " + field.substr(18));
        kept.insert(field.substr(18));
    }
    EXPECT_EQ(kept, std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(folder_files(files), before);

    // A name typed over the first row's is written as typed, the extension kept.
    snap(display, "dclick " + at(400, list_row(0)));
    const std::string field = expect_line(out, "fman rename field ");
    ASSERT_NE(field, "");
    for (int i = 0; i < 20; i++)
        snap(display, "key BackSpace");
    for (int i = 0; i < 20; i++)
        snap(display, "key Delete");
    snap(display, "type Ros\xC3\xA9");
    snap(display, "key Return");
    EXPECT_EQ(expect_line(out, "fman rename"), "fman renamed Ros\xC3\xA9.dzn");
    EXPECT_EQ(expect_line(out, "fman folder"), "fman folder " + files + " 4");
    std::map<std::string, std::string> after = before;
    after.erase(field.substr(18));
    after["Ros\xC3\xA9.dzn"] = before.at(field.substr(18));
    EXPECT_EQ(folder_files(files), after);

    close(out);
    app.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(FmanXvfb, TreeListKeysRenameAndScreenshot)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-fman-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string files = dir + "/files";
    fs::create_directories(files + "/alpha");
    fs::create_directories(files + "/beta/inner");
    for (int i = 0; i < 40; i++) {
        char name[32];
        snprintf(name, sizeof name, "/f%02d.txt", i);
        std::ofstream(files + name) << "text";
    }
    ASSERT_TRUE(write_tiff(files + "/a.tif", 600, 300));
    std::ofstream(files + "/a.tfw") << "1\n0\n0\n1\n0\n0\n";

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    TestChild app;
    const char *args[] = {"-fman", nullptr};
    app.pid = test_spawn_on_display(display, dir + "/home", VARONTE, args, fds[1], -1, files.c_str());
    close(fds[1]);
    int out = fds[0];
    ASSERT_GT(app.pid, 0);

    std::string first = expect_line(out, "fman folder");
    EXPECT_EQ(first, "fman folder " + files + " 41"); // a.tfw goes with a.tif
    std::string ready = expect_line(out, "fman ready");
    int x, y, w, h;
    ASSERT_EQ(sscanf(ready.c_str(), "fman ready %d %d %d %d", &x, &y, &w, &h), 4) << ready;
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 680);
    auto at = [&](int px, int py) { return std::to_string(x + px) + " " + std::to_string(y + py); };
    auto tree_row = [](int r) { return 37 + 16 * r + 8; };
    auto list_row = [](int r) { return 55 + 16 * r + 8; };
    usleep(500000);

    // the tree: the root, then alpha and beta; a click on alpha's name
    snap(display, "click " + at(60, tree_row(1)));
    EXPECT_EQ(expect_line(out, "fman folder"), "fman folder " + files + "/alpha 0");
    snap(display, "click " + at(60, tree_row(0)));
    EXPECT_EQ(expect_line(out, "fman folder"), "fman folder " + files + " 41");
    // a click past the last tree row does nothing
    snap(display, "click " + at(60, tree_row(15)));

    // sorted by type: the 40 text files, then the TIFF; a click, then a Shift-click range
    usleep(300000);
    snap(display, "click " + at(400, list_row(0)));
    EXPECT_EQ(expect_line(out, "fman select"), "fman select 1 0");
    usleep(300000);
    snap(display, "mclick " + at(400, list_row(4)) + " Shift_L");
    EXPECT_EQ(expect_line(out, "fman select"), "fman select 5 0");

    snap(display, "key Next");
    EXPECT_EQ(expect_line(out, "fman top"), "fman top 10 0");
    // the last row now shows a.tif: its preview and thumbnail
    usleep(300000);
    snap(display, "click " + at(400, list_row(30)));
    EXPECT_EQ(expect_line(out, "fman select"), "fman select 1 40");
    usleep(800000);
    snap(display, "shot " + std::to_string(x) + " " + std::to_string(y) + " 1000 680 fman_xvfb.ppm");
    EXPECT_TRUE(fs::exists("fman_xvfb.ppm"));
    snap(display, "key Prior");
    EXPECT_EQ(expect_line(out, "fman top"), "fman top 0 40");

    // rename f02.txt in place: the old extension comes back
    usleep(300000);
    snap(display, "click " + at(400, list_row(2)));
    EXPECT_EQ(expect_line(out, "fman select"), "fman select 1 2");
    usleep(400000);
    snap(display, "dclick " + at(400, list_row(2)));
    usleep(500000);
    for (int i = 0; i < 10; i++)
        snap(display, "key BackSpace");
    for (int i = 0; i < 10; i++)
        snap(display, "key Delete");
    snap(display, "type renamed");
    snap(display, "key Return");
    EXPECT_EQ(expect_line(out, "fman renamed"), "fman renamed renamed.txt");
    EXPECT_TRUE(fs::exists(files + "/renamed.txt"));
    EXPECT_FALSE(fs::exists(files + "/f02.txt"));

    // Copy f00.txt, readable by all, into its own folder: the copy keeps its permissions
    ASSERT_EQ(chmod((files + "/f00.txt").c_str(), 0644), 0);
    usleep(300000);
    snap(display, "click " + at(400, list_row(0)));
    EXPECT_EQ(expect_line(out, "fman select"), "fman select 1 0");
    const std::string before = window_list(display);
    snap(display, "click " + at(130 + 45, 650 + 12));
    // the folder dialog: the one more window shown; OK takes the folder it opened in
    int dx, dy, dw, dh;
    ASSERT_TRUE(new_window(display, before, &dx, &dy, &dw, &dh)) << before;
    usleep(300000);
    // OK: right of the folder name field, below the lists
    EXPECT_EQ(dw, 600);
    snap(display, "click " + std::to_string(dx + 545) + " " + std::to_string(dy + 318));
    EXPECT_EQ(expect_line(out, "fman folder"), "fman folder " + files + " 42");
    struct stat st;
    ASSERT_EQ(stat((files + "/copy_of_f00.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    close(out);
    app.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The Files Manager of the workstation (File > Files Manager, over the main window from a
// fresh home): Copy into a folder chosen in the folder dialog, then a click on its list
// still reaches it, above the main window.
TEST(FmanXvfb, ListTakesClicksAfterTheFolderDialog)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-fman-main-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string files = dir + "/files";
    fs::create_directories(files + "/into");
    for (const char *name : {"/f00.txt", "/f01.txt", "/f02.txt"})
        std::ofstream(files + name) << "text";

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    TestChild app;
    const char *args[] = {nullptr};
    app.pid = test_spawn_on_display(display, dir + "/home", VARONTE, args, fds[1], -1, files.c_str());
    close(fds[1]);
    int out = fds[0];
    ASSERT_GT(app.pid, 0);
    int mx, my, line;
    std::string menu = expect_line(out, "menu ");
    ASSERT_EQ(sscanf(menu.c_str(), "menu %d %d %d", &mx, &my, &line), 3) << menu;
    // File > Files Manager: the third entry of the File menu
    usleep(500000);
    snap(display, "menu " + std::to_string(mx + 10) + " " + std::to_string(my + 10) + " " + std::to_string(mx + 30) +
                      " " + std::to_string(my + 20 + 3 + line / 2) + " Down Down Down Return");
    ASSERT_EQ(expect_line(out, "menu "), "menu 533");
    EXPECT_EQ(expect_line(out, "fman folder"), "fman folder " + files + " 3");
    std::string ready = expect_line(out, "fman ready");
    int x, y, w, h;
    ASSERT_EQ(sscanf(ready.c_str(), "fman ready %d %d %d %d", &x, &y, &w, &h), 4) << ready;
    auto at = [&](int px, int py) { return std::to_string(x + px) + " " + std::to_string(y + py); };
    auto list_row = [](int r) { return 55 + 16 * r + 8; };
    usleep(500000);

    // f00.txt, Copy, then the folder dialog's OK in "into"
    snap(display, "click " + at(400, list_row(0)));
    EXPECT_EQ(expect_line(out, "fman select"), "fman select 1 0");
    const std::string before = window_list(display);
    usleep(300000);
    snap(display, "click " + at(130 + 45, 650 + 12));
    int dx, dy, dw, dh;
    ASSERT_TRUE(new_window(display, before, &dx, &dy, &dw, &dh)) << before;
    usleep(300000);
    snap(display, "type into");
    snap(display, "key Return"); // the typed folder opens
    usleep(500000);
    snap(display, "click " + std::to_string(dx + 545) + " " + std::to_string(dy + 318));
    for (int i = 0; i < 100 && !fs::exists(files + "/into/f00.txt"); i++)
        usleep(100000);
    EXPECT_TRUE(fs::exists(files + "/into/f00.txt"));

    // a click on the list selects f02.txt: the Files Manager is above the main window
    usleep(500000);
    snap(display, "click " + at(400, list_row(2)));
    EXPECT_EQ(expect_line(out, "fman select"), "fman select 1 2");

    close(out);
    app.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
}
