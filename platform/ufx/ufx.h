// The image-file library: foreign image files (TIFF, PNG, JPEG, BMP; Targa and EPS written
// only) and the suite's own designs (".dzn") behind one set of UFX_* calls, used by the main
// program, the daemons, the printer manager and the console tool.
//
// Reading: UFX_Open(path, "r") fills the image's UfxImageInfo and rows are read in any order
// with UFX_ReadIndexLine, UFX_ReadRGBLine or UFX_ReadMultiChannel; "i" fills the record only.
// Writing: UFX_Open(path, "w"), fill the record, UFX_WriteInfo, then every row in order with
// UFX_WriteRGBLine, UFX_WriteIndexLine or UFX_WriteRLELine, then UFX_Close. A written file
// goes to a temporary name beside the target and is renamed into place by UFX_Close only
// when every row was given and written, so a failed or stopped write never spoils a file
// that was already there. A new file follows the umask; a replaced one keeps its mode.
//
// Every call that returns an int returns 0 on success. A failure sets the library's error
// number (UFX_GetError, per thread) and errno to one of UFX_ERR_* or a system code
// (ENOENT for a missing file, EACCES, EINVAL for a call the image cannot serve).
#pragma once
#include <cstddef>
#include <cstdint>

enum {
    UFX_ERR_SILENT = 3000,  // already reported to the user (callers set it, e.g. on cancel)
    UFX_ERR_VERSION = 3001, // a known format in a version or variant that is not supported
    UFX_ERR_HEADER = 3002,  // the header of the file is damaged
    UFX_ERR_FORMAT = 3003,  // not a file of any format the library knows
    UFX_ERR_WRITE = 3004,   // the file could not be written
    UFX_ERR_DATA = 3005,    // the image data behind a good header is damaged or cut short
};

// Image types: the kinds of image a format writes (its first option list) and, after
// reading, the kind of image the file holds.
enum {
    UFX_TYPE_BITMAP = 1,       // two colours
    UFX_TYPE_GREY = 2,         // grey levels, read as a palette of 256 greys
    UFX_TYPE_INDEXED = 3,      // palette indices
    UFX_TYPE_DESIGN = 4,       // the suite's design: palette, layers, colourways, repeat
    UFX_TYPE_RGB = 5,          // 24-bit R, G, B
    UFX_TYPE_CMYK = 6,         // multichannel: fabric, cyan, magenta, yellow, black
    UFX_TYPE_MULTICHANNEL = 7, // multichannel: fabric and one channel per layer record
};

// A colour of a colourway: the named colour and how it was given.
struct UfxColorEntry {
    uint8_t r, g, b;    // the colour shown and printed
    uint8_t kind;       // 0 RGB, 1 device R, G, B given, 2 Lab given (the colour entry kinds)
    char name[32];      // code or name, NUL-terminated
    int32_t device[3];  // kind 1: the three device values as typed
    float lab[3];       // kind 2: L, a, b
};

// One colour variant of a design: one entry per group, else per layer, else per colour.
struct UfxColorway {
    char name[256];
    int32_t count;            // entries; on writing 0 means the count implied above
    UfxColorEntry *entries;
};

// One colour layer (separation) of a layered design, or one channel of a multichannel file.
struct UfxLayer {
    int16_t tones;            // tone count (levels), 1..256
    uint8_t r, g, b;          // the ink at full strength
    char name[40];
    char tone_set[40];        // halftone screen file name; empty = uniform tones
    uint8_t levels[256];      // nominal grey level of each tone (coverage)
    uint8_t values[256];      // ink strength of each tone (density)
    int8_t opacity;           // -100..100 percent; 0 plain overprint
    uint8_t *tone_bytes;      // one tone per palette colour (this layer's column of `combos`)
};

// A colour group of a design: colours that move together in colourways.
struct UfxGroup {
    uint8_t r, g, b;          // base colour
    int32_t count;
    uint32_t *indices;        // palette indices of the group
};

// The record that describes an open image. It lives only in memory, so it has named fields
// rather than the byte offsets of the library the suite was first written against. Where
// callers described a field in two ways, one reading serves all of them:
// - `format_id` and `format_option` are the two values of the save dialog. On writing,
//   `format_id` is the 1-based entry of the format's image type list (0 = chosen from the
//   record: indexed when there is a palette, else RGB) and `format_option` the 1-based entry
//   of its second option list (compression or quality; 0 = the format's default). On
//   reading, `format_id` is the UFX_TYPE_* of the file (6 and 7 are multichannel).
// - `colors` is the palette count; 0 means the image has no palette (RGB or multichannel).
// - `pivot_x`, `pivot_y` are the design's pivot, which layer mounting calls its origin.
// - Colourway entries carry R, G, B as bytes with the kind, the name and both kinds of
//   given values as named fields, so every caller reads what it needs without offsets.
// - Layer records carry tone count, colour, names, levels (coverage), values (density),
//   opacity (overprint) and the tone byte per colour; `combos` holds the same tones as one
//   table. On writing, `combos` is used when set, else the layers' tone bytes.
// - The screen fields and the pass fields are separate fields; all are kept.
// Arrays that a writer hangs on the record come from UFX_Alloc and are freed by UFX_Close;
// arrays of a read image belong to the image and are freed by UFX_Close.
struct UfxImageInfo {
    char name[256];           // image name (the file's base name)
    char description[64];     // "Varonte" for the suite's designs, else the format's name
    int32_t file_size;        // bytes (up to 2 GB; larger files show INT32_MAX)
    int32_t format_id;
    int32_t format_option;
    int32_t width, height;
    int32_t repeat_width, repeat_height;
    int32_t step_x, step_y;
    double x_res, y_res;      // pixels per millimetre; 0 = not given
    int32_t pivot_x, pivot_y;
    int32_t colors;           // palette entries; 0 = no palette
    int32_t layer_count;      // layers of a design, or channels of a multichannel image
    int32_t colorway_count;
    int32_t repeat_mode;
    int32_t marker_variant;   // of a design's stored values (0 none, 1, 2)
    uint8_t *palette;         // colors × 4 bytes: flag, R, G, B
    UfxLayer *layers;
    UfxColorway *colorways;
    UfxGroup *groups;
    int32_t group_count;
    uint8_t *combos;          // colors × layer_count tone bytes, one row per colour
    int32_t combination_mode; // how layers combine (the design's mix mode)
    int32_t image_mode;       // a design's image mode (1-6), 0 for foreign files
    int32_t index_bits;       // a design's stored value width (6-25), 0 otherwise
    uint16_t screen_option;   // halftone screen of a separation, kept in the design
    uint16_t dot_size;        // micrometres
    uint8_t passes;           // rows asked for: passes × height (0 or 1: one pass)
    uint8_t passes_ack;       // the writer sets 1 when it sends passes × height rows
};

// An open image. The first field points to its record, as callers expect of the handle.
struct UfxImage {
    UfxImageInfo *info;
    struct UfxState *state;
};
typedef UfxImage *UfxHandle;

// One entry of the format table.
struct UfxFormatInfo {
    char name[41];
    uint8_t output;               // non-zero: offered for output
    uint8_t readable;             // non-zero: files of this format are read
    char patterns[80];            // "*.tif|*.tiff"
    char siblings[121];           // the format's extensions, "|" between them: "tif|tiff"
    uint8_t type_count;           // first option list: image types the format writes
    uint8_t types[10];            // UFX_TYPE_* (5 = RGB)
    const char *type_names[10];
    uint8_t option_count;         // second option list: compression or quality
    const char *option_names[30];
    char companions[121];         // extensions of further files that belong to an image: "tfw"
};

// Modes: "r" read, "i" header only, "w" write in the format of the extension, "w,tif"
// TIFF and "w,dzn" the suite's design format whatever the extension.
UfxHandle UFX_Open(const char *path, const char *mode);
// 0 when done; a written image is finished and renamed into place. A writer closed before
// its last row (after a failed read or a cancel) or after a failure drops its file and
// returns -1. Frees the handle.
int UFX_Close(UfxHandle h);
int UFX_WriteInfo(UfxHandle h);

int UFX_ReadRGBLine(UfxHandle h, int row, uint8_t *rgb);          // width × 3 bytes
int UFX_ReadIndexLine(UfxHandle h, int row, uint32_t *indices);   // width palette indices
int UFX_ReadMultiChannel(UfxHandle h, int row, uint8_t *channels); // width × layer_count

int UFX_WriteRGBLine(UfxHandle h, const uint8_t *rgb);
int UFX_WriteIndexLine(UfxHandle h, const uint16_t *indices);
// One row as a design stores it: below 16 bits, 16-bit run words (value in the low `bits`
// bits, run length - 1 above them); 16 bits (17 without a marker variant) one u16 a pixel;
// wider, three bytes a pixel, most significant first. A value's top bit (2^(bits-1)) is
// the design's marker and is dropped for every format but the design's own.
int UFX_WriteRLELine(UfxHandle h, const void *words, int bits);

// Memory for the arrays a writer hangs on the record; freed by UFX_Close of that image.
void *UFX_Alloc(size_t bytes);
// The format table, `*count` entries; it lives as long as the program.
const UfxFormatInfo *UFX_FormatInfo(int *count);
// Before UFX_WriteInfo: the image type to write (UFX_TYPE_RGB: 24-bit RGB).
int UFX_SetImageType(UfxHandle h, int type);
// Later reads deliver colourway k (0-based): the record's palette takes its colours;
// -1 goes back to the image's own colours.
int UFX_SetColorways(UfxHandle h, int k);

// The library's error number of the last failure on this thread.
int UFX_GetError();

// What the file dialogs (ufx_dialog.h) are told: the language, their owner window, the
// colourway choice. The owner is a native window of the display layer, as
// (void *)(uintptr_t) of its DpyWindow; null: the program's main window.
void UFX_SetLocale(const char *text);
void UFX_SetOwnerWindow(void *window);
void UFX_OpenFileDialogOptions(int options);  // 2: offer the colourway choice next time
int UFX_GetSelectedColorways();               // colourway chosen in the last open dialog
