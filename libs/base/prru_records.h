// Records stored in the suite's own container files (designs, colour folders).
// Each record has one byte layout in the file, read and written field by field
// in little-endian order; files of the other byte order are turned into that
// order first (prru_swap_record). Records that point to arrays in memory keep
// a 4-byte slot in the file, written as 0 and ignored when read.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int PRRU_TAG_ENTRY_SIZE = 12;
inline constexpr int PRRU_HEADER_SIZE = 24;
inline constexpr int PRRU_HEADER2_SIZE = 20;
inline constexpr int PRRU_RESOLUTION_SIZE = 16;
inline constexpr int PRRU_OPTIONS_SIZE = 64;
inline constexpr int PALETTE_ENTRY_SIZE = 4;
inline constexpr int ANNOTATION_SIZE = 128;
inline constexpr int COLOR_ENTRY_SIZE = 100;
inline constexpr int COLOR_ENTRY_OLD_SIZE = 48;
inline constexpr int LAYER_RECORD_SIZE = 902;
inline constexpr int LAYER_RECORD_OLD_SIZE = 606; // versions 2 and 12 keep this much of each layer
inline constexpr int COLORWAY_SIZE = 256;
inline constexpr int COLORWAY_OLD_HEAD_SIZE = 40;
inline constexpr int SELECTION_RECORD_SIZE = 16548;
inline constexpr int OUTPUT_SETTINGS_SIZE = 6928;
inline constexpr int SEPARATION_GROUP_SIZE = 12;
inline constexpr int PRRU_LAYER_DESC_SIZE = 2640;
inline constexpr int PRRU_HEADER_V1_SIZE = 512;
inline constexpr int PRRU_HEADER_V6_SIZE = 128;
inline constexpr int COLOR_LIBRARY_HEAD_SIZE = 32;
inline constexpr int MAX_LAYERS = 48;

// One directory entry: tag number in the low byte, element count in the upper 24 bits.
struct PrruTagEntry {
    uint32_t tag_count;
    int32_t offset;
    uint16_t size; // element size in bytes
    uint16_t zero;
};
static_assert(sizeof(PrruTagEntry) == PRRU_TAG_ENTRY_SIZE);
inline int prru_entry_tag(const PrruTagEntry *e) { return int(e->tag_count & 0xFF); }
inline int32_t prru_entry_count(const PrruTagEntry *e) { return int32_t(e->tag_count >> 8); }
void prru_tag_entry_read(const uint8_t *p, PrruTagEntry *out);
void prru_tag_entry_write(const PrruTagEntry *in, uint8_t *p);

struct PrruHeader {
    int32_t width;
    int32_t height;
    int32_t pivot_x;
    int32_t pivot_y;
    uint16_t x_resolution; // pixels per mm x 100, truncated
    uint16_t colours;      // low 16 bits
    uint8_t index_bits;    // 6-25, marker bit included
    uint8_t marker;        // bits 0-2 marker variant
    uint16_t zero;
};
static_assert(sizeof(PrruHeader) == PRRU_HEADER_SIZE);
void prru_header_read(const uint8_t *p, PrruHeader *out);
void prru_header_write(const PrruHeader *in, uint8_t *p);

struct PrruHeader2 {
    uint16_t repeat_mode;
    uint16_t zero;
    int32_t repeat_width;
    int32_t repeat_height;
    int32_t step_x;
    int32_t step_y;
};
static_assert(sizeof(PrruHeader2) == PRRU_HEADER2_SIZE);
void prru_header2_read(const uint8_t *p, PrruHeader2 *out);
void prru_header2_write(const PrruHeader2 *in, uint8_t *p);

struct PrruResolution {
    int32_t x_resolution; // x 1,000,000
    int32_t y_resolution; // integer part x 1,000,000
    uint8_t zero;
    uint8_t image_mode;
    uint16_t zero2;
    int32_t colours;
};
static_assert(sizeof(PrruResolution) == PRRU_RESOLUTION_SIZE);
void prru_resolution_read(const uint8_t *p, PrruResolution *out);
void prru_resolution_write(const PrruResolution *in, uint8_t *p);

struct PrruOptions {
    uint8_t mix_mode;
    uint8_t screen[4]; // screen option and dot size, 16-bit little-endian each
    uint8_t zero[59];
};
static_assert(sizeof(PrruOptions) == PRRU_OPTIONS_SIZE);

struct PaletteEntry {
    uint8_t flag, r, g, b;
};
static_assert(sizeof(PaletteEntry) == PALETTE_ENTRY_SIZE);

// Colour entry kinds (flags bits 0-2) and flags.
enum {
    COLOR_KIND_RGB = 0,
    COLOR_KIND_DEVICE = 1,
    COLOR_KIND_LAB = 2,
    COLOR_KIND_NUMBER = 3,
    COLOR_KIND_SPECTRUM = 4,
    COLOR_KIND_SPOT = 5,
    COLOR_KIND_MASK = 0x07,
    CE_PRESENT = 0x08,
    CE_RGB_DERIVED = 0x10,
    CE_OUT_OF_GAMUT = 0x20,
};

struct ColorEntry {
    uint8_t r, g, b;
    uint8_t flags;
    char name[32];
    union {
        int32_t i[16];
        float f[16];
    } values;
};
static_assert(sizeof(ColorEntry) == COLOR_ENTRY_SIZE);
// Raw field copies; values stay as stored.
void color_entry_read(const uint8_t *p, ColorEntry *out);
void color_entry_write(const ColorEntry *in, uint8_t *p);
// Files keep Lab and spectrum values as i32 x 10,000; memory holds floats.
// Reading also drops the display-only flags (derived RGB, out of gamut).
void color_entry_from_file(ColorEntry *e);
void color_entry_to_file(ColorEntry *e);

struct LayerRecord {
    uint8_t r, g, b;
    uint8_t reserved0;
    int16_t tones;
    char name[40];
    char tone_set[40];
    uint8_t levels[256];
    uint8_t values[256];
    int8_t opacity;
    uint8_t reserved1[6];
    char curve_name[40];
    uint8_t curve[256];
    uint8_t reserved2;
};
static_assert(sizeof(LayerRecord) == LAYER_RECORD_SIZE);
// `size` bytes of the record (902, or 606 in versions 2 and 12); the rest is left as it is.
void layer_record_read(const uint8_t *p, size_t size, LayerRecord *out);
void layer_record_write(const LayerRecord *in, uint8_t *p, size_t size);

// A colour variant of a design; in the file its entries follow the 256-byte record.
struct Colorway {
    char name[250];
    int16_t count;
    ColorEntry *entries;
};
void colorway_read(const uint8_t *p, Colorway *out); // entries pointer left null
void colorway_write(const Colorway *in, uint8_t *p);

struct SelectionRecord {
    uint8_t walk_on;
    uint8_t walk_zoom_out;
    uint8_t walk_zoom_in;
    uint8_t reserved0;
    int32_t walk_origin_y;
    int32_t walk_origin_x;
    uint8_t grid_flags;
    uint8_t reserved1[3];
    int32_t grid_origin_x;
    int32_t grid_origin_y;
    int32_t grid_step_x;
    int32_t grid_step_y;
    uint8_t layer_marks[48][258]; // stored at 36, after the 4-byte slot of `selection`
    uint8_t rest[SELECTION_RECORD_SIZE - 36 - 48 * 258];
    uint8_t *selection; // one byte per stored value
};
void selection_record_read(const uint8_t *p, SelectionRecord *out);
void selection_record_write(const SelectionRecord *in, uint8_t *p);

struct OutputSettings {
    uint8_t bytes[OUTPUT_SETTINGS_SIZE];
};
static_assert(sizeof(OutputSettings) == OUTPUT_SETTINGS_SIZE);

struct SeparationGroup {
    uint32_t rgb; // display colour 0x00RRGGBB
    int32_t count;
    uint32_t *indices;
};
void separation_group_read(const uint8_t *p, SeparationGroup *out);
void separation_group_write(const SeparationGroup *in, uint8_t *p);

// Layer description of older files (tag 7); one tone byte per colour follows it.
struct PrruLayerDesc {
    uint8_t levels[64];
    uint8_t levels_copy[64];
    uint8_t nearest[256];
    uint8_t tone_tables[2048];
    uint16_t word2432;
    uint8_t old_table[32];
    char name[64];
    char tone_set[96];
    uint8_t zero2626;
    int8_t opacity;
    uint8_t tones;
    uint8_t r, g, b;
    uint16_t palette_index;
    uint8_t unused[2];
    uint8_t *tone_bytes;
};
void layer_desc_read(const uint8_t *p, size_t size, PrruLayerDesc *out);
void layer_desc_write(const PrruLayerDesc *in, uint8_t *p);

struct PrruHeaderV1 {
    uint8_t unused0[40];
    double resolution;
    uint16_t height;
    uint16_t width;
    uint16_t pivot_y;
    uint16_t pivot_x;
    uint8_t has_block576;
    uint8_t palette_blocks;
    uint8_t colours;
    uint8_t unused1[382 - 59];
    uint8_t annotations;
    uint8_t repeat_mode;
    uint16_t step_y;
    uint16_t step_x;
    uint16_t repeat_height;
    uint16_t repeat_width;
    uint8_t unused2[512 - 392];
};
static_assert(sizeof(PrruHeaderV1) == PRRU_HEADER_V1_SIZE);
void prru_header_v1_read(const uint8_t *p, PrruHeaderV1 *out);

struct PrruHeaderV6 {
    uint16_t resolution; // x 100
    uint16_t width;
    uint16_t height;
    uint16_t pivot_x;
    uint16_t pivot_y;
    uint8_t marker;
    uint8_t repeat_mode;
    uint16_t repeat_width;
    uint16_t repeat_height;
    uint16_t step_x;
    uint16_t step_y;
    uint16_t colours;
    uint16_t annotations;
    int32_t size_a;
    int32_t size_layers8242;
    int32_t size_layers1792;
    int32_t size_b;
    int32_t size_c;
    int32_t size_colorways;
    uint8_t unused[80];
};
static_assert(sizeof(PrruHeaderV6) == PRRU_HEADER_V6_SIZE);
void prru_header_v6_read(const uint8_t *p, PrruHeaderV6 *out);

// The 32-byte head of a colour library; its entries follow it in the same block.
struct ColorLibrary {
    uint8_t columns;
    uint8_t rows;
    uint16_t count;
    uint16_t window_width;
    uint16_t window_height;
    uint32_t flags;
    uint8_t unused0[2];
    uint8_t background[3];
    uint8_t unused1[15];
};
static_assert(sizeof(ColorLibrary) == COLOR_LIBRARY_HEAD_SIZE);
enum : uint32_t {
    CL_GAP_MASK = 0x0F,
    CL_COLUMN_MAJOR = 0x10,
    CL_LABELS = 0x40,
    CL_OWN_BACKGROUND = 0x80,
};
inline ColorEntry *clib_entries(ColorLibrary *lib) { return reinterpret_cast<ColorEntry *>(lib + 1); }
inline const ColorEntry *clib_entries(const ColorLibrary *lib)
{
    return reinterpret_cast<const ColorEntry *>(lib + 1);
}
void color_library_read(const uint8_t *p, ColorLibrary *out);
void color_library_write(const ColorLibrary *in, uint8_t *p);

// Record kinds of prru_swap_record.
enum {
    PRRU_SWAP_HEAD = 0,
    PRRU_SWAP_DIR_HEAD = 1,
    PRRU_SWAP_TAG_ENTRY = 2,
    PRRU_SWAP_HEADER = 3,
    PRRU_SWAP_HEADER2 = 4,
    PRRU_SWAP_U32 = 5,
    PRRU_SWAP_ANNOTATION = 6,
    PRRU_SWAP_SELECTION = 7,
    PRRU_SWAP_LAYER_DESC = 8,
    PRRU_SWAP_COLOR_ENTRY = 9,
    PRRU_SWAP_COLORWAY = 10,
    PRRU_SWAP_POINT = 11,
    PRRU_SWAP_HEADER_V1 = 12,
    PRRU_SWAP_HEADER_V6 = 13,
    PRRU_SWAP_OLD_PALETTE = 14,
    PRRU_SWAP_OLD_COLOUR = 15,
    PRRU_SWAP_OLD_LAYER = 16,
    PRRU_SWAP_OLD_LAYER2 = 18,
    PRRU_SWAP_COLORWAY2 = 20,
    PRRU_SWAP_LAYER = 21,
};

// Byte reversal of stored data (a file of the other byte order becomes little-endian).
void prru_swap32_one(uint32_t *v);
void prru_swap16_one(uint16_t *v);
void prru_swap32(void *data, size_t count);
void prru_swap16(void *data, size_t count);
// Reverses `count` records of `kind` in place; `record` holds them back to back.
// Kind 18 records are 1792 bytes apart (read them one at a time when 2420).
void prru_swap_record(int kind, void *record, int count);
size_t prru_swap_record_size(int kind);
