// Exact-colour octree.
#include "libs/colour/octree.h"

namespace {

OctreeNode *current_tree;
bool current_overflow;

OctreeNode *node_new(int level)
{
    OctreeNode *n = new OctreeNode{};
    n->level = uint8_t(level);
    n->index = OCTREE_NONE;
    return n;
}

int slot_of(int R, int G, int B, int bit)
{
    return ((R >> bit) & 1) | (((G >> bit) & 1) << 1) | (((B >> bit) & 1) << 2);
}

// Sibling order of a lookup whose own child is missing: one component first, then two, then all.
const int SIBLING_XOR[7] = {1, 2, 4, 3, 5, 6, 7};

} // namespace

OctreeNode *octree_new()
{
    current_tree = node_new(8);
    current_overflow = false;
    return current_tree;
}

OctreeNode *octree_current()
{
    return current_tree;
}

int octree_insert(int index, int R, int G, int B)
{
    if (!current_tree)
        octree_new();
    if (index < 0 || index >= OCTREE_NONE) {
        current_overflow = true;
        return OCTREE_TOO_MANY;
    }
    R &= 255;
    G &= 255;
    B &= 255;
    OctreeNode *n = current_tree;
    for (int bit = 7; bit >= 0; bit--) {
        int s = slot_of(R, G, B, bit);
        if (!n->child[s])
            n->child[s] = node_new(bit);
        n = n->child[s];
    }
    n->r = uint8_t(R);
    n->g = uint8_t(G);
    n->b = uint8_t(B);
    n->index = uint16_t(index);
    return index;
}

int octree_lookup(int R, int G, int B)
{
    if (current_overflow)
        return OCTREE_TOO_MANY;
    if (!current_tree)
        return OCTREE_NONE;
    int c[3] = {R & 255, G & 255, B & 255};
    const OctreeNode *n = current_tree;
    for (int bit = 7; bit >= 0; bit--) {
        int s = slot_of(c[0], c[1], c[2], bit);
        if (!n->child[s]) {
            int alt = -1;
            for (int x : SIBLING_XOR)
                if (n->child[s ^ x]) {
                    alt = s ^ x;
                    break;
                }
            if (alt < 0)
                return OCTREE_NONE; // only an empty tree has a node without children
            // A flipped component went below (wanted 1) or above (wanted 0) the colour:
            // the nearest part of that branch is its top or its bottom.
            int below = (1 << bit) - 1;
            for (int k = 0; k < 3; k++)
                if ((s ^ alt) & (1 << k))
                    c[k] = (s & (1 << k)) ? (c[k] | below) : (c[k] & ~below);
            s = alt;
        }
        n = n->child[s];
    }
    return n->index;
}

void octree_free_node(OctreeNode *node)
{
    if (!node)
        return;
    for (OctreeNode *c : node->child)
        octree_free_node(c);
    delete node;
}

void octree_free()
{
    octree_free_node(current_tree);
    current_tree = nullptr;
    current_overflow = false;
}
