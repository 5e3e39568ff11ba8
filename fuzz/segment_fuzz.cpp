// Segments as a design file delivers them: arbitrary bytes and sizes, read by
// the decoders, the pixel reader, the span cutter, the converter and the repair.
#include "fuzz/fuzz_scratch.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include <cstdlib>
#include <cstring>
#include <vector>

// Runs the segment code over each input in two passes. Four leading bytes choose bits, variant and
// width, and the rest is the segment. The first pass hands those bytes straight to the calls; the
// second hangs them in cur_doc as its only segment, inside a heap created and destroyed for that
// input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_scratch_home("segment");
    mem_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    int bits = SEG_MIN_BITS + data[0] % 20;
    int variant = data[1] & 1;
    int w = 1 + (int(data[2]) << 8 | data[3]) % SEG_PIXELS;
    if (bits == SEG_MAX_BITS)
        variant = 0;
    data += 4;
    size = std::min<size_t>(size - 4, SEG_SIZE_MASK);

    // An allocation of exactly the segment's size lets an address sanitizer notice a read past its
    // end.
    std::vector<uint8_t> seg(data, data + size);
    std::vector<uint32_t> px(static_cast<size_t>(w));
    seg_decode_any(seg.data(), seg.size(), w, bits, px.data());
    for (int x = 0; x < w; x++)
        seg_pixel_any(seg.data(), seg.size(), w, bits, x);
    std::vector<uint8_t> out(4 * SEG_PIXELS);
    Document d{};
    d.index_bits = uint8_t(bits);
    d.marker_variant = uint8_t(variant);
    seg_cut_span(&d, seg.data(), seg.size(), out.data(), 0, w - 1);
    seg_cut_span(&d, seg.data(), seg.size(), out.data(), w / 3, w / 2);
    // The modulo keeps the target bits within the same 20 values the source bits come from.
    seg_convert(seg.data(), seg.size(), bits, variant, out.data(), SEG_MIN_BITS + (bits + 7) % 20, 0);

    // The repair of a one-segment design whose tables are laid out here.
    mem_heap_create();
    Document &doc = cur_doc;
    uint16_t widths[1] = {uint16_t(w)};
    uint16_t size_word = uint16_t(seg.size());
    uint16_t *size_row = &size_word;
    uint8_t format = seg_format_byte(bits, variant);
    auto *block = static_cast<uint8_t *>(malloc_i(seg.size()));
    if (!seg.empty())
        memcpy(block, seg.data(), seg.size());
    uint8_t *seg_row[1] = {block};
    uint8_t **rows[1] = {seg_row};
    doc.width = w;
    doc.height = 1;
    // Just over half the capped power of two: bits of 9 gives 256, then 129 if SEG_MAX_COLORS is
    // at least 256.
    doc.colours = int(std::min<uint32_t>(1u << (bits - 1), SEG_MAX_COLORS) / 2 + 1);
    doc.index_bits = uint8_t(bits);
    doc.marker_variant = uint8_t(variant ? 2 : 0);
    doc.segs_per_row = 1;
    doc.seg_widths = widths;
    doc.size_rows = &size_row;
    doc.rows = rows;
    doc.format_bytes = &format;
    seg_format_current = seg_format(bits, variant);
    seg_clear_markers(0, 0);
    seg_decode(0, 0, px.data());
    seg_get_pixel(&doc, 0, w - 1);
    seg_normalise(0, 0);
    seg_decode(0, 0, px.data());
    // The tables point at locals of this call, so cur_doc must drop them before returning.
    doc = Document{};
    mem_heap_destroy();
    return 0;
}
