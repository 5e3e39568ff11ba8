// Foreign images on arbitrary bytes converted into floating-object design files. The first
// byte picks the file's extension (TIFF, PNG, BMP, JPEG); the rest is the file. A converted
// file is read back whole.
#include "fuzz/fuzz_document.h"
#include "libs/base/prru.h"
#include "varonte/editing/object_place.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string home = fuzz_document_home("obj_import");
    if (size < 1)
        return 0;
    static const char *const ext[] = {"tif", "png", "bmp", "jpg"};
    std::string input = home + "/input." + ext[data[0] % 4];
    if (!fuzz_write_file(input, data + 1, size - 1))
        return 0;
    char path[512];
    snprintf(path, sizeof path, "%s", input.c_str());
    if (obj_import_image(path, sizeof path) && path != input) {
        if (PrruFile *f = prru_open(path, "r")) {
            PrruInfo *info = nullptr;
            if (prru_read_tag(f, PRRU_TAG_INFO, &info) == 1 && info->width <= 65536) {
                std::vector<uint32_t> row(size_t(info->width) + PRRU_BLOCK_PIXELS);
                for (int y = 0; y < info->height && y < 256; y++)
                    prru_read_line(f, y, row.data());
            }
            free(info);
            prru_close(f);
        }
        unlink(path);
    }
    return 0;
}
