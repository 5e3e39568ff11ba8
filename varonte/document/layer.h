// Layer combination palette calls made by the store.
#pragma once
void layer_hash_free();
void layer_hash_resize(int flag);
void layer_refresh_all();
void layer_count_selected();
// Set when the combination code widened the index width.
extern int layer_bits_widened;
