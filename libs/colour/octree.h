// Exact-colour octree: maps the colours of a palette to their indices and answers
// a colour that is not in the palette with a near one. One current tree per process.
#pragma once
#include <cstdint>

enum : int {
    OCTREE_NONE = 65535,    // no colour in the tree
    OCTREE_TOO_MANY = -1,   // the tree was given an index that does not fit 16 bits
};

// Branches on one bit of each component per level, bit 7 first:
// child slot = bit of R + 2 * bit of G + 4 * bit of B.
struct OctreeNode {
    OctreeNode *child[8];
    uint8_t level;  // 8 at the root, 0 at the leaves
    uint8_t r, g, b;
    uint16_t index; // leaves; OCTREE_NONE elsewhere
};

OctreeNode *octree_new();     // becomes the current tree
OctreeNode *octree_current();
// Adds a colour; inserting a colour twice keeps the index given last. Returns the index,
// or OCTREE_TOO_MANY for an index outside 0..65534, which also marks the tree so
// that every later lookup says so instead of answering a wrong index.
int octree_insert(int index, int R, int G, int B);
// The index of the colour or of a near one: 0..65534, OCTREE_NONE for an empty tree,
// OCTREE_TOO_MANY when the palette did not fit.
int octree_lookup(int R, int G, int B);
void octree_free_node(OctreeNode *node);
void octree_free();
