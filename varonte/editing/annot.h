// Annotations: short captioned texts on an 80 x 25 character grid, stored in the design and
// as 100 defaults in the preferences, with $-variables for the design's properties and the
// date. The records, their editing and the expansion; the dialog lives in ui/.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

struct Document;

// The stored annotation (the design's annotations tag, the preferences' default slots).
struct AnnotText {
    uint8_t column; // 0-79
    uint8_t row;    // 0-24
    uint8_t kind;   // 0, or 1-18: the text becomes that kind's predefined text on loading
    uint8_t unused;
    char caption[62];
    char text[62];
};
static_assert(sizeof(AnnotText) == 128, "AnnotText is a 128-byte stored record");

enum {
    ANNOT_RECORDS = 100,
    ANNOT_COLUMNS = 80,
    ANNOT_ROWS = 25,
    ANNOT_CELL = 10,
    ANNOT_EDIT_NONE = 0,
    ANNOT_EDIT_CAPTION = 2,
    ANNOT_EDIT_TEXT = 3,
};

struct AnnotRecord {
    void *window;
    uint8_t expand; // $-variables shown expanded
    uint8_t edit;   // ANNOT_EDIT_*
    int cursor;
    AnnotText stored;
};

// The dialog's working set.
struct AnnotList {
    AnnotRecord records[ANNOT_RECORDS];
    int count;
    int edited;      // -1 none
    int click_edit;  // edit state given by a click: text for a design, caption for defaults
    int mode;        // 1 design, 2 defaults
};

// Formats a length value (pixels, or pixels per mm x 1e6) in a unit into buf (32 bytes).
using AnnotFormat = char *(*)(char *buf, int value, int code);

// What the expansion reads besides the record.
struct AnnotContext {
    const Document *doc;
    int length_unit;     // for names without a suffix
    int resolution_unit; // likewise for resolutions
    time_t now;
    AnnotFormat format;
};

// The predefined text of kind 1-18, "" for any other.
const char *annot_kind_text(int kind);
// Applies and clears the predefined kind (kinds outside 1-18 are cleared alone).
void annot_reset_text(AnnotText *a);
// Loads count stored annotations (absolute value, at most 100) for a dialog of mode.
void annot_load(AnnotList *list, const AnnotText *source, int count, int mode);
// The annotations with a caption or text, in order, into out; their number.
int annot_store(const AnnotList *list, AnnotText *out);
// Replaces the design's annotations with the kept ones; false when memory is short (the
// design then has none).
bool annot_store_design(const AnnotList *list, Document *d);
// The display text: raw while not expanding or edited, else with its variables replaced
// (at most 255 characters).
std::string annot_expand_text(const AnnotRecord *r, const AnnotContext *ctx);
// Appends a record at a grid cell and makes it the edited one; -1 when 100 exist.
int annot_append(AnnotList *list, int column, int row);
// Stops editing every annotation.
void annot_stop_editing(AnnotList *list);
// Starts editing record i with the click edit state, cursor at the end.
void annot_start_editing(AnnotList *list, int i);
// A key or character (32-255) for the edited record: 1 when it changed anything, 0 when
// ignored, -1 when refused (full).
int annot_key(AnnotList *list, int key);
// Moves record i to a cell when it is inside the grid; 1 when it moved.
int annot_move(AnnotList *list, int i, int column, int row);
