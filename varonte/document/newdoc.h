// The new-image dialog: size, resolution, image type and background of an
// empty design. The values and the creation stand apart from the window.
#pragma once
#include <cstdint>

enum {
    NEWDOC_BITMAP = 0,
    NEWDOC_GREY = 1,
    NEWDOC_INDEXED = 2,
    NEWDOC_CMY = 3,
    NEWDOC_CMYK = 4,
    NEWDOC_LAYERS = 5,
};
enum { UNIT_PIXELS = 1, UNIT_MM = 2, UNIT_INCHES = 3 };
enum { NEWDOC_WIDTH = 0, NEWDOC_HEIGHT = 1, NEWDOC_RESOLUTION = 2 };

inline constexpr double NEWDOC_DROP_WATCHER_RES = 23.62204724409449; // 600 dpi in pixels per mm
inline constexpr int NEWDOC_DROP_WATCHER_HEIGHT = 2558;

struct DocNewSettings {
    int unit;          // UNIT_*
    double width;      // in the unit
    double height;
    double resolution; // pixels per mm
    int res_dpi;       // the resolution is shown in dots per inch
    int type;          // NEWDOC_*
    uint32_t background; // 0xRRGGBB
    int background_picked;
    int drop_watcher;
};

void doc_new_defaults(DocNewSettings *s);
// Choosing a type also sets the background, unless the user picked one.
void doc_new_set_type(DocNewSettings *s, int type);
// A typed field; 0 (and the value kept) when the text is no usable number.
int doc_new_set_field(DocNewSettings *s, int field, const char *text);
// Size in pixels (truncated); 0, or -1 outside what a design can hold.
int doc_new_pixel_size(const DocNewSettings *s, int *width, int *height);
int doc_new_ok_enabled(const DocNewSettings *s);
// Replaces the open design by a new empty one; 0, or -1 when the settings are not usable.
int doc_new_create(const DocNewSettings *s);
// Asks before discarding changes, shows the dialog and creates the design on OK.
void doc_new_dialog();
// The dialog window: edits s; 1 on OK, 0 cancelled.
int doc_new_dialog_window(DocNewSettings *s);
