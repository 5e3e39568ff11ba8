// Demonstration: a main window with a child window; the child shows a blue square and
// paints a red mark where it is clicked. With an argument "-snap FILE" it writes its main
// window's pixels to FILE (a binary PPM) after the first click, and quits.
#include "libs/xw/xw.h"

#include <cstdio>
#include <cstring>

static XwWin *child;
static int mark_x = -1, mark_y = -1;
static const char *snap_path = nullptr;

static void draw_child()
{
    XwPush(child);
    XwFillRect(0, 0, child->w, child->h, 0xFFFFFF);
    XwFillRect(20, 20, 40, 40, 0x0000FF);
    XwSetColor(0x000000);
    XwDrawRect(0, 0, child->w, child->h);
    XwDrawText(nullptr, WF_LEFT, 70, 20, 0, 0, "RuZav", 0x000000, -1);
    if (mark_x >= 0)
        XwFillRect(mark_x - 5, mark_y - 5, 11, 11, 0xFF0000);
    XwPop();
}

static int child_cb(int type)
{
    switch (type) {
    case EV_EXPOSE:
        draw_child();
        return EV_EXPOSE;
    case EV_SELECT:
        mark_x = XwCurrentEvent.x;
        mark_y = XwCurrentEvent.y;
        draw_child();
        printf("click %d %d\n", mark_x, mark_y);
        fflush(stdout);
        return EV_SELECT;
    default:
        return type;
    }
}

static int main_cb(int type)
{
    if (type == EV_EXPOSE) {
        XwPush(XwMainWindow);
        XwClear(0, 0, 0, 0);
        XwPop();
        return EV_EXPOSE;
    }
    return type;
}

static int demo_main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "-snap") == 0)
            snap_path = argv[i + 1];
    XwInit("xwdemo", "RuZav demo", XW_INIT_NOREG);
    XwWin *main = XwCreateWindow(-7, 40, 60, 320, 240, main_cb);
    child = XwCreateWindow(main, 20, 20, 200, 150, child_cb);
    XwShowWindow(child, 1);
    XwShowWindow(main, 1);
    printf("ready %d %d\n", main->x + child->x, main->y + child->y);
    fflush(stdout);
    for (;;) {
        int t = XwNextEvent(0);
        if (t == EV_KILLWIN)
            XwQuitApp();
        if (t == EV_SELECT && snap_path) {
            XwFlushEvents(0, 1);
            FILE *f = fopen(snap_path, "wb");
            if (f) {
                fprintf(f, "P6\n%d %d\n255\n", main->w, main->h);
                for (int y = 0; y < main->h; y++)
                    for (int x = 0; x < main->w; x++) {
                        uint32_t p = dpy_read_pixel(main->native, x, y);
                        unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
                        fwrite(rgb, 1, 3, f);
                    }
                fclose(f);
            }
            XwQuitApp();
        }
    }
}

int main(int argc, char **argv)
{
    XwAppRun(argc, argv, demo_main);
}
