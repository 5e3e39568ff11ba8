// The container reader on arbitrary bytes: open, and open with the directory rebuilt from
// the records (the recovery of a damaged file); every tag, lines and blocks of each.
#include "fuzz/fuzz_scratch.h"
#include "libs/base/prru.h"

#include <cstdint>
#include <vector>

namespace {

void read_all(PrruFile *p)
{
    if (!p)
        return;
    static const int tags[] = {100, 0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 20, 21, 23, 24, 25, 26, 27, 28, 30};
    for (int tag : tags) {
        void *out = nullptr;
        int n = prru_read_tag(p, tag, &out);
        prru_free_tag(&out, tag, n);
    }
    std::vector<uint8_t> table(4096);
    prru_get_tag(p, 24, table.data(), table.size());
    prru_get_tag(p, 2, table.data(), table.size());
    prru_get_tag(p, 10, table.data(), table.size());
    std::vector<uint32_t> line(size_t(p->header->width));
    int height = p->header->height;
    for (int y = 0; y < height && y < 64; y++)
        prru_read_line(p, y, line.data());
    prru_read_line(p, height - 1, line.data());
    uint8_t block[PRRU_MAX_BLOCK_BYTES];
    for (int k = 0; k < 8; k++)
        if (prru_read_block(p, block, 64 + k) < 0)
            break;
    prru_close(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzMemFile file(data, size);
    if (!file)
        return 0;
    PrruFile *p = prru_open(file.path, "r");
    read_all(p ? p : prru_open_recover(file.path));
    return 0;
}
