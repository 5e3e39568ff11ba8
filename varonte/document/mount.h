// Layer mounting: a layered design built from separate image files, one file per
// colour layer, aligned at their origins at a common resolution. The mounting table,
// reading a file's information, the composition, and the mounting dialog (command 27).
#pragma once
#include <cstdint>
#include <string>

struct ScreenRecord;
struct ScreenContext;

enum {
    MOUNT_MAX = 48,        // records, record 0 the base layer
    MOUNT_PATH_MAX = 1024,
    MOUNT_TONES_MAX = 80,
};

enum { MOUNT_UNREAD = 0, MOUNT_READ = 1, MOUNT_READING = 2 };

// One layer file. Record 0 stands for the base layer and holds no file.
struct MountLayer {
    uint32_t colour;           // 0x00RRGGBB
    double x_res, y_res;       // pixels per millimetre (10 when the file gives none)
    double x_scale, y_scale;   // 1 unless rescaled
    ScreenRecord *screen;      // during a composition
    ScreenContext *context;
    int32_t height, width, origin_x, origin_y;
    int32_t x0, y0, x1, y1;    // placement in the design, inclusive
    int32_t colours;           // 2 or 256
    int32_t noise;             // 0..8
    uint8_t state;             // MOUNT_UNREAD, MOUNT_READ, MOUNT_READING
    char path[MOUNT_PATH_MAX];
    char tones[MOUNT_TONES_MAX]; // "#%d %s" for n tones, else a screen file of the Rasters folder
    char curve_path[MOUNT_PATH_MAX];
    uint8_t curve[256];
    uint8_t knock_out, rescaled, keep_origin;
};

extern MountLayer mount_layers[MOUNT_MAX];
extern int mount_count;               // records in use, the base layer included
extern int mount_common_resolution;   // option: layers rescaled to the largest resolution
extern int mount_random_dither;       // option: random tone dithering
extern int mount_colours_by_hand;     // colours were picked: no automatic colours
extern int mount_two_tone_table;      // bitmap separations through the bit-pattern table (on)
// The record that failed the last composition (0: none or the design as a whole).
extern int mount_failed_layer;

// Reads the information of record i: 0 read (always for record 0), 1 the file cannot
// be opened (the record stays in MOUNT_READING).
int mount_read_layer_info(int i);
// Appends a record for path; its index, or -1 when the table is full or the path too long.
int mount_add_file(const char *path);
void mount_remove(int i);
// Colours of hue (f - 1) / (count - 1) while none was picked by hand.
void mount_auto_colours();

// Composes records 1..count-1 into the open design. Every file is opened and the size
// checked before the open design is replaced; 0 done (also when cancelled), else an
// error number (errno or FILE_ERR_*) with mount_failed_layer naming the file, and the
// open design kept when the failure came before it was replaced.
int mount_compose();

// The report of a failed composition: the file of mount_failed_layer, shown as text, and
// the text of err.
std::string mount_failure_text(int err);
// Command 27: the dialog and, on OK, the composition.
void mount_layers_command();
// 3 opens the modal dialog: 1 OK, 0 cancelled.
int mount_dialog(int request);
// Files of a folder matching a series name containing "_01." ("_??." in its place),
// sorted by name; paths appended with mount_add_file. The number added.
int mount_add_series(const char *folder, const char *name);
