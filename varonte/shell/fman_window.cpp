// The Files Manager's window: places, folder tree, file list, preview, information,
// buttons and the bottom row's progress; modal in the workstation, or the program "fman".
#include "varonte/shell/fman.h"

#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "platform/ufx/ufx.h"
#include "varonte/document/dzn.h"
#include "varonte/document/file.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/units.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Unit selectors (label 527, length 306, resolution 401) of the small tools.
XwWin *units_combo(XwWin *parent, int x, int y, int label_w, int length_w, int resolution_w, int length_unit,
                   int resolution_unit);

namespace {

enum {
    ID_PLACES = 522, ID_PATH = 414, ID_TREE_BAR = 517, ID_LIST_BAR = 518, ID_NEW = 525, ID_COPY = 523,
    ID_MOVE = 524, ID_DELETE = 315, ID_OPEN = 24, ID_UNITS_LABEL = 527, ID_LENGTH = 306, ID_RES = 401,
    TIMER_THUMB = 73,
};
const uint32_t ON = WF_ENABLED | WF_VISIBLE;
const uint32_t HIGHLIGHT_BG = 0x316AC5, HIGHLIGHT_FG = 0xFFFFFF;

XwWin *win;
bool standalone;
int sort_column = FMAN_SORT_TYPE, reverse;
int length_unit, res_unit = -1;
std::unique_ptr<FmanNode> root;
std::vector<FmanNode *> visible;
int tree_top;
FmanList list;
std::vector<FmanPlace> places;
std::vector<std::string> place_labels;
std::string info_values[8];
std::string open_path;
bool closing;
int last_v = -1, last_pct = -1;
int32_t last_click;
UfxImageInfo shown_info;
bool have_info;
std::vector<FmanPatch> strip;

const int header_ids[4] = {FMAN_SORT_NAME, FMAN_SORT_SIZE, FMAN_SORT_DATE, FMAN_SORT_TYPE};

// Enables a widget and shows its new state.
void enable(XwWin *w, bool on)
{
    if (!w || dpy_is_enabled(w->native) == int(on))
        return;
    XwEnableWindow(w, on);
    dpy_invalidate(w->native, nullptr);
}

void row_colors(int selected, int index, uint32_t *fg, uint32_t *bg)
{
    *fg = selected ? HIGHLIGHT_FG : 0x000000;
    *bg = selected ? HIGHLIGHT_BG : (index & 1) ? 0xFFFFFF : 0xF6F6F6;
}

FmanNode *marked()
{
    for (FmanNode *n : visible)
        if (n->mark)
            return n;
    return root.get();
}

void draw_tree()
{
    XwPush(win);
    for (int r = 0; r < FMAN_TREE_ROWS; r++) {
        int i = tree_top + r, y = 37 + 16 * r;
        uint32_t fg, bg;
        if (i >= int(visible.size())) {
            row_colors(0, i, &fg, &bg);
            XwFillRect(7, y, 260, 16, bg);
            continue;
        }
        FmanNode *n = visible[size_t(i)];
        row_colors(n->mark, i, &fg, &bg);
        XwFillRect(7, y, 260, 16, bg);
        int d = n->depth * 16;
        if (n != root.get() && !n->children.empty())
            XwDrawText(nullptr, WF_CENTER, 7 + d - 16, y, 16, 16, n->open ? "-" : "+", int(fg), -1);
        const std::string name = sys_text_from_utf8(n == root.get() ? n->path : n->name);
        XwDrawText(nullptr, WF_LEFT, 7 + d, y, std::max(0, 260 - d), 16, name.c_str(), int(fg), -1);
    }
    XwPop();
}

void draw_list()
{
    XwPush(win);
    char num[32], unit[4], date[32];
    for (int r = 0; r < FMAN_LIST_ROWS; r++) {
        int i = list.top + r, y = 55 + 16 * r;
        uint32_t fg, bg;
        if (i >= int(list.entries.size())) {
            row_colors(0, i, &fg, &bg);
            XwFillRect(292, y, 680, 16, bg);
            continue;
        }
        const FmanEntry &e = list.entries[size_t(i)];
        row_colors(e.selected, i, &fg, &bg);
        XwFillRect(292, y, 680, 16, bg);
        XwDrawText(nullptr, WF_LEFT, 294, y, 246, 16, sys_text_from_utf8(e.name).c_str(), int(fg), -1);
        fman_size_text(e.size, num, unit);
        XwDrawText(nullptr, WF_RIGHT, 542, y, 60, 16, num, int(fg), -1);
        XwDrawText(nullptr, WF_LEFT, 604, y, 28, 16, unit, int(fg), -1);
        time_t t = time_t(e.time);
        struct tm tm;
        if (localtime_r(&t, &tm))
            strftime(date, sizeof date, "%d/%m/%y %H:%M", &tm);
        else
            date[0] = 0;
        XwDrawText(nullptr, WF_LEFT, 634, y, 128, 16, date, int(fg), -1);
        XwDrawText(nullptr, WF_LEFT, 764, y, 206, 16, e.format ? e.format->description.c_str() : "", int(fg), -1);
    }
    XwPop();
}

void show_info()
{
    for (int i = 0; i < 8; i++) {
        XwWin *label = XwFindChild(win, 10000 + 2 * i), *value = XwFindChild(win, 10001 + 2 * i);
        if (value)
            XwSetText(value, info_values[i].c_str());
        enable(label, !info_values[i].empty());
    }
}

void update_buttons()
{
    int n = fman_selected_count(list);
    bool any = n > 0 || marked() != root.get();
    for (int id : {ID_COPY, ID_MOVE, ID_DELETE})
        enable(XwFindChild(win, id), any);
    enable(XwFindChild(win, ID_OPEN), n == 1);
}

void preview(const FmanEntry *e)
{
    fman_thumb_clear();
    have_info = false;
    strip.clear();
    for (std::string &v : info_values)
        v.clear();
    XwPush(win);
    XwFillRect(7, 366, FMAN_THUMB_W, FMAN_THUMB_H, 0xFFFFFF);
    XwFillRect(7, 616, FMAN_THUMB_W, 24, 0xFFFFFF);
    XwPop();
    if (e && e->format && (e->format->flags & FMAN_IMAGE)) {
        std::string path = fman_folder() + "/" + e->name;
        if (UfxImage *img = UFX_Open(path.c_str(), "r")) {
            shown_info = *img->info;
            have_info = true;
            XwPush(win);
            strip = fman_color_strip(img->info);
            for (const FmanPatch &p : strip)
                XwFillRect(p.x, 616, p.w, 24, p.rgb);
            XwPop();
            fman_info_values(img->info, length_unit, res_unit, info_values);
            fman_thumb_start(img);
        }
    }
    show_info();
}

void refresh_info()
{
    if (have_info)
        fman_info_values(&shown_info, length_unit, res_unit, info_values);
    show_info();
}

void sort_list()
{
    for (int id : header_ids)
        if (XwWin *b = XwFindChild(win, id))
            XwSetValue(b, id == sort_column ? 1 + reverse : 0);
    fman_sort(&list.entries, sort_column, reverse);
    list.anchor = -1;
    draw_list();
}

void read_folder()
{
    std::string rest;
    int item = fman_match_place(places, fman_folder().c_str(), &rest);
    if (XwWin *p = XwFindChild(win, ID_PATH))
        XwSetText(p, rest.c_str());
    if (XwWin *c = XwFindChild(win, ID_PLACES))
        XwSetValue(c, item);
    fman_read_folder(fman_folder().c_str(), &list.entries);
    list.top = 0;
    list.anchor = -1;
    if (XwWin *bar = XwFindChild(win, ID_LIST_BAR))
        XwSetScrollRange(bar, 0, std::max(0, int(list.entries.size()) - 1), 1, FMAN_LIST_ROWS, 0);
    preview(nullptr);
    update_buttons();
    sort_list();
    app_trace("fman folder %s %d", fman_folder().c_str(), int(list.entries.size()));
}

void collect_tree()
{
    fman_node_collect(root.get(), &visible);
    if (int(visible.size()) < FMAN_TREE_ROWS)
        tree_top = 0;
    tree_top = std::min(tree_top, std::max(0, int(visible.size()) - 1));
    if (XwWin *bar = XwFindChild(win, ID_TREE_BAR))
        XwSetScrollRange(bar, 0, std::max(0, int(visible.size()) - 1), 1, FMAN_TREE_ROWS, tree_top);
    draw_tree();
}

void open_node(FmanNode *n)
{
    fman_node_read(n);
    for (FmanNode &c : n->children)
        fman_node_read(&c);
    n->open = true;
}

void build_tree(const std::string &folder)
{
    fman_set_folder(folder.c_str());
    root = std::make_unique<FmanNode>();
    root->path = fman_folder();
    root->name = root->path;
    open_node(root.get());
    root->mark = true;
    tree_top = 0;
    collect_tree();
    read_folder();
}

void select_node(FmanNode *n)
{
    for (FmanNode *v : visible)
        v->mark = false;
    n->mark = true;
    fman_set_folder(n->path.c_str());
}

void fill_places()
{
    int n = 0;
    VolumeEntry *v = sys_volume_list(&n);
    fman_places_from(v, n, &places, &place_labels);
}

// The bottom row's progress requests; 1 from a poll cancels.
int progress_sink(int request)
{
    XwPush(win);
    int r = 0;
    switch (request) {
    case FMAN_PROGRESS_BEGIN:
        last_v = last_pct = -1;
        for (int id : {ID_NEW, ID_COPY, ID_MOVE, ID_DELETE, ID_OPEN, ID_UNITS_LABEL, ID_LENGTH, ID_RES})
            if (XwWin *b = XwFindChild(win, id))
                XwShowWindow(b, 0);
        break;
    case FMAN_PROGRESS_END:
        XwFillRect(0, 650, 1000, 30, 0xD4D0C8);
        for (int id : {ID_NEW, ID_COPY, ID_MOVE, ID_DELETE, ID_UNITS_LABEL, ID_LENGTH, ID_RES})
            if (XwWin *b = XwFindChild(win, id))
                XwShowWindow(b, 1);
        if (XwWin *b = XwFindChild(win, ID_OPEN))
            XwShowWindow(b, !standalone);
        update_buttons();
        break;
    case FMAN_PROGRESS_POLL: {
        if (fman_done == 0) {
            XwFillRect(975, 653, 19, 19, 0xC00000);
            XwSetColor(0xFFFFFF);
            XwDrawLine(979, 657, 989, 667);
            XwDrawLine(989, 657, 979, 667);
        }
        if (fman_total) {
            int v = int(std::min<uint64_t>(300, fman_done * 300 / fman_total));
            if (v / 3 != last_pct) {
                last_pct = v / 3;
                char t[16];
                snprintf(t, sizeof t, "%d %%", last_pct);
                XwFillRect(920, 650, 48, 24, 0xD4D0C8);
                XwDrawText(nullptr, WF_RIGHT, 920, 650, 48, 24, t, 0, -1);
            }
            if (v != last_v) {
                last_v = v;
                XwDrawProgress(610, 653, 308, 24, v * 308 / 300, v ? 1 : 0);
            }
        }
        // a message that gives no event also reads 0: stop after a few in a row
        for (int i = 0, idle = 0; i < 256 && idle < 3; i++) {
            int t = XwPollEvent(-1, 0);
            if (t == 0) {
                idle++;
                continue;
            }
            idle = 0;
            const XwEvent &e = XwCurrentEvent;
            if (t == KEY_ESCAPE ||
                (t == EV_SELECT && e.window == win && e.x >= 970 && e.x < 995 && e.y >= 650 && e.y < 675))
                r = 1;
        }
        break;
    }
    case FMAN_PROGRESS_TEXT:
        XwFillRect(5, 650, 600, 24, 0xD4D0C8);
        XwDrawText(nullptr, WF_LEFT, 5, 650, 600, 24, fman_progress_text.c_str(), 0, -1);
        break;
    }
    XwPop();
    return r;
}

void create_window()
{
    XwWin *main = ui_state.main_window;
    int x = main ? main->x + main->w / 2 - 500 : (XwScreenWidth - 1000) / 2;
    int y = main ? main->y + main->h / 2 - 340 : (XwScreenHeight - 680) / 2;
    win = XwCreateWindow(standalone ? -215 : -221, std::max(0, x), std::max(0, y), 1000, 680, nullptr);
    if (!win)
        return;
    if (!standalone)
        XwSetText(win, msg_text(489));
    std::vector<const char *> items;
    for (const std::string &l : place_labels)
        items.push_back(l.c_str());
    items.push_back(nullptr);
    XwCreateComboBox(win, items.data(), ID_PLACES, 5, 5, 280, 24, ON, 1);
    XwCreateTextField(win, "", ID_PATH, 290, 5, 700, 24, WF_VISIBLE);
    XwCreateScrollBar(win, ID_TREE_BAR, 267, 37, 16, 320, ON, 0, 0, 1, FMAN_TREE_ROWS, 0);
    XwCreateScrollBar(win, ID_LIST_BAR, 972, 37, 16, 514, ON, 0, 0, 1, FMAN_LIST_ROWS, 0);
    // Headers: file, size, date, image mode.
    const int hx[4] = {292, 542, 632, 762}, hw[4] = {250, 90, 130, 210}, hs[4] = {62, 67, 18, 17};
    for (int i = 0; i < 4; i++)
        XwCreateButton(win, msg_text(hs[i]), header_ids[i], hx[i], 37, hw[i], 18, ON, 0);
    const int labels[8] = {64, 71, 65, 66, 67, 68, 69, 70};
    // Two columns of label and value, one 18-pixel line each: no line reaches into the next.
    for (int i = 0; i < 8; i++) {
        int lx = 295 + 300 * (i % 2), ly = 560 + 18 * (i / 2);
        XwCreateLabel(win, msg_text(labels[i]), 10000 + 2 * i, lx, ly, 140, 18, ON | WF_COLON);
        XwCreateLabel(win, "", 10001 + 2 * i, lx + 140, ly, 160, 18, ON);
    }
    XwCreateButton(win, msg_text(10), ID_NEW, 5, 650, 120, 24, ON, 0);
    XwCreateButton(win, msg_text(7), ID_COPY, 130, 650, 90, 24, ON, 0);
    XwCreateButton(win, msg_text(6), ID_MOVE, 225, 650, 90, 24, ON, 0);
    XwCreateButton(win, msg_text(115), ID_DELETE, 320, 650, 90, 24, ON, 0);
    if (!standalone)
        XwCreateButton(win, msg_text(32), ID_OPEN, 415, 650, 90, 24, ON, 0);
    units_combo(win, 720, 650, 130, 70, 75, length_unit, res_unit);
}

void draw_frames()
{
    XwPush(win);
    XwDrawSunken(5, 35, 280, 324, 0xFFFFFF);
    XwDrawSunken(5, 364, 280, 250, 0xFFFFFF);
    XwDrawSunken(5, 614, 280, 28, 0xFFFFFF);
    XwDrawSunken(290, 35, 700, 518, 0xFFFFFF);
    XwDrawSunken(290, 555, 700, 87, -1);
    for (const FmanPatch &p : strip)
        XwFillRect(p.x, 616, p.w, 24, p.rgb);
    XwPop();
    draw_tree();
    draw_list();
    uint32_t img[FMAN_THUMB_W * FMAN_THUMB_H];
    fman_thumb_copy(img);
    XwPush(win);
    XwPutPixels(7, 366, FMAN_THUMB_W, FMAN_THUMB_H, img);
    XwPop();
}

void after_tree_change()
{
    FmanNode *n = marked();
    std::string folder = n->path;
    open_node(n);
    collect_tree();
    fman_set_folder(folder.c_str());
    read_folder();
}

void tree_click(int x, int y)
{
    int row = (y - 37) / 16;
    if (y < 37 || row >= FMAN_TREE_ROWS || tree_top + row >= int(visible.size()))
        return; // past the last node
    FmanNode *n = visible[size_t(tree_top + row)];
    int d = n->depth * 16;
    if (x - 7 >= d) {
        select_node(n);
        draw_tree();
        read_folder();
        update_buttons();
        return;
    }
    if (x - 7 >= d - 16 && !n->children.empty() && n != root.get()) {
        if (!n->open) {
            for (FmanNode &c : n->children)
                fman_node_read(&c);
            n->open = true;
        } else {
            n->open = false;
            bool hides = false;
            std::vector<FmanNode *> below;
            fman_node_collect(n, &below);
            for (size_t i = 1; i < below.size(); i++)
                hides = hides || below[i]->mark;
            if (hides) {
                select_node(n);
                read_folder();
            }
        }
        collect_tree();
        update_buttons();
    }
}

void list_click(int y, int state)
{
    if (y < 55)
        return;
    int row = (y - 55) / 16;
    int mods = (state & ST_CTRL ? FMAN_MOD_CTRL : 0) | (state & ST_SHIFT ? FMAN_MOD_SHIFT : 0);
    int r = fman_list_click(&list, row, mods);
    if (r == 0)
        return;
    int i = list.top + row;
    if (r == 2) {
        if (!XwIsDoubleClick(&last_click))
            return;
        FmanEntry &e = list.entries[size_t(i)];
        char buf[XW_TEXT_SIZE];
        snprintf(buf, sizeof buf, "%s", sys_text_from_utf8(e.name).c_str());
        const std::string field = buf; // the name as text, as far as the field holds it
        app_trace("fman rename field %s", e.name.c_str());
        if (XwInputText(win, 292, row * 16 + 51, 285, 24, buf)) {
            const std::string name = fman_renamed_name(e.name, field, buf);
            if (name == e.name) {
                app_trace("fman rename kept %s", name.c_str());
                return;
            }
            fman_thumb_stop();
            if (fman_rename_file(name.c_str(), &e) != 0) {
                app_trace("fman renamed %s", name.c_str());
                read_folder();
            }
        }
        return;
    }
    XwIsDoubleClick(&last_click);
    const FmanEntry &e = list.entries[size_t(i)];
    preview(e.format && (e.format->flags & FMAN_IMAGE) ? &e : nullptr);
    draw_list();
    update_buttons();
    app_trace("fman select %d %d", fman_selected_count(list), list.anchor);
}

void new_folder()
{
    for (int id : {ID_COPY, ID_MOVE, ID_DELETE, ID_OPEN})
        if (XwWin *b = XwFindChild(win, id))
            XwShowWindow(b, 0);
    char buf[XW_TEXT_SIZE] = "";
    int ok = XwInputText(win, 130, 650, 400, 24, buf);
    for (int id : {ID_COPY, ID_MOVE, ID_DELETE})
        if (XwWin *b = XwFindChild(win, id))
            XwShowWindow(b, 1);
    if (XwWin *b = XwFindChild(win, ID_OPEN))
        XwShowWindow(b, !standalone);
    if (!ok || !*buf)
        return;
    FmanNode *n = marked();
    if (!fman_plain_name(buf)) {
        errno = EINVAL;
        fman_error(buf);
        return;
    }
    std::string path = n->path + "/" + sys_text_to_utf8(buf);
    if (mkdir(path.c_str(), 0777) != 0) {
        fman_error(path.c_str());
        return;
    }
    select_node(n);
    after_tree_change();
}

void delete_pressed()
{
    fman_thumb_stop();
    if (fman_selected_count(list) > 0) {
        if (fman_delete_files(list.entries.data(), int(list.entries.size())))
            read_folder();
        return;
    }
    FmanNode *n = marked();
    if (n == root.get() || !fman_delete_tree(1))
        return;
    // the parent: the nearest earlier visible node of smaller depth
    int i = 0;
    while (i < int(visible.size()) && visible[size_t(i)] != n)
        i++;
    FmanNode *p = n;
    for (int k = i - 1; k >= 0; k--)
        if (visible[size_t(k)]->depth < n->depth) {
            p = visible[size_t(k)];
            break;
        }
    select_node(p);
    after_tree_change();
}

void copy_or_move(int copy)
{
    fman_thumb_stop();
    int r;
    if (fman_selected_count(list) > 0) {
        r = fman_copy_files(list.entries.data(), int(list.entries.size()), copy, nullptr);
        if (r)
            read_folder();
        return;
    }
    r = copy ? fman_copy_tree(nullptr, 0) : fman_move_dir(nullptr);
    if (r)
        build_tree(root->path);
}

void run()
{
    for (;;) {
        if (closing)
            return;
        int t = XwNextEvent(win);
        const XwEvent &e = XwCurrentEvent;
        bool ours = e.window == win || (e.window && XwIsDescendant(win, e.window));
        switch (t) {
        case KEY_PAGEUP:
        case KEY_PAGEDOWN:
        case KEY_UP:
        case KEY_DOWN:
            if (fman_list_key(&list, t, e.state & ST_SHIFT)) {
                if (t == KEY_UP || t == KEY_DOWN) {
                    const FmanEntry &a = list.entries[size_t(list.anchor)];
                    preview(a.format && (a.format->flags & FMAN_IMAGE) ? &a : nullptr);
                    update_buttons();
                }
                if (XwWin *bar = XwFindChild(win, ID_LIST_BAR))
                    XwSetValue(bar, list.top);
                draw_list();
                app_trace("fman top %d %d", list.top, list.anchor);
            }
            break;
        case KEY_DELETE:
            delete_pressed();
            break;
        case EV_SELECT:
            if (e.window != win)
                break;
            if (e.x >= 5 && e.x < 285 && e.y >= 35 && e.y < 359)
                tree_click(e.x, e.y);
            else if (e.x >= 290 && e.x < 970 && e.y >= 35 && e.y < 553)
                list_click(e.y, e.state);
            break;
        case EV_EXPOSE:
            if (e.window == win && e.value == 0)
                draw_frames();
            break;
        case EV_TIMER:
            if (fman_thumb_state() != FMAN_THUMB_IDLE) {
                static uint32_t img[FMAN_THUMB_W * FMAN_THUMB_H];
                int s = fman_thumb_copy(img);
                XwPush(win);
                XwPutPixels(7, 366, FMAN_THUMB_W, FMAN_THUMB_H, img);
                XwPop();
                if (s == FMAN_THUMB_DONE) {
                    fman_thumb_stop(); // joined; the image stays shown
                    fman_thumb_seen();
                }
            }
            break;
        case EV_VALUECHANGED:
        case EV_VALUECHANGING:
            if (!ours)
                break;
            if (e.id == ID_TREE_BAR) {
                tree_top = std::clamp(int(e.value), 0, std::max(0, int(visible.size()) - 1));
                draw_tree();
            } else if (e.id == ID_LIST_BAR) {
                list.top = std::clamp(int(e.value), 0, std::max(0, int(list.entries.size()) - 1));
                draw_list();
            }
            break;
        case EV_NOTIFY:
            if (!ours)
                break;
            if (e.id == FMAN_SORT_NAME || e.id == FMAN_SORT_SIZE || e.id == FMAN_SORT_DATE || e.id == FMAN_SORT_TYPE) {
                if (e.id == sort_column)
                    reverse = !reverse;
                sort_column = e.id;
                sort_list();
            } else if (e.id == ID_PLACES) {
                int item = XwGetValue(XwFindChild(win, ID_PLACES));
                for (const FmanPlace &p : places)
                    if (p.item == item) {
                        build_tree(p.path);
                        break;
                    }
            } else if (e.id == ID_LENGTH) {
                length_unit = unit_toggle(length_unit);
                refresh_info();
            } else if (e.id == ID_RES) {
                res_unit = res_unit == UNIT_PPM ? UNIT_DPI : UNIT_PPM;
                refresh_info();
            } else if (e.id == ID_COPY || e.id == ID_MOVE) {
                copy_or_move(e.id == ID_COPY);
            } else if (e.id == ID_NEW) {
                new_folder();
            } else if (e.id == ID_DELETE) {
                delete_pressed();
            } else if (e.id == ID_OPEN && !standalone) {
                if (alert_confirm_discard())
                    for (const FmanEntry &x : list.entries)
                        if (x.selected) {
                            open_path = fman_folder() + "/" + x.name;
                            closing = true;
                            break;
                        }
            }
            break;
        case EV_TEXTCHANGED:
            if (ours)
                progress_sink(FMAN_PROGRESS_END);
            break;
        case EV_KILLWIN:
            if (e.window == win)
                closing = true;
            break;
        case EV_QUITAPP:
            if (standalone)
                closing = true;
            break;
        default:
            break;
        }
    }
}

} // namespace

int fman_proc(int request)
{
    switch (request) {
    case 3: break;
    case 5: if (win) draw_frames(); return 0;
    case 1034: if (win) draw_tree(); return 0;
    case 1035: if (win) draw_list(); return 0;
    case 1036: if (win) update_buttons(); return 0;
    case FMAN_PROGRESS_BEGIN:
    case FMAN_PROGRESS_END:
    case FMAN_PROGRESS_POLL:
    case FMAN_PROGRESS_TEXT: return win ? progress_sink(request) : 0;
    default: return 0;
    }
    if (win)
        return 0;
    if (!standalone)
        ui_lock(10);
    length_unit = unit_normalize(length_unit ? length_unit : UNIT_VALUE);
    if (res_unit < 0)
        res_unit = prefs_inch() ? UNIT_DPI : UNIT_PPM;
    fman_format_list();
    fill_places();
    create_window();
    if (!win) {
        if (!standalone)
            ui_lock(11);
        return 0;
    }
    if (standalone && !ui_state.main_window)
        ui_state.main_window = win; // the program's own window: questions go over it
    closing = false;
    open_path.clear();
    fman_progress = progress_sink;
    XwSetTimer(win, TIMER_THUMB, 10);
    XwShowWindow(win, 1);
    dpy_raise(win->native);
    UFX_SetOwnerWindow(reinterpret_cast<void *>(uintptr_t(win->native))); // the folder chooser over it
    char cwd[4096];
    build_tree(getcwd(cwd, sizeof cwd) ? cwd : "/");
    draw_frames();
    DpyRect c = dpy_get_screen_client(win->native);
    app_trace("fman ready %d %d %d %d", c.x, c.y, c.w, c.h);
    run();
    fman_thumb_stop();
    fman_progress = nullptr;
    XwSetTimer(win, TIMER_THUMB, 0);
    UFX_SetOwnerWindow(nullptr);
    if (ui_state.main_window == win)
        ui_state.main_window = nullptr;
    XwDestroyWindow(win);
    win = nullptr;
    list = FmanList();
    visible.clear();
    root.reset();
    if (!standalone) {
        ui_lock(11);
        if (!open_path.empty())
            dzn_open(open_path.c_str(), 4, 0);
    }
    return 0;
}

int fman_main(int argc, char **argv)
{
    XwInit("fman", "Varonte III Files Manager  Version 9.82", XW_INIT_SINGLE, argc, argv);
    app_make_folders();
    prefs_load();
    standalone = true;
    fman_proc(3);
    return 0;
}
