// The Document record: header, owned tables and the row tables of segments.
#pragma once
#include "libs/base/prru_records.h" // PaletteEntry, SelectionRecord, LayerRecord, Colorway
#include <climits>
#include <cstddef>
#include <cstdint>

enum {
    MODE_BITMAP = 1,
    MODE_GREY = 2,
    MODE_INDEXED = 3,
    MODE_CMY = 4,
    MODE_FABRIC_CMYK = 5,
    MODE_LAYERS = 6,
};

enum {
    DOC_EMPTY = 0,
    DOC_SAVED = 1,
    DOC_MODIFIED = 2,
};

// Limits enforced at creation, open and import.
enum {
    DOC_MAX_WIDTH = 255 * 1024, // a stored line holds at most 255 blocks
    DOC_MAX_HEIGHT = 0x7FFFFF,  // rows a session key and the undo journal can name
    DOC_MAX_LAYERS = 48,
    DOC_EMPTY_PALETTE = 100,    // palette room of an empty document
};

// Palette capacity, the level at which painting stops adding colours and the
// level above which layer tone counts are reduced.
enum {
    PAL_CAPACITY = 16777216,
    PAL_PAINT_STOP = PAL_CAPACITY - 50000,
    PAL_REDUCE_THRESHOLD = PAL_CAPACITY - 380000,
};

static_assert(sizeof(PaletteEntry) == 4, "PaletteEntry is four bytes");

// What a record holds as a floating object (zero in a fresh record unless said).
enum {
    OBJ_MAP_PAIRS = 32,         // room of one mapping list, the end mark included
    OBJ_MAP_ANY = 0xFFFFFFFEu,  // any design colour (from), the average (to)
    OBJ_MAP_END = 0xFFFFFFFFu,
};
struct ObjectFields {
    uint32_t **map_lists;   // per object colour: null, or OBJ_MAP_PAIRS (from, to) pairs ended by OBJ_MAP_END
    int32_t map_list_count; // entries of map_lists
    uint8_t shares_model;   // 1: indices or tones read in the design's own model
    uint8_t keeps_file;     // 1: the file is the user's and outlives the object
    int32_t hidden;         // 1 while in the tray
    uint32_t *thumbnail;    // 88 x 88 while hidden
    int32_t index_offset;   // design index of object colour 0 when appended (default -1)
    int32_t first_layer;    // design layer of object layer 0 when appended
    uint8_t *transparent;   // per object colour (2^bits bytes): 1 never drawn or merged
    uint32_t *display;      // per object colour, 0x00RRGGBB
    uint8_t layer_off[65];  // per object layer: 1 takes no part
    uint8_t density;        // default 255
    uint8_t grain;
    uint8_t threshold;      // default 255
    uint8_t opacity;        // default 255
    uint8_t soft_edge;
    uint8_t blend_mode;     // 0-6
    int32_t pos_x, pos_y;   // top-left in design pixels
    int32_t preview_w, preview_h;
    int32_t preview_skip_x, preview_skip_y;
};

// The open design and every floating object, piece, mapped design and snapshot.
// The pointer fields make the record larger than the 1248 bytes of the 32-bit
// layout; nothing stored depends on its size, since files are written field by field.
struct Document {
    // Image description, stored as the document file's header.
    int32_t width;
    int32_t height;
    int32_t repeat_width;
    int32_t repeat_height;
    int32_t step_x; // brick
    int32_t step_y; // drop
    int32_t pivot_x;
    int32_t pivot_y;
    int32_t colours;
    double x_res; // pixels per mm
    double y_res;
    uint8_t index_bits; // 6-25, 0 before the raster exists
    uint8_t marker_variant; // 0 none, 1 shown like unmarked, 2 tinted
    uint8_t repeat_mode;
    uint8_t image_mode;
    uint8_t mix_mode;

    char path[PATH_MAX]; // any path the system takes
    uint8_t state;
    uint32_t *display_table; // file-mapped, 2 x (2^(bits-1) + 10) entries
    uint32_t colourway_panes[105];
    SelectionRecord *selection;
    PaletteEntry *palette;
    int32_t palette_room; // entries the palette array holds
    char (*annotations)[128];
    int16_t annotation_count;
    LayerRecord *layers;
    int16_t layer_count;
    Colorway *colourways;
    int16_t colourway_count;
    int32_t *outline; // (x, y) pairs
    int16_t outline_count;
    uint8_t *combo_table; // file-mapped, one tone byte per layer for every index
    OutputSettings *output_settings;
    SeparationGroup *sep_groups;
    int16_t sep_group_count;

    // Floating object or piece state.
    void *obj_rows;
    ObjectFields obj;
    int32_t container_mode; // mapped design

    uint32_t *row_buffer;  // one decoded row (width entries)
    void *row_buffer2;
    uint8_t ***rows;       // per row, its array of segment pointers
    uint16_t segs_per_row;
    uint16_t *seg_widths;
    uint16_t *size_storage;  // rows x segments size words, row-major
    uint8_t **seg_storage;   // rows x segments segment pointers, row-major
    void *stroke_work[2];
    uint16_t **size_rows;    // per row, into size_storage
    uint8_t *format_bytes;   // rows x segments (bits << 3 | variant); null in a mapped design

    // Mapped design.
    void *map_base;
    uint64_t map_size;
    int map_fd;
    int map_handle;
};

extern Document cur_doc; // the open design
// Names the open design's raster: a new number at every doc_new_raster, so that an undo
// step is only applied to the raster it was recorded on.
extern uint32_t doc_raster_serial;

// Header check of the limits; 0 when the header can be built, else -1.
int doc_check_header(const Document *d);

void doc_free();
void pal_alloc(const PaletteEntry *entries);
int doc_new_raster(const char *name, int flag);
void doc_init_rows(int first_row, int redraw);
int pal_set_index_bits(int bits, int flag);
// Sets the design's marker variant; turning markers on or off also switches the current
// segment format, so that segments written from then on keep their marks.
void doc_set_marker_variant(int variant);
int doc_classify_mode(const Document *d);
void doc_set_mode(int mode);
uint32_t *doc_index_histogram(uint32_t *counts);
void doc_recode_segments(int new_count, const uint32_t *map, int redraw);
// Maps the design file named in d->path read-only under d's header; 0 done
// (or rows already present), -1 failed with the record left without rows.
int doc_map_file(Document *d);
int doc_unmap_file(Document *d);
