// Layered designs: layer records, per-layer tone tables, the combination table
// (one tone byte per layer for every palette index), the hash that finds a
// combination's palette index, capacity management, compaction and the
// overprint mixing of combinations into display colours.
#pragma once
#include <cstdint>

enum {
    LAYER_MAX = 48,
    LAYER_MAX_TONES = 256,
    LAYER_NAME_MAX = 40,
    LAYER_TONE_FILE_BYTES = 856, // the part of a screen record a tone set reads
    LAYER_HASH_FULL = -1,        // no free slot left: nothing can be added
    LAYER_ADD_FAILED = -1,       // a combination that could not be added
};

// Open-addressing table: a slot holds 0 (free) or palette index + 1 (low 25 bits).
struct ComboHash {
    uint32_t *slots; // file-mapped
    uint32_t size;
};

// Selection state of the layers (not stored with the design).
struct LayerSelection {
    uint8_t selected[LAYER_MAX];
    int count;
    int last_selected;
    uint8_t paint_level[LAYER_MAX]; // grey level 0..255 per layer
    uint8_t excluded[LAYER_MAX];
    uint8_t all[LAYER_MAX]; // all 1: the all-layers mask
};

extern ComboHash layer_hash;
extern LayerSelection layer_sel;

// Per-layer tables, rebuilt whenever a layer's tones change.
extern uint8_t layer_tone_index[LAYER_MAX][256];
extern float layer_tone_position[LAYER_MAX][256];
extern uint16_t layer_tone_fraction[LAYER_MAX][256];
extern uint32_t layer_ramp[LAYER_MAX][256]; // A << 24 | R << 16 | G << 8 | B

// Set when the combination code widened the index width (painting loops restart).
extern int layer_bits_widened;
// Brush tone level of the painting tools: every layer's paint level after a recount.
extern uint8_t layer_brush_level;
// Colour count at and above which the layers' tone counts are halved.
extern uint32_t layer_reduce_threshold;

// Slots of the hash for a format of the given index bits (6-25), else 0.
uint32_t layer_hash_size_for_bits(int bits);

void layer_init(int count);
void layer_free_all();
void layer_hash_free();
void layer_set_rgb(int layer, uint32_t rgb);
// Tone count (>= 1), or 0 for a text that names no tone count ("#0", "#x").
int layer_parse_tone_spec(const char *spec, uint8_t *value_map, uint8_t *level_map);
int layer_read_tone_file(const char *name, uint8_t *buffer);
// Full path of a tone-set file in the Rasters folder; 0 for a name that is not
// a plain file name there.
int layer_tone_file_path(const char *name, char *path, unsigned path_size);
int layer_nearest_tone(int layer, int level);
void layer_build_tone_tables(int layer);
void layer_set_tone_count(int layer, int tones);
void layer_load_tone_set(int layer, const char *name);
void layer_set_curve_file(int layer, const char *path);
void layer_requantise(int layer, int tones);
int layer_append(int count, const struct LayerRecord *records);
void layer_refresh_all();
void layer_mark_tone(int layer, int tone, int how);
int layer_toggle_combo_tone(int index);
void layer_count_selected();

uint32_t layer_combo_hash(const uint8_t *row);
void layer_hash_insert(int index);
// Palette index, or a negative number whose low 31 bits are the free slot
// (LAYER_HASH_FULL when the hash has none).
int layer_find_combo(const uint8_t *row);
int layer_add_combo(const uint8_t *row, int *count);
int layer_add_combo_rgb(const uint8_t *row, int r, int g, int b);
// Palette index, or LAYER_ADD_FAILED when the palette cannot take another colour.
int layer_find_or_add_combo(const uint8_t *row);
int layer_empty_combo(int fabric);
int layer_current_combo();
void layer_hash_resize(int rehash);
void layer_register_segment_combos(int row, int column);
int layer_ensure_capacity(uint32_t limit);
void layer_compact_palette(int rows);
// Halves the tone counts of the layers with the most tones, from *t down (kept between
// rows), until the palette is below the reduction threshold, then compacts rows
// 0..rows_done; 0, or -1 when the tones cannot be halved further.
int layer_reduce_tones(int *t, int rows_done);
void layer_build_hidden_mask();

// Overprint mixing.
void layer_build_tone_rgb(int layer, const uint32_t *rgb);
void layer_set_mix_mode(int menu_id);
// Mixes row over the layers whose mask byte is set; channels in 0..255.
void layer_mix_combo_rgb(const uint8_t *row, const uint8_t *mask, int *r, int *g, int *b);
uint32_t layer_tone_rgb(int layer, int tone);
uint32_t layer_current_tones_rgb(int full);
int layer_combo_is_empty(int index);
// Worker job: palette colours of combinations first .. end - 1 mixed over all layers.
void layer_combo_rgb_job(int first, int end, int, int, int);
