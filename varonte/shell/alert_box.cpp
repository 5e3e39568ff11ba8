// The workstation's question and alert box over the toolkit's message box.
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/overlay.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
const char PRODUCT[] = "Varonte III";

// A window system shows the program's windows (the headless driver shows none).
bool display_shown()
{
    const char *driver = dpy_driver_name();
    return driver[0] && strcmp(driver, "headless") != 0;
}
} // namespace

const char *alert_title(int kind, char *buf, int size)
{
    const char *what = kind == '!' ? "Warning" : kind == '?' ? "Request" : kind == 'e' ? "Error" : kind == 'i' ? "Info"
                                                                                                            : nullptr;
    if (size <= 0)
        return buf;
    if (what)
        snprintf(buf, size_t(size), "%s %s", PRODUCT, what);
    else
        buf[0] = 0;
    return buf;
}

int alert_box(int kind, const char *text, ...)
{
    const char *b[ALERT_MAX_BUTTONS] = {};
    int n = 0;
    va_list ap;
    va_start(ap, text);
    // Texts past the fourth are not shown: the box has room for four buttons.
    while (n < ALERT_MAX_BUTTONS && (b[n] = va_arg(ap, const char *)) != nullptr)
        n++;
    va_end(ap);
    if (n == 0) {
        b[0] = msg_text(52);
        b[1] = msg_text(41);
        n = 2;
    }
    // A copy, whole: the text may live in a buffer that the box's loop fills again, and the
    // box fits a long text to the screen itself.
    const std::string shown = text ? text : "";
    app_trace_box(shown.c_str(), b, n);
    // Before the main window exists (a failed start-up) the box is a window of its own;
    // where no user could see it, every question takes its last button.
    const bool main = ui_main_window() != nullptr;
    if (!main && !display_shown())
        return 0;
    char title[64];
    alert_title(kind, title, sizeof title);
    // The box's loop locks the menu bar, as every modal loop does.
    if (main)
        overlay_brush_cursor(0x400 | 2, 0, 0, 0);
    int pressed = XwMessageBox(kind, title, shown.c_str(), b[0], b[1], b[2], b[3], nullptr);
    if (main)
        overlay_brush_cursor(2048, 0, 0, 0);
    return pressed >= 1 && pressed <= n ? n - pressed : 0;
}
