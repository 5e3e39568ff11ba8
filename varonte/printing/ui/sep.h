// Separation of an indexed design into colour layers (or colourway groups): the separation
// records, the shared selection state that the four selection methods and the Screens tool
// fill, the records' selection files, the layer build and its preview, and the nearest-tone
// helpers over a halftone screen's levels.
#pragma once
#include <climits>
#include <cstdint>
#include <vector>

struct ScreenRecord;
struct PaletteEntry;

enum { SEP_POLYGON = 0, SEP_WHEEL = 1, SEP_SECTORS = 2, SEP_DIAGRAM = 3 };
// Records of one separation: with the ground they fill the 48 layers of a design.
enum { SEP_MAX_RECORDS = 47 };
// Results of sep_edit_record.
enum { SEP_DELETE = 175, SEP_OK = 185, SEP_CANCEL = 186, SEP_DUPLICATE = 314, SEP_METHOD = 334, SEP_CHOSEN = 443 };

struct SepWheelParams {
    int32_t hue;   // 0..359
    int32_t width; // half-width in degrees
    int32_t invert;
};
struct SepSectorParams {
    float weight[8]; // R G B C M Y W K sliders / 100
    int32_t channel; // 0..13
};
struct SepDiagramParams {
    uint8_t r, g, b, pad; // reference colour
    int32_t marker;       // 0 until the first opening, then 5
    int32_t h0, v0, s0;
    int32_t hue[4], sat[4], val[4]; // outer low, inner low, inner high, outer high
};
static_assert(sizeof(SepWheelParams) + sizeof(SepSectorParams) + sizeof(SepDiagramParams) == 116);

struct SeparationRecord {
    uint32_t color; // 0x00RRGGBB
    int32_t method;
    int32_t tone_count; // 2, 4, ..., 256
    uint8_t tone_values[256];
    uint8_t tone_map[256];
    char sel_file[PATH_MAX]; // temporary files: any path the system takes
    char curve_file[PATH_MAX];
    char dens_file[PATH_MAX];
    uint8_t saved;
    uint8_t user_color;
    uint8_t reserved;
    uint8_t dens_valid;
    uint8_t mode; // 0 selection, 1 density curve, 2 tone curve
    SepWheelParams wheel;
    SepSectorParams sectors;
    SepDiagramParams diagram;
};

struct SepItem {
    int32_t index;
    int32_t value;
};
static_assert(sizeof(SepItem) == 8);

// Selection state of the record being edited (or of the Screens tool), one entry per colour.
extern std::vector<uint8_t> sep_selected;
extern std::vector<uint8_t> sep_marks;
extern std::vector<SepItem> sep_items;
extern std::vector<uint8_t> sep_density; // per item
extern std::vector<uint16_t> sep_preview; // 0xFFFF = the colour unchanged
extern std::vector<uint8_t> sep_grey;
extern int sep_colours;

extern SeparationRecord sep_records[SEP_MAX_RECORDS];
extern int sep_record_count;
extern int sep_current;
extern int sep_group_mode;   // 1 when building colourway groups
extern int sep_full_preview; // 1: the preview runs the full layer build

void sep_state_alloc(int colours);
void sep_state_free();

// luma L of a palette colour.
int sep_luma(int r, int g, int b);
// Fills the tone tables of a record for its tone count ("#%d").
void sep_record_set_tones(SeparationRecord *r, int tones);
// Appends a new record (or a copy of `from` with its selection file); its index, or -1
// when SEP_MAX_RECORDS exist or its files cannot be made.
int sep_record_new(int tones);
int sep_record_duplicate(int from);
// Removes a record and its files; refused (0) while it is the only one.
int sep_record_delete(int index);
void sep_records_free();

// The selection file: i32 colour count, the selection, i32 item count, the items, the
// densities and the tone map. 1 on success; on any failure `saved` is cleared and loading
// leaves the selection empty.
int sep_record_save(int index);
int sep_record_load(int index);

// The list rebuilt from the selection with value 255 - L, in palette order.
void sep_items_from_selection();
// Orders items by value, ascending.
int sep_compare_value(const void *a, const void *b);
// Density d of item k of a record: the density curve's when valid, else its value.
int sep_item_density(const SeparationRecord &r, int k);

// Builds the records into layers 1..n: keep 1 keeps them (the design becomes layered),
// keep 0 is the preview, which only shows the mixed colours and puts the design's own
// layers back. 1 on success.
int sep_build_layers(int keep);
// One two-tone layer per palette colour; 1 on success.
int sep_layer_per_colour();
// One colourway group per record from its selection file.
int sep_build_groups();
// Recomputes the preview (`sep_preview` / `sep_grey`) and the display table.
void sep_refresh(uint32_t flags);

int sep_tone_is_linear(const ScreenRecord *screen);
int sep_nearest_tone(const ScreenRecord *screen, int v);
void sep_nearest_tone_table(const ScreenRecord *screen, uint8_t *table);

// The selection methods' recomputes over the palette (`pal_hsv_table` built).
void sep_polygon_apply(int deselect); // marks -> selection, list, colour
void sep_wheel_compute(SeparationRecord *r);
void sep_sector_channels(const PaletteEntry *palette, int colours, std::vector<uint8_t> channel[14]);
uint32_t sep_sector_colour(int channel);
void sep_sectors_compute(SeparationRecord *r, const std::vector<uint8_t> channel[14]);
void sep_diagram_defaults(SepDiagramParams *p, int group_mode);
// Limits the saturation and value offsets so that reference + offset stays within 0..256.
void sep_diagram_limit(SepDiagramParams *p);
void sep_diagram_compute(SeparationRecord *r, int density_mode);
extern int sep_diagram_density_mode; // lasts for the run of the program

// The Screens tool's tone table (255 = no ink, else 255 - density) and the state of its
// tone-curve use: 0 the current screen's curve is linear, 1 not applied, 2 applied.
extern std::vector<uint8_t> sep_screen_tone;
extern int sep_curve_state;
// Exports of the selection; 0, or the error shown.
int sep_export_mask(const char *path, int format, int option);
int sep_export_grey(const char *path, int format, int option);
int sep_export_screened(const char *path, int format, int option);
void sep_export_dialog(int grey, int screened);

// Entry of the command loop (0) and of the colourways window (1).
int sep_separate_command(int group);
