// Shared body of the image-file readers' fuzz targets: the bytes become a file (in
// memory, named through /proc) that the library opens and reads the way the programs do.
#pragma once
#include "platform/ufx/ufx.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

inline int ufx_fuzz_one(const uint8_t *data, size_t size, const char *magic, size_t magic_len)
{
    // Every input is made to begin with the format's magic, so each target stays on its reader.
    if (size < magic_len)
        return 0;
    int fd = memfd_create("ufx-fuzz", 0);
    if (fd < 0)
        return 0;
    bool ok = write(fd, magic, magic_len) == ssize_t(magic_len) &&
              write(fd, data + magic_len, size - magic_len) == ssize_t(size - magic_len);
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (ok) {
        if (UfxHandle h = UFX_Open(path, "i"))
            UFX_Close(h);
        if (UfxHandle h = UFX_Open(path, "r")) {
            const UfxImageInfo *in = h->info;
            size_t w = size_t(in->width);
            // Wide images are read only as far as a fuzzing run can afford.
            if (w <= 100000) {
                std::vector<uint8_t> row(w * size_t(std::max(4, in->layer_count)));
                int rows = std::min(in->height, 64);
                for (int y = 0; y < rows; y++) {
                    UFX_ReadRGBLine(h, y, row.data());
                    UFX_ReadIndexLine(h, y, reinterpret_cast<uint32_t *>(row.data()));
                    UFX_ReadMultiChannel(h, y, row.data());
                }
                if (rows > 1)
                    UFX_ReadRGBLine(h, rows / 2, row.data());  // back again
            }
            UFX_Close(h);
        }
    }
    close(fd);
    return 0;
}
