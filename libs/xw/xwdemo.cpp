// Demonstration: a main window with a menu bar, a toolbar and a child window; the child
// shows a blue square and paints a red mark where it is clicked. File > Dialog... (or the
// toolbar's Dialog button) opens a dialog built from a widget table, File > Message... a
// message box. With an argument "-snap FILE" it writes its main window's pixels to FILE
// (a binary PPM) after the first click, and quits. It tells on stdout where things are.
#include "libs/xw/xw.h"

#include <cstdio>
#include <cstring>

// Runs a small toolkit program as an event loop with two window callbacks. main hands demo_main to
// XwAppRun; demo_main builds the windows, then keeps fetching events. child_cb stores the click
// position in shared statics and repaints from them, while main_cb passes menu and toolbar ids to
// command. The dialog runs its own loop inside command, so the outer loop does not continue until
// it closes.
static XwWin *child;
// -1 means no click yet; draw_child tests mark_x alone, as both are set together.
static int mark_x = -1, mark_y = -1;
static const char *snap_path = nullptr;

static void draw_child()
{
    XwPush(child);
    // Repainting the whole area first wipes the previous mark, so only the latest click shows.
    XwFillRect(0, 0, child->w, child->h, 0xFFFFFF);
    XwFillRect(20, 20, 40, 40, 0x0000FF);
    XwSetColor(0x000000);
    XwDrawRect(0, 0, child->w, child->h);
    XwDrawText(nullptr, WF_LEFT, 70, 20, 0, 0, "RuZav", 0x000000, -1);
    // The mark reaches 5 pixels to each side of the click, hence a width of 11: a click at x 50
    // covers 45 to 55.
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
        // Paints at once, without waiting for an expose; later exposes redraw the mark from the
        // stored position.
        draw_child();
        printf("click %d %d\n", mark_x, mark_y);
        // Piped output is normally block buffered, so flushing lets a reader see the line while
        // the program still runs.
        fflush(stdout);
        return EV_SELECT;
    default:
        return type;
    }
}

enum { CMD_DIALOG = 11, CMD_MESSAGE = 12, CMD_QUIT = 13, CMD_SMALL = 21, CMD_LARGE = 22 };

static XwMenuItem file_menu[] = {
    {"&Open", MI_DOTS | MI_GREY, 10, 0, 0}, {"", 0, 0, 0, 0},     {"&Dialog", MI_DOTS, CMD_DIALOG, 0, 0},
    {"&Message", MI_DOTS, CMD_MESSAGE, 0, 0}, {"", 0, 0, 0, 0}, {"&Quit", 0, CMD_QUIT, 0, 0},
    {nullptr, 0, 0, 0, 0},
};
static XwMenuItem view_menu[] = {
    {"Small", MI_RADIO, CMD_SMALL, 0, 0}, {"Large", MI_RADIO | MI_CHECKED, CMD_LARGE, 0, 0}, {nullptr, 0, 0, 0, 0},
};
// The third field holds a submenu's address here, where the entries of file_menu and view_menu
// hold a command id.
static XwMenuItem bar_menu[] = {
    {"&File", 0, (intptr_t)file_menu, 0, 0}, {"&View", 0, (intptr_t)view_menu, 0, 0}, {nullptr, 0, 0, 0, 0},
};
static const char *const sizes[] = {"10 %", "25 %", "50 %", "100 %", nullptr};
// The second field depends on the item kind: a caption, a null-ended list, a colour cast to a
// pointer, or a string of numbers. Dialog shares its id with the menu entry; ids 30 to 32 have no
// case in command and would do nothing there.
static const XwToolbarItem tools[] = {
    {XwToolbarDesc(TB_TEXT), "Dialog", CMD_DIALOG, nullptr},
    {XwToolbarDesc(TB_GAP), nullptr, 0, nullptr},
    {XwToolbarDesc(TB_COMBO, 60), sizes, 30, nullptr},
    {XwToolbarDesc(TB_COLOR), (const void *)(uintptr_t)0x2060C0, 31, nullptr},
    {XwToolbarDesc(TB_SLIDER, 80), "0,100,40", 32, nullptr},
    {0, nullptr, 0, nullptr},
};

// A dialog from a widget table, run as a modal loop until OK or Cancel.
static void run_dialog()
{
    static const char *const colours[] = {"Red", "Green", "Blue", nullptr};
    static const char *const inks[] = {"Cyan", "Magenta", "Yellow", "Black", "Orange", "Green", nullptr};
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    // Ids 2, 185 and 186 are used again in the loop below, so change them together. The two
    // buttons start 95 apart and are 85 wide, which leaves a gap of 10.
    const XwWidgetDesc table[] = {
        {WK_LABEL, "Name", 1, 10, 10, 70, 22, on | WF_COLON | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "Design", 2, 90, 10, 150, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, "Colour", 3, 10, 40, 70, 22, on | WF_COLON | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, colours, 4, 90, 40, 150, 22, on, 2, 0, 0, 0, 0},
        {WK_CHECKBOX, "Repeat", 5, 10, 70, 0, 0, on, 1, 0, 0, 0, 0},
        {WK_CHECKBOX, "Mirror", 6, 10, 90, 0, 0, on | WF_ALT1, 1, 0, 0, 0, 0},
        {WK_CHECKBOX, "Rotate", 7, 100, 90, 0, 0, on | WF_ALT1, 0, 0, 0, 0, 0},
        {WK_LISTBOX, inks, 8, 260, 10, 120, 80, on, 0, 0, 0, 0, 0},
        {WK_SLIDER, nullptr, 9, 10, 120, 230, 24, on, 30, 0, 100, 0, 0},
        {WK_SCROLLBAR, nullptr, 10, 260, 100, 120, 16, on, 0, 0, 100, 5, 20},
        {WK_COLORBUTTON, "Ink", 11, 10, 150, 80, 24, on, 0xC02020, 0, 0, 0, 0},
        {WK_BUTTON, "OK", 185, -190, -34, 85, 24, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, "Cancel", 186, -95, -34, 85, 24, on, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwWin *dlg = XwCreateWindow(-221, XwMainWindow->x + 60, XwMainWindow->y + 40, 390, 220, nullptr);
    XwSetText(dlg, "Widgets");
    XwCreateWidgets(dlg, table, 0, 0);
    XwShowWindow(dlg, 1);
    printf("dialog %d %d\n", dlg->x, dlg->y);
    fflush(stdout);
    for (;;) {
        int t = XwNextEvent(dlg);
        // Closing the dialog leaves the loop without printing a result.
        if (t == EV_KILLWIN && XwCurrentEvent.window == dlg)
            break;
        if (t == EV_NOTIFY && XwCurrentEvent.window == dlg &&
            (XwCurrentEvent.id == 185 || XwCurrentEvent.id == 186)) {
            char name[XW_TEXT_SIZE];
            // The text field must be read before XwDestroyWindow, which both ways out of the loop
            // reach.
            printf("dialog %s %s\n", XwCurrentEvent.id == 185 ? "ok" : "cancel", XwGetText(XwFindChild(dlg, 2), name));
            fflush(stdout);
            break;
        }
    }
    XwDestroyWindow(dlg);
}

static void command(int id)
{
    switch (id) {
    case CMD_DIALOG: run_dialog(); break;
    case CMD_MESSAGE: {
        int b = XwMessageBox('?', "RuZav demo", "Keep the changes to this design?", "Yes", "No", "Cancel", nullptr);
        printf("message %d\n", b);
        fflush(stdout);
        break;
    }
    case CMD_QUIT: XwQuitApp(); break;
    case CMD_SMALL:
    case CMD_LARGE: XwCheckMenuRadio(view_menu, 0, 0, id); break;
    default: break;
    }
}

static int main_cb(int type)
{
    // Handled commands return 0, while unhandled types go back unchanged.
    if (type == EV_MENUSELECT || type == EV_TOOLBARSELECT) {
        command(XwCurrentEvent.id);
        return 0;
    }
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
    // Stopping one short of argc guarantees that a value follows, so a trailing -snap is ignored;
    // if it is repeated, the last one wins.
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "-snap") == 0)
            snap_path = argv[i + 1];
    XwInit("xwdemo", "RuZav demo", XW_INIT_NOREG);
    XwWin *main = XwCreateWindow(-7, 40, 60, 420, 260, main_cb);
    XwSetMenuBar(main, bar_menu);
    XwSetToolbar(main, tools);
    // child must be assigned before the window is shown, because draw_child draws through it.
    child = XwCreateWindow(main, 20, 54, 200, 150, child_cb);
    XwShowWindow(child, 1);
    XwShowWindow(main, 1);
    // The child's position is relative to the main window, so the sum is a screen position: 60 114
    // if both stay where they were requested.
    printf("ready %d %d\n", main->x + child->x, main->y + child->y);
    printf("menu %d %d %d\n", main->x, main->y - 20, XwFontNormal->ascent + XwFontNormal->descent + 6);
    fflush(stdout);
    for (;;) {
        int t = XwNextEvent(0);
        if (t == EV_KILLWIN)
            XwQuitApp();
        if (t == EV_SELECT && snap_path) {
            XwFlushEvents(0, 1);
            FILE *f = fopen(snap_path, "wb");
            // If the file cannot be opened the picture is skipped, but the program still quits.
            if (f) {
                fprintf(f, "P6\n%d %d\n255\n", main->w, main->h);
                for (int y = 0; y < main->h; y++)
                    for (int x = 0; x < main->w; x++) {
                        uint32_t p = dpy_read_pixel(main->native, x, y);
                        // Splits 0x00RRGGBB into the red, green, blue byte order that PPM needs:
                        // 0x2060C0 becomes 0x20, 0x60, 0xC0.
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
