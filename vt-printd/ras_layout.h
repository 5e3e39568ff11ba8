// Page layout of a job: the page image, its tiles, gaps, colour chips and captions, rendered
// row by row into 32-bit device pixels.
#pragma once
#include "platform/ufx/ufx.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

enum {
    RAS_MAX_COLUMNS = 10,
    RAS_MAX_TILES = 38,
    RAS_MAX_CHIPS = 64,
    RAS_CHIP_TEXT = 40,
    RAS_CAPTION_SIZE = 512,
    RAS_MAX_MARK_PIXELS = 1 << 27, // chips and captions of all tile columns: 512 MB
};
// Replaced by the packer's white when an image opens.
constexpr uint32_t RAS_WHITE = 0xFFFFFFFFu;

struct ColorwaySlot {
    std::vector<uint32_t> palette;       // device pixel per palette index
    uint32_t chip_colour[RAS_MAX_CHIPS];
    bool built;
    char name[256];
    char chip_text[RAS_MAX_CHIPS][RAS_CHIP_TEXT];
    uint8_t out_of_gamut[RAS_MAX_CHIPS];
};

struct MarkRaster {
    int x, y, width, height;
    std::vector<uint32_t> pixels;
};

struct BitmapFont {
    int height = 0;          // glyph rows; 0: no font, nothing is drawn
    int scale = 1;
    uint16_t width[256] = {};
    uint32_t offset[256] = {};   // glyph data position in data
    uint16_t length[256] = {};
    std::vector<uint8_t> data;
};

// The laid-out page (device pixels), computed once per page.
struct RasLayout {
    int hgap, vgap, chip_w, chip_h, chip_col, caption_h;
    int tile_w, tile_h;
    int disp_w, disp_h;          // displayed image size before a repeat window
    double xscale, yscale, inv_xscale, inv_yscale;
    int raster_w, raster_h;
    int drop;                    // horizontal shift per vertical repetition, scaled
    bool window;                 // a repeat window is set
    int columns, rows;           // tiles across and down
    int chip_count;
};

extern RasLayout ras;
extern UfxHandle ras_image;      // the open page image, or null
extern ColorwaySlot ras_slots[256];
extern BitmapFont ras_font;
// Where the bitmap fonts are; "" = "<program folder>/fonts".
extern std::string ras_font_folder;
// The clock of the caption codes; tests set a fixed time.
extern time_t (*ras_clock)();

// 0, or a printd_messages row.
int ras_open_job_image();
// 0, or a printd_messages row when the job cannot be laid out on the page.
int ras_compute_layout();
// Row y of the page into printd_row: 0, or PRINTD_ROW_READ_ERROR when its source row cannot
// be read.
int ras_render_row(int y);
void ras_close_job_image();
void ras_init_marks(int size_mm);
void ras_make_chip(int column, int chip, int tile);
void ras_make_caption(int column, int tile);
// The chip and caption rasters of a tile column as last made; null when none.
const MarkRaster *ras_chip_raster(int column);
const MarkRaster *ras_caption_raster(int column);
// The caption text of a tile (template expanded); bounded by size.
void ras_expand_caption(const char *templ, size_t templ_size, int tile, char *out, size_t size);
// Source column of tile pixel x and source row of tile row v (also the horizontal offset).
int ras_source_column(int x, int offset);
int ras_source_row(int v, int *offset);

int ras_load_font(int pixels, BitmapFont *font);
// Parses a font file image; 0 when it is not one (font stays empty).
int ras_parse_font(const uint8_t *p, size_t n, BitmapFont *font);
void ras_draw_text(const BitmapFont *font, const char *text, uint32_t fg, int64_t bg, int x, int y,
                   int width, int height, uint32_t *pixels);
void ras_text_extent(const BitmapFont *font, const char *text, int *width, int *height);

MarkRaster *mark_new(int x, int y, int width, int height);
void mark_fill(MarkRaster *m, uint32_t value);
void mark_fill_rect(MarkRaster *m, int x, int y, int w, int h, uint32_t value);
void mark_draw_text(MarkRaster *m, const char *text, int x, int y, uint32_t fg, int64_t bg);
void mark_row(const MarkRaster *m, int y, uint32_t *destination);
void mark_free(MarkRaster *m);
