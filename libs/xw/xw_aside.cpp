// Work on a thread of its own while the event loop keeps turning.
#include "libs/xw/xw_aside.h"

#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw_internal.h"

#include <chrono>
#include <cstdio>
#include <cstring>

int xw_aside_box_ms = 100;
int xw_aside_watch_ms = 250;
intptr_t (*xw_aside_spawn)(void (*)(void *), void *) = sys_start_thread;

namespace {

struct AsideStart {
    XwAsideRef aside;
    std::function<void()> work;
};

void aside_main(void *arg)
{
    std::unique_ptr<AsideStart> start(static_cast<AsideStart *>(arg));
    start->work();
    start->work = nullptr; // what it held goes on this thread
    XwAside &a = *start->aside;
    std::lock_guard<std::mutex> g(a.lock);
    a.done = true;
    // Posted under the lock: a dropped watcher's window may be gone.
    if (a.notify)
        dpy_post(a.notify, DPY_COMMAND, uintptr_t(a.id), 0);
}

enum { ID_CANCEL = 10001, ID_ENDED = 10002, ID_WATCH = 10003 };

// Work that could not be watched is not done: waiting for it here would freeze every window.
void tell_not_done(const char *what)
{
    const char *ok = msg_text(52);
    XwMessageBox('e', xw_app_title.c_str(), XwNoThreadText(what).c_str(), *ok ? ok : "OK", nullptr);
}

} // namespace

std::string XwNoThreadText(const char *what)
{
    char text[300];
    snprintf(text, sizeof text, msg_format(895, "Not done, the program is short of resources: %s"), what ? what : "");
    return text;
}

XwAsideRef XwAsideStart(XwWin *notify, int id, std::function<void()> work)
{
    auto aside = std::make_shared<XwAside>();
    aside->notify = notify ? notify->native : 0;
    aside->id = id;
    auto *start = new AsideStart{aside, std::move(work)};
    if (xw_aside_spawn(aside_main, start) == -1) {
        delete start;
        return nullptr;
    }
    return aside;
}

bool XwAsideDone(const XwAsideRef &aside)
{
    if (!aside)
        return true;
    std::lock_guard<std::mutex> g(aside->lock);
    return aside->done;
}

void XwAsideDrop(XwAsideRef &aside)
{
    if (!aside)
        return;
    {
        std::lock_guard<std::mutex> g(aside->lock);
        aside->notify = 0;
    }
    aside.reset();
}

int XwRunAside(const char *text, const char *cancel, std::function<void()> work)
{
    if (!text)
        text = "";
    const char *buttons[] = {cancel ? cancel : "Cancel"};
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    const XwBoxLayout l = XwMessageBoxLayout(text, buttons, 1, px, py);
    // The box is made before the work starts, hidden: work that no box could follow does not start.
    XwWin *box = XwCreateWindow(XW_MESSAGE_BOX_STYLE, l.x, l.y, l.w, l.h, nullptr);
    auto held = std::make_shared<std::function<void()>>(std::move(work));
    XwAsideRef aside = box ? XwAsideStart(nullptr, ID_ENDED, [held] { (*held)(); }) : nullptr;
    if (!aside) {
        XwDestroyWindow(box);
        tell_not_done(text);
        return XW_ASIDE_NOT_RUN;
    }
    // A quick answer shows no box: only paints, timers and posts meanwhile.
    const auto start = std::chrono::steady_clock::now();
    int x, y;
    while (!XwAsideDone(aside) &&
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(xw_aside_box_ms))
        if (!XwPollBusy(nullptr, &x, &y))
            sys_sleep(5);
    XwReleaseInput();
    if (XwAsideDone(aside)) {
        XwDestroyWindow(box);
        return XW_ASIDE_ENDED;
    }

    XwFont *font = XwFontMessage ? XwFontMessage : XwLoadFont("Normal");
    const std::string shown = XwMessageBoxText(text);
    XwCreateButton(box, buttons[0], ID_CANCEL, l.button_x, l.button_y, l.button_w, l.button_h,
                   WF_ENABLED | WF_VISIBLE, 0);
    XwSetText(box, "");
    XwShowWindow(box, 1);
    dpy_raise(box->native);
    const DpyWindow had_focus = dpy_get_focus();
    XwSetFocus(box);
    {
        std::lock_guard<std::mutex> g(aside->lock);
        aside->notify = box->native;
    }
    // The end notice may be taken by a loop nested in a callback: the box looks on its own too.
    if (xw_aside_watch_ms > 0)
        XwSetTimer(box, ID_WATCH, xw_aside_watch_ms);
    int ended = XW_ASIDE_GIVEN_UP;
    for (;;) {
        if (XwAsideDone(aside)) {
            ended = XW_ASIDE_ENDED;
            break;
        }
        int t = XwNextEvent(box);
        XwEvent &e = XwCurrentEvent;
        if (t == EV_EXPOSE && e.window == box) {
            xw_box_draw_text(box->dc, font, shown);
        } else if ((t == EV_NOTIFY && e.window == box && e.id == ID_CANCEL) || t == 27 ||
                   (t == EV_KILLWIN && e.window == box)) {
            e.type = 0;
            break;
        }
    }
    XwAsideDrop(aside);
    XwDestroyWindow(box);
    if (had_focus && dpy_is_window(had_focus))
        dpy_set_focus(had_focus);
    return ended;
}
