// A user adds the printers of a print server: File > Preferences > Printers, Remote, the
// server's address, its first printer, OK; the dialogs closed with right clicks. Driven on a
// real X server through x11snap (see xvfb_shot.h), following Varonte's trace on fd.
#pragma once
#include "varonte/editing/tests/xvfb_shot.h"

#include <cstdio>
#include <functional>
#include <string>

// open_prefs chooses File > Preferences; first (when given) works in the printers dialog at
// (x, y) before Remote is pressed; listed (when given) sees the dialog once the list shows the
// new printer. True when the server's first printer was added.
inline bool add_server_printer(const std::string &display, const std::string &dir, int fd,
                               const std::function<bool()> &open_prefs, const std::string &address,
                               const std::function<void(int x, int y)> &listed = nullptr,
                               const std::function<bool(int x, int y)> &first = nullptr)
{
    auto click = [&](int x, int y, int button = 1) {
        snap(display, "click " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(button));
    };
    auto shows = [&](int x, int y, uint32_t rgb) {
        return shoot_until(display, dir, x, y, 1, 1, [&](const Shot &s) { return s.px[0] == rgb; }).at(0, 0) == rgb;
    };
    auto fail = [](const char *step) {
        fprintf(stderr, "add_server_printer: %s\n", step);
        return false;
    };
    if (!open_prefs())
        return fail("no preferences");
    int px, py, lx, ly, bx, by;
    std::string l = expect_line(fd, "prefs dialog");
    if (sscanf(l.c_str(), "prefs dialog %d %d", &px, &py) != 2 || !shows(px + 100, py + 220, 0xD4D0C8))
        return fail("preferences not shown");
    click(px + 80, py + 242); // Printers
    l = expect_line(fd, "printers dialog");
    if (sscanf(l.c_str(), "printers dialog %d %d", &lx, &ly) != 2 || !shows(lx + 300, ly + 30, 0xFFFFFF))
        return fail("printers dialog not shown");
    if (first && !first(lx, ly))
        return fail("the printers dialog's first step failed");
    click(lx + 190, ly + 269); // Remote
    l = expect_line(fd, "remote browse");
    if (sscanf(l.c_str(), "remote browse %d %d", &bx, &by) != 2 || !shows(bx + 130, by + 37, 0xFFFFFF))
        return fail("remote browser not shown");
    click(bx + 130, by + 37);
    snap(display, "type " + address);
    snap(display, "key Return");
    if (expect_line(fd, "remote printers") != "remote printers 1")
        return fail("server's printers not listed");
    click(bx + 60, by + 82);
    if (expect_line(fd, "remote printer chosen") != "remote printer chosen 0")
        return fail("first printer not chosen");
    click(bx + 125, by + 243); // OK
    // The list shows it, ticked as offered by the print dialog.
    Shot tick = shoot_until(display, dir, lx + 28, ly + 34, 2, 1,
                            [](const Shot &s) { return s.px[0] == 0 || s.px[1] == 0; });
    if (tick.px.empty() || (tick.px[0] != 0 && tick.px[1] != 0))
        return fail("new printer not ticked in the list");
    if (listed)
        listed(lx, ly);
    click(lx + 300, ly + 200, 3);
    if (expect_line(fd, "printers dialog closed") != "printers dialog closed")
        return fail("printers dialog not closed");
    // The preferences come back to the front; a right click closes them (once more when a
    // busy machine gave it before the dialog took input again).
    if (!shows(px + 100, py + 220, 0xD4D0C8))
        return fail("preferences not back");
    for (int attempt = 0; attempt < 3; attempt++) {
        click(px + 100, py + 220, 3);
        if (shoot_until(display, dir, px + 100, py + 220, 1, 1, [](const Shot &s) { return s.px[0] != 0xD4D0C8; })
                .at(0, 0) != 0xD4D0C8)
            return true;
    }
    return fail("preferences not closed");
}
