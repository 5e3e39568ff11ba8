// X errors of the SDL driver on X11. A request on a window the server has already destroyed
// (a closed popup raised or moved while its destruction was on the way) is answered with
// BadWindow, and Xlib's default handler ends the program for it. Such errors are logged and
// passed over; any other goes to the handler installed before.
#include <X11/Xlib.h>

#include <cstdio>

namespace {

XErrorHandler previous;

int on_error(Display *d, XErrorEvent *e)
{
    if (e->error_code == BadWindow) {
        fprintf(stderr, "display: X request %d on a window that is gone, passed over\n", int(e->request_code));
        return 0;
    }
    return previous ? previous(d, e) : 0;
}

} // namespace

void dpy_x11_guard_errors()
{
    XErrorHandler old = XSetErrorHandler(on_error);
    if (old != on_error)
        previous = old;
}
