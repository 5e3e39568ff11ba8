#include "varonte/document/layer.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/seam.h"
#include <cstdlib>
#include <cstring>

// The combination hash does not exist yet: there is nothing to free, resize or rebuild.
int layer_bits_widened;
VT_SEAM void layer_hash_free() {}
VT_SEAM void layer_hash_resize(int) {}
VT_SEAM void layer_refresh_all() {}
VT_SEAM void layer_count_selected() {}
VT_SEAM void layer_register_segment_combos(int, int) {}

// Zeroed records, layer 0 the white base of 2 tones; tone levels evenly spread.
VT_SEAM void layer_init(int count)
{
    Document &d = cur_doc;
    free(d.layers);
    d.layers = static_cast<LayerRecord *>(calloc(size_t(count) + 1, sizeof(LayerRecord)));
    if (!d.layers)
        mem_fatal_error("malloc", long((count + 1) * sizeof(LayerRecord)));
    d.layer_count = int16_t(count);
    if (count > 0) {
        layer_set_rgb(0, 0xFFFFFF);
        layer_set_tone_count(0, 2);
    }
}

VT_SEAM void layer_set_tone_count(int layer, int tones)
{
    Document &d = cur_doc;
    if (layer < 0 || layer >= d.layer_count || tones < 1 || tones > 256)
        return;
    LayerRecord &l = d.layers[layer];
    l.tones = int16_t(tones);
    memset(l.levels, 0, sizeof l.levels);
    for (int i = 0; i < tones; i++)
        l.levels[i] = uint8_t(tones == 1 ? 255 : i * 255 / (tones - 1));
}

VT_SEAM void layer_set_rgb(int layer, uint32_t rgb)
{
    Document &d = cur_doc;
    if (layer < 0 || layer >= d.layer_count)
        return;
    d.layers[layer].r = uint8_t(rgb >> 16);
    d.layers[layer].g = uint8_t(rgb >> 8);
    d.layers[layer].b = uint8_t(rgb);
}
