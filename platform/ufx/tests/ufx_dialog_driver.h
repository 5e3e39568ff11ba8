// Reading and driving the file dialog in front on the headless display, for tests that
// play a user's moves while a dialog's modal loop waits.
#pragma once
#include "libs/xw/tests/xw_fixture.h"
#include "platform/display/display.h"
#include "platform/ufx/ufx_dialog_ids.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

inline XwWin *ufxd_dialog() { return XwFindWindow(dpy_get_foreground()); }

inline XwWin *ufxd_control(int id)
{
    XwWin *d = ufxd_dialog();
    return d ? XwFindChild(d, id) : nullptr;
}

// The rows of a list or the entries of a combo box of the dialog in front.
inline std::vector<std::string> ufxd_items(int id)
{
    std::vector<std::string> out;
    XwWin *w = ufxd_control(id);
    for (int i = 0; w && dpy_list_text(w->native, i); i++)
        out.push_back(dpy_list_text(w->native, i));
    return out;
}

// Replaces the name field's text by typing; "\r" ends with Return.
inline void ufxd_enter_name(std::vector<std::function<void()>> &steps, std::string text)
{
    steps.push_back([] { xw_click_win(ufxd_control(UFXD_NAME)); });
    steps.push_back([text] {
        dpy_headless_key(DPY_VK_END, 1);
        dpy_headless_key(DPY_VK_END, 0);
        const char *old = dpy_control_text(ufxd_control(UFXD_NAME)->native);
        for (size_t n = old ? strlen(old) : 0; n > 0; n--) {
            dpy_headless_key(DPY_VK_BACK, 1);
            dpy_headless_key(DPY_VK_BACK, 0);
        }
        for (char c : text)
            if (c == '\r') {
                dpy_headless_key(DPY_VK_RETURN, 1);
                dpy_headless_key(DPY_VK_RETURN, 0);
            } else {
                dpy_headless_char((unsigned char)c);
            }
    });
}
