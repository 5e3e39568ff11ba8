/*
 * Keeps the title, sub-mode menu and kind of the current tool, builds the status line from them,
 * and holds the filled switch of the shapes. A tool hands these over once; later calls with null
 * or 0 keep the stored values and just rebuild the text. The checked menu item is itself the
 * record of the sub-mode, so a change of mode moves the check mark.
 */
#include "varonte/editing/engine.h"
#include "varonte/editing/flood.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/editing/text_tool.h"
#include "varonte/shell/command.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/status.h"
#include "varonte/shell/units.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <cstdio>
#include <cstdlib>

int shape_filled = 0;
int shape_handle_cursor[10] = {};

namespace {
struct StatusState {
    const char *title = nullptr;
    XwMenuItem *menu = nullptr;
    int kind = 0;
} status;

// A menu label: loaded text, or its message slot ("#n") before the texts are resolved.
const char *item_label(const XwMenuItem &it)
{
    if (it.text && it.text[0] == '#') {
        const char *t = msg_text(atoi(it.text + 1));
        return t ? t : "";
    }
    return it.text ? it.text : "";
}

// The text must not be null here; callers stop at the null text that ends a menu.
bool selectable(const XwMenuItem &it) { return it.text[0] && it.id > 0 && !(it.flags & MI_HIDDEN); }

const XwMenuItem *checked_item(const XwMenuItem *menu)
{
    if (!menu)
        return nullptr;
    for (const XwMenuItem *i = menu; i->text; i++)
        if (selectable(*i) && (i->flags & MI_CHECKED))
            return i;
    return nullptr;
}
} // namespace

// Returns 0 without a menu or a checked item, so that the caller can use its own default.
int shape_checked_submode(const XwMenuItem *menu)
{
    const XwMenuItem *i = checked_item(menu);
    return i ? int(i->id) : 0;
}

void shape_tool_status(const char *title, XwMenuItem *menu, int kind)
{
    int cmd = command_get();
    // Other commands leave the status line and the stored values untouched.
    if ((cmd < 127 || cmd > 135) && cmd != TEXT_TOOL_CMD)
        return;
    if (cmd == TEXT_TOOL_CMD)
        status.menu = nullptr; // the text tool has no sub-modes
    if (title)
        status.title = title;
    if (menu)
        status.menu = menu;
    if (kind)
        status.kind = kind;
    char text[512];
    const XwMenuItem *sel = checked_item(status.menu);
    char label[256];
    snprintf(label, sizeof label, "%s", app_lowercase_copy(sel ? item_label(*sel) : ""));
    int n = snprintf(text, sizeof text, "%s: %s ", status.title ? status.title : "", label);
    // snprintf returns the length it wanted, so n can pass the buffer size; the test then stops
    // further appends before the subtraction could wrap.
    auto append = [&](const char *s) {
        if (n >= 0 && size_t(n) < sizeof text && s)
            n += snprintf(text + n, sizeof text - size_t(n), "%s", s);
    };
    switch (status.kind) {
    case STATUS_FILLED:
        if (brush_settings.paint_mode == 5)
            shape_filled = 1;
        if (shape_filled)
            append(app_lowercase_copy(msg_text(496)));
        break;
    case STATUS_PAINT:
        if (paint_repeat_flag)
            append(msg_text(622));
        break;
    case STATUS_FILL:
        if (flood_mode_mixing())
            append(msg_text(615));
        break;
    default: break;
    }
    if (const char *mode = paint_mode_name()) {
        append(" - ");
        append(mode);
    }
    status_set_text(text);
}

void shape_next_mode()
{
    XwMenuItem *m = status.menu;
    if (!m)
        return;
    int count = 0, at = -1;
    for (int i = 0; m[i].text; i++, count++)
        if (selectable(m[i]) && (m[i].flags & MI_CHECKED))
            at = i;
    // Ends on the current item itself if no other can be chosen: with 5 items and at = 3 it tries
    // 4, 0, 1, 2, 3. With nothing checked, at = -1 starts it at item 0.
    for (int k = 1; k <= count; k++) {
        int i = (at + k) % count;
        if (selectable(m[i])) {
            XwCheckMenuRadio(m, 0, 0, m[i].id);
            break;
        }
    }
    shape_tool_status(nullptr, nullptr, 0);
}

void shape_submode_popup()
{
    if (!status.menu)
        return;
    int choice = XwPopupMenu(status.menu);
    if (choice > 0)
        XwCheckMenuRadio(status.menu, 0, 0, choice);
}

// The value 7 flips the switch, 0 clears it and others set it; paint mode 5 then forces it on.
void shape_toggle_filled(int value)
{
    shape_filled = value == 7 ? !shape_filled : value != 0;
    if (brush_settings.paint_mode == 5)
        shape_filled = 1;
    toolbar_update(6);
    shape_tool_status(nullptr, nullptr, 0);
    XwCurrentEvent.type = 1035;
}

// Returns 2 for filled and 1 for outline, and may itself change shape_filled.
int shape_fill_mode()
{
    if (brush_settings.paint_mode == 5)
        shape_filled = 1;
    return shape_filled ? 2 : 1;
}

void shape_handle_cursors_init()
{
    static const int slots[10] = {0, 14, 9, 15, 11, 7, 10, 12, 8, 13};
    for (int i = 0; i < 10; i++)
        shape_handle_cursor[i] = slots[i];
}
