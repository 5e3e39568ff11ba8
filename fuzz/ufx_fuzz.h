// Shared body of the image-file readers' fuzz targets: the bytes become a file (in
// memory, named through /proc) that the library opens and reads the way the programs do.
// Seeds of every target lie in fuzz/seeds/<target>/ (made by fuzz_seeds).
#pragma once
#include "platform/ufx/ufx.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// `magics`: the format's headers ("II*\0", "MM\0*", ...). An input that begins with one keeps
// it (both byte orders, every variant); any other is given the first in place of its first
// bytes, so each target stays on its reader.
inline int ufx_fuzz_one(const uint8_t *data, size_t size, std::initializer_list<std::string_view> magics)
{
    std::string_view magic = *magics.begin();
    for (std::string_view m : magics)
        if (size >= m.size() && memcmp(data, m.data(), m.size()) == 0)
            magic = m;
    size_t magic_len = magic.size();
    if (size < magic_len)
        return 0;
    int fd = memfd_create("ufx-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    bool ok = write(fd, magic.data(), magic_len) == ssize_t(magic_len) &&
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
