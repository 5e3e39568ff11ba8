// The radial repeat dialog (menu 82): centre, radius, positions, copies and rotation
// of the copies, then the current object merged round the circle.
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/object.h"
#include "varonte/document/doc.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/units.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
const uint32_t ON = WF_ENABLED | WF_VISIBLE;
XwEvent &E = XwCurrentEvent;

int radial_unit = UNIT_PIXELS; // stays between openings

// Tests the first character alone, so "-" or "." passes on its own, while empty text or a leading
// space or plus sign fails.
bool starts_number(const char *s) { return (s[0] >= '0' && s[0] <= '9') || s[0] == '-' || s[0] == '.'; }

// Text that does not start like a number counts as 0, which the test before the merge turns away.
// atoi stops at the first character it can't use, so "12.5" gives 12 and ".5" gives 0.
int read_count(XwWin *field)
{
    char buf[XW_TEXT_SIZE];
    XwGetText(field, buf);
    return starts_number(buf) ? atoi(buf) : 0;
}
} // namespace

void obj_radial_repeat_dialog()
{
    const Document &d = cur_doc;
    if (obj_current < 0 || !d.rows)
        return;
    radial_unit = unit_normalize(radial_unit);
    // The defaults are the middle of the design and a quarter of its shorter side: 800 by 600
    // gives centre 400, 300 and radius 150.
    int lengths[3] = {d.width / 2, d.height / 2, std::min(d.width / 4, d.height / 4)}; // cx, cy, radius
    // Runs parallel to lengths: the loops below use one index for the value, its control id and
    // its field.
    const int length_ids[3] = {368, 369, 366};
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    XwWin *win = XwCreateWindow(intptr_t(int(XWS_DIALOG) + int(XWS_SYSMENU) - 256), px - 125, py - 110, 250, 220, nullptr);
    if (!win)
        return;
    XwSetText(win, msg_text(734));
    const char *labels[5] = {"X", "Y", "R", "#", "n"};
    XwWin *fields[5] = {};
    char text[40];
    // Rows are 28 pixels apart. The first three fields hold lengths; the last two get ids 370 and
    // 371 and both start at 12.
    for (int i = 0; i < 5; i++) {
        int y = 8 + 28 * i;
        XwCreateLabel(win, labels[i], 0, 8, y, 40, 22, ON);
        if (i < 3)
            unit_format_length(text, lengths[i], radial_unit);
        else
            snprintf(text, sizeof text, "12");
        fields[i] = XwCreateTextField(win, text, i < 3 ? length_ids[i] : 370 + (i - 3), 55, y, 80, 22, ON);
    }
    units_combo(win, 145, 8, 0, 60, 0, radial_unit, 0);
    XwWin *rotate = XwCreateCheckBox(win, msg_text(235), 58, 8, 148, ON, 0);
    XwCreateButton(win, msg_text(52), 185, 30, 184, 90, 24, ON, 0);
    XwCreateButton(win, msg_text(41), 186, 130, 184, 90, 24, ON, 0);
    XwShowWindow(win, 1);
    // A field that is empty or does not start like a number leaves the last good length in place.
    auto read_length = [&](int i) {
        char buf[XW_TEXT_SIZE];
        XwGetText(fields[i], buf);
        if (starts_number(buf))
            lengths[i] = unit_parse_length(buf, radial_unit);
    };
    int result = 0;
    while (!result) {
        int t = XwNextEvent(win);
        bool mine = E.window == win;
        if (t == EV_NOTIFY && mine && E.id == 185) {
            result = 1;
        } else if ((t == EV_NOTIFY && mine && E.id == 186) || t == EV_CANCEL || (t == EV_KILLWIN && mine)) {
            result = -1;
        } else if (t == EV_TEXTCHANGED && mine) {
            for (int i = 0; i < 3; i++)
                if (E.id == length_ids[i])
                    read_length(i);
        } else if (t == EV_NOTIFY && mine && E.id == 306) {
            // The three fields are read while radial_unit is still the unit they were typed in.
            // Toggling first would parse the old text in the new unit and change the lengths.
            for (int i = 0; i < 3; i++)
                read_length(i);
            radial_unit = unit_toggle(radial_unit);
            for (int i = 0; i < 3; i++)
                XwSetText(fields[i], unit_format_length(text, lengths[i], radial_unit));
        }
    }
    int positions = 0, copies = 0, rot = 0;
    if (result > 0) {
        // The fields must be read before the window that owns them is destroyed.
        for (int i = 0; i < 3; i++)
            read_length(i);
        positions = read_count(fields[3]);
        copies = read_count(fields[4]);
        rot = XwGetValue(rotate) != 0;
    }
    XwDestroyWindow(win);
    // E is the shared current event, so its type is cleared to keep the event that closed the
    // dialog from being seen again by the code that runs next.
    E.type = 0;
    if (result <= 0)
        return;
    // Counts below 1 or a negative radius merge nothing.
    if (positions < 1 || copies < 1 || lengths[2] < 0)
        return;
    brush_panel(5);
    // The argument order differs from the array's: the radius, lengths[2], goes before the centre.
    obj_radial_repeat(positions, copies, rot, lengths[2], lengths[0], lengths[1]);
    obj_redraw_all(0);
}
