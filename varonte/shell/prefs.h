// The workstation's preferences: the MainPrefs block (22,376 bytes, little-endian,
// field by field at fixed offsets), the ten recent documents and the monitor profile's
// name, each a raw file in the preference folder "<common data>/Varonte".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct XwMenuItem;

enum {
    PREFS_VERSION = 979,
    PREFS_SIZE = 22376,
    RECENT_COUNT = 10,
    RECENT_SLOT = 256,
    PROFILE_NAME_SIZE = 40,
    PANEL_COUNT = 12,
    ANNOT_MAX = 100,
};

// Offsets of the MainPrefs fields.
enum {
    MP_VERSION = 0x0000,       // u16
    MP_FRAME = 0x0002,         // i16 x4: main window x, y, w, h
    MP_RESERVED = 0x000E,      // i16 x2, 0..3000
    MP_SEP_TOOLS = 0x0014,     // 10 bytes
    MP_PANELS = 0x001E,        // 12 x 10 bytes: i16 x, y, w, h; u8 open; u8 flags
    MP_OPEN_DIALOG = 0x0096,   // 44 bytes
    MP_SAVE_DIALOG = 0x00C2,   // 44 bytes
    MP_INCH = 0x00EE,          // u8 0/1
    MP_PHYSICAL = 0x00EF,      // u8 0/1
    MP_DOC_UNDO = 0x00F0,      // u8
    MP_REMINDER = 0x00F2,      // i16 minutes
    MP_PRESSURE = 0x00F4,      // u8[256]
    MP_GREY = 0x01F4,          // u8[256]
    MP_LIBRARY = 0x02F4,       // char[40]
    MP_VIEW = 0x036C,          // u8: bit 0 toolbar, 1 scroll bars, 2 rulers, 3 maximised
    MP_OVERLAY = 0x036D,       // u8
    MP_FADE = 0x036E,          // u8 0..100
    MP_MARKER = 0x0370,        // u32
    MP_MARKER_PAINT = 0x0374,  // u32
    MP_ANNOTATIONS = 0x0378,   // 100 x 128 bytes
    MP_ANNOT_COUNT = 0x3578,   // i16
    MP_PRINT = 0x3D00,         // print settings to the end
    MP_CAPTION_FLAGS = 0x5641,
    MP_CAPTION_TEMPLATE = 0x5645,
    MP_CAPTION_W = 0x5748,     // f64 x4 from here
};
enum { PANEL_SIZE = 10, PANEL_OPEN = 8, PANEL_FLAGS = 9 };
enum { VIEW_TOOLBAR = 0x01, VIEW_SCROLLBARS = 0x02, VIEW_RULERS = 0x04, VIEW_MAXIMISED = 0x08 };

// Fields that failed validation (each is reset alone to its default).
enum : unsigned {
    PREFS_BAD_FRAME = 0x01,
    PREFS_BAD_RESERVED = 0x02,
    PREFS_BAD_INCH = 0x04,
    PREFS_BAD_PHYSICAL = 0x08,
    PREFS_BAD_FADE = 0x10,
};

extern uint8_t main_prefs[PREFS_SIZE];
// The recent documents' paths as on disk (what opens them); the menu shows their names as text.
extern char recent_files[RECENT_COUNT][RECENT_SLOT];
extern XwMenuItem recent_menu[RECENT_COUNT + 1];

// Every default of the block for a screen of sw x sh pixels.
void prefs_defaults(uint8_t *block, int sw, int sh);
// The fields of the block that fail validation on a screen of sw x sh (0: valid).
unsigned prefs_check(const uint8_t *block, int sw, int sh);
// Resets the failing fields alone and forces the library name's terminators; the mask reset.
unsigned prefs_repair(uint8_t *block, int sw, int sh);
int prefs_validate(); // 1 valid; also forces the terminators of the library name
void prefs_load();
// 1 when both files were written; 0 when the block is invalid or a write failed.
int prefs_save();
const char *prefs_folder();
// The report of a failed prefs_save, naming the folder as text.
std::string prefs_not_saved_text();

int prefs_inch();
int prefs_physical();

void recent_files_add(const char *path);
// 3 opens the modal preferences dialog; other requests do nothing.
void prefs_dialog(int request);
// Edits the preferences' grey curve in the curve editor until it is closed, then stores it.
int lut_grey_curve_dialog();
// 3 opens the modal image information window; 5 redraws it.
void image_info_proc(int request);
// Its rows for the open design: label slot, value text, drawn grey.
struct InfoRow {
    int slot;
    std::string value;
    bool grey;
};
int image_info_rows(InfoRow *rows); // 10 rows
void display_profile_load_name();
void display_profile_save_name();
void display_profile_apply();
// A name that may be joined to a folder: no separator, not "." or "..", not empty.
bool prefs_plain_name(const char *name);
// The last colour library's name (MP_LIBRARY) as text, the form the library is loaded by.
// Versions before names were text kept the file's name as the disk has it (UTF-8): a field
// that names no file of `folder` as text, but one as the disk's name, is read so.
std::string prefs_library_text(const char *stored, const std::string &folder);
int prefs_document_snapshots();            // whole-design undo snapshots are on
const uint8_t *prefs_grey_curve();         // 256 bytes: black generation of new CMYK designs
int prefs_length_unit();                   // 1 pixels, 2 millimetres, 3 inches
int prefs_resolution_dpi();                // resolutions shown in dots per inch
int prefs_fade_percent();                  // 0..100: faded colours of the isolate views
uint32_t prefs_marker_colour(int paint12); // highlight of marked pixels; paint12: paint mode 12
