// Inline text input: a temporary field over a window, ended by Return, a right click or
// Escape.
#include "libs/xw/xw_internal.h"

#include <cstdio>

XwWin *xw_inline_field = nullptr;

int XwInputText(XwWin *parent, int x, int y, int w, int h, char *buf)
{
    if (!parent || !buf)
        return 0;
    XwWin *field = XwCreateTextField(parent, buf, 0, x, y, w, h, WF_ENABLED | WF_VISIBLE);
    if (!field)
        return 0;
    XwWin *outer = xw_inline_field;
    xw_inline_field = field;
    XwSetFocus(field);
    int r = 0;
    for (;;) {
        int t = XwNextEvent(field); // the other windows' input comes back here, their paints do not
        XwEvent &e = XwCurrentEvent;
        if (t == EV_TEXTCHANGED && e.window == parent && e.id == 0 && e.extra != XW_TEXT_LEFT) {
            char text[XW_TEXT_SIZE];
            XwGetText(field, text);
            snprintf(buf, XW_TEXT_SIZE, "%s", text);
            r = 1;
            break;
        }
        if (t == EV_CANCEL)
            break;
    }
    xw_inline_field = outer;
    field->bits &= (uint8_t)~XW_BIT_EDITED; // what was typed ends here, taken or not
    XwDestroyWindow(field);
    return r;
}
