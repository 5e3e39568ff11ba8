// Arbitrary bytes placed as a floating object over a small design: the object file's header
// and tags are read and adapted to the design. The first byte picks the design's model
// (bitmap, grey, indexed, layered, CMY) and the placing flags; the rest is the file.
#include "fuzz/fuzz_document.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/editing/object.h"

#include <cstdint>
#include <string>

namespace {

void make_design(int mode)
{
    doc_free();
    Document &d = cur_doc;
    d.width = d.height = 8;
    d.colours = 4;
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    if (doc_new_raster(nullptr, 0) != 0)
        return;
    doc_init_rows(0, 0);
    if (mode >= MODE_LAYERS) {
        layer_init(4);
        d.combo_table = static_cast<uint8_t *>(calloc_m(size_t(1) << d.index_bits, 4));
    }
    d.image_mode = uint8_t(mode);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string home = fuzz_document_home("obj_place");
    if (size < 1)
        return 0;
    static const int modes[] = {MODE_BITMAP, MODE_GREY, MODE_INDEXED, MODE_LAYERS, MODE_CMY};
    std::string path = home + "/object.dzn";
    if (!fuzz_write_file(path, data + 1, size - 1))
        return 0;
    make_design(modes[data[0] % 5]);
    if (cur_doc.rows)
        obj_add_from_file(path.c_str(), 1, 2, (data[0] / 5) % 2 ? 6 : 4, 0);
    obj_delete_all();
    doc_free();
    return 0;
}
