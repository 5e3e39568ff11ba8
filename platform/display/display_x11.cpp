// The SDL driver's X11 side. X errors: a request on a window the server has already
// destroyed (a closed popup raised or moved while its destruction was on the way) is
// answered with BadWindow, and Xlib's default handler ends the program for it. Such errors
// are logged and passed over; any other goes to the handler installed before. A connection
// lost (the server ended or killed) ends the program with a message and exit code 1. And
// the connection's descriptor and queue, for the driver's own wait, the keyboard focus and
// the pointer's screen position in an event.
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdio>
#include <cstdlib>

namespace {

XErrorHandler previous;

int on_error(Display *d, XErrorEvent *e)
{
    if (e->error_code == BadWindow) {
        fprintf(stderr, "display: X request %d on a window that is gone, passed over\n", int(e->request_code));
        return 0;
    }
    if (e->error_code == BadMatch && e->request_code == X_SetInputFocus)
        return 0; // the window was unmapped on the way: the keyboard stays where it is
    return previous ? previous(d, e) : 0;
}

// Xlib cannot go on without its connection and ends the program when this returns; what
// the program registered to run at exit (its temporary files removed) still runs.
int on_io_error(Display *d)
{
    fprintf(stderr, "display: the connection to the X server %s was lost\n", DisplayString(d));
    exit(1);
}

} // namespace

void dpy_x11_guard_errors()
{
    XErrorHandler old = XSetErrorHandler(on_error);
    if (old != on_error)
        previous = old;
    XSetIOErrorHandler(on_io_error);
}

int dpy_x11_fd(void *display) { return ConnectionNumber(static_cast<Display *>(display)); }

// The keyboard to a top-level window that shows; when it goes, to the window under the
// pointer (not nowhere).
void dpy_x11_focus(void *display, unsigned long window)
{
    Display *d = static_cast<Display *>(display);
    XWindowAttributes a;
    if (XGetWindowAttributes(d, Window(window), &a) && a.map_state == IsViewable) {
        XSetInputFocus(d, Window(window), RevertToPointerRoot, CurrentTime);
        XFlush(d);
    }
}

// The keyboard from a window about to go to one that shows, when the first holds it.
void dpy_x11_hand_focus(void *display, unsigned long from, unsigned long to)
{
    Display *d = static_cast<Display *>(display);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == Window(from))
        dpy_x11_focus(display, to);
}

// To the front of the stack without the keyboard (a window owned by one just raised).
void dpy_x11_lift(void *display, unsigned long window)
{
    Display *d = static_cast<Display *>(display);
    XRaiseWindow(d, Window(window));
    XFlush(d);
}

// A window manager keeps a window above the one it is transient for.
void dpy_x11_set_owner(void *display, unsigned long window, unsigned long owner)
{
    XSetTransientForHint(static_cast<Display *>(display), Window(window), Window(owner));
}

// The screen position of a pointer event (a press, a release, a move, the pointer entering
// or leaving a window); false for other events.
bool dpy_x11_pointer_root(const void *event, int *x, int *y)
{
    const XEvent *e = static_cast<const XEvent *>(event);
    switch (e->type) {
    case ButtonPress:
    case ButtonRelease:
        *x = e->xbutton.x_root;
        *y = e->xbutton.y_root;
        return true;
    case MotionNotify:
        *x = e->xmotion.x_root;
        *y = e->xmotion.y_root;
        return true;
    case EnterNotify:
    case LeaveNotify:
        *x = e->xcrossing.x_root;
        *y = e->xcrossing.y_root;
        return true;
    default:
        return false;
    }
}

int dpy_x11_events_waiting(void *display)
{
    return XEventsQueued(static_cast<Display *>(display), QueuedAfterFlush);
}
