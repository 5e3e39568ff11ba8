// Packed object rows as an object file delivers them: arbitrary bytes in the three
// stored forms, merged into a two-segment design with and without the repeat view.
#include "fuzz/fuzz_scratch.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/editing/object_ops.h"
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {
constexpr int W = 1100, H = 3;
std::vector<uint8_t> transparent(size_t(1) << 17);
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_scratch_home("object_rows");
    mem_init();
    return 0;
}

// Bytes: object index bits (6-17), object marker variant, design form, x offset, repeat
// view, then the packed row.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    static const int forms[3][2] = {{8, 0}, {16, 0}, {17, 1}};
    int bits = SEG_MIN_BITS + data[0] % 12;
    int variant = data[1] & 1;
    const int *form = forms[data[2] % 3];
    int x = int(int8_t(data[3])) * 9;
    Document &d = cur_doc;
    doc_free();
    d.width = W;
    d.height = H;
    d.colours = 100;
    d.index_bits = uint8_t(form[0]);
    d.marker_variant = uint8_t(form[1]);
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    if (doc_new_raster(nullptr, 0) != 0)
        return 0;
    doc_init_rows(0, 0);
    d.repeat_mode = data[4] & 1;
    d.step_x = data[4] >> 1 & 7;

    Document o{};
    o.width = W + 40;
    o.height = 1;
    o.colours = std::min(1 << (bits - 1), 100);
    o.index_bits = uint8_t(bits);
    o.marker_variant = uint8_t(variant);
    o.obj.transparent = transparent.data();
    o.obj.opacity = 255;
    transparent[3] = data[4] & 1;
    obj_select_pixel_ops(&o);
    std::vector<uint8_t> packed(data + 5, data + size);
    obj_merge_rows(&o, 1, x, o.width, packed.data(), packed.size());
    doc_free();
    return 0;
}
