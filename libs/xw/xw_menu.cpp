// Menus: native menus built lazily from static XwMenuItem arrays, their flags kept in
// step with the native state where asked, and popups of a tree or of a list of texts.
#include "libs/xw/xw_internal.h"
#include "libs/base/msg.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int MAX_DEPTH = 32; // menu trees are shallow; a cycle in a program's arrays stops here

bool is_sub(const XwMenuItem &it)
{
    // An id above 0xFFFF is taken as the address of a submenu's array. Swatches are excluded
    // because their id is a colour, and one such as 0xFFD800 would pass the same test.
    return it.id > 0xFFFF && !(it.flags & MI_SWATCH);
}

XwMenuItem *sub_of(const XwMenuItem &it)
{
    return (XwMenuItem *)it.id;
}

// A swatch shows a colour's name and a plain item its own text: neither names a slot.
const char *label_of(const XwMenuItem &it)
{
    return (it.flags & (MI_SWATCH | MI_PLAIN)) ? it.text : XwLabelText(it.text);
}

bool built(const XwMenuItem *menu)
{
    // The first entry carries the flag and the handle for its whole array. The handle is tested as
    // well, because a native submenu goes with its parent while its own array still says MI_BUILT.
    return menu && (menu[0].flags & MI_BUILT) && dpy_menu_valid(menu[0].native);
}

uintptr_t build(XwMenuItem *menu, int depth)
{
    // An array already built gives back its old handle, so later changes to its texts or flags
    // don't show until it is destroyed and built again. An array with no entries still yields an
    // empty menu, recorded in its terminator.
    if (!menu || depth > MAX_DEPTH)
        return 0;
    if (built(menu))
        return menu[0].native;
    DpyMenu h = dpy_menu_create();
    int pos = 0;
    for (int i = 0; menu[i].text; i++) {
        XwMenuItem &it = menu[i];
        // A hidden entry takes no native place, so pos falls behind i: with the second of three
        // entries hidden, the third is stored at position 1, not 2.
        if (it.flags & MI_HIDDEN)
            continue;
        if (is_sub(it)) {
            // A submenu that can't be made or appended is skipped before pos advances, so the
            // positions of later entries still match the native menu.
            DpyMenu sub = build(sub_of(it), depth + 1);
            if (!sub || !dpy_menu_append(h, DPY_MF_POPUP | ((it.flags & MI_GREY) ? (uint32_t)DPY_MF_GRAYED : 0u), sub,
                                         label_of(it)))
                continue;
        } else {
            // Texts come from message and language files: longer ones are cut to fit.
            char text[XW_MENU_TEXT];
            const char *label = label_of(it);
            snprintf(text, sizeof text, "%.60s%s", label, (it.flags & MI_DOTS) ? "..." : "");
            uint32_t f = 0;
            if (!*label)
                f |= DPY_MF_SEPARATOR;
            if (it.flags & MI_CHECKED)
                f |= DPY_MF_CHECKED;
            if (it.flags & MI_GREY)
                f |= DPY_MF_GRAYED;
            // A swatch's id is its colour and can't serve as a command, so entry 0 goes in as -1
            // and entry 4 as -5. The entry's address goes along as item data, which draw_swatch
            // reads later: the array must outlive the native menu.
            if (it.flags & MI_SWATCH)
                dpy_menu_append(h, f | DPY_MF_OWNERDRAW, (uintptr_t)(intptr_t)-(i + 1), text, (uintptr_t)&it);
            else
                dpy_menu_append(h, f, (uintptr_t)it.id, text);
        }
        it.position = pos;
        if ((it.flags & MI_RADIO) && (it.flags & MI_CHECKED))
            dpy_menu_radio(h, 0, i, pos);
        pos++;
    }
    // Marked after the loop, so an array that leads back to itself does not look built on the way
    // down; MAX_DEPTH ends that descent.
    menu[0].flags |= MI_BUILT;
    menu[0].native = h;
    return h;
}

void resolve_labels(XwMenuItem *menu, int depth)
{
    if (!menu || depth > MAX_DEPTH)
        return;
    for (int i = 0; menu[i].text; i++) {
        // The resolved text is stored in the array itself, so code reading the text field directly
        // sees the words and not "#12". The arrays must be writable.
        menu[i].text = label_of(menu[i]);
        if (is_sub(menu[i]))
            resolve_labels(sub_of(menu[i]), depth + 1);
    }
}

// Destroys the menu and every submenu built apart from it (a hidden entry's submenu is not in
// its parent's native menu), then forgets them.
void destroy_built(XwMenuItem *menu, int depth)
{
    if (!menu || depth > MAX_DEPTH)
        return;
    if (built(menu))
        dpy_menu_destroy(menu[0].native); // the submenus in it go with it
    // Runs after the native destruction above: submenus that went with it now fail the test in
    // built and are merely forgotten, while one left apart is still valid and is destroyed by its
    // own call.
    for (int i = 0; menu[i].text; i++)
        if (is_sub(menu[i]))
            destroy_built(sub_of(menu[i]), depth + 1);
    menu[0].flags &= ~MI_BUILT;
    menu[0].native = 0;
}

XwMenuItem *find(XwMenuItem *menu, intptr_t id, int depth)
{
    if (!menu || depth > MAX_DEPTH)
        return nullptr;
    // Depth first, and the first match wins. Swatches are passed over because a colour could equal
    // a wanted id. An id above 0xFFFF, a submenu's address, is sought in the given array alone.
    for (int i = 0; menu[i].text; i++) {
        XwMenuItem &it = menu[i];
        if (it.flags & MI_SWATCH)
            continue;
        if (it.id == id)
            return &it;
        if (is_sub(it) && id <= 0xFFFF)
            if (XwMenuItem *f = find(sub_of(it), id, depth + 1))
                return f;
    }
    return nullptr;
}

XwMenuItem *by_handle(XwMenuItem *menu, uintptr_t native, int depth)
{
    if (!menu || depth > MAX_DEPTH)
        return nullptr;
    // Compares recorded handles and builds nothing, so a tree that was never built gives null.
    if ((menu[0].flags & MI_BUILT) && menu[0].native == native)
        return menu;
    for (int i = 0; menu[i].text; i++)
        if (is_sub(menu[i]))
            if (XwMenuItem *f = by_handle(sub_of(menu[i]), native, depth + 1))
                return f;
    return nullptr;
}

} // namespace

const char *XwLabelText(const char *label)
{
    // "#12" names message 12. "#-3", "# 3" and "#12a" come back unchanged, as does a number from
    // MAX_MESSAGES up; the digit test keeps strtol from accepting a sign or blanks.
    if (!label || label[0] != '#' || !isdigit((unsigned char)label[1]))
        return label;
    char *end = nullptr;
    long n = strtol(label + 1, &end, 10);
    return *end || n >= MAX_MESSAGES ? label : msg_text((int)n);
}

void XwResolveMenuLabels(XwMenuItem *menu) { resolve_labels(menu, 0); }

uintptr_t XwBuildMenu(XwMenuItem *menu)
{
    return build(menu, 0);
}

void XwDestroyMenu(XwMenuItem *menu)
{
    if (menu)
        destroy_built(menu, 0);
}

void XwSetMenuBar(XwWin *win, XwMenuItem *menu)
{
    if (!win)
        return;
    // Setting the array that is already in place therefore rebuilds it, which brings changed texts
    // and flags to the screen.
    XwDestroyMenu(win->menu);
    win->menu = menu;
    dpy_set_menu(win->native, XwBuildMenu(menu));
}

XwMenuItem *XwFindMenuItem(XwMenuItem *menu, intptr_t id)
{
    return find(menu, id, 0);
}

XwMenuItem *XwFindMenuByHandle(XwMenuItem *menu, uintptr_t native)
{
    return native ? by_handle(menu, native, 0) : nullptr;
}

void XwEnableMenuItem(XwMenuItem *menu, intptr_t id, int on)
{
    XwMenuItem *it = XwFindMenuItem(menu, id);
    if (!it)
        return;
    // The array is changed before the build, so a menu first built here starts with the right
    // state; one built earlier is brought in step by the native calls below.
    if (on)
        it->flags &= ~MI_GREY;
    else
        it->flags |= MI_GREY;
    DpyMenu h = XwBuildMenu(menu);
    uint32_t how = on ? 0u : (uint32_t)DPY_MF_GRAYED;
    if (id <= 0xFFFF) {
        dpy_menu_enable(h, (int)id, how);
        return;
    }
    // A submenu entry has no command id, so it is addressed by the position build stored. Hidden
    // entries have no current position and are passed over.
    for (int i = 0; menu[i].text; i++)
        if (menu[i].id == id && !(menu[i].flags & (MI_SWATCH | MI_HIDDEN))) {
            dpy_menu_enable(h, menu[i].position, how | DPY_MF_BYPOSITION);
            return;
        }
}

void XwSetMenuItemText(XwMenuItem *menu, intptr_t id, const char *text)
{
    // Null is stored as "" because a null text ends the array and would cut off the entries after
    // it. The pointer itself is kept, so the text must outlive its use in the menu.
    if (XwMenuItem *it = XwFindMenuItem(menu, id))
        it->text = text ? text : "";
}

void XwSetMenuItemFlags(XwMenuItem *menu, intptr_t id, uint32_t flags)
{
    if (XwMenuItem *it = XwFindMenuItem(menu, id))
        it->flags = flags;
}

void XwCheckMenuItem(XwMenuItem *menu, intptr_t id, int on)
{
    DpyMenu h = XwBuildMenu(menu);
    // Marks the native item alone and leaves MI_CHECKED in the array as it was;
    // XwGetCheckedMenuItem accordingly asks the native menu.
    dpy_menu_check(h, (int)id, on ? (uint32_t)DPY_MF_CHECKED : 0u);
}

void XwCheckMenuRadio(XwMenuItem *menu, int, int, intptr_t id)
{
    DpyMenu h = XwBuildMenu(menu);
    if (!h)
        return;
    int n = 0;
    XwMenuItem *hit = nullptr;
    for (; menu[n].text; n++) {
        menu[n].flags &= ~MI_CHECKED;
        if (menu[n].id == id && !hit)
            hit = &menu[n];
    }
    if (!hit)
        return;
    // A hidden entry keeps the mark in its flags for a later build, but has no native position to
    // mark now.
    hit->flags |= MI_CHECKED;
    if (!(hit->flags & MI_HIDDEN))
        dpy_menu_radio(h, 0, n - 1, hit->position);
}

intptr_t XwGetCheckedMenuItem(XwMenuItem *menu, int, int)
{
    DpyMenu h = XwBuildMenu(menu);
    if (!h)
        return 0;
    for (int i = 0; menu[i].text; i++) {
        const XwMenuItem &it = menu[i];
        // Submenus are neither reported nor searched. Ids of 0 or less are skipped, as 0 is the
        // answer for nothing checked.
        if (is_sub(it) || (it.flags & (MI_HIDDEN | MI_SWATCH)) || it.id <= 0)
            continue;
        int st = dpy_menu_state(h, (int)it.id, 0);
        if (st >= 0 && (st & DPY_MF_CHECKED))
            return it.id;
    }
    return 0;
}

char *XwGetMenuItemText(XwMenuItem *menu, intptr_t id, char *buf)
{
    if (!buf)
        return buf;
    XwMenuItem *it = XwFindMenuItem(menu, id);
    // The buffer must hold XW_MENU_TEXT characters. It gets "" for an unknown id, and the label
    // without the dots MI_DOTS adds on screen.
    snprintf(buf, XW_MENU_TEXT, "%s", it && it->text ? label_of(*it) : "");
    return buf;
}

static int track(DpyMenu tree)
{
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    DpyWindow owner = XwMainWindow ? XwMainWindow->native : 0;
    return dpy_track_popup(tree, DPY_TPM_RETURNCMD | DPY_TPM_NONOTIFY, px, py, owner);
}

int XwPopupMenu(XwMenuItem *menu)
{
    DpyMenu tree = XwBuildMenu(menu);
    if (!tree)
        return 0;
    // The tree is shown as the submenu of a temporary menu. It has to be taken out again before
    // that menu is destroyed, or it would be destroyed too while its array still records the
    // handle.
    DpyMenu wrap = dpy_menu_create();
    dpy_menu_append(wrap, DPY_MF_POPUP, tree, "");
    int cmd = track(dpy_menu_submenu(wrap, 0));
    dpy_menu_remove(wrap, 0); // the tree stays built
    dpy_menu_destroy(wrap);
    // The right press that closed the menu is not for the program.
    dpy_remove_message(0, DPY_RBUTTONDOWN);
    return cmd;
}

int XwPopupList(const char *const *texts, int)
{
    if (!texts)
        return -1;
    DpyMenu h = dpy_menu_create();
    for (int i = 0; texts[i]; i++) {
        char text[XW_MENU_TEXT];
        snprintf(text, sizeof text, "%.60s", texts[i]);
        // Commands count from 1 because 0 means nothing was picked: the third text is command 3
        // and returns 2, and a dismissed list returns -1. A separator uses up its number too, so
        // results stay indexes into texts.
        dpy_menu_append(h, *text ? 0u : (uint32_t)DPY_MF_SEPARATOR, (uintptr_t)(i + 1), text);
    }
    int cmd = track(h);
    dpy_menu_destroy(h);
    return cmd - 1;
}
