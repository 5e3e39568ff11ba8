// Layer combination palette calls made by the store.
#pragma once
#include <cstdint>
void layer_hash_free();
void layer_hash_resize(int flag);
void layer_refresh_all();
void layer_count_selected();
// Enters the combinations a loaded segment uses into the combination hash.
void layer_register_segment_combos(int row, int column);
// Layer records of a new design: count layers, each with its tone count and colour.
void layer_init(int count);
void layer_set_tone_count(int layer, int tones);
void layer_set_rgb(int layer, uint32_t rgb);
// Set when the combination code widened the index width.
extern int layer_bits_widened;
