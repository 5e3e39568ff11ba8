// Menus: menu objects, the menu bar in the strip above a top-level window's client area,
// and drop-down and cascading popups tracked in a loop of their own, with the pointer
// and the keyboard as users expect of classic menus.
#include "platform/display/display_internal.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// Keeps menus as trees of items and runs the interaction with them. A handle is a menu's address,
// checked against a registry before use. Tracking state lives in the single T: dpy_menu_bar_track
// or dpy_track_popup fills it and opens the first popup, then run() passes messages to on_input,
// which hit-tests them, moves the highlight and opens or closes levels until an item is chosen or
// the menu is dismissed. The popups are then destroyed, T is reset and the command is posted or
// returned. While T is active a second tracking is refused.
struct Item {
    uint32_t flags = 0;
    uintptr_t id = 0;
    DpyMenu sub = 0;
    std::string text;
    uintptr_t data = 0;
};

struct Menu {
    std::vector<Item> items;
};

// Holds the menus that currently exist; creating adds to it and destroying removes.
std::set<Menu *> menus;

// Looks the address up without reading through it, so a zero handle or one no longer registered
// gives null.
Menu *menu_of(DpyMenu h)
{
    auto *m = (Menu *)h;
    return menus.count(m) ? m : nullptr;
}

// A command anywhere in the tree, depth first; or an item by position.
bool find_item(DpyMenu h, int item, uint32_t how, Menu **out, size_t *idx)
{
    Menu *m = menu_of(h);
    if (!m)
        return false;
    // A position counts in this menu alone; submenus are not entered.
    if (how & DPY_MF_BYPOSITION) {
        if (item < 0 || (size_t)item >= m->items.size())
            return false;
        *out = m;
        *idx = (size_t)item;
        return true;
    }
    for (size_t i = 0; i < m->items.size(); i++) {
        const Item &it = m->items[i];
        // The cast through uint32_t keeps a negative int from being sign-extended: -1 matches the
        // id 0xFFFFFFFF. Popup items and separators cannot match by id.
        if (!(it.flags & (DPY_MF_POPUP | DPY_MF_SEPARATOR)) && it.id == (uintptr_t)(uint32_t)item) {
            *out = m;
            *idx = i;
            return true;
        }
        // Submenus are searched where they stand, so a command inside an earlier submenu wins over
        // a later item here with the same id.
        if ((it.flags & DPY_MF_POPUP) && find_item(it.sub, item, how, out, idx))
            return true;
    }
    return false;
}

// The shown form of a text: '&' marks are dropped, "&&" shows one; a tab starts the
// right-aligned part.
std::string shown(const std::string &t, std::string *right)
{
    // "&Open\tCtrl+O" returns "Open" and puts "Ctrl+O" in *right. A lone '&' at the end is
    // dropped, and tabs after the first stay in the right part.
    std::string out;
    right->clear();
    std::string *to = &out;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == '&') {
            if (i + 1 < t.size() && t[i + 1] == '&') {
                *to += '&';
                i++;
            }
            continue;
        }
        if (t[i] == '\t' && to == &out) {
            to = right;
            continue;
        }
        *to += t[i];
    }
    return out;
}

int font_h()
{
    int a, d, w;
    dpy_font_metrics(dpy_default_font(), &a, &d, &w);
    return a + d;
}

int tw(const std::string &s)
{
    return s.empty() ? 0 : dpy_text_width(dpy_default_font(), s.data(), (int)s.size());
}

// The transparent background lets a highlight already painted under the text show through. The
// colour and background mode stay changed in dc.
void text_at(DpyDC *dc, int x, int y, const std::string &s, uint32_t color)
{
    if (s.empty())
        return;
    dpy_set_text_color(dc, color);
    dpy_set_bk(dc, DPY_BK_TRANSPARENT, 0);
    dpy_text_out(dc, x, y, s.data(), (int)s.size());
}

// ---- tracking ------------------------------------------------------------------------

struct Level {
    DpyMenu handle = 0;
    DpyWindow win = 0;
    // Index of the highlighted item, -1 for none.
    int hot = -1;
    std::vector<DpyRect> rects; // item rectangles in the whole menu's coordinates
    int scroll = 0, full_h = 0; // a menu taller than the screen scrolls
};

// State of one tracking, cleared by assigning a fresh Track. `levels` runs from the outermost
// popup to the deepest, and `bar` is null when a free-standing popup is tracked.
struct Track {
    bool active = false;
    DpyWindow owner = 0; // receives the notifications (a top-level window)
    uint32_t flags = 0;
    DpyWin *bar = nullptr; // tracking a menu bar
    int bar_hot = -1;
    std::vector<DpyRect> bar_rects; // buffer coordinates of the strip
    std::vector<Level> levels;
    // A button release chooses from a popup only once this is set, by a press inside a popup or by
    // a drag that changes the highlight. Without it the release of the press that opened the menu
    // could pick an item.
    bool armed = false;
    // 0 means nothing was chosen, so an item whose id is 0 closes the menu without a command.
    uintptr_t chosen = 0;
};
Track T;

const int BORDER = 3, CHECK_W = 20, ARROW_W = 20;

void measure(Menu *m, DpyMenu h, std::vector<DpyRect> *rects, int *w, int *hgt)
{
    int line = font_h() + 6;
    int y = BORDER, width = 60;
    rects->clear();
    for (const Item &it : m->items) {
        int ih = line, iw;
        if (it.flags & DPY_MF_SEPARATOR) {
            ih = 9;
            iw = 0;
        } else if (it.flags & DPY_MF_OWNERDRAW) {
            // The owner answers by writing into mi while dpy_send runs; room for the check mark
            // and arrow is added to its width.
            DpyMeasureItem mi{DPY_ODT_MENU, (int)it.id, it.data, 0, line};
            if (T.owner)
                dpy_send(T.owner, DPY_MEASUREITEM, 0, (intptr_t)&mi);
            ih = std::max(1, mi.h);
            iw = mi.w + CHECK_W + ARROW_W;
        } else {
            std::string right, s = shown(it.text, &right);
            iw = CHECK_W + tw(s) + ARROW_W + (right.empty() ? 0 : tw(right) + 16);
        }
        // The width is filled in after the loop, once the widest item is known. With 19-pixel
        // lines, a command, a separator and a command start at y = 3, 22 and 31, and the menu is
        // 53 high.
        rects->push_back({BORDER, y, 0, ih});
        width = std::max(width, iw);
        y += ih;
    }
    for (DpyRect &r : *rects)
        r.w = width;
    (void)h;
    *w = width + 2 * BORDER;
    *hgt = y + BORDER;
}

// The pointer leads into T.levels, so it must not be kept across opening or closing a level.
Level *level_of(DpyWindow win)
{
    for (Level &l : T.levels)
        if (l.win == win)
            return &l;
    return nullptr;
}

// Seven columns three pixels tall: tops go from cy - 1 down to cy + 2 at the fourth column, then
// back up to cy - 1.
void check_mark(DpyDC *dc, int x, int cy, uint32_t c)
{
    for (int i = 0; i < 7; i++) {
        int yy = i < 3 ? cy - 1 + i : cy + 1 - (i - 2) + 2;
        dpy_fill_rect(dc, x + i, yy, 1, 3, c);
    }
}

void paint_popup(DpyWindow win)
{
    Level *l = level_of(win);
    Menu *m = l ? menu_of(l->handle) : nullptr;
    if (!m)
        return;
    DpyDC *dc = dpy_get_dc(win);
    dpy_select_font(dc, dpy_default_font());
    DpyRect r = dpy_get_client_rect(win);
    dpy_fill_rect(dc, 0, 0, r.w, r.h, dpy_sys_color(DPY_COLOR_MENU));
    dpy_draw_edge(dc, 0, 0, r.w, r.h, DPY_EDGE_RAISED, DPY_BF_RECT);
    int th = font_h();
    DpyRect inner{BORDER, BORDER, r.w - 2 * BORDER, r.h - 2 * BORDER};
    dpy_set_clip(dc, &inner);
    // Bounded by both lists, because the menu may have gained or lost items since its rectangles
    // were measured.
    for (size_t i = 0; i < m->items.size() && i < l->rects.size(); i++) {
        const Item &it = m->items[i];
        DpyRect rc = l->rects[i];
        // Rectangles are in whole-menu coordinates; subtracting the scroll gives the place in the
        // window.
        rc.y -= l->scroll;
        if (rc.y + rc.h <= 0 || rc.y >= r.h)
            continue;
        bool sel = (int)i == l->hot, grey = it.flags & DPY_MF_GRAYED;
        if (it.flags & DPY_MF_SEPARATOR) {
            dpy_draw_edge(dc, rc.x + 1, rc.y + 4, rc.w - 2, 2, DPY_EDGE_ETCHED, DPY_BF_TOP);
            continue;
        }
        if (it.flags & DPY_MF_OWNERDRAW) {
            DpyDrawItem di{DPY_ODT_MENU, (int)it.id, win, l->handle, it.data, dc, rc, sel, grey};
            dpy_send(T.owner, DPY_DRAWITEM, 0, (intptr_t)&di);
            continue;
        }
        uint32_t fg = dpy_sys_color(DPY_COLOR_MENUTEXT);
        if (sel) {
            dpy_fill_rect(dc, rc.x, rc.y, rc.w, rc.h, dpy_sys_color(DPY_COLOR_HIGHLIGHT));
            fg = grey ? dpy_sys_color(DPY_COLOR_BTNSHADOW) : dpy_sys_color(DPY_COLOR_HIGHLIGHTTEXT);
        }
        std::string right, s = shown(it.text, &right);
        int ty = rc.y + (rc.h - th) / 2, cy = rc.y + rc.h / 2;
        // Greyed text is drawn twice, a light copy one pixel down and right under a dark one, for
        // an engraved look. On a highlighted row the light copy is left out.
        if (grey && !sel) {
            text_at(dc, rc.x + CHECK_W + 1, ty + 1, s, dpy_sys_color(DPY_COLOR_BTNHILIGHT));
            fg = dpy_sys_color(DPY_COLOR_BTNSHADOW);
        }
        text_at(dc, rc.x + CHECK_W, ty, s, fg);
        if (!right.empty())
            text_at(dc, rc.x + rc.w - ARROW_W - tw(right), ty, right, fg);
        if (it.flags & DPY_MF_CHECKED) {
            if (it.flags & DPY_MF_RADIO) {
                dpy_set_pen(dc, DPY_PEN_SOLID, fg);
                dpy_set_brush(dc, fg);
                dpy_ellipse(dc, rc.x + 7, cy - 3, rc.x + 13, cy + 3);
            } else {
                check_mark(dc, rc.x + 6, cy - 2, fg);
            }
        }
        if (it.flags & DPY_MF_POPUP)
            for (int k = 0; k < 4; k++) // right-pointing triangle
                dpy_fill_rect(dc, rc.x + rc.w - 12 + k, cy - 3 + k, 1, 7 - 2 * k, fg);
    }
    dpy_set_clip(dc, nullptr);
    // more above or below: small triangles at the edges
    uint32_t ink = dpy_sys_color(DPY_COLOR_MENUTEXT);
    // Drawn after the items so that they stay on top: the upper mark appears when something is
    // scrolled off above, the lower one when rows remain below.
    for (int k = 0; k < 4; k++) {
        if (l->scroll > 0)
            dpy_fill_rect(dc, r.w / 2 - k, BORDER + k, 2 * k + 1, 1, ink);
        if (l->scroll + r.h < l->full_h)
            dpy_fill_rect(dc, r.w / 2 - k, r.h - BORDER - 1 - k, 2 * k + 1, 1, ink);
    }
}

// Keeps an item of a scrolling level in view.
void show_item(Level &l, int i)
{
    if (i < 0 || (size_t)i >= l.rects.size())
        return;
    // Scrolls just far enough: in a 200-pixel window at scroll 0, an item at y = 250 that is 19
    // high needs 250 + 19 - 197 = 72.
    int h = dpy_get_client_rect(l.win).h;
    const DpyRect &rc = l.rects[i];
    int s = l.scroll;
    if (rc.y - s < BORDER)
        s = rc.y - BORDER;
    else if (rc.y + rc.h - s > h - BORDER)
        s = rc.y + rc.h - (h - BORDER);
    s = std::max(0, std::min(s, l.full_h - h));
    if (s != l.scroll) {
        l.scroll = s;
        dpy_invalidate(l.win, nullptr);
    }
}

// A positive dy moves towards the later items. The clamp makes this do nothing for a menu that
// fits its window.
void scroll_by(Level &l, int dy)
{
    int h = dpy_get_client_rect(l.win).h;
    int s = std::max(0, std::min(l.scroll + dy, l.full_h - h));
    if (s != l.scroll) {
        l.scroll = s;
        dpy_invalidate(l.win, nullptr);
    }
}

intptr_t popup_proc(DpyWindow win, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    if (msg == DPY_PAINT) {
        paint_popup(win);
        dpy_validate(win);
        return 0;
    }
    // paint_popup fills the whole client area itself, so erasing first would be wasted work.
    if (msg == DPY_ERASEBKGND)
        return 1;
    return dpy_default_proc(win, msg, wp, lp);
}

// Destroys the deepest popup first until n are left; 0 closes them all.
void close_from(size_t n)
{
    while (T.levels.size() > n) {
        dpy_destroy_window(T.levels.back().win);
        T.levels.pop_back();
    }
}

// Opens a popup level at screen x, y; `alt_x` is where it goes when it does not fit to
// the right (cascades open to the left of their parent then).
void open_level(DpyMenu h, int x, int y, int alt_x, int above_y)
{
    // Sent before the menu is looked up and measured, so items the owner changes in its handler
    // get the right size. The handler may also destroy the menu, in which case no level is added.
    if (!(T.flags & DPY_TPM_NONOTIFY) && T.owner)
        dpy_send(T.owner, DPY_INITMENUPOPUP, (uintptr_t)h, 0);
    Menu *m = menu_of(h);
    if (!m)
        return;
    Level l;
    l.handle = h;
    int w, hh;
    measure(m, h, &l.rects, &w, &hh);
    int sw, sh;
    dpy_screen_size(&sw, &sh);
    l.full_h = hh;
    hh = std::min(hh, sh); // taller menus scroll
    // On a 1280-pixel screen, x = 1200 with w = 150 does not fit; with alt_x = 1100 the popup
    // opens at 950. If that side fails too, it is pushed in from the right edge.
    if (x + w > sw)
        x = alt_x - w >= 0 ? alt_x - w : std::max(0, sw - w);
    // The same choice vertically: above_y is where the bottom edge goes when the popup opens
    // upwards.
    if (y + hh > sh)
        y = above_y - hh >= 0 ? above_y - hh : std::max(0, sh - hh);
    DpyCreate c;
    c.kind = DPY_FRAME_POPUP;
    c.owner = T.owner;
    c.x = x;
    c.y = y;
    c.w = w;
    c.h = hh;
    c.proc = popup_proc;
    c.style = DPY_WS_TOPMOST;
    l.win = dpy_create_window(&c);
    // Added before the window is shown, because paint_popup finds its menu through T.levels.
    // Growing the vector can move the levels, so references to them end here.
    T.levels.push_back(l);
    dpy_show_window(l.win, DPY_SW_SHOW);
}

// Greyed items count as selectable: the highlight may rest on them, and choose() refuses them.
bool selectable(const Item &it)
{
    return !(it.flags & DPY_MF_SEPARATOR);
}

void set_hot(size_t li, int hot)
{
    Level &l = T.levels[li];
    if (l.hot != hot) {
        l.hot = hot;
        dpy_invalidate(l.win, nullptr);
    }
}

// The submenu of the hot item of level li opens (levels beyond it close).
void open_sub(size_t li)
{
    Level &l = T.levels[li];
    Menu *m = menu_of(l.handle);
    if (!m || l.hot < 0)
        return;
    const Item &it = m->items[l.hot];
    if (!(it.flags & DPY_MF_POPUP) || (it.flags & DPY_MF_GRAYED)) {
        close_from(li + 1);
        return;
    }
    // The right submenu is already open; leaving it alone keeps pointer moves within the item from
    // rebuilding it.
    if (T.levels.size() > li + 1 && T.levels[li + 1].handle == it.sub)
        return;
    close_from(li + 1);
    // Positions are copied out before open_level, which can move the level that l refers to.
    DpyRect s = dpy_get_screen_client(l.win);
    DpyRect rc = l.rects[l.hot];
    rc.y -= l.scroll;
    // Overlaps the parent by 3 pixels and lines the first item up with the parent row. A parent at
    // x = 100 that is 120 wide opens it at 217, or with its right edge at 103 when flipped.
    open_level(it.sub, s.x + s.w - 3, s.y + rc.y - BORDER, s.x + 3, s.y + rc.y + rc.h + BORDER);
}

void bar_layout(DpyWin *w)
{
    T.bar_rects.clear();
    Menu *m = menu_of(w->menu);
    if (!m)
        return;
    int x = 0;
    for (const Item &it : m->items) {
        std::string right, s = shown(it.text, &right);
        // Eight pixels on either side of the title. dpy_menu_bar_paint computes the same width,
        // and the two must stay equal or clicks will miss the drawn titles.
        int iw = tw(s) + 16;
        T.bar_rects.push_back({x, 0, iw, w->nc_top});
        x += iw;
    }
}

void bar_open(int i)
{
    close_from(0);
    // The title is highlighted even if it is greyed or has no popup; the popup opens below only
    // when there is one to open.
    T.bar_hot = i;
    T.bar->menu_dirty = true;
    Menu *m = menu_of(T.bar->menu);
    if (!m || i < 0 || (size_t)i >= m->items.size())
        return;
    const Item &it = m->items[i];
    if ((it.flags & DPY_MF_POPUP) && !(it.flags & DPY_MF_GRAYED)) {
        DpyRect r = T.bar_rects[i];
        // rect.y is the top of the client area and so the bottom of the strip, where the popup
        // drops from. If it has to open upwards, it ends at the strip's top.
        int sx = T.bar->rect.x + r.x, sy = T.bar->rect.y;
        open_level(it.sub, sx, sy, sx + r.w, sy - T.bar->nc_top);
    }
    dpy_flush();
}

// Where a screen point falls: level (levels.size() = the bar) and item, -1 none.
bool hit(int px, int py, size_t *li, int *item)
{
    // Deepest level first, since a cascade overlaps its parent and lies over it.
    for (size_t k = T.levels.size(); k-- > 0;) {
        DpyRect s = dpy_get_screen_client(T.levels[k].win);
        if (px < s.x || py < s.y || px >= s.x + s.w || py >= s.y + s.h)
            continue;
        *li = k;
        *item = -1;
        const auto &rs = T.levels[k].rects;
        int cy = py - s.y;
        // The border belongs to the level but to no item; without this test, rows scrolled out of
        // view could be hit through it.
        if (cy < BORDER || cy >= s.h - BORDER)
            return true;
        cy += T.levels[k].scroll;
        for (size_t i = 0; i < rs.size(); i++)
            if (px - s.x >= rs[i].x && px - s.x < rs[i].x + rs[i].w && cy >= rs[i].y && cy < rs[i].y + rs[i].h)
                *item = (int)i;
        return true;
    }
    if (T.bar) {
        // The strip lies above the client rectangle: with rect.y = 100 and nc_top = 20 it covers
        // screen rows 80 to 99.
        int bx = px - T.bar->rect.x, by = py - (T.bar->rect.y - T.bar->nc_top);
        if (by >= 0 && by < T.bar->nc_top && bx >= 0 && bx < T.bar->rect.w) {
            *li = T.levels.size();
            *item = -1;
            for (size_t i = 0; i < T.bar_rects.size(); i++)
                if (bx >= T.bar_rects[i].x && bx < T.bar_rects[i].x + T.bar_rects[i].w)
                    *item = (int)i;
            return true;
        }
    }
    return false;
}

// The bar's index is the current number of levels, so test it before opening or closing one;
// afterwards the same li means something else.
bool is_bar(size_t li)
{
    return T.bar && li == T.levels.size();
}

// Choosing an item: true when the tracking ends.
bool choose(size_t li, int item)
{
    Menu *m;
    if (is_bar(li))
        m = menu_of(T.bar->menu);
    else
        m = menu_of(T.levels[li].handle);
    if (!m || item < 0 || (size_t)item >= m->items.size())
        return false;
    const Item &it = m->items[item];
    // Greyed items and separators leave the menu open.
    if (it.flags & (DPY_MF_GRAYED | DPY_MF_SEPARATOR))
        return false;
    // A popup item opens its submenu with the first entry highlighted instead of ending the
    // tracking; on the bar it does nothing here.
    if (it.flags & DPY_MF_POPUP) {
        if (!is_bar(li)) {
            set_hot(li, item);
            open_sub(li);
            // The submenu may have failed to open, so the next level is checked before it is
            // touched.
            if (T.levels.size() > li + 1 && !T.levels[li + 1].rects.empty())
                set_hot(li + 1, 0);
        }
        return false;
    }
    T.chosen = it.id;
    return true;
}

void move_hot(Level &l, int dir)
{
    Menu *m = menu_of(l.handle);
    if (!m || m->items.empty())
        return;
    int n = (int)m->items.size(), i = l.hot;
    for (int k = 0; k < n; k++) {
        // With nothing highlighted, down starts at the first item and up at the last. The ends
        // wrap: from 0 in a menu of 5, up gives (0 - 1 + 5) % 5 = 4. The loop is bounded by n, so
        // a menu of separators ends unchanged.
        i = i < 0 ? (dir > 0 ? 0 : n - 1) : (i + dir + n) % n;
        if (selectable(m->items[i])) {
            l.hot = i;
            show_item(l, i);
            dpy_invalidate(l.win, nullptr);
            return;
        }
    }
}

// Returns true to go on tracking and false to end it. Messages put into *keep go back to the queue
// once the menus are closed.
bool on_input(const DpyMsg &m, std::vector<DpyMsg> *keep)
{
    size_t li;
    int item;
    switch (m.message) {
    case DPY_MOUSEMOVE: {
        // Outside the menus the highlight and open cascades stay as they are.
        if (!hit(m.pt_x, m.pt_y, &li, &item))
            return true;
        if (is_bar(li)) {
            if (item >= 0 && item != T.bar_hot)
                bar_open(item);
            return true;
        }
        Level &lv = T.levels[li];
        DpyRect s = dpy_get_screen_client(lv.win);
        // Scrolling advances by one text height per move message within 8 pixels of the border, so
        // it goes on while the pointer keeps moving there.
        if (lv.full_h > s.h) { // the pointer at an edge of a tall menu scrolls it
            if (m.pt_y - s.y < BORDER + 8)
                scroll_by(lv, -font_h());
            else if (m.pt_y - s.y >= s.h - BORDER - 8)
                scroll_by(lv, font_h());
        }
        Menu *mm = menu_of(lv.handle);
        if (item >= 0 && mm && !selectable(mm->items[item]))
            item = -1;
        // Compared with the old highlight, so this must come before set_hot.
        if (item != T.levels[li].hot && (m.wparam & (DPY_MK_LBUTTON | DPY_MK_RBUTTON)))
            T.armed = true;
        set_hot(li, item);
        // Over a separator or border nothing is opened or closed, so a cascade survives the
        // pointer crossing one.
        if (item >= 0)
            open_sub(li);
        return true;
    }
    case DPY_LBUTTONDOWN:
    case DPY_RBUTTONDOWN:
    case DPY_MBUTTONDOWN:
        if (!hit(m.pt_x, m.pt_y, &li, &item)) {
            if (!T.bar) // the press that closes a popup menu still reaches the program
                keep->push_back(m);
            return false;
        }
        if (is_bar(li)) {
            // Pressing the open title again, or the empty end of the strip, closes the menu.
            if (item == T.bar_hot || item < 0)
                return false;
            bar_open(item);
            return true;
        }
        T.armed = true;
        return true;
    case DPY_LBUTTONUP:
    case DPY_RBUTTONUP:
        if (!hit(m.pt_x, m.pt_y, &li, &item))
            return true;
        if (is_bar(li)) {
            // A title without a popup acts as a command when the button is released over it.
            Menu *bm = menu_of(T.bar->menu);
            if (item >= 0 && bm && !(bm->items[item].flags & DPY_MF_POPUP))
                return !choose(li, item);
            return true;
        }
        if (!T.armed)
            return true;
        return !choose(li, item);
    case DPY_KEYDOWN: {
        if (T.levels.empty() && !T.bar)
            return false;
        Level *deep = T.levels.empty() ? nullptr : &T.levels.back();
        // Wraps around when no level is open; it is read only where `deep` is set.
        size_t dl = T.levels.size() - 1;
        switch ((int)m.wparam) {
        case DPY_VK_ESCAPE:
            // Escape closes one cascade at a time; at the first level it ends the tracking.
            if (T.levels.size() > 1) {
                close_from(T.levels.size() - 1);
                return true;
            }
            return false;
        case DPY_VK_UP:
        case DPY_VK_DOWN:
            if (deep)
                move_hot(*deep, m.wparam == DPY_VK_DOWN ? 1 : -1);
            return true;
        case DPY_VK_RIGHT: {
            Menu *mm = deep ? menu_of(deep->handle) : nullptr;
            // choose() opens the submenu here, and its result can be ignored because it is false
            // for popup items. Otherwise Right goes to the next title, wrapping from the last to
            // the first.
            if (mm && deep->hot >= 0 && (mm->items[deep->hot].flags & DPY_MF_POPUP)) {
                choose(dl, deep->hot);
                return true;
            }
            if (T.bar && !T.bar_rects.empty())
                bar_open((T.bar_hot + 1) % (int)T.bar_rects.size());
            return true;
        }
        case DPY_VK_LEFT:
            // Left first closes a cascade; from the first level it goes to the previous title, and
            // from title 0 of 3 to (0 - 1 + 3) % 3 = 2.
            if (T.levels.size() > 1) {
                close_from(T.levels.size() - 1);
                return true;
            }
            if (T.bar && !T.bar_rects.empty())
                bar_open((T.bar_hot - 1 + (int)T.bar_rects.size()) % (int)T.bar_rects.size());
            return true;
        case DPY_VK_RETURN:
            if (deep && deep->hot >= 0)
                return !choose(dl, deep->hot);
            return true;
        default:
            return true;
        }
    }
    case DPY_MOUSEWHEEL:
        // The high word is the signed wheel delta, 120 a notch, worth three rows. With a 13-pixel
        // font, -120 scrolls down by 3 * 19 = 57; less than a full notch divides to 0.
        if (hit(m.pt_x, m.pt_y, &li, &item) && !is_bar(li))
            scroll_by(T.levels[li], -(int16_t)((m.wparam >> 16) & 0xFFFF) / 120 * 3 * (font_h() + 6));
        return true;
    case DPY_SYSKEYDOWN:
        return false;
    default:
        return true;
    }
}

int run(DpyWindow sink)
{
    T.armed = false;
    T.chosen = 0;
    std::vector<DpyMsg> keep;
    dpy_modal_loop(sink, [&](const DpyMsg &m) {
        bool go = on_input(m, &keep);
        // Repaints before the next message, so the highlight keeps up with the pointer.
        dpy_flush();
        return go;
    });
    close_from(0);
    // dpy_unget puts a message at the front, so going backwards restores the original order.
    for (auto it = keep.rbegin(); it != keep.rend(); ++it)
        dpy_unget(*it);
    return (int)T.chosen;
}

} // namespace

DpyMenu dpy_menu_create()
{
    auto *m = new Menu;
    menus.insert(m);
    return (DpyMenu)m;
}

void dpy_menu_destroy(DpyMenu h)
{
    Menu *m = menu_of(h);
    if (!m)
        return;
    // Unregistered before its submenus are visited, so a menu reached twice is found missing the
    // second time and is not deleted again.
    menus.erase(m);
    for (const Item &it : m->items)
        if (it.flags & DPY_MF_POPUP)
            dpy_menu_destroy(it.sub);
    delete m;
}

int dpy_menu_valid(DpyMenu h)
{
    return menu_of(h) != nullptr;
}

int dpy_menu_append(DpyMenu h, uint32_t flags, uintptr_t id_or_sub, const char *text, uintptr_t data)
{
    Menu *m = menu_of(h);
    if (!m)
        return 0;
    Item it;
    // The position flag says how a call names an item and is not a property of the item, so it is
    // not stored.
    it.flags = flags & ~DPY_MF_BYPOSITION;
    it.text = text ? text : "";
    it.data = data;
    if (flags & DPY_MF_POPUP) {
        // A popup item needs an existing menu; otherwise nothing is added and 0 is returned. From
        // then on destroying this menu destroys the submenu too.
        if (!menu_of(id_or_sub))
            return 0;
        it.sub = id_or_sub;
    } else {
        it.id = id_or_sub;
    }
    m->items.push_back(it);
    dpy_menus_changed();
    return 1;
}

// A removed popup item leaves its submenu alive, and destroying this menu later no longer reaches
// it.
int dpy_menu_remove(DpyMenu h, int pos)
{
    Menu *m = menu_of(h);
    if (!m || pos < 0 || (size_t)pos >= m->items.size())
        return 0;
    m->items.erase(m->items.begin() + pos);
    dpy_menus_changed();
    return 1;
}

// -1 tells an invalid handle from an empty menu, which gives 0.
int dpy_menu_count(DpyMenu h)
{
    Menu *m = menu_of(h);
    return m ? (int)m->items.size() : -1;
}

std::string dpy_menu_text(DpyMenu h, int pos)
{
    Menu *m = menu_of(h);
    if (!m || pos < 0 || (size_t)pos >= m->items.size())
        return "";
    std::string right, s = shown(m->items[(size_t)pos].text, &right);
    return right.empty() ? s : s + "\t" + right;
}

// Sets or clears one flag and returns the greyed and checked bits as they were before, or -1 when
// the item is not found.
static int change(DpyMenu h, int item, uint32_t how, uint32_t bit, bool set)
{
    Menu *m;
    size_t i;
    if (!find_item(h, item, how, &m, &i))
        return -1;
    int old = (int)(m->items[i].flags & (DPY_MF_GRAYED | DPY_MF_CHECKED));
    if (set)
        m->items[i].flags |= bit;
    else
        m->items[i].flags &= ~bit;
    // Any change of the check drops the radio style, so a later check shows the ordinary mark.
    if (bit == DPY_MF_CHECKED)
        m->items[i].flags &= ~DPY_MF_RADIO;
    dpy_menus_changed();
    return old;
}

int dpy_menu_enable(DpyMenu h, int item, uint32_t how)
{
    // `how` carries both the way to find the item and the new state: the item is greyed when the
    // bit is present and enabled when it is absent.
    return change(h, item, how, DPY_MF_GRAYED, how & DPY_MF_GRAYED);
}

int dpy_menu_check(DpyMenu h, int item, uint32_t how)
{
    return change(h, item, how, DPY_MF_CHECKED, how & DPY_MF_CHECKED);
}

int dpy_menu_state(DpyMenu h, int item, uint32_t how)
{
    Menu *m;
    size_t i;
    if (!find_item(h, item, how, &m, &i))
        return -1;
    return (int)m->items[i].flags;
}

int dpy_menu_radio(DpyMenu h, int first, int last, int pos)
{
    Menu *m = menu_of(h);
    if (!m || pos < first || pos > last || pos < 0 || (size_t)pos >= m->items.size())
        return 0;
    // Marks pos and clears its neighbours: first 2, last 5 and pos 3 leaves item 3 checked and 2,
    // 4 and 5 clear. The range is cut to the items that exist.
    for (int i = std::max(0, first); i <= last && (size_t)i < m->items.size(); i++) {
        if (i == pos)
            m->items[i].flags |= DPY_MF_CHECKED | DPY_MF_RADIO;
        else
            m->items[i].flags &= ~(DPY_MF_CHECKED | DPY_MF_RADIO);
    }
    return 1;
}

DpyMenu dpy_menu_submenu(DpyMenu h, int pos)
{
    Menu *m = menu_of(h);
    if (!m || pos < 0 || (size_t)pos >= m->items.size() || !(m->items[pos].flags & DPY_MF_POPUP))
        return 0;
    return m->items[pos].sub;
}

void dpy_set_menu(DpyWindow win, DpyMenu menu)
{
    DpyWin *w = dpy_win(win);
    if (!w || w->parent)
        return;
    // An invalid handle removes the menu bar instead of being stored.
    w->menu = menu_of(menu) ? menu : 0;
    w->menu_dirty = true;
}

DpyMenu dpy_get_menu(DpyWindow win)
{
    DpyWin *w = dpy_win(win);
    return w ? w->menu : 0;
}

void dpy_draw_menu_bar(DpyWindow win)
{
    if (DpyWin *w = dpy_win(win))
        w->menu_dirty = true;
}

void dpy_menu_bar_paint(DpyWin *w)
{
    if (w->parent || w->nc_top <= 0)
        return;
    // A temporary context flagged as non-client, so the coordinates below count from the top left
    // of the strip.
    DpyDC dc;
    dc.win = w->id;
    dc.nonclient = true;
    dc.font = dpy_default_font();
    dpy_fill_rect(&dc, 0, 0, w->bw, w->nc_top, dpy_sys_color(DPY_COLOR_MENU));
    Menu *m = menu_of(w->menu);
    if (!m)
        return;
    bool tracking = T.active && T.bar == w;
    int x = 0, th = font_h();
    for (size_t i = 0; i < m->items.size(); i++) {
        const Item &it = m->items[i];
        std::string right, s = shown(it.text, &right);
        int iw = tw(s) + 16, ty = (w->nc_top - th) / 2;
        uint32_t fg = dpy_sys_color(DPY_COLOR_MENUTEXT);
        if (tracking && (int)i == T.bar_hot) {
            dpy_fill_rect(&dc, x, 0, iw, w->nc_top, dpy_sys_color(DPY_COLOR_HIGHLIGHT));
            fg = dpy_sys_color(DPY_COLOR_HIGHLIGHTTEXT);
        }
        if (it.flags & DPY_MF_GRAYED) {
            text_at(&dc, x + 9, ty + 1, s, dpy_sys_color(DPY_COLOR_BTNHILIGHT));
            fg = dpy_sys_color(DPY_COLOR_BTNSHADOW);
        }
        text_at(&dc, x + 8, ty, s, fg);
        x += iw;
    }
}

void dpy_menu_bar_track(DpyWin *w, int sx, int sy)
{
    if (T.active || !menu_of(w->menu))
        return;
    T = Track();
    T.active = true;
    T.owner = w->id;
    T.bar = w;
    bar_layout(w);
    size_t li;
    int item = -1;
    // hit() needs T.bar and the title rectangles, hence the setup before it. A press beside the
    // titles undoes that setup.
    if (!hit(sx, sy, &li, &item) || item < 0) {
        T = Track();
        return;
    }
    // Handlers run during tracking may destroy the window, so the id is kept and w is used
    // afterwards only if the id still resolves.
    DpyWindow id = w->id;
    bar_open(item);
    int cmd = run(id);
    bool alive = dpy_win(id) != nullptr;
    // Cleared before the flush, so the bar is drawn again without its highlighted title.
    T = Track();
    if (alive) {
        w->menu_dirty = true;
        dpy_flush();
        // Commands keep their low 16 bits: 0x12345 arrives as 0x2345.
        if (cmd)
            dpy_post(id, DPY_COMMAND, (uintptr_t)(uint32_t)cmd & 0xFFFF, 0);
    }
}

int dpy_track_popup(DpyMenu menu, uint32_t flags, int x, int y, DpyWindow owner)
{
    if (T.active || !menu_of(menu))
        return 0;
    // The menu takes the pointer: the window whose press opened it never sees that
    // press's release, so a capture it held would send every later click to it.
    dpy_release_capture();
    T = Track();
    T.active = true;
    // Notifications go to the top-level window, while the command at the end goes to `owner`
    // itself.
    T.owner = dpy_top_level(owner);
    T.flags = flags;
    // Passing the same point as both alternatives makes the menu open left of or above it near a
    // screen edge.
    open_level(menu, x, y, x, y);
    if (T.levels.empty()) {
        T = Track();
        return 0;
    }
    int cmd = run(T.levels[0].win);
    T = Track();
    // With DPY_TPM_RETURNCMD the choice is only returned. Otherwise it is posted as well, provided
    // the owner still exists.
    if (cmd && !(flags & DPY_TPM_RETURNCMD) && dpy_win(owner))
        dpy_post(owner, DPY_COMMAND, (uintptr_t)(uint32_t)cmd & 0xFFFF, 0);
    return cmd;
}
