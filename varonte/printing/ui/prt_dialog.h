// Small helpers the printers dialog and the profile manager share: a dialog centred on the
// main window, a child's text and state, and the events that close a modal loop.
#pragma once
#include "libs/xw/xw.h"

#include <cstddef>
#include <string>

// A fixed-size text field up to its first NUL.
std::string prt_dlg_field(const char *p, size_t size);
// A dialog window of w x h centred on the main window (or the screen), titled.
XwWin *prt_dlg_centred(int w, int h, const char *title);
std::string prt_dlg_text(XwWin *dlg, int id);
void prt_dlg_enable(XwWin *dlg, int id, bool on);
// A modal loop's closing events: close box, right click, Escape.
bool prt_dlg_closes(XwWin *dlg, int t);
// Whether a typed text fits its fixed field of size bytes. When not, an error box says so,
// naming the field by its label and the characters it holds, and dlg, still open with what
// was typed, comes back to the front.
bool prt_dlg_fits(XwWin *dlg, const char *label, const std::string &text, size_t size);
