// Annotations as they come from files (a design's annotations tag, the preferences' default
// slots) on arbitrary bytes: the mode and the units (three bytes), the design's header
// fields the variables read (nine little-endian 32-bit values: width, height, repeat, step,
// pivot, colours; then the resolution in pixels per mm x 1000, layers and colourways as two
// 16-bit values), the stored count (16 bits), the design's path (64 bytes), then the 128-byte
// records. Each record is loaded and expanded with the program's own unit formatting.
#include "varonte/document/doc.h"
#include "varonte/editing/annot.h"
#include "varonte/shell/units.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

int32_t i32(const uint8_t *p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }
int16_t i16(const uint8_t *p) { return int16_t(p[0] | p[1] << 8); }

enum { HEAD = 3 + 9 * 4 + 4 + 4 + 2 + 64 };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEAD)
        return 0;
    const int mode = 1 + data[0] % 2;
    Document &d = cur_doc;
    int32_t *fields[] = {&d.width, &d.height, &d.repeat_width, &d.repeat_height, &d.step_x, &d.step_y,
                         &d.pivot_x, &d.pivot_y, &d.colours};
    const uint8_t *p = data + 3;
    for (int32_t *f : fields) {
        *f = i32(p);
        p += 4;
    }
    d.x_res = d.y_res = i32(p) / 1000.0;
    p += 4;
    d.layer_count = i16(p);
    d.colourway_count = i16(p + 2);
    p += 4;
    const int count = i16(p);
    p += 2;
    memset(d.path, 0, sizeof d.path);
    memcpy(d.path, p, 64);
    d.path[63] = 0;
    p += 64;
    // The stored records, as many as the bytes hold; the count may claim more or fewer.
    const size_t room = (size - HEAD) / sizeof(AnnotText);
    std::unique_ptr<AnnotText[]> stored(new AnnotText[room + 1]());
    memcpy(stored.get(), p, room * sizeof(AnnotText));
    auto list = std::make_unique<AnnotList>();
    const int loaded = std::abs(count) < int(room) ? count : int(room);
    annot_load(list.get(), stored.get(), loaded, mode);
    const AnnotContext ctx{&d, data[1] % 8, data[2] % 8, 1700000000, unit_format_length};
    for (int i = 0; i < list->count; i++) {
        std::string t = annot_expand_text(&list->records[i], &ctx);
        if (t.size() > 255)
            __builtin_trap(); // the expansion is bounded
    }
    AnnotText out[ANNOT_RECORDS];
    annot_store(list.get(), out);
    memset(d.path, 0, sizeof d.path);
    return 0;
}
