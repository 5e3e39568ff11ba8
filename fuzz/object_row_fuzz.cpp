// Packed rows of floating objects' files: index bits, marker variant, start, step and
// count, then the row's bytes. Whatever the bytes, decoding stays inside the row and the
// output, and every value fits the index bits.
#include "varonte/document/doc.h"
#include "varonte/editing/object_view.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    Document o{};
    o.index_bits = uint8_t(6 + data[0] % 20);
    o.marker_variant = uint8_t(data[1] % 3);
    const int start = data[2], step = 1 + data[3] % 16, n = data[4];
    std::vector<uint8_t> row(data + 5, data + size); // exactly the row: reads past it are caught
    std::vector<int32_t> out(static_cast<size_t>(n) + 1, -7);
    int got = row_unpack_indices(&o, start, n, step, row.data(), int(row.size()), out.data());
    if (got < 0 || got > n || out[size_t(n)] != -7)
        abort();
    for (int i = 0; i < got; i++)
        if (out[size_t(i)] < 0 || uint32_t(out[size_t(i)]) >= (1u << o.index_bits))
            abort();
    return 0;
}
