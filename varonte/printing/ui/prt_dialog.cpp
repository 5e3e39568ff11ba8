/*
 * Builds the common parts of modal dialogs: a centred window, access to children by id, the test
 * for closing events and the refusal of text too long for its field. An id that matches no child
 * reads as empty text and is skipped when enabling.
 */
#include "varonte/printing/ui/prt_dialog.h"

#include "libs/base/msg.h"
#include "varonte/printing/printer_setup.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"

#include <cstring>

// strnlen stops at size, so a field filled to its last byte without a NUL stays within bounds.
std::string prt_dlg_field(const char *p, size_t size) { return std::string(p, strnlen(p, size)); }

XwWin *prt_dlg_centred(int w, int h, const char *title)
{
    XwWin *main = ui_state.main_window;
    int x = main ? main->x + (main->w - w) / 2 : (XwScreenWidth - w) / 2;
    int y = main ? main->y + (main->h - h) / 2 : (XwScreenHeight - h) / 2;
    XwWin *dlg = XwCreateWindow(-221, x, y, w, h, nullptr);
    if (dlg)
        XwSetText(dlg, title);
    return dlg;
}

std::string prt_dlg_text(XwWin *dlg, int id)
{
    char buf[XW_TEXT_SIZE] = "";
    if (XwWin *w = XwFindChild(dlg, id))
        XwGetText(w, buf);
    return buf;
}

void prt_dlg_enable(XwWin *dlg, int id, bool on)
{
    if (XwWin *w = XwFindChild(dlg, id))
        XwEnableWindow(w, on);
}

bool prt_dlg_closes(XwWin *dlg, int t)
{
    const XwEvent &e = XwCurrentEvent;
    // A cancel over a child counts as one on the dialog.
    if (t == EV_CANCEL && (e.window == dlg || XwIsDescendant(dlg, e.window)))
        return true;
    return (t == EV_KILLWIN && e.window == dlg) || t == KEY_ESCAPE;
}

bool prt_dlg_fits(XwWin *dlg, const char *label, const std::string &text, size_t size)
{
    if (prt_text_fits(text.c_str(), size))
        return true;
    alert_box('e', prt_text_too_long(label, size).c_str(), msg_text(52), nullptr);
    dpy_raise(dlg->native);
    return false;
}
