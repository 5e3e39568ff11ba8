// The colour library editor: the library window as an editing surface, slot by slot, with
// undo, auto-numbered names, typed values, drags and instrument readings.
#pragma once
#include <cstdint>

#include "libs/base/prru_records.h"

enum { CLIB_EDIT_NAME = 311, CLIB_EDIT_VALUE = 531, CLIB_EDIT_STYLE = 506, CLIB_EDIT_ENTRY_DIALOG = 515 };

struct ClibEditorState {
    int open;
    char name_template[32];
    int label_style;    // 0 code, 1 atlas number, 2 hexadecimal, 3 decimal
    int profile;        // measuring ColorProfileHandle, 0 none
    char profile_text[80];
    int picked_rgb;
    int was_docked;
};
extern ClibEditorState clib_editor;

// Requests: 3 open and run, 2 refresh with auto-numbering, 6 refresh, 12 after an undo;
// EV_SELECT, EV_NOTIFY, EV_TEXTCHANGED, EV_CONFIG of the library window; and the editor
// commands (137, 208, 209, 270, 314, 315, 311, 531, 506, 515, 10000-10049) by id.
int clib_editor_proc(int request);

// The next auto-numbered name of a template (at most 31 characters) into out[32].
void clib_edit_template_next(const char *tmpl, char out[32]);
// Editing steps on the current library (what the window's events do); each pushes undo.
// Value text into the selected slot: 1 taken, 0 refused (beep).
int clib_edit_value(const char *text);
// Name text into the selected slot.
void clib_edit_name(const char *text);
void clib_edit_command(int id);
// A drag from slot `from` over `path` (n slots), Ctrl moving instead of exchanging.
void clib_edit_drag(int from, const int *path, int n, int ctrl);
// An instrument reading in the current colour.
void clib_edit_measured();
// Field refresh (2 with auto-numbering, 6 without); the value text of an entry.
void clib_edit_refresh(int request);
const char *clib_edit_value_text(const ColorEntry *entry, int style);
// The state changes of opening and closing, without the window.
void clib_edit_begin();
void clib_edit_end();
