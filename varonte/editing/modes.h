// Paint modes: the table of modes with the image modes and tools each allows,
// mode setups that install the engine's callbacks, and the combine functions.
#pragma once
#include <cstdint>

struct PaintModeRow {
    uint8_t id;
    int name_slot;       // message slot, 0 for separators
    uint32_t image_mask; // bit (m*3-3) for image mode m
    uint32_t tool_mask;  // bit ((135-t)*3) for tool t
    void (*setup)();
};
extern const PaintModeRow paint_mode_table[];
const PaintModeRow *paint_mode_row(int id); // null for an id not in the table

int paint_mode_apply(int kind);
int paint_mode_current();
int paint_mode_allows_tool(int tool);
int paint_mode_allows_image(int id, int image_mode);
// Null for mode 0, else the mode's name in lower case (a static buffer).
const char *paint_mode_name();
int tone_stochastic(int layer, int level);

extern uint8_t paint_tone_table[256];

uint32_t paint_comb_current(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_grey_tone(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_layers_tone(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_layers_combo(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_clone_index(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_clone_grey(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_table_grey(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_replace(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_mark_set(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_mark_clear(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_mark_toggle(uint32_t code, int s, uint32_t source);
extern int paint_replace_from, paint_replace_to; // mode 3 without layers

// Layer and colour choices of modes 3, 4, 13 and 16 (options panel).
extern int paint_layer_first, paint_layer_second;
extern int paint_op_a, paint_op_b, paint_op_target, paint_op_index;
extern int paint_sum_lower, paint_sum_upper;
int tone_stochastic31(int layer, int level);
uint32_t paint_comb_table_layer(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_table_layers(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_transfer(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_raise(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_complement(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_shift(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_layer_op(uint32_t code, int s, uint32_t source);
uint32_t paint_comb_clone_layers(uint32_t code, int s, uint32_t source);
int blend_add_opacity(int a, int b);
int blend_sub_opacity(int a, int b);
extern int (*const layer_op_table[6])(int, int);
void paint_dab_smear(int x, int y);
void paint_smear_finish();
// The tone table onto the whole design: without layers every value; with layers
// choice 0 rewrites the combinations, 1 paints the design, 2 nothing, -1 asks.
int paint_apply_tone_lut(int choice);
// The tool state block and the current colour, kept across a raster rebuild (which
// resets them).
void tool_state_keep();
void tool_state_restore();
