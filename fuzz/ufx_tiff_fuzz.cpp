// The image-file library's TIFF reader on arbitrary bytes.
#include "fuzz/ufx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return ufx_fuzz_one(data, size, {{"II*\0", 4}, {"MM\0*", 4}, {"II+\0", 4}, {"MM\0+", 4}});
}
