// Varonte under Xvfb for the programs' tests: designs and preferences made for a test,
// the program started with its trace on a pipe, x11snap's commands, shots of screen parts
// and waits until a shot shows what a test expects, saved designs read back. Includers define VARONTE and X11SNAP.
#pragma once
#include "platform/display/tests/xvfb_server.h"
#include "platform/display/tests/screen_settle.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/shell/prefs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The next line that starts with prefix (trace lines of other steps are passed over).
inline std::string expect_line(int fd, const std::string &prefix)
{
    for (int i = 0; i < 200; i++) {
        std::string l = test_read_line(fd, 30000);
        if (l.empty())
            return "";
        if (l.compare(0, prefix.size(), prefix) == 0)
            return l;
    }
    return "";
}

// A program's trace with every line kept, for a step that looks back at lines read while
// another step waited (the status bar tells its fields whenever they change).
struct KeptTrace {
    int fd;
    std::vector<std::string> seen;
    // The next line that starts with prefix; "" when none came.
    std::string next(const std::string &prefix, int ms = 30000)
    {
        for (int i = 0; i < 300; i++) {
            std::string t = test_read_line(fd, ms);
            if (t.empty())
                return t;
            seen.push_back(t);
            if (t.compare(0, prefix.size(), prefix) == 0)
                return t;
        }
        return std::string();
    }
};

inline void snap(const std::string &display, const std::string &args)
{
    std::string cmd = std::string(X11SNAP) + " " + display + " " + args + " >/dev/null 2>&1";
    (void)!system(cmd.c_str());
}

struct Shot {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < w && y < h ? px[size_t(y) * size_t(w) + size_t(x)] : 0xFFFFFFFFu;
    }
};

// A part of the screen, RRGGBB per pixel (empty when the shot failed).
inline Shot shoot(const std::string &display, const std::string &dir, int x, int y, int w, int h)
{
    Shot s;
    std::string file = dir + "/shot.ppm";
    snap(display, "shot " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                      std::to_string(h) + " " + file);
    FILE *f = fopen(file.c_str(), "rb");
    if (!f)
        return s;
    int mw = 0, mh = 0, max = 0;
    if (fscanf(f, "P6 %d %d %d", &mw, &mh, &max) == 3 && fgetc(f) != EOF && mw == w && mh == h) {
        std::vector<uint8_t> raw(size_t(w) * size_t(h) * 3);
        if (fread(raw.data(), 1, raw.size(), f) == raw.size()) {
            s.w = w;
            s.h = h;
            s.px.resize(size_t(w) * size_t(h));
            for (size_t i = 0; i < s.px.size(); i++)
                s.px[i] = uint32_t(raw[3 * i]) << 16 | uint32_t(raw[3 * i + 1]) << 8 | raw[3 * i + 2];
        }
    }
    fclose(f);
    return s;
}

// Shoots until ok(shot) holds or about 20 seconds have passed; the last shot.
template <class Ok> Shot shoot_until(const std::string &display, const std::string &dir, int x, int y, int w, int h, Ok ok)
{
    Shot s;
    for (int tries = 0; tries < 100; tries++) {
        if (tries)
            usleep(200000);
        s = shoot(display, dir, x, y, w, h);
        if (s.w == w && ok(s))
            break;
    }
    return s;
}

// A part of the screen as it shows once it stays the same for a moment: what a wait for a change
// compares with. A first shot may catch the window still drawing there, or fail.
inline Shot shoot_settled(const std::string &display, const std::string &dir, int x, int y, int w, int h)
{
    return read_settled([&] { return shoot(display, dir, x, y, w, h); },
                        [w](const Shot &a, const Shot &b) { return a.w == w && a.px == b.px; }, 150000, 50);
}

// The same, once the settled shot also holds ok(shot) (drawn, say), for about 20 seconds.
template <class Ok>
Shot shoot_settled_until(const std::string &display, const std::string &dir, int x, int y, int w, int h, Ok ok)
{
    return read_settled([&] { return shoot(display, dir, x, y, w, h); },
                        [&](const Shot &a, const Shot &b) { return a.w == w && a.px == b.px && ok(a); }, 200000, 100);
}

inline void click(const std::string &display, int x, int y, int button = 1)
{
    snap(display, "click " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(button));
}

// Clicks (cx, cy) with `button` and waits until the screen part (x, y, w, h) no longer shows
// what it showed settled before (a menu or window appeared there): true when it changed.
inline bool click_until_changed(const std::string &display, const std::string &dir, int cx, int cy, int x, int y,
                                int w, int h, int button = 1)
{
    const Shot before = shoot_settled(display, dir, x, y, w, h);
    click(display, cx, cy, button);
    return shoot_until(display, dir, x, y, w, h, [&](const Shot &s) { return s.px != before.px; }).px != before.px;
}

// The shown top-level windows titled `title` (menus and drop-down lists have none), as x, y, w, h.
inline std::vector<std::array<int, 4>> shown_windows(const std::string &display, const std::string &title)
{
    return xvfb_windows_titled(X11SNAP, display, title);
}

// Pixels of a shot that are white.
inline int white_in(const Shot &s) { return int(std::count(s.px.begin(), s.px.end(), 0xFFFFFFu)); }

// Waits for a file the program writes (it is renamed into place once complete).
inline bool wait_for_file(const std::string &path)
{
    for (int tries = 0; tries < 150; tries++) {
        if (std::filesystem::exists(path))
            return true;
        usleep(200000);
    }
    return false;
}

// A design file read back by the document store in this process (headless): the colour
// (0x00RRGGBB) of every pixel, row by row; empty when it does not open.
struct SavedDesign {
    int width = 0, height = 0, colours = 0, repeat_mode = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
    // Pixels of colour c in [x0, x1) x [y0, y1).
    int count(uint32_t c, int x0, int y0, int x1, int y1) const
    {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += at(x, y) == c;
        return n;
    }
};
// A design file opened by the document store in this process (headless), under the home
// dir/reader: the current document, without rows when it does not open.
inline const Document &open_saved_design(const std::string &dir, const std::string &path)
{
    setenv("VARONTE_HOME", (dir + "/reader").c_str(), 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    sys_folder_cache_clear();
    mem_init();
    doc_free();
    dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
    return cur_doc;
}
// With `blank`, a value that is no colour of the palette (a rotation's blank corners) reads
// 0xFFFFFFFF; else as colour 0.
inline SavedDesign read_design(const std::string &dir, const std::string &path, bool blank = false)
{
    SavedDesign r;
    const Document &d = open_saved_design(dir, path);
    if (!d.rows || d.width <= 0 || d.height <= 0)
        return r;
    r.width = d.width;
    r.height = d.height;
    r.colours = d.colours;
    r.repeat_mode = d.repeat_mode;
    std::vector<uint32_t> row(size_t(d.width));
    for (int y = 0; y < d.height; y++) {
        line_get(row.data(), y, 0, d.width);
        for (uint32_t i : row) {
            const PaletteEntry &e = d.palette[int(i) < d.colours ? i : 0];
            r.rgb.push_back(blank && int(i) >= d.colours ? 0xFFFFFFFFu : uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b);
        }
    }
    doc_free();
    return r;
}

// Pixels of a shot that have the colour rgb.
inline int pixels_of(const Shot &s, uint32_t rgb) { return int(std::count(s.px.begin(), s.px.end(), rgb)); }

// A file dialog centred on the screen point (cx, cy), once its lists show: the name typed
// over what it proposes, Return. false when it never showed.
inline bool type_into_file_dialog(const std::string &display, const std::string &dir, int cx, int cy,
                                  const std::string &name)
{
    auto lists = [](const Shot &s) { return pixels_of(s, 0xFFFFFF) > 5000; };
    if (!lists(shoot_until(display, dir, cx - 50, cy - 100, 100, 150, lists)))
        return false;
    for (int i = 0; i < 24; i++)
        snap(display, "key BackSpace");
    snap(display, "type " + name);
    snap(display, "key Return");
    return true;
}

// A design of palette.size() colours (0x00RRGGBB) in image mode `mode`, pixel (x, y) of
// index pixel(x, y), saved as dir/name; "" when it could not be made. Made in this process
// with the headless display under the home dir/maker.
inline std::string make_test_design(const std::string &dir, const std::string &name, int w, int h,
                                    const std::vector<uint32_t> &palette,
                                    const std::function<uint32_t(int x, int y)> &pixel, int mode = MODE_INDEXED)
{
    setenv("VARONTE_HOME", (dir + "/maker").c_str(), 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    sys_folder_cache_clear();
    mem_init();
    doc_free();
    Document &d = cur_doc;
    d.width = w;
    d.height = h;
    d.colours = int(palette.size());
    d.image_mode = uint8_t(mode);
    d.x_res = d.y_res = 10;
    pal_alloc(nullptr);
    for (size_t i = 0; i < palette.size(); i++) {
        uint32_t c = palette[i];
        d.palette[i] = {0, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    }
    if (doc_new_raster(nullptr, 0) != 0)
        return "";
    doc_init_rows(0, 0);
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x)] = pixel(x, y);
        line_put(row.data(), y, 0, w);
    }
    d.state = DOC_MODIFIED;
    std::string path = dir + "/" + name;
    if (dzn_save(path.c_str(), DZN_SAVE) != 0)
        return "";
    doc_free();
    return path;
}

// Main preferences of a 1024 x 768 screen in home, changed by edit first.
inline void write_main_prefs(const std::string &home, const std::function<void(uint8_t *prefs)> &edit)
{
    std::filesystem::create_directories(home + "/data/Varonte");
    static uint8_t prefs[PREFS_SIZE];
    prefs_defaults(prefs, 1024, 768);
    edit(prefs);
    std::ofstream(home + "/data/Varonte/MainPrefs-979", std::ios::binary)
        .write(reinterpret_cast<const char *>(prefs), sizeof prefs);
}

// Starts program (Varonte) on the display under home, with design (or nothing) on its
// command line, in the folder cwd (or this one), and its trace on *out.
inline void start_varonte(const std::string &display, const std::string &home, const char *design, TestChild *c,
                          int *out, const char *program = VARONTE, const char *cwd = nullptr)
{
    *out = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    const char *args[] = {design, nullptr};
    c->pid = test_spawn_on_display(display, home, program, design ? args : nullptr, fds[1], -1, cwd);
    close(fds[1]);
    *out = fds[0];
}

// Varonte on the display under home, with design (or nothing) on its command line and its
// trace on *out, where the folder read_only cannot be written: as root, whom permissions do not
// stop, in a mount namespace of its own where that folder is a read-only bind mount; else with
// the folder's mode 0555. The reason the program will give, or "" when no such folder can be made.
inline std::string start_varonte_read_only(const std::string &display, const std::string &home,
                                           const std::string &read_only, const char *design, TestChild *c, int *out)
{
    const bool root = geteuid() == 0;
    if (!root && chmod(read_only.c_str(), 0555) != 0)
        return "";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return "";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VARONTE_DISPLAY", "sdl", 1);
    setenv("VARONTE_TRACE", "1", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("VARONTE_HOME", home.c_str(), 1);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        const char *dir = read_only.c_str();
        if (root && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                     mount(dir, dir, nullptr, MS_BIND, nullptr) != 0 ||
                     mount(nullptr, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0))
            _exit(99);
        execl(VARONTE, VARONTE, design, static_cast<char *>(nullptr));
        _exit(98);
    }
    for (const char *v : {"DISPLAY", "VARONTE_DISPLAY", "VARONTE_TRACE", "ASAN_OPTIONS"})
        unsetenv(v);
    close(fds[1]);
    c->pid = pid;
    *out = fds[0];
    return strerror(root ? EROFS : EACCES);
}

// The trace up to "ready": that line, and the last layout and view lines before it.
struct ReadyTrace {
    std::string ready, layout, view;
};
inline ReadyTrace read_until_ready(int fd, int max_lines = 300, int ms = 30000)
{
    ReadyTrace t;
    for (int i = 0; i < max_lines; i++) {
        std::string line = test_read_line(fd, ms);
        if (line.empty())
            break;
        if (line.compare(0, 5, "ready") == 0) {
            t.ready = line;
            break;
        }
        if (line.compare(0, 6, "layout") == 0)
            t.layout = line;
        if (line.compare(0, 5, "view ") == 0)
            t.view = line;
    }
    return t;
}

// Where the design shows on the screen, from the window's "ready" line and the last
// "layout" and "view" lines before it: image pixel (x, y) lands at (screen_x(x),
// screen_y(y)), the middle of its screen cell.
struct CanvasMap {
    int wx = 0, wy = 0, mw = 0, mh = 0, toolbar = 0, cx = 0, cy = 0, cw = 0, ch = 0;
    int zin = 1, zout = 1, ox = 0, oy = 0;
    bool read(const ReadyTrace &t)
    {
        int ww, wh, K;
        return sscanf(t.ready.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh) == 4 &&
               sscanf(t.layout.c_str(), "layout %d %d %d %d canvas %d %d %d %d", &mw, &mh, &toolbar, &K, &cx, &cy,
                      &cw, &ch) == 8 &&
               sscanf(t.view.c_str(), "view %d %d %d %d", &zin, &zout, &ox, &oy) == 4 && zin > 0 && zout > 0;
    }
    int screen_x(int ix) const { return wx + cx + (ix - ox) / zout * zin + zin / 2; }
    int screen_y(int iy) const { return wy + cy + (iy - oy) / zout * zin + zin / 2; }
    // The middle of the n-th button of the toolbar's tools group (paint tool first).
    int tool_x(int n) const { return wx + 339 + n * 28 + 13; }
    int tool_y() const { return wy + toolbar / 2; }
};

// The main window's menu bar, from the trace line "menu x y line-height": a menu opened
// with the pointer on the first title and walked with the arrow keys, as a user does.
struct MenuBar {
    std::string display, dir;
    int x = 0, y = 0, line = 0;
    bool read(const std::string &menu_line) { return sscanf(menu_line.c_str(), "menu %d %d %d", &x, &y, &line) == 3; }
    // Title `title` (0 the File menu), then in each level the entry `path[i]` (separators
    // not counted), submenus opened with Right and the last entry chosen with Return. The
    // pointer rests at (park_x, park_y) when given, where a dialog opens at the pointer. One
    // run of x11snap types each key once the screen showed the one before: a key typed while
    // the program still opened the menu before would reach a menu that is going.
    bool pick(int title, std::initializer_list<int> path, int park_x = -1, int park_y = -1) const
    {
        return choose(title, path, park_x, park_y);
    }
    // The same choice.
    bool choose(int title, std::initializer_list<int> path, int park_x = -1, int park_y = -1) const
    {
        std::string keys;
        if (park_x >= 0)
            keys += " move=" + std::to_string(park_x) + "," + std::to_string(park_y);
        for (int i = 0; i < title; i++)
            keys += " Right";
        size_t level = 0;
        for (int entry : path) {
            for (int i = 0; i <= entry; i++)
                keys += " Down";
            keys += ++level < path.size() ? " Right" : " Return";
        }
        const std::string cmd = std::string(X11SNAP) + " " + display + " menu " + std::to_string(x + 10) + " " +
                                std::to_string(y + 10) + " " + std::to_string(x + 30) + " " +
                                std::to_string(y + 20 + 3 + line / 2) + keys + " >/dev/null 2>&1";
        return system(cmd.c_str()) == 0;
    }
};
