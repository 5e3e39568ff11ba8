// The new-image dialog window: fields in the current unit, the unit and
// resolution-unit buttons, the type list, the background colour and OK.
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "varonte/colourtools/picker.h"
#include "varonte/document/newdoc.h"
#include "varonte/shell/app.h"
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

enum {
    ID_WIDTH_LABEL = 1,
    ID_WIDTH = 2,
    ID_HEIGHT_LABEL = 3,
    ID_HEIGHT = 4,
    ID_RES_LABEL = 5,
    ID_RES = 6,
    ID_UNIT = 7,
    ID_RES_UNIT = 8,
    ID_TYPE = 9,
    ID_COLOUR = 10,
    ID_OK = 185,
    ID_CANCEL = 186,
};

// Message slots of the dialog's texts.
enum {
    MSG_WIDTH = 763, MSG_HEIGHT = 868, MSG_RESOLUTION = 66, MSG_TITLE = 867, MSG_BACKGROUND = 870,
    MSG_PIXELS = 871, MSG_MM = 872, MSG_INCHES = 873, MSG_PX_PER_MM = 874, MSG_DPI = 875,
};

// The image types in list order.
const int type_slots[] = {219, 147, 869, 220, 221, 65};

const char *unit_name(int unit)
{
    return msg_text(unit == UNIT_PIXELS ? MSG_PIXELS : unit == UNIT_INCHES ? MSG_INCHES : MSG_MM);
}

void format_number(char *buf, size_t n, double v, int decimals)
{
    snprintf(buf, n, "%.*f", decimals, v);
    // Trailing zeros of the decimals say nothing.
    char *dot = nullptr;
    // Finds the last dot. Without decimals there is none, and the zeros of "100" must stay.
    for (char *p = buf; *p; p++)
        if (*p == '.')
            dot = p;
    if (dot) {
        char *end = dot + strlen(dot) - 1;
        // "2.50" becomes "2.5". For "3.00" the loop stops at the dot, which is then removed as
        // well, leaving "3".
        while (end > dot && *end == '0')
            *end-- = 0;
        if (end == dot)
            *dot = 0;
    }
}

// Ties the window to the caller's settings. The settings are the master copy: events change s
// first, and show_fields then writes it back to the widgets. s is not owned and must outlive the
// dialog.
struct Dialog {
    XwWin *win;
    DocNewSettings *s;
    // False while the text last read is no usable number. The settings then still hold the
    // previous value, so they alone could not tell that OK must wait.
    bool fields_ok = true;

    XwWin *child(int id) const { return XwFindChild(win, id); }

    // Rewrites all fields from the settings, replacing whatever text they hold, so it is not
    // called while a number is still being typed.
    void show_fields()
    {
        char buf[64];
        int decimals = s->unit == UNIT_PIXELS ? 0 : 2;
        format_number(buf, sizeof buf, s->width, decimals);
        XwSetText(child(ID_WIDTH), buf);
        format_number(buf, sizeof buf, s->height, decimals);
        XwSetText(child(ID_HEIGHT), buf);
        // The stored value is in pixels per mm; 10 shows as 254 in dots per inch.
        format_number(buf, sizeof buf, s->res_dpi ? s->resolution * 25.4 : s->resolution, 2);
        XwSetText(child(ID_RES), buf);
        XwSetText(child(ID_UNIT), unit_name(s->unit));
        XwSetText(child(ID_RES_UNIT), msg_text(s->res_dpi ? MSG_DPI : MSG_PX_PER_MM));
        XwSetValue(child(ID_COLOUR), intptr_t(s->background));
        update_ok();
    }

    void update_ok() { XwEnableWindow(child(ID_OK), fields_ok && doc_new_ok_enabled(s)); }

    // A field re-read; while typing a text that is no number only holds OK back.
    void read_field(int id, bool done)
    {
        int field = id == ID_WIDTH ? NEWDOC_WIDTH : id == ID_HEIGHT ? NEWDOC_HEIGHT : NEWDOC_RESOLUTION;
        char buf[XW_TEXT_SIZE];
        // On a refused text doc_new_set_field keeps the old value in s, which the step below can
        // put back.
        fields_ok = doc_new_set_field(s, field, XwGetText(child(id), buf)) != 0;
        // Once editing ends, the unusable text is replaced by the kept value, so the field is good
        // again. During typing it is left alone, or a half-written number would be overwritten.
        if (done && !fields_ok) {
            fields_ok = true;
            show_fields();
        }
        update_ok();
    }

    // The lengths keep their size in pixels when the unit changes.
    void step_unit()
    {
        int w, h;
        // Must be taken before the unit changes, as the size is worked out from the old one. If it
        // is not usable, the numbers stay as typed and only the unit moves on.
        bool sized = doc_new_pixel_size(s, &w, &h) == 0;
        // Steps from pixels (1) to mm (2) to inches (3) and back to pixels, since 3 % 3 + 1 is 1.
        s->unit = s->unit % 3 + 1;
        if (sized) {
            // Pixels per unit: 2540 pixels at 10 per mm become 254 mm or 10 inches. Since w and h
            // are whole pixels, a fraction of a pixel in the old length is dropped.
            double per = s->unit == UNIT_PIXELS ? 1 : s->unit == UNIT_MM ? s->resolution : s->resolution * 25.4;
            s->width = w / per;
            s->height = h / per;
        }
        show_fields();
    }
};

} // namespace

// Runs the window on the caller's settings, which are edited directly. They may therefore have
// changed even when 0 is returned, and the caller should use them only after 1.
int doc_new_dialog_window(DocNewSettings *s)
{
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    // In drop-watcher mode these widgets stay visible but disabled, and the height is hidden
    // altogether. The width is the one setting left open.
    const uint32_t locked = s->drop_watcher ? WF_VISIBLE : on; // fixed by the drop-watcher station
    const uint32_t height_shown = s->drop_watcher ? 0 : on;
    // One entry more than there are types, which stays null and ends the list.
    const char *type_names[std::size(type_slots) + 1] = {};
    // The rows follow type_slots, whose order must match the NEWDOC_ values: s->type selects the
    // row, and a picked row goes back as the type unchanged.
    for (size_t i = 0; i < std::size(type_slots); i++)
        type_names[i] = msg_text(type_slots[i]);
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(MSG_WIDTH), ID_WIDTH_LABEL, 10, 12, 80, 22, on | WF_COLON | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_WIDTH, 95, 12, 100, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(MSG_HEIGHT), ID_HEIGHT_LABEL, 10, 42, 80, 22, height_shown | WF_COLON | WF_LEFT, 0, 0, 0,
         0, 0},
        {WK_TEXTFIELD, "", ID_HEIGHT, 95, 42, 100, 22, height_shown, 0, 0, 0, 0, 0},
        {WK_BUTTON, unit_name(s->unit), ID_UNIT, 205, 12, 70, 22, locked, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(MSG_RESOLUTION), ID_RES_LABEL, 10, 72, 80, 22, on | WF_COLON | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_RES, 95, 72, 100, 22, locked, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(MSG_PX_PER_MM), ID_RES_UNIT, 205, 72, 70, 22, locked, 0, 0, 0, 0, 0},
        {WK_LISTBOX, type_names, ID_TYPE, 10, 104, 185, 100, locked, s->type, 0, 0, 0, 0},
        {WK_COLORBUTTON, msg_text(MSG_BACKGROUND), ID_COLOUR, 205, 104, 110, 24, locked, int32_t(s->background), 0, 0,
         0, 0},
        {WK_BUTTON, msg_text(52), ID_OK, -190, -34, 85, 24, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(41), ID_CANCEL, -95, -34, 85, 24, on, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwWin *parent = ui_main_window();
    int x = parent ? parent->x + 80 : 100, y = parent ? parent->y + 60 : 100;
    Dialog dlg;
    dlg.win = XwCreateWindow(-250, x, y, 330, 260, nullptr);
    dlg.s = s;
    XwSetText(dlg.win, msg_text(MSG_TITLE));
    XwCreateWidgets(dlg.win, table, 0, 0);
    XwSetValue(dlg.child(ID_TYPE), s->type);
    // Needs the widgets in place, and also sets the first state of the OK button.
    dlg.show_fields();
    XwShowWindow(dlg.win, 1);
    dpy_raise(dlg.win->native); // in front of the main window, as every modal box
    int result = 0;
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg.win);
        const XwEvent &e = XwCurrentEvent;
        if (e.window != dlg.win)
            continue;
        switch (t) {
        case EV_KILLWIN: open = false; break;
        case EV_TEXTCHANGING:
        case EV_TEXTCHANGED:
            // Both events read the field, but only EV_TEXTCHANGED counts as finished and may put
            // the old number back.
            if (e.id == ID_WIDTH || e.id == ID_HEIGHT || e.id == ID_RES)
                dlg.read_field(e.id, t == EV_TEXTCHANGED);
            break;
        case EV_NOTIFY:
            switch (e.id) {
            case ID_OK:
                // Checked again so that 1 is returned only with settings that doc_new_create
                // accepts, whatever state the button was in.
                if (dlg.fields_ok && doc_new_ok_enabled(s)) {
                    result = 1;
                    open = false;
                }
                break;
            case ID_CANCEL: open = false; break;
            case ID_UNIT: dlg.step_unit(); break;
            case ID_RES_UNIT:
                // Changes just the way the resolution is shown and typed; the stored value, and
                // with it the pixel size, stays the same.
                s->res_dpi = !s->res_dpi;
                dlg.show_fields();
                break;
            case ID_TYPE:
                // A new type may bring its own default background, so the colour button is
                // refreshed along with the fields.
                doc_new_set_type(s, int(e.value));
                dlg.show_fields();
                break;
            case ID_COLOUR: {
                uint32_t rgb = s->background;
                if (palwin_pick_one_color(&rgb)) {
                    s->background = rgb & 0xFFFFFF;
                    // From here on a change of type leaves the background as picked.
                    s->background_picked = 1;
                    dlg.show_fields();
                }
                break;
            }
            default: break;
            }
            break;
        default: break;
        }
    }
    XwDestroyWindow(dlg.win);
    return result;
}
