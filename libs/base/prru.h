// The suite's own image container "PRRU": designs, their tags and their
// lines of palette indices cut into blocks of 1024 pixels.
//
// Writing: prru_open(path, "w"), prru_write_tag(100, &info) first, then the
// other tags and the lines in file order, then prru_close. The file is built
// under a temporary name beside the target and renamed over it only when it
// was finished; an unfinished or failed file leaves the target untouched.
// Reading: prru_open(path, "r"), tags and lines in any order (tag 21 before 24).
//
// Failures set errno: 3002 a file that is no container (prru_open), 3001 a
// bad or unsupported structure inside it, 3000 a copy stopped by its caller.
#pragma once
#include "libs/base/prru_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum {
    PRRU_ERR_CANCELLED = 3000,
    PRRU_ERR_FORMAT = 3001,
    PRRU_ERR_HEADER = 3002,
    PRRU_ERR_CFD = 3003,
};

inline constexpr int PRRU_MAX_ENTRIES = 30;
inline constexpr int PRRU_BLOCK_PIXELS = 1024;
inline constexpr int PRRU_MAX_BLOCKS = 255;
inline constexpr int PRRU_MAX_WIDTH = PRRU_MAX_BLOCKS * PRRU_BLOCK_PIXELS; // 261,120
inline constexpr int PRRU_MAX_BLOCK_BYTES = 3 * PRRU_BLOCK_PIXELS;
inline constexpr int PRRU_MAX_COLOURS = 16777216;

// Container modes: which version the open file is (or will be written as).
enum {
    PRRU_MODE_V1 = 1,
    PRRU_MODE_V6 = 3, // versions 6, 7, 8
    PRRU_MODE_V2 = 4,
    PRRU_MODE_V12 = 5,
    PRRU_MODE_V14 = 6,
};

// Tags.
enum {
    PRRU_TAG_HEADER = 0,
    PRRU_TAG_HEADER2 = 1,
    PRRU_TAG_PALETTE = 2,
    PRRU_TAG_ANNOTATIONS = 3,
    PRRU_TAG_OUTLINE = 6,
    PRRU_TAG_LAYER_DESC = 7,
    PRRU_TAG_BYTES = 8,
    PRRU_TAG_OLD_COLORWAYS = 9,
    PRRU_TAG_BLOCK_LENGTHS = 10,
    PRRU_TAG_LINE_OFFSETS = 11,
    PRRU_TAG_RESOLUTION = 20,
    PRRU_TAG_LAYERS = 21,
    PRRU_TAG_COLORWAYS = 23,
    PRRU_TAG_COMBINATIONS = 24,
    PRRU_TAG_SELECTION = 25,
    PRRU_TAG_OUTPUT = 26,
    PRRU_TAG_SEPARATIONS = 27,
    PRRU_TAG_GROUP_COLORWAYS = 28,
    PRRU_TAG_OPTIONS = 30,
    PRRU_TAG_INFO = 100,
};

// The image description of pseudo-tag 100: the first group of a document's fields.
struct PrruInfo {
    int32_t width;
    int32_t height;
    int32_t repeat_width;
    int32_t repeat_height;
    int32_t step_x;
    int32_t step_y;
    int32_t pivot_x;
    int32_t pivot_y;
    int32_t colours;
    uint16_t screen_option; // halftone screen of a separation: its option
    uint16_t dot_size;      // and dot size in micrometres (0, 0: none)
    double x_resolution; // pixels per millimetre
    double y_resolution; // stored as a flag: reads back as 0 or 1.0
    uint8_t index_bits;  // 0 when writing: the container chooses
    uint8_t marker_variant;
    uint8_t repeat_mode;
    uint8_t image_mode;
    uint8_t mix_mode;
    uint8_t reserved1[3];
};
static_assert(sizeof(PrruInfo) == 64);

struct PrruPoint {
    int32_t x, y;
};

struct PrruFile {
    FILE *file;
    PrruTagEntry directory[PRRU_MAX_ENTRIES];
    PrruHeader *header;
    PrruHeader2 *header2;
    int32_t data_start;
    int32_t position;         // file position after the last line read
    int32_t *line_offsets;    // read: height + 1 offsets
    uint16_t *block_lengths;  // write: blocks per line x height lengths
    uint8_t *line_buffer;     // one packed line
    int16_t masked;           // 1: decoded values lose the marker bit
    uint8_t mode;             // PRRU_MODE_*
    uint8_t blocks_per_line;
    uint8_t entry_count;
    uint8_t pending;          // line table not loaded (read) / not reserved (write)
    int32_t blocks_written;
    uint8_t swapped;
    void (*swap32_one)(uint32_t *);
    void (*swap16_one)(uint16_t *);
    void (*swap32)(void *, size_t);
    void (*swap16)(void *, size_t);
    void (*swap_record)(int, void *, int);
    uint8_t *combination_table; // read: built from tag 7 when there is no tag 24
    uint8_t layer_count;
    PrruLayerDesc *layer_descs;
    PrruResolution resolution;
    PrruOptions options;

    // Book-keeping of this implementation.
    int writing;
    int failed;               // a write failed: the file is never finished
    int info_written;
    int layer_desc_count;
    int layer_descs_loaded;   // tag 7 was looked at
    int descs_built;          // version 2: descriptions built from tag 21 for tag 7
    int32_t colours;          // colour count of the open file
    size_t line_buffer_size;
    uint8_t *pack_buffer;     // write: re-cut packed lines
    size_t pack_buffer_size;
    int64_t file_size;        // read: size of the file
    int64_t next_block;       // read: offset of the next block for prru_read_block
    int64_t write_pos;        // write: current end of the file
    int32_t lines_known;      // version 1: lines whose offset is known
    char *target_path;        // write: the final name
    char *temp_path;          // write: the name being written
    uint8_t head[8];          // read: the 8-byte head as stored
    int recovered;            // read: directory rebuilt by prru_open_recover
};

// Opening and closing.
PrruFile *prru_open(const char *path, const char *mode);
int prru_close(PrruFile *file);
// prru_open(path, "r"), or for a file of versions 2, 12 or 14 that lost its end (and
// its directory with it): the image headers, palette, selection and line tables found
// where the writer puts them, `recovered` set. The document's other tags are lost;
// lines past the end fail to read.
PrruFile *prru_open_recover(const char *path);

// Tags.
int prru_write_tag(PrruFile *file, int tag, const void *data, int count);
int prru_read_tag(PrruFile *file, int tag, void **out);
// Tags 2, 8, 10, 11 and 24 into the caller's buffer of `capacity` bytes (the
// part that fits is filled); other tags: positions the file at their data.
int prru_get_tag(PrruFile *file, int tag, void *buffer, size_t capacity);
void prru_free_tag(void **data, int tag, int count);
int prru_tag_count(PrruFile *file, int tag);
PrruTagEntry *prru_find_tag(PrruFile *file, int tag);

template <class T> inline int prru_read_tag(PrruFile *file, int tag, T **out)
{
    void *p = nullptr;
    int n = prru_read_tag(file, tag, &p);
    *out = static_cast<T *>(p);
    return n;
}
template <class T> inline void prru_free_tag(T **data, int tag, int count)
{
    void *p = *data;
    prru_free_tag(&p, tag, count);
    *data = nullptr;
}

// Copies a container into a new version-14 file; progress(line, height) returning 0 stops.
// 0 on success, else the error number (3000 when stopped; the target is then left as it was).
int prru_copy(const char *from, const char *to, int (*progress)(int line, int height));

// Version 14 stores its directory and image headers XORed with this table.
extern const uint8_t prru_scramble_table[128];
void prru_scramble(PrruFile *file, void *buffer, size_t length);

// Line codec.
int prru_encode_block(uint8_t *out, const uint32_t *values, const PrruFile *file, int n);
int prru_decode_line(uint32_t *values, const uint8_t *packed, const PrruFile *file, int length);
void prru_set_masked(PrruFile *file, int flag);
int prru_write_line(PrruFile *file, const uint32_t *values);
int prru_write_line_packed(PrruFile *file, const uint8_t *data, int length);
int prru_write_block(PrruFile *file, const uint8_t *data, int length);
int prru_reserve_line_tables(PrruFile *file);
int prru_read_line_packed(PrruFile *file, int line, uint8_t *buffer);
int prru_read_line(PrruFile *file, int line, uint32_t *values);
int prru_read_block(PrruFile *file, uint8_t *buffer, int length);
// count blocks of the given lengths, one after the other, into buffer: the bytes read, or -1.
int prru_read_blocks(PrruFile *file, uint8_t *buffer, const uint16_t *lengths, int count);
int prru_load_line_index(PrruFile *file);

// Block encodings by index bits and marker variant.
enum { PRRU_ENC_RUNS = 0, PRRU_ENC_U16 = 1, PRRU_ENC_U24 = 2 };
int prru_encoding(int index_bits, int marker_variant);

// Layer descriptions of older files.
void prru_level_table(PrruLayerDesc *record);
int prru_nearest_level(const PrruLayerDesc *record, int value);
