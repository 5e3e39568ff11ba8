// The layout of a window as its user meets it: every shown control inside the window, its
// words inside the control, no control over another.
#include "libs/xw/xw_internal.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Box {
    XwWin *w;
    int x, y, w_, h;
};

bool shown(const XwWin *w) { return w && w->native && dpy_is_visible(w->native); }

std::string name_of(XwWin *w)
{
    char buf[XW_TEXT_SIZE] = "";
    XwGetText(w, buf);
    char out[XW_TEXT_SIZE + 40];
    snprintf(out, sizeof out, "control %d \"%.80s\"", w->id, buf);
    return out;
}

// The room a control's words have, or -1 when its text is a value or drawn fitted.
int room_for_text(const XwWin *w)
{
    switch (w->kind) {
    case WK_BUTTON:
        if (w->flags & WF_ALT2)
            return -1; // an icon
        return w->w - ((w->flags & WF_POPUP) ? 5 + 14 : 6);
    case WK_LABEL: return w->w - 6;
    case WK_COLORBUTTON: return w->w - 7; // drawn fitted to w - 6: a text as wide as that is cut
    case WK_TEXTFIELD: return (w->flags & WF_ALT1) ? w->w - 8 : -1; // read-only: a static edge
    case WK_COMBOBOX: return (w->flags & WF_ALT2) ? -1 : w->w - 22; // the arrow button
    default: return -1;
    }
}

void check(XwWin *win, int depth, void (*report)(void *, const char *), void *ctx, int *faults)
{
    if (!win || depth > 8)
        return;
    std::vector<Box> boxes;
    char line[400];
    auto fault = [&](const std::string &what) {
        snprintf(line, sizeof line, "%.120s: %s", win->name, what.c_str());
        (*faults)++;
        if (report)
            report(ctx, line);
    };
    for (int i = 0; i < win->child_count; i++) {
        XwWin *c = win->children[i];
        if (!shown(c))
            continue;
        if (c->kind == WK_TOOLBAR) {
            // the bar is as wide as the screen: its items show only within the window
            for (int k = 0; k < c->child_count; k++) {
                XwWin *t = c->children[k];
                if (shown(t) && t->x + t->w > win->w)
                    fault("toolbar " + name_of(t) + " ends at " + std::to_string(t->x + t->w) +
                          ", beyond the window's width " + std::to_string(win->w));
            }
            continue;
        }
        // the place the control was asked for: scroll bars and list boxes keep a wider record
        Box b{c, c->x, c->y, c->w, c->h};
        if (c->kind == WK_SCROLLBAR)
            b = {c, c->x, c->y + 1, c->w, c->h - 2};
        else if (c->kind == WK_LISTBOX)
            b = {c, c->x + 1, c->y + 1, c->w - 2, c->h - 2};
        else if (c->kind == WK_COMBOBOX)
            b.h = std::min(b.h, 26); // closed, a combo box is one line; some callers give its list's height
        boxes.push_back(b);
        if (b.x < 0 || b.y < 0 || b.x + b.w_ > win->w || b.y + b.h > win->h)
            fault(name_of(c) + " at " + std::to_string(b.x) + ", " + std::to_string(b.y) + " size " +
                  std::to_string(b.w_) + " x " + std::to_string(b.h) + " lies outside the window of " +
                  std::to_string(win->w) + " x " + std::to_string(win->h));
        int room = room_for_text(c);
        if (room >= 0) {
            char buf[XW_TEXT_SIZE] = "";
            XwGetText(c, buf);
            int need = XwGetTextWidth(XwFontNormal, buf);
            if (need > room)
                fault(name_of(c) + " needs " + std::to_string(need) + " pixels for its text and has " +
                      std::to_string(room));
        }
        if (c->kind == WK_WINDOW)
            check(c, depth + 1, report, ctx, faults);
    }
    for (size_t a = 0; a < boxes.size(); a++)
        for (size_t b = a + 1; b < boxes.size(); b++) {
            const Box &p = boxes[a], &q = boxes[b];
            int ox = std::min(p.x + p.w_, q.x + q.w_) - std::max(p.x, q.x);
            int oy = std::min(p.y + p.h, q.y + q.h) - std::max(p.y, q.y);
            if (ox > 0 && oy > 0)
                fault(name_of(p.w) + " and " + name_of(q.w) + " lie over each other (" + std::to_string(ox) + " x " +
                      std::to_string(oy) + ")");
        }
}

} // namespace

int XwLayoutFaults(XwWin *win, void (*report)(void *ctx, const char *fault), void *ctx)
{
    int faults = 0;
    check(win, 0, report, ctx, &faults);
    return faults;
}
