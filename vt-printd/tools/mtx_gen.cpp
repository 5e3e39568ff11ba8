// Writes the fine dither matrix "vt-printd.mtx": the 65,536 cells of a 256 x 256 tile in
// the order in which they switch on as the ink rises (rows first, then columns). The order
// is the recursive dispersed-dot (Bayer) order, which spreads every level evenly.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mtx_gen <output>\n");
        return 2;
    }
    std::vector<uint8_t> rows(65536), cols(65536);
    for (int r = 0; r < 256; r++) {
        for (int c = 0; c < 256; c++) {
            // Interleave the bits of (r ^ c) and r, lowest bits first: neighbours switch on
            // far apart in the order.
            unsigned v = 0, x = unsigned(r ^ c), y = unsigned(r);
            for (int bit = 0; bit < 8; bit++)
                v = (v << 2) | (((x >> bit) & 1u) << 1) | ((y >> bit) & 1u);
            rows[v] = uint8_t(r);
            cols[v] = uint8_t(c);
        }
    }
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f)
        return 1;
    bool ok = fwrite(rows.data(), 1, rows.size(), f) == rows.size() &&
              fwrite(cols.data(), 1, cols.size(), f) == cols.size();
    if (fclose(f) != 0 || !ok || rename(tmp.c_str(), argv[1]) != 0) {
        remove(tmp.c_str());
        return 1;
    }
    return 0;
}
