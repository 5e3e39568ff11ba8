// A stand-in for the preview raster server: "fake_printd <copy-file> <width> <height> <rows>"
// copies the record and box it receives into copy-file, answers width x height, then sends
// `rows` rows of width pixels (pixel x of row y: B = x, G = y, R = 7, fourth byte 0xAA) and ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 6 || std::string_view(argv[1]) != "-p")
        return 2;
    std::vector<uint8_t> in(1248 + 8);
    size_t got = 0;
    while (got < in.size()) {
        ssize_t r = read(0, in.data() + got, in.size() - got);
        if (r <= 0)
            return 3;
        got += size_t(r);
    }
    if (FILE *f = fopen(argv[2], "wb")) {
        fwrite(in.data(), 1, in.size(), f);
        fclose(f);
    }
    uint32_t size[2] = {uint32_t(atoi(argv[3])), uint32_t(atoi(argv[4]))};
    if (write(1, size, 8) != 8)
        return 4;
    int rows = atoi(argv[5]);
    std::vector<uint8_t> row(size_t(size[0]) * 4);
    for (int y = 0; y < rows; y++) {
        for (uint32_t x = 0; x < size[0]; x++) {
            row[x * 4] = uint8_t(x);
            row[x * 4 + 1] = uint8_t(y);
            row[x * 4 + 2] = 7;
            row[x * 4 + 3] = 0xAA;
        }
        if (write(1, row.data(), row.size()) != ssize_t(row.size()))
            return 5;
    }
    return 0;
}
