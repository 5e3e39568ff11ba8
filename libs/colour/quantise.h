// Octree colour quantiser: builds a palette of at most a given number of colours from
// the pixels of an RGB image and maps each pixel to its entry. One quantiser per process.
// Calling order: quantize_begin, quantize_add / quantize_add_count for every pixel,
// quantize_palette, quantize_index per pixel, quantize_end.
#pragma once
#include <cstdint>

enum {
    QUANTIZE_MIN_COLORS = 8,     // the root is never merged: up to eight leaves stay under it
    QUANTIZE_MAX_COLORS = 32767, // palette indices are 16-bit signed
    QUANTIZE_LEVELS = 7,         // reducible lists: 0 (children of the root) .. 6
    QUANTIZE_FEWEST = 1,         // mode: merge the node with the fewest pixels; else the most
};

struct QuantizeLeaf {
    uint64_t count; // pixels; wide so that huge images and weights cannot wrap
    double r, g, b; // colour sums
    int16_t index;  // set by quantize_palette
};

struct QuantizeNode {
    union {
        QuantizeNode *node;
        QuantizeLeaf *leaf;
    } child[8];
    QuantizeNode *next;   // next node of its level's reducible list
    QuantizeNode *parent; // null under the root's slots
    uint64_t count;       // pixels that passed through
    uint16_t is_leaf[8];  // flag k: child k is a leaf
    uint8_t level;        // 0..6; the root has none
    uint8_t slot;         // slot in the parent
    uint8_t children;     // children present
};

// Starts a quantiser; a maximum below 8 is raised to 8. Null for a maximum above
// QUANTIZE_MAX_COLORS. Releases a quantiser left running.
QuantizeNode *quantize_begin(int max_colors, int mode);
void quantize_add(const uint8_t rgb[3]);
void quantize_add_count(const uint8_t rgb[3], uint64_t n);
// Numbers the leaves and writes one RGB triple per leaf (room for the maximum's
// triples); returns the colour count.
int quantize_palette(uint8_t *palette);
// The palette index of the colour's leaf, -1 when its path has none.
int quantize_index(const uint8_t rgb[3]);
// One merge step; returns the number of leaves removed.
int quantize_reduce(QuantizeNode **lists);
QuantizeNode *quantize_new_node(QuantizeNode *parent, int slot, int level, uint64_t count);
void quantize_end();
