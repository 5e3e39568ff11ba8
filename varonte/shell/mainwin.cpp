#include "varonte/shell/mainwin.h"
#include "libs/base/bytes.h"
#include "libs/xw/xw.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/status.h"
#include "varonte/shell/prefs.h"

namespace {

void remember_frame(XwWin *w)
{
    ui_state.main_x = w->x;
    ui_state.main_y = w->y;
    ui_state.main_w = w->w;
    ui_state.main_h = w->h;
    put_u16le(main_prefs + MP_FRAME, uint16_t(w->x));
    put_u16le(main_prefs + MP_FRAME + 2, uint16_t(w->y));
    put_u16le(main_prefs + MP_FRAME + 4, uint16_t(w->w));
    put_u16le(main_prefs + MP_FRAME + 6, uint16_t(w->h));
}

int main_cb(int type)
{
    XwWin *w = ui_state.main_window;
    switch (type) {
    case EV_MENUSELECT:
        menu_command(XwCurrentEvent.id);
        return 0;
    case EV_TOOLBARSELECT:
        menu_forward(XwCurrentEvent.id);
        return 0;
    case EV_MENUINIT:
        menu_update(reinterpret_cast<XwMenuItem *>(XwCurrentEvent.value));
        return 0;
    case EV_KILLWIN:
    case EV_QUITAPP:
        app_quit(); // returns only when the user cancelled
        return 0;
    case EV_SHOWPREFS:
        menu_command(11);
        return 0;
    case EV_CONFIG:
        if (w)
            remember_frame(w);
        return type;
    case EV_EXPOSE:
        if (w) {
            XwPush(w);
            XwFillRect(0, 0, w->w, w->h, 0x808080);
            XwPop();
        }
        return EV_EXPOSE;
    default:
        return type;
    }
}

} // namespace

void mainwin_create()
{
    int x = get_i16le(main_prefs + MP_FRAME), y = get_i16le(main_prefs + MP_FRAME + 2);
    int w = get_i16le(main_prefs + MP_FRAME + 4), h = get_i16le(main_prefs + MP_FRAME + 6);
    XwWin *win = XwCreateWindow(-7, x, y, w, h, main_cb);
    ui_state.main_window = win;
    XwMainWindow = win;
    if (!win)
        return;
    remember_frame(win);
    menu_update_bar();
    status_bar_proc(3);
    toolbar_update(3);
    mainwin_layout();
    if (!ui_state.order_station)
        mainwin_show();
}

void mainwin_show()
{
    if (ui_state.main_window) {
        XwShowWindow(ui_state.main_window, 1);
        menu_update_bar();
    }
}

void mainwin_layout()
{
    if (XwWin *w = ui_state.main_window)
        XwShowToolbar(w, (main_prefs[MP_VIEW] & VIEW_TOOLBAR) != 0);
}

void mainwin_restore()
{
    XwWin *w = ui_state.main_window;
    if (!w)
        return;
    if (main_prefs[MP_VIEW] & VIEW_MAXIMISED)
        XwMaximizeMain();
    else
        XwMoveWindow(w, ui_state.main_x, ui_state.main_y, ui_state.main_w, ui_state.main_h);
}
