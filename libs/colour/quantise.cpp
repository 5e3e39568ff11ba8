// Octree colour quantiser.
#include "libs/colour/quantise.h"

#include <algorithm>

namespace {

struct QuantizeState {
    int max_colors = QUANTIZE_MIN_COLORS;
    int mode = QUANTIZE_FEWEST;
    int leaves = 0;
    QuantizeNode *lists[QUANTIZE_LEVELS] = {};
    QuantizeNode *root = nullptr;
};
QuantizeState q;

int slot_of(const uint8_t rgb[3], int bit)
{
    return ((rgb[0] >> bit) & 1) | (((rgb[1] >> bit) & 1) << 1) | (((rgb[2] >> bit) & 1) << 2);
}

void free_subtree(QuantizeNode *n)
{
    for (int s = 0; s < 8; s++) {
        if (n->is_leaf[s])
            delete n->child[s].leaf;
        else if (n->child[s].node)
            free_subtree(n->child[s].node);
    }
    delete n;
}

void unlink(QuantizeNode **list, QuantizeNode *n)
{
    for (QuantizeNode **p = list; *p; p = &(*p)->next)
        if (*p == n) {
            *p = n->next;
            return;
        }
}

} // namespace

QuantizeNode *quantize_new_node(QuantizeNode *parent, int slot, int level, uint64_t count)
{
    QuantizeNode *n = new QuantizeNode{};
    n->parent = parent == q.root ? nullptr : parent;
    n->slot = uint8_t(slot);
    n->level = uint8_t(level);
    n->count = count;
    parent->child[slot].node = n;
    parent->children++;
    n->next = q.lists[level];
    q.lists[level] = n;
    return n;
}

QuantizeNode *quantize_begin(int max_colors, int mode)
{
    if (max_colors > QUANTIZE_MAX_COLORS)
        return nullptr;
    quantize_end();
    q.max_colors = std::max(max_colors, int(QUANTIZE_MIN_COLORS));
    q.mode = mode;
    q.root = new QuantizeNode{};
    return q.root;
}

void quantize_add(const uint8_t rgb[3])
{
    quantize_add_count(rgb, 1);
}

void quantize_add_count(const uint8_t rgb[3], uint64_t w)
{
    if (!q.root || w == 0)
        return;
    QuantizeNode *n = q.root;
    n->count += w;
    int s = slot_of(rgb, 7);
    // Down to a slot that holds a leaf, or to the bit-0 slot of a level-6 node.
    for (int level = 0; level < QUANTIZE_LEVELS && !n->is_leaf[s]; level++) {
        QuantizeNode *c = n->child[s].node;
        if (c)
            c->count += w;
        else
            c = quantize_new_node(n, s, level, w);
        n = c;
        s = slot_of(rgb, 6 - level);
    }
    QuantizeLeaf *leaf = n->child[s].leaf;
    if (!n->is_leaf[s]) {
        leaf = new QuantizeLeaf{};
        leaf->index = -1;
        n->child[s].leaf = leaf;
        n->is_leaf[s] = 1;
        n->children++;
        q.leaves++;
    }
    leaf->count += w;
    leaf->r += double(w) * rgb[0];
    leaf->g += double(w) * rgb[1];
    leaf->b += double(w) * rgb[2];
    if (q.leaves > q.max_colors)
        q.leaves -= quantize_reduce(q.lists);
}

int quantize_reduce(QuantizeNode **lists)
{
    // The deepest level with a node of two or more children; among them the fewest (or
    // most) pixels, the earliest in the list (the newest node) winning ties. In the
    // fewest mode nodes of 8,000,000 pixels or more are passed over while a smaller one
    // exists, which the fewest-pixels choice does by itself; when all are that large the
    // smallest is still merged, so the leaf count always comes back to the maximum.
    QuantizeNode *chosen = nullptr;
    int level = QUANTIZE_LEVELS - 1;
    for (; level >= 0 && !chosen; level--)
        for (QuantizeNode *n = lists[level]; n; n = n->next) {
            if (n->children < 2)
                continue;
            if (!chosen || (q.mode == QUANTIZE_FEWEST ? n->count < chosen->count : n->count > chosen->count))
                chosen = n;
        }
    if (!chosen)
        return 0;
    level = chosen->level;

    // Below the chosen node every inner node has one child: lift each chain's leaf.
    for (int s = 0; s < 8; s++) {
        QuantizeNode *m = chosen->child[s].node;
        if (!m || chosen->is_leaf[s])
            continue;
        QuantizeLeaf *leaf = nullptr;
        while (m) {
            m->count = 0;
            int j = 0;
            while (j < 8 && !m->child[j].node)
                j++;
            if (j == 8)
                break;
            if (m->is_leaf[j]) {
                leaf = m->child[j].leaf;
                m->child[j].leaf = nullptr;
                m->is_leaf[j] = 0;
                break;
            }
            m = m->child[j].node;
        }
        chosen->child[s].leaf = leaf;
        chosen->is_leaf[s] = leaf != nullptr;
        if (!leaf)
            chosen->children--;
    }

    // Merge every leaf into the one in the lowest slot.
    QuantizeLeaf *merged = nullptr;
    int removed = 0;
    for (int s = 0; s < 8; s++) {
        QuantizeLeaf *leaf = chosen->child[s].leaf;
        if (!leaf)
            continue;
        if (!merged) {
            merged = leaf;
        } else {
            merged->count += leaf->count;
            merged->r += leaf->r;
            merged->g += leaf->g;
            merged->b += leaf->b;
            delete leaf;
            removed++;
        }
        chosen->child[s].leaf = nullptr;
    }

    // The emptied chain nodes leave the deeper lists.
    for (int l = level + 1; l < QUANTIZE_LEVELS; l++)
        for (QuantizeNode **p = &lists[l]; *p;) {
            if ((*p)->count == 0) {
                QuantizeNode *dead = *p;
                *p = dead->next;
                delete dead; // its chain child was detached above
            } else {
                p = &(*p)->next;
            }
        }

    QuantizeNode *parent = chosen->parent ? chosen->parent : q.root;
    parent->child[chosen->slot].leaf = merged;
    parent->is_leaf[chosen->slot] = 1;
    unlink(&lists[level], chosen);
    delete chosen;
    return removed;
}

int quantize_palette(uint8_t *palette)
{
    if (!q.root)
        return 0;
    int index = 0;
    auto number = [&](QuantizeNode *n) {
        for (int s = 0; s < 8; s++) {
            if (!n->is_leaf[s])
                continue;
            QuantizeLeaf *leaf = n->child[s].leaf;
            leaf->index = int16_t(index);
            double c = double(leaf->count);
            palette[3 * index + 0] = uint8_t(leaf->r / c);
            palette[3 * index + 1] = uint8_t(leaf->g / c);
            palette[3 * index + 2] = uint8_t(leaf->b / c);
            index++;
        }
    };
    for (int level = QUANTIZE_LEVELS - 1; level >= 0; level--)
        for (QuantizeNode *n = q.lists[level]; n; n = n->next)
            number(n);
    number(q.root);
    return index;
}

int quantize_index(const uint8_t rgb[3])
{
    const QuantizeNode *n = q.root;
    if (!n)
        return -1;
    int s = slot_of(rgb, 7);
    for (int level = 0; level < QUANTIZE_LEVELS && !n->is_leaf[s]; level++) {
        n = n->child[s].node;
        if (!n)
            return -1;
        s = slot_of(rgb, 6 - level);
    }
    return n->is_leaf[s] ? n->child[s].leaf->index : -1;
}

void quantize_end()
{
    if (q.root)
        free_subtree(q.root);
    q = QuantizeState{};
}
