// Palette or layer colours taken from another design file.
#include "varonte/document/palette.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "libs/base/prru.h"
#include <algorithm>
#include <cerrno>
#include <vector>

// Reads all three tags before it writes anything, so a failed read leaves the design alone. What
// follows depends on whether the design and the file have layers.
int pal_import_file(const char *path)
{
    Document &d = cur_doc;
    if (!d.palette)
        return -1;
    errno = 0;
    PrruFile *f = prru_open(path, "r");
    if (!f)
        return -1;
    PrruInfo *info = nullptr;
    PaletteEntry *pal = nullptr;
    LayerRecord *layers = nullptr;
    // nl starts at -1, so a skipped layer read fails the check below, while 0 stands for a file
    // with a palette only.
    int np = 0, nl = -1, ni = prru_read_tag(f, PRRU_TAG_INFO, &info);
    if (ni >= 1 && info->colours >= 0 && info->colours <= PAL_CAPACITY)
        np = prru_read_tag(f, PRRU_TAG_PALETTE, &pal);
    if (np >= 1)
        nl = prru_read_tag(f, PRRU_TAG_LAYERS, &layers);
    int result = -1;
    if (np >= 1 && nl >= 0 && nl <= DOC_MAX_LAYERS) {
        // Only the entries actually read are used, whatever the header says.
        const int n = std::min(info->colours, np), L = nl;
        const bool here = d.layer_count > 0 && d.layers;
        if (!here && L == 0) {
            // With 300 colours in the file and 256 here, 256 are overwritten and 44 appended; with
            // 100 in the file, entries from 100 on stay.
            int common = std::min(n, d.colours);
            for (int i = 0; i < common; i++)
                d.palette[i] = {0, pal[i].r, pal[i].g, pal[i].b};
            if (n > common)
                pal_append_many(n - common, pal + common);
        } else if (!here) {
            // A layered file gives its layer colours to the palette, one entry per layer, layer 0
            // included.
            int common = std::min(L, d.colours);
            for (int i = 0; i < common; i++)
                d.palette[i] = {0, layers[i].r, layers[i].g, layers[i].b};
            for (int i = common; i < L; i++)
                pal_append_rgb(layers[i].r, layers[i].g, layers[i].b);
        } else if (L == 0) {
            // Palette entry 0 goes to layer 1, and layer 0 keeps its colour.
            for (int i = 1; i <= std::min(n, d.layer_count - 1); i++)
                layer_set_rgb(i, uint32_t(pal[i - 1].r) << 16 | uint32_t(pal[i - 1].g) << 8 | pal[i - 1].b);
            doc_set_mode(MODE_LAYERS);
        } else {
            for (int i = 0; i < std::min<int>(L, d.layer_count); i++)
                layer_set_rgb(i, uint32_t(layers[i].r) << 16 | uint32_t(layers[i].g) << 8 | layers[i].b);
            doc_set_mode(MODE_LAYERS);
        }
        lut_update(0xE0);
        d.state = DOC_MODIFIED;
        result = 0;
    } else if (!errno) {
        // Set only when the reads left no error of their own.
        errno = PRRU_ERR_FORMAT;
    }
    prru_free_tag(&info, PRRU_TAG_INFO, std::max(ni, 0));
    prru_free_tag(&pal, PRRU_TAG_PALETTE, std::max(np, 0));
    prru_free_tag(&layers, PRRU_TAG_LAYERS, std::max(nl, 0));
    prru_close(f);
    return result;
}
