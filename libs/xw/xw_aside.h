// Work that must not hold up the user-interface thread (a request to a server that may not
// answer) runs on a thread of its own while the windows keep repainting and taking input.
#pragma once
#include "libs/xw/xw.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct XwAside {
    std::mutex lock;
    bool done = false;    // the work ended
    DpyWindow notify = 0; // told when the work ends, while watched (0: nobody)
    int id = 0;
};
using XwAsideRef = std::shared_ptr<XwAside>;

// Starts work on a thread of its own. When it ends, notify (if given and still watching) gets
// EV_MENUSELECT with id. Null when no thread could be started: the work did not run. Work that
// is dropped runs on to its end unwatched, so it must own everything it touches.
XwAsideRef XwAsideStart(XwWin *notify, int id, std::function<void()> work);
bool XwAsideDone(const XwAsideRef &aside);
// Stops watching: nobody is told of the end.
void XwAsideDrop(XwAsideRef &aside);

// Runs work on a thread of its own and waits for it with this thread's loop turning: for the
// first xw_aside_box_ms paints, timers and posts only (input waits, as XwPollBusy holds it),
// then a box showing text with one button, `cancel`, runs modally (the program's menus
// locked) until the work ends or the user gives up waiting (the button, Escape, closing the
// box). XW_ASIDE_ENDED when the work ended, XW_ASIDE_GIVEN_UP when the user gave up (the work
// runs on unwatched), XW_ASIDE_NOT_RUN when no thread or box could be made: the work did not
// run, and a message box told so (XwNoThreadText of text).
enum { XW_ASIDE_ENDED = 1, XW_ASIDE_GIVEN_UP = 0, XW_ASIDE_NOT_RUN = -1 };
int XwRunAside(const char *text, const char *cancel, std::function<void()> work);
// The words that tell the user that `what` was not done: no thread could be started for it.
std::string XwNoThreadText(const char *what);
extern int xw_aside_box_ms; // 100
// How often the box looks whether its work ended, besides the end notice (a loop nested in a
// callback may take that); 0: never (a display whose waits must idle).
extern int xw_aside_watch_ms; // 250
// Starts the threads of work aside (sys_start_thread; -1 when none could be started).
extern intptr_t (*xw_aside_spawn)(void (*function)(void *), void *argument);
