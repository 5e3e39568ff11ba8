// Colour cards, thumbnails and the swatch document of the colourway editor: the card
// tabulates colourways (rows) against their entries (columns) with editable texts,
// drawn through a table of five operations bound to the PDF writer or to the screen.
#pragma once
#include <cstddef>
#include <cstdint>

#include "libs/base/prru_records.h"

enum {
    CARD_ROWS = 12,
    CARD_MAX_COLUMNS = 32,
    CARD_TEXT_COUNT = 9,
    CARD_TEXT_SIZE = 128,
    DISPO_TEXT_SIZE = CARD_TEXT_COUNT * CARD_TEXT_SIZE, // "DispoText": the nine texts, raw
    CARD_EXPAND_SIZE = 1024,                            // the expansion buffer
};

struct CardLayout {
    float row_height;   // mm
    float column_width; // mm
    uint8_t entries_shown;
    uint8_t first_entry; // 1 for a layered design: its first layer is left out
    uint8_t rows;
    uint8_t columns; // max(entries shown, 14), at most CARD_MAX_COLUMNS
    char texts[CARD_TEXT_COUNT][CARD_TEXT_SIZE];
    char row_labels[CARD_ROWS][256];
    char column_headers[CARD_MAX_COLUMNS][40];
    char cells[CARD_ROWS][CARD_MAX_COLUMNS][40];
};
extern CardLayout card_layout;

// The drawing table; lengths in millimetres, y downwards from the top of the page.
struct CardOps {
    void (*set_color)(int r, int g, int b);
    void (*stroke_rect)(float x, float y, float w, float h);
    void (*fill_rect)(float x, float y, float w, float h);
    void (*text)(const char *font, float size, float x, float y, const char *text);
    float (*text_width)(const char *font, float size, const char *text);
};
extern const CardOps card_pdf_ops;
extern const CardOps card_screen_ops;

// Fills the layout from the open design (texts kept).
void card_layout_init();
// Replaces the $-codes of text into a module buffer (cut to CARD_EXPAND_SIZE - 1).
const char *card_expand_text(const char *text);
// The clock $d, $m, $y and $t read; null: the system clock.
void card_set_clock(long long (*now)());
// Draws the layout through ops with fill inset b (mm).
void card_draw(const CardOps *ops, float inset);
// Null draws on the current window, a path writes a PDF file; 0 done, -1 failed.
int card_render(const char *path);
// The PDF binding.
int card_pdf_new_page(float w, float h);
void card_pdf_set_color(int r, int g, int b);
void card_pdf_stroke_rect(float x, float y, float w, float h);
void card_pdf_fill_rect(float x, float y, float w, float h);
void card_pdf_text(const char *font, float size, float x, float y, const char *text);
float card_pdf_text_width(const char *font, float size, const char *text);
// The screen binding.
void card_screen_set_color(int r, int g, int b);
void card_screen_stroke_rect(float x, float y, float w, float h);
void card_screen_fill_rect(float x, float y, float w, float h);
void card_screen_text(const char *font, float size, float x, float y, const char *text);
float card_screen_text_width(const char *font, float size, const char *text);

// "DispoText" in the user's Varonte data folder: 1 read, 0 absent or short (texts kept).
int card_texts_load();
int card_texts_save();

// What a hot spot of the card window edits.
enum { CARD_SPOT_NONE, CARD_SPOT_TEXT, CARD_SPOT_ROW_LABEL, CARD_SPOT_HEADER, CARD_SPOT_CELL };
struct CardSpot {
    int kind;
    int row;    // colourway row, -1 for the header row
    int column; // text index for CARD_SPOT_TEXT
};
// The hot spot of number id (1-based) in the order the screen binding adds them.
CardSpot card_spot(int id);
// The text a spot edits, and its size.
char *card_spot_text(CardSpot s, size_t *size);

// The colour card window: 3 runs it, 5 and 769 redraw it.
struct XwWin;
extern XwWin *card_window; // while it runs
int card_dialog(int request);

// "ThumbnailsPrefs", 548 bytes, raw.
struct ThumbnailsPrefs {
    int16_t max_width, max_height;
    char base_name[256];
    char folder[256];
    uint8_t format;
    uint8_t options[31];
};
enum { THUMB_PREFS_SIZE = 548 };
void thumb_prefs_read(const uint8_t *p, size_t n, ThumbnailsPrefs *out); // defaults when short
void thumb_prefs_write(const ThumbnailsPrefs *in, uint8_t out[THUMB_PREFS_SIZE]);
int thumb_prefs_load(ThumbnailsPrefs *out);
int thumb_prefs_save(const ThumbnailsPrefs *in);

// A format the thumbnails can be written in.
struct ThumbFormat {
    const char *name;
    int format_id; // 1-based position of RGB among the format's image types
    char extension[16];
    int option_count;               // "Default" and the format's options
    const char *option_names[31];
};
// The RGB-writable formats of the image-file library (at most 31).
int thumb_formats(ThumbFormat *out, int max);
// The base name of a design path: after the last '/' (else '\'), cut at its last '.';
// "ImageName" without a path.
void thumb_base_name(const char *path, char *out, size_t size);
// A file-name component made safe: separators and control characters become '_', "."
// and ".." become "_" and "__".
void thumb_safe_name(const char *in, char *out, size_t size);
// Thumbnail size for a design of w x h under the maxima; 0 when either is 0.
int thumb_size(int w, int h, int max_w, int max_h, int *tw, int *th, double *f);
// Writes colourways first..last as thumbnails; 0 done, else the error number (the
// partial file removed).
int cw_thumbnails_write(const ThumbnailsPrefs *prefs, const ThumbFormat *format, int option, int first, int last);
// The thumbnails dialog (3).
int cw_thumbnails_dialog(int request);

// The proposed swatch document name of a design path.
void cw_export_name(const char *path, char *out, size_t size);
// Writes the swatch document of the open design to path; 0 done, else the error number
// (the file removed).
int cw_export_write(const char *path);
// Asks for a name and writes it; 0 success, 1 failure.
int cw_export_document();
