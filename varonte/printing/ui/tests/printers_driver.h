// A user in the printers dialog: File > Preferences > Printers; Remote, the server's address,
// its first printer, OK. Driven on a real X server through x11snap (see xvfb_shot.h),
// following Varonte's trace on fd.
#pragma once
#include "varonte/editing/tests/xvfb_shot.h"
#include "vt-printd/tests/program_util.h"

#include <cstdio>
#include <functional>
#include <string>

// The steps a user takes in the printers dialog, each false (told on stderr) when it fails.
inline bool printers_step_failed(const char *step)
{
    fprintf(stderr, "printers dialog: %s\n", step);
    return false;
}

inline bool screen_shows(const std::string &display, const std::string &dir, int x, int y, uint32_t rgb)
{
    return shoot_until(display, dir, x, y, 1, 1, [&](const Shot &s) { return s.px[0] == rgb; }).at(0, 0) == rgb;
}

// open_prefs chooses File > Preferences; then Printers. The preferences at (px, py) and the
// printers dialog at (lx, ly), once each shows.
inline bool open_printers_dialog(const std::string &display, const std::string &dir, int fd,
                                 const std::function<bool()> &open_prefs, int *px, int *py, int *lx, int *ly)
{
    if (!open_prefs())
        return printers_step_failed("no preferences");
    std::string l = expect_line(fd, "prefs dialog");
    if (sscanf(l.c_str(), "prefs dialog %d %d", px, py) != 2 || !screen_shows(display, dir, *px + 100, *py + 220, 0xD4D0C8))
        return printers_step_failed("preferences not shown");
    click(display, *px + 80, *py + 242); // Printers
    l = expect_line(fd, "printers dialog");
    if (sscanf(l.c_str(), "printers dialog %d %d", lx, ly) != 2 || !screen_shows(display, dir, *lx + 300, *ly + 30, 0xFFFFFF))
        return printers_step_failed("printers dialog not shown");
    return true;
}

// Remote in the printers dialog at (lx, ly): the server's address typed with Return, its one
// printer listed and chosen, OK clicked. The browser's place in (bx, by).
inline bool choose_server_printer(const std::string &display, const std::string &dir, int fd, int lx, int ly,
                                  const std::string &address, int *bx, int *by)
{
    click(display, lx + 190, ly + 269); // Remote
    const std::string l = expect_line(fd, "remote browse");
    if (sscanf(l.c_str(), "remote browse %d %d", bx, by) != 2 || !screen_shows(display, dir, *bx + 130, *by + 37, 0xFFFFFF))
        return printers_step_failed("remote browser not shown");
    click(display, *bx + 130, *by + 37);
    snap(display, "type " + address);
    snap(display, "key Return");
    if (expect_line(fd, "remote printers") != "remote printers 1")
        return printers_step_failed("server's printers not listed");
    click(display, *bx + 60, *by + 82);
    if (expect_line(fd, "remote printer chosen") != "remote printer chosen 0")
        return printers_step_failed("first printer not chosen");
    click(display, *bx + 125, *by + 243); // OK
    return true;
}

// Clicks (x, y), the first button of an error box, once the box shows and again while it stays
// (a click may come before the box takes input): true when it closed.
inline bool close_error_box(const std::string &display, int x, int y)
{
    const std::string title = "Varonte III Error";
    if (!wait_for([&] { return !shown_windows(display, title).empty(); }, 30000))
        return false;
    for (int i = 0; i < 10; i++) {
        click(display, x, y);
        if (wait_for([&] { return shown_windows(display, title).empty(); }, 3000))
            return true;
    }
    return false;
}

// A user adds the first printer of a print server: the preferences opened with open_prefs,
// then the printers dialog, where first (when given) works at (x, y) before Remote is pressed;
// listed (when given) sees the dialog once the list shows the new printer. The dialogs closed
// with right clicks. True when the server's first printer was added.
inline bool add_server_printer(const std::string &display, const std::string &dir, int fd,
                               const std::function<bool()> &open_prefs, const std::string &address,
                               const std::function<void(int x, int y)> &listed = nullptr,
                               const std::function<bool(int x, int y)> &first = nullptr)
{
    auto shows = [&](int x, int y, uint32_t rgb) { return screen_shows(display, dir, x, y, rgb); };
    int px, py, lx, ly, bx, by;
    if (!open_printers_dialog(display, dir, fd, open_prefs, &px, &py, &lx, &ly))
        return false;
    if (first && !first(lx, ly))
        return printers_step_failed("the printers dialog's first step failed");
    if (!choose_server_printer(display, dir, fd, lx, ly, address, &bx, &by))
        return false;
    // The list shows it, ticked as offered by the print dialog.
    Shot tick = shoot_until(display, dir, lx + 28, ly + 34, 2, 1,
                            [](const Shot &s) { return s.px[0] == 0 || s.px[1] == 0; });
    if (tick.px.empty() || (tick.px[0] != 0 && tick.px[1] != 0))
        return printers_step_failed("new printer not ticked in the list");
    if (listed)
        listed(lx, ly);
    click(display, lx + 300, ly + 200, 3);
    if (expect_line(fd, "printers dialog closed") != "printers dialog closed")
        return printers_step_failed("printers dialog not closed");
    // The preferences come back to the front; a right click closes them (once more when a
    // busy machine gave it before the dialog took input again).
    if (!shows(px + 100, py + 220, 0xD4D0C8))
        return printers_step_failed("preferences not back");
    for (int attempt = 0; attempt < 3; attempt++) {
        click(display, px + 100, py + 220, 3);
        if (shoot_until(display, dir, px + 100, py + 220, 1, 1, [](const Shot &s) { return s.px[0] != 0xD4D0C8; })
                .at(0, 0) != 0xD4D0C8)
            return true;
    }
    return printers_step_failed("preferences not closed");
}
