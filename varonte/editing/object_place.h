// Placing objects: the import hash that turns a foreign image into a layered design
// file, and the rules that adapt an object file to the open design's colour model.
#pragma once
#include <cstddef>
#include <cstdint>

struct Document;
struct PaletteEntry;

enum {
    OBJ_HASH_SLOTS = 16199971,
    OBJ_HASH_GROW = 1000000,       // vectors added to the blocks at a time
    OBJ_HASH_MAX_CHANNELS = 48,
    OBJ_APPEND_LIMIT = 2465791,    // design + appended object colours
    OBJ_HASH_FULL = -1,            // no room left (never an empty slot: slots are below 2^31 - 1)
};

// The import hash: vectors of n bytes, numbered in order of first appearance.
struct ObjComboHash {
    uint32_t *slots;       // OBJ_HASH_SLOTS entries: 0 empty, else index + 1
    uint8_t *vectors;      // count x n bytes
    PaletteEntry *palette; // one entry per vector
    int32_t capacity;      // vectors the blocks hold
    int32_t count;
    int32_t n;
};
extern ObjComboHash obj_hash;

// The prime multipliers of the key (entry 0 unused).
extern const uint32_t obj_hash_primes[50];
uint32_t obj_hash_key(const uint8_t *vector, int n);
int obj_hash_init(int n); // 0, or -1 when memory is short
// Index >= 0, or a negative value whose low 31 bits are the empty slot where it
// belongs (OBJ_HASH_FULL when every slot is taken).
int obj_hash_find(const uint8_t *vector);
// Index, or OBJ_HASH_FULL when the hash or the palette has no room.
int obj_hash_add(const uint8_t *vector);
int combo_hash_add_rgb(int r, int g, int b);
void combo_hash_free();

// Converts a foreign image into a temporary layered design file; path (path_size bytes)
// receives the new file's path. 1 done, 0 failed (reported).
int obj_import_image(char *path, size_t path_size);

// The resolution rule of placing: 1 when the user is asked (the object's size in design
// pixels would change); *h and *w get the size a resize gives.
int obj_resolution_resize(int height, int width, double object_res, double design_res, int *h, int *w);

// Grey of a palette colour as bitmap and grey designs take it.
int obj_luma(int r, int g, int b);

// The tray picture of an object (88 x 88 pixels): 0, or -1 when its file could not be read.
int obj_make_thumbnail(const Document &object, uint32_t *thumb);
// Saves the current object under path: 0 saved or nothing to do, 1 failed (reported).
int obj_save_as_path(const char *path);
