// Screenshots of the editing tools' windows under Xvfb: x11snap's commands, shots of
// screen parts and waits until a shot shows what a test expects.
#pragma once
#include "platform/display/tests/xvfb_server.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

inline void snap(const std::string &display, const std::string &args)
{
    std::string cmd = std::string(X11SNAP) + " " + display + " " + args + " >/dev/null 2>&1";
    (void)!system(cmd.c_str());
}

struct Shot {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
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

