// Test tool for a real X server: "x11snap DISPLAY ping", "x11snap DISPLAY click X Y [BUTTON]",
// "x11snap DISPLAY pixel X Y" (prints RRGGBB of the screen pixel),
// "x11snap DISPLAY shot X Y W H FILE" (writes that part of the screen as a binary PPM),
// "x11snap DISPLAY key X Y KEYSYM" (moves the pointer there and types the key, e.g. F10).
// "x11snap DISPLAY key KEYSYM [MODIFIER]" (e.g. "key Next", "key Down Shift_L"),
// "x11snap DISPLAY keys KEYSYM N" (the key typed N times),
// "x11snap DISPLAY type TEXT" (UTF-8), "x11snap DISPLAY dclick X Y" (a double click),
// "x11snap DISPLAY mclick X Y MODIFIER" (a click with a modifier key held).
// "x11snap DISPLAY drag X1 Y1 X2 Y2 [ctrl]" (left button held along the way, Ctrl too),
// "x11snap DISPLAY move X Y" (the pointer moved there, no button).
// "x11snap DISPLAY focus [X Y]" (the keyboard focus to the top-level window at X, Y, or to
// the window under the pointer, as a window manager gives it; Xvfb runs none).
// "x11snap DISPLAY menu X Y PX PY KEYSYM..." (a click on a menu title, a wait until pixel
// PX PY changes as the menu opens, then the keys in turn, each once the screen showed the
// one before).
// "x11snap DISPLAY windows" (one line "X Y W H title" per shown top-level window).
// "x11snap DISPLAY resize X Y W H" (the top-level window under X, Y resized, as a window
// manager does when the user drags its frame).
#include "platform/display/tests/screen_settle.h"

#include <cctype>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    Display *d = XOpenDisplay(argv[1]);
    if (!d)
        return 1;
    int rc = 0;
    // A key's press and release are two requests: on a busy machine this tool may send the
    // release later than the server's repeat delay, and the server would repeat the key.
    bool repeat_off = false;
    auto press = [&](KeyCode c, bool down) {
        if (!repeat_off) {
            XAutoRepeatOff(d);
            repeat_off = true;
        }
        if (c)
            XTestFakeKeyEvent(d, c, down, 0);
        XSync(d, False);
        return c != 0;
    };
    auto key = [&](const char *name, bool down) { return press(XKeysymToKeycode(d, XStringToKeysym(name)), down); };
    auto click = [&](int x, int y) {
        XTestFakeMotionEvent(d, -1, x, y, 0);
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
        XSync(d, False);
    };
    if (strcmp(argv[2], "ping") == 0) {
    } else if (strcmp(argv[2], "menu") == 0 && argc >= 7) {
        // Click the title, wait until the pixel where the menu opens changes, then the keys.
        auto pixel = [&](int x, int y) {
            XImage *img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
            unsigned long p = img ? XGetPixel(img, 0, 0) & 0xFFFFFF : 0;
            if (img)
                XDestroyImage(img);
            return p;
        };
        // What shows there once it stays the same for a moment: the window may still be drawing.
        const int px = atoi(argv[5]), py = atoi(argv[6]);
        const unsigned long before = read_settled([&] { return pixel(px, py); },
                                                  [](unsigned long a, unsigned long b) { return a == b; }, 100000, 50);
        click(atoi(argv[3]), atoi(argv[4]));
        bool open = false;
        for (int i = 0; i < 300 && !open; i++) {
            usleep(50000);
            open = pixel(px, py) != before;
        }
        rc = open ? 0 : 1;
        // Each key waits for the screen to change: a key typed while the program still opens
        // the menu before it would reach a window that is about to go.
        auto screen = [&]() {
            const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
            XImage *img = XGetImage(d, DefaultRootWindow(d), 0, 0, w, h, AllPlanes, ZPixmap);
            unsigned long long hash = 1469598103934665603ull;
            if (img) {
                for (int i = 0; i < img->bytes_per_line * img->height; i++)
                    hash = (hash ^ (unsigned char)img->data[i]) * 1099511628211ull;
                XDestroyImage(img);
            }
            return hash;
        };
        for (int i = 7; open && i < argc; i++) {
            int mx, my;
            if (sscanf(argv[i], "move=%d,%d", &mx, &my) == 2) { // the pointer rests where a dialog opens
                XTestFakeMotionEvent(d, -1, mx, my, 0);
                XSync(d, False);
                continue;
            }
            const unsigned long long before_key = screen();
            key(argv[i], true);
            key(argv[i], false);
            for (int t = 0; t < 150 && screen() == before_key; t++)
                usleep(20000);
        }
    } else if (strcmp(argv[2], "focus") == 0 && argc < 5) {
        // Without a window manager nothing gives the keyboard back after a popup closes.
        XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
    } else if (strcmp(argv[2], "key") == 0 && argc >= 4 && !isdigit((unsigned char)argv[3][0])) {
        if (argc >= 5)
            key(argv[4], true);
        rc = key(argv[3], true) && key(argv[3], false) ? 0 : 1;
        if (argc >= 5)
            key(argv[4], false);
    } else if (strcmp(argv[2], "keys") == 0 && argc >= 5) {
        for (int i = 0; i < atoi(argv[4]) && rc == 0; i++)
            rc = key(argv[3], true) && key(argv[3], false) ? 0 : 1;
    } else if (strcmp(argv[2], "type") == 0 && argc >= 4) {
        // TEXT in UTF-8. Punctuation by its keysym's name; a character on its key's second
        // level (a capital, '_') with Shift held; a character no key gives (an accented
        // letter on a US keyboard) is given to a key that has none, which keeps it: the
        // program may read the keyboard's map after this tool ended.
        static const struct {
            char c;
            const char *name;
        } named[] = {{'.', "period"}, {'/', "slash"}, {'-', "minus"}, {'_', "underscore"}, {' ', "space"}};
        int low = 0, high = 0;
        XDisplayKeycodes(d, &low, &high);
        for (const unsigned char *p = (const unsigned char *)argv[3]; *p;) {
            unsigned long u = *p;
            int n = *p < 0x80 ? 1 : (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : 4;
            u &= n == 1 ? 0x7F : n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07;
            int i = 1;
            for (; i < n && (p[i] & 0xC0) == 0x80; i++)
                u = u << 6 | (p[i] & 0x3F);
            p += i;
            char one[2] = {char(u), 0};
            KeySym sym = u < 0x80 ? XStringToKeysym(one) : NoSymbol;
            for (const auto &nm : named)
                if ((unsigned long)(unsigned char)nm.c == u)
                    sym = XStringToKeysym(nm.name);
            if (sym == NoSymbol) // Latin-1 keysyms are their characters' codes
                sym = u < 0x100 ? KeySym(u) : KeySym(0x1000000 | u);
            KeyCode code = XKeysymToKeycode(d, sym);
            for (int k = high; !code && k >= low; k--) {
                int per = 0;
                KeySym *syms = XGetKeyboardMapping(d, KeyCode(k), 1, &per);
                bool spare = true;
                for (int j = 0; syms && j < per; j++)
                    spare = spare && syms[j] == NoSymbol;
                if (syms)
                    XFree(syms);
                if (spare) {
                    KeySym both[2] = {sym, sym};
                    XChangeKeyboardMapping(d, k, 2, both, 1);
                    XSync(d, False);
                    usleep(100000); // the program takes in the new map before the key
                    code = KeyCode(k);
                }
            }
            if (!code) {
                rc = 1;
                continue;
            }
            const bool shift = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
            if (shift)
                key("Shift_L", true);
            press(code, true);
            press(code, false);
            if (shift)
                key("Shift_L", false);
        }
    } else if (strcmp(argv[2], "dclick") == 0 && argc >= 5) {
        click(atoi(argv[3]), atoi(argv[4]));
        click(atoi(argv[3]), atoi(argv[4]));
    } else if (strcmp(argv[2], "mclick") == 0 && argc >= 6) {
        key(argv[5], true);
        usleep(200000); // the program sees the modifier before the click
        click(atoi(argv[3]), atoi(argv[4]));
        usleep(200000);
        key(argv[5], false);
    } else if (strcmp(argv[2], "focus") == 0 && argc >= 5) {
        Window root = DefaultRootWindow(d), child = 0;
        int wx, wy;
        if (XTranslateCoordinates(d, root, root, atoi(argv[3]), atoi(argv[4]), &wx, &wy, &child) && child) {
            XSetInputFocus(d, child, RevertToParent, CurrentTime);
            XSync(d, False);
        } else {
            rc = 1;
        }
    } else if (strcmp(argv[2], "move") == 0 && argc >= 5) {
        XTestFakeMotionEvent(d, -1, atoi(argv[3]), atoi(argv[4]), 0);
        XSync(d, False);
    } else if (strcmp(argv[2], "click") == 0 && argc >= 5) {
        int x = atoi(argv[3]), y = atoi(argv[4]);
        XTestFakeMotionEvent(d, -1, x, y, 0);
        XSync(d, False);
        unsigned button = argc >= 6 ? unsigned(atoi(argv[5])) : 1;
        XTestFakeButtonEvent(d, button, True, 0);
        XTestFakeButtonEvent(d, button, False, 0);
        XSync(d, False);
    } else if (strcmp(argv[2], "drag") == 0 && argc >= 7) {
        int x1 = atoi(argv[3]), y1 = atoi(argv[4]), x2 = atoi(argv[5]), y2 = atoi(argv[6]);
        bool ctrl = argc >= 8 && strcmp(argv[7], "ctrl") == 0;
        KeyCode control = XKeysymToKeycode(d, XStringToKeysym("Control_L"));
        if (ctrl)
            XTestFakeKeyEvent(d, control, True, 0);
        XTestFakeMotionEvent(d, -1, x1, y1, 0);
        XSync(d, False);
        usleep(50000);
        XTestFakeButtonEvent(d, 1, True, 0);
        XSync(d, False);
        usleep(50000);
        for (int k = 1; k <= 8; k++) {
            XTestFakeMotionEvent(d, -1, x1 + (x2 - x1) * k / 8, y1 + (y2 - y1) * k / 8, 0);
            XSync(d, False);
            usleep(30000);
        }
        usleep(150000); // a hand rests before letting go
        XTestFakeButtonEvent(d, 1, False, 0);
        if (ctrl)
            XTestFakeKeyEvent(d, control, False, 0);
        XSync(d, False);
    } else if (strcmp(argv[2], "shot") == 0 && argc >= 8) {
        int w = atoi(argv[5]), h = atoi(argv[6]);
        XImage *img = w > 0 && h > 0 ? XGetImage(d, DefaultRootWindow(d), atoi(argv[3]), atoi(argv[4]), w, h,
                                                 AllPlanes, ZPixmap)
                                     : nullptr;
        FILE *f = img ? fopen(argv[7], "wb") : nullptr;
        if (!f) {
            rc = 1;
        } else {
            fprintf(f, "P6\n%d %d\n255\n", w, h);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    unsigned long p = XGetPixel(img, x, y);
                    unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
                    fwrite(rgb, 1, 3, f);
                }
            fclose(f);
        }
        if (img)
            XDestroyImage(img);
    } else if (strcmp(argv[2], "key") == 0 && argc >= 6) {
        KeyCode code = XKeysymToKeycode(d, XStringToKeysym(argv[5]));
        if (!code) {
            rc = 1;
        } else {
            XTestFakeMotionEvent(d, -1, atoi(argv[3]), atoi(argv[4]), 0);
            XTestFakeKeyEvent(d, code, True, 0);
            XTestFakeKeyEvent(d, code, False, 0);
            XSync(d, False);
        }
    } else if (strcmp(argv[2], "windows") == 0) {
        Window root = DefaultRootWindow(d), parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, root, &root, &parent, &children, &n))
            rc = 1;
        for (unsigned i = 0; i < n; i++) {
            XWindowAttributes a;
            char *name = nullptr;
            if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
                continue;
            XFetchName(d, children[i], &name);
            printf("%d %d %d %d %s\n", a.x, a.y, a.width, a.height, name ? name : "");
            if (name)
                XFree(name);
        }
        if (children)
            XFree(children);
    } else if (strcmp(argv[2], "resize") == 0 && argc >= 7) {
        Window root = DefaultRootWindow(d), hit = 0;
        int wx, wy;
        if (XTranslateCoordinates(d, root, root, atoi(argv[3]), atoi(argv[4]), &wx, &wy, &hit) && hit)
            XResizeWindow(d, hit, unsigned(atoi(argv[5])), unsigned(atoi(argv[6])));
        XSync(d, False);
        rc = hit ? 0 : 1;
    } else if (strcmp(argv[2], "pixel") == 0 && argc >= 5) {
        XImage *img = XGetImage(d, DefaultRootWindow(d), atoi(argv[3]), atoi(argv[4]), 1, 1, AllPlanes, ZPixmap);
        if (!img) {
            rc = 1;
        } else {
            printf("%06lX\n", XGetPixel(img, 0, 0) & 0xFFFFFF);
            XDestroyImage(img);
        }
    }
    XCloseDisplay(d);
    return rc;
}
