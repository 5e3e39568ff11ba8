// Inside the image-file library: the open-image state and the codec table the
// front end (ufx.cpp) drives. One codec per format file (ufx_tiff.cpp, ...).
#pragma once
#include "platform/ufx/ufx.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a codec's rows hold.
enum UfxRowKind {
    UFX_ROW_INDEX,     // u32 palette indices
    UFX_ROW_RGB,       // 3 bytes a pixel
    UFX_ROW_CHANNELS,  // info.layer_count bytes a pixel
};

// Largest image a file may announce; beyond these the file is refused as unsupported
// before anything is allocated for it.
constexpr int64_t UFX_MAX_WIDTH = 1000000;
constexpr int64_t UFX_MAX_HEIGHT = 10000000;
// Largest single buffer a reader allocates for a file (a strip, a tile row, an image).
constexpr size_t UFX_MAX_BUFFER = size_t(512) << 20;

struct UfxCodecData {
    virtual ~UfxCodecData() = default;
};

struct UfxState;

struct UfxCodec {
    const char *name;         // the format table's name
    const char *extensions;   // "|"-separated, lower case
    // Reading: open s->path, fill s->info (and the owned arrays), set s->row_kind.
    // header_only: no row will be read. Returns 0 or an error number.
    int (*read_open)(UfxState *s, bool header_only);
    // Decodes `row` in s->row_kind into out (width u32, width × 3 or width × channels bytes).
    int (*read_row)(UfxState *s, int row, uint8_t *out);
    // Writing to s->temp_path: s->write_type is resolved; set s->write_kind (INDEX or RGB).
    int (*write_begin)(UfxState *s);
    int (*write_row)(UfxState *s, const uint8_t *row);  // u32 indices or RGB bytes
    int (*write_end)(UfxState *s);                      // all rows given; finish the file
    // Optional: a row of UFX_WriteRLELine in the file's own encoding, written as it is.
    // 0 written, -1 not this file's encoding (the row is decoded instead), else an error.
    int (*write_packed)(UfxState *s, const uint8_t *data, int bits);
};

extern const UfxCodec ufx_tiff_codec;
extern const UfxCodec ufx_png_codec;
extern const UfxCodec ufx_jpeg_codec;
extern const UfxCodec ufx_bmp_codec;
extern const UfxCodec ufx_dzn_codec;
// Written only.
extern const UfxCodec ufx_tga_codec;
extern const UfxCodec ufx_eps_codec;

struct UfxState {
    UfxImage handle;
    UfxImageInfo info;
    const UfxCodec *codec = nullptr;
    std::string path;
    std::string temp_path;
    std::string final_path;      // what the written file is renamed to (a link's target)
    char mode = 'r';             // 'r', 'i' or 'w'

    // Reading.
    UfxRowKind row_kind = UFX_ROW_RGB;
    std::vector<uint8_t> palette;       // owned arrays a read record points into
    std::vector<uint8_t> own_palette;   // the image's own colours, kept for UFX_SetColorways
    std::vector<UfxLayer> layers;
    std::vector<std::vector<uint8_t>> tone_bytes;
    std::vector<UfxColorway> colorways;
    std::vector<std::vector<UfxColorEntry>> entries;
    std::vector<UfxGroup> groups;
    std::vector<std::vector<uint32_t>> group_indices;
    std::vector<uint8_t> combos;

    // Writing.
    int image_type = 0;          // UFX_SetImageType
    int write_type = 0;          // resolved at UFX_WriteInfo
    UfxRowKind write_kind = UFX_ROW_RGB;
    bool info_written = false;
    bool failed = false;         // a write failed: the file is not kept
    int64_t rows_written = 0;

    // The record's geometry as the image was opened or its header written; rows are
    // refused when a caller has changed it since.
    int32_t fixed_width = 0, fixed_height = 0, fixed_colors = 0, fixed_layers = 0;
    const uint8_t *fixed_palette = nullptr;

    std::vector<uint8_t> scratch;
    std::vector<uint32_t> values;
    std::unique_ptr<UfxCodecData> data;
};

// Shared helpers for the codecs.
bool ufx_size_ok(int64_t width, int64_t height);
// Sets info.colors = n and points info.palette at n zeroed owned entries.
uint8_t *ufx_own_palette(UfxState *s, int n);
void ufx_grey_palette(UfxState *s, int n);  // n evenly spaced greys, black first
// True when px/mm is a whole number of dots per inch to within rounding (300 dpi = 11.811).
bool ufx_whole_dpi(double px_per_mm);
int ufx_luma(const uint8_t *rgb);
// A colour sample of alpha a (0 clear .. 255 opaque) laid over white paper.
inline uint8_t ufx_over_white(unsigned c, unsigned a) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); }

// What the file dialogs (a library of their own) were told through the settings calls.
std::string ufx_dialog_locale();
void *ufx_dialog_owner();
int ufx_dialog_take_options();          // the options for this open dialog; cleared
void ufx_dialog_set_colorway(int k);    // what UFX_GetSelectedColorways reports
